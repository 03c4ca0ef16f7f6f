// The DLL entry point: refuses the load when the module object could not initialise.
#include "hosting/module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH && ZmrModule().InitFailed()) return FALSE;
  return TRUE;
}
