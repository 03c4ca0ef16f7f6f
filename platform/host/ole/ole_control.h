// Host stand-ins for the OLE control and container interfaces (declarations only: the control
// implements its side, a test or host implements the container's). Slot order, structures and
// identifiers as Windows has them; included from com.h.
#pragma once

#include "platform/host/user32/wingdi.h"
#include "platform/host/user32/winuser_window.h"

// Declares the contract between an OLE control and its container, with the structures and
// constants their calls exchange. The container hands its IOleClientSite to IOleObject and drives
// the control with verbs; the control reaches the in-place site, frame and control site from there
// to activate, draw and report changes. IQuickActivate bundles much of that setup into one call.
// Methods are pure virtual, and their order fixes the vtable, so inserting or moving one breaks
// both sides. Destructors are protected and non-virtual: they take no slot, and objects are let go
// through Release, not delete.
struct IMoniker;
struct IOleContainer;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
struct IEnumFORMATETC;
struct IDropTarget;
// Needed ahead of its definition because it and IOleInPlaceUIWindow take pointers to each other.
struct IOleInPlaceActiveObject;
struct IPropertyNotifySink;
struct IFont;
struct IOleUndoManager;
struct IBindHost;
struct IServiceProvider;
struct IDataObject;

using CLIPFORMAT = WORD;
using HACCEL = HANDLE;
using HOLEMENU = HGLOBAL;
using OLE_COLOR = DWORD;

// A block of variable length: the offsets count bytes from the start of the structure to strings
// stored in tdData. Copy it by tdSize, as sizeof covers just the first byte of that data.
struct DVTARGETDEVICE {
  DWORD tdSize;
  WORD tdDriverNameOffset;
  WORD tdDeviceNameOffset;
  WORD tdPortNameOffset;
  WORD tdExtDevmodeOffset;
  BYTE tdData[1];
};

// Describes one rendering of the data. A null ptd asks for no particular device, and lindex is -1
// for the whole object. In a request, tymed may combine several TYMED bits to offer a choice of
// media.
struct FORMATETC {
  CLIPFORMAT cfFormat;
  DVTARGETDEVICE* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};

// tymed tells which union member is valid: TYMED_HGLOBAL goes with hGlobal, TYMED_ISTREAM with
// pstm, TYMED_ENHMF with hEnhMetaFile. Reading another member misinterprets the handle.
struct STGMEDIUM {
  DWORD tymed;
  union {
    HBITMAP hBitmap;
    HMETAFILEPICT hMetaFilePict;
    HENHMETAFILE hEnhMetaFile;
    HGLOBAL hGlobal;
    LPOLESTR lpszFileName;
    IStream* pstm;
    IStorage* pstg;
  };
  // Null leaves the receiver to free the storage according to tymed. Otherwise the provider keeps
  // ownership and the receiver calls Release on this object.
  IUnknown* pUnkForRelease;
};

// Filled by IOleControl::GetControlInfo so that the container can match keystrokes to the
// control's mnemonics; cAccel is the number of entries in hAccel.
struct CONTROLINFO {
  ULONG cb;
  HACCEL hAccel;
  USHORT cAccel;
  DWORD dwFlags;
};

// A counted array. The callee allocates pElems with CoTaskMemAlloc and the caller frees it with
// CoTaskMemFree.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

// Sizes are in HIMETRIC units of 0.01 mm, so one inch is 2540. The mode tells whether
// sizelProposed is a size to fit, as with DVEXTENT_CONTENT, or something else.
struct DVEXTENTINFO {
  ULONG cb;
  DWORD dwExtentMode;
  SIZEL sizelProposed;
};

// The caller sets cb before GetWindowContext, and the container fills in the rest. The
// accelerators are the container's own, needed when the control's message loop has to honour them.
struct OLEINPLACEFRAMEINFO {
  UINT cb;
  BOOL fMDIApp;
  HWND hwndFrame;
  HACCEL haccel;
  UINT cAccelEntries;
};
using LPOLEINPLACEFRAMEINFO = OLEINPLACEFRAMEINFO*;

