// Zmr_P7_GetCert and Zmr_P7_GetOriData on messages made by `openssl cms -sign`.
#include "messages/message_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/messages/method_call.h"
#include "tests/support/test_home.h"

namespace {

// Signs content with openssl cms and returns the DER message.
std::vector<unsigned char> CmsSign(const TestHome& home, const TestCert& signer,
                                   const std::string& content, const std::string& options) {
  // Each message gets its own file names, so a failed openssl run cannot hand back the DER of an
  // earlier message.
  static int counter = 0;
  std::string base = home.Root() + "/msg" + std::to_string(counter++);
  WriteFileText(base + ".in", content);
  int status = -1;
  // The -binary option keeps the content bytes as they are, without line-end conversion. Unless
  // the options contain -nodetach, the message leaves the content out. Error output is merged into
  // the result so that a failure can show it.
  std::string out = RunCommand(
      "openssl cms -sign -binary -outform DER -in " + ShellQuote(base + ".in") + " -signer " +
          ShellQuote(signer.certPath) + " -inkey " + ShellQuote(signer.keyPath) + " " + options +
          " -out " + ShellQuote(base + ".der") + " 2>&1",
      &status);
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be used in
  // a function that returns one.
  EXPECT_EQ(status, 0) << out;
  return ReadFileBytes(base + ".der");
}

// The text must be ASCII, since WidenAscii turns each char into one unit; Base64 and the malformed
// texts used here are.
BstrAnswer Call(OneArgMethod method, const std::string& text) {
  ScopedBstr argument = MakeBstr(WidenAscii(text));
  return CallMethod(method, argument.Get());
}

// The signers of the messages: RSA; RSA and ECDSA certificates that carry a subject key
// identifier (which -keyid names the signer by).
enum Signer { kRsa, kRsaKeyId, kEcP256, kEcP384, kSignerCount };

// The certificates are made once for the whole suite and shared, so a test must not change them.
// The array signers_ owns them and is indexed by Signer; signer_ is only a second name for the
// kRsa entry.
class MessageReading : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TestHome();
    signer_ = new TestCert(home_->MakeCert(TestCertOptions()));
    signers_[kRsa] = signer_;
    const struct {
      Signer which;
      const char* curve;
    } kOthers[] = {{kRsaKeyId, ""}, {kEcP256, "P-256"}, {kEcP384, "P-384"}};
    // An empty curve leaves ecCurve empty and names the subject "/CN=Signer RSA"; "P-256" gives
    // "/CN=Signer P-256". Entry kRsa is already filled above.
    for (const auto& other : kOthers) {
      TestCertOptions options;
      options.subject = std::string("/CN=Signer ") + (other.curve[0] ? other.curve : "RSA");
      options.ecCurve = other.curve;
      options.subjectKeyId = true;
      signers_[other.which] = new TestCert(home_->MakeCert(options));
    }
  }
  static void TearDownTestSuite() {
    // The loop variable is a reference to the pointer, so the array entry itself is cleared after
    // the delete.
    for (TestCert*& signer : signers_) {
      delete signer;
      signer = nullptr;
    }
    // The object was deleted through signers_[kRsa] in the loop, so this pointer is cleared and
    // not deleted again.
    signer_ = nullptr;
    delete home_;
  }
  // The text GetCert must answer for a message of this signer: Base64 of the certificate's DER, on
  // which the comparison is exact.
  static std::string CertText(Signer which = kRsa) { return OpensslBase64(signers_[which]->der); }

  // Static because the suite set-up runs without a fixture object and each test gets a new one.
  static TestHome* home_;
  static TestCert* signer_;
  static TestCert* signers_[kSignerCount];
};
TestHome* MessageReading::home_ = nullptr;
TestCert* MessageReading::signer_ = nullptr;
TestCert* MessageReading::signers_[kSignerCount] = {};

struct MessageCase {
  const char* name;
  std::string content;  // the bytes signed
  const char* options;  // openssl cms -sign options
  bool carriesCert;     // Zmr_P7_GetCert answers the signer (else 2017)
  bool verifies;        // Zmr_P7_GetOriData answers expected (else 2016)
  // Compared only when verifies is true. The text ends at the first NUL of the content: the five
  // bytes "ab", NUL, "cd" are expected back as u"ab".
  std::u16string expected;
  Signer signer = kRsa;
};

