#include "encoding/text_conv.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// The units before the first NUL, where Windows ends the text. The BSTR's length bounds the
// scan, so it may read sixteen units at a time: texts to sign run to 100,000 characters.
std::size_t UnitsBeforeNul(BSTR text) {
  const std::size_t length = SysStringLen(text);
  std::size_t i = 0;
  constexpr std::uint64_t kOnes = 0x0001000100010001ULL;
  constexpr std::uint64_t kHighs = 0x8000800080008000ULL;
  for (; i + 16 <= length; i += 16) {
    std::uint64_t words[4];
    std::memcpy(words, text + i, sizeof words);
    std::uint64_t zero = 0;
    for (std::uint64_t w : words) zero |= (w - kOnes) & ~w & kHighs;
    if (zero != 0) break;
  }
  while (i < length && text[i] != 0) ++i;
  return i;
}

}  // namespace

std::unique_ptr<char[]> BstrToAnsi(BSTR text) {
  if (text == nullptr) return nullptr;
  // Only the text before the first NUL unit counts; the BSTR's own terminator bounds the scan.
  std::size_t units = 0;
  while (text[units] != 0) ++units;
  if (units >= static_cast<std::size_t>(INT_MAX)) return nullptr;
  const int wideLen = static_cast<int>(units) + 1;

  const int bytes = WideCharToMultiByte(CP_ACP, 0, text, wideLen, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return nullptr;
  std::unique_ptr<char[]> block(new (std::nothrow) char[bytes]);
  if (!block) return nullptr;
  // The terminator is converted too, so the block ends in a NUL even if the second pass
  // writes fewer bytes than the first announced.
  if (WideCharToMultiByte(CP_ACP, 0, text, wideLen, block.get(), bytes, nullptr, nullptr) <= 0) {
    return nullptr;
  }
  return block;
}

int BstrToUtf8(BSTR text, char* out, int outSize) {
  if (text == nullptr) return 0;
  // Windows rejects a null output with a non-zero size; a null output always means a query.
  if (out == nullptr) outSize = 0;
  const std::size_t units = UnitsBeforeNul(text);
  if (units >= static_cast<std::size_t>(INT_MAX)) return 0;
  // With the NUL that ends it (an embedded one, or the BSTR's terminator), as -1 would count.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units) + 1, out, outSize,
                                    nullptr, nullptr);
  return n > 0 ? n : 0;
}

BSTR WidenUtf8(const char* text, WCHAR* buffer, int capacity) {
  // Without a buffer the platform would only measure, and the BSTR would hold no text.
  if (text == nullptr || buffer == nullptr || capacity <= 0) return nullptr;
  const int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, capacity);
  if (units <= 0) return nullptr;
  return SysAllocStringLen(buffer, static_cast<UINT>(units - 1));
}

BSTR AnsiToBstr(const char* text) {
  if (text == nullptr) return nullptr;
  const int units = MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, nullptr, 0);
  if (units <= 0) return nullptr;
  BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(units - 1));
  if (result == nullptr) return nullptr;
  // The BSTR holds units - 1 characters and its terminator: units in all.
  if (MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, result, units) != units) {
    SysFreeString(result);
    return nullptr;
  }
  return result;
}
