// The module object: the DLL's process-wide COM state (lock count, initialisation-failed flag,
// critical sections, termination functions, global interface table) and its object map of one
// class, the control. The four exports delegate to the one instance, ZmrModule().
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/win.h"

class Czemrik_tam_acxModule;
class ZmrRegistrar;

// One class that the module serves.
struct ZmrObjectMapEntry {
  const CLSID* pclsid;
  // Registers (true) or removes (false) the class's registry entries.
  HRESULT (*pfnUpdateRegistry)(Czemrik_tam_acxModule* module, bool doRegister);
  // Makes the class object (asked for IUnknown), bound to the instance creator.
  HRESULT (*pfnGetClassObject)(Czemrik_tam_acxModule* module, REFIID riid, void** ppv);
  // Makes an instance: plain without outer, aggregated with one.
  HRESULT(*pfnCreateInstance)
  (Czemrik_tam_acxModule* module, IUnknown* outer, REFIID riid, void** ppv);
  IUnknown* pCF;     // the cached class object, null until first requested
  DWORD dwRegister;  // not used by an in-process server
  // Called with true when the module is constructed and with false when it terminates.
  void (*pfnObjectMain)(bool starting);
};

// The control's entry (defined beside the control).
ZmrObjectMapEntry ZmrControlObjectMapEntry();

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
  IGlobalInterfaceTable* m_pGIT = nullptr;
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
