// Contract of CryptEncodeObject(PKCS7_SIGNER_INFO): the DER of a SignerInfo, checked against the
// SignerInfos that openssl writes and parsed back by `openssl asn1parse`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/contract_platform.h"
#include "tests/platform/crypt_contract_util.h"

namespace {

using namespace crypttest;

// Encodes signer records and compares the DER with what OpenSSL reads or writes. Encode makes the
// usual two calls, one for the size and one for the bytes, and returns an empty vector if either
// fails, with the cause left in GetLastError. SignerRecord supplies the opposite direction: it
// decodes a message to a record, which Encode must turn back into the original bytes. The tests
// build a record by hand, round-trip OpenSSL's messages, and pin down the size convention and
// error codes. Certificates and reference values come from the platform P(), so the same tests
// hold for each platform.
Bytes Encode(const CMSG_SIGNER_INFO& info) {
  DWORD size = 0;
  if (!CryptEncodeObject(PKCS_7_ASN_ENCODING, PKCS7_SIGNER_INFO, &info, nullptr, &size))
    return Bytes();
  Bytes out(size);
  if (!CryptEncodeObject(PKCS_7_ASN_ENCODING, PKCS7_SIGNER_INFO, &info, out.data(), &size))
    return Bytes();
  out.resize(size);
  return out;
}

// The signer record of a message, read by the platform's decoder, in an aligned block.
std::vector<ULONG_PTR> SignerRecord(const Bytes& message) {
  // The final TRUE in the update marks the message as complete, which is needed before its signer
  // can be read.
  HCRYPTMSG h =
      CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
  EXPECT_TRUE(CryptMsgUpdate(h, message.data(), static_cast<DWORD>(message.size()), TRUE));
  DWORD size = 0;
  EXPECT_TRUE(CryptMsgGetParam(h, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size));
  // The record holds pointers, so the block is made of pointer-sized words for alignment. The
  // division rounds down and the 1 makes up for it: with 8-byte words, 100 bytes give 13 words, or
  // 104 bytes.
  std::vector<ULONG_PTR> block(size / sizeof(ULONG_PTR) + 1);
  EXPECT_TRUE(CryptMsgGetParam(h, CMSG_SIGNER_INFO_PARAM, 0, block.data(), &size));
  // The record's pointers lead into the block and not into the message, so the handle can go.
  // Returning the vector keeps its heap memory in place, which keeps those pointers valid.
  CryptMsgClose(h);
  return block;
}

}  // namespace

class CryptEncodeContract : public contract::ContractTest {};

TEST_P(CryptEncodeContract, SignerInfoFromTheCertificateParsesAsWritten) {
  TestCertOptions options;
  // 8f has its top bit set, so the leading 00 keeps the INTEGER positive. It is counted in the
  // length of 3 expected below, while asn1parse prints just 8F12.
  options.serialHex = "008f12";
  TestCert tc = P().AddCert(options);
  Cert cert = ContextOf(tc);
  ASSERT_TRUE(cert);
  Bytes signature = P().Signature(tc, "sha1", BytesOf("abc"));

  // The record as our encoder fills it: empty parameters, no attributes.
  CMSG_SIGNER_INFO info{};
  info.dwVersion = 1;
  info.Issuer = cert->pCertInfo->Issuer;
  info.SerialNumber = cert->pCertInfo->SerialNumber;
  info.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA1RSA);
  info.HashEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_RSA);
  // The blob borrows the vector's memory, so signature must stay alive and unchanged until the
  // encoding is done.
  info.EncryptedHash = CRYPT_DATA_BLOB{static_cast<DWORD>(signature.size()), signature.data()};
  Bytes der = Encode(info);
  ASSERT_FALSE(der.empty()) << std::hex << GetLastError();

  // The elements in order, by what asn1parse prints for each, ending in the signature.
  contract::OpensslCheck parsed;
  parsed.what = "asn1parse reads the fields in order";
  parsed.command = "openssl asn1parse -inform DER -in {si}";
  parsed.inputs = {{"si", der}};
  // Each text is searched for after the end of the one before, so the list fixes the order and not
  // only the presence of the fields. The signature's 256 bytes need the long length form 82 01 00,
  // which with the tag makes hl=4.
  parsed.inOrder = {"d=0  hl=4 l=",
                    "d=1  hl=2 l=   1 prim: INTEGER           :01",
                    "d=1  hl=2 l=",
                    "d=2  hl=2 l=",
                    "prim: OBJECT            :commonName",
                    ":Test User",
                    "prim: OBJECT            :organizationName",
                    ":Example Org",
                    "prim: OBJECT            :countryName",
                    ":CN",
                    "d=2  hl=2 l=   3 prim: INTEGER           :8F12",
                    "prim: OBJECT            :sha1WithRSAEncryption",
                    "prim: NULL",
                    "prim: OBJECT            :rsaEncryption",
                    "prim: NULL",
                    "d=1  hl=4 l= 256 prim: OCTET STRING      [HEX DUMP]:" + UpperHex(signature)};
  // The attribute counts are zero, so the optional [0] element must be left out altogether and not
  // written empty.
  parsed.absent = {"cont [ 0 ]"};
  P().Check(parsed);

  // The whole encoding is that one element.
  contract::OpensslCheck whole;
  whole.what = "one element";
  // A second element after the first would also be printed at depth 0 and raise the count to 2.
  whole.command = "openssl asn1parse -inform DER -in {si} | grep -c 'd=0 '";
  whole.inputs = {{"si", der}};
  whole.compareOutput = true;
  whole.output = BytesOf("1\n");
  P().Check(whole);
}

