#include "signing/pkcs7_encoder.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "signing/der_writer.h"

namespace {

// version 1 and the digestAlgorithms SET of SignedData (RFC 2315 section 9.1):
//   version Version ::= INTEGER 1
//   digestAlgorithms SET OF { AlgorithmIdentifier { sha1WithRSAEncryption, NULL } }
constexpr char kVersionAndDigestsHex[] = "020101310f300d06092a864886f70d0101050500";
// OBJECT IDENTIFIER data (1.2.840.113549.1.7.1), RFC 2315 section 14.
constexpr char kDataOidHex[] = "06092a864886f70d010701";
// OBJECT IDENTIFIER signedData (1.2.840.113549.1.7.2), RFC 2315 section 14.
constexpr char kSignedDataOidHex[] = "06092a864886f70d010702";
constexpr std::int32_t kVersionAndDigestsSize = 20;
constexpr std::int32_t kOidSize = 11;

constexpr unsigned char kTagSet = 0x31;  // SET OF, constructed (X.690 8.12)

std::unique_ptr<BYTE[]> TryAllocate(std::size_t n) {
  return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[n == 0 ? 1 : n]);
}

// A copy of a blob's bytes, or null when memory runs out.
std::unique_ptr<BYTE[]> CopyBlob(const CRYPT_INTEGER_BLOB& blob) {
  auto copy = TryAllocate(blob.cbData);
  if (copy && blob.cbData > 0) std::memcpy(copy.get(), blob.pbData, blob.cbData);
  return copy;
}

std::int32_t ClampLength(DWORD n) {
  return n > static_cast<DWORD>(std::numeric_limits<std::int32_t>::max())
             ? std::numeric_limits<std::int32_t>::max()
             : static_cast<std::int32_t>(n);
}

