// Small helpers shared by the Windows test tools that the Wine stage runs: UTF-8 output (Wine
// turns piped wide output into the ANSI code page), UTF-8 arguments, failures with a reason.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/win.h"

// UTF-8 form of a UTF-16 text.
inline std::string ToUtf8(const WString& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// UTF-16 form of a UTF-8 text.
inline WString FromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  WString out(static_cast<size_t>(n), 0);
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Writes UTF-8 bytes to standard output as they are.
inline void PrintUtf8(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// printf to standard error and a failing exit status.
inline int Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("error: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  return 1;
}

// The text form of a GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
inline WString GuidText(const GUID& guid) {
  WCHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}
