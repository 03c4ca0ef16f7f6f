/*
 * Checks the methods that read subject, serial number and subject attributes from a certificate's
 * Base64 text, and also CertToBase64 and GetSubjectAttr, which work on a certificate context. Make
 * builds a certificate, OpensslBase64 encodes its DER, and Subject, Serial or Info hands the text
 * to one method through ReadBstr, which takes the code from SignState.nLastError right after the
 * call. The methods leave positive codes there, while the two context functions return failures
 * directly as negative numbers.
 */
#include "certificates/cert_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "certificates/cert_handles.h"
#include "certificates/cert_methods.h"
#include "interface/sign_state.h"
#include "platform/host/base/fault.h"
#include "tests/certificates/cert_test_util.h"
#include "tests/support/test_home.h"

namespace {

class CertInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetState(); }
  // A failed ASSERT leaves a test early, so armed faults are cleared here as well; one left over
  // could fail a call in the next test.
  void TearDown() override { ZmrClearFaults(); }

  TestCert Make(const std::string& subject = "/CN=Test User/O=Example Org/C=CN",
                const std::string& serial = "", int derSize = 0) {
    TestCertOptions options;
    options.subject = subject;
    options.serialHex = serial;
    options.keyBits = 1024;
    options.targetDerSize = derSize;
    return home.MakeCert(options);
  }

  static BstrResult Subject(const std::string& text) {
    ScopedBstr cert = Bstr(text);
    return ReadBstr([&](VARIANT* ret) { return Zmr_GetCertSubject(cert.Get(), ret); });
  }
  static BstrResult Serial(const std::string& text) {
    ScopedBstr cert = Bstr(text);
    return ReadBstr([&](VARIANT* ret) { return Zmr_GetSerialNumber(cert.Get(), ret); });
  }
  static BstrResult Info(const std::string& text, const std::string& name) {
    ScopedBstr cert = Bstr(text);
    ScopedBstr oid = Bstr(name);
    return ReadBstr(
        [&](VARIANT* ret) { return Zmr_GetCertSubjectInfo(cert.Get(), oid.Get(), ret); });
  }

  TestHome home;
};

// The first call, with a null buffer, only asks for the size. That size counts the terminator, so
// the last unit is dropped: a name such as CN=AB gives 6 and is cut back to 5.
std::string PlatformSubject(const std::vector<unsigned char>& der) {
  ScopedPCCERT_CONTEXT context(
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
  EXPECT_NE(context.Get(), nullptr);
  DWORD size = CertNameToStrW(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                              &context.Get()->pCertInfo->Subject, CERT_X500_NAME_STR, nullptr, 0);
  WString text(size, 0);
  CertNameToStrW(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &context.Get()->pCertInfo->Subject,
                 CERT_X500_NAME_STR, text.data(), size);
  text.resize(size - 1);
  return U8(text);
}

// The loop takes its expected text from the platform and would not notice both sides changing
// together; the literal at the end pins one name down. The subjects cover a comma inside a value,
// non-ASCII text and a plus sign.
TEST_F(CertInfoTest, GetCertSubjectGivesThePlatformsX500Text) {
  static const char* const kSubjects[] = {
      "/CN=Test User/O=Example Org/C=CN",
      "/C=CN/O=Acme, Inc./OU=Signing/CN=张三",
      "/CN=a+O=multi",
  };
  for (const char* subject : kSubjects) {
    SCOPED_TRACE(subject);
    TestCert cert = Make(subject);
    BstrResult r = Subject(OpensslBase64(cert.der));
    EXPECT_EQ(r.code, 0);
    ASSERT_FALSE(r.isNull);
    EXPECT_EQ(r.text, PlatformSubject(cert.der));
  }
  // The text Windows documents for a name encoded in this order.
  EXPECT_EQ(Subject(OpensslBase64(Make().der)).text, "CN=Test User, O=Example Org, C=CN");
}

// The text comes to 1518 units: ten values of 45, twenty of 46, and 148 units for the OU= prefixes
// and separators. The method must also keep the order of rdns.
TEST_F(CertInfoTest, GetCertSubjectReturnsASubjectLongerThan1023UnitsWhole) {
  std::vector<std::pair<std::string, std::string>> rdns;
  std::string expected;
  for (int i = 0; i < 30; ++i) {
    std::string value = "unit" + std::to_string(i) + std::string(40, 'x');
    rdns.emplace_back("OU", value);
    expected += (i ? ", OU=" : "OU=") + value;
  }
  std::vector<unsigned char> der = BuildLongNameCert(rdns, "0101");
  ASSERT_GT(expected.size(), 1023u);
  BstrResult r = Subject(OpensslBase64(der));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, expected);
}