// Counts of menus in the six groups of a shared menu bar. The container fills elements 0, 2 and 4
// and the object 1, 3 and 5, so the two sets interleave.
struct OLEMENUGROUPWIDTHS {
  LONG width[6];
};
using BORDERWIDTHS = RECT;
using LPCBORDERWIDTHS = const RECT*;

struct POINTL {
  LONG x;
  LONG y;
};
// Container coordinates in IOleControlSite::TransformCoords, where the other side is a POINTL in
// HIMETRIC.
struct POINTF {
  FLOAT x;
  FLOAT y;
};

struct IAdviseSink;
struct IOleClientSite;

// What the container offers in one QuickActivate call, in place of separate calls for site, sinks
// and ambient properties. A control that keeps one of these interface pointers must take its own
// reference.
struct QACONTAINER {
  ULONG cbSize;
  IOleClientSite* pClientSite;
  IAdviseSink* pAdviseSink;
  IPropertyNotifySink* pPropertyNotifySink;
  IUnknown* pUnkEventSink;
  DWORD dwAmbientFlags;
  OLE_COLOR colorFore;
  OLE_COLOR colorBack;
  IFont* pFont;
  IOleUndoManager* pUndoMgr;
  DWORD dwAppearance;
  LONG lcid;
  HPALETTE hpal;
  IBindHost* pBindHost;
  // The struct keyword introduces the name here, since IOleControlSite has no earlier declaration.
  struct IOleControlSite* pOleControlSite;
  IServiceProvider* pServiceProvider;
};

// The control's answer to QACONTAINER. The container keeps the two cookies to end the event and
// property connections later.
struct QACONTROL {
  ULONG cbSize;
  DWORD dwMiscStatus;
  DWORD dwViewStatus;
  DWORD dwEventCookie;
  DWORD dwPropNotifyCookie;
  DWORD dwPointerActivationPolicy;
};

// Aspects are single bits, so a set of them fits in one DWORD, as SetAdvise expects.
#define DVASPECT_CONTENT 1
#define DVASPECT_THUMBNAIL 2
#define DVASPECT_ICON 4
#define DVASPECT_DOCPRINT 8
// Bits as well: a FORMATETC that accepts a global handle or a stream has tymed 1 | 4 = 5. A filled
// STGMEDIUM carries just one.
#define TYMED_NULL 0
#define TYMED_HGLOBAL 1
#define TYMED_ISTREAM 4
#define TYMED_ISTORAGE 8
#define TYMED_MFPICT 32
#define TYMED_ENHMF 64
#define CF_METAFILEPICT 3
#define CF_ENHMETAFILE 14
// Status bits that GetMiscStatus returns combined; the five here together make 0x20191.
#define OLEMISC_RECOMPOSEONRESIZE 0x1
#define OLEMISC_CANTLINKINSIDE 0x10
#define OLEMISC_INSIDEOUT 0x80
#define OLEMISC_ACTIVATEWHENVISIBLE 0x100
// Tells the container to call SetClientSite before it loads or initialises the object's state, so
// that ambient properties are available by then.
#define OLEMISC_SETCLIENTSITEFIRST 0x20000
#define OLEIVERB_PRIMARY 0
// Negative verbs are predefined by OLE; positive numbers are the object's own. The parentheses
// keep the minus sign together when the macro is used in an expression.
#define OLEIVERB_SHOW (-1)
#define OLEIVERB_OPEN (-2)
#define OLEIVERB_HIDE (-3)
#define OLEIVERB_UIACTIVATE (-4)
#define OLEIVERB_INPLACEACTIVATE (-5)
#define OLEIVERB_DISCARDUNDOSTATE (-6)
#define OLEIVERB_PROPERTIES (-7)
#define OLECLOSE_SAVEIFDIRTY 0
#define OLECLOSE_NOSAVE 1
#define OLECLOSE_PROMPTSAVE 2
#define USERCLASSTYPE_FULL 1
#define USERCLASSTYPE_SHORT 2
#define USERCLASSTYPE_APPNAME 3
#define OLEWHICHMK_CONTAINER 1
#define OLEWHICHMK_OBJREL 2
#define OLEWHICHMK_OBJFULL 3
#define OLEGETMONIKER_ONLYIFTHERE 1
// Bits for GetViewStatus; a container can skip painting behind a control that reports itself
// opaque.
#define VIEWSTATUS_OPAQUE 1
#define VIEWSTATUS_SOLIDBKGND 2
// Hit results form a rising scale from outside to a definite hit, not a set of bits.
#define HITRESULT_OUTSIDE 0
#define HITRESULT_HIT 3
#define DVEXTENT_CONTENT 0
// Flag for OnInPlaceActivateEx, by which a control says that it activates without a window of its
// own.
#define ACTIVATE_WINDOWLESS 1
#define QACONTAINER_USERMODE 0x8
#define POINTERINACTIVE_ACTIVATEONENTRY 1

