// Contract of CryptVerifyMessageSignature on messages openssl signed (with and without signed
// attributes, SHA-1 and SHA-256, attached and detached) and on messages CryptSignMessage made.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/platform/contract_platform.h"
#include "tests/platform/crypt_contract_util.h"

namespace {

using namespace crypttest;

// Runs CryptVerifyMessageSignature over signed messages and compares the error, the returned
// content and the signer's certificate with what is expected. Most messages come from openssl
// through P().SignedMessage, whose option string decides on attached content, signed attributes
// and digest; one test reads back a message made by CryptSignMessage. Verify wraps the size query
// and the content call for most tests, while tests of buffers and signer certificates call the API
// directly. Known differences of Wine are handled per case through WineGap, with the error Wine
// gives instead.
CRYPT_VERIFY_MESSAGE_PARA VerifyPara() {
  CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  return para;
}

// Verifies signer index as our message reader does: size query, then the content. Returns the error
// (0 when both calls succeed) and the content.
DWORD Verify(const Bytes& msg, DWORD index, Bytes* content,
             CRYPT_VERIFY_MESSAGE_PARA para = VerifyPara()) {
  // Starts at a value other than 0 so that the check below proves that the failing call itself
  // cleared it.
  DWORD size = 0xFFFF;
  if (!CryptVerifyMessageSignature(&para, index, msg.data(), static_cast<DWORD>(msg.size()),
                                   nullptr, &size, nullptr)) {
    EXPECT_EQ(size, 0u) << "a failed verification reports no content";
    return GetLastError();
  }
  // One byte more than needed, so the second call has to lower the size: for "abc" the query gives
  // 3, the buffer has 4 bytes and second goes from 4 to 3. It also keeps the buffer pointer from
  // being null for empty content, which would make the call another size query.
  content->assign(size + 1, 0);
  DWORD second = size + 1;
  if (!CryptVerifyMessageSignature(&para, index, msg.data(), static_cast<DWORD>(msg.size()),
                                   content->data(), &second, nullptr))
    return GetLastError();
  EXPECT_EQ(second, size);
  content->resize(second);
  return 0;
}

// One openssl message and the result of verifying its signer 0. An error of 0 means success, and
// only then is expected compared.
struct VerifyCase {
  const char* what;
  std::string options;  // openssl cms -sign options
  // A std::string and not a char pointer, so that content with a NUL inside keeps its full length.
  std::string content;
  DWORD error;
  std::string expected;  // content given back on success
};

// openssl leaves the content out unless -nodetach is given, and adds signed attributes unless
// -noattr is given. This decides the error for missing content: without attributes the signature
// itself is over the content and gives NTE_BAD_SIGNATURE, while with them the messageDigest
// attribute no longer matches and gives CRYPT_E_HASH_VALUE.
const VerifyCase kCases[] = {
    {"attached, no attributes, sha1", "-nosmimecap -noattr -md sha1 -nodetach", "abc", 0, "abc"},
    {"attached, attributes, sha1", "-md sha1 -nodetach", "signed text", 0, "signed text"},
    {"attached, attributes, sha256", "-nosmimecap -md sha256 -nodetach", "\xe4\xb8\xad\xe6\x96\x87",
     0, "\xe4\xb8\xad\xe6\x96\x87"},
    {"attached, no attributes, sha256", "-nosmimecap -noattr -md sha256 -nodetach", "abc", 0,
     "abc"},
    {"attached empty content", "-nosmimecap -noattr -md sha1 -nodetach", "", 0, ""},
    {"content holding a NUL", "-nosmimecap -noattr -md sha1 -nodetach", std::string("a\0b", 3), 0,
     std::string("a\0b", 3)},
    // A detached signature carries no content: it is checked over empty content.
    {"detached over empty content", "-nosmimecap -noattr -md sha1", "", 0, ""},
    {"detached, no attributes", "-nosmimecap -noattr -md sha1", "abc",
     static_cast<DWORD>(NTE_BAD_SIGNATURE), ""},
    {"detached, attributes", "-nosmimecap -md sha1", "abc", static_cast<DWORD>(CRYPT_E_HASH_VALUE),
     ""},
    {"no certificates carried", "-nosmimecap -noattr -md sha1 -nodetach -nocerts", "abc",
     static_cast<DWORD>(CRYPT_E_SIGNER_NOT_FOUND), ""},
};

}  // namespace

