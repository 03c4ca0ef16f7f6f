// Chooses the host's ANSI code page (our ZEMRIK_ANSI_CODEPAGE variable) for the life of the
// object and restores the previous choice; a null value removes the variable. Host tests only.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class AnsiCodePage {
 public:
  explicit AnsiCodePage(const char* value) {
    if (const char* old = std::getenv(kName)) m_old = old;
    if (value != nullptr) {
      setenv(kName, value, 1);
    } else {
      unsetenv(kName);
    }
  }
  ~AnsiCodePage() {
    if (m_old) {
      setenv(kName, m_old->c_str(), 1);
    } else {
      unsetenv(kName);
    }
  }
  AnsiCodePage(const AnsiCodePage&) = delete;
  AnsiCodePage& operator=(const AnsiCodePage&) = delete;

 private:
  static constexpr const char* kName = "ZEMRIK_ANSI_CODEPAGE";
  std::optional<std::string> m_old;
};
