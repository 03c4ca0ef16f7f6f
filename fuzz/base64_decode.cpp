// Fuzz target for the Base64 decoder, the first code that reads a page's certificate and
// message texts. Properties checked on every input:
//  - the decoder writes only inside the capacity it is given: each call gets a heap block of
//    exactly that capacity (AddressSanitizer sees any write past it) followed by guard bytes;
//  - a capacity too small for the text is refused before anything is written, and any larger
//    capacity gives the same result and bytes;
//  - what the encoder writes for the input bytes decodes back to them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "encoding/base64.h"

namespace {

constexpr unsigned char kGuard = 0x5C;
constexpr std::size_t kGuardBytes = 32;
constexpr std::size_t kMaxInput = 1 << 20;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

struct Decoded {
  std::int32_t result;
  std::vector<unsigned char> bytes;  // the block after the call, guards excluded
};

Decoded DecodeWithCapacity(const char* text, std::int32_t n, std::int32_t capacity) {
  const std::size_t size = static_cast<std::size_t>(capacity);
  // Exactly capacity bytes: a write past them is a heap overflow under ASan.
  std::unique_ptr<unsigned char[]> exact(new unsigned char[size == 0 ? 1 : size]);
  std::memset(exact.get(), kGuard, size == 0 ? 1 : size);
  const std::int32_t exactResult = Base64Decode(exact.get(), capacity, text, n);

  // The same capacity followed by guards, for builds without ASan.
  std::vector<unsigned char> guarded(size + kGuardBytes, kGuard);
  const std::int32_t result = Base64Decode(guarded.data(), capacity, text, n);
  for (std::size_t i = size; i < guarded.size(); ++i) {
    Check(guarded[i] == kGuard, "a byte past the capacity was written");
  }
  Check(result == exactResult, "same input and capacity gave different results");
  Check(std::memcmp(guarded.data(), exact.get(), size) == 0, "same call wrote different bytes");
  guarded.resize(size);
  return {result, guarded};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const auto n = static_cast<std::int32_t>(size);
  const std::int32_t full = n / 4 * 3;  // enough for any trimming of the text

  // The input as text, with capacities around what it needs.
  const Decoded ample = DecodeWithCapacity(text, n, full);
  Check(ample.result != -3, "a capacity of 3 * n / 4 was refused");
  Check(ample.result <= full, "more bytes reported than the text can hold");
  Check(ample.result >= -2, "result below -2 with an ample capacity");
  const std::int32_t capacities[] = {0, 1, full / 2, full - 1, full + 1};
  for (std::int32_t capacity : capacities) {
    if (capacity < 0) continue;
    const Decoded d = DecodeWithCapacity(text, n, capacity);
    if (d.result == -3) {
      Check(capacity < full, "refused a capacity that holds the whole text");
      for (unsigned char b : d.bytes) Check(b == kGuard, "a refused call wrote bytes");
    } else {
      Check(d.result == ample.result, "the capacity changed the result");
      const std::size_t common = std::min(d.bytes.size(), ample.bytes.size());
      Check(common == 0 || std::memcmp(d.bytes.data(), ample.bytes.data(), common) == 0,
            "the capacity changed the bytes");
    }
  }

  // The input as bytes: the encoder's text decodes back to them.
  if (size == 0) return 0;
  const std::size_t textLen = 4 * ((size + 2) / 3);
  std::vector<char> encoded(textLen + 1, '#');
  const std::int32_t written =
      Base64Encode(encoded.data(), static_cast<std::int32_t>(encoded.size()), data, n);
  Check(written == static_cast<std::int32_t>(textLen), "encoder length");
  Check(encoded[textLen] == 0, "encoder terminator");
  std::vector<char> tooSmall(textLen + kGuardBytes, '#');
  Check(Base64Encode(tooSmall.data(), static_cast<std::int32_t>(textLen), data, n) == -2,
        "encoder accepted a buffer without room for the terminator");
  for (char c : tooSmall) Check(c == '#', "a refused encode wrote bytes");

  const Decoded back = DecodeWithCapacity(encoded.data(), written, written / 4 * 3);
  Check(back.result == n, "round trip length");
  Check(std::memcmp(back.bytes.data(), data, size) == 0, "round trip bytes");
  for (std::size_t i = size; i < back.bytes.size(); ++i) {
    Check(back.bytes[i] == 0, "padding positions are not zero");
  }
  return 0;
}
