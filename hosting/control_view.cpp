// The control's view and data: drawing, IViewObjectEx and IDataObject.
#include "hosting/control.h"

namespace {

constexpr DWORD kViewStatus = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;

// Left and top edges are inside, right and bottom are outside: for a rectangle from 0 to 10, x = 0
// hits and x = 10 does not.
bool InRect(const RECT& r, LONG x, LONG y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

}  // namespace

// Shared by Draw and by WM_PAINT in ProcessWindowMessage. Output is clipped to the bounds when a
// region can be created and selected; otherwise the control is still drawn, just unclipped.
HRESULT Czemriktamctrl::OnDraw(HDC hdc, const RECT& bounds) {
  HRGN region = CreateRectRgn(bounds.left, bounds.top, bounds.right, bounds.bottom);
  bool selected = false;
  if (region != nullptr) {
    selected = SelectClipRgn(hdc, region) != 0;  // ERROR is 0
  }
  Rectangle(hdc, bounds.left, bounds.top, bounds.right, bounds.bottom);
  SetTextAlign(hdc, TA_CENTER | TA_BASELINE);
  // The alignment set above makes this point the horizontal centre and the baseline of the text:
  // bounds from 0 to 100 across put it at x = 50. The length leaves out the array's terminating
  // null.
  TextOutW(hdc, (bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2, kZmrControlText,
           static_cast<int>(sizeof kZmrControlText / sizeof(WCHAR) - 1));
  // Passing null drops the region selected above, so that later output on the container's context
  // is not confined to these bounds.
  if (selected) SelectClipRgn(hdc, nullptr);
  // The context keeps its own copy of a selected region.
  if (region != nullptr) DeleteObject(region);
  return S_OK;
}

// Aspect, target device, metafile bounds and the continue callback are ignored. Explicit bounds
// win over the in-place position; with neither available the call fails before anything is drawn.
HRESULT Czemriktamctrl::Draw(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, HDC hdcDraw,
                             LPCRECTL lprcBounds, LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR),
                             ULONG_PTR) {
  if (hdcDraw == nullptr) return E_INVALIDARG;
  RECT bounds;
  if (lprcBounds != nullptr) {
    // RECTL and RECT are distinct types, so the edges are copied one by one.
    bounds = {lprcBounds->left, lprcBounds->top, lprcBounds->right, lprcBounds->bottom};
  } else if (m_bWndLess && m_bInPlaceActive) {
    bounds = m_rcPos;  // a windowless control draws where the container placed it
  } else {
    return E_INVALIDARG;
  }
  return OnDraw(hdcDraw, bounds);
}

HRESULT Czemriktamctrl::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC,
                                    LOGPALETTE** ppColorSet) {
  if (ppColorSet != nullptr) *ppColorSet = nullptr;
  return E_NOTIMPL;
}

HRESULT Czemriktamctrl::Freeze(DWORD, LONG, void*, DWORD*) { return E_NOTIMPL; }

HRESULT Czemriktamctrl::Unfreeze(DWORD) { return E_NOTIMPL; }

// There is one slot for a view sink, so a second call replaces the first sink. The aspect is not
// stored.
HRESULT Czemriktamctrl::SetAdvise(DWORD, DWORD advf, IAdviseSink* pAdvSink) {
  m_spAdviseSink.Assign(pAdvSink);
  m_dwViewAdviseFlags = advf;
  return S_OK;
}

HRESULT Czemriktamctrl::GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) {
  // Each output pointer is optional. The aspect is a constant because SetAdvise keeps none.
  if (pAspects != nullptr) *pAspects = DVASPECT_CONTENT;
  if (pAdvf != nullptr) *pAdvf = m_dwViewAdviseFlags;
  if (ppAdvSink != nullptr) {
    m_spAdviseSink.CopyTo(ppAdvSink);
  }
  return S_OK;
}

HRESULT Czemriktamctrl::GetExtent(DWORD, LONG, DVTARGETDEVICE*, LPSIZEL lpsizel) {
  if (lpsizel == nullptr) return E_POINTER;
  *lpsizel = m_sizeExtent;
  return S_OK;
}

HRESULT Czemriktamctrl::GetRect(DWORD, LPRECTL) { return E_NOTIMPL; }

HRESULT Czemriktamctrl::GetViewStatus(DWORD* pdwStatus) {
  if (pdwStatus == nullptr) return E_POINTER;
  *pdwStatus = kViewStatus;
  return S_OK;
}

