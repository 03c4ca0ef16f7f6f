#include "hosting/control.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <new>

#include "certificates/cert_info.h"
#include "certificates/selection.h"
#include "certificates/serial.h"
#include "hosting/class_factory.h"
#include "hosting/module_files.h"
#include "hosting/site_lock.h"
#include "interface/accessors.h"
#include "interface/identifiers.h"
#include "messages/file_digest.h"
#include "messages/message_reader.h"
#include "signing/signing_methods.h"
#include "platform/module_instance.h"

namespace {

// One advise connection list (IOleObject's and IDataObject's): each sink is held with a
// reference under a cookie unique within the control.
template <typename List>
HRESULT AddAdviseSink(List& list, DWORD& nextCookie, IAdviseSink* sink, DWORD* cookie) {
  if (sink == nullptr || cookie == nullptr) return E_INVALIDARG;
  sink->AddRef();
  list.push_back({nextCookie, sink});
  *cookie = nextCookie++;
  return S_OK;
}

template <typename List>
HRESULT RemoveAdviseSink(List& list, DWORD cookie) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->cookie == cookie) {
      it->sink->Release();
      list.erase(it);
      return S_OK;
    }
  }
  return OLE_E_NOCONNECTION;
}

constexpr DWORD kSupportedSafety =
    INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
constexpr DWORD kPersistVersion = 0x00000800;
constexpr DWORD kViewStatus = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;
constexpr DWORD kWindowStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
static_assert(kWindowStyle == 0x56000000);

template <typename T>
void SafeRelease(T*& p) {
  if (p != nullptr) {
    T* q = p;
    p = nullptr;
    q->Release();
  }
}

// ---- type information, loaded once per process under the module's lock ----

struct TypeInfoHolder {
  const GUID* guid;
  ITypeInfo* info;
};
TypeInfoHolder g_interfaceInfo{&kIID_Izemriktamctrl, nullptr};
TypeInfoHolder g_classInfo{&kCLSID_zemriktamctrl, nullptr};

void ReleaseTypeInfo(void* ctx) { SafeRelease(static_cast<TypeInfoHolder*>(ctx)->info); }

HRESULT GetTypeInfoOf(Czemrik_tam_acxModule* module, TypeInfoHolder* holder, LCID lcid,
                      ITypeInfo** out) {
  *out = nullptr;
  std::lock_guard<std::recursive_mutex> guard(module->StaticDataLock());
  if (holder->info == nullptr) {
    ITypeLib* lib = nullptr;
    HRESULT hr = ZmrLoadRegisteredTypeLib(lcid, &lib);
    if (FAILED(hr)) return hr;
    ITypeInfo* info = nullptr;
    hr = lib->GetTypeInfoOfGuid(*holder->guid, &info);
    lib->Release();
    if (FAILED(hr)) return hr;
    holder->info = info;
    module->AddTermFunc(ReleaseTypeInfo, holder);
  }
  holder->info->AddRef();
  *out = holder->info;
  return S_OK;
}

// ---- the window class record and the window-to-control table ----

struct WindowClassRecord {
  WNDCLASSEXW wc;
  WCHAR name[37];
  ATOM atom;
  Czemrik_tam_acxModule* module;
};
WindowClassRecord g_windowClass{};
std::mutex g_windowMutex;
std::map<HWND, Czemriktamctrl*> g_windows;
thread_local Czemriktamctrl* tlsCreating = nullptr;

