// CryptEncodeObject for PKCS7_SIGNER_INFO, the one structure we have the platform encode.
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
void AppendIntegerLsbFirst(Bytes& out, const CRYPT_INTEGER_BLOB& blob) {
  Bytes content;
  for (DWORD i = blob.cbData; i > 0; --i) content.push_back(blob.pbData[i - 1]);
  if (content.empty()) content.push_back(0);
  DerAppendTlv(out, 0x02, content);
}

void AppendSmallInteger(Bytes& out, DWORD value) {
  Bytes content;
  for (int shift = 24; shift >= 0; shift -= 8) {
    BYTE b = static_cast<BYTE>(value >> shift);
    // Minimal two's complement: skip leading octets that carry no information.
    if (content.empty() && b == 0 && shift > 0) continue;
    if (content.empty() && (b & 0x80) != 0) content.push_back(0);
    content.push_back(b);
  }
  DerAppendTlv(out, 0x02, content);
}

}  // namespace

namespace hostcrypt {

// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
// (RFC 5280 4.1.1.2). Empty parameters are written as NULL, as CryptoAPI writes them.
DWORD DerAppendAlgorithm(Bytes& out, const CRYPT_ALGORITHM_IDENTIFIER& alg) {
  Bytes content;
  if (!DerAppendOid(content, alg.pszObjId)) return CRYPT_E_ASN1_ERROR;
  if (alg.Parameters.cbData == 0) {
    content.push_back(0x05);
    content.push_back(0x00);
  } else {
    if (!IsOneElement(alg.Parameters)) return CRYPT_E_ASN1_ERROR;
    content.insert(content.end(), alg.Parameters.pbData,
                   alg.Parameters.pbData + alg.Parameters.cbData);
  }
  DerAppendTlv(out, 0x30, content);
  return 0;
}

DWORD EncodeAttributes(BYTE tag, const CRYPT_ATTRIBUTES& attributes, Bytes* out) {
  if (attributes.cAttr > 0 && attributes.rgAttr == nullptr) return static_cast<DWORD>(E_INVALIDARG);
  // Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, values SET OF AttributeValue }
  // (RFC 2315 6.5 via X.501); both SET OF are written in DER order.
  std::vector<Bytes> members;
  for (DWORD i = 0; i < attributes.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attr = attributes.rgAttr[i];
    if (attr.cValue > 0 && attr.rgValue == nullptr) return static_cast<DWORD>(E_INVALIDARG);
    Bytes content;
    if (!DerAppendOid(content, attr.pszObjId)) return CRYPT_E_ASN1_ERROR;
    std::vector<Bytes> values;
    for (DWORD v = 0; v < attr.cValue; ++v) {
      if (!IsOneElement(attr.rgValue[v])) return CRYPT_E_ASN1_ERROR;
      values.emplace_back(attr.rgValue[v].pbData, attr.rgValue[v].pbData + attr.rgValue[v].cbData);
    }
    Bytes set = DerSetOf(0x31, std::move(values));
    content.insert(content.end(), set.begin(), set.end());
    Bytes member;
    DerAppendTlv(member, 0x30, content);
    members.push_back(std::move(member));
  }
  *out = DerSetOf(tag, std::move(members));
  return 0;
}

DWORD EncodeSignerInfo(const CMSG_SIGNER_INFO& info, Bytes* out) {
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

  Bytes content;
  AppendSmallInteger(content, info.dwVersion);
  // IssuerAndSerialNumber ::= SEQUENCE { issuer Name, serialNumber CertificateSerialNumber }
  Bytes issuerAndSerial(info.Issuer.pbData, info.Issuer.pbData + info.Issuer.cbData);
  AppendIntegerLsbFirst(issuerAndSerial, info.SerialNumber);
  DerAppendTlv(content, 0x30, issuerAndSerial);
  DWORD err = DerAppendAlgorithm(content, info.HashAlgorithm);
  if (err != 0) return err;
  if (info.AuthAttrs.cAttr > 0) {
    Bytes attrs;
    err = EncodeAttributes(0xA0, info.AuthAttrs, &attrs);
    if (err != 0) return err;
    content.insert(content.end(), attrs.begin(), attrs.end());
  }
  err = DerAppendAlgorithm(content, info.HashEncryptionAlgorithm);
  if (err != 0) return err;
  DerAppendTlv(content, 0x04, info.EncryptedHash.pbData, info.EncryptedHash.cbData);
  if (info.UnauthAttrs.cAttr > 0) {
    Bytes attrs;
    err = EncodeAttributes(0xA1, info.UnauthAttrs, &attrs);
    if (err != 0) return err;
    content.insert(content.end(), attrs.begin(), attrs.end());
  }
  out->clear();
  DerAppendTlv(*out, 0x30, content);
  return 0;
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
