// A named mutex of the session: every process that registers the server waits on the same one.
#include "platform/registration_lock.h"

#include "platform/win.h"

RegistrationLock::RegistrationLock()
    : m_handle(CreateMutexW(nullptr, FALSE, L"Local\\zemrik_tam_acx.registration")) {
  // Without the mutex the registration still runs, as it did before there was one.
  if (m_handle == nullptr) return;
  const DWORD waited = WaitForSingleObject(static_cast<HANDLE>(m_handle), INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
  }
}

RegistrationLock::~RegistrationLock() {
  if (m_handle == nullptr) return;
  ReleaseMutex(static_cast<HANDLE>(m_handle));
  CloseHandle(static_cast<HANDLE>(m_handle));
}
