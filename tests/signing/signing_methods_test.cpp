/*
 * Drives the signing methods the way a script does, with a BSTR in and a VARIANT out, and lets
 * OpenSSL judge what they produce. Call checks the returned code against Zmr_GetLastError; the
 * results themselves wait as Base64 text in the global SignState until an accessor fetches them.
 * Which certificate signs is decided by a remembered serial, by a programmed dialog answer, or
 * without a dialog when the store holds just one. SignState outlives a test, so SetUp zeroes it
 * each time.
 */
#include "signing/signing_methods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "certificates/cert_methods.h"
#include "certificates/selection.h"
#include "certificates/serial.h"
#include "interface/accessors.h"
#include "interface/sign_state.h"
#include "platform/scoped_bstr.h"
#include "tests/signing/signing_test_util.h"

namespace {

using Method = std::function<HRESULT(BSTR, VARIANT*)>;

// The second argument of Zmr_P7_Sign chooses the form: 1 leaves the content out of the message, 0
// embeds it.
const Method kP7Detached = [](BSTR text, VARIANT* ret) { return Zmr_P7_Sign(text, 1, ret); };
const Method kP7Attached = [](BSTR text, VARIANT* ret) { return Zmr_P7_Sign(text, 0, ret); };
const Method kSign = Zmr_Sign;
const Method kSignEx = Zmr_Sign_Ex;

ScopedBstr Utf8Bstr(const std::string& utf8) {
  // MultiByteToWideChar fails on a length of zero, so the empty text is made directly. The result
  // is an empty BSTR, not a null one, and the methods treat the two differently.
  if (utf8.empty()) return ScopedBstr(SysAllocStringLen(nullptr, 0));
  // The first call only counts UTF-16 units and the second fills the BSTR. As the length is passed
  // explicitly, no terminator is counted.
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  ScopedBstr text(SysAllocStringLen(nullptr, static_cast<UINT>(units)));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.Get(), units);
  return text;
}

std::int32_t LastError() {
  VARIANT ret;
  Zmr_GetLastError(&ret);
  return ret.lVal;
}

// Calls a signing method as a script does: garbage in ret, S_OK out, VT_I4 equal to the code that
// Zmr_GetLastError reports right after.
std::int32_t Call(const Method& method, BSTR text) {
  VARIANT ret;
  std::memset(&ret, 0xA5, sizeof ret);
  EXPECT_EQ(method(text, &ret), S_OK);
  EXPECT_EQ(ret.vt, VT_I4);
  EXPECT_EQ(ret.lVal, LastError());
  return ret.lVal;
}

// String literals arrive here, while nullptr prefers the BSTR overload and so reaches the method
// as a null BSTR.
std::int32_t Call(const Method& method, const std::string& utf8) {
  ScopedBstr text = Utf8Bstr(utf8);
  return Call(method, text.Get());
}

// isNull keeps a null BSTR apart from an empty one, since text is empty for both.
struct Fetched {
  bool isNull = true;
  std::string text;
};

Fetched FetchBstr(HRESULT (*accessor)(VARIANT*)) {
  VARIANT ret;
  EXPECT_EQ(accessor(&ret), S_OK);
  Fetched fetched;
  fetched.isNull = ret.bstrVal == nullptr;
  if (ret.bstrVal != nullptr) {
    for (UINT i = 0; i < SysStringLen(ret.bstrVal); ++i) {
      fetched.text += static_cast<char>(ret.bstrVal[i]);  // Base64 text is ASCII
    }
  }
  // The accessor hands over the BSTR, so it is released here, after its characters have been
  // copied.
  VariantClear(&ret);
  return fetched;
}

// Fetching consumes the stored text: a second fetch gives a null BSTR. A test that needs the value
// twice has to keep it in a variable, and FetchMessage consumes it as well.
std::string FetchSignData() { return FetchBstr(Zmr_GetSignData).text; }
std::string FetchSignCert() { return FetchBstr(Zmr_GetSignCert).text; }

