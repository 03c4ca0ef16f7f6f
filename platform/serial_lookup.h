// Finding a certificate of a store by the leading bytes of its serial number. The platform's own
// calls find a certificate by its whole serial number only; this asks for the first one in store
// order whose serial begins with some bytes, which a store that knows its certificates can answer
// without taking each in turn.
#pragma once

#include "platform/win.h"

// Leading bytes of a serial number, most significant first, each compared under its mask: a bit
// that is 0 in the mask matches anything.
struct ZmrSerialPattern {
  const BYTE* bytes;
  const BYTE* masks;
  DWORD length;
};

// Whether the serial number (least significant byte first, as CERT_INFO holds it) has at least
// pattern.length bytes and its leading ones match the pattern. An empty serial matches nothing.
inline bool ZmrSerialMatches(const CRYPT_INTEGER_BLOB& serial, const ZmrSerialPattern& pattern) {
  const DWORD n = serial.cbData;
  if (n == 0 || serial.pbData == nullptr || n < pattern.length) return false;
  const BYTE* top = serial.pbData + n - 1;
  for (DWORD j = 0; j < pattern.length; ++j) {
    const BYTE mask = pattern.masks[j];
    if ((top[-static_cast<std::ptrdiff_t>(j)] & mask) != (pattern.bytes[j] & mask)) return false;
  }
  return true;
}

// The first certificate of store, in store order, whose serial number matches one of the count
// patterns (ZmrSerialMatches); the caller frees it. Null when none does (last error
// CRYPT_E_NOT_FOUND) or the store cannot be read (its reason in the last error). Certificates
// without a decoded serial number are passed over.
PCCERT_CONTEXT ZmrFindCertificateBySerialPrefix(HCERTSTORE store, const ZmrSerialPattern* patterns,
                                                DWORD count);
