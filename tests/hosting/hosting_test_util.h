// Helpers of the hosting tests: registry reading, UTF-16 text, interface ownership.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/win.h"

// The first call only measures and the second converts. The length is passed explicitly, so no
// terminator is counted in the result; a count of 0 gives an empty string.
inline WString W(const std::string& utf8) {
  WString out;
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  out.resize(static_cast<std::size_t>(n));
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  }
  return out;
}

// Takes len in WCHARs, so text need not end in a null.
inline std::string U8(const WCHAR* text, std::size_t len) {
  std::string out;
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n));
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), out.data(), n, nullptr, nullptr);
  }
  return out;
}
inline std::string U8(const WString& text) { return U8(text.data(), text.size()); }
// A null BSTR stands for the empty string.
inline std::string U8(BSTR text) { return text == nullptr ? "" : U8(text, SysStringLen(text)); }

// False means that the key could not be opened for reading, whatever the reason.
inline bool KeyExists(const std::string& path, HKEY root = HKEY_CLASSES_ROOT) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, W(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The string value name ("" for the default) of root\path; false when absent.
inline bool ReadValue(const std::string& path, const std::string& name, std::string* value,
                      HKEY root = HKEY_CLASSES_ROOT) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, W(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  const WString wname = W(name);
  DWORD type = 0;
  DWORD size = 0;
  // Asks for the size in bytes only, so that the buffer can be made to fit.
  LONG e =
      RegQueryValueExW(key, name.empty() ? nullptr : wname.c_str(), nullptr, &type, nullptr, &size);
  // The two extra bytes keep the buffer from being empty when the value has no data.
  std::vector<BYTE> data(size + 2, 0);
  if (e == ERROR_SUCCESS) {
    e = RegQueryValueExW(key, name.empty() ? nullptr : wname.c_str(), nullptr, &type, data.data(),
                         &size);
  }
  // Closed before the result is judged, so the failing path does not leak the key.
  RegCloseKey(key);
  // Other types, REG_EXPAND_SZ among them, count as absent, and *value stays untouched.
  if (e != ERROR_SUCCESS || type != REG_SZ) return false;
  // Bytes to WCHARs: "1.0" stored with its terminator is 8 bytes, so 4 WCHARs, and the loop below
  // drops the null.
  WString text(reinterpret_cast<const WCHAR*>(data.data()), size / 2);
  while (!text.empty() && text.back() == 0) text.pop_back();
  *value = U8(text);
  return true;
}

// Binary mode keeps line ends as they are for exact comparisons. A file that cannot be opened
// reads as "".
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string GuidText(REFGUID guid) {
  // 32 digits, 4 hyphens and 2 braces make 38 characters, plus the terminator.
  WCHAR text[39];
  StringFromGUID2(guid, text, 39);
  return U8(text, 38);
}
