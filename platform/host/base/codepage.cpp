// Host stand-ins for WideCharToMultiByte, MultiByteToWideChar and GetACP.
//
// Provides flags 0 only, for CP_UTF8, CP_ACP, CP_THREAD_ACP and the two legacy code pages that
// may stand for them (936 and 1252, also accepted by number). As Windows does with flags 0,
// malformed UTF-8 becomes U+FFFD per maximal ill-formed subsequence, an unpaired surrogate
// becomes U+FFFD in UTF-8, and in a legacy code page a character it lacks becomes the default
// character ('?'); no conversion fails on its data. Left out: every other flag, code page and
// best-fit mapping. A size of 0 asks for the size; a null output with any other size is refused.
// A too-small output fails with ERROR_INSUFFICIENT_BUFFER after taking the whole characters that
// fit.
#include "platform/win.h"

#include <iconv.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/host/base/fault.h"
#include "platform/host/base/utf.h"

namespace {

constexpr UINT kCpGbk = 936;
constexpr UINT kCpWin1252 = 1252;
constexpr char16_t kReplacement = 0xFFFD;
constexpr char kDefaultChar = '?';

// Reads ZEMRIK_ANSI_CODEPAGE at each call, so a test (or a user) can switch it at run time.
UINT HostAnsiCodePage() {
  const char* value = std::getenv("ZEMRIK_ANSI_CODEPAGE");
  if (value == nullptr) return CP_UTF8;
  if (strcasecmp(value, "936") == 0 || strcasecmp(value, "GBK") == 0 ||
      strcasecmp(value, "cp936") == 0) {
    return kCpGbk;
  }
  if (strcasecmp(value, "1252") == 0 || strcasecmp(value, "windows-1252") == 0 ||
      strcasecmp(value, "cp1252") == 0) {
    return kCpWin1252;
  }
  return CP_UTF8;
}

// The concrete code page a caller's code page stands for, or 0 when we do not provide it.
UINT Resolve(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
      return HostAnsiCodePage();
    case CP_UTF8:
    case kCpGbk:
    case kCpWin1252:
      return codePage;
    default:
      return 0;
  }
}

const char* IconvName(UINT codePage) { return codePage == kCpGbk ? "CP936" : "CP1252"; }

// Counts every unit and stores whole characters while they fit, so one pass serves both the
// size query and the conversion. After the first character that does not fit nothing more is
// stored: a short output holds a prefix of the text, never half a character.
template <typename Unit>
struct Sink {
  Unit* out;
  long long capacity;  // 0 for a size query
  long long count = 0;
  bool full = false;

  void Put(const Unit* units, int k) {
    if (!full && count + k <= capacity) {
      for (int i = 0; i < k; ++i) out[count + i] = units[i];
    } else {
      full = true;
    }
    count += k;
  }
  void Put(Unit u) { Put(&u, 1); }
};

// The shared ending of both conversions: the count, or 0 with the thread's last error.
template <typename Unit>
int Finish(const Sink<Unit>& sink) {
  if (sink.count > INT_MAX || (sink.capacity > 0 && sink.count > sink.capacity)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<int>(sink.count);
}

class Iconv {
 public:
  Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Iconv() {
    if (Ok()) iconv_close(m_cd);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return m_cd; }

 private:
  iconv_t m_cd;
};

// Windows' 1252 table gives the five bytes that the code page leaves undefined the C1 control
// characters of the same value; iconv rejects them.
bool IsWin1252Undefined(unsigned value) {
  return value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D;
}

// ---- UTF-16 to bytes ----

// Reads one code point at *i; an unpaired surrogate reads as 0xFFFFFFFF.
char32_t NextCodePoint(const WCHAR* wide, long long n, long long* i) {
  std::size_t at = static_cast<std::size_t>(*i);
  const char32_t cp = ZmrNextUtf16(wide, static_cast<std::size_t>(n), &at);
  *i = static_cast<long long>(at);
  return cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFFFFFF : cp;
}

// UTF-16 to UTF-8 in one pass, with the Sink's rules: every byte counted, whole characters
// stored while they fit, nothing stored after the first that does not. Runs of ASCII, most of
// what is signed, go sixteen units at a time where the CPU has SSE2 (eight otherwise); other
// runs of the Basic Multilingual Plane (CJK texts) go unit by unit without decoding. Returns the
// count; *stopped when something did not fit.
long long WideToUtf8(const WCHAR* wide, long long n, char* out, long long capacity, bool* stopped) {
  bool stop = out == nullptr || capacity == 0;
  long long i = 0;
  long long pos = 0;
  // Whether k more bytes may be stored; once one does not fit, none after it is.
  auto room = [&](int k) {
    stop = stop || pos + k > capacity;
    return !stop;
  };
  while (i < n) {
#if defined(__SSE2__)
    while (n - i >= 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + i + 8));
      const __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(-128));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) break;
      if (!stop) {
        if (pos + 16 > capacity) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + pos), _mm_packus_epi16(a, b));
      }
      pos += 16;
      i += 16;
    }