void UnregisterWindowClass(void*) {
  if (g_windowClass.atom != 0) {
    UnregisterClassW(MAKEINTATOM(g_windowClass.atom), g_windowClass.wc.hInstance);
    g_windowClass.atom = 0;
  }
}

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
      tlsCreating = nullptr;
      g_windows[hwnd] = control;
    }
    if (msg == WM_NCDESTROY) g_windows.erase(hwnd);
  }
  LRESULT result = 0;
  if (control != nullptr && control->ProcessWindowMessage(hwnd, msg, wParam, lParam, &result)) {
    return result;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

ATOM RegisterControlClass(Czemrik_tam_acxModule* module) {
  std::lock_guard<std::recursive_mutex> guard(module->StaticDataLock());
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
  if (g_windowClass.atom != 0 && g_windowClass.module == nullptr) {
    g_windowClass.module = module;
    module->AddWindowClassTerm(UnregisterWindowClass, nullptr);
  }
  return g_windowClass.atom;
}

bool InRect(const RECT& r, LONG x, LONG y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The inner unknown of an aggregated control: it alone controls the object's life.
}  // namespace

class CZmrInnerUnknown final : public IUnknown {
 public:
  explicit CZmrInnerUnknown(Czemriktamctrl* owner) : m_owner(owner) {}
  virtual ~CZmrInnerUnknown() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_owner->InternalQueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return m_owner->InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return m_owner->InternalRelease(); }

 private:
  Czemriktamctrl* m_owner;
};

// ---- creation and identity ----

ZmrObjectMapEntry ZmrControlObjectMapEntry() {
  ZmrObjectMapEntry entry{};
  entry.pclsid = &kCLSID_zemriktamctrl;
  entry.pfnUpdateRegistry = [](Czemrik_tam_acxModule* module, bool doRegister) {
    char text[16];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(kZmrOleMisc));
    WString value;
    for (const char* p = text; *p != 0; ++p) value += static_cast<WCHAR>(*p);
    return module->UpdateRegistryFromResource(kZmrRegistryControl, doRegister,
                                              {{ZW("OLEMISC"), value}});
  };
  entry.pfnGetClassObject = [](Czemrik_tam_acxModule* module, REFIID riid, void** ppv) {
    return CZmrClassFactory::Create(module, &Czemriktamctrl::CreateInstance, riid, ppv);
  };
  entry.pfnCreateInstance = &Czemriktamctrl::CreateInstance;
  entry.pfnObjectMain = [](bool) {};
  return entry;
}

Czemriktamctrl::Czemriktamctrl(Czemrik_tam_acxModule* module, IUnknown* outer)
    : m_module(module), m_pOuterUnknown(outer) {
  m_module->Lock();
}

Czemriktamctrl::~Czemriktamctrl() {
  if (m_hWnd != nullptr) DestroyWindow(m_hWnd);
  SafeRelease(m_spInPlaceSite);
  SafeRelease(m_spClientSite);
  SafeRelease(m_spAdviseSink);
  for (AdviseEntry& a : m_oleAdvises) SafeRelease(a.sink);
  for (AdviseEntry& a : m_dataAdvises) SafeRelease(a.sink);
  delete m_inner;
  m_module->Unlock();
}

HRESULT Czemriktamctrl::CreateInstance(Czemrik_tam_acxModule* module, IUnknown* outer, REFIID riid,
                                       void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  auto* control = new (std::nothrow) Czemriktamctrl(module, outer);
  if (control == nullptr) return E_OUTOFMEMORY;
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
    found = static_cast<Izemriktamctrl*>(this);
  } else if (IsEqualGUID(riid, IID_IViewObjectEx) || IsEqualGUID(riid, IID_IViewObject2) ||
             IsEqualGUID(riid, IID_IViewObject)) {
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
  const ULONG count = --m_dwRef;
  if (count == 0) delete this;
  return count;
}

// ---- IDispatch ----

HRESULT Czemriktamctrl::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  *pctinfo = 1;
  return S_OK;
}

HRESULT Czemriktamctrl::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_POINTER;
  *ppTInfo = nullptr;
  if (iTInfo != 0) return DISP_E_BADINDEX;
  return GetTypeInfoOf(m_module, &g_interfaceInfo, lcid, ppTInfo);
}

HRESULT Czemriktamctrl::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                      DISPID* rgDispId) {
  if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = nullptr;
  HRESULT hr = GetTypeInfoOf(m_module, &g_interfaceInfo, lcid, &info);
  if (FAILED(hr)) return hr;
  hr = info->GetIDsOfNames(rgszNames, cNames, rgDispId);
  info->Release();
  return hr;
}

