// Certificate contexts over DER bytes and the certificates a PKCS#7 message carries, against what
// OpenSSL (its API and its command line, or their recording) says of the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/win.h"
#include "tests/platform/contract_platform.h"

namespace {

// Holds the platform's certificate functions to what OpenSSL says of the same bytes. The tests get
// certificates and messages from P(), pass their DER to the platform and compare the decoded
// fields, the stored order or the refusal. They are parameterized, so they run only through the
// instantiations at the end, and where WineGap reports a known difference for the parameter they
// expect that behaviour instead. Contexts are counted references that each test has to free
// itself.
std::vector<unsigned char> Blob(const CRYPT_DATA_BLOB& b) {
  return std::vector<unsigned char>(b.pbData, b.pbData + b.cbData);
}

// A 1024-bit key is quicker to make than a longer one. The other options keep their defaults, and
// a test sets an issuer or serial number on the result.
TestCertOptions Small(const char* subject) {
  TestCertOptions o;
  o.keyBits = 1024;
  o.subject = subject;
  return o;
}

}  // namespace

// The two fixtures add nothing; they give the tests separate suite names, and each needs its own
// instantiation below.
class CertContext : public contract::ContractTest {};
class MessageCertificates : public contract::ContractTest {};

TEST_P(CertContext, DecodedFieldsMatchOpenssl) {
  TestCertOptions o = Small("/CN=Leaf/O=Example Org/C=CN");
  o.issuerSubject = "/CN=Fixture CA/O=Example Org";
  o.serialHex = "00ff01";
  TestCert tc = P().MakeCert(o);
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, tc.der.data(),
                                                  static_cast<DWORD>(tc.der.size()));
  ASSERT_NE(nullptr, c);
  const CERT_INFO* info = c->pCertInfo;
  EXPECT_EQ(static_cast<DWORD>(X509_ASN_ENCODING), c->dwCertEncodingType);
  // X.509 numbers its versions from 0, so 2 stands for version 3.
  EXPECT_EQ(2u, info->dwVersion);  // v3
  EXPECT_EQ(P().SubjectDer(tc), Blob(info->Subject));
  EXPECT_EQ(P().IssuerDer(tc), Blob(info->Issuer));
  // The platform keeps the serial number with its lowest byte first: 00 ff 01 in the certificate
  // is read as 01 ff 00, with the leading zero byte kept.
  EXPECT_EQ((std::vector<unsigned char>{0x01, 0xff, 0x00}), Blob(info->SerialNumber));
  EXPECT_STREQ("1.2.840.113549.1.1.11", info->SignatureAlgorithm.pszObjId);  // sha256WithRSA
  EXPECT_STREQ(szOID_RSA_RSA, info->SubjectPublicKeyInfo.Algorithm.pszObjId);
  // NULL parameters are carried as their encoding.
  EXPECT_EQ((std::vector<unsigned char>{0x05, 0x00}),
            Blob(info->SubjectPublicKeyInfo.Algorithm.Parameters));
  // 2024-01-01T00:00:00Z: 1704067200 s after 1970, plus 11644473600 s from 1601, in 100 ns units.
  const std::uint64_t notBefore = 133485408000000000ULL;
  // FILETIME splits the 64-bit count in two: the cast keeps the lower 32 bits and the shift brings
  // down the upper ones.
  EXPECT_EQ(static_cast<DWORD>(notBefore), info->NotBefore.dwLowDateTime);
  EXPECT_EQ(static_cast<DWORD>(notBefore >> 32), info->NotBefore.dwHighDateTime);
  // Stops the test unless there is exactly one extension, because the lines below read the first
  // entry.
  ASSERT_EQ(1u, info->cExtension);
  EXPECT_STREQ(szOID_KEY_USAGE, info->rgExtension[0].pszObjId);
  EXPECT_TRUE(info->rgExtension[0].fCritical);
  // The certificate's issuer is the fixture CA's subject.
  EXPECT_EQ(P().NameDer({{"CN", "Fixture CA"}, {"O", "Example Org"}}), Blob(info->Issuer));
  // Freed last, because info points into the context.
  CertFreeCertificateContext(c);
}

