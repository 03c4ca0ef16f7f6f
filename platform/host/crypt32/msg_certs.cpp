// CryptGetMessageCertificates: a memory store of the certificates a PKCS#7 or CMS SignedData
// carries, in the order the message lists them. OpenSSL reads the message (DER or BER); other
// certificate choices of the SET (extended or attribute certificates) are not carried over.
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <new>

#include "platform/host/crypt32/cert_internal.h"
#include "platform/host/crypt32/crypt_pkcs7.h"
#include "platform/host/base/fault.h"

using namespace zmr_host;

namespace {

// A message that PKCS #7 v1.5 cannot hold (a signer named by key identifier), read as CMS.
HCERTSTORE CmsMessageCertificates(const BYTE* blob, DWORD size) {
  hostcrypt::ParsedMessage msg;
  const DWORD err = hostcrypt::ParseSignedMessage(blob, size, &msg);
  if (err != 0) {
    SetLastError(err == CRYPT_E_INVALID_MSG_TYPE ? err : CRYPT_E_ASN1_BADTAG);
    return nullptr;
  }
  HCERTSTORE store = nullptr;
  try {
    store = NewMemoryStore();
    for (const auto& der : msg.certificates) {
      DWORD addErr = 0;
      AddEncodedToMemoryStore(store, der.data(), der.size(), &addErr);
    }
  } catch (const std::bad_alloc&) {
    if (store != nullptr) CertCloseStore(store, 0);
    SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
    return nullptr;
  }
  return store;
}

}  // namespace

HCERTSTORE CryptGetMessageCertificates(DWORD dwMsgAndCertEncodingType, HCRYPTPROV_LEGACY hCryptProv,
                                       DWORD dwFlags, const BYTE* pbSignedBlob,
                                       DWORD cbSignedBlob) {
  DWORD err = 0;
  if (ZmrFaultFires("CryptGetMessageCertificates", &err)) {
    SetLastError(err != 0 ? err : CRYPT_E_ASN1_BADTAG);
    return nullptr;
  }
  if (pbSignedBlob == nullptr || cbSignedBlob == 0 || cbSignedBlob > 0x7FFFFFFF) {
    SetLastError(CRYPT_E_ASN1_BADTAG);
    return nullptr;
  }
  const unsigned char* p = pbSignedBlob;
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(cbSignedBlob));
  if (p7 == nullptr) return CmsMessageCertificates(pbSignedBlob, cbSignedBlob);
  if (!PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) {
    PKCS7_free(p7);
    SetLastError(CRYPT_E_INVALID_MSG_TYPE);
    return nullptr;
  }
  HCERTSTORE store = nullptr;
  try {
    store = NewMemoryStore();
    STACK_OF(X509)* certs = p7->d.sign->cert;
    for (int i = 0; certs != nullptr && i < sk_X509_num(certs); ++i) {
      unsigned char* der = nullptr;
      int n = i2d_X509(sk_X509_value(certs, i), &der);
      if (n <= 0) continue;
      DWORD addErr = 0;
      AddEncodedToMemoryStore(store, der, static_cast<size_t>(n), &addErr);
      OPENSSL_free(der);
    }
  } catch (const std::bad_alloc&) {
    if (store != nullptr) CertCloseStore(store, 0);
    PKCS7_free(p7);
    SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
    return nullptr;
  }
  PKCS7_free(p7);
  return store;
}