class CryptVerifyContract : public contract::ContractTest {};

TEST_P(CryptVerifyContract, VerifiesOpensslMessages) {
  TestCert tc = P().AddCert({});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes msg = P().SignedMessage({&tc}, c.content, c.options);
    Bytes content;
    DWORD error = Verify(msg, 0, &content);
    // A row is detached when its options lack -nodetach. On Wine this takes in the row with empty
    // content too, which succeeds elsewhere.
    if (c.options.find("-nodetach") == std::string::npos &&
        contract::WineGap(GetParam(),
                          "CryptVerifyMessageSignature cannot read a detached "
                          "message (CRYPT_E_ASN1_CORRUPT)")) {
      EXPECT_EQ(error, static_cast<DWORD>(0x80093103)) << "Wine gap";
      continue;
    }
    if (c.error == static_cast<DWORD>(CRYPT_E_SIGNER_NOT_FOUND) &&
        contract::WineGap(GetParam(), "no signer certificate gives CRYPT_E_NOT_FOUND")) {
      EXPECT_EQ(error, static_cast<DWORD>(CRYPT_E_NOT_FOUND)) << "Wine gap";
      continue;
    }
    EXPECT_EQ(error, c.error) << std::hex << error;
    if (c.error == 0) {
      EXPECT_EQ(content, BytesOf(c.expected));
    }
  }
}

// Changes one bit in a message that verified before and expects the error that fits the place: a
// changed content byte is caught by the signature, or by the messageDigest attribute where there
// is one, and a changed signature byte gives NTE_BAD_SIGNATURE either way.
TEST_P(CryptVerifyContract, ChangedContentOrSignatureFails) {
  TestCert tc = P().AddCert({});
  const std::string text = "content that someone changes";
  struct Case {
    const char* what;
    const char* options;
    bool flipLastByte;  // the end of the encryptedDigest when nothing follows it
    DWORD error;
  };
  const Case kTampered[] = {
      {"content, no attributes", "-nosmimecap -noattr -md sha1 -nodetach", false,
       static_cast<DWORD>(NTE_BAD_SIGNATURE)},
      {"content, attributes", "-nosmimecap -md sha256 -nodetach", false,
       static_cast<DWORD>(CRYPT_E_HASH_VALUE)},
      {"signature", "-nosmimecap -noattr -md sha1 -nodetach", true,
       static_cast<DWORD>(NTE_BAD_SIGNATURE)},
      {"signature over attributes", "-nosmimecap -md sha1 -nodetach", true,
       static_cast<DWORD>(NTE_BAD_SIGNATURE)},
  };
  for (const auto& c : kTampered) {
    SCOPED_TRACE(c.what);
    Bytes msg = P().SignedMessage({&tc}, text, c.options);
    Bytes content;
    // The untouched message must verify first; otherwise the failure below could have another
    // cause than the flipped bit.
    ASSERT_EQ(Verify(msg, 0, &content), 0u);
    if (c.flipLastByte) {
      // The signer's entry ends the message and the signature ends that entry, so this hits the
      // signature and leaves the DER lengths intact.
      msg.back() ^= 0x01;
    } else {
      // Attached content stands in the message as plain bytes, so it can be found by its text. The
      // flip turns its first letter from "c" into "b" and keeps the length.
      auto at = std::search(msg.begin(), msg.end(), text.begin(), text.end());
      ASSERT_NE(at, msg.end());
      *at ^= 0x01;
    }
    if (c.error == static_cast<DWORD>(CRYPT_E_HASH_VALUE) &&
        contract::WineGap(GetParam(),
                          "CryptVerifyMessageSignature does not compare the "
                          "messageDigest attribute with the content")) {
      EXPECT_EQ(Verify(msg, 0, &content), 0u) << "Wine gap";
      continue;
    }
    EXPECT_EQ(Verify(msg, 0, &content), c.error);
  }
}

