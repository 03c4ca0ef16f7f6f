// Certificate contexts over DER bytes and the certificates a PKCS#7 message carries, against what
// OpenSSL (its API and its command line) says of the same bytes.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstring>

#include "platform/win.h"
#include "tests/support/test_home.h"

namespace {

std::vector<unsigned char> Blob(const CRYPTOAPI_BLOB& b) {
  return std::vector<unsigned char>(b.pbData, b.pbData + b.cbData);
}

std::vector<unsigned char> NameDer(X509_NAME* n) {
  unsigned char* p = nullptr;
  int len = i2d_X509_NAME(n, &p);
  std::vector<unsigned char> v(p, p + len);
  OPENSSL_free(p);
  return v;
}

TestCertOptions Small(const char* subject) {
  TestCertOptions o;
  o.keyBits = 1024;
  o.subject = subject;
  return o;
}

}  // namespace

TEST(CertContext, DecodedFieldsMatchOpenssl) {
  TestHome home;
  TestCertOptions o = Small("/CN=Leaf/O=Example Org/C=CN");
  o.issuerSubject = "/CN=Fixture CA/O=Example Org";
  o.serialHex = "00ff01";
  TestCert tc = home.MakeCert(o);
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, tc.der.data(),
                                                  static_cast<DWORD>(tc.der.size()));
  ASSERT_NE(nullptr, c);
  const unsigned char* p = tc.der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(tc.der.size()));
  ASSERT_NE(nullptr, x);
  const CERT_INFO* info = c->pCertInfo;
  EXPECT_EQ(static_cast<DWORD>(X509_ASN_ENCODING), c->dwCertEncodingType);
  EXPECT_EQ(2u, info->dwVersion);  // v3
  EXPECT_EQ(NameDer(X509_get_subject_name(x)), Blob(info->Subject));
  EXPECT_EQ(NameDer(X509_get_issuer_name(x)), Blob(info->Issuer));
  EXPECT_EQ((std::vector<unsigned char>{0x01, 0xff, 0x00}), Blob(info->SerialNumber));
  EXPECT_STREQ("1.2.840.113549.1.1.11", info->SignatureAlgorithm.pszObjId);  // sha256WithRSA
  EXPECT_STREQ(szOID_RSA_RSA, info->SubjectPublicKeyInfo.Algorithm.pszObjId);
  // NULL parameters are carried as their encoding.
  EXPECT_EQ((std::vector<unsigned char>{0x05, 0x00}),
            Blob(info->SubjectPublicKeyInfo.Algorithm.Parameters));
  // 2024-01-01T00:00:00Z: 1704067200 s after 1970, plus 11644473600 s from 1601, in 100 ns units.
  const std::uint64_t notBefore = 133485408000000000ULL;
  EXPECT_EQ(static_cast<DWORD>(notBefore), info->NotBefore.dwLowDateTime);
  EXPECT_EQ(static_cast<DWORD>(notBefore >> 32), info->NotBefore.dwHighDateTime);
  ASSERT_EQ(1u, info->cExtension);
  EXPECT_STREQ(szOID_KEY_USAGE, info->rgExtension[0].pszObjId);
  EXPECT_TRUE(info->rgExtension[0].fCritical);
  X509_free(x);
  // The certificate's issuer is the fixture CA's subject.
  auto ca = FixtureCaDer("/CN=Fixture CA/O=Example Org");
  PCCERT_CONTEXT cac =
      CertCreateCertificateContext(X509_ASN_ENCODING, ca.data(), static_cast<DWORD>(ca.size()));
  ASSERT_NE(nullptr, cac);
  EXPECT_EQ(Blob(cac->pCertInfo->Subject), Blob(info->Issuer));
  CertFreeCertificateContext(cac);
  CertFreeCertificateContext(c);
}

TEST(CertContext, BytesThatAreNoCertificate) {
  TestHome home;
  TestCert tc = home.MakeCert(Small("/CN=Whole"));
  std::vector<unsigned char> trailing = tc.der;
  trailing.push_back(0);
  std::vector<unsigned char> truncated(tc.der.begin(), tc.der.end() - 1);
  std::vector<unsigned char> flipped = tc.der;
  flipped[0] = 0x31;
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"trailing byte", trailing},
      {"truncated", truncated},
      {"wrong outer tag", flipped},
  };
  for (const auto& bc : cases) {
    SCOPED_TRACE(bc.name);
    EXPECT_EQ(nullptr, CertCreateCertificateContext(X509_ASN_ENCODING, bc.bytes.data(),
                                                    static_cast<DWORD>(bc.bytes.size())));
    EXPECT_NE(0u, GetLastError());
  }
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                  tc.der.data(), static_cast<DWORD>(tc.der.size()));
  ASSERT_NE(nullptr, c);
  // Made outside any store: no key-provider property.
  DWORD n = 0;
  EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n));
  EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());
  EXPECT_EQ(c, CertDuplicateCertificateContext(c));
  EXPECT_TRUE(CertFreeCertificateContext(c));
  EXPECT_EQ(tc.der.size(), c->cbCertEncoded);  // still held once
  EXPECT_TRUE(CertFreeCertificateContext(c));
  EXPECT_TRUE(CertFreeCertificateContext(nullptr));
}