// The rows combine attached or detached content, signed attributes or none, and naming the signer
// by issuer and serial or by key identifier. Rows with -keyid need a signer made with
// subjectKeyId, so they name one other than the default kRsa.
const MessageCase kMessages[] = {
    {"attached_noattr_sha1", "Hello, signed world", "-nodetach -noattr -md sha1", true, true,
     u"Hello, signed world"},
    {"attached_attributes_sha256", "Hello, signed world", "-nodetach -md sha256", true, true,
     u"Hello, signed world"},
    {"attached_non_ascii", "\xE7\xAD\xBE\xE5\x90\x8D \xC3\xA9\xC3\xBC \xF0\x9F\x99\x82",
     "-nodetach -md sha256", true, true, u"签名 éü 🙂"},
    {"attached_nul_inside", std::string("ab\0cd", 5), "-nodetach -noattr -md sha1", true, true,
     u"ab"},
    {"attached_empty", "", "-nodetach -noattr -md sha1", true, true, u""},
    {"detached_noattr_sha1", "Hello", "-noattr -md sha1", true, false, u""},
    {"detached_attributes_sha256", "Hello", "-md sha256", true, false, u""},
    {"attached_without_certs", "Hello", "-nodetach -nocerts -noattr -md sha1", false, false, u""},
    {"detached_without_certs", "Hello", "-nocerts -md sha256", false, false, u""},
    {"keyid_attributes_sha256", "by key id", "-nodetach -keyid -md sha256", true, true,
     u"by key id", kRsaKeyId},
    {"keyid_noattr_sha1", "by key id", "-nodetach -keyid -noattr -md sha1", true, true,
     u"by key id", kRsaKeyId},
    {"keyid_detached", "by key id", "-keyid -md sha256", true, false, u"", kRsaKeyId},
    {"ecdsa_p256_attributes_sha256", "ecdsa", "-nodetach -md sha256", true, true, u"ecdsa",
     kEcP256},
    {"ecdsa_p256_noattr_sha256", "ecdsa", "-nodetach -noattr -md sha256", true, true, u"ecdsa",
     kEcP256},
    {"ecdsa_p256_attributes_sha1", "ecdsa", "-nodetach -md sha1", true, true, u"ecdsa", kEcP256},
    {"ecdsa_p256_noattr_sha1", "ecdsa", "-nodetach -noattr -md sha1", true, true, u"ecdsa",
     kEcP256},
    {"ecdsa_p256_keyid_sha512", "ecdsa", "-nodetach -keyid -md sha512", true, true, u"ecdsa",
     kEcP256},
    {"ecdsa_p384_attributes_sha384", "ecdsa", "-nodetach -md sha384", true, true, u"ecdsa",
     kEcP384},
    {"ecdsa_p384_noattr_sha384", "ecdsa", "-nodetach -noattr -md sha384", true, true, u"ecdsa",
     kEcP384},
    {"ecdsa_detached", "ecdsa", "-md sha256", true, false, u"", kEcP256},
};

TEST_F(MessageReading, OpensslMessagesReadBack) {
  for (const MessageCase& c : kMessages) {
    SCOPED_TRACE(c.name);
    std::string text = OpensslBase64(CmsSign(*home_, *signers_[c.signer], c.content, c.options));

    // GetCert does not touch the last error on success, so the ZMR_OK expected below is the value
    // set here.
    SignState.nLastError = ZMR_OK;
    BstrAnswer cert = Call(Zmr_P7_GetCert, text);
    EXPECT_EQ(cert.hr, S_OK);
    EXPECT_EQ(cert.vt, VT_BSTR);
    if (c.carriesCert) {
      EXPECT_EQ(cert.text, WidenAscii(CertText(c.signer)));
      EXPECT_EQ(cert.lastError, ZMR_OK);
    } else {
      EXPECT_TRUE(cert.isNull);
      EXPECT_EQ(cert.lastError, ZMR_E_MSG_NO_CERT);
    }

    // GetOriData does write ZMR_OK on success, so it starts from a failure code to prove it.
    SignState.nLastError = ZMR_E_MISSING;
    BstrAnswer data = Call(Zmr_P7_GetOriData, text);
    EXPECT_EQ(data.hr, S_OK);
    EXPECT_EQ(data.vt, VT_BSTR);
    if (c.verifies) {
      // Empty content must come back as an empty BSTR that is not null; its text alone would look
      // the same as a refusal's.
      EXPECT_FALSE(data.isNull);
      EXPECT_EQ(data.text, WString(c.expected.begin(), c.expected.end()));
      EXPECT_EQ(data.lastError, ZMR_OK);
    } else {
      EXPECT_TRUE(data.isNull);
      EXPECT_EQ(data.lastError, ZMR_E_VERIFY);
    }
  }
}

