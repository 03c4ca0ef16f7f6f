// A container site for the control's tests, on the host and on Windows alike: a client site that
// may name a page (through the moniker it is given), an in-place site over a parent window, and,
// when asked for, a windowless in-place site, a control site and ambient properties.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/win.h"

// What a site's IDispatch answers for the user-mode ambient property; None: no IDispatch.
enum class Ambient { None, UserMode, DesignMode, Fails };

// A container site: a client site that may name a page, an in-place site over a parent window,
// and, when asked for, a windowless in-place site, a control site and ambient properties.
// Records the calls the control made of it (calls, with their arguments), how it activated, took
// and lost the focus and what it asked of the ambient.
class TestClientSite final : public IOleClientSite,
                             public IOleInPlaceSiteWindowless,
                             public IOleControlSite,
                             public IDispatch {
 public:
  // moniker, when given, answers IMoniker for the container (a page's address); the caller keeps
  // it alive.
  TestClientSite(HWND parent, RECT pos, bool windowless, IUnknown* moniker = nullptr)
      : pos(pos), m_parent(parent), m_windowless(windowless), m_moniker(moniker) {}

  const RECT pos;
  std::vector<std::string> calls;  // e.g. "OnInPlaceActivateEx 1", "OnFocus 0", in order
  bool activated = false;
  DWORD activateFlags = 0;
  bool controlSite = false;  // hands out IOleControlSite
  Ambient ambient = Ambient::None;
  int uiActivations = 0;
  std::vector<bool> focus;                            // OnFocus arguments in order
  std::vector<bool> windowlessFocus;                  // SetFocus arguments in order
  std::vector<std::pair<DISPID, WORD>> ambientAsked;  // Invoke: member and flags

  HWND Parent() const { return m_parent; }
  void ClearRecords() {
    calls.clear();
    uiActivations = 0;
    focus.clear();
    windowlessFocus.clear();
    ambientAsked.clear();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IOleClientSite)) {
      *ppv = static_cast<IOleClientSite*>(this);
    } else if (IsEqualGUID(riid, IID_IOleWindow) || IsEqualGUID(riid, IID_IOleInPlaceSite) ||
               (m_windowless && (IsEqualGUID(riid, IID_IOleInPlaceSiteEx) ||
                                 IsEqualGUID(riid, IID_IOleInPlaceSiteWindowless)))) {
      *ppv = static_cast<IOleInPlaceSiteWindowless*>(this);
    } else if (controlSite && IsEqualGUID(riid, IID_IOleControlSite)) {
      *ppv = static_cast<IOleControlSite*>(this);
    } else if (ambient != Ambient::None && IsEqualGUID(riid, IID_IDispatch)) {
      *ppv = static_cast<IDispatch*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return Record("SaveObject"); }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD which, IMoniker** moniker) override {
    *moniker = nullptr;
    if (which != OLEWHICHMK_CONTAINER || m_moniker == nullptr) return E_FAIL;
    return m_moniker->QueryInterface(IID_IMoniker, reinterpret_cast<void**>(moniker));
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
    *container = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return Record("ShowObject"); }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow, IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* hwnd) override {
    *hwnd = m_parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override {
    activated = true;
    return Record("OnInPlaceActivate");
  }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override {
    ++uiActivations;
    return Record("OnUIActivate");
  }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                             LPRECT position, LPRECT clip,
                                             LPOLEINPLACEFRAMEINFO info) override {
    *frame = nullptr;
    *doc = nullptr;
    *position = pos;
    *clip = pos;
    info->fMDIApp = FALSE;
    info->hwndFrame = m_parent;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return Record("OnUIDeactivate"); }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return Record("OnInPlaceDeactivate"); }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceSiteEx
  HRESULT STDMETHODCALLTYPE OnInPlaceActivateEx(BOOL* noRedraw, DWORD flags) override {
    if (noRedraw != nullptr) *noRedraw = FALSE;
    activated = true;
    activateFlags = flags;
    return Record("OnInPlaceActivateEx " + std::to_string(flags));
  }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivateEx(BOOL) override {
    return Record("OnInPlaceDeactivateEx");
  }
  HRESULT STDMETHODCALLTYPE RequestUIActivate() override { return S_OK; }

  // IOleInPlaceSiteWindowless
  HRESULT STDMETHODCALLTYPE CanWindowlessActivate() override {
    return m_windowless ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetCapture() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetCapture(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetFocus() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetFocus(BOOL take) override {
    windowlessFocus.push_back(take != FALSE);
    return Record(std::string("SetFocus ") + (take ? "1" : "0"));
  }
  HRESULT STDMETHODCALLTYPE GetDC(LPCRECT, DWORD, HDC* dc) override {
    *dc = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InvalidateRect(LPCRECT, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE InvalidateRgn(HRGN, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ScrollRect(INT, INT, LPCRECT, LPCRECT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AdjustRect(LPRECT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDefWindowMessage(UINT, WPARAM, LPARAM, LRESULT* result) override {
    *result = 0;
    return S_FALSE;
  }

  // IOleControlSite
  HRESULT STDMETHODCALLTYPE OnControlInfoChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockInPlaceActive(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetExtendedControl(IDispatch** control) override {
    *control = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TransformCoords(POINTL*, POINTF*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE OnFocus(BOOL gotFocus) override {
    focus.push_back(gotFocus != FALSE);
    return Record(std::string("OnFocus ") + (gotFocus ? "1" : "0"));
  }
  HRESULT STDMETHODCALLTYPE ShowPropertyFrame() override { return E_NOTIMPL; }

  // IDispatch: the ambient properties, of which only user mode is known.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS*,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    ambientAsked.emplace_back(member, flags);
    if (member != DISPID_AMBIENT_USERMODE || ambient == Ambient::Fails) {
      return DISP_E_MEMBERNOTFOUND;
    }
    if (result == nullptr) return E_INVALIDARG;
    result->vt = VT_BOOL;
    result->boolVal = ambient == Ambient::UserMode ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  HRESULT Record(const std::string& call) {
    calls.push_back(call);
    return S_OK;
  }
  HWND m_parent;
  bool m_windowless;
  IUnknown* m_moniker;
  ULONG m_refs = 1;
};
