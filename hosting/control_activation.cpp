// The control's activation: IOleObject, IOleControl, in-place activation and deactivation
// (IOleInPlaceObjectWindowless, IOleInPlaceActiveObject) and IQuickActivate.
#include "hosting/control.h"

#include <utility>

#include "interface/identifiers.h"

namespace {

// The frame and document windows of the in-place site, released on every path.
struct WindowContext {
  explicit WindowContext(IOleInPlaceSite* site) {
    RECT clip{};
    OLEINPLACEFRAMEINFO frameInfo{};
    frameInfo.cb = sizeof frameInfo;
    // The clip rectangle and frame details are dropped; only the position, the two windows and the
    // result are kept. A site may leave doc null when the document window is the frame itself, so
    // callers test each pointer even after success.
    hr = site->GetWindowContext(frame.Receive(), doc.Receive(), &pos, &clip, &frameInfo);
  }
  ComPtr<IOleInPlaceFrame> frame;
  ComPtr<IOleInPlaceUIWindow> doc;
  RECT pos{};
  HRESULT hr = E_FAIL;
};

}  // namespace

HRESULT Czemriktamctrl::GetControlInfo(CONTROLINFO*) { return E_NOTIMPL; }

HRESULT Czemriktamctrl::OnMnemonic(MSG*) { return E_NOTIMPL; }

HRESULT Czemriktamctrl::OnAmbientPropertyChange(DISPID) { return S_OK; }

HRESULT Czemriktamctrl::FreezeEvents(BOOL bFreeze) {
  // Freezes nest: TRUE, TRUE, FALSE still leaves one freeze counted.
  m_nFreezeEvents += bFreeze ? 1 : -1;
  return S_OK;
}

HRESULT Czemriktamctrl::SetClientSite(IOleClientSite* pClientSite) {
  m_spClientSite.Assign(pClientSite);
  return S_OK;
}

HRESULT Czemriktamctrl::GetClientSite(IOleClientSite** ppClientSite) {
  if (ppClientSite == nullptr) return E_POINTER;
  m_spClientSite.CopyTo(ppClientSite);
  return S_OK;
}

HRESULT Czemriktamctrl::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

HRESULT Czemriktamctrl::Close(DWORD dwSaveOption) {
  // Deactivation comes first because it still needs the in-place site and the two flags that are
  // reset further down.
  if (m_bInPlaceActive) InPlaceDeactivate();
  // OLECLOSE_PROMPTSAVE saves without asking anyone; with OLECLOSE_NOSAVE a changed control is
  // closed unsaved.
  if (m_bRequiresSave && m_spClientSite &&
      (dwSaveOption == OLECLOSE_SAVEIFDIRTY || dwSaveOption == OLECLOSE_PROMPTSAVE)) {
    m_spClientSite->SaveObject();
    m_oleAdvises.ForEach([](IAdviseSink* sink) { sink->OnSave(); });
  }
  m_spInPlaceSite.Reset();
  // InPlaceActivate only ever sets these two flags to true, so clearing them here lets a later
  // activation judge its site afresh.
  m_bWndLess = false;
  m_bInPlaceSiteEx = false;
  m_spAdviseSink.Reset();
  return S_OK;
}

HRESULT Czemriktamctrl::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }

HRESULT Czemriktamctrl::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
  // By COM convention an out pointer is nulled even on failure, so the caller never releases a
  // stale value.
  if (ppmk != nullptr) *ppmk = nullptr;
  return E_NOTIMPL;
}

HRESULT Czemriktamctrl::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }

HRESULT Czemriktamctrl::GetClipboardData(DWORD, IDataObject** ppDataObject) {
  if (ppDataObject != nullptr) *ppDataObject = nullptr;
  return E_NOTIMPL;
}

