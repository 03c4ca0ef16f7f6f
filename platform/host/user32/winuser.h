// platform/host/user32: what user32 and gdi32 give our code on Windows: the certificate
// selection dialog (this header, dialog.cpp), the control's own window (winuser_window.h,
// window.cpp) and a recording device context for its drawing (wingdi.h, gdi.cpp). Left out:
// everything that puts pixels on a screen, message queues and input; each header lists the rest.
//
// The user calls of the certificate selection dialog: window handles,
// the dialog and list box messages, a modal dialog from template 201 and the list box it holds.
//
// Provided: a window model (rectangle, owner, visibility, dialog words, children by id), the
// list box messages LB_ADDSTRING, LB_FINDSTRING, LB_SETCURSEL, LB_GETCURSEL, LB_GETCOUNT,
// LB_GETTEXTLEN and LB_GETTEXT, and DialogBoxParamW running the caller's dialog procedure over
// that model. Nothing is drawn. The modal run is answered, in this order, by a programmed answer
// (ZmrProgramDialog*), by the program's own chooser (ZmrSetDialogAnswerer), by ZEMRIK_DIALOG
// ("choose:K", K from 1, or "cancel"), by a prompt on the controlling terminal; otherwise the
// dialog cannot be shown and the run returns -1. Left out: other window classes, messages beyond
// these, keyboard focus, painting, and window procedures other than dialog procedures.
#pragma once

#include <string>
#include <vector>

#include "platform/host/base/win_base.h"

struct HWND__;
using HWND = HWND__*;

#define CALLBACK

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;

struct POINT {
  LONG x;
  LONG y;
};

struct SIZE {
  LONG cx;
  LONG cy;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

using DLGPROC = INT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

#ifndef LOWORD
#define LOWORD(l) (static_cast<WORD>(static_cast<ULONG_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<ULONG_PTR>(l) >> 16) & 0xffff))
#define MAKELONG(a, b)                                            \
  (static_cast<LONG>((static_cast<DWORD>(static_cast<WORD>(a))) | \
                     (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#endif

// A resource named by number, as Windows encodes it in a string pointer.
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)

// Messages.
#define WM_CLOSE 0x0010
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111

// List box messages, notifications and results.
#define LB_ADDSTRING 0x0180
#define LB_SETCURSEL 0x0186
#define LB_GETCURSEL 0x0188
#define LB_GETTEXT 0x0189
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
#define LB_FINDSTRING 0x018F
#define LB_OKAY 0
#define LB_ERR (-1)
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define BN_CLICKED 0

// Dialog box command ids.
#define IDOK 1
#define IDCANCEL 2

// Dialog window words, laid out as on Windows: result, procedure, then the user's value.
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC static_cast<int>(sizeof(LRESULT))
#define DWLP_USER static_cast<int>(sizeof(LRESULT) + sizeof(DLGPROC))

#define GW_OWNER 4

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010

#define SPI_GETWORKAREA 0x0030

#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_INVALID_WINDOW_HANDLE 1400L

// Shows the modal dialog of a template of instance and runs proc until it calls EndDialog.
// Returns the value given to EndDialog; -1 when the template is not instance's or the dialog
// cannot be shown (the thread's last error says why).
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc,
                        LPARAM initParam);
// Ends a modal dialog with result; the run returns once the procedure has returned.
BOOL EndDialog(HWND dialog, INT_PTR result);
// The child of dialog with control id; null when there is none.
HWND GetDlgItem(HWND dialog, int id);
// Sends a message to a window and returns its answer (0 for a window that is gone).
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The active window of the thread: the running dialog, else the newest window made with
// ZmrCreateHostWindow that still exists, else null.
HWND GetActiveWindow();
HWND GetWindow(HWND window, UINT relation);
BOOL IsWindowVisible(HWND window);
BOOL IsIconic(HWND window);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
// SPI_GETWORKAREA only: the host's work area (0, 0, 1280, 984 unless ZmrSetHostWorkArea says
// otherwise).
BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* pvParam, UINT winIni);

// ---- Host hooks (no Windows counterpart) ----

// How a programmed answer acts on the dialog, as a user would.
enum class ZmrDialogAction {
  Select,       // click line `line` (0-based)
  DoubleClick,  // double-click line `line`
  PressOk,      // click the OK button
  PressEnter,   // press Enter (the default button)
  PressCancel,  // click the Cancel button
  PressEscape,  // press Escape
  CloseBox,     // click the caption's close box
};
struct ZmrDialogStep {
  ZmrDialogAction action;
  int line;
};

// Queues the answer of the next dialog shown: the steps run in order after initialisation; a run
// whose steps leave the dialog open ends with -1. Each dialog consumes one queued answer.
void ZmrProgramDialogSteps(std::vector<ZmrDialogStep> steps);
// Queues "choose line k (from 1) and press OK"; a k outside the list presses Cancel instead.
void ZmrProgramDialogAnswer(int k);
// Queues "press Cancel".
void ZmrProgramDialogCancel();
// Drops every queued answer.
void ZmrClearDialogProgram();
// Calls observer with the list's lines each time a dialog has been initialised, before it is
// answered; null removes it.
void ZmrSetDialogObserver(void (*observer)(const std::vector<std::u16string>& lines, void* ctx),
                          void* ctx);
// A program that shows the lines in a window of its own: answerer gets the list's lines once the
// dialog has been initialised and returns the line chosen (from 1; OK is pressed on it) or 0 for
// Cancel, and answers every dialog that no queued answer answers. Null removes it.
void ZmrSetDialogAnswerer(int (*answerer)(const std::vector<std::u16string>& lines, void* ctx),
                          void* ctx);
// Where the prompt reads its answer and writes its text; both "/dev/tty" at start. Null (or a
// path that cannot be opened) means there is no terminal.
void ZmrSetDialogTerminal(const char* inputPath, const char* outputPath);
// The work area that SPI_GETWORKAREA reports.
void ZmrSetHostWorkArea(const RECT& area);
// A top-level window of the model (an owner for dialogs), and its end.
HWND ZmrCreateHostWindow(const RECT& rect, BOOL visible, BOOL iconic);
void ZmrDestroyHostWindow(HWND window);