#endif
    while (n - i >= 8) {
      std::uint64_t a, b;
      std::memcpy(&a, wide + i, 8);
      std::memcpy(&b, wide + i + 4, 8);
      if (((a | b) & 0xFF80FF80FF80FF80ULL) != 0) break;
      if (!stop) {
        if (pos + 8 > capacity) break;
        for (int k = 0; k < 8; ++k) out[pos + k] = static_cast<char>(wide[i + k]);
      }
      pos += 8;
      i += 8;
    }
    if (i >= n) break;
    // Up to the next ASCII unit, or one unit when the ASCII run did not fit.
    do {
      // Stored straight into place: bytes gathered on the stack first stall the CPU when it
      // reads them back.
      const char32_t u = wide[i];
      if (u < 0x80) {
        if (room(1)) out[pos] = static_cast<char>(u);
        pos += 1;
        ++i;
      } else if (u < 0x800) {
        if (room(2)) {
          out[pos] = static_cast<char>(0xC0 | (u >> 6));
          out[pos + 1] = static_cast<char>(0x80 | (u & 0x3F));
        }
        pos += 2;
        ++i;
      } else if (u < 0xD800 || u > 0xDFFF) {
        if (room(3)) {
          out[pos] = static_cast<char>(0xE0 | (u >> 12));
          out[pos + 1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
          out[pos + 2] = static_cast<char>(0x80 | (u & 0x3F));
        }
        pos += 3;
        ++i;
      } else {
        std::size_t at = static_cast<std::size_t>(i);
        char32_t cp = ZmrNextUtf16(wide, static_cast<std::size_t>(n), &at);
        i = static_cast<long long>(at);
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
        char bytes[4];
        const int k = ZmrPutUtf8(cp, bytes);
        if (room(k)) std::memcpy(out + pos, bytes, static_cast<std::size_t>(k));
        pos += k;
      }
    } while (i < n && wide[i] >= 0x80);
  }
  *stopped = stop && capacity > 0;
  return pos;
}