// The methods return nothing, so a sink cannot report failure to the object that notifies it.
struct IAdviseSink : IUnknown {
  virtual void OnDataChange(FORMATETC* pFormatetc, STGMEDIUM* pStgmed) = 0;
  virtual void OnViewChange(DWORD dwAspect, LONG lindex) = 0;
  virtual void OnRename(IMoniker* pmk) = 0;
  virtual void OnSave() = 0;
  virtual void OnClose() = 0;

 protected:
  ~IAdviseSink() = default;
};

struct IOleClientSite : IUnknown {
  virtual HRESULT SaveObject() = 0;
  virtual HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) = 0;
  virtual HRESULT GetContainer(IOleContainer** ppContainer) = 0;
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(BOOL fShow) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;

 protected:
  ~IOleClientSite() = default;
};

struct IOleObject : IUnknown {
  virtual HRESULT SetClientSite(IOleClientSite* pClientSite) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** ppClientSite) = 0;
  virtual HRESULT SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) = 0;
  // dwSaveOption is one of the OLECLOSE values; with OLECLOSE_SAVEIFDIRTY the object saves through
  // its client site's SaveObject.
  virtual HRESULT Close(DWORD dwSaveOption) = 0;
  virtual HRESULT SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) = 0;
  virtual HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) = 0;
  virtual HRESULT InitFromData(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) = 0;
  virtual HRESULT GetClipboardData(DWORD dwReserved, IDataObject** ppDataObject) = 0;
  // iVerb is an OLEIVERB value or one of the object's own verbs. lprcPosRect is in client
  // coordinates of hwndParent, and lpmsg may be null when no message caused the verb.
  virtual HRESULT DoVerb(LONG iVerb, MSG* lpmsg, IOleClientSite* pActiveSite, LONG lindex,
                         HWND hwndParent, LPCRECT lprcPosRect) = 0;
  virtual HRESULT EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) = 0;
  virtual HRESULT Update() = 0;
  virtual HRESULT IsUpToDate() = 0;
  virtual HRESULT GetUserClassID(CLSID* pClsid) = 0;
  // The string is allocated by the object, and the caller frees it with CoTaskMemFree.
  virtual HRESULT GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) = 0;
  // Extents are in HIMETRIC, not pixels: at 96 dpi, 96 pixels are 2540 units.
  virtual HRESULT SetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
  virtual HRESULT GetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
  // The connection number written to pdwConnection is what Unadvise takes later. Several sinks can
  // be connected at once, unlike with IViewObject::SetAdvise.
  virtual HRESULT Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
  virtual HRESULT Unadvise(DWORD dwConnection) = 0;
  virtual HRESULT EnumAdvise(IEnumSTATDATA** ppenumAdvise) = 0;
  virtual HRESULT GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) = 0;
  virtual HRESULT SetColorScheme(LOGPALETTE* pLogpal) = 0;

 protected:
  ~IOleObject() = default;
};

