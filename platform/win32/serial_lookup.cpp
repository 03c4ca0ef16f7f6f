// The lookup by leading serial bytes over the store's own enumeration: Windows answers it only by
// taking the certificates in turn.
#include "platform/serial_lookup.h"

PCCERT_CONTEXT ZmrFindCertificateBySerialPrefix(HCERTSTORE store, const ZmrSerialPattern* patterns,
                                                DWORD count) {
  PCCERT_CONTEXT candidate = nullptr;
  while ((candidate = CertEnumCertificatesInStore(store, candidate)) != nullptr) {
    if (candidate->pCertInfo == nullptr) continue;
    const CRYPT_INTEGER_BLOB& serial = candidate->pCertInfo->SerialNumber;
    for (DWORD k = 0; k < count; ++k) {
      if (ZmrSerialMatches(serial, patterns[k])) return candidate;
    }
  }
  return nullptr;
}
