// Host stand-ins for the window calls of the control's own window: class registration, creation
// and destruction, the default window procedure, painting and focus. Windows are a model that
// records what was asked (class, styles, rectangle, parent, messages passed to the default
// procedure); nothing is shown. Messages reach a window's procedure only through creation,
// destruction and ZmrDeliverWindowMessage. Left out: message queues, z-order, input, non-client
// areas, and the dialog windows of winuser.h (a separate model).
#pragma once

#include <string>
#include <vector>

#include "platform/host/user32/wingdi.h"
#include "platform/host/user32/winuser.h"

using ATOM = WORD;
struct HICON__;
struct HMENU__;
using HICON = HICON__*;
using HCURSOR = HICON;
using HMENU = HMENU__*;
using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_GLOBALCLASS 0x4000
#define COLOR_WINDOW 5
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define MAKEINTATOM(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define SW_HIDE 0
#define SW_SHOW 5
#define SW_SHOWNORMAL 1
#define MA_ACTIVATE 1

#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_PAINT 0x000F
#define WM_ERASEBKGND 0x0014
#define WM_MOUSEACTIVATE 0x0021
#define WM_DRAWITEM 0x002B
#define WM_MEASUREITEM 0x002C
#define WM_DELETEITEM 0x002D
#define WM_VKEYTOITEM 0x002E
#define WM_CHARTOITEM 0x002F
#define WM_COMPAREITEM 0x0039
#define WM_NOTIFY 0x004E
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSELAST 0x020E
#define WM_PARENTNOTIFY 0x0210
#define WM_USER 0x0400
#define OCM__BASE (WM_USER + 0x1c00)
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L

// Registers a class of instance; 0 and ERROR_CLASS_ALREADY_EXISTS when the name is taken.
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
// Name or MAKEINTATOM(atom); FALSE and ERROR_CLASS_DOES_NOT_EXIST when there is none.
BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, WNDCLASSEXW* wc);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
// Sends WM_NCCREATE and WM_CREATE to the class's procedure; a WM_CREATE answer of -1 (or a
// WM_NCCREATE answer of 0) destroys the window again and gives null.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
// Sends WM_DESTROY and WM_NCDESTROY, then forgets the window.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// Records the message; answers MA_ACTIVATE for WM_MOUSEACTIVATE, TRUE for WM_NCCREATE, else 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL ShowWindow(HWND window, int command);
HWND GetParent(HWND window);
BOOL IsChild(HWND parent, HWND window);
// The thread's focus window; SetFocus returns the previous one.
HWND SetFocus(HWND window);
HWND GetFocus();
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
// A recording context over the client area (kept by the window, see ZmrHostWindowState).
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);

// ---- Host hooks (no Windows counterpart) ----

struct ZmrHostWindowState {
  std::u16string className;
  DWORD style;
  DWORD exStyle;
  RECT rect;  // position in the parent and size
  HWND parent;
  BOOL visible;
  std::vector<UINT> defaultMessages;  // messages passed to DefWindowProcW, oldest first
  std::vector<HDC> paintContexts;     // contexts handed out by BeginPaint, oldest first
};
// False for a window that is not (or no longer) one of the model's.
bool ZmrHostWindow(HWND window, ZmrHostWindowState* state);
// Calls the window's procedure as SendMessageW would; 0 for an unknown window.
LRESULT ZmrDeliverWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The registered classes' names, for checking what a module left registered.
std::vector<std::u16string> ZmrHostWindowClasses();