TEST_P(CryptEncodeContract, ReencodingOpensslSignerInfosGivesOpensslsBytes) {
  TestCert tc = P().AddCert({});
  // PKCS #7 signing (smime) writes NULL digest parameters, as CryptoAPI does; with attributes the
  // [0] set holds contentType, signingTime, messageDigest and the S/MIME capabilities.
  const char* kOptions[] = {"-noattr -md sha1 -nodetach", "-md sha1 -nodetach",
                            "-md sha256 -nodetach"};
  for (const char* options : kOptions) {
    SCOPED_TRACE(options);
    Bytes msg = P().SignedMessage({&tc}, "abc", options, "smime");
    std::vector<ULONG_PTR> record = SignerRecord(msg);
    // Only a view into record, which therefore has to live as long as info is used.
    const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(record.data());
    EXPECT_EQ(Encode(*info), P().SignerInfoDer(msg));
  }
}

TEST_P(CryptEncodeContract, SizeConventionAndErrors) {
  TestCert tc = P().AddCert({});
  Cert cert = ContextOf(tc);
  ASSERT_TRUE(cert);
  BYTE sig[4] = {1, 2, 3, 4};
  CMSG_SIGNER_INFO info{};
  info.dwVersion = 1;
  info.Issuer = cert->pCertInfo->Issuer;
  info.SerialNumber = cert->pCertInfo->SerialNumber;
  info.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_OIWSEC_sha1);
  info.HashEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_RSA);
  info.EncryptedHash = CRYPT_DATA_BLOB{4, sig};

  DWORD size = 0;
  ASSERT_TRUE(CryptEncodeObject(PKCS_7_ASN_ENCODING, PKCS7_SIGNER_INFO, &info, nullptr, &size));
  // One byte too few, filled with a pattern: the call must fail, report the full size and leave
  // every byte of the buffer as it was.
  Bytes buf(size - 1, 0xEE);
  // A separate variable, because the call overwrites it with the size needed and size is still
  // wanted for the comparison.
  DWORD shortSize = size - 1;
  EXPECT_FALSE(
      CryptEncodeObject(PKCS_7_ASN_ENCODING, PKCS7_SIGNER_INFO, &info, buf.data(), &shortSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(shortSize, size);
  EXPECT_EQ(buf, Bytes(size - 1, 0xEE));

  EXPECT_FALSE(CryptEncodeObject(PKCS_7_ASN_ENCODING,
                                 reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(501)), &info,
                                 nullptr, &size));
  // Where WineGap answers true, the test expects the differing result its text describes, so a
  // change in that behaviour is noticed too.
  if (contract::WineGap(GetParam(), "an unknown structure type gives E_INVALIDARG"))
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG)) << "Wine gap";
  else
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  struct Case {
    const char* what;
    const char* hashOid;
    CERT_NAME_BLOB issuer;
  };
  // notName is a complete element, but an OCTET STRING where a Name must be a SEQUENCE. cutName
  // starts a SEQUENCE of five bytes and has only one of them.
  BYTE notName[] = {0x04, 0x01, 0x00};
  BYTE cutName[] = {0x30, 0x05, 0x31};
  const Case kCases[] = {
      {"identifier in words", "sha1", info.Issuer},
      {"issuer not a Name", szOID_OIWSEC_sha1, CERT_NAME_BLOB{3, notName}},
      {"issuer cut short", szOID_OIWSEC_sha1, CERT_NAME_BLOB{3, cutName}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The first case borrows the valid issuer, so comparing the pointers leaves it out of the gap:
    // its bad identifier must be refused on both platforms.
    if (c.issuer.pbData != info.Issuer.pbData &&
        contract::WineGap(GetParam(), "the issuer of a SignerInfo is taken without a look")) {
      CMSG_SIGNER_INFO taken = info;
      taken.Issuer = c.issuer;
      EXPECT_TRUE(CryptEncodeObject(PKCS_7_ASN_ENCODING, PKCS7_SIGNER_INFO, &taken, nullptr, &size))
          << "Wine gap";
      continue;
    }
    CMSG_SIGNER_INFO bad = info;
    bad.HashAlgorithm.pszObjId = const_cast<LPSTR>(c.hashOid);
    bad.Issuer = c.issuer;
    size = 0;
    EXPECT_FALSE(CryptEncodeObject(PKCS_7_ASN_ENCODING, PKCS7_SIGNER_INFO, &bad, nullptr, &size));
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_ERROR);
  }
}

ZMR_INSTANTIATE_CONTRACT(CryptEncodeContract);
