// Contract of CryptSignMessage: the messages it makes verify with `openssl cms -verify`, carry the
// signer's certificate, name the digest as the caller asked, and hold the signature openssl makes
// with the same key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/fault.h"
#include "tests/platform/crypt_test_util.h"

namespace {

using namespace crypttest;

CRYPT_SIGN_MESSAGE_PARA Para(PCCERT_CONTEXT* cert, const char* hashOid) {
  CRYPT_SIGN_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.pSigningCert = *cert;
  para.HashAlgorithm.pszObjId = const_cast<LPSTR>(hashOid);
  para.cMsgCert = 1;
  para.rgpMsgCert = cert;
  return para;
}

// Signs the blocks: size query, then the message. Empty on failure (the error is in
// GetLastError).
Bytes Sign(CRYPT_SIGN_MESSAGE_PARA& para, bool detached, const std::vector<std::string>& blocks) {
  std::vector<const BYTE*> pointers;
  std::vector<DWORD> sizes;
  for (const auto& b : blocks) {
    pointers.push_back(reinterpret_cast<const BYTE*>(b.data()));
    sizes.push_back(static_cast<DWORD>(b.size()));
  }
  DWORD size = 0;
  if (!CryptSignMessage(&para, detached, static_cast<DWORD>(blocks.size()), pointers.data(),
                        sizes.data(), nullptr, &size))
    return Bytes();
  Bytes out(size);
  DWORD written = size;
  if (!CryptSignMessage(&para, detached, static_cast<DWORD>(blocks.size()), pointers.data(),
                        sizes.data(), out.data(), &written))
    return Bytes();
  EXPECT_EQ(written, size) << "the size query is exact";
  out.resize(written);
  return out;
}

// The hex of the last OCTET STRING openssl finds in the message: the SignerInfo's encryptedDigest.
std::string LastOctetStringHex(const std::string& asn1parse) {
  std::string marker = "OCTET STRING      [HEX DUMP]:";
  size_t at = asn1parse.rfind(marker);
  if (at == std::string::npos) return std::string();
  size_t end = asn1parse.find('\n', at);
  std::string hex = asn1parse.substr(at + marker.size(), end - at - marker.size());
  for (auto& ch : hex) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return hex;
}

struct SignCase {
  const char* what;
  bool detached;
  const char* hashOid;
  const char* opensslDigest;
  const char* digestName;  // how openssl names the digest identifier in the message
  std::vector<std::string> blocks;
  bool signingTime;  // one authenticated attribute of the caller's
};

const SignCase kCases[] = {
    {"detached sha1WithRSA",
     true,
     szOID_RSA_SHA1RSA,
     "sha1",
     ":sha1WithRSAEncryption",
     {"text to sign"},
     false},
    {"attached sha1WithRSA",
     false,
     szOID_RSA_SHA1RSA,
     "sha1",
     ":sha1WithRSAEncryption",
     {"attached \xe4\xb8\xad text"},
     false},
    {"detached empty content",
     true,
     szOID_RSA_SHA1RSA,
     "sha1",
     ":sha1WithRSAEncryption",
     {""},
     false},
    {"detached over two blocks",
     true,
     szOID_RSA_SHA1RSA,
     "sha1",
     ":sha1WithRSAEncryption",
     {"first ", "second"},
     false},
    {"attached md5", false, szOID_RSA_MD5, "md5", ":md5", {"abc"}, false},
    {"attached with attributes",
     false,
     szOID_RSA_SHA1RSA,
     "sha1",
     ":sha1WithRSAEncryption",
     {"abc"},
     true},
};

TEST(CryptSignMessage, MessagesVerifyWithOpensslAndCarryTheSigner) {
  TestHome home;
  TestCert tc = home.AddCert({});
  Cert cert = ContextOf(tc);
  ASSERT_TRUE(cert);
  PCCERT_CONTEXT signer = cert.get();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    CRYPT_SIGN_MESSAGE_PARA para = Para(&signer, c.hashOid);
    // signingTime 2025-01-01 00:00:00 UTC as a UTCTime
    Bytes time = FromHex("170d3235303130313030303030305a");
    CRYPT_ATTR_BLOB timeBlob{static_cast<DWORD>(time.size()), time.data()};
    CRYPT_ATTRIBUTE timeAttr{const_cast<LPSTR>(szOID_RSA_signingTime), 1, &timeBlob};
    if (c.signingTime) {
      para.cAuthAttr = 1;
      para.rgAuthAttr = &timeAttr;
    }
    Bytes msg = Sign(para, c.detached, c.blocks);
    ASSERT_FALSE(msg.empty()) << std::hex << GetLastError();

    std::string content;
    for (const auto& b : c.blocks) content += b;
    std::string msgFile = home.Root() + "/msg.p7", contentFile = home.Root() + "/content.bin",
                outFile = home.Root() + "/out.bin", certsFile = home.Root() + "/certs.pem",
                certDer = home.Root() + "/cert.der";
    WriteFileBytes(msgFile, msg);
    WriteFileBytes(contentFile, BytesOf(content));
    WriteFileBytes(outFile, Bytes());
    Openssl("cms -verify -inform DER -in " + msgFile + " -noverify -binary -out " + outFile +
            (c.detached ? " -content " + contentFile : std::string()));
    EXPECT_EQ(ReadFileBytes(outFile), BytesOf(content));

    std::string parsed = Openssl("asn1parse -inform DER -in " + msgFile);
    EXPECT_NE(parsed.find(c.digestName), std::string::npos) << parsed;
    EXPECT_EQ(parsed.find(":messageDigest") != std::string::npos, c.signingTime);
    EXPECT_EQ(parsed.find(":signingTime") != std::string::npos, c.signingTime);
    EXPECT_EQ(parsed.find(":contentType") != std::string::npos, c.signingTime);
    if (!c.signingTime) {
      // Without attributes the signature is over the content itself: the one openssl makes.
      EXPECT_EQ(LastOctetStringHex(parsed),
                Hex(OpensslSign(home, tc.keyPath, c.opensslDigest, BytesOf(content))));
    }

    Openssl("pkcs7 -inform DER -in " + msgFile + " -print_certs -out " + certsFile);
    Openssl("x509 -in " + certsFile + " -outform DER -out " + certDer);
    EXPECT_EQ(ReadFileBytes(certDer), tc.der);

    // A changed content byte no longer verifies.
    if (c.detached && !content.empty()) {
      std::string tampered = content;
      tampered[0] ^= 1;
      WriteFileBytes(contentFile, BytesOf(tampered));
      EXPECT_NE(OpensslStatus("cms -verify -inform DER -in " + msgFile +
                              " -noverify -binary -content " + contentFile),
                0);
    }
  }
}

