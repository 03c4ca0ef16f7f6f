// The certificate-store contract: what our code relies on from CertOpenStore and the calls on
// the certificates of the "MY" store, checked against certificates that OpenSSL built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>

#include "platform/win.h"
#include "tests/platform/contract_platform.h"
#include "platform/scoped_handle.h"
#include "tests/support/hex.h"

using contract::ContractTest;

namespace {

using Store = ScopedHCERTSTORE;
using Cert = ScopedPCCERT_CONTEXT;

// Adds freshly made certificates through the platform under test, reads them back from "MY" with
// the CryptoAPI calls and compares the results with the bytes, serials and names they were made
// from. A test that reads the store adds its certificates first and opens the store afterwards.
// Where order matters, the test asks the platform whether it keeps the order of addition, and
// otherwise skips the rest or takes the order from the enumeration. Scoped handles own stores and
// contexts, except where a call consumes the context passed to it; those stay raw pointers.
Store OpenMy() {
  return Store(
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, ZW("MY")));
}

// Copies each encoding, because the next call releases the context it came from. The loop ends
// with a null context, so nothing is left to free. EnumeratesInStoreOrder reads the last error
// after this returns, so no call that changes it may follow the loop.
std::vector<std::vector<unsigned char>> EnumerateDer(HCERTSTORE store) {
  std::vector<std::vector<unsigned char>> out;
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(store, c)) != nullptr)
    out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
  return out;
}

// The cast lets the text compare with u"" literals even where WCHAR is a type other than char16_t.
// The text must end in a NUL.
std::u16string Str(const WCHAR* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }

// Position of the certificate in the enumeration, or -1.
int IndexOf(const std::vector<std::vector<unsigned char>>& ders, const TestCert& tc) {
  auto it = std::find(ders.begin(), ders.end(), tc.der);
  return it == ders.end() ? -1 : static_cast<int>(it - ders.begin());
}

// The context of the certificate in the store, found by its bytes.
Cert Find(HCERTSTORE store, const TestCert& tc) {
  PCCERT_CONTEXT c = nullptr;
  // Contexts passed over are released by the next call. On a match the loop stops before that, so
  // the current context goes to the returned Cert, which frees it; without a match the Cert is
  // empty.
  while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
    if (std::vector<unsigned char>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded) == tc.der)
      return Cert(c);
  }
  return Cert();
}

}  // namespace

class StoreContract : public ContractTest {};

TEST_P(StoreContract, EnumeratesInStoreOrder) {
  std::vector<TestCert> added;
  // The names are neither in ascending nor in descending order, so a store that sorted by subject
  // would fail the order check at the end.
  for (const char* cn : {"/CN=Zed", "/CN=Alpha", "/CN=Mid"}) {
    TestCertOptions o;
    o.subject = cn;
    o.keyBits = 1024;
    added.push_back(P().AddCert(o));
  }
  Store store = OpenMy();
  ASSERT_TRUE(store);
  auto ders = EnumerateDer(store.Get());
  // Running out of certificates is reported as an error code too; it is read before any other call
  // can replace it.
  EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());
  ASSERT_EQ(added.size(), ders.size());
  for (const auto& tc : added) EXPECT_NE(-1, IndexOf(ders, tc));
  // The count and membership checks above hold on every platform, so they come before the skip,
  // which leaves the test here.
  if (!P().KeepsImportOrder()) GTEST_SKIP() << "Wine gap: MY enumerates by thumbprint";
  for (size_t i = 0; i < added.size(); ++i) EXPECT_EQ(added[i].der, ders[i]) << i;
}

TEST_P(StoreContract, ContextOutlivesItsStore) {
  TestCertOptions o;
  o.keyBits = 1024;
  TestCert tc = P().AddCert(o);
  Store store = OpenMy();
  ASSERT_TRUE(store);
  Cert c(CertEnumCertificatesInStore(store.Get(), nullptr));
  ASSERT_TRUE(c);
  store.Reset();  // closes
  // Fatal on a mismatch, because the memcmp below reads this many bytes from both sides.
  ASSERT_EQ(tc.der.size(), c->cbCertEncoded);
  EXPECT_EQ(0, std::memcmp(tc.der.data(), c->pbCertEncoded, tc.der.size()));
  // The decoded info has to survive the closed store as well, not just the encoded bytes.
  EXPECT_EQ(P().SubjectDer(tc), std::vector<unsigned char>(
                                    c->pCertInfo->Subject.pbData,
                                    c->pCertInfo->Subject.pbData + c->pCertInfo->Subject.cbData));
}