TEST_F(MessageReading, BadTextsGiveTheirCodes) {
  const std::string certificate = CertText();  // Base64 of DER that is no PKCS#7 message
  // The methods agree on text that cannot be decoded but differ on decoded bytes that are no
  // message: GetCert answers ZMR_E_NOT_PKCS7, GetOriData folds that into ZMR_E_VERIFY.
  struct Case {
    const char* name;
    std::string text;
    std::int32_t certCode;
    std::int32_t dataCode;
  };
  // A line break in the middle is refused, although blanks at the end are accepted, as the length
  // limit test shows.
  const Case cases[] = {
      {"empty", "", ZMR_E_BASE64_IN, ZMR_E_BASE64_IN},
      {"not_base64", "this is not base64!", ZMR_E_BASE64_IN, ZMR_E_BASE64_IN},
      {"line_break_inside", "MIIB\r\nMIIB", ZMR_E_BASE64_IN, ZMR_E_BASE64_IN},
      {"padding_only", "====", ZMR_E_BASE64_IN, ZMR_E_BASE64_IN},
      {"certificate", certificate, ZMR_E_NOT_PKCS7, ZMR_E_VERIFY},
      {"short_bytes", "AAECAwQF", ZMR_E_NOT_PKCS7, ZMR_E_VERIFY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BstrAnswer cert = Call(Zmr_P7_GetCert, c.text);
    EXPECT_TRUE(cert.isNull);
    EXPECT_EQ(cert.lastError, c.certCode);
    BstrAnswer data = Call(Zmr_P7_GetOriData, c.text);
    EXPECT_TRUE(data.isNull);
    EXPECT_EQ(data.lastError, c.dataCode);
  }
  for (OneArgMethod method : {Zmr_P7_GetCert, Zmr_P7_GetOriData}) {
    // A null argument has a code of its own, ZMR_E_MISSING, unlike the empty text above, which
    // counts as bad Base64.
    BstrAnswer answer = CallMethod(method, nullptr);
    EXPECT_EQ(answer.hr, S_OK);
    EXPECT_EQ(answer.vt, VT_BSTR);
    EXPECT_TRUE(answer.isNull);
    EXPECT_EQ(answer.lastError, ZMR_E_MISSING);
  }
}

TEST_F(MessageReading, TextLimitIs140000Characters) {
  // Trailing blanks are trimmed by the decoder, so a padded message still decodes: a refusal of
  // the longer text can only come from its length.
  std::string text = OpensslBase64(CmsSign(*home_, *signer_, "limit", "-nodetach"));
  // The subtraction below is unsigned: a longer text would wrap round to a huge count of blanks,
  // so the test stops here.
  ASSERT_LT(text.size(), 140000u);
  std::string atLimit = text + std::string(140000 - text.size(), ' ');
  // One blank more makes 140001 characters, the shortest text that must be refused.
  std::string overLimit = atLimit + " ";

  BstrAnswer cert = Call(Zmr_P7_GetCert, atLimit);
  EXPECT_EQ(cert.text, WidenAscii(CertText()));
  BstrAnswer data = Call(Zmr_P7_GetOriData, atLimit);
  EXPECT_EQ(data.text, WidenAscii("limit"));
  EXPECT_EQ(data.lastError, ZMR_OK);

  for (OneArgMethod method : {Zmr_P7_GetCert, Zmr_P7_GetOriData}) {
    BstrAnswer answer = Call(method, overLimit);
    EXPECT_TRUE(answer.isNull);
    EXPECT_EQ(answer.lastError, ZMR_E_TOO_LONG);
  }
}

TEST_F(MessageReading, ChangedContentByteFailsVerificationOnly) {
  const std::string marker = "content-to-be-tampered-with";
  // Without attributes the signature covers the content directly; with them it covers the
  // attributes, which hold the content's digest. A changed byte must be caught on both routes.
  const struct {
    Signer signer;
    const char* options;
  } kCases[] = {{kRsa, "-nodetach -noattr -md sha1"},
                {kRsa, "-nodetach -md sha256"},
                {kRsaKeyId, "-nodetach -keyid -md sha256"},
                {kEcP256, "-nodetach -noattr -md sha256"},
                {kEcP256, "-nodetach -md sha256"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    std::vector<unsigned char> der = CmsSign(*home_, *signers_[c.signer], marker, c.options);
    // The DER holds attached content byte for byte, so the marker can be found without parsing the
    // message.
    auto at = std::search(der.begin(), der.end(), marker.begin(), marker.end());
    ASSERT_NE(at, der.end());
    // Turns the "t" (0x74) of "content" into "u" (0x75). No length changes, so the message still
    // parses and only the verification can fail.
    at[3] ^= 0x01;
    std::string text = OpensslBase64(der);

    BstrAnswer data = Call(Zmr_P7_GetOriData, text);
    EXPECT_TRUE(data.isNull);
    EXPECT_EQ(data.lastError, ZMR_E_VERIFY);
    // GetCert only takes out the certificate and verifies nothing, so it still answers the signer.
    BstrAnswer cert = Call(Zmr_P7_GetCert, text);
    EXPECT_EQ(cert.text, WidenAscii(CertText(c.signer)));
  }
}

TEST_F(MessageReading, GetCertLeavesTheLastErrorOnSuccess) {
  std::string text = OpensslBase64(CmsSign(*home_, *signer_, "state", "-nodetach"));
  // Plants a known failure code for the next call to leave alone.
  ASSERT_EQ(Call(Zmr_P7_GetCert, "!!!!").lastError, ZMR_E_BASE64_IN);

  BstrAnswer cert = Call(Zmr_P7_GetCert, text);
  EXPECT_EQ(cert.text, WidenAscii(CertText()));
  // Still the code of the earlier failed call. A caller must judge GetCert by whether its text is
  // null, as the last error may be stale after a success.
  EXPECT_EQ(cert.lastError, ZMR_E_BASE64_IN);

  BstrAnswer data = Call(Zmr_P7_GetOriData, text);
  EXPECT_EQ(data.text, WidenAscii("state"));
  EXPECT_EQ(data.lastError, ZMR_OK);
}

TEST_F(MessageReading, OversizedFirstCertificateGivesTheConversionCode) {
  // With 4096 bytes of text: 3069 DER bytes fit, 3075 pass the coarse guard but not the encoder
  // (code 2), 3080 fail the guard (1003).
  struct Case {
    int derSize;
    std::int32_t code;
  };
  // Base64 makes 4 characters from every 3 bytes, rounding up: 3069 bytes give 4092 characters,
  // within the 4096; 3075 give 4100 and 3080 give 4108. The two failing sizes show that two
  // separate checks answer, each with its own code.
  const Case cases[] = {{3069, ZMR_OK}, {3075, ZMR_E_AREA}, {3080, ZMR_E_TOO_LARGE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.derSize);
    TestCertOptions options;
    options.targetDerSize = c.derSize;
    TestCert big = home_->MakeCert(options);
    // The limits lie only a few bytes apart, so a certificate of nearly the right size would test
    // another case.
    ASSERT_EQ(big.der.size(), static_cast<std::size_t>(c.derSize));
    std::string text = OpensslBase64(CmsSign(*home_, big, "big", "-nodetach -noattr -md sha1"));

    // Needed for the fitting case, where GetCert succeeds and leaves this value in place; it also
    // clears the code of the case before.
    SignState.nLastError = ZMR_OK;
    BstrAnswer cert = Call(Zmr_P7_GetCert, text);
    EXPECT_EQ(cert.lastError, c.code);
    if (c.code == ZMR_OK) {
      EXPECT_EQ(cert.text, WidenAscii(OpensslBase64(big.der)));
    } else {
      EXPECT_TRUE(cert.isNull);
    }
    // The content is still readable: verification does not depend on the certificate's size.
    EXPECT_EQ(Call(Zmr_P7_GetOriData, text).text, WidenAscii("big"));
  }
}

}  // namespace
