// CryptEncodeObject for PKCS7_SIGNER_INFO, the one structure our encoder has the platform encode.
// Other structure types are not provided (ERROR_FILE_NOT_FOUND, as for a type without an encoder).
#include "platform/host/advapi32/crypt_internal.h"
#include "platform/host/base/fault.h"

using namespace hostcrypt;

namespace {

// A blob that must hold exactly one DER element (a Name, parameters, an attribute value).
bool IsOneElement(const CRYPTOAPI_BLOB& blob) {
  return blob.pbData != nullptr && blob.cbData > 0 &&
         DerElementLength(blob.pbData, blob.cbData) == blob.cbData;
}

// INTEGER from CryptoAPI's least-significant-first two's complement blob; an empty blob is 0.
void AddIntegerLsbFirst(DerWriter& parent, const CRYPT_INTEGER_BLOB& blob) {
  DerWriter integer(parent, 0x02);
  for (DWORD i = blob.cbData; i > 0; --i) integer.AddByte(blob.pbData[i - 1]);
  if (blob.cbData == 0) integer.AddByte(0);
}

void AddSmallInteger(DerWriter& parent, DWORD value) {
  DerWriter integer(parent, 0x02);
  bool started = false;
  for (int shift = 24; shift >= 0; shift -= 8) {
    BYTE b = static_cast<BYTE>(value >> shift);
    // Minimal two's complement: skip leading octets that carry no information.
    if (!started && b == 0 && shift > 0) continue;
    if (!started && (b & 0x80) != 0) integer.AddByte(0);
    started = true;
    integer.AddByte(b);
  }
}

// The identifier's content octets (X.690 8.19) for a dotted text of small arcs; false, writing
// nothing, for anything else (OpenSSL then decides).
bool AddSmallOid(DerWriter& parent, const char* dotted) {
  constexpr std::uint64_t kArcLimit = std::uint64_t{1} << 56;
  std::uint64_t arcs[32];
  int count = 0;
  for (const char* p = dotted;;) {
    if (*p < '0' || *p > '9' || count == 32) return false;
    std::uint64_t arc = 0;
    while (*p >= '0' && *p <= '9') {
      arc = arc * 10 + static_cast<std::uint64_t>(*p++ - '0');
      if (arc >= kArcLimit) return false;
    }
    arcs[count++] = arc;
    if (*p == '\0') break;
    if (*p++ != '.') return false;
  }
  if (count < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) return false;
  BYTE content[32 * 9];
  std::size_t n = 0;
  for (int i = 1; i < count; ++i) {
    const std::uint64_t value = i == 1 ? arcs[0] * 40 + arcs[1] : arcs[i];
    BYTE groups[9];
    int k = 0;
    std::uint64_t v = value;
    do {
      groups[k++] = static_cast<BYTE>(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    while (k > 0) {
      --k;
      content[n++] = static_cast<BYTE>(groups[k] | (k > 0 ? 0x80 : 0));
    }
  }
  parent.AddElement(0x06, content, n);
  return true;
}

}  // namespace

namespace hostcrypt {

bool AddOid(DerWriter& parent, const char* dotted) {
  if (dotted == nullptr || *dotted == '\0') return false;
  // Every signing writes several identifiers: the common ones go without OpenSSL's object table.
  if (AddSmallOid(parent, dotted)) return true;
  // Numeric form only: a name such as "sha1" is not an identifier here, as in CryptoAPI.
  ASN1_OBJECT* obj = OBJ_txt2obj(dotted, 1);
  if (obj == nullptr) return false;
  const int length = i2d_ASN1_OBJECT(obj, nullptr);
  bool ok = length > 0;
  if (ok) {
    Bytes der(static_cast<size_t>(length));
    unsigned char* p = der.data();
    ok = i2d_ASN1_OBJECT(obj, &p) == length;
    if (ok) parent.AddBytes(der.data(), der.size());
  }
  ASN1_OBJECT_free(obj);
  return ok;
}

// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
// (RFC 5280 4.1.1.2). Empty parameters are written as NULL, as CryptoAPI writes them.
DWORD AddAlgorithm(DerWriter& parent, const CRYPT_ALGORITHM_IDENTIFIER& alg) {
  if (alg.Parameters.cbData != 0 && !IsOneElement(alg.Parameters)) return CRYPT_E_ASN1_ERROR;
  DerWriter algorithm(parent, 0x30);
  if (!AddOid(algorithm, alg.pszObjId)) return CRYPT_E_ASN1_ERROR;
  if (alg.Parameters.cbData == 0) {
    algorithm.AddElement(0x05, nullptr, 0);
  } else {
    algorithm.AddBytes(alg.Parameters.pbData, alg.Parameters.cbData);
  }
  return 0;
}

DWORD AddAttributes(DerWriter& parent, BYTE tag, const CRYPT_ATTRIBUTES& attributes) {
  if (attributes.cAttr > 0 && attributes.rgAttr == nullptr) return static_cast<DWORD>(E_INVALIDARG);
  for (DWORD i = 0; i < attributes.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attr = attributes.rgAttr[i];
    if (attr.cValue > 0 && attr.rgValue == nullptr) return static_cast<DWORD>(E_INVALIDARG);
    for (DWORD v = 0; v < attr.cValue; ++v) {
      if (!IsOneElement(attr.rgValue[v])) return CRYPT_E_ASN1_ERROR;
    }
  }
  // Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, values SET OF AttributeValue }
  // (RFC 2315 6.5 via X.501); both SET OF are written in DER order.
  DerWriter set(parent, tag, DerWriter::kNoLimit, true);
  for (DWORD i = 0; i < attributes.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attr = attributes.rgAttr[i];
    DerWriter attribute(set, 0x30);
    if (!AddOid(attribute, attr.pszObjId)) return CRYPT_E_ASN1_ERROR;
    DerWriter values(attribute, 0x31, DerWriter::kNoLimit, true);
    for (DWORD v = 0; v < attr.cValue; ++v) {
      values.AddBytes(attr.rgValue[v].pbData, attr.rgValue[v].cbData);
    }
  }
  return 0;
}

DWORD AddSignerInfo(DerWriter& parent, const CMSG_SIGNER_INFO& info) {
  // SignerInfo ::= SEQUENCE {
  //   version Version,
  //   issuerAndSerialNumber IssuerAndSerialNumber,
  //   digestAlgorithm DigestAlgorithmIdentifier,
  //   authenticatedAttributes [0] IMPLICIT Attributes OPTIONAL,
  //   digestEncryptionAlgorithm DigestEncryptionAlgorithmIdentifier,
  //   encryptedDigest EncryptedDigest,
  //   unauthenticatedAttributes [1] IMPLICIT Attributes OPTIONAL }      (RFC 2315 9.2)
  if (!IsOneElement(info.Issuer) || info.Issuer.pbData[0] != 0x30) return CRYPT_E_ASN1_ERROR;
  if (info.SerialNumber.cbData > 0 && info.SerialNumber.pbData == nullptr)
    return static_cast<DWORD>(E_INVALIDARG);
  if (info.EncryptedHash.cbData > 0 && info.EncryptedHash.pbData == nullptr)
    return static_cast<DWORD>(E_INVALIDARG);

  DerWriter signerInfo(parent, 0x30);
  AddSmallInteger(signerInfo, info.dwVersion);
  {
    // IssuerAndSerialNumber ::= SEQUENCE { issuer Name, serialNumber CertificateSerialNumber }
    DerWriter issuerAndSerial(signerInfo, 0x30);
    issuerAndSerial.AddBytes(info.Issuer.pbData, info.Issuer.cbData);
    AddIntegerLsbFirst(issuerAndSerial, info.SerialNumber);
  }
  DWORD err = AddAlgorithm(signerInfo, info.HashAlgorithm);
  if (err != 0) return err;
  if (info.AuthAttrs.cAttr > 0) {
    err = AddAttributes(signerInfo, 0xA0, info.AuthAttrs);
    if (err != 0) return err;
  }
  err = AddAlgorithm(signerInfo, info.HashEncryptionAlgorithm);
  if (err != 0) return err;
  signerInfo.AddElement(0x04, info.EncryptedHash.pbData, info.EncryptedHash.cbData);
  if (info.UnauthAttrs.cAttr > 0) {
    err = AddAttributes(signerInfo, 0xA1, info.UnauthAttrs);
    if (err != 0) return err;
  }
  return 0;
}

DWORD EncodeSignerInfo(const CMSG_SIGNER_INFO& info, Bytes* out) {
  out->clear();
  DerWriter writer(out);
  const DWORD err = AddSignerInfo(writer, info);
  if (err == 0 && writer.Failed()) return CRYPT_E_ASN1_ERROR;
  return err;
}

}  // namespace hostcrypt

BOOL CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo,
                       BYTE* pbEncoded, DWORD* pcbEncoded) {
  DWORD fault = 0;
  if (ZmrFaultFires("CryptEncodeObject", &fault))
    return Fail(fault != 0 ? fault : CRYPT_E_ASN1_ERROR);
  if (pcbEncoded == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if ((dwCertEncodingType & (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)) == 0 ||
      lpszStructType != PKCS7_SIGNER_INFO)
    return Fail(ERROR_FILE_NOT_FOUND);
  if (pvStructInfo == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  Bytes der;
  DWORD err = EncodeSignerInfo(*static_cast<const CMSG_SIGNER_INFO*>(pvStructInfo), &der);
  if (err != 0) {
    *pcbEncoded = 0;
    return Fail(err);
  }
  return CopyOut(der.data(), der.size(), pbEncoded, pcbEncoded);
}
