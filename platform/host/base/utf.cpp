#include "platform/host/base/utf.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

char32_t ZmrNextUtf16(const WCHAR* text, std::size_t n, std::size_t* i) {
  const char32_t u = text[(*i)++];
  if (u >= 0xD800 && u <= 0xDBFF && *i < n && text[*i] >= 0xDC00 && text[*i] <= 0xDFFF) {
    const char32_t low = text[(*i)++];
    return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
  }
  return u;
}

char32_t ZmrNextUtf8(const unsigned char* s, std::size_t n, std::size_t* i) {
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

int ZmrPutUtf8(char32_t cp, char out[4]) {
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

int ZmrPutUtf16(char32_t cp, WCHAR out[2]) {
  if (cp < 0x10000) {
    out[0] = static_cast<WCHAR>(cp);
    return 1;
  }
  cp -= 0x10000;
  out[0] = static_cast<WCHAR>(0xD800 + (cp >> 10));
  out[1] = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
  return 2;
}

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