// The encryptedDigest of a message's only SignerInfo as `openssl asn1parse` dumps it: the last
// OCTET STRING of a message without unauthenticated attributes.
Bytes EncryptedDigestOf(const TestHome& home, const Bytes& message) {
  const std::string parsed = Asn1Parse(home, message);
  const std::string marker = "prim: OCTET STRING      [HEX DUMP]:";
  const std::size_t at = parsed.rfind(marker);
  // An empty result stands for a dump without the marker and cannot match a real signature.
  if (at == std::string::npos) return {};
  Bytes digest;
  // Two hex digits make one byte, up to the end of the dump's line. Testing i + 1 keeps a lone
  // last digit from being read as a pair.
  for (std::size_t i = at + marker.size(); i + 1 < parsed.size() && parsed[i] != '\n'; i += 2) {
    digest.push_back(static_cast<unsigned char>(std::stoi(parsed.substr(i, 2), nullptr, 16)));
  }
  return digest;
}

class SigningMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&SignState, 0, sizeof SignState);
    unsetenv("ZEMRIK_DIALOG");
    ZmrClearDialogProgram();
    ZmrSetDialogTerminal(nullptr, nullptr);  // no prompt: an unanswered dialog cannot be shown
  }
  void TearDown() override { ZmrClearDialogProgram(); }

  // Zmr_SelectCertBySn with the certificate's whole serial hex.
  void Remember(const TestCert& cert) {
    const std::string serial = cert.serialHex;
    // The serial is hex text and thus ASCII, so widening it character by character gives correct
    // UTF-16.
    ScopedBstr sn(SysAllocStringLen(WString(serial.begin(), serial.end()).c_str(),
                                    static_cast<UINT>(serial.size())));
    VARIANT ret;
    ASSERT_EQ(Zmr_SelectCertBySn(sn.Get(), &ret), S_OK);
    VariantClear(&ret);
    // A failed ASSERT leaves only this helper, not the test that called it. The test then goes on
    // without a remembered certificate and fails at a later check.
    ASSERT_EQ(LastError(), 0);
    ASSERT_TRUE(SignState.HasRememberedSerial());
  }

  Bytes FetchMessage() { return OpensslUnbase64(home_, FetchSignData()); }

  TestHome home_;
};

// The characters take one, two and three bytes in UTF-8, so a wrong conversion before signing
// would break the verification.
const char kText[] = "Zemrik \xE7\xAD\xBE\xE5\x90\x8D \xC3\xBC\xE2\x82\xAC";  // non-ASCII too

TEST_F(SigningMethodsTest, DetachedAndAttachedMessagesVerifyWithOpenssl) {
  const TestCert cert = home_.AddCert({});
  const Bytes utf8 = ToBytes(kText);

  ASSERT_EQ(Call(kP7Detached, kText), 0);
  const Bytes detached = FetchMessage();
  EXPECT_EQ(FetchSignCert(), OpensslBase64(cert.der));
  EXPECT_EQ(LastError(), 0);  // fetching does not touch the code
  EXPECT_TRUE(CmsVerify(home_, detached, &utf8));

  ASSERT_EQ(Call(kP7Attached, kText), 0);
  Bytes content;
  EXPECT_TRUE(CmsVerify(home_, FetchMessage(), nullptr, &content));
  EXPECT_EQ(content, utf8);
  EXPECT_EQ(FetchSignCert(), OpensslBase64(cert.der));
}

