// Host certificate contexts: decoding, reference counts, the key-provider property and the key
// usage. A context shares its decoded certificate with every other context of the same file, so
// a store scan allocates small wrappers and parses nothing twice. CERT_INFO is decoded from the
// DER itself so that its blobs are the certificate's own bytes (serial number least significant
// byte first, names as their DER encodings), as Windows gives them.
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>

#include "platform/host/crypt32/cert_internal.h"
#include "platform/host/base/fault.h"
#include "platform/host/base/utf.h"

namespace zmr_host {

bool DerReader::Next(DerItem* item) {
  if (end_ - p_ < 2) return false;
  const BYTE* start = p_;
  BYTE tag = p_[0];
  if ((tag & 0x1F) == 0x1F) return false;  // multi-byte tags do not occur in X.509
  size_t len = p_[1];
  const BYTE* q = p_ + 2;
  if (len & 0x80) {
    size_t octets = len & 0x7F;
    if (octets == 0 || octets > 4 || static_cast<size_t>(end_ - q) < octets) return false;
    len = 0;
    for (size_t i = 0; i < octets; ++i) len = (len << 8) | *q++;
  }
  if (static_cast<size_t>(end_ - q) < len) return false;
  item->tag = tag;
  item->content = q;
  item->contentLen = len;
  item->whole = start;
  item->wholeLen = static_cast<size_t>(q - start) + len;
  p_ = q + len;
  return true;
}

bool DerReader::Peek(BYTE* tag) const {
  if (p_ >= end_) return false;
  *tag = *p_;
  return true;
}

std::string OidToString(const BYTE* p, size_t n) {
  if (n == 0) return std::string();
  std::string out;
  std::uint64_t value = 0;
  bool first = true;
  for (size_t i = 0; i < n; ++i) {
    if (value > (UINT64_MAX >> 7)) return std::string();
    value = (value << 7) | (p[i] & 0x7F);
    if (p[i] & 0x80) continue;
    if (first) {
      // X.690 8.19.4: the first subidentifier packs the first two arcs.
      std::uint64_t a = value < 40 ? 0 : value < 80 ? 1 : 2;
      out = std::to_string(a);
      out += '.';
      out += std::to_string(value - a * 40);
      first = false;
    } else {
      out += '.';
      out += std::to_string(value);
    }
    value = 0;
  }
  if (p[n - 1] & 0x80) return std::string();
  return out;
}

namespace {

bool ReadAlgorithm(const DerItem& seq, std::string* oid, CRYPT_ALGORITHM_IDENTIFIER* alg) {
  if (seq.tag != 0x30) return false;
  DerReader r(seq);
  DerItem id;
  if (!r.Next(&id) || id.tag != 0x06) return false;
  *oid = OidToString(id.content, id.contentLen);
  if (oid->empty()) return false;
  DerItem params;
  if (r.Next(&params)) {
    alg->Parameters.cbData = static_cast<DWORD>(params.wholeLen);
    alg->Parameters.pbData = const_cast<BYTE*>(params.whole);
  }
  return true;
}

bool ReadBitString(const DerItem& item, CRYPT_BIT_BLOB* blob) {
  if (item.contentLen < 1 || item.content[0] > 7) return false;
  blob->cUnusedBits = item.content[0];
  blob->cbData = static_cast<DWORD>(item.contentLen - 1);
  blob->pbData = const_cast<BYTE*>(item.content + 1);
  return true;
}

FILETIME ToFileTime(const ASN1_TIME* t) {
  FILETIME ft{0, 0};
  struct tm tmv {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tmv) != 1) return ft;
  std::int64_t secs = static_cast<std::int64_t>(timegm(&tmv));
  // FILETIME counts 100 ns intervals since 1601-01-01, 11644473600 s before the Unix epoch.
  std::uint64_t ticks = static_cast<std::uint64_t>(secs + 11644473600LL) * 10000000ULL;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

bool DecodeTbs(CertData* d) {
  DerReader top(d->der.data(), d->der.size());
  DerItem cert, tbs;
  if (!top.Next(&cert) || cert.tag != 0x30 || !top.AtEnd()) return false;
  DerReader certReader(cert);
  if (!certReader.Next(&tbs) || tbs.tag != 0x30) return false;
  DerReader r(tbs);
  DerItem item;
  CERT_INFO& info = d->info;
  BYTE tag = 0;
  info.dwVersion = 0;
  if (r.Peek(&tag) && tag == 0xA0) {
    r.Next(&item);
    DerReader v(item);
    DerItem vi;
    if (!v.Next(&vi) || vi.tag != 0x02 || vi.contentLen != 1) return false;
    info.dwVersion = vi.content[0];
  }
  if (!r.Next(&item) || item.tag != 0x02 || item.contentLen == 0) return false;
  d->serialLe.assign(item.content, item.content + item.contentLen);
  std::reverse(d->serialLe.begin(), d->serialLe.end());
  info.SerialNumber.cbData = static_cast<DWORD>(d->serialLe.size());
  info.SerialNumber.pbData = d->serialLe.data();
  if (!r.Next(&item) || !ReadAlgorithm(item, &d->sigAlgOid, &info.SignatureAlgorithm)) return false;
  if (!r.Next(&item) || item.tag != 0x30) return false;
  info.Issuer.cbData = static_cast<DWORD>(item.wholeLen);
  info.Issuer.pbData = const_cast<BYTE*>(item.whole);
  if (!r.Next(&item) || item.tag != 0x30) return false;  // validity: times come from OpenSSL
  if (!r.Next(&item) || item.tag != 0x30) return false;
  info.Subject.cbData = static_cast<DWORD>(item.wholeLen);
  info.Subject.pbData = const_cast<BYTE*>(item.whole);
  if (!r.Next(&item) || item.tag != 0x30) return false;
  {
    DerReader spki(item);
    DerItem alg, key;
    if (!spki.Next(&alg) ||
        !ReadAlgorithm(alg, &d->spkAlgOid, &info.SubjectPublicKeyInfo.Algorithm) ||
        !spki.Next(&key) || key.tag != 0x03 ||
        !ReadBitString(key, &info.SubjectPublicKeyInfo.PublicKey))
      return false;
  }
  while (r.Next(&item)) {
    if (item.tag == 0x81) {
      if (!ReadBitString(item, &info.IssuerUniqueId)) return false;
    } else if (item.tag == 0x82) {
      if (!ReadBitString(item, &info.SubjectUniqueId)) return false;
    } else if (item.tag == 0xA3) {
      DerReader wrap(item);
      DerItem seq;
      if (!wrap.Next(&seq) || seq.tag != 0x30) return false;
      DerReader exts(seq);
      DerItem ext;
      while (exts.Next(&ext)) {
        if (ext.tag != 0x30) return false;
        DerReader er(ext);
        DerItem id, next;
        if (!er.Next(&id) || id.tag != 0x06 || !er.Next(&next)) return false;
        CERT_EXTENSION ce{};
        if (next.tag == 0x01) {
          ce.fCritical = next.contentLen == 1 && next.content[0] != 0;
          if (!er.Next(&next)) return false;
        }
        if (next.tag != 0x04) return false;
        ce.Value.cbData = static_cast<DWORD>(next.contentLen);
        ce.Value.pbData = const_cast<BYTE*>(next.content);
        d->extOids.push_back(OidToString(id.content, id.contentLen));
        if (d->extOids.back().empty()) return false;
        d->extensions.push_back(ce);
      }
    } else {
      return false;
    }
  }
  // The OID strings are final now: point the structures at them.
  info.SignatureAlgorithm.pszObjId = d->sigAlgOid.data();
  info.SubjectPublicKeyInfo.Algorithm.pszObjId = d->spkAlgOid.data();
  for (size_t i = 0; i < d->extensions.size(); ++i)
    d->extensions[i].pszObjId = d->extOids[i].data();
  info.cExtension = static_cast<DWORD>(d->extensions.size());
  info.rgExtension = d->extensions.empty() ? nullptr : d->extensions.data();
  return true;
}

std::u16string ReadKeyprovField(const std::string& text, const char* key, bool* found) {
  std::string prefix = std::string(key) + "=";
  size_t pos = 0;
  *found = false;
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, prefix.size(), prefix) == 0) {
      *found = true;
      return ZmrHostUtf16(line.substr(prefix.size()));
    }
    pos = eol + 1;
  }
  return std::u16string();
}