TEST(CryptSignMessage, ShortBufferGetsTheSize) {
  TestHome home;
  TestCert tc = home.AddCert({});
  Cert cert = ContextOf(tc);
  PCCERT_CONTEXT signer = cert.get();
  CRYPT_SIGN_MESSAGE_PARA para = Para(&signer, szOID_RSA_SHA1RSA);
  const BYTE* data[] = {reinterpret_cast<const BYTE*>("abc")};
  DWORD sizes[] = {3};
  DWORD size = 0;
  ASSERT_TRUE(CryptSignMessage(&para, TRUE, 1, data, sizes, nullptr, &size));
  Bytes buf(size - 1, 0xEE);
  DWORD shortSize = size - 1;
  EXPECT_FALSE(CryptSignMessage(&para, TRUE, 1, data, sizes, buf.data(), &shortSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(shortSize, size);
  EXPECT_EQ(buf, Bytes(size - 1, 0xEE));
}

struct ErrorCase {
  const char* what;
  bool recordKey;
  bool missingContainer;
  DWORD cbSizeDelta;
  const char* hashOid;
  DWORD blocks;
  BOOL detached;
  DWORD error;
};

const ErrorCase kErrors[] = {
    {"larger parameter block", true, false, 4, szOID_RSA_SHA1RSA, 1, TRUE,
     static_cast<DWORD>(E_INVALIDARG)},
    {"smaller parameter block", true, false, static_cast<DWORD>(-4), szOID_RSA_SHA1RSA, 1, TRUE,
     static_cast<DWORD>(E_INVALIDARG)},
    {"unknown digest", true, false, 0, "1.2.3.4", 1, TRUE, CRYPT_E_UNKNOWN_ALGO},
    {"attached with two blocks", true, false, 0, szOID_RSA_SHA1RSA, 2, FALSE,
     static_cast<DWORD>(E_INVALIDARG)},
    {"certificate without key", false, false, 0, szOID_RSA_SHA1RSA, 1, TRUE,
     CRYPT_E_NO_KEY_PROPERTY},
    {"key container missing", true, true, 0, szOID_RSA_SHA1RSA, 1, TRUE, NTE_BAD_KEYSET},
};

TEST(CryptSignMessage, FailsAsDocumented) {
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.what);
    TestHome home;
    TestCertOptions options;
    options.recordKey = c.recordKey;
    options.missingContainer = c.missingContainer;
    TestCert tc = home.AddCert(options);
    Cert cert = ContextOf(tc);
    ASSERT_TRUE(cert);
    PCCERT_CONTEXT signer = cert.get();
    CRYPT_SIGN_MESSAGE_PARA para = Para(&signer, c.hashOid);
    para.cbSize += c.cbSizeDelta;
    const BYTE* data[] = {reinterpret_cast<const BYTE*>("ab"), reinterpret_cast<const BYTE*>("c")};
    DWORD sizes[] = {2, 1};
    DWORD size = 0;
    EXPECT_FALSE(CryptSignMessage(&para, c.detached, c.blocks, data, sizes, nullptr, &size));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(CryptSignMessage, FaultHookFailsTheNextCall) {
  TestHome home;
  TestCert tc = home.AddCert({});
  Cert cert = ContextOf(tc);
  PCCERT_CONTEXT signer = cert.get();
  CRYPT_SIGN_MESSAGE_PARA para = Para(&signer, szOID_RSA_SHA1RSA);
  const BYTE* data[] = {reinterpret_cast<const BYTE*>("abc")};
  DWORD sizes[] = {3};
  DWORD size = 0;
  ZmrFailNextCall("CryptSignMessage");
  EXPECT_FALSE(CryptSignMessage(&para, TRUE, 1, data, sizes, nullptr, &size));
  EXPECT_EQ(GetLastError(), CRYPT_E_NO_KEY_PROPERTY);
  ZmrFailNextCall("CryptSignMessage", NTE_PERM, 1);
  EXPECT_TRUE(CryptSignMessage(&para, TRUE, 1, data, sizes, nullptr, &size));
  EXPECT_FALSE(CryptSignMessage(&para, TRUE, 1, data, sizes, nullptr, &size));
  EXPECT_EQ(GetLastError(), NTE_PERM);
  ZmrClearFaults();
}

}  // namespace
