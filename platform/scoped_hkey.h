// Owns one open registry key and closes it with RegCloseKey.
#pragma once

#include "platform/win.h"

class ScopedHKey {
 public:
  ScopedHKey() = default;
  ~ScopedHKey() {
    if (m_key != nullptr) RegCloseKey(m_key);
  }
  ScopedHKey(const ScopedHKey&) = delete;
  ScopedHKey& operator=(const ScopedHKey&) = delete;

  // The slot for an out-parameter to fill; the key must not be open yet.
  HKEY* Receive() { return &m_key; }
  HKEY Get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};
