// The DLL entry point: records the module instance and refuses the load when the module object
// could not initialise.
#include "hosting/module.h"
#include "platform/module_instance.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    if (ZmrModule().InitFailed()) return FALSE;
    ZmrSetModuleInstance(instance);
  }
  return TRUE;
}
