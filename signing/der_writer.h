// DER building blocks of the PKCS#7 encoder: a bounded writer over a fixed area, the fixed
// fragments' hex decoder, and the three DerWrap members (SEQUENCE, [0] constructed, OCTET STRING).
//
// Length octets follow the encoder's own rule, which is fixed by the messages it must reproduce:
// short form up to 126, long form (0x80 + k, then k octets most significant first, k minimal)
// from 127 on. So 127 is 81 7F; BER readers, OpenSSL's included, take either form.
#pragma once

#include <cstdint>

// Writes into a caller's area of fixed capacity and never past it. The first failure sticks:
// once a piece did not fit, every later write is refused and Failed() stays true, so a caller
// can write a run of pieces and test once at the end.
class DerWriter {
 public:
  DerWriter(unsigned char* area, std::int32_t capacity);

  void AddByte(unsigned char value);
  // n bytes from data; a null data with n > 0, or n < 0, fails the writer.
  void AddBytes(const void* data, std::int32_t n);
  // The tag octet and the length octets of a content of n bytes.
  void AddHeader(unsigned char tag, std::int32_t n);

  bool Failed() const { return m_failed; }
  // Bytes written so far (all of them good, since nothing is written after a failure).
  std::int32_t Length() const { return m_length; }
  const unsigned char* Data() const { return m_area; }

 private:
  bool Reserve(std::int32_t n);

  unsigned char* m_area;
  std::int32_t m_capacity;
  std::int32_t m_length = 0;
  bool m_failed = false;
};

// Number of length octets for a content of n bytes (n >= 0): 1 up to 126, else 1 + k.
std::int32_t DerLengthSize(std::int32_t n);

// Turns lowercase hex text (two digits a byte, high half first) into bytes.
// Returns the number of bytes; -1001 for a null text or output, or a text that is not pairs of
// lowercase hex digits; -2 when capacity is below half the number of digits.
std::int32_t HexToBytes(const char* text, unsigned char* output, std::int32_t capacity);

// The DerWrap family: writes tag, length octets and the n content bytes into output.
// Each returns the header length plus n. All refuse with -2 when capacity < n + 4, and when the
// whole element would not fit capacity (only possible from n = 65536 on).
//
// SEQUENCE (0x30) and [0] constructed (0xA0): -1 for a null content or output, or n < 0.
std::int32_t DerWrapSequence(const unsigned char* content, std::int32_t n, unsigned char* output,
                             std::int32_t capacity);
std::int32_t DerWrapContext0(const unsigned char* content, std::int32_t n, unsigned char* output,
                             std::int32_t capacity);
// OCTET STRING (0x04): -1001 for a null content or output, or n of 0 or less.
std::int32_t DerWrapOctetString(const unsigned char* content, std::int32_t n, unsigned char* output,
                                std::int32_t capacity);
