// The control's identity and dispatch: creation, the interface map and aggregation, IDispatch
// over the registered type information, the scripting methods, ISupportErrorInfo and
// IProvideClassInfo2. The other interfaces live in the control_*.cpp files beside this one.
#include "hosting/control.h"

#include <mutex>
#include <new>
#include <utility>

#include "certificates/cert_methods.h"
#include "hosting/module_files.h"
#include "interface/accessors.h"
#include "interface/identifiers.h"
#include "messages/file_digest.h"
#include "messages/message_reader.h"
#include "signing/signing_methods.h"
#include "platform/module_instance.h"

namespace {

// Type information, loaded once per process under the module's lock.
struct TypeInfoHolder {
  const GUID* guid;
  // Empty until the first successful load. A failed load leaves it empty, so the next call tries
  // again.
  ComPtr<ITypeInfo> info;
};
TypeInfoHolder g_interfaceInfo{&kIID_Izemriktamctrl, {}};
TypeInfoHolder g_classInfo{&kCLSID_zemriktamctrl, {}};

// The callback GetTypeInfoOf registers with the module. ctx is the holder, which stays valid
// because both holders are globals.
void ReleaseTypeInfo(void* ctx) { static_cast<TypeInfoHolder*>(ctx)->info.Reset(); }

// Loads the registered type library on first use and picks out the type info with the holder's
// GUID. Later calls get the cached info whatever lcid they pass, so the first successful call
// fixes the locale.
HRESULT GetTypeInfoOf(Czemrik_tam_acxModule* module, TypeInfoHolder* holder, LCID lcid,
                      ITypeInfo** out) {
  *out = nullptr;
  // Covers the test and the load together, so two threads can't both find the holder empty and
  // register the callback twice.
  std::lock_guard<std::recursive_mutex> guard(module->StaticDataLock());
  if (!holder->info) {
    ComPtr<ITypeLib> lib;
    HRESULT hr = ZmrLoadRegisteredTypeLib(lcid, lib.Receive());
    if (FAILED(hr)) return hr;
    ComPtr<ITypeInfo> info;
    hr = lib->GetTypeInfoOfGuid(*holder->guid, info.Receive());
    if (FAILED(hr)) return hr;
    holder->info = std::move(info);
    module->AddTermFunc(ReleaseTypeInfo, holder);
  }
  holder->info.CopyTo(out);
  return S_OK;
}

}  // namespace

// The inner unknown of an aggregated control: it alone controls the object's life.
class CZmrInnerUnknown final : public IUnknown {
 public:
  // The owner is a plain pointer: the control deletes this object in its destructor, so a counted
  // reference back would keep the control alive for good.
  explicit CZmrInnerUnknown(Czemriktamctrl* owner) : m_owner(owner) {}
  virtual ~CZmrInnerUnknown() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // IUnknown must answer with this object and not with the control, whose own IUnknown methods
    // forward to the outer object. The outer would then have no way to reach the control's real
    // count.
    if (IsEqualGUID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    // Other interfaces are the control's own, and the reference added for them lands on the outer
    // object.
    return m_owner->InternalQueryInterface(riid, ppv);
  }
  // There is no separate count here: references to the inner unknown are counted in the control's
  // m_dwRef.
  ULONG STDMETHODCALLTYPE AddRef() override { return m_owner->InternalAddRef(); }
  // The last release deletes the control, and with it this object, while this call is still
  // running. Nothing but the returned count may be used after it.
  ULONG STDMETHODCALLTYPE Release() override { return m_owner->InternalRelease(); }

 private:
  Czemriktamctrl* m_owner;
};

// The count starts at 0, so the creator has to take the first reference itself before it hands the
// object to anyone.
Czemriktamctrl::Czemriktamctrl(Czemrik_tam_acxModule* module, IUnknown* outer)
    : m_module(module), m_pOuterUnknown(outer) {
  m_module->Lock();
}

Czemriktamctrl::~Czemriktamctrl() {
  // DestroyWindow sends its closing messages before it returns, so it runs while the sites, the
  // sinks and the other members are still in place.
  if (m_hWnd != nullptr) DestroyWindow(m_hWnd);
  // The container's objects go before the module is unlocked.
  m_spInPlaceSite.Reset();
  m_spClientSite.Reset();
  m_spAdviseSink.Reset();
  m_oleAdvises.Clear();
  m_dataAdvises.Clear();
  // Null for a control made without an outer object, where delete does nothing.
  delete m_inner;
  // Balances the Lock in the constructor, also when CreateInstance deletes a control whose inner
  // unknown could not be allocated.
  m_module->Unlock();
}