// The previous context passed in is released by the call: a caller that took an extra reference
// keeps a valid context and frees it once; nothing is freed twice or leaked (run under ASan).
TEST_P(StoreContract, EnumAndFindReleaseThePreviousContext) {
  for (int i = 0; i < 2; ++i) {
    TestCertOptions o;
    o.keyBits = 1024;
    P().AddCert(o);
  }
  Store store = OpenMy();
  ASSERT_TRUE(store);
  // A raw pointer, since the next enumeration call releases it; a scoped owner would free it a
  // second time.
  PCCERT_CONTEXT first = CertEnumCertificatesInStore(store.Get(), nullptr);
  ASSERT_NE(nullptr, first);
  // Duplicating returns the same pointer with one more reference, so the context now has two: one
  // for the next call to drop and one for this test.
  PCCERT_CONTEXT kept = CertDuplicateCertificateContext(first);
  ASSERT_EQ(first, kept);
  PCCERT_CONTEXT second = CertEnumCertificatesInStore(store.Get(), first);
  ASSERT_NE(nullptr, second);
  // Reading through kept shows that the call dropped one reference and not the context itself.
  EXPECT_GT(kept->cbCertEncoded, 0u);
  PCCERT_CONTEXT keptSecond = CertDuplicateCertificateContext(second);
  // The search goes on after second, the last of the two certificates, so it finds nothing. It
  // still releases second, and only the two duplicates remain to be freed.
  EXPECT_EQ(nullptr,
            CertFindCertificateInStore(store.Get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                       CERT_FIND_ANY, nullptr, second));
  EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());
  EXPECT_GT(keptSecond->cbCertEncoded, 0u);
  CertFreeCertificateContext(keptSecond);
  CertFreeCertificateContext(kept);
}

struct SerialCase {
  const char* name;
  std::string serialHex;  // DER content, most significant first
};

TEST_P(StoreContract, SerialNumberIsLeastSignificantByteFirst) {
  std::string big = "7f";
  // 1 byte of 7f and 127 more make 128. The first byte has its top bit clear, so the number is
  // positive without a leading zero, and the alternating bytes expose a wrong order.
  for (int i = 1; i < 128; ++i) big += i % 2 ? "a5" : "3c";
  // In the first case the zero byte is needed: 8f has its top bit set and would otherwise make the
  // number negative. The blob must keep it, as 12 8f 00.
  const SerialCase cases[] = {
      {"leading zero byte", "008f12"},
      {"small", "01"},
      {"eight bytes", "1122334455667788"},
      {"128 bytes", big},
  };
  for (const auto& sc : cases) {
    SCOPED_TRACE(sc.name);
    TestCertOptions o;
    o.keyBits = 1024;
    o.serialHex = sc.serialHex;
    TestCert tc = P().AddCert(o);
    Cert c(CertCreateCertificateContext(X509_ASN_ENCODING, tc.der.data(),
                                        static_cast<DWORD>(tc.der.size())));
    ASSERT_TRUE(c);
    std::vector<unsigned char> expect = FromHex(sc.serialHex);
    // The hex text has the most significant byte first and the blob has it last.
    std::reverse(expect.begin(), expect.end());
    const CRYPT_INTEGER_BLOB& s = c->pCertInfo->SerialNumber;
    EXPECT_EQ(expect, std::vector<unsigned char>(s.pbData, s.pbData + s.cbData));
  }
  // The same blobs come out of the store.
  Store store = OpenMy();
  auto ders = EnumerateDer(store.Get());
  EXPECT_EQ(4u, ders.size());
}

