// Host stand-ins for the GDI calls of the control's drawing: a device context that records what
// is asked of it instead of drawing, regions as rectangles, and the clipping and text-alignment
// state that later calls can read back.
//
// Provided: CreateCompatibleDC (a recording context), DeleteDC, CreateRectRgn, DeleteObject,
// SelectClipRgn, GetClipRgn, Rectangle, SetTextAlign, GetTextAlign, TextOutW, and the record
// (ZmrGdiRecord). Left out: pixels, pens, brushes, fonts, mapping modes, metafiles.
#pragma once

#include <string>
#include <vector>

#include "platform/host/base/win_base.h"
#include "platform/host/user32/winuser.h"

struct HDC__;
struct HGDIOBJ__;
using HDC = HDC__*;
using HGDIOBJ = HGDIOBJ__*;
using HRGN = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HBITMAP = HGDIOBJ;
using HPALETTE = HGDIOBJ;
using HFONT = HGDIOBJ;
using HENHMETAFILE = HGDIOBJ;
using HMETAFILEPICT = HGDIOBJ;
using HGLOBAL = HANDLE;
using COLORREF = DWORD;

struct RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECTL = RECTL*;
using LPCRECTL = const RECTL*;
using LPCRECT = const RECT*;
using SIZEL = SIZE;
using LPSIZEL = SIZEL*;

struct PALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
};
struct LOGPALETTE {
  WORD palVersion;
  WORD palNumEntries;
  PALETTEENTRY palPalEntry[1];
};

#define TA_LEFT 0
#define TA_TOP 0
#define TA_CENTER 6
#define TA_BASELINE 24
#define GDI_ERROR 0xFFFFFFFFu
#define RGN_ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2

// A memory context; on the host every context records. hdc is ignored.
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
HRGN CreateRectRgn(int left, int top, int right, int bottom);
BOOL DeleteObject(HGDIOBJ object);
// Null removes the clipping region. Returns the region kind (SIMPLEREGION, NULLREGION) or
// RGN_ERROR.
int SelectClipRgn(HDC hdc, HRGN region);
// 1 and the clip rectangle copied into region when the context has one, 0 when it has none, -1 on
// error.
int GetClipRgn(HDC hdc, HRGN region);
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
// Returns the previous alignment, or GDI_ERROR.
UINT SetTextAlign(HDC hdc, UINT align);
UINT GetTextAlign(HDC hdc);
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count);

// ---- Host hooks (no Windows counterpart) ----

// One recorded call: the function's name, its numeric arguments in order, and its text.
struct ZmrGdiRecord {
  std::string call;
  std::vector<LONG> args;
  std::u16string text;
};
// What was asked of a context so far, oldest first; empty for an unknown context.
std::vector<ZmrGdiRecord> ZmrGdiRecords(HDC hdc);
// The rectangle of a region made by CreateRectRgn; false for anything else.
bool ZmrGdiRegionRect(HRGN region, RECT* rect);