HRESULT Czemriktamctrl::CreateInstance(Czemrik_tam_acxModule* module, IUnknown* outer, REFIID riid,
                                       void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  auto* control = new (std::nothrow) Czemriktamctrl(module, outer);
  if (control == nullptr) return E_OUTOFMEMORY;
  // IUnknown is reachable through many bases, so the cast has to name one. It is the same base
  // that InternalQueryInterface returns for IUnknown, which keeps the object's COM identity to one
  // pointer.
  IUnknown* identity = static_cast<Izemriktamctrl*>(control);
  if (outer != nullptr) {
    control->m_inner = new (std::nothrow) CZmrInnerUnknown(control);
    if (control->m_inner == nullptr) {
      delete control;
      return E_OUTOFMEMORY;
    }
    identity = control->m_inner;
  }
  // Held across the query, so that a failed query destroys the object.
  control->InternalAddRef();
  // On success the count goes 1, 2 and back to 1, which leaves the caller's reference. On failure
  // it goes from 1 to 0 and the release deletes the control. With an outer object this relies on
  // riid being IUnknown, as the class factory demands: a reference for another interface would go
  // to the outer and not to m_dwRef.
  const HRESULT hr = identity->QueryInterface(riid, ppv);
  control->InternalRelease();
  return hr;
}

HRESULT Czemriktamctrl::InternalQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  void* found = nullptr;
  // The interface map, in its order; IUnknown is its first entry.
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, kIID_Izemriktamctrl) ||
      IsEqualGUID(riid, IID_IDispatch)) {
    // Each cast selects the base whose vtable matches the requested interface. The result travels
    // as void*, so a plain this or a wrong base would make the client call through the wrong
    // vtable.
    found = static_cast<Izemriktamctrl*>(this);
  } else if (IsEqualGUID(riid, IID_IViewObjectEx) || IsEqualGUID(riid, IID_IViewObject2) ||
             IsEqualGUID(riid, IID_IViewObject)) {
    // IViewObjectEx extends IViewObject2, which extends IViewObject, so one pointer serves all
    // three. The other branches that test several IIDs rest on the same kind of inheritance.
    found = static_cast<IViewObjectEx*>(this);
  } else if (IsEqualGUID(riid, IID_IOleInPlaceObjectWindowless) ||
             IsEqualGUID(riid, IID_IOleInPlaceObject) || IsEqualGUID(riid, IID_IOleWindow)) {
    found = static_cast<IOleInPlaceObjectWindowless*>(this);
  } else if (IsEqualGUID(riid, IID_IOleInPlaceActiveObject)) {
    found = static_cast<IOleInPlaceActiveObject*>(this);
  } else if (IsEqualGUID(riid, IID_IOleControl)) {
    found = static_cast<IOleControl*>(this);
  } else if (IsEqualGUID(riid, IID_IOleObject)) {
    found = static_cast<IOleObject*>(this);
  } else if (IsEqualGUID(riid, IID_IPersistStreamInit) || IsEqualGUID(riid, IID_IPersist)) {
    found = static_cast<IPersistStreamInit*>(this);
  } else if (IsEqualGUID(riid, IID_ISupportErrorInfo)) {
    found = static_cast<ISupportErrorInfo*>(this);
  } else if (IsEqualGUID(riid, IID_ISpecifyPropertyPages)) {
    found = static_cast<ISpecifyPropertyPages*>(this);
  } else if (IsEqualGUID(riid, IID_IQuickActivate)) {
    found = static_cast<IQuickActivate*>(this);
  } else if (IsEqualGUID(riid, IID_IPersistStorage)) {
    found = static_cast<IPersistStorage*>(this);
  } else if (IsEqualGUID(riid, IID_IDataObject)) {
    found = static_cast<IDataObject*>(this);
  } else if (IsEqualGUID(riid, IID_IProvideClassInfo) ||
             IsEqualGUID(riid, IID_IProvideClassInfo2)) {
    found = static_cast<IProvideClassInfo2*>(this);
  } else if (IsEqualGUID(riid, IID_IObjectSafety)) {
    found = static_cast<IObjectSafety*>(this);
  }
  *ppv = found;
  if (found == nullptr) return E_NOINTERFACE;
  AddRef();  // through the controlling unknown when aggregated
  return S_OK;
}

HRESULT Czemriktamctrl::QueryInterface(REFIID riid, void** ppv) {
  // A client must get the same answers from any interface of the aggregate, so the outer object
  // decides, and it may come back through the inner unknown.
  if (m_pOuterUnknown != nullptr) return m_pOuterUnknown->QueryInterface(riid, ppv);
  return InternalQueryInterface(riid, ppv);
}

ULONG Czemriktamctrl::AddRef() {
  return m_pOuterUnknown != nullptr ? m_pOuterUnknown->AddRef() : InternalAddRef();
}

ULONG Czemriktamctrl::Release() {
  return m_pOuterUnknown != nullptr ? m_pOuterUnknown->Release() : InternalRelease();
}

ULONG Czemriktamctrl::InternalRelease() {
  // Kept in a local because m_dwRef no longer exists after delete this.
  const ULONG count = --m_dwRef;
  if (count == 0) delete this;
  return count;
}

HRESULT Czemriktamctrl::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  *pctinfo = 1;
  return S_OK;
}

HRESULT Czemriktamctrl::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_POINTER;
  *ppTInfo = nullptr;
  // GetTypeInfoCount reports one type info, so 0 is the only valid index.
  if (iTInfo != 0) return DISP_E_BADINDEX;
  return GetTypeInfoOf(m_module, &g_interfaceInfo, lcid, ppTInfo);
}