// Base of the in-place interfaces. Its two methods follow the three of IUnknown, so methods of a
// directly derived interface start at the sixth slot.
struct IOleWindow : IUnknown {
  virtual HRESULT GetWindow(HWND* phwnd) = 0;
  virtual HRESULT ContextSensitiveHelp(BOOL fEnterMode) = 0;

 protected:
  ~IOleWindow() = default;
};

struct IOleInPlaceObject : IOleWindow {
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT UIDeactivate() = 0;
  // The position rectangle gives the control's full size and place, the clip rectangle the part
  // that may show. A control draws in their intersection but must not shrink to it.
  virtual HRESULT SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) = 0;
  virtual HRESULT ReactivateAndUndo() = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

struct IOleInPlaceObjectWindowless : IOleInPlaceObject {
  // A windowless control has no window procedure, so the container passes messages in here.
  // S_FALSE means not handled; plResult counts when the call returns S_OK.
  virtual HRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) = 0;
  virtual HRESULT GetDropTarget(IDropTarget** ppDropTarget) = 0;

 protected:
  ~IOleInPlaceObjectWindowless() = default;
};

struct IOleInPlaceUIWindow : IOleWindow {
  virtual HRESULT GetBorder(LPRECT lprectBorder) = 0;
  // Asks whether the space is available; SetBorderSpace then claims it.
  virtual HRESULT RequestBorderSpace(LPCBORDERWIDTHS pborderwidths) = 0;
  virtual HRESULT SetBorderSpace(LPCBORDERWIDTHS pborderwidths) = 0;
  virtual HRESULT SetActiveObject(IOleInPlaceActiveObject* pActiveObject, LPCOLESTR pszObjName) = 0;

 protected:
  ~IOleInPlaceUIWindow() = default;
};

struct IOleInPlaceActiveObject : IOleWindow {
  // S_OK means that the keystroke was used, S_FALSE that the caller should go on processing it.
  // Both are success codes, so SUCCEEDED does not tell them apart.
  virtual HRESULT TranslateAccelerator(MSG* lpmsg) = 0;
  virtual HRESULT OnFrameWindowActivate(BOOL fActivate) = 0;
  virtual HRESULT OnDocWindowActivate(BOOL fActivate) = 0;
  virtual HRESULT ResizeBorder(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow,
                               BOOL fFrameWindow) = 0;
  virtual HRESULT EnableModeless(BOOL fEnable) = 0;

 protected:
  ~IOleInPlaceActiveObject() = default;
};

struct IOleInPlaceFrame : IOleInPlaceUIWindow {
  // Menu merging goes in order: InsertMenus lets the container add its groups, SetMenu installs
  // the combined menu, and RemoveMenus takes the container's items out before the object destroys
  // the menu.
  virtual HRESULT InsertMenus(HMENU hmenuShared, OLEMENUGROUPWIDTHS* lpMenuWidths) = 0;
  virtual HRESULT SetMenu(HMENU hmenuShared, HOLEMENU holemenu, HWND hwndActiveObject) = 0;
  virtual HRESULT RemoveMenus(HMENU hmenuShared) = 0;
  virtual HRESULT SetStatusText(LPCOLESTR pszStatusText) = 0;
  virtual HRESULT EnableModeless(BOOL fEnable) = 0;
  virtual HRESULT TranslateAccelerator(MSG* lpmsg, WORD wID) = 0;

 protected:
  ~IOleInPlaceFrame() = default;
};

struct IOleInPlaceSite : IOleWindow {
  // S_FALSE refuses activation though it is a success code, so compare with S_OK.
  virtual HRESULT CanInPlaceActivate() = 0;
  virtual HRESULT OnInPlaceActivate() = 0;
  virtual HRESULT OnUIActivate() = 0;
  // Both interfaces come back with a reference the caller must release. ppDoc receives null when
  // the document window is the frame window itself.
  virtual HRESULT GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc,
                                   LPRECT lprcPosRect, LPRECT lprcClipRect,
                                   LPOLEINPLACEFRAMEINFO lpFrameInfo) = 0;
  virtual HRESULT Scroll(SIZE scrollExtant) = 0;
  virtual HRESULT OnUIDeactivate(BOOL fUndoable) = 0;
  virtual HRESULT OnInPlaceDeactivate() = 0;
  virtual HRESULT DiscardUndoState() = 0;
  virtual HRESULT DeactivateAndUndo() = 0;
  virtual HRESULT OnPosRectChange(LPCRECT lprcPosRect) = 0;

 protected:
  ~IOleInPlaceSite() = default;
};

