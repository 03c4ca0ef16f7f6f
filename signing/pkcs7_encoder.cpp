#include "signing/pkcs7_encoder.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "platform/der_writer.h"
#include "platform/try_allocate.h"

namespace {

// Tags (X.690 8.1.2): universal primitive, universal constructed, context-specific constructed.
constexpr unsigned char kTagInteger = 0x02;
constexpr unsigned char kTagOctetString = 0x04;
constexpr unsigned char kTagNull = 0x05;
constexpr unsigned char kTagOid = 0x06;
constexpr unsigned char kTagSequence = 0x30;
constexpr unsigned char kTagSet = 0x31;
constexpr unsigned char kTagContext0 = 0xA0;

// Content octets of the object identifiers we write (X.690 8.19).
// sha1WithRSAEncryption 1.2.840.113549.1.1.5 (RFC 3279 section 2.2.1)
constexpr unsigned char kOidSha1Rsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
// data 1.2.840.113549.1.7.1 and signedData 1.2.840.113549.1.7.2 (RFC 2315 section 14)
constexpr unsigned char kOidData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
constexpr unsigned char kOidSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr unsigned char kVersion1 = 1;

// An element of n content bytes needs n + 4 of its area, whatever its header: what is left of
// the certificate and signer areas for content.
constexpr std::size_t kCertContentLimit = kCertAreaSize - 4;
constexpr std::size_t kSignerContentLimit = kSignerAreaSize - 4;
// Room beyond the message's own bound for the outer headers while their lengths are open: the
// ContentInfo, its [0] and the SignedData header of up to five octets each and the OID.
constexpr std::int32_t kHeaderSlack = 32;

// A copy of a blob's bytes, or null when memory runs out.
std::unique_ptr<unsigned char[]> CopyBlob(const CRYPT_INTEGER_BLOB& blob) {
  auto copy = TryAllocate(blob.cbData);
  if (copy && blob.cbData > 0) std::memcpy(copy.get(), blob.pbData, blob.cbData);
  return copy;
}

// Writes the signerInfos SET with its one SignerInfo into parent. Returns 0, or the code of
// EncodeSignerInfoSet.
std::int32_t AddSignerInfos(DerWriter& parent, const BYTE* signature, std::int32_t length,
                            PCCERT_CONTEXT cert) {
  if (signature == nullptr || cert == nullptr || cert->pCertInfo == nullptr || length < 0) {
    return -1;
  }
  const CERT_INFO& info = *cert->pCertInfo;
  auto record = std::unique_ptr<CMSG_SIGNER_INFO>(new (std::nothrow) CMSG_SIGNER_INFO{});
  auto issuer = CopyBlob(info.Issuer);
  auto serial = CopyBlob(info.SerialNumber);
  auto encryptedHash = TryAllocate(static_cast<std::size_t>(length));
  if (!record || !issuer || !serial || !encryptedHash) return -2;
  if (length > 0) std::memcpy(encryptedHash.get(), signature, static_cast<std::size_t>(length));

  // SignerInfo (RFC 2315 section 9.2): version 1, issuerAndSerialNumber, digestAlgorithm,
  // no authenticatedAttributes, digestEncryptionAlgorithm, encryptedDigest, no
  // unauthenticatedAttributes. Without authenticated attributes the signature covers the digest
  // of the content itself, which is what SignRaw signs.
  char digestOid[] = szOID_RSA_SHA1RSA;
  char encryptionOid[] = szOID_RSA_RSA;
  record->dwVersion = 1;
  record->Issuer = {info.Issuer.cbData, issuer.get()};
  record->SerialNumber = {info.SerialNumber.cbData, serial.get()};
  record->HashAlgorithm.pszObjId = digestOid;
  record->HashEncryptionAlgorithm.pszObjId = encryptionOid;
  record->EncryptedHash = {static_cast<DWORD>(length), encryptedHash.get()};

  DWORD size = 0;
  if (!CryptEncodeObject(PKCS_7_ASN_ENCODING, PKCS7_SIGNER_INFO, record.get(), nullptr, &size)) {
    return -3;
  }
  auto encoded = TryAllocate(size);
  if (!encoded) return -2;
  std::memset(encoded.get(), 0, size);
  if (!CryptEncodeObject(PKCS_7_ASN_ENCODING, PKCS7_SIGNER_INFO, record.get(), encoded.get(),
                         &size)) {
    return -3;
  }

  // signerInfos SignerInfos ::= SET OF SignerInfo (RFC 2315 section 9.1). Its length octets are
  // always in long form (31 81 nn below 256 bytes), as our messages have always had them.
  DerWriter signerInfos(parent, kTagSet, DerLengthForm::kAlwaysLong, kSignerContentLimit);
  signerInfos.AddBytes(encoded.get(), size);
  return signerInfos.Failed() ? -2 : 0;
}

// Both forms. content is null for the detached form.
std::int32_t BuildSignedData(const BYTE* signature, std::int32_t length, PCCERT_CONTEXT cert,
                             const BYTE* content, std::int32_t n, bool attached, BYTE* output,
                             std::int32_t capacity) {
  // The message is written once, in order, into one working area; its bound is the area size.
  if (attached && n > std::numeric_limits<std::int32_t>::max() - kAttachedAreaExtra) return -2001;
  const std::int32_t areaSize = attached ? n + kAttachedAreaExtra : kDetachedAreaSize;
  const std::size_t workSize = static_cast<std::size_t>(areaSize) + kHeaderSlack;
  auto area = TryAllocate(workSize);
  if (!area) return -2001;
  DerWriter message(area.get(), workSize, DerLengthForm::kLongFrom127);
  {
    // ContentInfo ::= SEQUENCE { contentType ContentType,
    //                            content [0] EXPLICIT ANY DEFINED BY contentType }
    // (RFC 2315 section 7), of type signedData.
    DerWriter contentInfo(message, kTagSequence);
    contentInfo.AddElement(kTagOid, kOidSignedData, sizeof kOidSignedData);
    DerWriter explicitContent(contentInfo, kTagContext0);

    // SignedData ::= SEQUENCE { version, digestAlgorithms, contentInfo,
    //   certificates [0] IMPLICIT ExtendedCertificatesAndCertificates OPTIONAL,
    //   crls [1] IMPLICIT CertificateRevocationLists OPTIONAL, signerInfos }
    // (RFC 2315 section 9.1). No crls. Its content is bounded by the area.
    DerWriter signedData(explicitContent, kTagSequence, static_cast<std::size_t>(areaSize));
    // version Version ::= INTEGER 1
    signedData.AddElement(kTagInteger, &kVersion1, 1);
    {
      // digestAlgorithms DigestAlgorithmIdentifiers ::= SET OF DigestAlgorithmIdentifier,
      // the one AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER,
      // parameters ANY DEFINED BY algorithm OPTIONAL } (RFC 2315 sections 6.2, 9.1), with NULL
      // parameters.
      DerWriter digestAlgorithms(signedData, kTagSet);
      DerWriter algorithm(digestAlgorithms, kTagSequence);
      algorithm.AddElement(kTagOid, kOidSha1Rsa, sizeof kOidSha1Rsa);
      algorithm.AddElement(kTagNull, nullptr, 0);
    }
    {
      // contentInfo ContentInfo ::= SEQUENCE { contentType data,
      //                                        content [0] EXPLICIT Data OPTIONAL }
      // with Data ::= OCTET STRING (RFC 2315 sections 7 and 8). Detached: no content.
      DerWriter innerInfo(signedData, kTagSequence);
      innerInfo.AddElement(kTagOid, kOidData, sizeof kOidData);
      if (attached) {
        if (content == nullptr) return -1001;
        DerWriter explicitData(innerInfo, kTagContext0);
        explicitData.AddElement(kTagOctetString, content, static_cast<std::size_t>(n));
      }
    }
    {
      // certificates [0] IMPLICIT ExtendedCertificatesAndCertificates (RFC 2315 sections 6.6,
      // 9.1): the signer's certificate exactly as the store holds it, and no other.
      if (cert->pbCertEncoded == nullptr) return -1;
      DerWriter certificates(signedData, kTagContext0, kCertContentLimit);
      certificates.AddBytes(cert->pbCertEncoded, cert->cbCertEncoded);
      // A piece that does not fit ends the encoding with -2 before the SignerInfo is asked for.
      if (certificates.Failed()) return -2;
    }
    const std::int32_t r = AddSignerInfos(signedData, signature, length, cert);
    if (r < 0) return r;
  }
  if (message.Failed() || message.Length() > static_cast<std::size_t>(areaSize)) return -2;

  // The caller's buffer is written only now, and only with a whole message.
  if (message.Length() > static_cast<std::size_t>(capacity)) return -1001;
  std::memset(output, 0, static_cast<std::size_t>(capacity));
  std::memcpy(output, message.Data(), message.Length());
  return static_cast<std::int32_t>(message.Length());
}

}  // namespace

std::int32_t EncodeSignerInfoSet(const BYTE* signature, std::int32_t length, PCCERT_CONTEXT cert,
                                 BYTE* output) {
  if (output == nullptr) return -1;
  DerWriter writer(output, kSignerAreaSize, DerLengthForm::kLongFrom127);
  const std::int32_t r = AddSignerInfos(writer, signature, length, cert);
  if (r < 0) return r;
  return writer.Failed() ? -2 : static_cast<std::int32_t>(writer.Length());
}

std::int32_t BuildSignedDataDetached(const BYTE* signature, std::int32_t length,
                                     PCCERT_CONTEXT cert, BYTE* output, std::int32_t capacity) {
  if (signature == nullptr || cert == nullptr || output == nullptr) return -1001;
  return BuildSignedData(signature, length, cert, nullptr, 0, false, output, capacity);
}

std::int32_t BuildSignedDataAttached(const BYTE* signature, std::int32_t length,
                                     PCCERT_CONTEXT cert, const BYTE* content, std::int32_t n,
                                     BYTE* output, std::int32_t capacity) {
  if (signature == nullptr || cert == nullptr || output == nullptr || n <= 0) return -1001;
  return BuildSignedData(signature, length, cert, content, n, true, output, capacity);
}
