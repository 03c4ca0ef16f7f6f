// The object map: the classes this module serves, one entry each. It knows the control and its
// class object; the module only walks the entries.
#pragma once

#include "platform/com_ptr.h"
#include "platform/win.h"

class Czemrik_tam_acxModule;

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
  ComPtr<IUnknown> pCF;  // the cached class object, empty until first requested
  DWORD dwRegister;      // not used by an in-process server
  // Called with true when the module is constructed and with false when it terminates.
  void (*pfnObjectMain)(bool starting);
};

// The control's entry.
ZmrObjectMapEntry ZmrControlObjectMapEntry();
