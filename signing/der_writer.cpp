/*
 * Builds tag-length-content elements in memory the caller owns, and separately decodes hex text
 * into bytes. The three DerWrap functions check their arguments, each with its own error code, and
 * share Wrap, which tests capacity and then has a DerWriter put down header and content in that
 * order. Each write first goes through Reserve, the one place that compares a size with the room
 * left. The content length must be known before the header is written, because nothing goes back
 * to patch it.
 */
#include "signing/der_writer.h"

#include <cstring>

namespace {

constexpr unsigned char kTagSequence = 0x30;     // SEQUENCE, constructed (X.690 8.9)
constexpr unsigned char kTagContext0 = 0xA0;     // [0], constructed
constexpr unsigned char kTagOctetString = 0x04;  // OCTET STRING, primitive (X.690 8.7)
constexpr std::int32_t kShortFormMax = 126;      // the encoder's own bound, see der_writer.h
constexpr std::int32_t kLargestHeaderSlack = 4;  // every member demands n + 4 of capacity

// Octets needed to hold n, most significant first (n > 0).
std::int32_t OctetCount(std::int32_t n) {
  std::int32_t k = 0;
  // The unsigned copy shifts in zeros, so the loop ends; 300 (0x12C) takes two rounds and gives 2.
  for (auto v = static_cast<std::uint32_t>(n); v != 0; v >>= 8) ++k;
  return k;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::int32_t Wrap(unsigned char tag, const unsigned char* content, std::int32_t n,
                  unsigned char* output, std::int32_t capacity) {
  // Summed in 64 bits, since n + 4 would overflow an int32 for n near its maximum.
  if (std::int64_t{capacity} < std::int64_t{n} + kLargestHeaderSlack) return -2;
  // Refused whole, before anything is written: a five-octet header can still overflow.
  if (1 + std::int64_t{DerLengthSize(n)} + n > capacity) return -2;
  DerWriter writer(output, capacity);
  writer.AddHeader(tag, n);
  writer.AddBytes(content, n);
  return writer.Failed() ? -2 : writer.Length();
}

}  // namespace

DerWriter::DerWriter(unsigned char* area, std::int32_t capacity)
    : m_area(area), m_capacity(capacity) {
  if (area == nullptr || capacity < 0) m_failed = true;
}

bool DerWriter::Reserve(std::int32_t n) {
  // Subtracting keeps the test free of overflow, which m_length + n would not be; m_length never
  // exceeds m_capacity here.
  if (m_failed || n < 0 || n > m_capacity - m_length) {
    m_failed = true;
    return false;
  }
  return true;
}

void DerWriter::AddByte(unsigned char value) {
  if (!Reserve(1)) return;
  m_area[m_length++] = value;
}

void DerWriter::AddBytes(const void* data, std::int32_t n) {
  if (data == nullptr && n > 0) m_failed = true;
  if (!Reserve(n)) return;
  // Skipped for n = 0, where data may be null, which memcpy does not allow even for zero bytes.
  if (n > 0) std::memcpy(m_area + m_length, data, static_cast<std::size_t>(n));
  m_length += n;
}

void DerWriter::AddHeader(unsigned char tag, std::int32_t n) {
  if (n < 0) m_failed = true;
  // Tag and length octets are reserved together, so a header is never left half written. Room for
  // the content is not checked here.
  if (!Reserve(1 + DerLengthSize(n < 0 ? 0 : n))) return;
  m_area[m_length++] = tag;
  if (n <= kShortFormMax) {
    m_area[m_length++] = static_cast<unsigned char>(n);
    return;
  }
  const std::int32_t k = OctetCount(n);
  m_area[m_length++] = static_cast<unsigned char>(0x80 + k);
  // For n = 300, k is 2 and the header after the tag is 82 01 2C; the cast keeps the low octet of
  // each shift.
  for (std::int32_t i = k - 1; i >= 0; --i) {
    m_area[m_length++] = static_cast<unsigned char>(static_cast<std::uint32_t>(n) >> (8 * i));
  }
}

std::int32_t DerLengthSize(std::int32_t n) { return n <= kShortFormMax ? 1 : 1 + OctetCount(n); }

std::int32_t HexToBytes(const char* text, unsigned char* output, std::int32_t capacity) {
  if (text == nullptr || output == nullptr) return -1001;
  const std::size_t digits = std::strlen(text);
  if (digits % 2 != 0) return -1001;
  // The whole text is checked before the first write, so bad text leaves output untouched and
  // HexValue cannot return -1 in the loop below.
  for (std::size_t i = 0; i < digits; ++i) {
    if (HexValue(text[i]) < 0) return -1001;
  }
  const auto bytes = static_cast<std::int32_t>(digits / 2);
  if (capacity < bytes) return -2;
  for (std::int32_t i = 0; i < bytes; ++i) {
    output[i] = static_cast<unsigned char>(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
  }
  return bytes;
}

std::int32_t DerWrapSequence(const unsigned char* content, std::int32_t n, unsigned char* output,
                             std::int32_t capacity) {
  // Empty content is accepted: n = 0 writes 30 00 and returns 2, yet capacity must still be at
  // least 4.
  if (content == nullptr || output == nullptr || n < 0) return -1;
  return Wrap(kTagSequence, content, n, output, capacity);
}

std::int32_t DerWrapContext0(const unsigned char* content, std::int32_t n, unsigned char* output,
                             std::int32_t capacity) {
  if (content == nullptr || output == nullptr || n < 0) return -1;
  return Wrap(kTagContext0, content, n, output, capacity);
}

std::int32_t DerWrapOctetString(const unsigned char* content, std::int32_t n, unsigned char* output,
                                std::int32_t capacity) {
  if (content == nullptr || output == nullptr || n <= 0) return -1001;
  return Wrap(kTagOctetString, content, n, output, capacity);
}