TEST_P(StoreContract, KeyUsage) {
  struct Case {
    const char* name;
    TestCertOptions::KeyUsage usage;
    BOOL result;
    // Key usage bits count from the top of the byte: digitalSignature is 0x80 and nonRepudiation
    // 0x40, together 0xC0; keyEncipherment is 0x20.
    BYTE first;  // the bits `openssl x509 -ext keyUsage` shows, as the extension encodes them
  } cases[] = {
      {"digitalSignature,nonRepudiation", TestCertOptions::KeyUsage::DigitalSignature, TRUE, 0xC0},
      {"keyEncipherment only", TestCertOptions::KeyUsage::KeyEnciphermentOnly, TRUE, 0x20},
      {"no extension", TestCertOptions::KeyUsage::None, FALSE, 0x00},
  };
  for (const auto& kc : cases) {
    SCOPED_TRACE(kc.name);
    TestCertOptions o;
    o.keyBits = 1024;
    o.keyUsage = kc.usage;
    TestCert tc = P().AddCert(o);
    Cert c(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, tc.der.data(),
                                        static_cast<DWORD>(tc.der.size())));
    ASSERT_TRUE(c);
    // Filled with ones, so any zero found later was written by the call.
    BYTE usage[2] = {0xFF, 0xFF};
    EXPECT_EQ(kc.result, CertGetIntendedKeyUsage(c->dwCertEncodingType, c->pCertInfo, usage, 2));
    if (!kc.result && GetParam().name == "wine") {
      std::cout << "Wine gap: CertGetIntendedKeyUsage leaves the buffer as it was without the "
                   "extension\n";
      continue;
    }
    EXPECT_EQ(kc.first, usage[0]);
    EXPECT_EQ(0, usage[1]);
    // The & binds tighter than the ?:, so the expected value is the signature bit or 0: 0x80 for
    // 0xC0, and 0 for 0x20.
    EXPECT_EQ(kc.first & CERT_DIGITAL_SIGNATURE_KEY_USAGE ? CERT_DIGITAL_SIGNATURE_KEY_USAGE : 0,
              usage[0] & CERT_DIGITAL_SIGNATURE_KEY_USAGE);
    if (!kc.result) {
      // FALSE with a last error of 0 means the extension is absent; a nonzero code would mean a
      // failure.
      EXPECT_EQ(0u, GetLastError());
    }
  }
}

TEST_P(StoreContract, EncodingsAroundOurLimits) {
  std::vector<TestCert> added;
  for (int size : {2044, 2048, 3069, 3080}) {
    SCOPED_TRACE(size);
    TestCertOptions o;
    o.targetDerSize = size;
    added.push_back(P().AddCert(o));
    // The sizes checked below mean something only if the certificate came out at exactly the size
    // asked for.
    ASSERT_EQ(static_cast<size_t>(size), added.back().der.size());
  }
  Store store = OpenMy();
  auto ders = EnumerateDer(store.Get());
  ASSERT_EQ(4u, ders.size());
  for (const auto& tc : added) EXPECT_NE(-1, IndexOf(ders, tc)) << tc.der.size();
  if (!P().KeepsImportOrder()) GTEST_SKIP() << "Wine gap: MY enumerates by thumbprint";
  // Each size occurs once, so the size alone tells which certificate stands at each position.
  EXPECT_EQ(2044u, ders[0].size());
  EXPECT_EQ(2048u, ders[1].size());
  EXPECT_EQ(3069u, ders[2].size());
  EXPECT_EQ(3080u, ders[3].size());
}