// Converts code point by code point in batches; a code point iconv cannot map becomes the
// default character.
bool WideToLegacy(UINT codePage, const WCHAR* wide, long long n, Sink<char>& sink, char fallback,
                  LPBOOL usedDefault) {
  Iconv cd(IconvName(codePage), "UTF-32LE");
  if (!cd.Ok()) return false;
  constexpr int kBatch = 256;
  char in[kBatch * 4];
  char out[kBatch * 2 + 8];
  long long i = 0;
  while (i < n) {
    int count = 0;
    while (count < kBatch && i < n) {
      char32_t cp = NextCodePoint(wide, n, &i);
      if (cp == 0xFFFFFFFF) cp = 0xD800;  // invalid in UTF-32, so iconv reports it
      for (int b = 0; b < 4; ++b) in[count * 4 + b] = static_cast<char>((cp >> (8 * b)) & 0xFF);
      ++count;
    }
    char* inPtr = in;
    size_t inLeft = static_cast<size_t>(count) * 4;
    while (inLeft > 0) {
      char* outPtr = out;
      size_t outLeft = sizeof(out);
      const size_t rc = iconv(cd.Get(), &inPtr, &inLeft, &outPtr, &outLeft);
      // In GBK a byte from 0x81 on leads a two-byte character; 1252 has single bytes only.
      for (char* p = out; p < outPtr;) {
        const int k =
            codePage == kCpGbk && static_cast<unsigned char>(*p) >= 0x81 && p + 1 < outPtr ? 2 : 1;
        sink.Put(p, k);
        p += k;
      }
      if (rc != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) continue;
      // EILSEQ (or EINVAL, which whole code points cannot cause): one code point is unmappable.
      const unsigned value = static_cast<unsigned char>(inPtr[0]) |
                             (static_cast<unsigned char>(inPtr[1]) << 8) |
                             (static_cast<unsigned char>(inPtr[2]) << 16) |
                             (static_cast<unsigned>(static_cast<unsigned char>(inPtr[3])) << 24);
      if (codePage == kCpWin1252 && IsWin1252Undefined(value)) {
        sink.Put(static_cast<char>(value));
      } else {
        sink.Put(fallback);
        if (usedDefault != nullptr) *usedDefault = TRUE;
      }
      inPtr += 4;
      inLeft -= 4;
    }
  }
  return true;
}

// ---- bytes to UTF-16 ----

void PutUtf16(Sink<WCHAR>& sink, char32_t cp) {
  WCHAR units[2];
  sink.Put(units, ZmrPutUtf16(cp, units));
}

// UTF-8 as the Unicode Standard's table of well-formed byte sequences (chapter 3, table 3-7)
// defines it; each maximal ill-formed subpart becomes one U+FFFD.
void Utf8ToWide(const unsigned char* s, long long n, Sink<WCHAR>& sink) {
  long long i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Runs of ASCII, sixteen bytes at a time where the CPU allows.
    while (n - i >= 16 && !sink.full) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      if (_mm_movemask_epi8(bytes) != 0) break;
      if (sink.capacity != 0) {
        if (sink.count + 16 > sink.capacity) break;
        const __m128i zero = _mm_setzero_si128();
        auto* to = reinterpret_cast<__m128i*>(sink.out + sink.count);
        _mm_storeu_si128(to, _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi8(bytes, zero));
      }
      sink.count += 16;
      i += 16;
    }
    if (i >= n) break;
#endif
    // Runs of ASCII, eight bytes at a time.
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        if (sink.full || sink.capacity == 0) {
          sink.full = sink.full || sink.capacity > 0;
          sink.count += 8;
          i += 8;
          continue;
        }
        if (sink.count + 8 <= sink.capacity) {
          for (int k = 0; k < 8; ++k) sink.out[sink.count + k] = s[i + k];
          sink.count += 8;
          i += 8;
          continue;
        }
      }
    }
    // Well-formed two- and three-byte characters (CJK texts) decode without the general
    // reader: a lead byte whose continuation bytes all lie in 80..BF and that has no
    // overlong or surrogate forms.
    const unsigned char b0 = s[i];
    if (b0 >= 0xC2 && b0 <= 0xDF && n - i >= 2 && (s[i + 1] & 0xC0) == 0x80) {
      sink.Put(static_cast<WCHAR>(((b0 & 0x1F) << 6) | (s[i + 1] & 0x3F)));
      i += 2;
      continue;
    }
    if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED && n - i >= 3 && (s[i + 1] & 0xC0) == 0x80 &&
        (s[i + 2] & 0xC0) == 0x80) {
      sink.Put(
          static_cast<WCHAR>(((b0 & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F)));
      i += 3;
      continue;
    }
    std::size_t at = static_cast<std::size_t>(i);
    const char32_t cp = ZmrNextUtf8(s, static_cast<std::size_t>(n), &at);
    i = static_cast<long long>(at);
    if (cp == kZmrIllFormed) {
      sink.Put(kReplacement);
    } else {
      PutUtf16(sink, cp);
    }
  }
}

