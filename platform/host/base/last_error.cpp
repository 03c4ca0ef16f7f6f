// The thread's last error, kept per thread as on Windows.
#include "platform/win.h"

namespace {
thread_local DWORD tlsLastError = 0;
}

DWORD GetLastError() { return tlsLastError; }
void SetLastError(DWORD error) { tlsLastError = error; }