// Both forms. content is null for the detached form.
std::int32_t BuildSignedData(const BYTE* signature, std::int32_t length, PCCERT_CONTEXT cert,
                             const BYTE* content, std::int32_t n, bool attached, BYTE* output,
                             std::int32_t capacity) {
  unsigned char versionAndDigests[kVersionAndDigestsSize];
  unsigned char dataOid[kOidSize];
  unsigned char signedDataOid[kOidSize];
  std::int32_t r = HexToBytes(kVersionAndDigestsHex, versionAndDigests, sizeof versionAndDigests);
  if (r < 0) return r;

  // Three assembly areas take the pieces in turn; each wrapping step writes into another one.
  if (attached && n > std::numeric_limits<std::int32_t>::max() - kAttachedAreaExtra) return -2001;
  const std::int32_t areaSize = attached ? n + kAttachedAreaExtra : kDetachedAreaSize;
  auto a1 = TryAllocate(static_cast<std::size_t>(areaSize));
  auto a2 = TryAllocate(static_cast<std::size_t>(areaSize));
  auto a3 = TryAllocate(static_cast<std::size_t>(areaSize));
  if (!a1 || !a2 || !a3) return -2001;
  std::unique_ptr<BYTE[]> contentArea;
  if (attached) {
    contentArea = TryAllocate(static_cast<std::size_t>(n) + kContentAreaExtra);
    if (!contentArea) return -2001;
  }

  // SignedData body (RFC 2315 section 9.1), in a1:
  //   version, digestAlgorithms, contentInfo, certificates [0] IMPLICIT, signerInfos
  DerWriter body(a1.get(), areaSize);
  body.AddBytes(versionAndDigests, kVersionAndDigestsSize);

  // contentInfo ContentInfo ::= SEQUENCE { contentType data, content [0] EXPLICIT Data OPTIONAL }
  // (RFC 2315 sections 7 and 8; Data ::= OCTET STRING). Detached: the content is absent.
  r = HexToBytes(kDataOidHex, dataOid, sizeof dataOid);
  if (r < 0) return r;
  if (attached) {
    const std::int32_t octets =
        DerWrapOctetString(content, n, contentArea.get(), n + kContentAreaExtra);
    if (octets < 0) return octets;
    const std::int32_t explicitContent =
        DerWrapContext0(contentArea.get(), octets, a2.get(), areaSize);
    if (explicitContent < 0) return explicitContent;
    DerWriter inner(a3.get(), areaSize);
    inner.AddBytes(dataOid, kOidSize);
    inner.AddBytes(a2.get(), explicitContent);
    if (inner.Failed()) return -2;
    r = DerWrapSequence(a3.get(), inner.Length(), a2.get(), areaSize);
  } else {
    r = DerWrapSequence(dataOid, kOidSize, a2.get(), areaSize);
  }
  if (r < 0) return r;
  // Each append is tested at once: a piece that does not fit ends the encoding with -2 before
  // any later step can report something else.
  body.AddBytes(a2.get(), r);
  if (body.Failed()) return -2;

  // certificates [0] IMPLICIT ExtendedCertificatesAndCertificates (RFC 2315 sections 6.6, 9.1):
  // the signer's certificate exactly as the store holds it, and no other.
  BYTE certArea[kCertAreaSize];
  r = DerWrapContext0(cert->pbCertEncoded, ClampLength(cert->cbCertEncoded), certArea,
                      kCertAreaSize);
  if (r < 0) return r;
  body.AddBytes(certArea, r);
  if (body.Failed()) return -2;

  // signerInfos SignerInfos ::= SET OF SignerInfo (RFC 2315 sections 9.1, 9.2). No crls.
  BYTE signerArea[kSignerAreaSize];
  r = EncodeSignerInfoSet(signature, length, cert, signerArea);
  if (r < 0) return r;
  body.AddBytes(signerArea, r);
  if (body.Failed()) return -2;

  // SignedData ::= SEQUENCE { ... } (RFC 2315 section 9.1), into a2.
  const std::int32_t signedData = DerWrapSequence(a1.get(), body.Length(), a2.get(), areaSize);
  if (signedData < 0) return signedData;
  // content [0] EXPLICIT SignedData (RFC 2315 section 7), into a3.
  const std::int32_t explicitSignedData = DerWrapContext0(a2.get(), signedData, a3.get(), areaSize);
  if (explicitSignedData < 0) return explicitSignedData;
  // ContentInfo ::= SEQUENCE { contentType signedData, content } (RFC 2315 section 7), into a2.
  r = HexToBytes(kSignedDataOidHex, signedDataOid, sizeof signedDataOid);
  if (r < 0) return r;
  DerWriter outer(a1.get(), areaSize);
  outer.AddBytes(signedDataOid, kOidSize);
  outer.AddBytes(a3.get(), explicitSignedData);
  if (outer.Failed()) return -2;
  const std::int32_t message = DerWrapSequence(a1.get(), outer.Length(), a2.get(), areaSize);
  if (message < 0) return message;

  // The caller's buffer is written only now, and only with a whole message.
  if (message > capacity) return -1001;
  std::memset(output, 0, static_cast<std::size_t>(capacity));
  std::memcpy(output, a2.get(), static_cast<std::size_t>(message));
  return message;
}

}  // namespace

std::int32_t EncodeSignerInfoSet(const BYTE* signature, std::int32_t length, PCCERT_CONTEXT cert,
                                 BYTE* output) {
  if (signature == nullptr || cert == nullptr || cert->pCertInfo == nullptr || output == nullptr ||
      length < 0) {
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

  // SET header: 31 81 nn below 256 bytes (the one-octet long form also below 128), else
  // 31 82 nn nn; header and SignerInfo must fit the signer area.
  const std::int32_t header = size < 256 ? 3 : 4;
  if (std::int64_t{size} + header > kSignerAreaSize) return -2;
  DerWriter writer(output, kSignerAreaSize);
  writer.AddByte(kTagSet);
  if (size < 256) {
    writer.AddByte(0x81);
  } else {
    writer.AddByte(0x82);
    writer.AddByte(static_cast<unsigned char>(size >> 8));
  }
  writer.AddByte(static_cast<unsigned char>(size & 0xFF));
  writer.AddBytes(encoded.get(), static_cast<std::int32_t>(size));
  return writer.Failed() ? -2 : writer.Length();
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