TEST_P(CryptVerifyContract, SizeQueryShortBufferAndSignerCertificate) {
  TestCert tc = P().AddCert({});
  Bytes msg = P().SignedMessage({&tc}, "abcdef", "-nosmimecap -noattr -md sha1 -nodetach");
  CRYPT_VERIFY_MESSAGE_PARA para = VerifyPara();
  // One byte short of the six in "abcdef".
  Bytes buf(5, 0xEE);
  DWORD size = 5;
  EXPECT_FALSE(CryptVerifyMessageSignature(&para, 0, msg.data(), static_cast<DWORD>(msg.size()),
                                           buf.data(), &size, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  if (contract::WineGap(GetParam(), "a short content buffer reports the size 0"))
    EXPECT_EQ(size, 0u) << "Wine gap";
  else
    EXPECT_EQ(size, 6u);

  // With neither buffer nor size pointer the call only verifies and hands out the signer's
  // certificate.
  PCCERT_CONTEXT signer = nullptr;
  EXPECT_TRUE(CryptVerifyMessageSignature(&para, 0, msg.data(), static_cast<DWORD>(msg.size()),
                                          nullptr, nullptr, &signer));
  ASSERT_NE(signer, nullptr);
  EXPECT_EQ(Bytes(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded), tc.der);
  // The returned context belongs to the caller. It is freed only after the comparison, as the
  // encoded bytes are part of it.
  CertFreeCertificateContext(signer);
}

TEST_P(CryptVerifyContract, EachSignerByIndex) {
  TestCert first = P().AddCert({});
  TestCertOptions other;
  // The two certificates must differ, or the comparison at the end could not tell one signer from
  // the other.
  other.subject = "/CN=Second Signer/O=Example Org/C=CN";
  other.keyBits = 1024;
  TestCert second = P().AddCert(other);
  Bytes msg =
      P().SignedMessage({&first, &second}, "two signers", "-nosmimecap -noattr -md sha1 -nodetach");
  // The signers come in the order the message holds them (openssl sorts the SET OF).
  CRYPT_VERIFY_MESSAGE_PARA para = VerifyPara();
  {
    // Tries signer 0 once before the strict checks, to skip the test where Wine cannot read such a
    // message. A failure that is no known gap falls through and is reported by the loop below.
    PCCERT_CONTEXT signer = nullptr;
    BOOL ok = CryptVerifyMessageSignature(&para, 0, msg.data(), static_cast<DWORD>(msg.size()),
                                          nullptr, nullptr, &signer);
    // Taken right after the call, since its number goes into the text of the gap.
    DWORD error = ok ? 0 : GetLastError();
    if (!ok && contract::WineGap(GetParam(),
                                 "CryptVerifyMessageSignature fails on a message of "
                                 "two signers, error " +
                                     std::to_string(error)))
      GTEST_SKIP() << "Wine gap: two signers";
    if (signer != nullptr) CertFreeCertificateContext(signer);
  }
  std::vector<Bytes> signers;
  for (DWORD index : {0u, 1u}) {
    SCOPED_TRACE(index);
    PCCERT_CONTEXT signer = nullptr;
    ASSERT_TRUE(CryptVerifyMessageSignature(
        &para, index, msg.data(), static_cast<DWORD>(msg.size()), nullptr, nullptr, &signer));
    signers.emplace_back(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded);
    CertFreeCertificateContext(signer);
  }
  const std::vector<Bytes> expected = {first.der, second.der};
  // Compares without regard to order, yet requires each certificate exactly once, so an index that
  // returned the same signer twice would fail.
  EXPECT_TRUE(
      std::is_permutation(signers.begin(), signers.end(), expected.begin(), expected.end()));
  Bytes content;
  // The signers have the indexes 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(Verify(msg, 2, &content), CRYPT_E_NO_SIGNER);
}

namespace {

// Carries data both ways between a test and GetSigner: the test sets give, and the callback fills
// in what it was asked for.
struct CallbackRecord {
  Bytes issuer;
  Bytes serial;
  int certsInStore = 0;
  Bytes give;  // the certificate to answer with; empty: none
};

// Stands in for a caller's certificate lookup. It records the issuer, the serial number and the
// size of the store it is offered, then answers with the certificate in the record, or with null
// when there is none.
PCCERT_CONTEXT WINAPI GetSigner(void* arg, DWORD encoding, PCERT_INFO id, HCERTSTORE store) {
  auto* rec = static_cast<CallbackRecord*>(arg);
  rec->issuer.assign(id->Issuer.pbData, id->Issuer.pbData + id->Issuer.cbData);
  rec->serial.assign(id->SerialNumber.pbData, id->SerialNumber.pbData + id->SerialNumber.cbData);
  // Each enumeration call frees the context passed to it, so a loop that runs to the end leaves
  // nothing to free.
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;)
    ++rec->certsInStore;
  if (rec->give.empty()) return nullptr;
  // Makes a new context for every call and leaves it to the verifying function to free.
  return CertCreateCertificateContext(encoding, rec->give.data(),
                                      static_cast<DWORD>(rec->give.size()));
}

}  // namespace

TEST_P(CryptVerifyContract, AsksTheCallerForTheSignerCertificate) {
  TestCertOptions options;
  // The leading zero byte keeps the number positive in DER, because c1 has its top bit set.
  options.serialHex = "00c1d2";
  TestCert tc = P().AddCert(options);
  Bytes msg = P().SignedMessage({&tc}, "abc", "-nosmimecap -noattr -md sha1 -nodetach");
  Bytes issuer = P().IssuerDer(tc);

  CallbackRecord rec;
  rec.give = tc.der;
  CRYPT_VERIFY_MESSAGE_PARA para = VerifyPara();
  para.pfnGetSignerCertificate = GetSigner;
  para.pvGetArg = &rec;
  Bytes content;
  EXPECT_EQ(Verify(msg, 0, &content, para), 0u);
  EXPECT_EQ(content, BytesOf("abc"));
  EXPECT_EQ(rec.issuer, issuer);
  // CryptoAPI holds integers with the lowest byte first, so 00 c1 d2 arrives as d2 c1 00.
  EXPECT_EQ(rec.serial, Reversed(FromHex("00c1d2")));
  // A lower bound only: Verify makes two calls with the same record, and the count is not reset
  // between them.
  EXPECT_GE(rec.certsInStore, 1);

  CallbackRecord none;
  // An empty record makes the callback answer null. Verification must then fail although the
  // message carries the certificate, so the callback's answer is decisive.
  para.pvGetArg = &none;
  if (contract::WineGap(GetParam(), "no signer certificate gives CRYPT_E_NOT_FOUND"))
    EXPECT_EQ(Verify(msg, 0, &content, para), static_cast<DWORD>(CRYPT_E_NOT_FOUND)) << "Wine gap";
  else
    EXPECT_EQ(Verify(msg, 0, &content, para), CRYPT_E_SIGNER_NOT_FOUND);
}

// Signers named by subject key identifier (CMS version 3) and ECDSA signers, with and without
// signed attributes: verified, and their certificates read from the message.
TEST_P(CryptVerifyContract, VerifiesKeyIdAndEcdsaSigners) {
  TestCertOptions rsa;
  rsa.subject = "/CN=Named By Key Id";
  // -keyid can name a signer only if the certificate has a subject key identifier extension.
  rsa.subjectKeyId = true;
  TestCertOptions ec;
  ec.subject = "/CN=ECDSA Signer";
  ec.ecCurve = "P-256";
  ec.subjectKeyId = true;
  const TestCert byKeyId = P().MakeCert(rsa);
  const TestCert ecdsa = P().MakeCert(ec);
  const struct {
    const TestCert* signer;
    const char* options;
  } kSigned[] = {
      {&byKeyId, "-nosmimecap -keyid -md sha256 -nodetach"},
      {&byKeyId, "-nosmimecap -noattr -keyid -md sha1 -nodetach"},
      {&ecdsa, "-nosmimecap -md sha256 -nodetach"},
      {&ecdsa, "-nosmimecap -noattr -md sha256 -nodetach"},
      {&ecdsa, "-nosmimecap -md sha1 -nodetach"},
      {&ecdsa, "-nosmimecap -noattr -keyid -md sha384 -nodetach"},
  };
  for (const auto& c : kSigned) {
    SCOPED_TRACE(c.options);
    const std::string text = "signed by " + c.signer->fileBase;
    Bytes msg = P().SignedMessage({c.signer}, text, c.options);
    Bytes content;
    const DWORD error = Verify(msg, 0, &content);
    const bool keyId = std::string(c.options).find("-keyid") != std::string::npos;
    // Asked before the ECDSA gap, so the last row, which is both ECDSA and named by key
    // identifier, is expected to fail as a key identifier case.
    if (keyId && contract::WineGap(GetParam(),
                                   "CryptVerifyMessageSignature cannot find a signer named by "
                                   "key identifier")) {
      EXPECT_EQ(error, static_cast<DWORD>(CRYPT_E_NOT_FOUND)) << "Wine gap";
    } else if (c.signer == &ecdsa &&
               contract::WineGap(GetParam(), "CryptVerifyMessageSignature does not verify ECDSA")) {
      EXPECT_EQ(error, static_cast<DWORD>(CRYPT_E_ASN1_BADTAG)) << "Wine gap";
    } else {
      EXPECT_EQ(error, 0u) << std::hex << error;
      EXPECT_EQ(content, BytesOf(text));
    }
    // Runs for every row, gaps included, because reading the certificates out of a message does
    // not need its signature to verify.
    HCERTSTORE store = CryptGetMessageCertificates(PKCS_7_ASN_ENCODING, 0, 0, msg.data(),
                                                   static_cast<DWORD>(msg.size()));
    ASSERT_NE(store, nullptr);
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Bytes(first->pbCertEncoded, first->pbCertEncoded + first->cbCertEncoded),
              c.signer->der);
    CertFreeCertificateContext(first);
    CertCloseStore(store, 0);
  }
}