TEST_F(SigningMethodsTest, BareSignaturesEqualTheEncryptedDigest) {
  struct Case {
    int bits;
    std::size_t base64Length;
  };
  // Base64 writes four characters for every three bytes begun: 128 bytes give 43 groups or 172
  // characters, 256 bytes give 86 groups or 344.
  for (const Case c : {Case{1024, 172}, Case{2048, 344}}) {
    SCOPED_TRACE(c.bits);
    TestCertOptions options;
    options.keyBits = c.bits;
    const TestCert cert = home_.AddCert(options);

    ASSERT_EQ(Call(kSign, kText), 0);
    const std::string viaMessageSigner = FetchSignData();
    EXPECT_EQ(FetchSignCert(), OpensslBase64(cert.der));
    ASSERT_EQ(Call(kSignEx, kText), 0);
    const std::string viaKeyContainer = FetchSignData();
    EXPECT_EQ(FetchSignCert(), OpensslBase64(cert.der));
    ASSERT_EQ(Call(kP7Detached, kText), 0);
    const Bytes message = FetchMessage();

    EXPECT_EQ(viaMessageSigner.size(), c.base64Length);
    // PKCS #1 v1.5 signatures are deterministic, so the message signer, the key container and the
    // SignerInfo of the P7 message must all yield the same bytes for one key and text.
    EXPECT_EQ(viaMessageSigner, viaKeyContainer);
    EXPECT_EQ(OpensslBase64(EncryptedDigestOf(home_, message)), viaMessageSigner);
    EXPECT_TRUE(PkeyutlVerifySha1(home_, cert.certPath, ToBytes(kText),
                                  OpensslUnbase64(home_, viaMessageSigner)));
    // With two certificates in the store the next round would need a dialog answer, and none is
    // programmed.
    home_.RemoveCert(cert);
  }
}

TEST_F(SigningMethodsTest, KeyOf4096Bits) {
  TestCertOptions options;
  options.keyBits = 4096;
  const TestCert cert = home_.AddCert(options);
  // The signature has 512 bytes. The methods that sign through SignRaw offer it 256 and report
  // 1003, while Zmr_Sign goes through the message signer and succeeds.
  EXPECT_EQ(Call(kP7Detached, kText), 1003);
  EXPECT_EQ(Call(kP7Attached, kText), 1003);
  EXPECT_EQ(Call(kSignEx, kText), 1003);
  ASSERT_EQ(Call(kSign, kText), 0);
  const std::string signature = FetchSignData();
  // 512 bytes make 171 Base64 groups, or 684 characters.
  EXPECT_EQ(signature.size(), 684u);
  EXPECT_TRUE(
      PkeyutlVerifySha1(home_, cert.certPath, ToBytes(kText), OpensslUnbase64(home_, signature)));
}

TEST_F(SigningMethodsTest, LengthOfTheUtf8Text) {
  home_.AddCert({});
  std::string cjk;  // 34133 characters of three UTF-8 bytes: 102399 bytes
  for (int i = 0; i < 34133; ++i) cjk += "\xE7\xAD\xBE";
  struct Case {
    const char* name;
    std::string text;
    // What the detached form of Zmr_P7_Sign, Zmr_Sign and Zmr_Sign_Ex give, in that order.
    std::int32_t p7, sign, signEx;
  };
  // The limit counts UTF-8 bytes, not characters: 34133 three-byte characters fill it just as
  // 102399 ASCII letters do, and one more byte is refused. Zmr_Sign_Ex reports that as 2005, the
  // others as 1012.
  const Case cases[] = {
      {"102399 ASCII bytes", std::string(102399, 'a'), 0, 0, 0},
      {"102400 ASCII bytes", std::string(102400, 'a'), 1012, 1012, 2005},
      {"102399 bytes of three-byte characters", cjk, 0, 0, 0},
      {"102400 bytes of which most are three-byte characters", cjk + "a", 1012, 1012, 2005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(kP7Detached, c.text), c.p7);
    // After a refusal there is no new message to verify, so only the code is checked.
    if (c.p7 == 0) {
      const Bytes utf8 = ToBytes(c.text);
      EXPECT_TRUE(CmsVerify(home_, FetchMessage(), &utf8));
    }
    EXPECT_EQ(Call(kSign, c.text), c.sign);
    EXPECT_EQ(Call(kSignEx, c.text), c.signEx);
  }
  // An attached message of a text near the limit passes the 102500 bytes of the DER buffer.
  EXPECT_EQ(Call(kP7Attached, std::string(102399, 'a')), 1001);
  // 99000 bytes leave 3500 for the certificate, the signature and the headers, which is enough
  // with this certificate.
  ASSERT_EQ(Call(kP7Attached, std::string(99000, 'a')), 0);
  Bytes content;
  EXPECT_TRUE(CmsVerify(home_, FetchMessage(), nullptr, &content));
  EXPECT_EQ(content, ToBytes(std::string(99000, 'a')));
}