TEST_F(CertInfoTest, GetSerialNumberEqualsOpensslSerialInLowerCase) {
  static const char* const kSerials[] = {"01", "1234", "7f00fe01",
                                         "0102030405060708090a0b0c0d0e0f1011121314"};
  for (const char* serial : kSerials) {
    SCOPED_TRACE(serial);
    TestCert cert = Make("/CN=Serial", serial);
    std::string openssl =
        RunCommand("openssl x509 -inform DER -noout -serial -in " + ShellQuote(cert.certPath));
    // openssl prints a serial= prefix, upper-case digits and a line end, so prefix, trailing white
    // space and case are removed before the comparison.
    ASSERT_EQ(openssl.rfind("serial=", 0), 0u) << openssl;
    openssl = openssl.substr(7);
    while (!openssl.empty() && std::isspace(static_cast<unsigned char>(openssl.back()))) {
      openssl.pop_back();
    }
    std::transform(openssl.begin(), openssl.end(), openssl.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    BstrResult r = Serial(OpensslBase64(cert.der));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, openssl);
  }
}

// DER integers are signed, so a serial starting with byte 8f needs a leading 00 to stay positive,
// and the method must show that byte too. The long serial is 7f and 130 bytes of ee, 262 digits in
// all.
TEST_F(CertInfoTest, GetSerialNumberKeepsTheSignByteAndLongSerials) {
  EXPECT_EQ(Serial(OpensslBase64(Make("/CN=S", "008f12").der)).text, "008f12");
  const std::string serial = "7f" + std::string(2 * 130, 'e');  // 131 bytes
  BstrResult r = Serial(OpensslBase64(Make("/CN=S", serial).der));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, serial);
}

struct ArgumentCase {
  const char* name;
  std::string text;
  int subjectCode;  // Zmr_GetCertSubject and Zmr_GetSerialNumber
  int infoCode;     // Zmr_GetCertSubjectInfo with "CN"
};

// The codes show the order of the checks. 10241 characters are not whole Base64 groups of four,
// yet the code is 1012 and not 1011, so the length is judged before decoding. notCert decodes and
// fails only as a certificate, with 1016.
TEST_F(CertInfoTest, BadCertificateTextsGiveTheirCodes) {
  const std::string notCert = OpensslBase64({0x30, 0x03, 0x02, 0x01, 0x05});
  const ArgumentCase kCases[] = {
      {"empty", "", 1001, 1011},
      {"not Base64", "@@@@", 1011, 1011},
      {"one character", "Q", 1011, 1011},
      {"padding only", "====", 1011, 1011},
      {"not a certificate", notCert, 1016, 1016},
      {"10241 characters", std::string(10241, 'A'), 1012, 1012},
  };
  for (const ArgumentCase& c : kCases) {
    SCOPED_TRACE(c.name);
    for (auto method : {&Zmr_GetCertSubject, &Zmr_GetSerialNumber}) {
      ScopedBstr cert = Bstr(c.text);
      BstrResult r = ReadBstr([&](VARIANT* ret) { return method(cert.Get(), ret); });
      EXPECT_TRUE(r.isNull);
      EXPECT_EQ(r.code, c.subjectCode);
    }
    BstrResult r = Info(c.text, "CN");
    EXPECT_TRUE(r.isNull);
    EXPECT_EQ(r.code, c.infoCode);
  }
  // A null BSTR gives 1001 in all three methods, although an empty text gives 1011 in
  // Zmr_GetCertSubjectInfo.
  for (auto method : {&Zmr_GetCertSubject, &Zmr_GetSerialNumber}) {
    BstrResult r = ReadBstr([&](VARIANT* ret) { return method(nullptr, ret); });
    EXPECT_TRUE(r.isNull);
    EXPECT_EQ(r.code, 1001);
  }
  const std::string good = OpensslBase64(Make().der);
  ScopedBstr cn = Bstr("CN");
  ScopedBstr cert = Bstr(good);
  EXPECT_EQ(
      ReadBstr([&](VARIANT* ret) { return Zmr_GetCertSubjectInfo(nullptr, cn.Get(), ret); }).code,
      1001);
  EXPECT_EQ(
      ReadBstr([&](VARIANT* ret) { return Zmr_GetCertSubjectInfo(cert.Get(), nullptr, ret); }).code,
      1001);
}