HRESULT Czemriktamctrl::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                               DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                               UINT* puArgErr) {
  if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = nullptr;
  HRESULT hr = GetTypeInfoOf(m_module, &g_interfaceInfo, lcid, &info);
  if (FAILED(hr)) return hr;
  hr = info->Invoke(static_cast<Izemriktamctrl*>(this), dispIdMember, wFlags, pDispParams,
                    pVarResult, pExcepInfo, puArgErr);
  info->Release();
  return hr;
}

// ---- Izemriktamctrl ----

HRESULT Czemriktamctrl::Zmr_SelectCertByDn(BSTR oid, BSTR dn, VARIANT* ret) {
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

// ---- persistence ----

HRESULT Czemriktamctrl::GetClassID(CLSID* pClassID) {
  if (pClassID == nullptr) return E_POINTER;
  *pClassID = kCLSID_zemriktamctrl;
  return S_OK;
}

HRESULT Czemriktamctrl::IsDirty() { return m_bRequiresSave ? S_OK : S_FALSE; }

HRESULT Czemriktamctrl::Load(LPSTREAM pStm) {
  if (pStm == nullptr) return E_POINTER;
  DWORD version = 0;
  ULONG read = 0;
  HRESULT hr = pStm->Read(&version, sizeof version, &read);
  if (FAILED(hr)) return hr;
  // A short stream is refused like a newer version: nothing is taken from it.
  if (read != sizeof version || version > kPersistVersion) return E_FAIL;
  ULONG extent[2] = {0, 0};
  hr = pStm->Read(extent, sizeof extent, &read);
  if (FAILED(hr)) return hr;
  if (read != sizeof extent) return E_FAIL;
  m_sizeExtent.cx = static_cast<LONG>(extent[0]);
  m_sizeExtent.cy = static_cast<LONG>(extent[1]);
  m_bRequiresSave = false;
  FireViewChange();
  return S_OK;
}

HRESULT Czemriktamctrl::Save(LPSTREAM pStm, BOOL fClearDirty) {
  if (pStm == nullptr) return E_POINTER;
  const DWORD data[3] = {kPersistVersion, static_cast<DWORD>(m_sizeExtent.cx),
                         static_cast<DWORD>(m_sizeExtent.cy)};
  for (const DWORD& field : data) {
    const HRESULT hr = pStm->Write(&field, sizeof field, nullptr);
    if (FAILED(hr)) return hr;
  }
  if (fClearDirty) m_bRequiresSave = false;
  return S_OK;
}

HRESULT Czemriktamctrl::GetSizeMax(ULARGE_INTEGER* pCbSize) {
  if (pCbSize == nullptr) return E_POINTER;
  pCbSize->QuadPart = 3 * sizeof(DWORD);
  return S_OK;
}

HRESULT Czemriktamctrl::InitNew() {
  m_bRequiresSave = false;
  return S_OK;
}

HRESULT Czemriktamctrl::InitNew(IStorage*) { return InitNew(); }

HRESULT Czemriktamctrl::Load(IStorage* pStg) {
  if (pStg == nullptr) return E_POINTER;
  IStream* stream = nullptr;
  HRESULT hr =
      pStg->OpenStream(ZW("Contents"), nullptr, STGM_DIRECT | STGM_SHARE_EXCLUSIVE, 0, &stream);
  if (FAILED(hr)) return hr;
  hr = Load(stream);
  stream->Release();
  return hr;
}

HRESULT Czemriktamctrl::Save(IStorage* pStgSave, BOOL) {
  if (pStgSave == nullptr) return E_POINTER;
  IStream* stream = nullptr;
  HRESULT hr = pStgSave->CreateStream(
      ZW("Contents"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &stream);
  if (FAILED(hr)) return hr;
  hr = Save(stream, TRUE);
  stream->Release();
  return hr;
}

HRESULT Czemriktamctrl::SaveCompleted(IStorage*) { return S_OK; }
HRESULT Czemriktamctrl::HandsOffStorage() { return S_OK; }

// ---- IOleControl ----

HRESULT Czemriktamctrl::GetControlInfo(CONTROLINFO*) { return E_NOTIMPL; }
HRESULT Czemriktamctrl::OnMnemonic(MSG*) { return E_NOTIMPL; }
HRESULT Czemriktamctrl::OnAmbientPropertyChange(DISPID) { return S_OK; }
HRESULT Czemriktamctrl::FreezeEvents(BOOL bFreeze) {
  m_nFreezeEvents += bFreeze ? 1 : -1;
  return S_OK;
}

// ---- IOleObject ----

HRESULT Czemriktamctrl::SetClientSite(IOleClientSite* pClientSite) {
  if (pClientSite != nullptr) pClientSite->AddRef();
  SafeRelease(m_spClientSite);
  m_spClientSite = pClientSite;
  return S_OK;
}

HRESULT Czemriktamctrl::GetClientSite(IOleClientSite** ppClientSite) {
  if (ppClientSite == nullptr) return E_POINTER;
  *ppClientSite = m_spClientSite;
  if (m_spClientSite != nullptr) m_spClientSite->AddRef();
  return S_OK;
}

HRESULT Czemriktamctrl::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

HRESULT Czemriktamctrl::Close(DWORD dwSaveOption) {
  if (m_bInPlaceActive) InPlaceDeactivate();
  if (m_bRequiresSave && m_spClientSite != nullptr &&
      (dwSaveOption == OLECLOSE_SAVEIFDIRTY || dwSaveOption == OLECLOSE_PROMPTSAVE)) {
    m_spClientSite->SaveObject();
    for (AdviseEntry& a : m_oleAdvises) a.sink->OnSave();
  }
  SafeRelease(m_spInPlaceSite);
  m_bWndLess = false;
  m_bInPlaceSiteEx = false;
  SafeRelease(m_spAdviseSink);
  return S_OK;
}

HRESULT Czemriktamctrl::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }
HRESULT Czemriktamctrl::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
  if (ppmk != nullptr) *ppmk = nullptr;
  return E_NOTIMPL;
}
HRESULT Czemriktamctrl::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }
HRESULT Czemriktamctrl::GetClipboardData(DWORD, IDataObject** ppDataObject) {
  if (ppDataObject != nullptr) *ppDataObject = nullptr;
  return E_NOTIMPL;
}