TEST_F(SigningMethodsTest, NullAndEmptyText) {
  const TestCert cert = home_.AddCert({});
  EXPECT_EQ(Call(kP7Detached, nullptr), 1001);
  EXPECT_EQ(Call(kP7Attached, nullptr), 1001);
  EXPECT_EQ(Call(kSign, nullptr), 1001);
  // Zmr_Sign_Ex gives a null text the same 2005 as a text that is too long; the other methods use
  // 1001 for null.
  EXPECT_EQ(Call(kSignEx, nullptr), 2005);

  // An empty text signs zero bytes, except as attached content.
  const Bytes empty;
  ASSERT_EQ(Call(kP7Detached, ""), 0);
  EXPECT_TRUE(CmsVerify(home_, FetchMessage(), &empty));
  // The encoder refuses to embed an empty OCTET STRING, so only the attached form fails on an
  // empty text.
  EXPECT_EQ(Call(kP7Attached, ""), 1001);
  ASSERT_EQ(Call(kSign, ""), 0);
  const std::string bare = FetchSignData();
  EXPECT_TRUE(PkeyutlVerifySha1(home_, cert.certPath, empty, OpensslUnbase64(home_, bare)));
  ASSERT_EQ(Call(kSignEx, ""), 0);
  EXPECT_EQ(FetchSignData(), bare);
}

TEST_F(SigningMethodsTest, TextAfterAnEmbeddedNulIsNotSigned) {
  home_.AddCert({});
  // SysAllocStringLen stores all seven units, so the BSTR itself does not end at the NUL. The
  // signature must still cover just abc.
  const WString units = {u'a', u'b', u'c', 0, u'd', u'e', u'f'};
  ScopedBstr text(SysAllocStringLen(units.data(), static_cast<UINT>(units.size())));
  ASSERT_EQ(Call(kP7Detached, text.Get()), 0);
  const Bytes abc = ToBytes("abc");
  EXPECT_TRUE(CmsVerify(home_, FetchMessage(), &abc));
}

TEST_F(SigningMethodsTest, RememberedCertificateServesOneSuccessfulSigning) {
  TestCertOptions alpha;
  alpha.subject = "/CN=Alpha/O=Example Org/C=CN";
  TestCertOptions beta;
  beta.subject = "/CN=Beta/O=Example Org/C=CN";
  beta.keyBits = 1024;
  const TestCert a = home_.AddCert(alpha);
  const TestCert b = home_.AddCert(beta);
  for (const Method* method : {&kP7Detached, &kSign, &kSignEx}) {
    // Every round has to remember b anew, because a successful signing uses the memory up.
    Remember(b);
    ASSERT_EQ(Call(*method, kText), 0);  // no dialog: nothing answers one
    EXPECT_EQ(FetchSignCert(), OpensslBase64(b.der));
    EXPECT_FALSE(SignState.HasRememberedSerial());
    // Consumed: the next signing runs the selection over both certificates again.
    ZmrProgramDialogCancel();
    // Code 1005 comes from a cancelled dialog, so it proves that one was asked for. Had b still
    // been remembered, this signing would have succeeded.
    EXPECT_EQ(Call(*method, kText), 1005);
    // Answer 1 takes the first certificate of the store, which is a. Getting a here and b above
    // rules out that either signing ignored its selection.
    ZmrProgramDialogAnswer(1);
    ASSERT_EQ(Call(*method, kText), 0);
    EXPECT_EQ(FetchSignCert(), OpensslBase64(a.der));
    EXPECT_FALSE(SignState.HasRememberedSerial());  // what a signing selects is not remembered
  }
}