DWORD ReadDword(const std::u16string& s, DWORD fallback) {
  if (s.empty()) return fallback;
  DWORD v = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return fallback;
    v = v * 10 + static_cast<DWORD>(c - u'0');
  }
  return v;
}

// The parsed key-provider record of a certificate file.
struct Keyprov {
  bool valid = false;  // false: the file names no container
  std::u16string container, provider;
  DWORD type = PROV_RSA_FULL;
  DWORD keySpec = AT_SIGNATURE;
};

Keyprov ParseKeyprov(const std::string& text) {
  Keyprov k;
  bool has = false;
  k.container = ReadKeyprovField(text, "container", &has);
  if (!has || k.container.empty()) return k;
  k.valid = true;
  k.provider = ReadKeyprovField(text, "provider", &has);
  k.type = ReadDword(ReadKeyprovField(text, "type", &has), PROV_RSA_FULL);
  k.keySpec = ReadDword(ReadKeyprovField(text, "keyspec", &has), AT_SIGNATURE);
  return k;
}

// Records parsed in this process, by .keyprov path; signing asks for the property more than once.
// Bounded: past the capacity the cache starts again.
class KeyprovCache {
 public:
  static constexpr size_t kCapacity = 256;

  // The record of the file as it is now; false when there is none (missing, unreadable, or no
  // container named).
  bool Get(const std::string& path, Keyprov* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    struct stat st {};
    auto it = entries_.find(path);
    if (stat(path.c_str(), &st) != 0) {
      if (it != entries_.end()) entries_.erase(it);
      return false;
    }
    if (it != entries_.end() && it->second.ConfirmedBy(st)) {
      *out = it->second.value;
      return out->valid;
    }
    FileSnapshot<> snap;
    // Far more than any record: a bigger file is none.
    constexpr size_t kMaxKeyprovFile = 64 * 1024;
    if (ReadSnapshot(path, kMaxKeyprovFile, &snap) != SnapshotError::none) {
      if (it != entries_.end()) entries_.erase(it);
      return false;
    }
    if (it == entries_.end()) {
      if (entries_.size() >= kCapacity) entries_.clear();
      it = entries_.emplace(path, Entry()).first;
    }
    if (!it->second.Matches(snap)) it->second.value = ParseKeyprov(snap.bytes);
    it->second.Record(std::move(snap));
    *out = it->second.value;
    return out->valid;
  }