// A byte sequence that iconv rejects becomes '?' one byte at a time, so the byte that follows a
// broken lead byte is read afresh.
bool LegacyToWide(UINT codePage, const char* bytes, long long n, Sink<WCHAR>& sink) {
  Iconv cd("UTF-16LE", IconvName(codePage));
  if (!cd.Ok()) return false;
  char* inPtr = const_cast<char*>(bytes);
  size_t inLeft = static_cast<size_t>(n);
  char out[1024];
  while (inLeft > 0) {
    char* outPtr = out;
    size_t outLeft = sizeof(out);
    const size_t rc = iconv(cd.Get(), &inPtr, &inLeft, &outPtr, &outLeft);
    for (char* p = out; p + 1 < outPtr; p += 2) {
      sink.Put(static_cast<WCHAR>(static_cast<unsigned char>(p[0]) |
                                  (static_cast<unsigned char>(p[1]) << 8)));
    }
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ, or EINVAL for a lead byte cut off by the end of the input.
    const unsigned char bad = static_cast<unsigned char>(*inPtr);
    sink.Put(codePage == kCpWin1252 && IsWin1252Undefined(bad) ? static_cast<WCHAR>(bad)
                                                               : static_cast<WCHAR>(kDefaultChar));
    ++inPtr;
    --inLeft;
    iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
  }
  return true;
}

// -1 includes the terminator.
long long MeasureInput(const char* s, int len) {
  return len != -1 ? len : static_cast<long long>(std::strlen(s)) + 1;
}
long long MeasureInput(const WCHAR* s, int len) {
  if (len != -1) return len;
  long long n = 0;
  while (s[n] != 0) ++n;
  return n + 1;
}

bool Fails(const char* function) {
  DWORD error = 0;
  if (!ZmrFaultFires(function, &error)) return false;
  SetLastError(error != 0 ? error : ERROR_INVALID_PARAMETER);
  return true;
}

// The checks both directions share, in the order that decides which error is set.
inline bool ArgumentsValid(UINT cp, DWORD flags, const void* in, int inLen, const void* out,
                           int outSize) {
  if (cp == 0 || in == nullptr || inLen == 0 || inLen < -1 || outSize < 0 ||
      (out == nullptr && outSize != 0) || (out != nullptr && out == in)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (flags != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return false;
  }
  return true;
}

}  // namespace

UINT GetACP() { return HostAnsiCodePage(); }

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int wideLen, LPSTR out,
                        int outSize, LPCCH defaultChar, LPBOOL usedDefaultChar) {
  if (Fails("WideCharToMultiByte")) return 0;
  const UINT cp = Resolve(codePage);
  if (!ArgumentsValid(cp, flags, wide, wideLen, out, outSize)) return 0;
  // UTF-8 has no default character: Windows requires both to be null.
  if (cp == CP_UTF8 && (defaultChar != nullptr || usedDefaultChar != nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const long long n = MeasureInput(wide, wideLen);
  Sink<char> sink{out, outSize};
  if (cp == CP_UTF8) {
    bool stopped = false;
    sink.count = WideToUtf8(wide, n, out, outSize, &stopped);
    sink.full = stopped;
  } else {
    if (usedDefaultChar != nullptr) *usedDefaultChar = FALSE;
    const char fallback = defaultChar != nullptr ? *defaultChar : kDefaultChar;
    if (!WideToLegacy(cp, wide, n, sink, fallback, usedDefaultChar)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  return Finish(sink);
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH bytes, int byteLen, LPWSTR out,
                        int outSize) {
  if (Fails("MultiByteToWideChar")) return 0;
  const UINT cp = Resolve(codePage);
  if (!ArgumentsValid(cp, flags, bytes, byteLen, out, outSize)) return 0;
  const long long n = MeasureInput(bytes, byteLen);
  Sink<WCHAR> sink{out, outSize};
  if (cp == CP_UTF8) {
    Utf8ToWide(reinterpret_cast<const unsigned char*>(bytes), n, sink);
  } else if (!LegacyToWide(cp, bytes, n, sink)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Finish(sink);
}