// Signs attached content and verifies it with the same platform's functions. The text has bytes
// outside ASCII, and its length is counted in bytes: 11 for "round trip " and 3 for the character
// after it.
TEST_P(CryptVerifyContract, ReadsBackWhatCryptSignMessageMade) {
  TestCert tc = P().AddCert({});
  Cert cert = ContextOf(tc);
  ASSERT_TRUE(cert);
  PCCERT_CONTEXT signer = cert.Get();
  CRYPT_SIGN_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.pSigningCert = signer;
  para.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA1RSA);
  para.cMsgCert = 1;
  para.rgpMsgCert = &signer;
  const std::string text = "round trip \xe4\xb8\xad";
  const BYTE* data[] = {reinterpret_cast<const BYTE*>(text.data())};
  DWORD sizes[] = {static_cast<DWORD>(text.size())};
  DWORD size = 0;
  ASSERT_TRUE(CryptSignMessage(&para, FALSE, 1, data, sizes, nullptr, &size));
  Bytes msg(size);
  // size still holds the result of the query and now serves as the capacity of msg.
  ASSERT_TRUE(CryptSignMessage(&para, FALSE, 1, data, sizes, msg.data(), &size));
  Bytes content;
  EXPECT_EQ(Verify(msg, 0, &content), 0u);
  EXPECT_EQ(content, BytesOf(text));
}