TEST_F(CertInfoTest, CertificateTextOf10240CharactersIsAccepted) {
  TestCert cert = Make();
  std::string text = OpensslBase64(cert.der);
  // The limit counts blanks too, so one more blank turns the same certificate into 1012. The
  // subtraction is unsigned and needs a text of at most 10240 characters to start with.
  text.append(10240 - text.size(), ' ');  // trailing blanks are trimmed by the decoder
  EXPECT_EQ(Subject(text).code, 0);
  EXPECT_EQ(Serial(text).text, cert.serialHex);
  EXPECT_EQ(Info(text, "CN").text, "Test User");
  text += ' ';
  EXPECT_EQ(Subject(text).code, 1012);
  EXPECT_EQ(Serial(text).code, 1012);
  EXPECT_EQ(Info(text, "CN").code, 1012);
}

// A null answer with code 0 is a known name that the subject lacks; a null answer with 1019 is a
// name the method does not know.
struct AttrCase {
  const char* name;
  bool isNull;
  const char* value;
  int code;
};

TEST_F(CertInfoTest, GetCertSubjectInfoLooksUpFourNamesInAnyCase) {
  const std::string text = OpensslBase64(Make("/CN=Test User/O=Example Org/C=CN").der);
  static const AttrCase kCases[] = {
      {"CN", false, "Test User", 0},  {"cn", false, "Test User", 0}, {"Cn", false, "Test User", 0},
      {"o", false, "Example Org", 0}, {"C", false, "CN", 0},         {"OU", true, "", 0},
      {"E", true, "", 1019},          {"L", true, "", 1019},         {"2.5.4.3", true, "", 1019},
      {"", true, "", 1019},           {"CNX", true, "", 1019},
  };
  for (const AttrCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // 55 is not an expected code, so finding 0 or 1019 afterwards proves that the method wrote it.
    SignState.nLastError = 55;
    BstrResult r = Info(text, c.name);
    EXPECT_EQ(r.isNull, c.isNull);
    EXPECT_EQ(r.text, c.value);
    EXPECT_EQ(r.code, c.code);
  }
  // The name is judged only after the certificate.
  EXPECT_EQ(Info("@@@@", "E").code, 1011);
  EXPECT_EQ(Info(OpensslBase64({0x30, 0x03, 0x02, 0x01, 0x05}), "E").code, 1016);
}

// 1019 for 512 bytes shows that the name passed the length check and was looked up; 1012 for 513
// shows that it did not get that far.
TEST_F(CertInfoTest, AttributeNameOf512BytesIsAcceptedAnd513Refused) {
  const std::string text = OpensslBase64(Make().der);
  EXPECT_EQ(Info(text, std::string(512, 'C')).code, 1019);
  EXPECT_EQ(Info(text, std::string(513, 'C')).code, 1012);
}

// 2047, 2048 and 2049 bytes all become 2732 Base64 characters, so the limit has to be kept on the
// decoded size and cannot be read off the text length. It holds for Zmr_GetCertSubjectInfo alone:
// the larger certificates still give their subject and serial number.
TEST_F(CertInfoTest, GetCertSubjectInfoReadsCertificatesUpTo2048Bytes) {
  for (int size : {2046, 2047, 2048}) {
    SCOPED_TRACE(size);
    TestCert cert = Make("/CN=Sized", "", size);
    ASSERT_EQ(cert.der.size(), static_cast<std::size_t>(size));
    BstrResult r = Info(OpensslBase64(cert.der), "CN");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, "Sized");
  }
  for (int size : {2049, 2050, 3000}) {
    SCOPED_TRACE(size);
    TestCert cert = Make("/CN=Sized", "", size);
    const std::string text = OpensslBase64(cert.der);
    EXPECT_EQ(Info(text, "CN").code, 1011);
    EXPECT_EQ(Subject(text).code, 0);
    EXPECT_EQ(Serial(text).text, cert.serialHex);
  }
}

TEST_F(CertInfoTest, GetCertSubjectInfoReturnsLongValuesWhole) {
  const std::string cn(300, 'n');
  std::vector<unsigned char> der = BuildLongNameCert({{"CN", cn}, {"O", "Org"}}, "0202");
  BstrResult r = Info(OpensslBase64(der), "CN");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, cn);
}

TEST_F(CertInfoTest, SuccessClearsAnEarlierCode) {
  const std::string text = OpensslBase64(Make().der);
  for (int step = 0; step < 3; ++step) {
    SignState.nLastError = 1011;
    BstrResult r = step == 0 ? Subject(text) : step == 1 ? Serial(text) : Info(text, "O");
    EXPECT_EQ(r.code, 0);
  }
}

// Codes expected from the methods when the next call of function fails; 0 means that the method
// succeeds with the fault armed.
struct PlatformFault {
  const char* function;
  int subjectCode;
  int serialCode;
  int infoCode;
};

