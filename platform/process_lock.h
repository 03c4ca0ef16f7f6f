// One process-wide recursive lock that serialises the scripting method bodies.
//
// Recursive, so that a call made on the same thread from inside a modal loop (the selection
// dialog, a provider's window) does not deadlock.
#pragma once

class ProcessLock {
 public:
  // The one lock of the process.
  static ProcessLock& Instance();

  void Lock();
  void Unlock();

  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

 private:
  ProcessLock();
  ~ProcessLock();
  void* m_impl;
};

// Holds the process lock for its scope.
class ProcessLockGuard {
 public:
  ProcessLockGuard() { ProcessLock::Instance().Lock(); }
  ~ProcessLockGuard() { ProcessLock::Instance().Unlock(); }
  ProcessLockGuard(const ProcessLockGuard&) = delete;
  ProcessLockGuard& operator=(const ProcessLockGuard&) = delete;
};