HRESULT Czemriktamctrl::DoVerb(LONG iVerb, MSG*, IOleClientSite*, LONG, HWND, LPCRECT rect) {
  switch (iVerb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE:
      return InPlaceActivate(iVerb, rect);
    case OLEIVERB_HIDE:
      UIDeactivate();
      if (m_hWnd != nullptr) ShowWindow(m_hWnd, SW_HIDE);
      return S_OK;
    case OLEIVERB_OPEN:
    case OLEIVERB_DISCARDUNDOSTATE:
    case OLEIVERB_PROPERTIES:  // no property pages to show
      return S_OK;
    default:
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
  return AddAdviseSink(m_oleAdvises, m_nextCookie, pAdvSink, pdwConnection);
}

HRESULT Czemriktamctrl::Unadvise(DWORD dwConnection) {
  return RemoveAdviseSink(m_oleAdvises, dwConnection);
}

HRESULT Czemriktamctrl::EnumAdvise(IEnumSTATDATA** ppenumAdvise) {
  if (ppenumAdvise != nullptr) *ppenumAdvise = nullptr;
  return E_NOTIMPL;
}

HRESULT Czemriktamctrl::GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) {
  return OleRegGetMiscStatus(kCLSID_zemriktamctrl, dwAspect, pdwStatus);
}

HRESULT Czemriktamctrl::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// ---- in-place activation ----