TEST_F(CertInfoTest, PlatformFailuresGiveTheirCodes) {
  const std::string text = OpensslBase64(Make().der);
  static const PlatformFault kFaults[] = {
      {"CertCreateCertificateContext", 1016, 1016, 1016},
      {"CertNameToStrW", 1017, 0, 0},
      {"CertGetNameStringW", 0, 0, 1017},
  };
  for (const PlatformFault& f : kFaults) {
    SCOPED_TRACE(f.function);
    ZmrFailNextCall(f.function);
    EXPECT_EQ(Subject(text).code, f.subjectCode);
    // A method that does not reach the named function leaves the fault unused, so it is cleared
    // and armed anew for each method.
    ZmrClearFaults();
    ZmrFailNextCall(f.function);
    EXPECT_EQ(Serial(text).code, f.serialCode);
    ZmrClearFaults();
    ZmrFailNextCall(f.function);
    BstrResult r = Info(text, "CN");
    EXPECT_EQ(r.code, f.infoCode);
    EXPECT_EQ(r.isNull, f.infoCode != 0);
    ZmrClearFaults();
  }
}

struct Base64Case {
  int derSize;
  std::int32_t result;
};

TEST_F(CertInfoTest, CertToBase64GuardsWithTheFactor133) {
  static const Base64Case kCases[] = {
      {3069, 4092}, {3070, -2}, {3075, -2}, {3079, -2}, {3080, -1003}, {3200, -1003},
  };
  for (const Base64Case& c : kCases) {
    SCOPED_TRACE(c.derSize);
    TestCert cert = Make("/CN=Sized", "", c.derSize);
    ASSERT_EQ(cert.der.size(), static_cast<std::size_t>(c.derSize));
    ScopedPCCERT_CONTEXT context(CertCreateCertificateContext(X509_ASN_ENCODING, cert.der.data(),
                                                              static_cast<DWORD>(cert.der.size())));
    // The x filling makes leftovers visible: a failure must leave all 4096 characters zero.
    std::vector<char> buffer(4096, 'x');
    EXPECT_EQ(CertToBase64(context.Get(), buffer.data(), 4096), c.result);
    if (c.result > 0) {
      EXPECT_EQ(std::string(buffer.data()), OpensslBase64(cert.der));
    } else {
      EXPECT_EQ(std::count(buffer.begin(), buffer.end(), '\0'), 4096);
    }
  }
}

TEST_F(CertInfoTest, CertToBase64RefusesMissingInput) {
  std::vector<char> buffer(64, 'x');
  EXPECT_EQ(CertToBase64(nullptr, buffer.data(), 64), -1001);
  TestCert cert = Make();
  ScopedPCCERT_CONTEXT context(CertCreateCertificateContext(X509_ASN_ENCODING, cert.der.data(),
                                                            static_cast<DWORD>(cert.der.size())));
  EXPECT_EQ(CertToBase64(context.Get(), nullptr, 64), -1001);
  // This copies the struct only; its pointers still belong to context, so the copy must not be
  // freed. A size of 0 is told apart from a null context by -2001, and the output is still zeroed.
  CERT_CONTEXT empty = *context.Get();
  empty.cbCertEncoded = 0;
  EXPECT_EQ(CertToBase64(&empty, buffer.data(), 64), -2001);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), '\0'), 64);
}

// The capacity is in bytes, so the 16 units of buffer are passed as 32, while the result counts
// units without the terminator. A value that does not fit still returns its length and leaves the
// buffer alone. An absent attribute returns 0 and writes an empty text, unlike an unknown name,
// which gives -1019.
TEST_F(CertInfoTest, GetSubjectAttrCopiesOnlyWhatFits) {
  TestCert cert = Make("/CN=Test User/O=Example Org/C=CN");
  ScopedPCCERT_CONTEXT context(CertCreateCertificateContext(X509_ASN_ENCODING, cert.der.data(),
                                                            static_cast<DWORD>(cert.der.size())));
  WCHAR buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), u'x');
  // "Test User" and its terminator need 20 bytes.
  EXPECT_EQ(GetSubjectAttr(context.Get(), "CN", buffer, 18), 9);
  EXPECT_EQ(buffer[0], u'x');
  EXPECT_EQ(GetSubjectAttr(context.Get(), "CN", buffer, 20), 9);
  EXPECT_EQ(WString(buffer), W("Test User"));
  EXPECT_EQ(GetSubjectAttr(context.Get(), "CN", nullptr, 0), 9);
  EXPECT_EQ(GetSubjectAttr(context.Get(), "OU", buffer, 32), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(GetSubjectAttr(nullptr, "CN", buffer, 32), -1001);
  EXPECT_EQ(GetSubjectAttr(context.Get(), nullptr, buffer, 32), -1001);
  EXPECT_EQ(GetSubjectAttr(context.Get(), "SN", buffer, 32), -1019);
}

}  // namespace