// The remembered certificate is the one chosen: not an earlier one whose serial starts with the
// chosen serial (or does after its first digit), nor another issuer's with the same serial, nor
// an earlier one with the same issuer and serial but other bytes.
TEST_F(SigningMethodsTest, SigningUsesTheChosenCertificateExactly) {
  // The order matters: the certificates with the misleading serials come before the chosen one, so
  // a search that stops at the first loose match would find them. The last two share issuer and
  // serial and differ only in their other contents.
  const struct {
    const char* subject;
    const char* serial;
    const char* issuer;
  } kStore[] = {{"/CN=Longer", "0a0155", ""},
                {"/CN=Shifted", "10a01b", ""},
                {"/CN=Chosen", "0a01", ""},
                {"/CN=Twin", "0a01", "/CN=Other Issuer"},
                {"/CN=Twin Again", "0a01", "/CN=Other Issuer"}};
  std::vector<TestCert> certs;
  for (const auto& entry : kStore) {
    TestCertOptions options;
    options.subject = entry.subject;
    options.serialHex = entry.serial;
    options.issuerSubject = entry.issuer;
    certs.push_back(home_.AddCert(options));
  }
  for (const Method* method : {&kP7Detached, &kSign, &kSignEx}) {
    for (int line : {3, 4, 5}) {
      SCOPED_TRACE(line);
      ZmrProgramDialogAnswer(line);  // the dialog lists the store in order
      VARIANT ret;
      // With both filters null the selection offers the whole store and remembers the answer. The
      // signing below then needs no dialog and uses the memory up, so each round selects again.
      ASSERT_EQ(Zmr_SelectCertByDn(nullptr, nullptr, &ret), S_OK);
      VariantClear(&ret);
      ASSERT_EQ(LastError(), 0);
      ASSERT_EQ(Call(*method, kText), 0);
      EXPECT_EQ(FetchSignCert(), OpensslBase64(certs[line - 1].der));
    }
  }
}

// A key container that holds another key than the certificate's (a hand-edited store) would
// give signatures that no verifier accepts: every method refuses to sign with it.
TEST_F(SigningMethodsTest, KeyOfAnotherCertificateIsRefused) {
  const TestCert cert = home_.AddCert({});
  TestCertOptions other;
  other.keyBits = 1024;  // a key of its own
  const TestCert stranger = home_.AddCert(other);
  // Only the certificate file goes; the key container stays and can be pointed to below. The store
  // is left with one certificate, so no dialog is needed.
  std::filesystem::remove(stranger.certPath);
  const std::string keyprov =
      std::filesystem::path(cert.certPath).replace_extension(".keyprov").string();
  WriteFileText(keyprov, "container=" + stranger.container + "\nprovider=\ntype=1\nkeyspec=2\n");
  const struct {
    const Method* method;
    std::int32_t code;
  } kCases[] = {{&kP7Detached, 2009}, {&kP7Attached, 2009}, {&kSign, 1023}, {&kSignEx, 2009}};
  // Through the key container the mismatch gives 2009, the code for a container without a usable
  // key, while Zmr_Sign reports it as 1023.
  for (const auto& c : kCases) {
    EXPECT_EQ(Call(*c.method, kText), c.code);
    // SetUp zeroed the state and no signing has succeeded since, so a null BSTR shows that the
    // refused one stored nothing.
    EXPECT_TRUE(FetchBstr(Zmr_GetSignData).isNull);
  }
}

TEST_F(SigningMethodsTest, FailedSigningKeepsTheRememberedCertificate) {
  TestCertOptions alpha;
  alpha.subject = "/CN=Alpha";
  TestCertOptions beta;
  beta.subject = "/CN=Beta";
  home_.AddCert(alpha);
  const TestCert b = home_.AddCert(beta);
  Remember(b);
  char remembered[SignStateRecord::kSerialHexSize];
  // The whole array is copied, not just the text up to its terminator, so any change to the
  // remembered bytes is noticed.
  std::memcpy(remembered, SignState.szSerialHex, sizeof remembered);
  EXPECT_EQ(Call(kP7Attached, ""), 1001);  // fails after the certificate was found
  EXPECT_EQ(Call(kSign, nullptr), 1001);
  EXPECT_EQ(Call(kSignEx, std::string(102400, 'a')), 2005);
  EXPECT_EQ(std::memcmp(remembered, SignState.szSerialHex, sizeof remembered), 0);
  ASSERT_EQ(Call(kP7Detached, kText), 0);  // still b, and no dialog
  EXPECT_EQ(FetchSignCert(), OpensslBase64(b.der));
}

