// CryptVerifyMessageSignature: verifies one signer of a PKCS #7 or CMS SignedData against its
// certificate: RSA PKCS #1 v1.5 or ECDSA, with the digest that the signer's digest identifier
// names (SHA-1, also as sha1WithRSAEncryption; SHA-2; MD5). The signer's certificate is the one
// with its issuer and serial number, or with its subject key identifier. With authenticated
// attributes the messageDigest attribute must match the content and the signature covers the
// attributes (RFC 2315 9.3, 9.4; RFC 5652 5.4). A detached signature has no content here, so it
// is verified over empty content, as Windows does; validity period, chain and revocation are not
// checked, as Windows does not check them here either.
#include "platform/host/crypt32/crypt_pkcs7.h"
#include "platform/host/base/fault.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

using namespace hostcrypt;

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr ParseCert(const BYTE* der, size_t length) {
  const unsigned char* p = der;
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(length)));
}

Bytes IssuerDer(X509* x) {
  unsigned char* der = nullptr;
  int n = i2d_X509_NAME(X509_get_issuer_name(x), &der);
  if (n <= 0) return Bytes();
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

Bytes SerialContent(X509* x) {
  unsigned char* der = nullptr;
  int n = i2d_ASN1_INTEGER(X509_get0_serialNumber(x), &der);
  if (n <= 0) return Bytes();
  Bytes tlv(der, der + n);
  OPENSSL_free(der);
  size_t header = tlv[1] < 0x80 ? 2 : 2 + (tlv[1] & 0x7F);
  return Bytes(tlv.begin() + static_cast<long>(header), tlv.end());
}

bool IsRsaSignatureOid(const std::string& oid) {
  // rsaEncryption, or one of the PKCS #1 signature identifiers some signers write here.
  return oid == szOID_RSA_RSA ||
         (oid.rfind("1.2.840.113549.1.1.", 0) == 0 && DigestForOid(oid.c_str()) != nullptr);
}

bool IsEcdsaSignatureOid(const std::string& oid) {
  // id-ecPublicKey, ecdsa-with-SHA1, or ecdsa-with-SHA224 to SHA512 (RFC 5758 3.2).
  return oid == "1.2.840.10045.2.1" || oid == "1.2.840.10045.4.1" || oid == "1.2.840.10045.4.3.1" ||
         oid == "1.2.840.10045.4.3.2" || oid == "1.2.840.10045.4.3.3" ||
         oid == "1.2.840.10045.4.3.4";
}

bool HasKeyId(X509* x, const Bytes& keyId) {
  const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(x);
  return id != nullptr && static_cast<size_t>(id->length) == keyId.size() &&
         std::equal(keyId.begin(), keyId.end(), id->data);
}

// The signer's certificate among those the message carries: the one whose issuer and serial
// number are the signer's, compared as encoded, or whose subject key identifier is the signer's.
Bytes FindCarriedCert(const ParsedMessage& msg, const ParsedSigner& signer) {
  for (const auto& der : msg.certificates) {
    X509Ptr x = ParseCert(der.data(), der.size());
    if (!x) continue;
    if (!signer.keyId.empty()
            ? HasKeyId(x.get(), signer.keyId)
            : IssuerDer(x.get()) == signer.issuer && SerialContent(x.get()) == signer.serial)
      return der;
  }
  return Bytes();
}

// Asks the caller's callback for the signer's certificate; it receives the signer's issuer and
// serial number and a store of the message's certificates. Returns the context or null.
PCCERT_CONTEXT AskCallback(const CRYPT_VERIFY_MESSAGE_PARA& para, const ParsedSigner& signer,
                           const BYTE* blob, DWORD cb) {
  Bytes issuer = signer.issuer;
  Bytes serial(signer.serial.rbegin(), signer.serial.rend());
  CERT_INFO id{};
  id.Issuer = CERT_NAME_BLOB{static_cast<DWORD>(issuer.size()), issuer.data()};
  id.SerialNumber = CRYPT_INTEGER_BLOB{static_cast<DWORD>(serial.size()), serial.data()};
  HCERTSTORE store = CryptGetMessageCertificates(para.dwMsgAndCertEncodingType, 0, 0, blob, cb);
  PCCERT_CONTEXT cert =
      para.pfnGetSignerCertificate(para.pvGetArg, para.dwMsgAndCertEncodingType, &id, store);
  if (store != nullptr) CertCloseStore(store, 0);
  return cert;
}

DWORD CheckSignature(const ParsedMessage& msg, const ParsedSigner& signer, EVP_PKEY* key) {
  const EVP_MD* md = DigestForOid(signer.digestOid.c_str());
  if (md == nullptr) return CRYPT_E_UNKNOWN_ALGO;
  const bool rsa = EVP_PKEY_is_a(key, "RSA") == 1;
  const bool ec = EVP_PKEY_is_a(key, "EC") == 1;
  if (!(rsa && IsRsaSignatureOid(signer.encryptionOid)) &&
      !(ec && IsEcdsaSignatureOid(signer.encryptionOid)))
    return NTE_BAD_ALGID;
  Bytes digest;
  if (!DigestBlocks(md, {{msg.content.data(), msg.content.size()}}, &digest)) return NTE_BAD_HASH;
  if (signer.hasAuthAttrs) {
    const ParsedAttribute* messageDigest = nullptr;
    for (const auto& attr : signer.authAttrs)
      if (attr.oid == szOID_RSA_messageDigest) messageDigest = &attr;
    if (messageDigest == nullptr || messageDigest->values.size() != 1)
      return CRYPT_E_AUTH_ATTR_MISSING;
    // MessageDigest ::= OCTET STRING
    Bytes expected;
    DerWriter(&expected).AddElement(0x04, digest.data(), digest.size());
    if (messageDigest->values[0] != expected) return CRYPT_E_HASH_VALUE;
    if (!DigestBlocks(md, {{signer.authAttrsDer.data(), signer.authAttrsDer.size()}}, &digest))
      return NTE_BAD_HASH;
  }
  return VerifyDigest(key, md, digest.data(), digest.size(), signer.encryptedDigest.data(),
                      signer.encryptedDigest.size());
}

}  // namespace