TEST_P(CryptVerifyContract, RejectsBadArgumentsAndOtherMessages) {
  TestCert tc = P().AddCert({});
  Bytes msg = P().SignedMessage({&tc}, "abc", "-nosmimecap -noattr -md sha1 -nodetach");
  Bytes content;
  // A well-formed message of another type is told apart from bytes that are no message: "not a
  // message" starts with 0x6e, where DER needs the SEQUENCE tag 0x30.
  EXPECT_EQ(Verify(P().DataMessage("abc"), 0, &content), CRYPT_E_UNEXPECTED_MSG_TYPE);
  EXPECT_EQ(Verify(BytesOf("not a message"), 0, &content), CRYPT_E_ASN1_BADTAG);

  CRYPT_VERIFY_MESSAGE_PARA para = VerifyPara();
  para.cbSize += 4;
  EXPECT_EQ(Verify(msg, 0, &content, para), static_cast<DWORD>(E_INVALIDARG));
  // Starts again from a valid block, so that the encoding type is the only thing wrong in the last
  // call.
  para = VerifyPara();
  // The certificate encoding alone is not enough; the message encoding has to be named as well.
  para.dwMsgAndCertEncodingType = X509_ASN_ENCODING;
  EXPECT_EQ(Verify(msg, 0, &content, para), static_cast<DWORD>(E_INVALIDARG));
}

ZMR_INSTANTIATE_CONTRACT(CryptVerifyContract);
