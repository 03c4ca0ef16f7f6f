// X.509 certificates decoded for CERT_INFO. OpenSSL decides what a certificate is; CERT_INFO is
// laid out from the DER itself so that its blobs are the certificate's own bytes (serial number
// least significant byte first, names as their DER encodings), as Windows gives them.
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>

#include "platform/host/crypt32/cert_internal.h"

namespace zmr_host {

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

}  // namespace zmr_host