HRESULT Czemriktamctrl::InPlaceActivate(LONG verb, LPCRECT) {
  if (m_spClientSite == nullptr) return S_OK;
  if (!m_bInPlaceActive) {
    IOleInPlaceSiteWindowless* windowless = nullptr;
    if (SUCCEEDED(m_spClientSite->QueryInterface(IID_IOleInPlaceSiteWindowless,
                                                 reinterpret_cast<void**>(&windowless)))) {
      if (windowless->CanWindowlessActivate() == S_OK) {
        m_bWndLess = true;
        m_bWasOnceWindowless = true;
      }
      SafeRelease(m_spInPlaceSite);
      m_spInPlaceSite = windowless;
      m_bInPlaceSiteEx = true;
    } else {
      IOleInPlaceSiteEx* ex = nullptr;
      IOleInPlaceSite* site = nullptr;
      if (SUCCEEDED(m_spClientSite->QueryInterface(IID_IOleInPlaceSiteEx,
                                                   reinterpret_cast<void**>(&ex)))) {
        site = ex;
        m_bInPlaceSiteEx = true;
      } else if (FAILED(m_spClientSite->QueryInterface(IID_IOleInPlaceSite,
                                                       reinterpret_cast<void**>(&site)))) {
        return E_FAIL;
      }
      SafeRelease(m_spInPlaceSite);
      m_spInPlaceSite = site;
    }
    if (m_spInPlaceSite->CanInPlaceActivate() != S_OK) return E_FAIL;
    m_bInPlaceActive = true;
    HRESULT hr;
    if (m_bInPlaceSiteEx) {
      BOOL noRedraw = FALSE;
      hr = static_cast<IOleInPlaceSiteEx*>(m_spInPlaceSite)
               ->OnInPlaceActivateEx(&noRedraw, m_bWndLess ? ACTIVATE_WINDOWLESS : 0);
    } else {
      hr = m_spInPlaceSite->OnInPlaceActivate();
    }
    if (FAILED(hr)) {
      m_bInPlaceActive = false;
      return hr;
    }
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* doc = nullptr;
    RECT pos{}, clip{};
    OLEINPLACEFRAMEINFO frameInfo{};
    frameInfo.cb = sizeof frameInfo;
    hr = m_spInPlaceSite->GetWindowContext(&frame, &doc, &pos, &clip, &frameInfo);
    SafeRelease(frame);
    SafeRelease(doc);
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
      static_cast<IOleInPlaceSiteWindowless*>(m_spInPlaceSite)->SetFocus(TRUE);
    } else if (m_hWnd != nullptr) {
      ::SetFocus(m_hWnd);
    }
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* doc = nullptr;
    RECT pos{}, clip{};
    OLEINPLACEFRAMEINFO frameInfo{};
    frameInfo.cb = sizeof frameInfo;
    if (SUCCEEDED(m_spInPlaceSite->GetWindowContext(&frame, &doc, &pos, &clip, &frameInfo))) {
      if (frame != nullptr) {
        frame->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), nullptr);
        frame->SetBorderSpace(nullptr);
      }
      if (doc != nullptr) {
        doc->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), nullptr);
        doc->SetBorderSpace(nullptr);
      }
    }
    SafeRelease(frame);
    SafeRelease(doc);
  }
  if (verb == OLEIVERB_SHOW && m_hWnd != nullptr) ShowWindow(m_hWnd, SW_SHOW);
  m_spClientSite->ShowObject();
  return S_OK;
}

HRESULT Czemriktamctrl::CreateControlWindow(HWND parent, const RECT& pos) {
  const ATOM atom = RegisterControlClass(m_module);
  if (atom == 0) return HRESULT_FROM_WIN32(GetLastError());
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
  if (m_bWasOnceWindowless) return E_FAIL;
  return m_hWnd != nullptr ? S_OK : E_UNEXPECTED;
}

HRESULT Czemriktamctrl::ContextSensitiveHelp(BOOL) { return S_OK; }

HRESULT Czemriktamctrl::InPlaceDeactivate() {
  if (!m_bInPlaceActive) return S_OK;
  if (m_bUIActive) UIDeactivate();
  m_bInPlaceActive = false;
  if (!m_bWndLess && m_hWnd != nullptr) {
    HWND hwnd = m_hWnd;
    m_hWnd = nullptr;
    DestroyWindow(hwnd);
  }
  if (m_spInPlaceSite != nullptr) {
    if (m_bInPlaceSiteEx) {
      static_cast<IOleInPlaceSiteEx*>(m_spInPlaceSite)->OnInPlaceDeactivateEx(TRUE);
    } else {
      m_spInPlaceSite->OnInPlaceDeactivate();
    }
  }
  return S_OK;
}

