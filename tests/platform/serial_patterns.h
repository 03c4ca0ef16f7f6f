// What the tests of the lookup by leading serial bytes share: patterns made from serial hex text,
// and the plain walk that the lookup is held to.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scoped_handle.h"
#include "platform/serial_lookup.h"

// A serial hex text as the leading bytes a lookup asks for: the digits in the bytes they fall in,
// with any digit matching the first `skip` ones.
class SerialPattern {
 public:
  // text holds lower-case hex digits only.
  SerialPattern(const std::string& text, size_t skip) {
    const size_t digits = skip + text.size();
    bytes_.assign((digits + 1) / 2, 0);
    masks_.assign(bytes_.size(), 0);
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const int v = c <= '9' ? c - '0' : c - 'a' + 10;
      const size_t at = skip + i;
      bytes_[at / 2] |= static_cast<BYTE>(at % 2 == 0 ? v << 4 : v);
      masks_[at / 2] |= static_cast<BYTE>(at % 2 == 0 ? 0xF0 : 0x0F);
    }
  }
  ZmrSerialPattern Get() const {
    return {bytes_.data(), masks_.data(), static_cast<DWORD>(bytes_.size())};
  }

 private:
  std::vector<BYTE> bytes_;
  std::vector<BYTE> masks_;
};

namespace serial_patterns {

using Bytes = std::vector<unsigned char>;

inline Bytes DerOf(PCCERT_CONTEXT c) {
  return c == nullptr ? Bytes() : Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
}

// The serial hex of a certificate: its serial most significant byte first, in lower case.
inline std::string HexOf(PCCERT_CONTEXT c) {
  static const char kDigits[] = "0123456789abcdef";
  const CRYPT_INTEGER_BLOB& s = c->pCertInfo->SerialNumber;
  std::string hex;
  for (DWORD i = s.cbData; i > 0; --i) {
    hex += kDigits[s.pbData[i - 1] >> 4];
    hex += kDigits[s.pbData[i - 1] & 0x0F];
  }
  return hex;
}

// The first certificate in store order that accepts.
template <typename Accepts>
Bytes FirstByWalk(HCERTSTORE store, Accepts accepts) {
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
    if (c->pCertInfo != nullptr && accepts(c)) {
      Bytes der = DerOf(c);
      CertFreeCertificateContext(c);
      return der;
    }
  }
  return Bytes();
}

inline Bytes FirstByLookup(HCERTSTORE store, const std::vector<ZmrSerialPattern>& patterns) {
  ScopedPCCERT_CONTEXT found(ZmrFindCertificateBySerialPrefix(store, patterns.data(),
                                                              static_cast<DWORD>(patterns.size())));
  if (!found) {
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_NOT_FOUND), GetLastError());
  }
  return DerOf(found.Get());
}

// The lookup of text as a leading part of the serial hex, or of the serial hex less its first
// digit, against a walk that compares the texts.
inline void ExpectAsAWalk(HCERTSTORE store, const std::string& text) {
  SCOPED_TRACE(text);
  const SerialPattern leading(text, 0);
  const SerialPattern afterFirst(text, 1);
  auto startsWith = [&text](PCCERT_CONTEXT c, size_t at) {
    const std::string hex = HexOf(c);
    return hex.size() >= at + text.size() && hex.compare(at, text.size(), text) == 0;
  };
  EXPECT_EQ(
      FirstByWalk(store, [&](PCCERT_CONTEXT c) { return startsWith(c, 0) || startsWith(c, 1); }),
      FirstByLookup(store, {leading.Get(), afterFirst.Get()}));
  EXPECT_EQ(FirstByWalk(store, [&](PCCERT_CONTEXT c) { return startsWith(c, 0); }),
            FirstByLookup(store, {leading.Get()}));
  EXPECT_EQ(FirstByWalk(store, [&](PCCERT_CONTEXT c) { return startsWith(c, 1); }),
            FirstByLookup(store, {afterFirst.Get()}));
}

}  // namespace serial_patterns