// The site passed in is ignored: activation runs against the one stored by SetClientSite.
HRESULT Czemriktamctrl::DoVerb(LONG iVerb, MSG*, IOleClientSite*, LONG, HWND, LPCRECT rect) {
  switch (iVerb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE:
      return InPlaceActivate(iVerb, rect);
    case OLEIVERB_HIDE:
      // The control gives up the UI but stays in-place active, so a later OLEIVERB_SHOW only has
      // to show the window again.
      UIDeactivate();
      if (m_hWnd != nullptr) ShowWindow(m_hWnd, SW_HIDE);
      return S_OK;
    case OLEIVERB_OPEN:
    case OLEIVERB_DISCARDUNDOSTATE:
    case OLEIVERB_PROPERTIES:  // no property pages to show
      return S_OK;
    default:
      // Positive numbers are object-specific verbs, and OLEOBJ_S_INVALIDVERB is a success code:
      // verb 3 passes a SUCCEEDED test, while an unknown negative verb fails.
      return iVerb > 0 ? OLEOBJ_S_INVALIDVERB : E_NOTIMPL;
  }
}

HRESULT Czemriktamctrl::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) {
  return OleRegEnumVerbs(kCLSID_zemriktamctrl, ppEnumOleVerb);
}

HRESULT Czemriktamctrl::Update() { return S_OK; }

HRESULT Czemriktamctrl::IsUpToDate() { return S_OK; }

HRESULT Czemriktamctrl::GetUserClassID(CLSID* pClsid) { return GetClassID(pClsid); }

HRESULT Czemriktamctrl::GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) {
  return OleRegGetUserType(kCLSID_zemriktamctrl, dwFormOfType, pszUserType);
}

HRESULT Czemriktamctrl::SetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (psizel == nullptr) return E_POINTER;
  m_sizeExtent = *psizel;
  m_bRequiresSave = true;
  // The new extent is stored before this call, so anything that asks for it meanwhile gets the new
  // size. The flag set above is what makes Close save.
  FireViewChange();
  return S_OK;
}

HRESULT Czemriktamctrl::GetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  if (dwDrawAspect != DVASPECT_CONTENT) return E_FAIL;
  if (psizel == nullptr) return E_POINTER;
  *psizel = m_sizeExtent;
  return S_OK;
}

HRESULT Czemriktamctrl::Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) {
  // The counter belongs to the control, not to the list. If it stands at 5, this sink gets cookie
  // 5 and the next one 6; Unadvise does not wind it back.
  return m_oleAdvises.Add(pAdvSink, pdwConnection, &m_nextCookie);
}

HRESULT Czemriktamctrl::Unadvise(DWORD dwConnection) { return m_oleAdvises.Remove(dwConnection); }

HRESULT Czemriktamctrl::EnumAdvise(IEnumSTATDATA** ppenumAdvise) {
  if (ppenumAdvise != nullptr) *ppenumAdvise = nullptr;
  return E_NOTIMPL;
}

HRESULT Czemriktamctrl::GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) {
  return OleRegGetMiscStatus(kCLSID_zemriktamctrl, dwAspect, pdwStatus);
}

