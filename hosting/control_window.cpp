// The control's window: its class, the window-to-control table, creation and the message map.
#include "hosting/control.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "hosting/module_files.h"
#include "platform/module_instance.h"

namespace {

constexpr DWORD kWindowStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
// 0x40000000 + 0x10000000 + 0x04000000 + 0x02000000, the four styles above in order.
static_assert(kWindowStyle == 0x56000000);

// The one window class shared by the controls of this module. The name is stored here because
// wc.lpszClassName points into it. StaticDataLock guards registration, while g_windowMutex covers
// only the window table.
struct WindowClassRecord {
  WNDCLASSEXW wc;
  WCHAR name[37];
  ATOM atom;
  Czemrik_tam_acxModule* module;
};
WindowClassRecord g_windowClass{};
std::mutex g_windowMutex;
std::map<HWND, Czemriktamctrl*> g_windows;
// Carries the control from CreateControlWindow to the window procedure. It is per thread because
// CreateWindowExW sends the first messages on the calling thread, so two threads can create
// controls at once.
thread_local Czemriktamctrl* tlsCreating = nullptr;

// Clearing the atom makes a second call harmless and lets RegisterControlClass register again.
void UnregisterWindowClass(void*) {
  if (g_windowClass.atom != 0) {
    UnregisterClassW(MAKEINTATOM(g_windowClass.atom), g_windowClass.wc.hInstance);
    g_windowClass.atom = 0;
  }
}

// Finds the control for the window, lets it handle the message and falls back to default
// processing. A window without a control gets default processing alone.
LRESULT CALLBACK ControlWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Czemriktamctrl* control = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_windowMutex);
    auto it = g_windows.find(hwnd);
    if (it != g_windows.end()) {
      control = it->second;
    } else if (tlsCreating != nullptr) {
      // The first message of a window being created names its control.
      control = tlsCreating;
      // Cleared at once, so that another window created while this one is still being set up is
      // not bound to the same control.
      tlsCreating = nullptr;
      g_windows[hwnd] = control;
    }
    // WM_NCDESTROY is the last message a window gets, and its handle may be reused afterwards. The
    // control still receives it, through the pointer fetched above.
    if (msg == WM_NCDESTROY) g_windows.erase(hwnd);
  }
  LRESULT result = 0;
  // Runs after the lock is released: handling a message can send further messages to this
  // procedure, and g_windowMutex is not recursive.
  if (control != nullptr && control->ProcessWindowMessage(hwnd, msg, wParam, lParam, &result)) {
    return result;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

ATOM RegisterControlClass(Czemrik_tam_acxModule* module) {
  std::lock_guard<std::recursive_mutex> guard(module->StaticDataLock());
  // Later controls reuse the atom; the lock keeps two first controls from registering at the same
  // time.
  if (g_windowClass.atom != 0) return g_windowClass.atom;
  WNDCLASSEXW& wc = g_windowClass.wc;
  wc = WNDCLASSEXW{};
  wc.cbSize = sizeof(WNDCLASSEXW);
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = ControlWindowProc;
  wc.hInstance = ZmrModuleInstance();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_WINDOW + 1));
  // "ATL:%p" of the record: unique per loaded module.
  char name[37];
  std::snprintf(name, sizeof name, "ATL:%p", static_cast<void*>(&g_windowClass));
  for (int i = 0; i < 37; ++i) g_windowClass.name[i] = static_cast<WCHAR>(name[i]);
  wc.lpszClassName = g_windowClass.name;
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExW(wc.hInstance, wc.lpszClassName, &existing)) {
    g_windowClass.atom =
        static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(existing.lpszClassName) >> 16 == 0
                              ? reinterpret_cast<ULONG_PTR>(existing.lpszClassName)
                              : 0);
    if (g_windowClass.atom == 0) g_windowClass.atom = RegisterClassExW(&wc);
  } else {
    g_windowClass.atom = RegisterClassExW(&wc);
  }
  // The module pointer doubles as a marker that the cleanup callback has been added, so it is
  // added once even if the class is registered again.
  if (g_windowClass.atom != 0 && g_windowClass.module == nullptr) {
    g_windowClass.module = module;
    module->AddWindowClassTerm(UnregisterWindowClass, nullptr);
  }
  return g_windowClass.atom;
}

}  // namespace

HRESULT Czemriktamctrl::CreateControlWindow(HWND parent, const RECT& pos) {
  const ATOM atom = RegisterControlClass(m_module);
  if (atom == 0) return HRESULT_FROM_WIN32(GetLastError());
  // Must be set before CreateWindowExW, whose first message reads it, and cleared afterwards in
  // case creation failed before any message arrived.
  tlsCreating = this;
  m_hWnd = CreateWindowExW(0, MAKEINTATOM(atom), nullptr, kWindowStyle, pos.left, pos.top,
                           pos.right - pos.left, pos.bottom - pos.top, parent, nullptr,
                           ZmrModuleInstance(), nullptr);
  tlsCreating = nullptr;
  return m_hWnd != nullptr ? S_OK : E_FAIL;
}

