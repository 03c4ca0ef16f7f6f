// Contract of CryptEncodeObject(PKCS7_SIGNER_INFO): the DER of a SignerInfo, checked against the
// SignerInfos that openssl writes and parsed back by `openssl asn1parse`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/fault.h"
#include "tests/platform/crypt_test_util.h"

namespace {

using namespace crypttest;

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

// The one SignerInfo of a SignedData as openssl finds it: the content of the last SET at depth 3
// (ContentInfo > [0] > SignedData > signerInfos).
Bytes OpensslSignerInfo(const TestHome& home, const Bytes& message) {
  std::string msg = home.Root() + "/enc-msg.p7", si = home.Root() + "/enc-si.der";
  WriteFileBytes(msg, message);
  std::string parsed = Openssl("asn1parse -inform DER -in " + msg);
  std::string offset;
  size_t lineStart = 0;
  while (lineStart < parsed.size()) {
    size_t end = parsed.find('\n', lineStart);
    if (end == std::string::npos) end = parsed.size();
    std::string line = parsed.substr(lineStart, end - lineStart);
    if (line.find("d=3") != std::string::npos && line.find("cons: SET") != std::string::npos)
      offset = line.substr(0, line.find(':'));
    lineStart = end + 1;
  }
  EXPECT_FALSE(offset.empty()) << parsed;
  Openssl("asn1parse -inform DER -in " + msg + " -strparse " + offset + " -noout -out " + si);
  // openssl writes the SET itself: its one member is the SignerInfo.
  Bytes set = ReadFileBytes(si);
  EXPECT_GE(set.size(), 4u);
  EXPECT_EQ(set[0], 0x31);
  size_t header = set[1] < 0x80 ? 2 : 2 + (set[1] & 0x7F);
  return Bytes(set.begin() + static_cast<long>(header), set.end());
}

// The signer record of a message, read by the platform's decoder, in an aligned block.
std::vector<ULONG_PTR> SignerRecord(const Bytes& message) {
  HCRYPTMSG h =
      CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
  EXPECT_TRUE(CryptMsgUpdate(h, message.data(), static_cast<DWORD>(message.size()), TRUE));
  DWORD size = 0;
  EXPECT_TRUE(CryptMsgGetParam(h, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size));
  std::vector<ULONG_PTR> block(size / sizeof(ULONG_PTR) + 1);
  EXPECT_TRUE(CryptMsgGetParam(h, CMSG_SIGNER_INFO_PARAM, 0, block.data(), &size));
  CryptMsgClose(h);
  return block;
}

TEST(CryptEncodeObject, SignerInfoFromTheCertificateParsesAsWritten) {
  TestHome home;
  TestCertOptions options;
  options.serialHex = "008f12";
  TestCert tc = home.AddCert(options);
  Cert cert = ContextOf(tc);
  ASSERT_TRUE(cert);
  Bytes signature = OpensslSign(home, tc.keyPath, "sha1", BytesOf("abc"));

  // The record as the system fills it: empty parameters, no attributes.
  CMSG_SIGNER_INFO info{};
  info.dwVersion = 1;
  info.Issuer = cert->pCertInfo->Issuer;
  info.SerialNumber = cert->pCertInfo->SerialNumber;
  info.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA1RSA);
  info.HashEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_RSA);
  info.EncryptedHash = CRYPT_DATA_BLOB{static_cast<DWORD>(signature.size()), signature.data()};
  Bytes der = Encode(info);
  ASSERT_FALSE(der.empty()) << std::hex << GetLastError();

  std::string file = home.Root() + "/si.der";
  WriteFileBytes(file, der);
  std::string parsed = Openssl("asn1parse -inform DER -in " + file);
  // The elements in order, by what asn1parse prints for each.
  const std::vector<std::string> kOrder = {"d=0  hl=4 l=",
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
                                           "d=1  hl=4 l= 256 prim: OCTET STRING      [HEX DUMP]:"};
  size_t at = 0;
  for (const auto& item : kOrder) {
    size_t found = parsed.find(item, at);
    ASSERT_NE(found, std::string::npos) << item << "\n" << parsed;
    at = found + item.size();
  }
  std::string hex = parsed.substr(at, signature.size() * 2);
  for (auto& ch : hex) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(hex, Hex(signature));
  EXPECT_EQ(parsed.find("cont [ 0 ]"), std::string::npos);
  // The whole file is that one element.
  EXPECT_EQ(parsed.find("d=0", parsed.find("d=0") + 1), std::string::npos);
}

TEST(CryptEncodeObject, ReencodingOpensslSignerInfosGivesOpensslsBytes) {
  TestHome home;
  TestCert tc = home.AddCert({});
  // PKCS #7 signing (smime) writes NULL digest parameters, as CryptoAPI does; with attributes the
  // [0] set holds contentType, signingTime, messageDigest and the S/MIME capabilities.
  const char* kOptions[] = {"-noattr -md sha1 -nodetach", "-md sha1 -nodetach",
                            "-md sha256 -nodetach"};
  for (const char* options : kOptions) {
    SCOPED_TRACE(options);
    Bytes msg = OpensslSignedMessage(home, {&tc}, "abc", options, "smime");
    std::vector<ULONG_PTR> record = SignerRecord(msg);
    const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(record.data());
    EXPECT_EQ(Encode(*info), OpensslSignerInfo(home, msg));
  }
}

TEST(CryptEncodeObject, SizeConventionAndErrors) {
  TestHome home;
  TestCert tc = home.AddCert({});
  Cert cert = ContextOf(tc);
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
  Bytes buf(size - 1, 0xEE);
  DWORD shortSize = size - 1;
  EXPECT_FALSE(
      CryptEncodeObject(PKCS_7_ASN_ENCODING, PKCS7_SIGNER_INFO, &info, buf.data(), &shortSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(shortSize, size);
  EXPECT_EQ(buf, Bytes(size - 1, 0xEE));

  EXPECT_FALSE(CryptEncodeObject(PKCS_7_ASN_ENCODING,
                                 reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(501)), &info,
                                 nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  struct Case {
    const char* what;
    const char* hashOid;
    CERT_NAME_BLOB issuer;
  };
  BYTE notName[] = {0x04, 0x01, 0x00};
  BYTE cutName[] = {0x30, 0x05, 0x31};
  const Case kCases[] = {
      {"identifier in words", "sha1", info.Issuer},
      {"issuer not a Name", szOID_OIWSEC_sha1, CERT_NAME_BLOB{3, notName}},
      {"issuer cut short", szOID_OIWSEC_sha1, CERT_NAME_BLOB{3, cutName}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    CMSG_SIGNER_INFO bad = info;
    bad.HashAlgorithm.pszObjId = const_cast<LPSTR>(c.hashOid);
    bad.Issuer = c.issuer;
    size = 0;
    EXPECT_FALSE(CryptEncodeObject(PKCS_7_ASN_ENCODING, PKCS7_SIGNER_INFO, &bad, nullptr, &size));
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_ERROR);
  }

  ZmrFailNextCall("CryptEncodeObject");
  EXPECT_FALSE(CryptEncodeObject(PKCS_7_ASN_ENCODING, PKCS7_SIGNER_INFO, &info, nullptr, &size));
  EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_ERROR);
  EXPECT_TRUE(CryptEncodeObject(PKCS_7_ASN_ENCODING, PKCS7_SIGNER_INFO, &info, nullptr, &size));
  ZmrClearFaults();
}

}  // namespace