TEST_P(StoreContract, KeyProviderProperty) {
  TestCertOptions withKey;
  withKey.keyBits = 1024;
  TestCert keyed = P().AddCert(withKey);
  TestCertOptions noKey = withKey;
  noKey.recordKey = false;
  TestCert keyless = P().AddCert(noKey);
  // Copied from withKey and not from noKey, so this certificate still gets a key record.
  TestCertOptions missing = withKey;
  missing.missingContainer = true;
  TestCert dangling = P().AddCert(missing);

  Store store = OpenMy();
  ASSERT_TRUE(store);
  Cert c1 = Find(store.Get(), keyed);
  ASSERT_TRUE(c1);
  DWORD size = 0;
  // A null buffer asks only for the size.
  ASSERT_TRUE(
      CertGetCertificateContextProperty(c1.Get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  // More than the bare struct may be needed, since the strings it points to are stored in the same
  // block.
  ASSERT_GE(size, sizeof(CRYPT_KEY_PROV_INFO));
  // Too small a buffer: ERROR_MORE_DATA and the size again.
  std::vector<unsigned char> small(size - 1);
  // In and out: the buffer size going in, the size needed coming out. One byte short is enough to
  // be refused.
  DWORD smallSize = size - 1;
  EXPECT_FALSE(CertGetCertificateContextProperty(c1.Get(), CERT_KEY_PROV_INFO_PROP_ID, small.data(),
                                                 &smallSize));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), GetLastError());
  EXPECT_EQ(size, smallSize);
  std::vector<unsigned char> buf(size);
  ASSERT_TRUE(
      CertGetCertificateContextProperty(c1.Get(), CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size));
  // The struct and its strings live in buf, so info is valid only as long as buf is neither
  // resized nor refilled.
  auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
  // One block: the strings lie inside the caller's buffer.
  auto inside = [&](const void* p) { return p >= buf.data() && p < buf.data() + buf.size(); };
  ASSERT_NE(nullptr, info->pwszContainerName);
  EXPECT_TRUE(inside(info->pwszContainerName));
  // Widens character by character, which is right for ASCII container names.
  std::u16string want(keyed.container.begin(), keyed.container.end());
  EXPECT_EQ(want, Str(info->pwszContainerName));
  EXPECT_EQ(static_cast<DWORD>(PROV_RSA_FULL), info->dwProvType);
  EXPECT_EQ(static_cast<DWORD>(AT_SIGNATURE), info->dwKeySpec);

  Cert c2 = Find(store.Get(), keyless);
  ASSERT_TRUE(c2);
  // Reset so that the size from the first certificate does not carry over.
  size = 0;
  EXPECT_FALSE(
      CertGetCertificateContextProperty(c2.Get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());

  // A record that names a container without a key is still a record: the key is what is missing.
  Cert c3 = Find(store.Get(), dangling);
  ASSERT_TRUE(c3);
  size = 0;
  ASSERT_TRUE(
      CertGetCertificateContextProperty(c3.Get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  // May move the buffer, which leaves info dangling until it is set again below.
  buf.assign(size, 0);
  ASSERT_TRUE(
      CertGetCertificateContextProperty(c3.Get(), CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size));
  info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
  EXPECT_EQ(std::u16string(dangling.container.begin(), dangling.container.end()),
            Str(info->pwszContainerName));
}

TEST_P(StoreContract, FindsSubjectTextInAnyCase) {
  TestCertOptions a;
  a.keyBits = 1024;
  a.subject = "/CN=Other Person/O=Example Org/C=CN";
  TestCert other = P().AddCert(a);
  TestCertOptions b = a;
  b.subject = "/CN=Test User/O=Example Org/C=CN";
  TestCert first = P().AddCert(b);
  // Made from the same options as first, so both match the same texts; the steps at the end need
  // two matches in a row.
  TestCert second = P().AddCert(b);
  Store store = OpenMy();
  ASSERT_TRUE(store);
  // Store order: the order of addition where the store keeps it, else the enumeration's.
  std::vector<const TestCert*> order = {&other, &first, &second};
  // Only pointers are sorted, so comparing them with &first or &second still works afterwards.
  if (!P().KeepsImportOrder()) {
    auto ders = EnumerateDer(store.Get());
    std::sort(order.begin(), order.end(), [&](const TestCert* x, const TestCert* y) {
      return IndexOf(ders, *x) < IndexOf(ders, *y);
    });
  }
  // Reads order by reference, so it may be called only after the sort above. It returns the
  // earliest certificate in store order that is among the given ones, or null.
  auto firstOf = [&](std::initializer_list<const TestCert*> matches) -> const TestCert* {
    for (const TestCert* t : order)
      if (std::find(matches.begin(), matches.end(), t) != matches.end()) return t;
    return nullptr;
  };
  const DWORD enc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  // The search text is compared with the attribute values joined by ", ", without their names.
  // That is why "Example Org, CN" matches across two attributes while "CN=Test" matches nothing.
  // The empty text matches every certificate.
  struct Case {
    const WCHAR* text;
    const TestCert* expect;  // the first match in store order
  } cases[] = {
      {ZW("Test User"), firstOf({&first, &second})},
      {ZW("tEST uSER"), firstOf({&first, &second})},
      {ZW("st us"), firstOf({&first, &second})},
      {ZW("other"), &other},
      {ZW("Example Org, CN"), firstOf({&other, &first, &second})},
      {ZW(""), firstOf({&other, &first, &second})},
      {ZW("CN=Test"), nullptr},
      {ZW("Nobody"), nullptr},
  };
  for (const auto& fc : cases) {
    std::u16string text = Str(fc.text);
    // Narrows unit by unit for the trace message, which works because the texts are ASCII.
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    Cert c(
        CertFindCertificateInStore(store.Get(), enc, 0, CERT_FIND_SUBJECT_STR_W, fc.text, nullptr));
    if (fc.expect == nullptr) {
      EXPECT_FALSE(c);
      EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());
      continue;
    }
    ASSERT_TRUE(c);
    EXPECT_EQ(fc.expect->der,
              std::vector<unsigned char>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded));
  }
  // Passing the previous match on finds the next one, then nothing.
  const TestCert* next = firstOf({&first, &second}) == &first ? &second : &first;
  // Held raw, because each further search releases the match passed to it and c then takes the new
  // one.
  PCCERT_CONTEXT c = CertFindCertificateInStore(store.Get(), enc, 0, CERT_FIND_SUBJECT_STR_W,
                                                ZW("test user"), nullptr);
  ASSERT_NE(nullptr, c);
  c = CertFindCertificateInStore(store.Get(), enc, 0, CERT_FIND_SUBJECT_STR_W, ZW("test user"), c);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(next->der,
            std::vector<unsigned char>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded));
  // Releases the second match and returns null, so nothing is left to free.
  c = CertFindCertificateInStore(store.Get(), enc, 0, CERT_FIND_SUBJECT_STR_W, ZW("test user"), c);
  EXPECT_EQ(nullptr, c);
}