TEST_F(SigningMethodsTest, RememberedCertificateThatLeftTheStore) {
  home_.AddCert({});
  const TestCert gone = home_.AddCert({});
  Remember(gone);
  home_.RemoveCert(gone);
  for (const Method* method : {&kP7Detached, &kP7Attached, &kSign, &kSignEx}) {
    // The other certificate is still in the store, but it must not be used in place of the
    // remembered one.
    EXPECT_EQ(Call(*method, kText), 1004);
  }
  // The failures keep the serial. This is also why all four methods in the loop meet the same
  // condition without remembering it again.
  EXPECT_TRUE(SignState.HasRememberedSerial());
}

TEST_F(SigningMethodsTest, FailureBeforeTheBase64StepKeepsAnUnfetchedResult) {
  TestCertOptions alpha;
  alpha.subject = "/CN=Alpha";
  const TestCert a = home_.AddCert(alpha);
  struct Failure {
    const char* name;
    std::function<std::int32_t()> call;
    std::int32_t code;
  };
  const Failure failures[] = {
      {"null text", [] { return Call(kP7Detached, nullptr); }, 1001},
      {"attached empty text", [] { return Call(kP7Attached, ""); }, 1001},
      {"text too long", [] { return Call(kSign, std::string(102400, 'a')); }, 1012},
      {"Zmr_Sign_Ex null text", [] { return Call(kSignEx, nullptr); }, 2005},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    // The fetches at the end of a round consume the result, so each round signs afresh to have an
    // unfetched one in place.
    ASSERT_EQ(Call(kP7Detached, "earlier"), 0);
    // The texts are read straight from SignState, because fetching them would remove the very
    // result whose survival is tested.
    const std::string earlierData(SignState.szSignData);
    const std::string earlierCert(SignState.szSignCert);
    EXPECT_EQ(f.call(), f.code);
    EXPECT_EQ(FetchSignData(), earlierData);
    EXPECT_EQ(FetchSignCert(), earlierCert);
    EXPECT_EQ(earlierCert, OpensslBase64(a.der));
  }
  // A cancelled dialog, with two candidates in the store.
  TestCertOptions beta;
  beta.subject = "/CN=Beta";
  home_.AddCert(beta);
  ZmrProgramDialogAnswer(1);
  ASSERT_EQ(Call(kSignEx, "earlier"), 0);
  const std::string earlier(SignState.szSignData);
  ZmrProgramDialogCancel();
  EXPECT_EQ(Call(kP7Detached, kText), 1005);
  EXPECT_EQ(FetchSignData(), earlier);
  EXPECT_EQ(FetchSignCert(), OpensslBase64(a.der));
}

TEST_F(SigningMethodsTest, TwoSigningsWithoutAFetchLeaveTheSecond) {
  home_.AddCert({});
  ASSERT_EQ(Call(kP7Detached, "first"), 0);
  ASSERT_EQ(Call(kP7Detached, "second"), 0);
  const Bytes message = FetchMessage();
  const Bytes first = ToBytes("first");
  const Bytes second = ToBytes("second");
  EXPECT_TRUE(CmsVerify(home_, message, &second));
  EXPECT_FALSE(CmsVerify(home_, message, &first));
  // The first message is not queued behind the second: one fetch leaves nothing to follow.
  EXPECT_TRUE(FetchBstr(Zmr_GetSignData).isNull);
}

TEST_F(SigningMethodsTest, DerScratchIsWipedAfterASuccess) {
  home_.AddCert({});
  for (const Method* method : {&kP7Detached, &kP7Attached, &kSign, &kSignEx}) {
    // SetUp has already zeroed this area, so it is filled with 0x5A first. Zeros afterwards can
    // then only come from the signing.
    std::memset(SignState.abDer, 0x5A, sizeof SignState.abDer);
    ASSERT_EQ(Call(*method, kText), 0);
    const unsigned char* der = SignState.abDer;
    EXPECT_TRUE(
        std::all_of(der, der + sizeof SignState.abDer, [](unsigned char b) { return b == 0; }));
  }
}

TEST_F(SigningMethodsTest, EmptyStore) {
  for (const Method* method : {&kP7Detached, &kSign, &kSignEx}) {
    EXPECT_EQ(Call(*method, kText), 1004);
  }
}

