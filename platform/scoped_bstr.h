// Owns one BSTR and frees it with SysFreeString unless released.
#pragma once

#include "platform/win.h"

class ScopedBstr {
 public:
  ScopedBstr() = default;
  explicit ScopedBstr(BSTR text) : m_text(text) {}
  ~ScopedBstr() { SysFreeString(m_text); }
  ScopedBstr(ScopedBstr&& other) noexcept : m_text(other.Release()) {}
  ScopedBstr& operator=(ScopedBstr&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;

  BSTR Get() const { return m_text; }
  // Gives up ownership; the caller frees the result.
  BSTR Release() {
    BSTR text = m_text;
    m_text = nullptr;
    return text;
  }
  void Reset(BSTR text = nullptr) {
    if (text != m_text) SysFreeString(m_text);
    m_text = text;
  }
  // Frees the current text and returns the slot for an out-parameter to fill.
  BSTR* Receive() {
    Reset();
    return &m_text;
  }

 private:
  BSTR m_text = nullptr;
};
