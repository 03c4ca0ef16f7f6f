#include "signing/sign_raw.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/scoped_handle.h"
#include "platform/try_allocate.h"

bool KeyBelongsToCert(HCRYPTPROV prov, DWORD keySpec, PCCERT_CONTEXT cert) {
  if (cert == nullptr || cert->pCertInfo == nullptr) return false;
  constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  DWORD size = 0;
  if (!CryptExportPublicKeyInfo(prov, keySpec, kEncoding, nullptr, &size) || size == 0) {
    return false;
  }
  // The record holds pointers into its own block: aligned for them.
  std::unique_ptr<ULONG_PTR[]> block(
      new (std::nothrow) ULONG_PTR[(size + sizeof(ULONG_PTR) - 1) / sizeof(ULONG_PTR)]);
  if (!block) return false;
  auto* exported = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(block.get());
  if (!CryptExportPublicKeyInfo(prov, keySpec, kEncoding, exported, &size)) return false;
  return CertComparePublicKeyInfo(kEncoding, &cert->pCertInfo->SubjectPublicKeyInfo, exported) !=
         FALSE;
}

std::int32_t SignRaw(PCCERT_CONTEXT cert, const BYTE* data, std::int32_t n, BYTE* output,
                     std::int32_t capacity) {
  if (cert == nullptr || data == nullptr || output == nullptr || n < 0) return -1001;

  // The key-provider record names the container, provider and key kind of the private key.
  DWORD propSize = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &propSize)) {
    return -2008;
  }
  auto propBuffer = TryAllocate(propSize);
  if (!propBuffer) return -1015;
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, propBuffer.get(),
                                         &propSize)) {
    return -2008;
  }
  const auto* keyProv = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(propBuffer.get());

  // Flags 0: not silent, so the provider may ask the user (a PIN, a confirmation).
  ScopedHCRYPTPROV prov;
  if (!CryptAcquireContextW(prov.Receive(), keyProv->pwszContainerName, keyProv->pwszProvName,
                            keyProv->dwProvType, 0)) {
    return -2009;
  }
  if (!KeyBelongsToCert(prov.Get(), keyProv->dwKeySpec, cert)) return -2009;
  ScopedHCRYPTHASH hash;
  if (!CryptCreateHash(prov.Get(), CALG_SHA1, 0, 0, hash.Receive())) return -2010;
  if (!CryptHashData(hash.Get(), data, static_cast<DWORD>(n), 0)) return -2011;

  DWORD sigLen = 0;
  if (!CryptSignHashW(hash.Get(), keyProv->dwKeySpec, nullptr, 0, nullptr, &sigLen)) return -1008;
  auto signature = TryAllocate(sigLen);
  if (!signature) return -1015;
  if (!CryptSignHashW(hash.Get(), keyProv->dwKeySpec, nullptr, 0, signature.get(), &sigLen)) {
    return -1008;
  }
  if (static_cast<std::int64_t>(sigLen) > capacity) return -1003;

  // The provider writes the signature least significant octet first; PKCS #1 and the
  // encryptedDigest of a SignerInfo want it most significant first.
  std::memset(output, 0, static_cast<std::size_t>(capacity));
  for (DWORD i = 0; i < sigLen; ++i) output[i] = signature[sigLen - 1 - i];
  return static_cast<std::int32_t>(sigLen);
}
