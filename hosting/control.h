// The control object Czemriktamctrl: the scripting interface Izemriktamctrl and the OLE control
// interfaces a container uses to site, activate, draw, persist and script it. One class, its
// methods in one file per concern: control.cpp (identity and dispatch), control_activation.cpp,
// control_view.cpp (view and data), control_window.cpp, control_persistence.cpp and
// control_safety.cpp.
#pragma once

#include "hosting/advise_sinks.h"
#include "hosting/module.h"
#include "platform/com_ptr.h"
#include "platform/win.h"

// The dual scripting interface: IDispatch, then the sixteen methods in DISPID order.
struct Izemriktamctrl : public IDispatch {
  // The order of these declarations is the vtable layout that compiled clients and
  // ITypeInfo::Invoke rely on. Adding, removing or moving a method shifts the slots after it, so
  // the type library has to change in step.
  virtual HRESULT STDMETHODCALLTYPE Zmr_SelectCertByDn(BSTR oid, BSTR dn, VARIANT* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE Zmr_SelectCertBySn(BSTR sn, VARIANT* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE Zmr_P7_Sign(BSTR message, LONG detached, VARIANT* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE Zmr_Sign(BSTR message, VARIANT* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE Zmr_GetCertSubject(BSTR cert, VARIANT* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE Zmr_GetSignData(VARIANT* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE Zmr_P7_GetCert(BSTR signedmsg, VARIANT* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE Zmr_CreatHash(BSTR filename, VARIANT* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE Zmr_GetSignCert(VARIANT* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE Zmr_GetLastError(VARIANT* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE Zmr_Sign_Ex(BSTR data, VARIANT* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE Zmr_GetSerialNumber(BSTR cert, VARIANT* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE Zmr_GetVersion(VARIANT* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE Zmr_P7_GetOriData(BSTR signedmsg, VARIANT* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE Zmr_GetCertSubjectInfo(BSTR cert, BSTR oidname,
                                                           VARIANT* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE Zmr_GetVersion_ex(VARIANT* ret) = 0;

 protected:
  // Protected and not virtual: a client can't delete the object through the interface, and the
  // destructor adds no slot to the vtable that COM callers see.
  ~Izemriktamctrl() = default;
};

// The placeholder text the control draws.
inline constexpr WCHAR kZmrControlText[] = ZW("ATL 8.0 : zemriktamctrl");

class CZmrInnerUnknown;

// Each interface base brings its own vtable and its own IUnknown, and the one set of
// QueryInterface, AddRef and Release here overrides them all. A new interface needs a base in this
// list and also a branch in InternalQueryInterface, since without the branch no client could
// obtain it. The control is a single-threaded object whose life is governed by m_dwRef, with or
// without an outer object.
class Czemriktamctrl final : public Izemriktamctrl,
                             public IPersistStreamInit,
                             public IOleControl,
                             public IOleObject,
                             public IOleInPlaceActiveObject,
                             public IViewObjectEx,
                             public IOleInPlaceObjectWindowless,
                             public ISupportErrorInfo,
                             public IPersistStorage,
                             public ISpecifyPropertyPages,
                             public IQuickActivate,
                             public IDataObject,
                             public IProvideClassInfo2,
                             public IObjectSafety {
 public:
  // The object map's instance creator: plain without outer, aggregated (the inner IUnknown is
  // returned) with one. Each object locks module while it lives.
  static HRESULT CreateInstance(Czemrik_tam_acxModule* module, IUnknown* outer, REFIID riid,
                                void** ppv);

  // The draw operation over bounds; used by WM_PAINT, IViewObject::Draw and metafiles.
  HRESULT OnDraw(HDC hdc, const RECT& bounds);
  // The window message map; true when the message was handled (*result then holds the answer).
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);

  // IUnknown: delegated to the outer object when aggregated.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  // For an aggregated control the returned count is the outer object's and says nothing about
  // m_dwRef.
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IDispatch, over the registered type information of Izemriktamctrl.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
  // An index other than 0 gives DISP_E_BADINDEX, with *ppTInfo already set to null.
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  // Here and in Invoke, riid is the reserved parameter of IDispatch and must be IID_NULL; another
  // value gives DISP_E_UNKNOWNINTERFACE before any type information is loaded.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                          DISPID* rgDispId) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // Izemriktamctrl: each delegates to the method of its subsystem.
  HRESULT STDMETHODCALLTYPE Zmr_SelectCertByDn(BSTR oid, BSTR dn, VARIANT* ret) override;
  HRESULT STDMETHODCALLTYPE Zmr_SelectCertBySn(BSTR sn, VARIANT* ret) override;
  HRESULT STDMETHODCALLTYPE Zmr_P7_Sign(BSTR message, LONG detached, VARIANT* ret) override;
  HRESULT STDMETHODCALLTYPE Zmr_Sign(BSTR message, VARIANT* ret) override;
  HRESULT STDMETHODCALLTYPE Zmr_GetCertSubject(BSTR cert, VARIANT* ret) override;
  // Takes no input, and the body passes nothing of this object on, so any state behind the answer
  // is kept outside the control and isn't tied to one instance. The same goes for the other
  // methods whose only parameter is ret.
  HRESULT STDMETHODCALLTYPE Zmr_GetSignData(VARIANT* ret) override;
  HRESULT STDMETHODCALLTYPE Zmr_P7_GetCert(BSTR signedmsg, VARIANT* ret) override;
  HRESULT STDMETHODCALLTYPE Zmr_CreatHash(BSTR filename, VARIANT* ret) override;
  HRESULT STDMETHODCALLTYPE Zmr_GetSignCert(VARIANT* ret) override;
  HRESULT STDMETHODCALLTYPE Zmr_GetLastError(VARIANT* ret) override;
  HRESULT STDMETHODCALLTYPE Zmr_Sign_Ex(BSTR data, VARIANT* ret) override;
  HRESULT STDMETHODCALLTYPE Zmr_GetSerialNumber(BSTR cert, VARIANT* ret) override;
  HRESULT STDMETHODCALLTYPE Zmr_GetVersion(VARIANT* ret) override;
  HRESULT STDMETHODCALLTYPE Zmr_P7_GetOriData(BSTR signedmsg, VARIANT* ret) override;
  HRESULT STDMETHODCALLTYPE Zmr_GetCertSubjectInfo(BSTR cert, BSTR oidname, VARIANT* ret) override;
  HRESULT STDMETHODCALLTYPE Zmr_GetVersion_ex(VARIANT* ret) override;

  // IPersist, IPersistStreamInit, IPersistStorage: the 12-byte form (version 0x800, cx, cy).
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
  // IPersistStreamInit and IPersistStorage declare IsDirty with the same signature, so this one
  // override answers for both, and a container sees the same state through either. By their
  // contract S_OK means changed and S_FALSE unchanged.
  HRESULT STDMETHODCALLTYPE IsDirty() override;
  // Load, Save and InitNew exist in a stream and a storage form that differ only in their
  // parameters. A bare nullptr passed to Load fits both forms and doesn't compile without a cast.
  HRESULT STDMETHODCALLTYPE Load(LPSTREAM pStm) override;
  HRESULT STDMETHODCALLTYPE Save(LPSTREAM pStm, BOOL fClearDirty) override;
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pCbSize) override;
  HRESULT STDMETHODCALLTYPE InitNew() override;
  HRESULT STDMETHODCALLTYPE InitNew(IStorage* pStg) override;
  HRESULT STDMETHODCALLTYPE Load(IStorage* pStg) override;
  HRESULT STDMETHODCALLTYPE Save(IStorage* pStgSave, BOOL fSameAsLoad) override;
  HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* pStgNew) override;
  HRESULT STDMETHODCALLTYPE HandsOffStorage() override;

  // IOleControl
  HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* pCI) override;
  HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* pMsg) override;
  HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID dispID) override;
  // Calls nest by the contract of IOleControl: after two calls with TRUE, it takes two with FALSE
  // before events flow again.
  HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL bFreeze) override;

  // IOleObject
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* pClientSite) override;
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** ppClientSite) override;
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR szContainerApp,
                                         LPCOLESTR szContainerObj) override;
  HRESULT STDMETHODCALLTYPE Close(DWORD dwSaveOption) override;
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) override;
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker,
                                       IMoniker** ppmk) override;
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* pDataObject, BOOL fCreation,
                                         DWORD dwReserved) override;
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD dwReserved, IDataObject** ppDataObject) override;
  HRESULT STDMETHODCALLTYPE DoVerb(LONG iVerb, MSG* lpmsg, IOleClientSite* pActiveSite, LONG lindex,
                                   HWND hwndParent, LPCRECT lprcPosRect) override;
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override;
  HRESULT STDMETHODCALLTYPE Update() override;
  HRESULT STDMETHODCALLTYPE IsUpToDate() override;
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* pClsid) override;
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) override;
  // OLE passes extents in HIMETRIC, hundredths of a millimetre, and not in pixels, so a size taken
  // from a window rectangle has to be converted first.
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwConnection) override;
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** ppenumAdvise) override;
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* pLogpal) override;

  // IOleWindow, IOleInPlaceObject(Windowless), IOleInPlaceActiveObject
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override;
  // IOleWindow is a base of both IOleInPlaceObjectWindowless and IOleInPlaceActiveObject, so this
  // method and GetWindow each fill a slot in two vtables and must suit callers of either
  // interface.
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL fEnterMode) override;
  HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
  HRESULT STDMETHODCALLTYPE UIDeactivate() override;
  // In-place rectangles are in pixels, in client coordinates of the container's window, unlike the
  // HIMETRIC sizes of SetExtent and GetExtent.
  HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;
  HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override;
  // The way in for messages when the control is windowless: the container's window receives them
  // and passes them on. There is no HWND parameter, while ProcessWindowMessage takes one.
  HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam,
                                            LRESULT* plResult) override;
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget** ppDropTarget) override;
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* lpmsg) override;
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL fActivate) override;
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL fActivate) override;
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow,
                                         BOOL fFrameWindow) override;
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL fEnable) override;

  // IViewObject, IViewObject2, IViewObjectEx
  HRESULT STDMETHODCALLTYPE Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                 DVTARGETDEVICE* ptd, HDC hdcTargetDev, HDC hdcDraw,
                                 LPCRECTL lprcBounds, LPCRECTL lprcWBounds,
                                 BOOL(STDMETHODCALLTYPE* pfnContinue)(ULONG_PTR dwContinue),
                                 ULONG_PTR dwContinue) override;
  HRESULT STDMETHODCALLTYPE GetColorSet(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                        DVTARGETDEVICE* ptd, HDC hicTargetDev,
                                        LOGPALETTE** ppColorSet) override;
  HRESULT STDMETHODCALLTYPE Freeze(DWORD dwDrawAspect, LONG lindex, void* pvAspect,
                                   DWORD* pdwFreeze) override;
  HRESULT STDMETHODCALLTYPE Unfreeze(DWORD dwFreeze) override;
  HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) override;
  HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* pAspects, DWORD* pAdvf,
                                      IAdviseSink** ppAdvSink) override;
  // The IViewObject2 overload, told apart from IOleObject::GetExtent by its lindex and ptd
  // parameters. Both are reached through different vtables, so a container may ask for the size by
  // either route.
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd,
                                      LPSIZEL lpsizel) override;
  HRESULT STDMETHODCALLTYPE GetRect(DWORD dwAspect, LPRECTL pRect) override;
  HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD* pdwStatus) override;
  HRESULT STDMETHODCALLTYPE QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc,
                                          LONG lCloseHint, DWORD* pHitResult) override;
  HRESULT STDMETHODCALLTYPE QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc,
                                         LONG lCloseHint, DWORD* pHitResult) override;
  HRESULT STDMETHODCALLTYPE GetNaturalExtent(DWORD dwAspect, LONG lindex, DVTARGETDEVICE* ptd,
                                             HDC hicTargetDev, DVEXTENTINFO* pExtentInfo,
                                             LPSIZEL pSizel) override;

  // ISupportErrorInfo: S_OK for Izemriktamctrl only.
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;
  // ISpecifyPropertyPages: no pages.
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) override;
  // IQuickActivate
  HRESULT STDMETHODCALLTYPE QuickActivate(QACONTAINER* pQaContainer,
                                          QACONTROL* pQaControl) override;
  // IQuickActivate has its own pair of size methods, without a draw aspect, beside those of
  // IOleObject and IViewObject2.
  HRESULT STDMETHODCALLTYPE SetContentExtent(LPSIZEL pSizel) override;
  HRESULT STDMETHODCALLTYPE GetContentExtent(LPSIZEL pSizel) override;
  // IDataObject: a metafile picture of the control (TYMED_MFPICT) and data advises.
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) override;
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* pformatetc) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* pformatectIn,
                                                  FORMATETC* pformatetcOut) override;
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium,
                                    BOOL fRelease) override;
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD dwDirection,
                                          IEnumFORMATETC** ppenumFormatEtc) override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink,
                                    DWORD* pdwConnection) override;
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD dwConnection) override;
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** ppenumAdvise) override;
  // IProvideClassInfo, IProvideClassInfo2
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) override;
  // Gives E_FAIL for every dwGuidKind once pGUID is not null, yet still writes IID_NULL, so a
  // caller has to test the HRESULT and not just the GUID.
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD dwGuidKind, GUID* pGUID) override;
  // IObjectSafety: supported 3; one set of enabled options for every interface.
  HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions,
                                                      DWORD* pdwEnabledOptions) override;
  // By the contract of IObjectSafety, dwOptionSetMask selects the bits to change and
  // dwEnabledOptions gives their new values; a bit outside the mask keeps its value.
  HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask,
                                                      DWORD dwEnabledOptions) override;

  // Null while the control has no window. The control keeps ownership of the handle, so a caller
  // may use it but must not destroy the window.
  HWND WindowHandle() const { return m_hWnd; }

 private:
  // Lets the inner unknown call the Internal methods below. They are private because other callers
  // using them would bypass the outer object of an aggregated control.
  friend class CZmrInnerUnknown;
  // Private, so that clients come through CreateInstance, which adds the first reference and makes
  // the inner unknown when there is an outer object.
  Czemriktamctrl(Czemrik_tam_acxModule* module, IUnknown* outer);
  // Private because the object normally ends in InternalRelease; a delete from outside would
  // ignore references that are still held.
  virtual ~Czemriktamctrl();

  // The control's real interface map. QueryInterface comes here directly only without an outer
  // object; the inner unknown uses it for everything but IUnknown. The reference for the result is
  // added with AddRef, so it goes to the outer object when there is one.
  HRESULT InternalQueryInterface(REFIID riid, void** ppv);
  // Counts on the control itself, even when aggregated. Each call has to be paired with
  // InternalRelease and not with Release, which would take the reference from the outer object.
  ULONG InternalAddRef() { return ++m_dwRef; }
  // Deletes the control when the count reaches 0, so code running inside the control must not
  // touch a member afterwards unless it holds a further reference.
  ULONG InternalRelease();
  HRESULT InPlaceActivate(LONG verb, LPCRECT rect);
  HRESULT CreateControlWindow(HWND parent, const RECT& pos);
  void FireViewChange();
  bool SiteAllowsScripting();

  // Not owned. The lock taken in the constructor and dropped in the destructor tells the module
  // that a control is still alive.
  Czemrik_tam_acxModule* m_module;
  // Held without a reference: the outer object owns the inner unknown, and a counted pointer back
  // would form a cycle that keeps both alive.
  IUnknown* m_pOuterUnknown;  // the controlling unknown when aggregated, else null
  ULONG m_dwRef = 0;          // the control lives on one thread: not interlocked
  DWORD m_dwCurrentSafety = 0;
  // HIMETRIC, 2540 to the inch: 5080 / 2540 = 2 inches each way, which at 96 dpi makes 2 * 96 =
  // 192 pixels.
  SIZEL m_sizeExtent{5080, 5080};
  SIZEL m_sizeNatural{5080, 5080};
  bool m_bRequiresSave = false;
  bool m_bInPlaceActive = false;
  // In OLE's model a UI-active object is also in-place active, so this flag should be set only
  // while m_bInPlaceActive is.
  bool m_bUIActive = false;
  // A windowless control has no window of its own, so a null m_hWnd alone doesn't show that the
  // control is inactive.
  bool m_bWndLess = false;
  bool m_bWasOnceWindowless = false;
  bool m_bInPlaceSiteEx = false;
  // A count and not a flag, so that nested freezes can be undone one at a time.
  int m_nFreezeEvents = 0;
  RECT m_rcPos{0, 0, 0, 0};
  // The destructor destroys whatever handle is still stored here, so it has to be null once the
  // window has gone in some other way; Windows may reuse a stale handle for another window.
  HWND m_hWnd = nullptr;
  // A counted reference to the container's site. Container and control usually refer to each
  // other, so the container has to end the cycle by setting a null site before it lets the control
  // go.
  ComPtr<IOleClientSite> m_spClientSite;
  // Typed as the base interface. IOleInPlaceSiteEx and IOleInPlaceSiteWindowless derive from it,
  // so their methods may be called only on a site known to offer them.
  ComPtr<IOleInPlaceSite> m_spInPlaceSite;
  // A single pointer where the other two kinds of advise have lists, because IViewObject allows
  // one connection at a time and gives out no cookie.
  ComPtr<IAdviseSink> m_spAdviseSink;  // the view's sink (IViewObject::SetAdvise)
  DWORD m_dwViewAdviseFlags = 0;
  AdviseSinkList m_oleAdvises;   // IOleObject::Advise
  // An entry holds a cookie and a sink, with no room for the FORMATETC or the flags given to
  // DAdvise.
  AdviseSinkList m_dataAdvises;  // IDataObject::DAdvise
  // AdviseSinkList::Add hands out this value and then raises it: the first two sinks get 1 and 2,
  // even if they go into different lists, and removing a sink doesn't free its number. Starting at
  // 1 keeps 0 out, which OLE callers commonly take as no connection.
  DWORD m_nextCookie = 1;
  // Owned: CreateInstance makes it and the destructor deletes it. It lives as long as the control,
  // whatever references clients hold, since those are counted in m_dwRef.
  CZmrInnerUnknown* m_inner = nullptr;  // the inner unknown of an aggregated object
};

// Platform pieces of the control that differ per target.
// A metafile picture of the control drawn at extent (HIMETRIC) into medium.
HRESULT ZmrRenderMetafile(Czemriktamctrl* control, SIZEL extent, STGMEDIUM* medium);
