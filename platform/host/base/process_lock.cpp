/*
 * Wraps a recursive mutex behind an untyped pointer; Instance shares one lock, built on first use.
 * A thread may lock again while holding it, but must unlock as often.
 */
#include "platform/process_lock.h"

#include <mutex>

ProcessLock::ProcessLock() : m_impl(new std::recursive_mutex) {}
ProcessLock::~ProcessLock() { delete static_cast<std::recursive_mutex*>(m_impl); }

ProcessLock& ProcessLock::Instance() {
  static ProcessLock lock;
  return lock;
}

void ProcessLock::Lock() { static_cast<std::recursive_mutex*>(m_impl)->lock(); }
void ProcessLock::Unlock() { static_cast<std::recursive_mutex*>(m_impl)->unlock(); }
