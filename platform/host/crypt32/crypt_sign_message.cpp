// CryptSignMessage: a PKCS #7 SignedData (RFC 2315 9.1) with one signer, signed with the key that
// the signing certificate's key-provider property names, RSA PKCS #1 v1.5. The digest identifier
// is written as the caller gives it (sha1WithRSAEncryption for szOID_RSA_SHA1RSA, as CryptoAPI
// writes it). With authenticated attributes, contentType and messageDigest are added as CryptoAPI
// adds them. CRLs, inner content types other than data, the CMS fields of the parameter block and
// message flags are not provided (E_INVALIDARG).
#include "platform/host/advapi32/crypt_internal.h"
#include "platform/host/base/fault.h"

using namespace hostcrypt;

namespace {

// OBJECT IDENTIFIER data and signedData (RFC 2315 14), whole elements.
const BYTE kOidData[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
const BYTE kOidSignedData[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

bool IsOneElement(const BYTE* data, DWORD length) {
  return data != nullptr && length > 0 && DerElementLength(data, length) == length;
}

DWORD BuildMessage(const CRYPT_SIGN_MESSAGE_PARA& para, BOOL detached,
                   const std::vector<std::pair<const BYTE*, size_t>>& blocks, Bytes* out) {
  const EVP_MD* md = DigestForOid(para.HashAlgorithm.pszObjId);
  if (md == nullptr) return CRYPT_E_UNKNOWN_ALGO;
  const CERT_INFO* certInfo = para.pSigningCert->pCertInfo;

  ProvPtr prov;
  DWORD keySpec = 0;
  DWORD err = OpenCertificateKey(para.pSigningCert, 0, &prov, &keySpec);
  if (err != 0) return err;
  if (!prov->key && !prov->token) return NTE_NO_KEY;

  Bytes contentDigest;
  if (!DigestBlocks(md, blocks, &contentDigest)) return NTE_BAD_HASH;

  // With authenticated attributes the signature covers their DER SET OF, which begins with the
  // content type and the content's digest (RFC 2315 9.2, 9.3).
  std::vector<CRYPT_ATTRIBUTE> authAttrs;
  Bytes dataOidValue(kOidData, kOidData + sizeof(kOidData));
  Bytes digestValue;
  CRYPT_ATTR_BLOB contentTypeBlob{static_cast<DWORD>(dataOidValue.size()), dataOidValue.data()};
  CRYPT_ATTR_BLOB digestBlob{};
  Bytes toSign = contentDigest;
  if (para.cAuthAttr > 0) {
    if (para.rgAuthAttr == nullptr) return static_cast<DWORD>(E_INVALIDARG);
    DerWriter(&digestValue).AddElement(0x04, contentDigest.data(), contentDigest.size());
    digestBlob = CRYPT_ATTR_BLOB{static_cast<DWORD>(digestValue.size()), digestValue.data()};
    authAttrs.push_back(
        CRYPT_ATTRIBUTE{const_cast<LPSTR>(szOID_RSA_contentType), 1, &contentTypeBlob});
    authAttrs.push_back(
        CRYPT_ATTRIBUTE{const_cast<LPSTR>(szOID_RSA_messageDigest), 1, &digestBlob});
    authAttrs.insert(authAttrs.end(), para.rgAuthAttr, para.rgAuthAttr + para.cAuthAttr);
    Bytes signedAttrs;
    {
      DerWriter writer(&signedAttrs);
      err = AddAttributes(writer, 0x31,
                          CRYPT_ATTRIBUTES{static_cast<DWORD>(authAttrs.size()), authAttrs.data()});
    }
    if (err != 0) return err;
    if (!DigestBlocks(md, {{signedAttrs.data(), signedAttrs.size()}}, &toSign)) return NTE_BAD_HASH;
  }
  if (para.cUnauthAttr > 0 && para.rgUnauthAttr == nullptr) return static_cast<DWORD>(E_INVALIDARG);

  Bytes signature;
  err = SignWithContext(*prov, md, toSign.data(), toSign.size(), nullptr, &signature);
  if (err != 0) return err;

  CMSG_SIGNER_INFO si{};
  si.dwVersion = 1;
  si.Issuer = certInfo->Issuer;
  si.SerialNumber = certInfo->SerialNumber;
  si.HashAlgorithm = para.HashAlgorithm;
  si.HashEncryptionAlgorithm =
      CRYPT_ALGORITHM_IDENTIFIER{const_cast<LPSTR>(szOID_RSA_RSA), {0, nullptr}};
  si.EncryptedHash = CRYPT_DATA_BLOB{static_cast<DWORD>(signature.size()), signature.data()};
  si.AuthAttrs = CRYPT_ATTRIBUTES{static_cast<DWORD>(authAttrs.size()), authAttrs.data()};
  si.UnauthAttrs = CRYPT_ATTRIBUTES{para.cUnauthAttr, para.rgUnauthAttr};
  // The SignerInfo first: its errors come before those of the certificates.
  Bytes signerInfo;
  err = EncodeSignerInfo(si, &signerInfo);
  if (err != 0) return err;
  for (DWORD i = 0; i < para.cMsgCert; ++i) {
    PCCERT_CONTEXT c = para.rgpMsgCert[i];
    if (c == nullptr || !IsOneElement(c->pbCertEncoded, c->cbCertEncoded))
      return static_cast<DWORD>(E_INVALIDARG);
  }

  out->clear();
  DerWriter writer(out);
  {
    // ContentInfo ::= SEQUENCE { contentType signedData, content [0] EXPLICIT SignedData }
    // (RFC 2315 7)
    DerWriter outer(writer, 0x30);
    outer.AddBytes(kOidSignedData, sizeof(kOidSignedData));
    DerWriter explicitContent(outer, 0xA0);
    // SignedData ::= SEQUENCE { version, digestAlgorithms, contentInfo,
    //   certificates [0] IMPLICIT ExtendedCertificatesAndCertificates OPTIONAL, signerInfos }
    // (RFC 2315 9.1)
    DerWriter signedData(explicitContent, 0x30);
    const BYTE version = 1;
    signedData.AddElement(0x02, &version, 1);
    {
      DerWriter digestAlgorithms(signedData, 0x31);
      err = AddAlgorithm(digestAlgorithms, para.HashAlgorithm);
      if (err != 0) return err;
    }
    {
      // ContentInfo ::= SEQUENCE { contentType, content [0] EXPLICIT OCTET STRING OPTIONAL }
      DerWriter contentInfo(signedData, 0x30);
      contentInfo.AddBytes(kOidData, sizeof(kOidData));
      if (!detached) {
        DerWriter explicitData(contentInfo, 0xA0);
        explicitData.AddElement(0x04, blocks.empty() ? nullptr : blocks[0].first,
                                blocks.empty() ? 0 : blocks[0].second);
      }
    }
    if (para.cMsgCert > 0) {
      // The certificates in the order given: readers take the first one as the signer's.
      DerWriter certs(signedData, 0xA0);
      for (DWORD i = 0; i < para.cMsgCert; ++i) {
        certs.AddBytes(para.rgpMsgCert[i]->pbCertEncoded, para.rgpMsgCert[i]->cbCertEncoded);
      }
    }
    DerWriter signerInfos(signedData, 0x31);
    signerInfos.AddBytes(signerInfo.data(), signerInfo.size());
  }
  if (writer.Failed()) return CRYPT_E_ASN1_ERROR;
  return 0;
}

}  // namespace

BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA pSignPara, BOOL fDetachedSignature,
                      DWORD cToBeSigned, const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[],
                      BYTE* pbSignedBlob, DWORD* pcbSignedBlob) {
  DWORD fault = 0;
  if (ZmrFaultFires("CryptSignMessage", &fault))
    return Fail(fault != 0 ? fault : CRYPT_E_NO_KEY_PROPERTY);
  if (pcbSignedBlob == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD invalid = static_cast<DWORD>(E_INVALIDARG);
  // The parameter block as this header declares it; other sizes are the CMS variant or unknown.
  if (pSignPara == nullptr || pSignPara->cbSize != sizeof(CRYPT_SIGN_MESSAGE_PARA))
    return Fail(invalid);
  const CRYPT_SIGN_MESSAGE_PARA& para = *pSignPara;
  if ((para.dwMsgEncodingType & PKCS_7_ASN_ENCODING) == 0 || para.pSigningCert == nullptr ||
      para.pSigningCert->pCertInfo == nullptr || para.pvHashAuxInfo != nullptr ||
      para.cMsgCrl != 0 || para.dwFlags != 0 || para.dwInnerContentType != 0 ||
      (para.cMsgCert > 0 && para.rgpMsgCert == nullptr))
    return Fail(invalid);
  // An attached message holds exactly one content block; a detached signature covers them all.
  if (!fDetachedSignature && cToBeSigned != 1) return Fail(invalid);
  if (cToBeSigned > 0 && (rgpbToBeSigned == nullptr || rgcbToBeSigned == nullptr))
    return Fail(invalid);
  std::vector<std::pair<const BYTE*, size_t>> blocks;
  for (DWORD i = 0; i < cToBeSigned; ++i) {
    if (rgcbToBeSigned[i] > 0 && rgpbToBeSigned[i] == nullptr) return Fail(invalid);
    blocks.emplace_back(rgpbToBeSigned[i], rgcbToBeSigned[i]);
  }

  // The size query builds the message too: its length is exact, not an estimate.
  Bytes message;
  DWORD err = BuildMessage(para, fDetachedSignature, blocks, &message);
  if (err != 0) {
    *pcbSignedBlob = 0;
    return Fail(err);
  }
  return CopyOut(message.data(), message.size(), pbSignedBlob, pcbSignedBlob);
}