TEST_F(SigningMethodsTest, PrivateKeyThatCannotBeReached) {
  struct Case {
    const char* name;
    bool recordKey;
    bool missingContainer;
    std::int32_t viaKeyContainer;  // Zmr_P7_Sign and Zmr_Sign_Ex
  };
  // Zmr_Sign reports 1023 for both cases, whereas the methods that open the key container
  // themselves tell them apart.
  const Case cases[] = {{"no key-provider property", false, false, 2008},
                        {"container without key", true, true, 2009}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCertOptions options;
    options.recordKey = c.recordKey;
    options.missingContainer = c.missingContainer;
    const TestCert cert = home_.AddCert(options);
    EXPECT_EQ(Call(kP7Detached, kText), c.viaKeyContainer);
    EXPECT_EQ(Call(kSignEx, kText), c.viaKeyContainer);
    EXPECT_EQ(Call(kSign, kText), 1023);
    EXPECT_EQ(SignState.szSignCert[0], 0);  // nothing was signed, so no signer is left
    home_.RemoveCert(cert);
  }
}

TEST_F(SigningMethodsTest, LargeCertificates) {
  struct Case {
    int derSize;
    std::int32_t p7;
    bool signCertKept;  // its Base64 text fits the 4096 bytes of szSignCert
  };
  // The Base64 text needs room for its terminator too: 3069 bytes give 1023 groups or 4092
  // characters and fit 4096, while 3100 bytes give 1034 groups or 4136 and do not. The limit of
  // 2044 is separate and comes from the P7 encoder, which has to embed the certificate.
  const Case cases[] = {{2044, 0, true}, {2045, 2, true}, {3069, 2, true}, {3100, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.derSize);
    TestCertOptions options;
    options.targetDerSize = c.derSize;
    const TestCert cert = home_.AddCert(options);
    EXPECT_EQ(Call(kP7Detached, kText), c.p7);
    for (const Method* method : {&kSign, &kSignEx}) {
      // A bare signature does not contain the certificate, so signing succeeds at every size. When
      // the certificate's text does not fit, the signature is still delivered and only the
      // certificate fetches as empty.
      ASSERT_EQ(Call(*method, kText), 0);
      EXPECT_EQ(FetchSignData().size(), 344u);
      EXPECT_EQ(FetchSignCert(), c.signCertKept ? OpensslBase64(cert.der) : "");
    }
    home_.RemoveCert(cert);
  }
}

TEST_F(SigningMethodsTest, SignMessageLimits) {
  const TestCert fixture = home_.AddCert({});
  ContextPtr cert = StoreContext(fixture.der);
  ASSERT_TRUE(cert);
  const Bytes data = ToBytes(kText);
  const auto n = static_cast<std::int32_t>(data.size());
  Bytes out(102500, 0xEE);
  EXPECT_EQ(SignMessage(nullptr, cert.Get(), 1, n, 0, out.data(), 102500), -1001);
  EXPECT_EQ(SignMessage(data.data(), nullptr, 1, n, 0, out.data(), 102500), -1001);
  const Bytes big(102401, 'b');
  EXPECT_EQ(SignMessage(big.data(), cert.Get(), 0, 102401, 0, out.data(), 102500), -1012);
  EXPECT_EQ(out, Bytes(102500, 0xEE));

  // The output is zeroed before the size test.
  EXPECT_EQ(SignMessage(data.data(), cert.Get(), 1, n, 0, out.data(), 100), -1003);
  // Unlike the refusals above, this failure comes after the zeroing, so a caller cannot count on
  // its buffer surviving -1003. The zeroing covers the 100 bytes it was told of and stops there.
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 100, [](unsigned char b) { return b == 0; }));
  EXPECT_EQ(out[100], 0xEE);

  const std::int32_t length = SignMessage(data.data(), cert.Get(), 1, n, 0, out.data(), 102500);
  ASSERT_GT(length, 0);
  // The text is supplied beside the message, which holds only the signature and its signer.
  EXPECT_TRUE(CmsVerify(home_, Bytes(out.begin(), out.begin() + length), &data));
}

}  // namespace
