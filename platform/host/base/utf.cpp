/*
 * Converts whole texts by looping over the header's single code point steps, which advance the
 * index themselves. The variants differ in what they do with input that has no counterpart: the
 * lenient ones put in U+FFFD, the exact one and the check stop with false.
 */
#include "platform/host/base/utf.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

std::size_t ZmrHostWcslen(const WCHAR* text) {
  std::size_t n = 0;
  if (text != nullptr) {
    while (text[n] != 0) ++n;
  }
  return n;
}

std::string ZmrHostUtf8(const WCHAR* text, std::size_t len) {
  std::string out;
  out.reserve(len);
  char bytes[4];
  for (std::size_t i = 0; i < len;) {
    char32_t c = ZmrNextUtf16(text, len, &i);
    if (IsSurrogate(c)) c = kReplacement;
    out.append(bytes, static_cast<std::size_t>(ZmrPutUtf8(c, bytes)));
  }
  return out;
}

bool ZmrHostUtf8Exact(const WCHAR* text, std::size_t len, std::string* out) {
  char bytes[4];
  for (std::size_t i = 0; i < len;) {
    const char32_t c = ZmrNextUtf16(text, len, &i);
    if (IsSurrogate(c)) return false;
    // Appends to what out already holds; on a false return the part converted so far stays in it.
    out->append(bytes, static_cast<std::size_t>(ZmrPutUtf8(c, bytes)));
  }
  return true;
}

std::u16string ZmrHostUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  WCHAR units[2];
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = ZmrNextUtf8(s, text.size(), &i);
    if (c == kZmrIllFormed) {
      out += static_cast<char16_t>(kReplacement);
      // The decoder may have moved past several bytes, so the index goes back. For E2 82 41 it
      // fails at 41; 82 is then read alone and fails too, giving U+FFFD twice and then "A".
      i = start + 1;  // the next byte is read afresh
      continue;
    }
    out.append(units, static_cast<std::size_t>(ZmrPutUtf16(c, units)));
  }
  return out;
}

bool ZmrIsUtf8(const unsigned char* s, std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    if (ZmrNextUtf8(s, n, &i) == kZmrIllFormed) return false;
  }
  return true;
}