HRESULT Czemriktamctrl::UIDeactivate() {
  if (!m_bUIActive) return S_OK;
  m_bUIActive = false;
  if (m_spInPlaceSite != nullptr) {
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* doc = nullptr;
    RECT pos{}, clip{};
    OLEINPLACEFRAMEINFO frameInfo{};
    frameInfo.cb = sizeof frameInfo;
    if (SUCCEEDED(m_spInPlaceSite->GetWindowContext(&frame, &doc, &pos, &clip, &frameInfo))) {
      if (doc != nullptr) doc->SetActiveObject(nullptr, nullptr);
      if (frame != nullptr) frame->SetActiveObject(nullptr, nullptr);
    }
    SafeRelease(frame);
    SafeRelease(doc);
    m_spInPlaceSite->OnUIDeactivate(FALSE);
  }
  return S_OK;
}

HRESULT Czemriktamctrl::SetObjectRects(LPCRECT lprcPosRect, LPCRECT) {
  if (lprcPosRect == nullptr) return E_POINTER;
  m_rcPos = *lprcPosRect;
  if (m_hWnd != nullptr) {
    MoveWindow(m_hWnd, m_rcPos.left, m_rcPos.top, m_rcPos.right - m_rcPos.left,
               m_rcPos.bottom - m_rcPos.top, TRUE);
  }
  return S_OK;
}

HRESULT Czemriktamctrl::ReactivateAndUndo() { return E_NOTIMPL; }

HRESULT Czemriktamctrl::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) {
  LRESULT result = 0;
  const bool handled = ProcessWindowMessage(m_hWnd, msg, wParam, lParam, &result);
  if (plResult != nullptr) *plResult = result;
  return handled ? S_OK : S_FALSE;
}

HRESULT Czemriktamctrl::GetDropTarget(IDropTarget** ppDropTarget) {
  if (ppDropTarget != nullptr) *ppDropTarget = nullptr;
  return E_NOTIMPL;
}

HRESULT Czemriktamctrl::TranslateAccelerator(MSG*) { return S_FALSE; }
HRESULT Czemriktamctrl::OnFrameWindowActivate(BOOL) { return S_OK; }
HRESULT Czemriktamctrl::OnDocWindowActivate(BOOL fActivate) {
  if (!fActivate) UIDeactivate();
  return S_OK;
}
HRESULT Czemriktamctrl::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
HRESULT Czemriktamctrl::EnableModeless(BOOL) { return S_OK; }

// ---- views and drawing ----