struct IOleInPlaceSiteEx : IOleInPlaceSite {
  // An extended site gets this call instead of OnInPlaceActivate, with ACTIVATE_WINDOWLESS in
  // dwFlags when it applies. pfNoRedraw tells the control whether it can skip redrawing after
  // activation.
  virtual HRESULT OnInPlaceActivateEx(BOOL* pfNoRedraw, DWORD dwFlags) = 0;
  virtual HRESULT OnInPlaceDeactivateEx(BOOL fNoRedraw) = 0;
  virtual HRESULT RequestUIActivate() = 0;

 protected:
  ~IOleInPlaceSiteEx() = default;
};

// Stands in for the window a windowless control lacks: capture, focus, device context and
// invalidation go through the container. Coordinates are those of the container's window.
struct IOleInPlaceSiteWindowless : IOleInPlaceSiteEx {
  virtual HRESULT CanWindowlessActivate() = 0;
  // S_OK means that the control has the capture and S_FALSE that it does not; GetFocus answers the
  // same way.
  virtual HRESULT GetCapture() = 0;
  virtual HRESULT SetCapture(BOOL fCapture) = 0;
  virtual HRESULT GetFocus() = 0;
  virtual HRESULT SetFocus(BOOL fFocus) = 0;
  // Pair with ReleaseDC, and do not fetch a second one in between.
  virtual HRESULT GetDC(LPCRECT pRect, DWORD grfFlags, HDC* phDC) = 0;
  virtual HRESULT ReleaseDC(HDC hDC) = 0;
  virtual HRESULT InvalidateRect(LPCRECT pRect, BOOL fErase) = 0;
  virtual HRESULT InvalidateRgn(HRGN hRGN, BOOL fErase) = 0;
  virtual HRESULT ScrollRect(INT dx, INT dy, LPCRECT pRectScroll, LPCRECT pRectClip) = 0;
  virtual HRESULT AdjustRect(LPRECT prc) = 0;
  virtual HRESULT OnDefWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) = 0;

 protected:
  ~IOleInPlaceSiteWindowless() = default;
};

struct IOleControlSite : IUnknown {
  virtual HRESULT OnControlInfoChanged() = 0;
  virtual HRESULT LockInPlaceActive(BOOL fLock) = 0;
  virtual HRESULT GetExtendedControl(IDispatch** ppDisp) = 0;
  // dwFlags gives the direction, so either pointer may be the input and the other the output.
  virtual HRESULT TransformCoords(POINTL* pPtlHimetric, POINTF* pPtfContainer, DWORD dwFlags) = 0;
  virtual HRESULT TranslateAccelerator(MSG* pMsg, DWORD grfModifiers) = 0;
  virtual HRESULT OnFocus(BOOL fGotFocus) = 0;
  virtual HRESULT ShowPropertyFrame() = 0;

 protected:
  ~IOleControlSite() = default;
};

struct IOleControl : IUnknown {
  virtual HRESULT GetControlInfo(CONTROLINFO* pCI) = 0;
  virtual HRESULT OnMnemonic(MSG* pMsg) = 0;
  // DISPID_UNKNOWN means that several ambient properties may have changed and should be read
  // again.
  virtual HRESULT OnAmbientPropertyChange(DISPID dispID) = 0;
  // Calls nest: events resume when each freeze has been matched by a call with FALSE.
  virtual HRESULT FreezeEvents(BOOL bFreeze) = 0;

 protected:
  ~IOleControl() = default;
};

