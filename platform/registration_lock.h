// Serialises registrations: two servers registering or unregistering at once (two installers, two
// `regsvr32` runs) would otherwise interleave their deletions and creations of the same keys, and
// one of them would find a key gone under it. Waits for the other instead.
#pragma once

class RegistrationLock {
 public:
  RegistrationLock();
  ~RegistrationLock();
  RegistrationLock(const RegistrationLock&) = delete;
  RegistrationLock& operator=(const RegistrationLock&) = delete;

 private:
  void* m_handle = nullptr;
};