HRESULT Czemriktamctrl::OnDraw(HDC hdc, const RECT& bounds) {
  HRGN region = CreateRectRgn(bounds.left, bounds.top, bounds.right, bounds.bottom);
  bool selected = false;
  if (region != nullptr) {
    selected = SelectClipRgn(hdc, region) != 0;  // ERROR is 0
  }
  Rectangle(hdc, bounds.left, bounds.top, bounds.right, bounds.bottom);
  SetTextAlign(hdc, TA_CENTER | TA_BASELINE);
  TextOutW(hdc, (bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2, kZmrControlText,
           static_cast<int>(sizeof kZmrControlText / sizeof(WCHAR) - 1));
  if (selected) SelectClipRgn(hdc, nullptr);
  // The context keeps its own copy of a selected region.
  if (region != nullptr) DeleteObject(region);
  return S_OK;
}

HRESULT Czemriktamctrl::Draw(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, HDC hdcDraw,
                             LPCRECTL lprcBounds, LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR),
                             ULONG_PTR) {
  if (hdcDraw == nullptr) return E_INVALIDARG;
  RECT bounds;
  if (lprcBounds != nullptr) {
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

HRESULT Czemriktamctrl::SetAdvise(DWORD, DWORD advf, IAdviseSink* pAdvSink) {
  if (pAdvSink != nullptr) pAdvSink->AddRef();
  SafeRelease(m_spAdviseSink);
  m_spAdviseSink = pAdvSink;
  m_dwViewAdviseFlags = advf;
  return S_OK;
}

HRESULT Czemriktamctrl::GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) {
  if (pAspects != nullptr) *pAspects = DVASPECT_CONTENT;
  if (pAdvf != nullptr) *pAdvf = m_dwViewAdviseFlags;
  if (ppAdvSink != nullptr) {
    *ppAdvSink = m_spAdviseSink;
    if (m_spAdviseSink != nullptr) m_spAdviseSink->AddRef();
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
  const bool overlap = pRectBounds->left < pRectLoc->right && pRectLoc->left < pRectBounds->right &&
                       pRectBounds->top < pRectLoc->bottom && pRectLoc->top < pRectBounds->bottom;
  *pHitResult = overlap ? HITRESULT_HIT : HITRESULT_OUTSIDE;
  return S_OK;
}

HRESULT Czemriktamctrl::GetNaturalExtent(DWORD dwAspect, LONG, DVTARGETDEVICE*, HDC,
                                         DVEXTENTINFO* pExtentInfo, LPSIZEL pSizel) {
  if (pExtentInfo == nullptr || pSizel == nullptr) return E_POINTER;
  if (dwAspect == DVASPECT_CONTENT && pExtentInfo->dwExtentMode == DVEXTENT_CONTENT) {
    *pSizel = m_sizeNatural;
    return S_OK;
  }
  return E_NOTIMPL;
}

void Czemriktamctrl::FireViewChange() {
  if (m_bInPlaceActive && m_hWnd != nullptr) {
    InvalidateRect(m_hWnd, nullptr, TRUE);
  } else if (m_bInPlaceActive && m_bWndLess && m_spInPlaceSite != nullptr) {
    static_cast<IOleInPlaceSiteWindowless*>(m_spInPlaceSite)->InvalidateRect(nullptr, TRUE);
  } else if (m_spAdviseSink != nullptr) {
    m_spAdviseSink->OnViewChange(DVASPECT_CONTENT, -1);
  }
}

// ---- the window's message map ----

bool Czemriktamctrl::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                          LRESULT* result) {
  *result = 0;
  switch (msg) {
    case WM_PAINT: {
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
      if (m_bInPlaceActive && m_spClientSite != nullptr) {
        if (msg == WM_SETFOCUS && !m_bUIActive) InPlaceActivate(OLEIVERB_UIACTIVATE, nullptr);
        const bool lostToChild =
            msg == WM_KILLFOCUS && hwnd != nullptr && IsChild(hwnd, reinterpret_cast<HWND>(wParam));
        IOleControlSite* site = nullptr;
        if (!lostToChild && SUCCEEDED(m_spClientSite->QueryInterface(
                                IID_IOleControlSite, reinterpret_cast<void**>(&site)))) {
          site->OnFocus(msg == WM_SETFOCUS);
          site->Release();
        }
      }
      return false;  // default processing continues
    }
    case WM_MOUSEACTIVATE: {
      bool userMode = true;
      IDispatch* ambient = nullptr;
      if (m_spClientSite != nullptr && SUCCEEDED(m_spClientSite->QueryInterface(
                                           IID_IDispatch, reinterpret_cast<void**>(&ambient)))) {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        VARIANT value;
        VariantInit(&value);
        if (SUCCEEDED(ambient->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, LOCALE_USER_DEFAULT,
                                      DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr)) &&
            value.vt == VT_BOOL) {
          userMode = value.boolVal != VARIANT_FALSE;
        }
        VariantClear(&value);
        ambient->Release();
      }
      if (userMode) InPlaceActivate(OLEIVERB_UIACTIVATE, nullptr);
      return false;  // default processing continues
    }
    default:
      break;
  }
  // Messages that the container reflects back, OCM__BASE above the original.
  if (msg >= OCM__BASE) {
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

// ---- the remaining interfaces ----

HRESULT Czemriktamctrl::InterfaceSupportsErrorInfo(REFIID riid) {
  return IsEqualGUID(riid, kIID_Izemriktamctrl) ? S_OK : S_FALSE;
}

HRESULT Czemriktamctrl::GetPages(CAUUID* pPages) {
  if (pPages == nullptr) return E_POINTER;
  // Both properties ("_cx", "_cy") name no page.
  pPages->cElems = 0;
  pPages->pElems = nullptr;
  return S_OK;
}

HRESULT Czemriktamctrl::QuickActivate(QACONTAINER* pQaContainer, QACONTROL* pQaControl) {
  if (pQaContainer == nullptr || pQaControl == nullptr) return E_POINTER;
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
  return GetMiscStatus(DVASPECT_CONTENT, &pQaControl->dwMiscStatus);
}

HRESULT Czemriktamctrl::SetContentExtent(LPSIZEL pSizel) {
  return SetExtent(DVASPECT_CONTENT, pSizel);
}
HRESULT Czemriktamctrl::GetContentExtent(LPSIZEL pSizel) {
  return GetExtent(DVASPECT_CONTENT, pSizel);
}

HRESULT Czemriktamctrl::GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) {
  if (pformatetcIn == nullptr || pmedium == nullptr) return E_POINTER;
  *pmedium = STGMEDIUM{};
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
  return AddAdviseSink(m_dataAdvises, m_nextCookie, pAdvSink, pdwConnection);
}

HRESULT Czemriktamctrl::DUnadvise(DWORD dwConnection) {
  return RemoveAdviseSink(m_dataAdvises, dwConnection);
}

HRESULT Czemriktamctrl::EnumDAdvise(IEnumSTATDATA** ppenumAdvise) {
  if (ppenumAdvise != nullptr) *ppenumAdvise = nullptr;
  return E_NOTIMPL;
}

HRESULT Czemriktamctrl::GetClassInfo(ITypeInfo** ppTI) {
  if (ppTI == nullptr) return E_POINTER;
  return GetTypeInfoOf(m_module, &g_classInfo, LOCALE_USER_DEFAULT, ppTI);
}

HRESULT Czemriktamctrl::GetGUID(DWORD, GUID* pGUID) {
  if (pGUID == nullptr) return E_POINTER;
  // The control fires no events: there is no default source interface.
  *pGUID = IID_NULL;
  return E_FAIL;
}

bool Czemriktamctrl::SiteAllowsScripting() {
  return m_spClientSite == nullptr || ZmrSiteAllowsScripting(m_spClientSite);
}

HRESULT Czemriktamctrl::GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions,
                                                  DWORD* pdwEnabledOptions) {
  if (pdwSupportedOptions == nullptr || pdwEnabledOptions == nullptr) return E_POINTER;
  IUnknown* probe = nullptr;
  const HRESULT hr = QueryInterface(riid, reinterpret_cast<void**>(&probe));
  if (FAILED(hr)) {
    *pdwSupportedOptions = 0;
    *pdwEnabledOptions = 0;
    return hr;
  }
  probe->Release();
  if (!SiteAllowsScripting()) {
    // A page the site lock does not trust sees a control that is safe for nothing.
    *pdwSupportedOptions = 0;
    *pdwEnabledOptions = 0;
    return E_FAIL;
  }
  *pdwSupportedOptions = kSupportedSafety;
  *pdwEnabledOptions = m_dwCurrentSafety;
  return S_OK;
}

HRESULT Czemriktamctrl::SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask,
                                                  DWORD dwEnabledOptions) {
  IUnknown* probe = nullptr;
  const HRESULT hr = QueryInterface(riid, reinterpret_cast<void**>(&probe));
  if (FAILED(hr)) return hr;
  probe->Release();
  if ((dwOptionSetMask & ~kSupportedSafety) != 0) return E_FAIL;
  if (!SiteAllowsScripting()) return E_FAIL;
  m_dwCurrentSafety = (dwOptionSetMask & dwEnabledOptions) | (~dwOptionSetMask & m_dwCurrentSafety);
  return S_OK;
}