HRESULT Czemriktamctrl::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// Works in two stages: in-place activation, skipped when already active, then UI activation for
// the PRIMARY and UIACTIVATE verbs only. The rectangle argument is ignored, since the site's
// window context supplies the position.
HRESULT Czemriktamctrl::InPlaceActivate(LONG verb, LPCRECT) {
  if (!m_spClientSite) return S_OK;
  if (!m_bInPlaceActive) {
    ComPtr<IOleInPlaceSiteWindowless> windowless;
    // Site interfaces are tried from the richest to the plainest. Each derives from the next, so
    // one member can hold any of them, and the flags record which downcasts are valid.
    if (SUCCEEDED(m_spClientSite->QueryInterface(IID_IOleInPlaceSiteWindowless,
                                                 windowless.ReceiveVoid()))) {
      if (windowless->CanWindowlessActivate() == S_OK) {
        m_bWndLess = true;
        m_bWasOnceWindowless = true;
      }
      // The pointer is kept even when the site declines windowless activation, because it still
      // serves as an IOleInPlaceSiteEx for a windowed control.
      m_spInPlaceSite.Attach(windowless.Release());
      m_bInPlaceSiteEx = true;
    } else {
      ComPtr<IOleInPlaceSite> site;
      if (SUCCEEDED(m_spClientSite->QueryInterface(IID_IOleInPlaceSiteEx, site.ReceiveVoid()))) {
        m_bInPlaceSiteEx = true;
      } else if (FAILED(m_spClientSite->QueryInterface(IID_IOleInPlaceSite, site.ReceiveVoid()))) {
        return E_FAIL;
      }
      m_spInPlaceSite = std::move(site);
    }
    // S_FALSE means refusal here although it is a success code, hence the comparison with S_OK.
    if (m_spInPlaceSite->CanInPlaceActivate() != S_OK) return E_FAIL;
    // Set before the site is notified, so a call back into this method during the notification
    // does not activate twice. A failed notification takes it back.
    m_bInPlaceActive = true;
    HRESULT hr;
    if (m_bInPlaceSiteEx) {
      BOOL noRedraw = FALSE;
      hr = static_cast<IOleInPlaceSiteEx*>(m_spInPlaceSite.Get())
               ->OnInPlaceActivateEx(&noRedraw, m_bWndLess ? ACTIVATE_WINDOWLESS : 0);
    } else {
      hr = m_spInPlaceSite->OnInPlaceActivate();
    }
    if (FAILED(hr)) {
      m_bInPlaceActive = false;
      return hr;
    }
    // The lambda limits the context's lifetime: the frame and document references are gone before
    // the window is created.
    const RECT pos = [&] {
      WindowContext context(m_spInPlaceSite.Get());
      hr = context.hr;
      return context.pos;
    }();
    if (FAILED(hr)) return hr;
    m_rcPos = pos;
    if (!m_bWndLess) {
      HWND parent = nullptr;
      if (FAILED(hr = m_spInPlaceSite->GetWindow(&parent))) return hr;
      if (FAILED(hr = CreateControlWindow(parent, pos))) return hr;
    }
  }
  if ((verb == OLEIVERB_UIACTIVATE || verb == OLEIVERB_PRIMARY) && !m_bUIActive) {
    m_bUIActive = true;
    m_spInPlaceSite->OnUIActivate();
    if (m_bWndLess) {
      // m_bWndLess is set only when the site gave this interface, so the cast holds. Without a
      // window of its own, the control must ask the site for the focus.
      static_cast<IOleInPlaceSiteWindowless*>(m_spInPlaceSite.Get())->SetFocus(TRUE);
    } else if (m_hWnd != nullptr) {
      ::SetFocus(m_hWnd);
    }
    WindowContext context(m_spInPlaceSite.Get());
    if (SUCCEEDED(context.hr)) {
      if (context.frame) {
        context.frame->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), nullptr);
        // A null border space tells the container that the control wants no toolbar room, so its
        // own tools can stay.
        context.frame->SetBorderSpace(nullptr);
      }
      if (context.doc) {
        context.doc->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), nullptr);
        context.doc->SetBorderSpace(nullptr);
      }
    }
  }
  if (verb == OLEIVERB_SHOW && m_hWnd != nullptr) ShowWindow(m_hWnd, SW_SHOW);
  m_spClientSite->ShowObject();
  return S_OK;
}

HRESULT Czemriktamctrl::InPlaceDeactivate() {
  if (!m_bInPlaceActive) return S_OK;
  // The UI goes first, while the window still exists.
  if (m_bUIActive) UIDeactivate();
  m_bInPlaceActive = false;
  if (!m_bWndLess && m_hWnd != nullptr) {
    HWND hwnd = m_hWnd;
    // DestroyWindow sends messages before it returns, so the member is cleared first and handlers
    // no longer find the dying window there.
    m_hWnd = nullptr;
    DestroyWindow(hwnd);
  }
  if (m_spInPlaceSite) {
    if (m_bInPlaceSiteEx) {
      // TRUE tells the site that no redraw is needed. The site pointer itself is kept until Close.
      static_cast<IOleInPlaceSiteEx*>(m_spInPlaceSite.Get())->OnInPlaceDeactivateEx(TRUE);
    } else {
      m_spInPlaceSite->OnInPlaceDeactivate();
    }
  }
  return S_OK;
}