HRESULT Czemriktamctrl::GetWindow(HWND* phwnd) {
  if (phwnd == nullptr) return E_POINTER;
  *phwnd = m_hWnd;
  // The handle has already been stored, so even a failing call writes the output. A control that
  // was ever windowless reports E_FAIL, whatever its present handle.
  if (m_bWasOnceWindowless) return E_FAIL;
  return m_hWnd != nullptr ? S_OK : E_UNEXPECTED;
}

HRESULT Czemriktamctrl::ContextSensitiveHelp(BOOL) { return S_OK; }

// Entry for messages that the container passes on. S_FALSE tells it that the message was not
// handled and default processing is still due.
HRESULT Czemriktamctrl::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) {
  LRESULT result = 0;
  const bool handled = ProcessWindowMessage(m_hWnd, msg, wParam, lParam, &result);
  if (plResult != nullptr) *plResult = result;
  return handled ? S_OK : S_FALSE;
}

// True means that result is final; false asks the caller for default processing. hwnd can be null
// when the call comes from OnWindowMessage.
bool Czemriktamctrl::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                          LRESULT* result) {
  *result = 0;
  switch (msg) {
    case WM_PAINT: {
      // A nonzero wParam is a device context supplied by the sender, so BeginPaint is not used. A
      // windowless control has no client area and draws in m_rcPos instead.
      if (wParam != 0) {
        RECT client{};
        GetClientRect(hwnd, &client);
        OnDraw(reinterpret_cast<HDC>(wParam), m_bWndLess ? m_rcPos : client);
      } else if (hwnd != nullptr) {
        PAINTSTRUCT paint{};
        HDC dc = BeginPaint(hwnd, &paint);
        if (dc != nullptr) {
          RECT client{};
          GetClientRect(hwnd, &client);
          OnDraw(dc, client);
          EndPaint(hwnd, &paint);
        }
      }
      return true;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      if (m_bInPlaceActive && m_spClientSite) {
        if (msg == WM_SETFOCUS && !m_bUIActive) InPlaceActivate(OLEIVERB_UIACTIVATE, nullptr);
        // For WM_KILLFOCUS wParam is the window gaining focus. A move to a child keeps focus
        // within the control, so the site is not told of a loss.
        const bool lostToChild =
            msg == WM_KILLFOCUS && hwnd != nullptr && IsChild(hwnd, reinterpret_cast<HWND>(wParam));
        ComPtr<IOleControlSite> site;
        if (!lostToChild &&
            SUCCEEDED(m_spClientSite->QueryInterface(IID_IOleControlSite, site.ReceiveVoid()))) {
          site->OnFocus(msg == WM_SETFOCUS);
        }
      }
      return false;  // default processing continues
    }
    case WM_MOUSEACTIVATE: {
      // A container that exposes no ambient user mode, or answers with another type than VT_BOOL,
      // is taken to be running, not designing.
      bool userMode = true;
      ComPtr<IDispatch> ambient;
      if (m_spClientSite &&
          SUCCEEDED(m_spClientSite->QueryInterface(IID_IDispatch, ambient.ReceiveVoid()))) {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        VARIANT value;
        VariantInit(&value);
        if (SUCCEEDED(ambient->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, LOCALE_USER_DEFAULT,
                                      DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr)) &&
            value.vt == VT_BOOL) {
          userMode = value.boolVal != VARIANT_FALSE;
        }
        VariantClear(&value);
      }
      if (userMode) InPlaceActivate(OLEIVERB_UIACTIVATE, nullptr);
      return false;  // default processing continues
    }
    default:
      break;
  }
  // Messages that the container reflects back, OCM__BASE above the original.
  if (msg >= OCM__BASE) {
    // With OCM__BASE at 0x2000, a reflected 0x2111 becomes 0x0111, which is WM_COMMAND. Other
    // messages above the base stay unhandled.
    const UINT original = msg - OCM__BASE;
    const bool reflected =
        original == WM_COMMAND || original == WM_HSCROLL || original == WM_VSCROLL ||
        (original >= WM_CTLCOLORMSGBOX && original <= WM_CTLCOLORSTATIC) ||
        original == WM_PARENTNOTIFY || original == WM_DRAWITEM || original == WM_MEASUREITEM ||
        original == WM_DELETEITEM || original == WM_VKEYTOITEM || original == WM_CHARTOITEM ||
        original == WM_COMPAREITEM || original == WM_NOTIFY;
    if (reflected) {
      *result = DefWindowProcW(hwnd, original, wParam, lParam);
      return true;
    }
  }
  return false;
}
