/*
 * Holds a COM server DLL's shared state and does the work behind its registration, class object
 * and unload calls. One static object is built at load; its constructor makes the locks and runs
 * the start hooks, and everything later depends on that having succeeded. The object map drives
 * the rest: its entries supply the hooks, create the class objects that are then cached, and
 * update their own registry entries. Registering and unregistering share one script runner, which
 * fills in the replacements before the script is run. Term undoes the start-up work and drops the
 * caches, at the latest from the destructor.
 */
#include "hosting/module.h"

#include <new>
#include <utility>

#include "hosting/module_files.h"
#include "hosting/registrar.h"
#include "interface/identifiers.h"
#include "platform/module_instance.h"
#include "platform/com_ptr.h"
#include "platform/registration_lock.h"

namespace {

// A GUID in braces is 38 characters, so the buffer has 39 places for the terminator and the
// returned string leaves the terminator out.
WString RegistryForm(REFGUID guid) {
  WCHAR text[39];
  StringFromGUID2(guid, text, 39);
  return WString(text, 38);
}

// The thread's locale is the system default while registry entries are written, and the caller's
// again afterwards, on every path.
class SystemLocaleScope {
 public:
  SystemLocaleScope() : m_saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocaleScope() { SetThreadLocale(m_saved); }
  SystemLocaleScope(const SystemLocaleScope&) = delete;
  SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

 private:
  LCID m_saved;
};

constexpr DWORD kModulePathSize = 260;

// Our module's file name; one the buffer cannot hold whole is an error, never a cut name.
HRESULT ModulePath(WCHAR (&path)[kModulePathSize], DWORD* length) {
  *length = GetModuleFileNameW(ZmrModuleInstance(), path, kModulePathSize);
  if (*length == 0) return HRESULT_FROM_WIN32(GetLastError());
  // On truncation GetModuleFileNameW returns the buffer size itself, so a result of 260 means a
  // cut name and 259 characters is the longest path accepted.
  if (*length == kModulePathSize) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  return S_OK;
}

}  // namespace

Czemrik_tam_acxModule::Czemrik_tam_acxModule() : m_objectMap{ZmrControlObjectMapEntry()} {
  // Out of memory here makes the DLL refuse to load.
  m_csStaticDataInitAndTypeInfo = new (std::nothrow) std::recursive_mutex;
  m_csObjMap = new (std::nothrow) std::mutex;
  // Returning here skips the start hooks, and Term also returns early on this flag, so stop hooks
  // run only where start hooks did.
  if (m_csStaticDataInitAndTypeInfo == nullptr || m_csObjMap == nullptr) {
    m_bInitFailed = true;
    return;
  }
  for (ZmrObjectMapEntry& entry : m_objectMap) {
    if (entry.pfnObjectMain != nullptr) entry.pfnObjectMain(true);
  }
}

// Term comes first because the functions it runs may still take StaticDataLock. If construction
// failed, Term does nothing and deleting a null mutex is harmless.
Czemrik_tam_acxModule::~Czemrik_tam_acxModule() {
  Term();
  delete m_csObjMap;
  delete m_csStaticDataInitAndTypeInfo;
}

LONG Czemrik_tam_acxModule::Lock() { return ++m_nLockCnt; }
LONG Czemrik_tam_acxModule::Unlock() { return --m_nLockCnt; }
LONG Czemrik_tam_acxModule::GetLockCount() { return m_nLockCnt.load(); }

HRESULT Czemrik_tam_acxModule::GetGITPtr(IGlobalInterfaceTable** ppGIT) {
  if (ppGIT == nullptr) return E_POINTER;
  *ppGIT = nullptr;
  if (m_bInitFailed) return E_UNEXPECTED;
  // The mutex is recursive, so a thread that already holds StaticDataLock can ask for the table
  // without deadlocking.
  std::lock_guard<std::recursive_mutex> guard(*m_csStaticDataInitAndTypeInfo);
  if (!m_pGIT) {
    const HRESULT hr =
        CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IGlobalInterfaceTable, m_pGIT.ReceiveVoid());
    if (FAILED(hr)) {
      m_pGIT.Release();  // a failed creation hands us nothing to release
      return hr;
    }
  }
  m_pGIT.CopyTo(ppGIT);
  return S_OK;
}