BOOL CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
                                 const BYTE* pbSignedBlob, DWORD cbSignedBlob, BYTE* pbDecoded,
                                 DWORD* pcbDecoded, PCCERT_CONTEXT* ppSignerCert) {
  if (ppSignerCert != nullptr) *ppSignerCert = nullptr;
  // On failure no content is reported.
  auto fail = [pcbDecoded](DWORD error) {
    if (pcbDecoded != nullptr) *pcbDecoded = 0;
    return Fail(error);
  };
  DWORD fault = 0;
  if (ZmrFaultFires("CryptVerifyMessageSignature", &fault))
    return fail(fault != 0 ? fault : NTE_BAD_SIGNATURE);
  if (pVerifyPara == nullptr || pVerifyPara->cbSize != sizeof(CRYPT_VERIFY_MESSAGE_PARA) ||
      (pVerifyPara->dwMsgAndCertEncodingType & PKCS_7_ASN_ENCODING) == 0)
    return fail(static_cast<DWORD>(E_INVALIDARG));

  ParsedMessage msg;
  DWORD err = ParseSignedMessage(pbSignedBlob, cbSignedBlob, &msg);
  if (err == CRYPT_E_INVALID_MSG_TYPE) return fail(CRYPT_E_UNEXPECTED_MSG_TYPE);
  if (err != 0) return fail(err);
  if (dwSignerIndex >= msg.signers.size()) return fail(CRYPT_E_NO_SIGNER);
  const ParsedSigner& signer = msg.signers[dwSignerIndex];

  Bytes certDer;
  if (pVerifyPara->pfnGetSignerCertificate != nullptr) {
    PCCERT_CONTEXT given = AskCallback(*pVerifyPara, signer, pbSignedBlob, cbSignedBlob);
    if (given == nullptr) return fail(CRYPT_E_SIGNER_NOT_FOUND);
    certDer.assign(given->pbCertEncoded, given->pbCertEncoded + given->cbCertEncoded);
    CertFreeCertificateContext(given);
  } else {
    certDer = FindCarriedCert(msg, signer);
  }
  if (certDer.empty()) return fail(CRYPT_E_SIGNER_NOT_FOUND);
  X509Ptr cert = ParseCert(certDer.data(), certDer.size());
  if (!cert) return fail(CRYPT_E_SIGNER_NOT_FOUND);

  err = CheckSignature(msg, signer, X509_get0_pubkey(cert.get()));
  if (err != 0) return fail(err);

  if (pcbDecoded != nullptr &&
      !CopyOut(msg.content.data(), msg.content.size(), pbDecoded, pcbDecoded))
    return FALSE;
  if (ppSignerCert != nullptr) {
    *ppSignerCert =
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certDer.data(),
                                     static_cast<DWORD>(certDer.size()));
    if (*ppSignerCert == nullptr) return fail(CRYPT_E_SIGNER_NOT_FOUND);
  }
  return TRUE;
}
