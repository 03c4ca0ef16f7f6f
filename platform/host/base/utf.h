// Our one UTF-8/UTF-16 codec: code points in and out of both forms, and the whole-text
// conversions of the stand-ins that talk to the file system, dlopen and the registry file.
// Code pages (winnls.h) are built on the same steps.
#pragma once

#include <cstddef>
#include <string>

#include "platform/host/base/win_base.h"

// What ZmrNextUtf8 returns for an ill-formed sequence.
inline constexpr char32_t kZmrIllFormed = 0xFFFFFFFF;

// The code point at text[*i], moving *i past it: a surrogate pair joined, any other unit (an
// unpaired surrogate too) as it is.
char32_t ZmrNextUtf16(const WCHAR* text, std::size_t n, std::size_t* i);
// The code point at s[*i] as the Unicode Standard's table of well-formed byte sequences
// (chapter 3, table 3-7) defines UTF-8; kZmrIllFormed with *i past the maximal ill-formed subpart.
char32_t ZmrNextUtf8(const unsigned char* s, std::size_t n, std::size_t* i);
// Writes cp in UTF-8 (any value up to U+10FFFF, a surrogate too) and returns the byte count.
int ZmrPutUtf8(char32_t cp, char out[4]);
// Writes cp (not a surrogate) in UTF-16 and returns the unit count.
int ZmrPutUtf16(char32_t cp, WCHAR out[2]);

// Lenient: an unpaired surrogate becomes U+FFFD.
std::string ZmrHostUtf8(const WCHAR* text, std::size_t len);
inline std::string ZmrHostUtf8(const std::u16string& text) {
  return ZmrHostUtf8(text.data(), text.size());
}
// Exact: false for a text holding an unpaired surrogate, which has no UTF-8 form.
bool ZmrHostUtf8Exact(const WCHAR* text, std::size_t len, std::string* out);
// Lenient: each byte that does not start a well-formed sequence becomes U+FFFD.
std::u16string ZmrHostUtf16(const std::string& text);
// Whether the bytes are well-formed UTF-8.
bool ZmrIsUtf8(const unsigned char* s, std::size_t n);
// Length of a NUL-terminated UTF-16 text (0 for null).
std::size_t ZmrHostWcslen(const WCHAR* text);