HRESULT Czemrik_tam_acxModule::AddCommonRGSReplacements(ZmrRegistrar* registrar) {
  return registrar->AddReplacement(ZW("APPID"), RegistryForm(kAPPID_zemrik_tam_acx).c_str());
}

HRESULT Czemrik_tam_acxModule::DllCanUnloadNow() { return GetLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT Czemrik_tam_acxModule::DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  // This test precedes the pointer check, so on E_UNEXPECTED the caller's ppv is left unwritten.
  if (m_bInitFailed || m_bTerminated) return E_UNEXPECTED;
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  for (ZmrObjectMapEntry& entry : m_objectMap) {
    if (!IsEqualGUID(*entry.pclsid, rclsid)) continue;
    // Read and made under the lock: two first calls on two threads make one class object, and
    // neither reads the pointer while the other writes it.
    IUnknown* classObject = nullptr;  // borrowed: the cache keeps it until Term
    {
      std::lock_guard<std::mutex> guard(*m_csObjMap);
      if (!entry.pCF) {
        ComPtr<IUnknown> factory;
        // The factory is asked for as IUnknown so that one cached object can serve whatever riid
        // later calls name. On failure the entry stays empty, and the next call tries again.
        const HRESULT hr = entry.pfnGetClassObject(this, IID_IUnknown, factory.ReceiveVoid());
        if (FAILED(hr)) return hr;
        entry.pCF = std::move(factory);
      }
      classObject = entry.pCF.Get();
    }
    // Called after the lock is released, so the class object's own code never runs under
    // m_csObjMap. The caller's reference comes from this call, not from the cache.
    const HRESULT hr = classObject->QueryInterface(riid, ppv);
    if (SUCCEEDED(hr) && *ppv == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT Czemrik_tam_acxModule::UpdateRegistryFromResource(
    int id, bool doRegister, const std::vector<std::pair<const WCHAR*, WString>>& extra) {
  ZmrRegistrar registrar;
  for (const auto& [name, value] : extra) {
    const HRESULT hr = registrar.AddReplacement(name, value.c_str());
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = AddCommonRGSReplacements(&registrar);
  if (FAILED(hr)) return hr;

  WCHAR path[kModulePathSize];
  DWORD length = 0;
  if (FAILED(hr = ModulePath(path, &length))) return hr;
  // The scripts quote %MODULE% with single quotes, in which '' stands for one.
  WString module;
  // Doubling keeps a quote in the path from ending the script's string early: C:\it's\a.dll goes
  // in as C:\it''s\a.dll.
  for (DWORD i = 0; i < length; ++i) {
    module += path[i];
    if (path[i] == u'\'') module += u'\'';
  }
  if (FAILED(hr = registrar.AddReplacement(ZW("Module"), module.c_str()))) return hr;
  if (FAILED(hr = registrar.AddReplacement(ZW("Module_Raw"), module.c_str()))) return hr;

  std::string script;
  if (!ZmrLoadRegistryScript(id, &script)) return HRESULT_FROM_WIN32(1814);  // name not found
  return doRegister ? registrar.RegisterScript(script.c_str())
                    : registrar.UnregisterScript(script.c_str());
}

// Registers the AppID, then the object map entries, then the type library. After a failure the
// remaining entries are skipped and the first error is returned. The locale scope is declared
// after the lock, so the locale is restored before the lock is released.
HRESULT Czemrik_tam_acxModule::DllRegisterServer() {
  RegistrationLock registration;
  SystemLocaleScope locale;
  HRESULT hr = UpdateRegistryFromResource(kZmrRegistryAppId, true, {});
  for (ZmrObjectMapEntry& entry : m_objectMap) {
    if (SUCCEEDED(hr)) hr = entry.pfnUpdateRegistry(this, true);
    // The control registers no component categories.
  }
  if (FAILED(hr)) return hr;

  WCHAR path[kModulePathSize];
  DWORD length = 0;
  if (FAILED(hr = ModulePath(path, &length))) return hr;
  ComPtr<ITypeLib> typeLib;
  hr = ZmrLoadModuleTypeLib(path, typeLib.Receive());
  if (FAILED(hr)) return hr;
  WString helpDir(path, length);
  // The folder holding the module becomes the help directory: in C:\x\a.dll the last backslash is
  // at index 4, which leaves C:\x. A forward slash counts only if there is no backslash, and a
  // path with neither gives an empty directory.
  const std::size_t slash = helpDir.find_last_of(u'\\') != WString::npos
                                ? helpDir.find_last_of(u'\\')
                                : helpDir.find_last_of(u'/');
  helpDir.resize(slash == WString::npos ? 0 : slash);
  // Some SDKs declare the two paths without const.
  return RegisterTypeLib(typeLib.Get(), path, helpDir.data());
}

// Works in the reverse order of registration: object map entries, type library, and the AppID
// last. An error at one step returns before the later ones are run.
HRESULT Czemrik_tam_acxModule::DllUnregisterServer() {
  RegistrationLock registration;
  SystemLocaleScope locale;
  HRESULT hr = S_OK;
  for (ZmrObjectMapEntry& entry : m_objectMap) {
    if (SUCCEEDED(hr)) hr = entry.pfnUpdateRegistry(this, false);
  }
  if (FAILED(hr)) return hr;

  WCHAR path[kModulePathSize];
  DWORD length = 0;
  if (FAILED(hr = ModulePath(path, &length))) return hr;
  {
    ComPtr<ITypeLib> typeLib;
    hr = ZmrLoadModuleTypeLib(path, typeLib.Receive());
    if (FAILED(hr)) return hr;
    TLIBATTR* attr = nullptr;
    hr = typeLib->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    // Copied because ReleaseTLibAttr frees the structure, while its fields are still needed for
    // the call below.
    const TLIBATTR lib = *attr;
    typeLib->ReleaseTLibAttr(attr);
    hr = UnRegisterTypeLib(lib.guid, lib.wMajorVerNum, lib.wMinorVerNum, lib.lcid, lib.syskind);
    if (FAILED(hr)) return hr;
  }
  return UpdateRegistryFromResource(kZmrRegistryAppId, false, {});
}

void Czemrik_tam_acxModule::AddTermFunc(void (*fn)(void*), void* ctx) {
  m_termFuncs.push_back({fn, ctx});
}

void Czemrik_tam_acxModule::AddWindowClassTerm(void (*fn)(void*), void* ctx) {
  m_windowTerms.push_back({fn, ctx});
}

void Czemrik_tam_acxModule::Term() {
  if (m_bTerminated || m_bInitFailed) return;
  // Set before any work, so a second call, such as the destructor's after an explicit Term,
  // returns at once.
  m_bTerminated = true;
  for (ZmrObjectMapEntry& entry : m_objectMap) {
    if (entry.pfnObjectMain != nullptr) entry.pfnObjectMain(false);
  }
  // Last added runs first: functions added as A, B, C run as C, B, A. None of them may call
  // AddTermFunc, since growing the vector could invalidate the iterator in use.
  for (auto it = m_termFuncs.rbegin(); it != m_termFuncs.rend(); ++it) it->fn(it->ctx);
  m_termFuncs.clear();
  m_pGIT.Reset();
  for (auto it = m_windowTerms.rbegin(); it != m_windowTerms.rend(); ++it) it->fn(it->ctx);
  m_windowTerms.clear();
  for (ZmrObjectMapEntry& entry : m_objectMap) entry.pCF.Reset();
}

namespace {
// Constructed when the library loads, destroyed (terminating) when it unloads.
Czemrik_tam_acxModule g_module;
}  // namespace

// The instance is a static object, so static initialisers in other source files cannot count on it
// being constructed yet.
Czemrik_tam_acxModule& ZmrModule() { return g_module; }