struct IViewObject : IUnknown {
  // Draws without the object being active. lprcBounds is in logical units of hdcDraw; lprcWBounds
  // matters when that is a metafile. pfnContinue may be null; if given, a long drawing calls it
  // with dwContinue and stops when it returns FALSE.
  virtual HRESULT Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd,
                       HDC hdcTargetDev, HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL lprcWBounds,
                       BOOL(STDMETHODCALLTYPE* pfnContinue)(ULONG_PTR dwContinue),
                       ULONG_PTR dwContinue) = 0;
  virtual HRESULT GetColorSet(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd,
                              HDC hicTargetDev, LOGPALETTE** ppColorSet) = 0;
  // Holds the picture steady until Unfreeze gets the key written to pdwFreeze.
  virtual HRESULT Freeze(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DWORD* pdwFreeze) = 0;
  virtual HRESULT Unfreeze(DWORD dwFreeze) = 0;
  // Keeps one sink at a time: a new one replaces the old, and null ends the connection.
  virtual HRESULT SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) = 0;
  virtual HRESULT GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) = 0;

 protected:
  ~IViewObject() = default;
};

struct IViewObject2 : IViewObject {
  virtual HRESULT GetExtent(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd,
                            LPSIZEL lpsizel) = 0;

 protected:
  ~IViewObject2() = default;
};

struct IViewObjectEx : IViewObject2 {
  virtual HRESULT GetRect(DWORD dwAspect, LPRECTL pRect) = 0;
  virtual HRESULT GetViewStatus(DWORD* pdwStatus) = 0;
  // pRectBounds is the control's rectangle and ptlLoc a point in the same coordinates. This lets a
  // control without a window or with an irregular shape decide hits for itself.
  virtual HRESULT QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG lCloseHint,
                                DWORD* pHitResult) = 0;
  virtual HRESULT QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc,
                               LONG lCloseHint, DWORD* pHitResult) = 0;
  virtual HRESULT GetNaturalExtent(DWORD dwAspect, LONG lindex, DVTARGETDEVICE* ptd,
                                   HDC hicTargetDev, DVEXTENTINFO* pExtentInfo, LPSIZEL pSizel) = 0;

 protected:
  ~IViewObjectEx() = default;
};

struct ISpecifyPropertyPages : IUnknown {
  // The array in pPages is allocated by the control and freed by the caller.
  virtual HRESULT GetPages(CAUUID* pPages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

struct IQuickActivate : IUnknown {
  // The caller sets cbSize in both structures before the call.
  virtual HRESULT QuickActivate(QACONTAINER* pQaContainer, QACONTROL* pQaControl) = 0;
  virtual HRESULT SetContentExtent(LPSIZEL pSizel) = 0;
  virtual HRESULT GetContentExtent(LPSIZEL pSizel) = 0;

 protected:
  ~IQuickActivate() = default;
};

struct IDataObject : IUnknown {
  // Here the object allocates the medium and the caller frees it. With GetDataHere the caller
  // supplies the medium and keeps it.
  virtual HRESULT GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* pformatetc) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) = 0;
  // With fRelease TRUE the object takes ownership of the medium when the call succeeds; with FALSE
  // the caller still frees it.
  virtual HRESULT SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) = 0;
  virtual HRESULT EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) = 0;
  virtual HRESULT DAdvise(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink,
                          DWORD* pdwConnection) = 0;
  virtual HRESULT DUnadvise(DWORD dwConnection) = 0;
  virtual HRESULT EnumDAdvise(IEnumSTATDATA** ppenumAdvise) = 0;

 protected:
  ~IDataObject() = default;
};

// What OLE reads from the registry for a class (ole_registry.cpp).
HRESULT OleRegGetMiscStatus(REFCLSID clsid, DWORD aspect, DWORD* status);
// After the class identifier, the parameters match those of IOleObject::GetUserType, so a control
// can answer that call by passing them on.
HRESULT OleRegGetUserType(REFCLSID clsid, DWORD form, LPOLESTR* userType);
HRESULT OleRegEnumVerbs(REFCLSID clsid, IEnumOLEVERB** verbs);
