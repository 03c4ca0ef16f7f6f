// Fault hook for tests: makes the next call of a named stand-in fail, so that our error paths
// can be exercised on the host. It exists only in builds with tests (ZMR_FAULT_HOOK); elsewhere
// ZmrFaultFires is always false and the arming calls are not there to call.
#pragma once

#include "platform/host/base/win_base.h"

#if defined(ZMR_FAULT_HOOK)

// Arms a fault: the next call of the stand-in named function (for example "CryptCreateHash")
// fails and sets the thread's last error to error (the function's usual failure when 0).
// After skip calls that succeed, the one following fails. Faults are per thread.
void ZmrFailNextCall(const char* function, DWORD error = 0, int skip = 0);
// Disarms every fault of the thread.
void ZmrClearFaults();

// Called at the top of a stand-in: true when a fault was armed for function (it is consumed);
// *error receives the armed error (0 when none was given).
bool ZmrFaultFires(const char* function, DWORD* error);

#else

inline bool ZmrFaultFires(const char*, DWORD*) { return false; }

#endif