HRESULT Czemriktamctrl::QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG,
                                      DWORD* pHitResult) {
  if (pRectBounds == nullptr || pHitResult == nullptr) return E_POINTER;
  if (dwAspect != DVASPECT_CONTENT) return E_FAIL;
  *pHitResult = InRect(*pRectBounds, ptlLoc.x, ptlLoc.y) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
  return S_OK;
}

HRESULT Czemriktamctrl::QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc, LONG,
                                     DWORD* pHitResult) {
  if (pRectBounds == nullptr || pRectLoc == nullptr || pHitResult == nullptr) return E_POINTER;
  if (dwAspect != DVASPECT_CONTENT) return E_FAIL;
  // Strict comparisons mean that rectangles sharing only an edge do not overlap: 0 to 10 and 10 to
  // 20 fail on 10 < 10.
  const bool overlap = pRectBounds->left < pRectLoc->right && pRectLoc->left < pRectBounds->right &&
                       pRectBounds->top < pRectLoc->bottom && pRectLoc->top < pRectBounds->bottom;
  *pHitResult = overlap ? HITRESULT_HIT : HITRESULT_OUTSIDE;
  return S_OK;
}

HRESULT Czemriktamctrl::GetNaturalExtent(DWORD dwAspect, LONG, DVTARGETDEVICE*, HDC,
                                         DVEXTENTINFO* pExtentInfo, LPSIZEL pSizel) {
  if (pExtentInfo == nullptr || pSizel == nullptr) return E_POINTER;
  // Only the content mode is answered; a container proposing a size of its own gets E_NOTIMPL.
  if (dwAspect == DVASPECT_CONTENT && pExtentInfo->dwExtentMode == DVEXTENT_CONTENT) {
    *pSizel = m_sizeNatural;
    return S_OK;
  }
  return E_NOTIMPL;
}

// Picks one route for a repaint request: the control's own window, then the windowless site, then
// the view sink. Load calls it after changing the extent. With none of the three available it does
// nothing.
void Czemriktamctrl::FireViewChange() {
  if (m_bInPlaceActive && m_hWnd != nullptr) {
    InvalidateRect(m_hWnd, nullptr, TRUE);
  } else if (m_bInPlaceActive && m_bWndLess && m_spInPlaceSite) {
    // The cast is unchecked: while m_bWndLess is set, m_spInPlaceSite must hold an
    // IOleInPlaceSiteWindowless pointer.
    static_cast<IOleInPlaceSiteWindowless*>(m_spInPlaceSite.Get())->InvalidateRect(nullptr, TRUE);
  } else if (m_spAdviseSink) {
    // An index of -1 stands for the whole view.
    m_spAdviseSink->OnViewChange(DVASPECT_CONTENT, -1);
  }
}

HRESULT Czemriktamctrl::GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) {
  if (pformatetcIn == nullptr || pmedium == nullptr) return E_POINTER;
  *pmedium = STGMEDIUM{};
  // tymed is a bit mask, so a request that also lists other media passes as long as the metafile
  // bit is set. The medium has been cleared by now, so a refusal hands back an empty one.
  if ((pformatetcIn->tymed & TYMED_MFPICT) == 0) return DV_E_TYMED;
  return ZmrRenderMetafile(this, m_sizeExtent, pmedium);
}

HRESULT Czemriktamctrl::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

HRESULT Czemriktamctrl::QueryGetData(FORMATETC*) { return E_NOTIMPL; }

HRESULT Czemriktamctrl::GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) { return E_NOTIMPL; }

HRESULT Czemriktamctrl::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }

HRESULT Czemriktamctrl::EnumFormatEtc(DWORD, IEnumFORMATETC** ppenumFormatEtc) {
  if (ppenumFormatEtc != nullptr) *ppenumFormatEtc = nullptr;
  return E_NOTIMPL;
}

HRESULT Czemriktamctrl::DAdvise(FORMATETC*, DWORD, IAdviseSink* pAdvSink, DWORD* pdwConnection) {
  return m_dataAdvises.Add(pAdvSink, pdwConnection, &m_nextCookie);
}

HRESULT Czemriktamctrl::DUnadvise(DWORD dwConnection) { return m_dataAdvises.Remove(dwConnection); }

HRESULT Czemriktamctrl::EnumDAdvise(IEnumSTATDATA** ppenumAdvise) {
  if (ppenumAdvise != nullptr) *ppenumAdvise = nullptr;
  return E_NOTIMPL;
}
