// A critical section is recursive for its owning thread, which is what the method lock needs.
#include "platform/process_lock.h"

#include "platform/win.h"

ProcessLock::ProcessLock() : m_impl(new CRITICAL_SECTION) {
  InitializeCriticalSection(static_cast<CRITICAL_SECTION*>(m_impl));
}
ProcessLock::~ProcessLock() {
  DeleteCriticalSection(static_cast<CRITICAL_SECTION*>(m_impl));
  delete static_cast<CRITICAL_SECTION*>(m_impl);
}

ProcessLock& ProcessLock::Instance() {
  static ProcessLock lock;
  return lock;
}

void ProcessLock::Lock() { EnterCriticalSection(static_cast<CRITICAL_SECTION*>(m_impl)); }
void ProcessLock::Unlock() { LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(m_impl)); }
