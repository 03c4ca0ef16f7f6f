// UTF-16 <-> UTF-8 for the host stand-ins that talk to the file system and dlopen. A lone
// surrogate becomes U+FFFD; malformed UTF-8 bytes become U+FFFD each.
#pragma once

#include <string>

#include "platform/host/base/win_base.h"

std::string ZmrHostUtf8(const WCHAR* text, std::size_t len);
inline std::string ZmrHostUtf8(const std::u16string& text) {
  return ZmrHostUtf8(text.data(), text.size());
}
std::u16string ZmrHostUtf16(const std::string& text);
// Length of a NUL-terminated UTF-16 text (0 for null).
std::size_t ZmrHostWcslen(const WCHAR* text);
