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
// unpaired surrogate too) as it is. The steps are inline: the code pages run them per character.
inline char32_t ZmrNextUtf16(const WCHAR* text, std::size_t n, std::size_t* i) {
  const char32_t u = text[(*i)++];
  if (u >= 0xD800 && u <= 0xDBFF && *i < n && text[*i] >= 0xDC00 && text[*i] <= 0xDFFF) {
    const char32_t low = text[(*i)++];
    return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
  }
  return u;
}

// The code point at s[*i] as the Unicode Standard's table of well-formed byte sequences
// (chapter 3, table 3-7) defines UTF-8; kZmrIllFormed with *i past the maximal ill-formed subpart.
inline char32_t ZmrNextUtf8(const unsigned char* s, std::size_t n, std::size_t* i) {
  const unsigned char b0 = s[(*i)++];
  if (b0 < 0x80) return b0;
  int need;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return kZmrIllFormed;
  }
  for (int k = 0; k < need; ++k) {
    if (*i >= n || s[*i] < lo || s[*i] > hi) return kZmrIllFormed;
    cp = (cp << 6) | (s[(*i)++] & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return cp;
}

// Writes cp in UTF-8 (any value up to U+10FFFF, a surrogate too) and returns the byte count.
inline int ZmrPutUtf8(char32_t cp, char out[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Writes cp (not a surrogate) in UTF-16 and returns the unit count.
inline int ZmrPutUtf16(char32_t cp, WCHAR out[2]) {
  if (cp < 0x10000) {
    out[0] = static_cast<WCHAR>(cp);
    return 1;
  }
  cp -= 0x10000;
  out[0] = static_cast<WCHAR>(0xD800 + (cp >> 10));
  out[1] = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
  return 2;
}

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
