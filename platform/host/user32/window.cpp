// The window model of winuser_window.h. A handle is the address of the window's entry; classes
// are keyed by instance and name (compared without regard to ASCII case, as Windows does).
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/host/base/utf.h"
#include "platform/win.h"

namespace {

// Keeps windows and their classes in one process-wide model and delivers messages by calling
// window procedures directly, with no queue. A class must be registered before CreateWindowExW can
// find it; the window then takes its own copy of the procedure and class name. Messages pass
// through Send, which looks the procedure up under the lock and calls it after letting go.
// Messages a procedure hands on to DefWindowProcW are noted in the window's state, which
// ZmrHostWindow copies out. Focus is held per thread, outside the model.
struct Window {
  ZmrHostWindowState state;
  WNDPROC proc;
};

struct ClassEntry {
  WNDCLASSEXW wc;
  // Owns the characters, in the case they were registered with; wc.lpszClassName is null in the
  // stored entry.
  std::u16string name;
  ATOM atom;
};

// Kept for the life of the process: a module may unregister its class while static objects are
// being destroyed.
struct Model {
  // Recursive, so a public call may be made by code that already holds it.
  std::recursive_mutex mutex;
  std::map<HWND, std::unique_ptr<Window>> windows;
  std::vector<ClassEntry> classes;
  ATOM nextAtom = 0xC000;  // where Windows numbers registered classes from
};
Model& TheModel() {
  static Model* model = new Model;
  return *model;
}

thread_local HWND tlsFocus = nullptr;

// Changes A to Z only: u'A' (65) becomes u'a' (97), and letters outside ASCII stay as they are, so
// they must match exactly.
std::u16string Fold(std::u16string s) {
  for (auto& c : s) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  return s;
}

// The name may be a string or an atom carried in the pointer value, as RegisterClassExW returned
// it; the instance must match either way. The result points into the vector, so it is good only
// under the lock and until a class is added or removed.
ClassEntry* FindClass(HINSTANCE instance, LPCWSTR name) {
  for (auto& entry : TheModel().classes) {
    if (entry.wc.hInstance != instance) continue;
    if (IS_INTRESOURCE(name)) {
      if (entry.atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))) return &entry;
    } else if (Fold(entry.name) == Fold(std::u16string(name, ZmrHostWcslen(name)))) {
      return &entry;
    }
  }
  return nullptr;
}

Window* Find(HWND window) {
  auto it = TheModel().windows.find(window);
  return it == TheModel().windows.end() ? nullptr : it->second.get();
}

// The lock is released before the procedure runs, so a slow handler does not hold up other
// threads. An unknown window yields 0, the same as a handler that returned 0.
LRESULT Send(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(TheModel().mutex);
    Window* w = Find(hwnd);
    if (w == nullptr) return 0;
    proc = w->proc;
  }
  return proc(hwnd, message, wp, lp);
}

}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW) || wc->lpszClassName == nullptr ||
      wc->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> guard(TheModel().mutex);
  // Checked before an atom is taken, so a refused duplicate uses up no number. The same name under
  // another instance is a different class.
  if (FindClass(wc->hInstance, wc->lpszClassName) != nullptr) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  ClassEntry entry{*wc, std::u16string(wc->lpszClassName, ZmrHostWcslen(wc->lpszClassName)),
                   TheModel().nextAtom++};
  entry.wc.lpszClassName = nullptr;  // the copy above owns the name
  TheModel().classes.push_back(entry);
  return entry.atom;
}

BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, WNDCLASSEXW* wc) {
  std::lock_guard<std::recursive_mutex> guard(TheModel().mutex);
  ClassEntry* entry = className != nullptr ? FindClass(instance, className) : nullptr;
  if (entry == nullptr || wc == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *wc = entry->wc;
  // Points into the model's own entry, not at a copy, so the caller should not keep it past the
  // next change to the class list.
  wc->lpszClassName = entry->name.c_str();
  return TRUE;
}

// Windows of the class do not prevent this; they go on working because each holds its own copy of
// the procedure.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
  std::lock_guard<std::recursive_mutex> guard(TheModel().mutex);
  ClassEntry* entry = className != nullptr ? FindClass(instance, className) : nullptr;
  if (entry == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // The entry's offset from the start of the vector is its index, which turns the pointer into an
  // iterator for erase.
  TheModel().classes.erase(TheModel().classes.begin() + (entry - TheModel().classes.data()));
  return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
  HWND handle = nullptr;
  // The procedure gets the caller's arguments as passed, so className here may be an atom, while
  // the window's state holds the registered name.
  CREATESTRUCTW cs{
      param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
      windowName, className, exStyle};
  {
    std::lock_guard<std::recursive_mutex> guard(TheModel().mutex);
    ClassEntry* entry = className != nullptr ? FindClass(instance, className) : nullptr;
    if (entry == nullptr) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    auto w = std::make_unique<Window>();
    w->state.className = entry->name;
    w->state.style = style;
    w->state.exStyle = exStyle;
    // Position and size become edges: x 10 with width 100 gives left 10 and right 110.
    w->state.rect = {x, y, x + width, y + height};
    w->state.parent = parent;
    w->state.visible = (style & WS_VISIBLE) != 0;
    w->proc = entry->wc.lpfnWndProc;
    handle = reinterpret_cast<HWND>(w.get());
    // The entry must be in the table before the first message, since Send finds the procedure
    // there and a handler may query its own window.
    TheModel().windows[handle] = std::move(w);
  }
  // Creation is refused by 0 from WM_NCCREATE, in which case WM_CREATE is not sent, or by -1 from
  // WM_CREATE. A procedure that passes both to DefWindowProcW returns TRUE and 0, so creation
  // succeeds.
  if (Send(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == 0 ||
      Send(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  return handle;
}

BOOL DestroyWindow(HWND window) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Both messages go out while the entry still exists, so handlers can still read the window's
  // state.
  Send(window, WM_DESTROY, 0, 0);
  Send(window, WM_NCDESTROY, 0, 0);
  std::lock_guard<std::recursive_mutex> guard(TheModel().mutex);
  if (tlsFocus == window) tlsFocus = nullptr;
  // Looked up afresh, because the handlers ran without the lock and may have removed the entry.
  auto it = TheModel().windows.find(window);
  if (it != TheModel().windows.end()) {
    // Contexts from BeginPaint end here, and their records with them; copy the records out before
    // destroying the window.
    for (HDC dc : it->second->state.paintContexts) DeleteDC(dc);
    TheModel().windows.erase(it);
  }
  return TRUE;
}

BOOL IsWindow(HWND window) {
  std::lock_guard<std::recursive_mutex> guard(TheModel().mutex);
  return Find(window) != nullptr ? TRUE : FALSE;
}

// Logs the message for a known window, then answers. The reply depends on the message alone, so an
// unknown window gets the same one. WM_NCCREATE needs TRUE, or CreateWindowExW would give up.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM) {
  std::lock_guard<std::recursive_mutex> guard(TheModel().mutex);
  if (Window* w = Find(window)) w->state.defaultMessages.push_back(message);
  if (message == WM_MOUSEACTIVATE) return MA_ACTIVATE;
  if (message == WM_NCCREATE) return TRUE;
  return 0;
}

// No frame is subtracted, so the client area is the full window size moved to the origin: {10, 20,
// 110, 70} gives {0, 0, 100, 50}.
BOOL GetClientRect(HWND window, RECT* rect) {
  std::lock_guard<std::recursive_mutex> guard(TheModel().mutex);
  Window* w = Find(window);
  if (w == nullptr || rect == nullptr) return FALSE;
  *rect = {0, 0, w->state.rect.right - w->state.rect.left,
           w->state.rect.bottom - w->state.rect.top};
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
  {
    std::lock_guard<std::recursive_mutex> guard(TheModel().mutex);
    Window* w = Find(window);
    if (w == nullptr) return FALSE;
    w->state.rect = {x, y, x + width, y + height};
  }
  // Sent outside the lock and after the new rectangle is stored, so a handler calling
  // GetClientRect sees the new size. It goes out even if only the position changed. Width is the
  // low word: 300 by 200 packs as 0x00C8012C.
  Send(window, WM_SIZE, 0, MAKELPARAM(width, height));
  return TRUE;
}

// Returns the earlier visibility, not success, so FALSE can mean either hidden or unknown. No
// message is sent.
BOOL ShowWindow(HWND window, int command) {
  std::lock_guard<std::recursive_mutex> guard(TheModel().mutex);
  Window* w = Find(window);
  if (w == nullptr) return FALSE;
  const BOOL was = w->state.visible;
  w->state.visible = command != SW_HIDE;
  return was;
}

HWND GetParent(HWND window) {
  std::lock_guard<std::recursive_mutex> guard(TheModel().mutex);
  Window* w = Find(window);
  return w == nullptr ? nullptr : w->state.parent;
}

// Climbs from the window towards the top. If C's parent is P and P's parent is G, IsChild(G, C)
// fails on C, moves to P and matches there. The climb stops at a window without WS_CHILD, and a
// null parent matches nothing, although top-level windows store null.
BOOL IsChild(HWND parent, HWND window) {
  std::lock_guard<std::recursive_mutex> guard(TheModel().mutex);
  for (Window* w = Find(window); w != nullptr; w = Find(w->state.parent)) {
    if (w->state.parent == parent && parent != nullptr) return TRUE;
    if ((w->state.style & WS_CHILD) == 0) break;
  }
  return FALSE;
}

HWND SetFocus(HWND window) {
  HWND previous = tlsFocus;
  // Set before either message, so a handler that calls GetFocus already sees the new window. The
  // old window hears first, and focusing the same window again sends nothing.
  tlsFocus = window;
  if (previous != nullptr && previous != window) {
    Send(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  }
  if (window != nullptr && previous != window) {
    Send(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  }
  return previous;
}

HWND GetFocus() { return tlsFocus; }

// Keeps no update region and sends no WM_PAINT; the result only tells whether the window exists.
BOOL InvalidateRect(HWND window, const RECT*, BOOL) { return IsWindow(window); }

// Makes a new context for each call, with the whole client area as the paint rectangle. The window
// is checked first, so a failed call leaves no context behind.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  if (paint == nullptr) return nullptr;
  RECT client{};
  if (!GetClientRect(window, &client)) return nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  std::lock_guard<std::recursive_mutex> guard(TheModel().mutex);
  Find(window)->state.paintContexts.push_back(dc);
  *paint = PAINTSTRUCT{};
  paint->hdc = dc;
  paint->rcPaint = client;
  return dc;
}

// Does not delete the context, so what was painted can still be read through ZmrGdiRecords until
// the window is destroyed.
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  return paint != nullptr && IsWindow(window) ? TRUE : FALSE;
}

// The handle is the resource number itself, so loading the same cursor twice gives equal handles
// and there is nothing to free.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  // The system cursors exist once per process; a cursor of a module is not provided.
  if (instance != nullptr || !IS_INTRESOURCE(name)) return nullptr;
  return reinterpret_cast<HCURSOR>(reinterpret_cast<ULONG_PTR>(name));
}

// Copies the state out under the lock, so later changes do not show in it. A null state just asks
// whether the window exists.
bool ZmrHostWindow(HWND window, ZmrHostWindowState* state) {
  std::lock_guard<std::recursive_mutex> guard(TheModel().mutex);
  Window* w = Find(window);
  if (w == nullptr) return false;
  if (state != nullptr) *state = w->state;
  return true;
}

// Runs the procedure on the calling thread and returns its result once it has finished.
LRESULT ZmrDeliverWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return Send(window, message, wParam, lParam);
}

// Names come in registration order, and one registered under two instances appears twice.
std::vector<std::u16string> ZmrHostWindowClasses() {
  std::lock_guard<std::recursive_mutex> guard(TheModel().mutex);
  std::vector<std::u16string> names;
  for (const auto& entry : TheModel().classes) names.push_back(entry.name);
  return names;
}