HRESULT Czemriktamctrl::UIDeactivate() {
  // This guard lets hiding, deactivation and loss of the document window all call here without
  // checking first.
  if (!m_bUIActive) return S_OK;
  m_bUIActive = false;
  if (m_spInPlaceSite) {
    {
      // Undoes the SetActiveObject calls of InPlaceActivate. The inner scope releases both windows
      // before the site is told.
      WindowContext context(m_spInPlaceSite.Get());
      if (SUCCEEDED(context.hr)) {
        if (context.doc) context.doc->SetActiveObject(nullptr, nullptr);
        if (context.frame) context.frame->SetActiveObject(nullptr, nullptr);
      }
    }
    // FALSE says there is no undo state to keep, in line with ReactivateAndUndo.
    m_spInPlaceSite->OnUIDeactivate(FALSE);
  }
  return S_OK;
}

HRESULT Czemriktamctrl::SetObjectRects(LPCRECT lprcPosRect, LPCRECT) {
  if (lprcPosRect == nullptr) return E_POINTER;
  m_rcPos = *lprcPosRect;
  if (m_hWnd != nullptr) {
    // MoveWindow takes a width and height, not corners: left 10 and right 110 give 100. A control
    // without a window only records the rectangle.
    MoveWindow(m_hWnd, m_rcPos.left, m_rcPos.top, m_rcPos.right - m_rcPos.left,
               m_rcPos.bottom - m_rcPos.top, TRUE);
  }
  return S_OK;
}

HRESULT Czemriktamctrl::ReactivateAndUndo() { return E_NOTIMPL; }

HRESULT Czemriktamctrl::GetDropTarget(IDropTarget** ppDropTarget) {
  if (ppDropTarget != nullptr) *ppDropTarget = nullptr;
  return E_NOTIMPL;
}

// S_FALSE means the keystroke was not used, so the caller goes on handling it.
HRESULT Czemriktamctrl::TranslateAccelerator(MSG*) { return S_FALSE; }

HRESULT Czemriktamctrl::OnFrameWindowActivate(BOOL) { return S_OK; }

HRESULT Czemriktamctrl::OnDocWindowActivate(BOOL fActivate) {
  // Only losing activation matters; regaining it does not make the control UI-active again.
  if (!fActivate) UIDeactivate();
  return S_OK;
}

HRESULT Czemriktamctrl::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }

HRESULT Czemriktamctrl::EnableModeless(BOOL) { return S_OK; }

HRESULT Czemriktamctrl::QuickActivate(QACONTAINER* pQaContainer, QACONTROL* pQaControl) {
  if (pQaContainer == nullptr || pQaControl == nullptr) return E_POINTER;
  // Larger structures are accepted; shorter ones would lack fields used below.
  if (pQaContainer->cbSize < sizeof(QACONTAINER) || pQaControl->cbSize < sizeof(QACONTROL)) {
    return E_INVALIDARG;
  }
  HRESULT hr = SetClientSite(pQaContainer->pClientSite);
  if (FAILED(hr)) return hr;
  if (pQaContainer->pAdviseSink != nullptr) {
    SetAdvise(DVASPECT_CONTENT, 0, pQaContainer->pAdviseSink);
  }
  // No events and no property notifications: no connections are made.
  pQaControl->dwEventCookie = 0;
  pQaControl->dwPropNotifyCookie = 0;
  pQaControl->dwPointerActivationPolicy = 0;
  GetViewStatus(&pQaControl->dwViewStatus);
  // The overall answer is that of the status lookup, by which time the site is already stored.
  return GetMiscStatus(DVASPECT_CONTENT, &pQaControl->dwMiscStatus);
}

HRESULT Czemriktamctrl::SetContentExtent(LPSIZEL pSizel) {
  return SetExtent(DVASPECT_CONTENT, pSizel);
}

HRESULT Czemriktamctrl::GetContentExtent(LPSIZEL pSizel) {
  return GetExtent(DVASPECT_CONTENT, pSizel);
}