HRESULT Czemriktamctrl::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                      DISPID* rgDispId) {
  if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ComPtr<ITypeInfo> info;
  const HRESULT hr = GetTypeInfoOf(m_module, &g_interfaceInfo, lcid, info.Receive());
  if (FAILED(hr)) return hr;
  return info->GetIDsOfNames(rgszNames, cNames, rgDispId);
}

HRESULT Czemriktamctrl::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                               DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                               UINT* puArgErr) {
  if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ComPtr<ITypeInfo> info;
  const HRESULT hr = GetTypeInfoOf(m_module, &g_interfaceInfo, lcid, info.Receive());
  if (FAILED(hr)) return hr;
  // The type info calls the method through the vtable of the pointer it is given, so this must be
  // the Izemriktamctrl base. Another base would send the call to an unrelated slot.
  return info->Invoke(static_cast<Izemriktamctrl*>(this), dispIdMember, wFlags, pDispParams,
                      pVarResult, pExcepInfo, puArgErr);
}

HRESULT Czemriktamctrl::Zmr_SelectCertByDn(BSTR oid, BSTR dn, VARIANT* ret) {
  // The leading :: picks the global function. Without it the name would resolve to this member,
  // which takes the same parameters, and the call would recurse without end. The same holds for
  // the other Zmr_ methods below.
  return ::Zmr_SelectCertByDn(oid, dn, ret);
}

HRESULT Czemriktamctrl::Zmr_SelectCertBySn(BSTR sn, VARIANT* ret) {
  return ::Zmr_SelectCertBySn(sn, ret);
}

HRESULT Czemriktamctrl::Zmr_P7_Sign(BSTR message, LONG detached, VARIANT* ret) {
  return ::Zmr_P7_Sign(message, detached, ret);
}

HRESULT Czemriktamctrl::Zmr_Sign(BSTR message, VARIANT* ret) { return ::Zmr_Sign(message, ret); }

HRESULT Czemriktamctrl::Zmr_GetCertSubject(BSTR cert, VARIANT* ret) {
  return ::Zmr_GetCertSubject(cert, ret);
}

HRESULT Czemriktamctrl::Zmr_GetSignData(VARIANT* ret) { return ::Zmr_GetSignData(ret); }

HRESULT Czemriktamctrl::Zmr_P7_GetCert(BSTR signedmsg, VARIANT* ret) {
  return ::Zmr_P7_GetCert(signedmsg, ret);
}

HRESULT Czemriktamctrl::Zmr_CreatHash(BSTR filename, VARIANT* ret) {
  return ::Zmr_CreatHash(filename, ret);
}

HRESULT Czemriktamctrl::Zmr_GetSignCert(VARIANT* ret) { return ::Zmr_GetSignCert(ret); }

HRESULT Czemriktamctrl::Zmr_GetLastError(VARIANT* ret) { return ::Zmr_GetLastError(ret); }

HRESULT Czemriktamctrl::Zmr_Sign_Ex(BSTR data, VARIANT* ret) { return ::Zmr_Sign_Ex(data, ret); }

HRESULT Czemriktamctrl::Zmr_GetSerialNumber(BSTR cert, VARIANT* ret) {
  return ::Zmr_GetSerialNumber(cert, ret);
}

HRESULT Czemriktamctrl::Zmr_GetVersion(VARIANT* ret) { return ::Zmr_GetVersion(ret); }

HRESULT Czemriktamctrl::Zmr_P7_GetOriData(BSTR signedmsg, VARIANT* ret) {
  return ::Zmr_P7_GetOriData(signedmsg, ret);
}

HRESULT Czemriktamctrl::Zmr_GetCertSubjectInfo(BSTR cert, BSTR oidname, VARIANT* ret) {
  return ::Zmr_GetCertSubjectInfo(cert, oidname, ret);
}

HRESULT Czemriktamctrl::Zmr_GetVersion_ex(VARIANT* ret) { return ::Zmr_GetVersion_ex(ret); }

HRESULT Czemriktamctrl::InterfaceSupportsErrorInfo(REFIID riid) {
  // S_FALSE is a success code, so a caller has to compare with S_OK; SUCCEEDED would accept every
  // interface.
  return IsEqualGUID(riid, kIID_Izemriktamctrl) ? S_OK : S_FALSE;
}

HRESULT Czemriktamctrl::GetClassInfo(ITypeInfo** ppTI) {
  if (ppTI == nullptr) return E_POINTER;
  // Uses the holder of the class, apart from the interface's holder that IDispatch reads, so each
  // is loaded and cached on its own.
  return GetTypeInfoOf(m_module, &g_classInfo, LOCALE_USER_DEFAULT, ppTI);
}

HRESULT Czemriktamctrl::GetGUID(DWORD, GUID* pGUID) {
  if (pGUID == nullptr) return E_POINTER;
  // The control fires no events: there is no default source interface.
  *pGUID = IID_NULL;
  return E_FAIL;
}