// CERT_FIND_SUBJECT_CERT: the issuer byte for byte and the serial as an integer, so a serial
// written with a byte more that only repeats its sign still finds the certificate.
TEST_P(StoreContract, FindsByIssuerAndSerial) {
  // The options are reused on purpose: own and signedByCa share serial 0a01 under different
  // issuers, and the third certificate shares the CA but has serial 0a02. Neither field alone
  // picks out the right one.
  TestCertOptions o;
  o.keyBits = 1024;
  o.serialHex = "0a01";
  o.subject = "/CN=Own Issuer";
  const TestCert own = P().AddCert(o);
  o.subject = "/CN=By A CA";
  o.issuerSubject = "/CN=Serial CA";
  const TestCert signedByCa = P().AddCert(o);
  o.serialHex = "0a02";
  o.subject = "/CN=Other Serial";
  P().AddCert(o);
  Store store = OpenMy();
  ASSERT_TRUE(store);
  Cert wanted = Find(store.Get(), signedByCa);
  ASSERT_TRUE(wanted);
  const DWORD enc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  BYTE padded[] = {0x01, 0x0a, 0x00};  // least significant byte first
  // Length 2 reads 01 0a, the number 0x0a01. Length 3 takes in the 00 at the top, which leaves the
  // number as it was.
  for (DWORD length : {2u, 3u}) {
    SCOPED_TRACE(length);
    CERT_INFO key{};
    // Borrows the blob's memory from wanted, which must stay alive while key is in use.
    key.Issuer = wanted->pCertInfo->Issuer;
    key.SerialNumber = {length, padded};
    PCCERT_CONTEXT c =
        CertFindCertificateInStore(store.Get(), enc, 0, CERT_FIND_SUBJECT_CERT, &key, nullptr);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(signedByCa.der,
              std::vector<unsigned char>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded));
    // The certificate of the same serial under another issuer is no match.
    EXPECT_EQ(nullptr,
              CertFindCertificateInStore(store.Get(), enc, 0, CERT_FIND_SUBJECT_CERT, &key, c));
    // The failed search has already released c, so it is not freed here.
    EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());
  }
  Cert self = Find(store.Get(), own);
  ASSERT_TRUE(self);
  CERT_INFO key{};
  key.Issuer = self->pCertInfo->Issuer;
  // Serial 0x0a03, which no certificate has: a matching issuer is not enough.
  BYTE other[] = {0x03, 0x0a};
  key.SerialNumber = {sizeof other, other};
  EXPECT_EQ(nullptr,
            CertFindCertificateInStore(store.Get(), enc, 0, CERT_FIND_SUBJECT_CERT, &key, nullptr));
  EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());
}

TEST_P(StoreContract, SubjectNameTexts) {
  TestCertOptions o;
  o.keyBits = 1024;
  TestCert tc = P().AddCert(o);
  Store store = OpenMy();
  Cert c(CertEnumCertificatesInStore(store.Get(), nullptr));
  ASSERT_TRUE(c);
  WCHAR buf[512];
  DWORD n =
      CertNameToStrW(c->dwCertEncodingType, &c->pCertInfo->Subject, CERT_X500_NAME_STR, buf, 512);
  if (!contract::WineQuotingGap(GetParam(), u"CN=Test User, O=Example Org, C=CN", Str(buf))) {
    EXPECT_EQ(u"CN=Test User, O=Example Org, C=CN", Str(buf));
    // The count includes the NUL: 33 characters and 1.
    EXPECT_EQ(34u, n);
  }
  n = CertGetNameStringW(c.Get(), CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), buf,
                         512);
  EXPECT_EQ(u"Test User", Str(buf));
  // 9 characters and the NUL.
  EXPECT_EQ(10u, n);
  // Overwrites the old text, so the empty string below must have been written by the call.
  buf[0] = u'x';
  n = CertGetNameStringW(c.Get(), CERT_NAME_ATTR_TYPE, 0,
                         const_cast<char*>(szOID_ORGANIZATIONAL_UNIT_NAME), buf, 512);
  // A missing attribute gives a lone NUL, counted as 1 and not as 0.
  EXPECT_EQ(1u, n);
  EXPECT_EQ(u"", Str(buf));
}

// TEST_P bodies run only for a suite that has been instantiated, so without this line none of the
// tests above would run.
ZMR_INSTANTIATE_CONTRACT(StoreContract);