TEST(MessageCertificates, CarriedCertificatesInMessageOrder) {
  TestHome home;
  TestCert a = home.MakeCert(Small("/CN=Second In Name Order"));
  TestCert b = home.MakeCert(Small("/CN=First In Name Order"));
  std::string p7 = home.Root() + "/two.p7b";
  int rc = 0;
  // crl2pkcs7 wants PEM certificates.
  for (const TestCert* t : {&a, &b})
    RunCommand("openssl x509 -inform DER -in " + ShellQuote(t->certPath) + " -out " +
                   ShellQuote(t->certPath + ".pem"),
               &rc);
  RunCommand("openssl crl2pkcs7 -nocrl -certfile " + ShellQuote(a.certPath + ".pem") +
                 " -certfile " + ShellQuote(b.certPath + ".pem") + " -outform DER -out " +
                 ShellQuote(p7),
             &rc);
  ASSERT_EQ(0, rc);
  auto msg = ReadFileBytes(p7);
  HCERTSTORE s = CryptGetMessageCertificates(PKCS_7_ASN_ENCODING, 0, 0, msg.data(),
                                             static_cast<DWORD>(msg.size()));
  ASSERT_NE(nullptr, s);
  PCCERT_CONTEXT first = CertEnumCertificatesInStore(s, nullptr);
  ASSERT_NE(nullptr, first);
  PCCERT_CONTEXT second = CertEnumCertificatesInStore(s, CertDuplicateCertificateContext(first));
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(nullptr, CertEnumCertificatesInStore(s, CertDuplicateCertificateContext(second)));
  CertCloseStore(s, 0);
  EXPECT_EQ(a.der, std::vector<unsigned char>(first->pbCertEncoded,
                                              first->pbCertEncoded + first->cbCertEncoded));
  EXPECT_EQ(b.der, std::vector<unsigned char>(second->pbCertEncoded,
                                              second->pbCertEncoded + second->cbCertEncoded));
  CertFreeCertificateContext(first);
  CertFreeCertificateContext(second);
}

TEST(MessageCertificates, SignedMessageWithoutCertificatesAndNonMessages) {
  TestHome home;
  TestCert signer = home.MakeCert(Small("/CN=Signer"));
  std::string dir = home.Root() + "/outside/";
  WriteFileText(dir + "content.txt", "hello");
  int rc = 0;
  RunCommand("openssl x509 -inform DER -in " + ShellQuote(signer.certPath) + " -out " +
                 ShellQuote(dir + "s.pem") +
                 " && openssl cms -sign -binary -nocerts -nosmimecap -noattr -md sha1 -in " +
                 ShellQuote(dir + "content.txt") + " -signer " + ShellQuote(dir + "s.pem") +
                 " -inkey " + ShellQuote(signer.keyPath) + " -outform DER -out " +
                 ShellQuote(dir + "m.p7"),
             &rc);
  ASSERT_EQ(0, rc);
  auto msg = ReadFileBytes(dir + "m.p7");
  HCERTSTORE s = CryptGetMessageCertificates(PKCS_7_ASN_ENCODING, 0, 0, msg.data(),
                                             static_cast<DWORD>(msg.size()));
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(nullptr, CertEnumCertificatesInStore(s, nullptr));
  CertCloseStore(s, 0);

  // A certificate is not a message; neither is text.
  EXPECT_EQ(nullptr, CryptGetMessageCertificates(PKCS_7_ASN_ENCODING, 0, 0, signer.der.data(),
                                                 static_cast<DWORD>(signer.der.size())));
  const BYTE text[] = {'n', 'o', 't', ' ', 'p', '7'};
  EXPECT_EQ(nullptr, CryptGetMessageCertificates(PKCS_7_ASN_ENCODING, 0, 0, text, sizeof text));
  EXPECT_EQ(nullptr, CryptGetMessageCertificates(PKCS_7_ASN_ENCODING, 0, 0, nullptr, 0));
}
