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
  if (!OidText(id.content, id.contentLen, oid)) return false;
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

// Two digits at p, or -1.
int Digits2(const BYTE* p) {
  if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return -1;
  return (p[0] - '0') * 10 + (p[1] - '0');
}

// A UTCTime or GeneralizedTime in its DER form (seconds, 'Z', no fraction); false otherwise.
bool ReadDerTime(const DerItem& item, FILETIME* out) {
  const BYTE* p = item.content;
  int year = 0;
  if (item.tag == 0x17 && item.contentLen == 13) {
    year = Digits2(p);
    if (year < 0) return false;
    year += year < 50 ? 2000 : 1900;
    p += 2;
  } else if (item.tag == 0x18 && item.contentLen == 15) {
    const int hi = Digits2(p), lo = Digits2(p + 2);
    if (hi < 0 || lo < 0) return false;
    year = hi * 100 + lo;
    p += 4;
  } else {
    return false;
  }
  const int mon = Digits2(p), day = Digits2(p + 2), hour = Digits2(p + 4), min = Digits2(p + 6),
            sec = Digits2(p + 8);
  if (p[10] != 'Z' || mon < 1 || mon > 12 || day < 1 || hour < 0 || hour > 23 || min < 0 ||
      min > 59 || sec < 0 || sec > 59)
    return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[mon - 1] + (mon == 2 && leap ? 1 : 0)) return false;
  // Days since 1970-01-01 (proleptic Gregorian calendar).
  const int y = year - (mon <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (mon + (mon > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  const std::int64_t secs = days * 86400 + hour * 3600 + min * 60 + sec;
  // FILETIME counts 100 ns intervals since 1601-01-01, 11644473600 s before the Unix epoch.
  if (secs < -11644473600LL) return false;
  const std::uint64_t ticks = static_cast<std::uint64_t>(secs + 11644473600LL) * 10000000ULL;
  out->dwLowDateTime = static_cast<DWORD>(ticks);
  out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return true;
}

// Lays out CERT_INFO from the DER. With strict, also proves the whole certificate well formed
// (its outer structure, the signature, DER times), and reads the validity itself.
bool DecodeTbs(CertData* d, bool strict) {
  DerReader top(d->der.data(), d->der.size());
  DerItem cert, tbs;
  if (!top.Next(&cert) || cert.tag != 0x30 || !top.AtEnd()) return false;
  DerReader certReader(cert);
  if (!certReader.Next(&tbs) || tbs.tag != 0x30) return false;
  if (strict) {
    DerItem alg, sig;
    std::string oid;
    CRYPT_ALGORITHM_IDENTIFIER unused{};
    CRYPT_BIT_BLOB bits{};
    if (!certReader.Next(&alg) || !ReadAlgorithm(alg, &oid, &unused) || !certReader.Next(&sig) ||
        sig.tag != 0x03 || !ReadBitString(sig, &bits) || !certReader.AtEnd())
      return false;
  }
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
  d->serialOffset = static_cast<size_t>(item.content - d->der.data());
  std::reverse(d->serialLe.begin(), d->serialLe.end());
  info.SerialNumber.cbData = static_cast<DWORD>(d->serialLe.size());
  info.SerialNumber.pbData = d->serialLe.data();
  if (!r.Next(&item) || !ReadAlgorithm(item, &d->sigAlgOid, &info.SignatureAlgorithm)) return false;
  if (!r.Next(&item) || item.tag != 0x30) return false;
  info.Issuer.cbData = static_cast<DWORD>(item.wholeLen);
  info.Issuer.pbData = const_cast<BYTE*>(item.whole);
  if (!r.Next(&item) || item.tag != 0x30) return false;
  if (strict) {
    DerReader validity(item);
    DerItem from, to;
    if (!validity.Next(&from) || !validity.Next(&to) || !validity.AtEnd() ||
        !ReadDerTime(from, &info.NotBefore) || !ReadDerTime(to, &info.NotAfter))
      return false;
  }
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
        d->extOids.emplace_back();
        if (!OidText(id.content, id.contentLen, &d->extOids.back())) return false;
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

// Empties what DecodeTbs fills, keeping the storage.
void Clear(CertData* d) {
  d->info = CERT_INFO{};
  d->serialLe.clear();
  d->serialOffset = 0;
  d->sigAlgOid.clear();
  d->spkAlgOid.clear();
  d->extOids.clear();
  d->extensions.clear();
}

// Lays out CERT_INFO from d->der, which must be exactly one certificate.
bool Decode(CertData* d) {
  const BYTE* der = d->der.data();
  const size_t n = d->der.size();
  if (der == nullptr || n == 0 || n > 0x7FFFFFFF) return false;
  // Our own walk reads the whole structure in DER, times included; only what it does not take
  // goes to OpenSSL, which decides then (decoding the key too, at many times the cost).
  Clear(d);
  if (DecodeTbs(d, true)) return true;
  const unsigned char* p = der;
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(n));
  if (x == nullptr) return false;
  const bool whole = p == der + n;
  Clear(d);
  const bool ok = whole && DecodeTbs(d, false);
  if (ok) {
    d->info.NotBefore = ToFileTime(X509_get0_notBefore(x));
    d->info.NotAfter = ToFileTime(X509_get0_notAfter(x));
  }
  X509_free(x);
  return ok;
}

}  // namespace

std::shared_ptr<CertData> DecodeCertificate(const BYTE* der, size_t n, DWORD* error) {
  *error = CRYPT_E_ASN1_BADTAG;
  if (der == nullptr || n == 0 || n > 0x7FFFFFFF) return nullptr;
  auto d = std::make_shared<CertData>();
  d->der.Assign(der, n);
  if (!Decode(d.get())) return nullptr;
  *error = 0;
  return d;
}

std::shared_ptr<CertData> DecodeSharedCertificate(std::shared_ptr<const BYTE[]> block,
                                                  const BYTE* der, size_t n) {
  auto d = std::make_shared<CertData>();
  d->der.Share(std::move(block), der, n);
  return Decode(d.get()) ? d : nullptr;
}

}  // namespace zmr_host