TEST_P(CertContext, BytesThatAreNoCertificate) {
  TestCert tc = P().MakeCert(Small("/CN=Whole"));
  std::vector<unsigned char> trailing = tc.der;
  trailing.push_back(0);
  // One byte is missing, so the outer length promises more than is there.
  std::vector<unsigned char> truncated(tc.der.begin(), tc.der.end() - 1);
  std::vector<unsigned char> flipped = tc.der;
  // 0x31 is the tag of a SET, where a certificate must begin with a SEQUENCE, 0x30.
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
    // Only the trailing-byte case is one byte longer than the certificate, so the size picks it
    // out and WineGap is asked for no other case.
    if (bc.bytes.size() == tc.der.size() + 1 &&
        contract::WineGap(GetParam(),
                          "CertCreateCertificateContext takes bytes after the "
                          "certificate")) {
      PCCERT_CONTEXT taken = CertCreateCertificateContext(X509_ASN_ENCODING, bc.bytes.data(),
                                                          static_cast<DWORD>(bc.bytes.size()));
      // The gap is asserted, not skipped: once the bytes are refused there, this fails and shows
      // that the exception is out of date.
      EXPECT_NE(nullptr, taken) << "Wine gap";
      CertFreeCertificateContext(taken);
      continue;
    }
    EXPECT_EQ(nullptr, CertCreateCertificateContext(X509_ASN_ENCODING, bc.bytes.data(),
                                                    static_cast<DWORD>(bc.bytes.size())));
    // Only the presence of an error code is required; which code it is stays open.
    EXPECT_NE(0u, GetLastError());
  }
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                  tc.der.data(), static_cast<DWORD>(tc.der.size()));
  ASSERT_NE(nullptr, c);
  // Made outside any store: no key-provider property.
  DWORD n = 0;
  EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n));
  EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());
  // Duplicating returns the same pointer and raises its count to two, so two frees must follow.
  // The field read between them is valid only because one reference is left.
  EXPECT_EQ(c, CertDuplicateCertificateContext(c));
  EXPECT_TRUE(CertFreeCertificateContext(c));
  EXPECT_EQ(tc.der.size(), c->cbCertEncoded);  // still held once
  EXPECT_TRUE(CertFreeCertificateContext(c));
  EXPECT_TRUE(CertFreeCertificateContext(nullptr));
}

TEST_P(MessageCertificates, CarriedCertificatesInMessageOrder) {
  // The names sort opposite to the message order, so a store that sorted by subject would be
  // caught.
  TestCert a = P().MakeCert(Small("/CN=Second In Name Order"));
  TestCert b = P().MakeCert(Small("/CN=First In Name Order"));
  std::vector<unsigned char> msg = P().CertificatesMessage({&a, &b});
  HCERTSTORE s = CryptGetMessageCertificates(PKCS_7_ASN_ENCODING, 0, 0, msg.data(),
                                             static_cast<DWORD>(msg.size()));
  ASSERT_NE(nullptr, s);
  PCCERT_CONTEXT first = CertEnumCertificatesInStore(s, nullptr);
  ASSERT_NE(nullptr, first);
  // The enumeration frees the context it is given as the previous one. Passing a duplicate keeps
  // first usable for the comparison below.
  PCCERT_CONTEXT second = CertEnumCertificatesInStore(s, CertDuplicateCertificateContext(first));
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(nullptr, CertEnumCertificatesInStore(s, CertDuplicateCertificateContext(second)));
  // With flags 0, contexts still held outlive the store, so first and second can be read until
  // they are freed at the end.
  CertCloseStore(s, 0);
  if (contract::WineGap(GetParam(),
                        "CryptGetMessageCertificates enumerates the certificates "
                        "last first")) {
    // Undoes the reversed order, so the comparisons below serve both platforms.
    std::swap(first, second);
  }
  EXPECT_EQ(a.der, std::vector<unsigned char>(first->pbCertEncoded,
                                              first->pbCertEncoded + first->cbCertEncoded));
  EXPECT_EQ(b.der, std::vector<unsigned char>(second->pbCertEncoded,
                                              second->pbCertEncoded + second->cbCertEncoded));
  CertFreeCertificateContext(first);
  CertFreeCertificateContext(second);
}

TEST_P(MessageCertificates, SignedMessageWithoutCertificatesAndNonMessages) {
  TestCert signer = P().MakeCert(Small("/CN=Signer"));
  std::vector<unsigned char> msg =
      P().SignedMessage({&signer}, "hello", "-nocerts -nosmimecap -noattr -md sha1");
  HCERTSTORE s = CryptGetMessageCertificates(PKCS_7_ASN_ENCODING, 0, 0, msg.data(),
                                             static_cast<DWORD>(msg.size()));
  // A message without certificates still yields a store, only an empty one; a null store is the
  // answer for bytes that are no message.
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

ZMR_INSTANTIATE_CONTRACT(CertContext);
ZMR_INSTANTIATE_CONTRACT(MessageCertificates);