 private:
  using Entry = FileCacheEntry<Keyprov>;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

KeyprovCache& Keyprovs() {
  static auto* cache = new KeyprovCache;
  return *cache;
}

}  // namespace

std::shared_ptr<CertData> DecodeCertificate(const BYTE* der, size_t n, DWORD* error) {
  *error = CRYPT_E_ASN1_BADTAG;
  if (der == nullptr || n == 0 || n > 0x7FFFFFFF) return nullptr;
  // OpenSSL decides what a certificate is; our own walk only lays out CERT_INFO.
  const unsigned char* p = der;
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(n));
  if (x == nullptr) return nullptr;
  bool whole = p == der + n;
  auto d = std::make_shared<CertData>();
  d->der.assign(der, der + n);
  bool ok = whole && DecodeTbs(d.get());
  if (ok) {
    d->info.NotBefore = ToFileTime(X509_get0_notBefore(x));
    d->info.NotAfter = ToFileTime(X509_get0_notAfter(x));
  }
  X509_free(x);
  if (!ok) return nullptr;
  *error = 0;
  return d;
}

Context* ContextOf(PCCERT_CONTEXT p) {
  if (p == nullptr) return nullptr;
  auto* c = reinterpret_cast<Context*>(const_cast<CERT_CONTEXT*>(p));
  return c->magic == kContextMagic ? c : nullptr;
}

Context* NewContext(std::shared_ptr<const CertData> data, Store* store, size_t index) {
  auto* c = new Context;
  c->magic = kContextMagic;
  c->data = std::move(data);
  c->store = store;
  c->index = index;
  c->cert.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  c->cert.pbCertEncoded = const_cast<BYTE*>(c->data->der.data());
  c->cert.cbCertEncoded = static_cast<DWORD>(c->data->der.size());
  c->cert.pCertInfo = const_cast<CERT_INFO*>(&c->data->info);
  c->cert.hCertStore = store;
  if (store != nullptr) RetainStore(store);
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
    Context* c = NewContext(std::move(data), nullptr, 0);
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
  if (dwPropId != CERT_KEY_PROV_INFO_PROP_ID || c->data->sourcePath.empty()) {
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
    if (!Keyprovs().Get(path, &record)) {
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
