#include "encoding/base64.h"

#include <array>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two alphabet characters per 12-bit value, so a group of three bytes costs two lookups.
struct PairTable {
  std::array<char, 2 * 4096> chars{};
  constexpr PairTable() {
    for (int v = 0; v < 4096; ++v) {
      chars[2 * v] = kAlphabet[v >> 6];
      chars[2 * v + 1] = kAlphabet[v & 0x3F];
    }
  }
};
constexpr PairTable kPairs;

// Decoder classes. Data characters carry their 6-bit value; "=" is data of value 0 with a flag
// of its own so the padding count can tell it apart; the top bit marks everything that is not
// data, so one OR over a group finds any of them.
constexpr unsigned char kPad = 0x40;
constexpr unsigned char kBlank = 0x80;
constexpr unsigned char kFiller = 0x81;
constexpr unsigned char kInvalid = 0xFF;

struct ClassTable {
  std::array<unsigned char, 256> cls{};
  constexpr ClassTable() {
    for (int c = 0; c < 128; ++c) cls[c] = kInvalid;
    for (int v = 0; v < 64; ++v) cls[static_cast<unsigned char>(kAlphabet[v])] = v;
    cls['='] = kPad;
    cls['\t'] = kBlank;
    cls[' '] = kBlank;
    cls['\n'] = kFiller;
    cls['\r'] = kFiller;
    cls['-'] = kFiller;
    // A byte with the top bit set is classed by its low seven bits.
    for (int c = 128; c < 256; ++c) cls[c] = cls[c & 0x7F];
  }
};
constexpr ClassTable kClasses;

// The classes again as four tables of each 6-bit field already in its place in the 24-bit group,
// so a group costs four lookups and one test: anything that is not data sets bit 24 or above.
constexpr std::uint32_t kNotData = 0x01000000;

struct FieldTables {
  std::array<std::array<std::uint32_t, 256>, 4> field{};
  constexpr FieldTables() {
    for (int c = 0; c < 256; ++c) {
      const unsigned char cls = ClassTable().cls[c];
      for (int k = 0; k < 4; ++k) {
        field[k][c] = (cls & 0x80) ? kNotData : std::uint32_t{cls & 0x3Fu} << (18 - 6 * k);
      }
    }
  }
};
constexpr FieldTables kFields;

inline unsigned char ClassOf(char c) { return kClasses.cls[static_cast<unsigned char>(c)]; }

}  // namespace

std::int32_t Base64Encode(char* output, std::int32_t capacity, const void* input, std::int32_t n) {
  if (output == nullptr || input == nullptr) return -1;
  const auto* in = static_cast<const unsigned char*>(input);
  if (n <= 0) n = static_cast<std::int32_t>(std::strlen(static_cast<const char*>(input)));

  const std::int64_t textLen = 4 * ((static_cast<std::int64_t>(n) + 2) / 3);
  if (static_cast<std::int64_t>(capacity) < textLen + 1) return -2;

  char* out = output;
  const unsigned char* end = in + (n - n % 3);
  for (; in != end; in += 3, out += 4) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, &kPairs.chars[2 * (v >> 12)], 2);
    std::memcpy(out + 2, &kPairs.chars[2 * (v & 0xFFF)], 2);
  }
  switch (n % 3) {
    case 1:
      out[0] = kAlphabet[in[0] >> 2];
      out[1] = kAlphabet[(in[0] & 0x03) << 4];
      out[2] = '=';
      out[3] = '=';
      out += 4;
      break;
    case 2:
      out[0] = kAlphabet[in[0] >> 2];
      out[1] = kAlphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
      out[2] = kAlphabet[(in[1] & 0x0F) << 2];
      out[3] = '=';
      out += 4;
      break;
    default:
      break;
  }
  *out = 0;
  return static_cast<std::int32_t>(textLen);
}

std::int32_t Base64Decode(unsigned char* output, std::int32_t capacity, const char* text,
                          std::int32_t n) {
  if (output == nullptr || text == nullptr || n < 0) return -1;

  while (n > 0 && ClassOf(*text) == kBlank) {
    ++text;
    --n;
  }
  while (n > 3) {
    const unsigned char last = ClassOf(text[n - 1]);
    if (last != kBlank && last != kFiller) break;
    --n;
  }
  if (n % 4 != 0) return -1;
  if (n == 0) return 0;

  std::int32_t pads = 0;
  for (std::int32_t i = n - 4; i < n; ++i) pads += ClassOf(text[i]) == kPad;

  const std::int32_t bytes = n / 4 * 3;
  if (capacity < bytes) return -3;

  const auto* in = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = in + n;
  unsigned char* out = output;
  for (; in != end; in += 4, out += 3) {
    const std::uint32_t v = kFields.field[0][in[0]] | kFields.field[1][in[1]] |
                            kFields.field[2][in[2]] | kFields.field[3][in[3]];
    if (v >= kNotData) return -2;
    out[0] = static_cast<unsigned char>(v >> 16);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v);
  }
  return bytes - pads;
}
