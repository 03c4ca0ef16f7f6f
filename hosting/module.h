// The module object: the DLL's process-wide COM state (lock count, initialisation-failed flag,
// critical sections, termination functions, global interface table) and its copy of the object
// map (hosting/object_map.h). The four exports delegate to the one instance, ZmrModule().
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "hosting/object_map.h"
#include "platform/com_ptr.h"
#include "platform/win.h"

class ZmrRegistrar;

class Czemrik_tam_acxModule {
 public:
  Czemrik_tam_acxModule();
  virtual ~Czemrik_tam_acxModule();
  Czemrik_tam_acxModule(const Czemrik_tam_acxModule&) = delete;
  Czemrik_tam_acxModule& operator=(const Czemrik_tam_acxModule&) = delete;

  // Interlocked; each returns the new count.
  virtual LONG Lock();
  virtual LONG Unlock();
  virtual LONG GetLockCount();
  // Made on first call (the platform's standard table, in-process); AddRef'd for the caller.
  virtual HRESULT GetGITPtr(IGlobalInterfaceTable** ppGIT);
  // Adds "APPID" (the AppID in braces) to registrar.
  virtual HRESULT AddCommonRGSReplacements(ZmrRegistrar* registrar);

  // The four exports' work.
  HRESULT DllCanUnloadNow();
  HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
  HRESULT DllRegisterServer();
  HRESULT DllUnregisterServer();

  // Runs REGISTRY resource id with %MODULE%, %MODULE_RAW%, the common replacements and extra
  // (name, value pairs).
  HRESULT UpdateRegistryFromResource(int id, bool doRegister,
                                     const std::vector<std::pair<const WCHAR*, WString>>& extra);

  // Unload, in the platform's order: stop hooks, termination functions, global interface table,
  // then the window classes, last the cached class objects. Runs once; afterwards
  // DllGetClassObject answers E_UNEXPECTED.
  void Term();
  bool InitFailed() const { return m_bInitFailed; }

  // Functions run by Term after the stop hooks (the cached type information is released there).
  void AddTermFunc(void (*fn)(void* ctx), void* ctx);
  // Run by Term after the global interface table is released: the window module's work.
  void AddWindowClassTerm(void (*fn)(void* ctx), void* ctx);

  // Guards lazily made data such as the type information.
  std::recursive_mutex& StaticDataLock() { return *m_csStaticDataInitAndTypeInfo; }

 private:
  struct TermFunc {
    void (*fn)(void*);
    void* ctx;
  };

  std::atomic<LONG> m_nLockCnt{0};
  bool m_bInitFailed = false;
  bool m_bTerminated = false;
  std::recursive_mutex* m_csStaticDataInitAndTypeInfo = nullptr;
  std::mutex* m_csObjMap = nullptr;
  std::vector<TermFunc> m_termFuncs;
  std::vector<TermFunc> m_windowTerms;
  ComPtr<IGlobalInterfaceTable> m_pGIT;
  ZmrObjectMapEntry m_objectMap[1];
};

// The module of this DLL.
Czemrik_tam_acxModule& ZmrModule();

// The miscellaneous status of the control, registered as %OLEMISC%: 131473.
inline constexpr DWORD kZmrOleMisc = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE |
                                     OLEMISC_INSIDEOUT | OLEMISC_ACTIVATEWHENVISIBLE |
                                     OLEMISC_SETCLIENTSITEFIRST;
static_assert(kZmrOleMisc == 131473);

// Registry script resources.
inline constexpr int kZmrRegistryAppId = 101;
inline constexpr int kZmrRegistryControl = 103;
