// The module instance handle: where the module's resources (dialog template 201) are found.
#pragma once

#include "platform/win.h"

// The instance of the module that holds our resources. On Windows, the one DllMain
// recorded, or else the module that contains this code; on the host, a fixed pseudo-handle that
// the host dialog stand-in recognises, unless another was recorded.
HINSTANCE ZmrModuleInstance();

// Records the module's instance (DllMain on DLL_PROCESS_ATTACH); null forgets it.
void ZmrSetModuleInstance(HINSTANCE instance);
