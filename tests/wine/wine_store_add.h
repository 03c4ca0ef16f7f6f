// Puts a test certificate into the current user's "MY" store the way a certificate with its key
// arrives there: the private key imported into a key container of a given name (as signature and
// as exchange key, so that either key spec signs, as with the host's containers), the certificate
// added with a key-provider property naming that container. Used by zmr_wine_store and by the
// contract suite's run against the real functions.
#pragma once

#include <string>
#include <vector>

#include "platform/win.h"

namespace winstore {

inline HCERTSTORE OpenMy() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
}

// Wine may not write a changed system store at close unless asked to.
inline void Commit(HCERTSTORE store) {
  CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
}

// Removes the key container; a missing one is no error.
inline void DeleteContainer(const std::wstring& container) {
  HCRYPTPROV gone = 0;
  CryptAcquireContextW(&gone, container.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                       CRYPT_DELETEKEYSET);
}

// A new container holding the key of the PRIVATEKEYBLOB. 0, or the error.
inline DWORD ImportKey(const std::wstring& container, const std::vector<BYTE>& blob) {
  if (blob.size() < sizeof(BLOBHEADER)) return static_cast<DWORD>(NTE_BAD_DATA);
  DeleteContainer(container);
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, container.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                            CRYPT_NEWKEYSET))
    return GetLastError();
  DWORD error = 0;
  for (ALG_ID alg : {CALG_RSA_SIGN, CALG_RSA_KEYX}) {
    std::vector<BYTE> copy = blob;
    reinterpret_cast<BLOBHEADER*>(copy.data())->aiKeyAlg = alg;  // which slot it fills
    HCRYPTKEY key = 0;
    if (!CryptImportKey(prov, copy.data(), static_cast<DWORD>(copy.size()), 0, 0, &key)) {
      error = GetLastError();
      break;
    }
    CryptDestroyKey(key);
  }
  CryptReleaseContext(prov, 0);
  if (error != 0) DeleteContainer(container);
  return error;
}

// Adds the DER certificate to "MY"; a non-empty container is recorded as its key provider
// (AT_SIGNATURE in the default provider of PROV_RSA_FULL), whether or not it holds a key.
inline DWORD AddCertificate(const std::vector<BYTE>& der, const std::wstring& container) {
  HCERTSTORE my = OpenMy();
  if (my == nullptr) return GetLastError();
  PCCERT_CONTEXT added = nullptr;
  DWORD error = 0;
  if (!CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                        static_cast<DWORD>(der.size()),
                                        CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
    error = GetLastError();
  } else if (!container.empty()) {
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = const_cast<LPWSTR>(container.c_str());
    info.dwProvType = PROV_RSA_FULL;
    info.dwKeySpec = AT_SIGNATURE;
    if (!CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info))
      error = GetLastError();
  }
  if (added != nullptr) CertFreeCertificateContext(added);
  Commit(my);
  CertCloseStore(my, 0);
  return error;
}

// Deletes every certificate of "MY". 0, or the error.
inline DWORD ClearMy() {
  HCERTSTORE my = OpenMy();
  if (my == nullptr) return GetLastError();
  DWORD error = 0;
  // Deleting frees the context, so the enumeration restarts from the beginning every time.
  PCCERT_CONTEXT cert;
  while ((cert = CertEnumCertificatesInStore(my, nullptr)) != nullptr) {
    if (!CertDeleteCertificateFromStore(cert)) {
      error = GetLastError();
      break;
    }
  }
  Commit(my);
  CertCloseStore(my, 0);
  return error;
}

}  // namespace winstore
