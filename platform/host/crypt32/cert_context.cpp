// Host certificate contexts: reference counts, the key-provider property and the key usage. A
// context shares its decoded certificate (x509_decode.cpp) with every other context of the same
// file, so a store scan allocates small wrappers and parses nothing twice.
#include <cstring>
#include <new>

#include "platform/host/base/fault.h"
#include "platform/host/crypt32/cert_internal.h"
#include "platform/host/crypt32/keyprov.h"
#include "platform/host/pkcs11/token.h"

namespace zmr_host {

Context* ContextOf(PCCERT_CONTEXT p) {
  if (p == nullptr) return nullptr;
  auto* c = reinterpret_cast<Context*>(const_cast<CERT_CONTEXT*>(p));
  return c->magic == kContextMagic ? c : nullptr;
}

namespace {

Context* MakeContext(const CertData* data, const CertView& view, Store* store, size_t index) {
  auto* c = new Context;
  c->magic = kContextMagic;
  c->store = store;
  c->cert.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  c->cert.hCertStore = store;
  RebindContext(c, data, view, index);
  return c;
}

}  // namespace

Context* NewContext(std::shared_ptr<const CertData> data) {
  Context* c = MakeContext(data.get(), ViewOf(*data), nullptr, 0);
  c->owned = std::move(data);
  return c;
}

Context* NewStoreContext(const CertData* data, const CertView& view, Store* store, size_t index) {
  Context* c = MakeContext(data, view, store, index);
  RetainStore(store);
  return c;
}

}  // namespace zmr_host

using namespace zmr_host;

// X509_ASN_ENCODING only is accepted as the certificate encoding (the message part of the type
// is ignored). The bytes must be exactly one certificate: trailing bytes are refused.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded) {
  DWORD err = 0;
  if (ZmrFaultFires("CertCreateCertificateContext", &err)) {
    SetLastError(err != 0 ? err : CRYPT_E_ASN1_BADTAG);
    return nullptr;
  }
  if ((dwCertEncodingType & 0xFFFF) != X509_ASN_ENCODING) {
    SetLastError(E_INVALIDARG);
    return nullptr;
  }
  try {
    auto data = DecodeCertificate(pbCertEncoded, cbCertEncoded, &err);
    if (!data) {
      SetLastError(err);
      return nullptr;
    }
    Context* c = NewContext(std::move(data));
    c->cert.dwCertEncodingType = dwCertEncodingType;
    return &c->cert;
  } catch (const std::bad_alloc&) {
    SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
    return nullptr;
  }
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
  Context* c = ContextOf(pCertContext);
  if (c == nullptr) return nullptr;
  c->refs.fetch_add(1);
  return pCertContext;
}

// Always TRUE, as Windows answers; a null context is allowed.
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
  Context* c = ContextOf(pCertContext);
  if (c == nullptr) return TRUE;
  if (c->refs.fetch_sub(1) == 1) {
    Store* store = c->store;
    c->magic = 0;
    delete c;
    if (store != nullptr) ReleaseStore(store);
  }
  return TRUE;
}

// Only CERT_KEY_PROV_INFO_PROP_ID, from the .keyprov file beside the store file as it is now.
// The result is one block: the structure followed by its strings, as Windows lays it out.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData,
                                       DWORD* pcbData) {
  DWORD err = 0;
  if (ZmrFaultFires("CertGetCertificateContextProperty", &err)) {
    SetLastError(err != 0 ? err : CRYPT_E_NOT_FOUND);
    return FALSE;
  }
  Context* c = ContextOf(pCertContext);
  if (c == nullptr || pcbData == nullptr) {
    SetLastError(E_INVALIDARG);
    return FALSE;
  }
  if (dwPropId != CERT_KEY_PROV_INFO_PROP_ID ||
      (c->data->sourcePath.empty() && c->data->tokenContainer.empty())) {
    SetLastError(CRYPT_E_NOT_FOUND);
    return FALSE;
  }
  std::string path = c->data->sourcePath;
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  path += ".keyprov";
  Keyprov record;
  try {
    if (!c->data->tokenContainer.empty()) {
      record.container = c->data->tokenContainer;
      record.provider = zmr_token::kProviderName;
    } else if (!KeyprovOf(path, &record)) {
      SetLastError(CRYPT_E_NOT_FOUND);
      return FALSE;
    }
  } catch (const std::bad_alloc&) {
    SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
    return FALSE;
  }
  const std::u16string& container = record.container;
  const std::u16string& provider = record.provider;
  const DWORD type = record.type;
  const DWORD keySpec = record.keySpec;

  size_t need = sizeof(CRYPT_KEY_PROV_INFO) + (container.size() + 1) * sizeof(WCHAR);
  if (!provider.empty()) need += (provider.size() + 1) * sizeof(WCHAR);
  if (pvData == nullptr) {
    *pcbData = static_cast<DWORD>(need);
    return TRUE;
  }
  if (*pcbData < need) {
    *pcbData = static_cast<DWORD>(need);
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  auto* info = static_cast<CRYPT_KEY_PROV_INFO*>(pvData);
  std::memset(info, 0, sizeof *info);
  auto* strings = reinterpret_cast<WCHAR*>(info + 1);
  std::memcpy(strings, container.c_str(), (container.size() + 1) * sizeof(WCHAR));
  info->pwszContainerName = strings;
  if (!provider.empty()) {
    WCHAR* prov = strings + container.size() + 1;
    std::memcpy(prov, provider.c_str(), (provider.size() + 1) * sizeof(WCHAR));
    info->pwszProvName = prov;
  }
  info->dwProvType = type;
  info->dwKeySpec = keySpec;
  *pcbData = static_cast<DWORD>(need);
  return TRUE;
}

// The key-usage extension's bits, first byte first; FALSE with last error 0 and the caller's bytes
// zeroed when the certificate has no such extension.
BOOL CertGetIntendedKeyUsage(DWORD dwCertEncodingType, PCERT_INFO pCertInfo, BYTE* pbKeyUsage,
                             DWORD cbKeyUsage) {
  DWORD err = 0;
  if (ZmrFaultFires("CertGetIntendedKeyUsage", &err)) {
    if (pbKeyUsage != nullptr) std::memset(pbKeyUsage, 0, cbKeyUsage);
    SetLastError(err);
    return FALSE;
  }
  if (pbKeyUsage != nullptr) std::memset(pbKeyUsage, 0, cbKeyUsage);
  if (pCertInfo == nullptr) {
    SetLastError(E_INVALIDARG);
    return FALSE;
  }
  for (DWORD i = 0; i < pCertInfo->cExtension; ++i) {
    const CERT_EXTENSION& e = pCertInfo->rgExtension[i];
    if (e.pszObjId == nullptr || std::strcmp(e.pszObjId, szOID_KEY_USAGE) != 0) continue;
    DerReader r(e.Value.pbData, e.Value.cbData);
    DerItem bits;
    if (!r.Next(&bits) || bits.tag != 0x03 || bits.contentLen < 1) {
      SetLastError(CRYPT_E_ASN1_BADTAG);
      return FALSE;
    }
    size_t n = bits.contentLen - 1;
    if (pbKeyUsage != nullptr)
      std::memcpy(pbKeyUsage, bits.content + 1, n < cbKeyUsage ? n : cbKeyUsage);
    return TRUE;
  }
  SetLastError(0);
  return FALSE;
}
