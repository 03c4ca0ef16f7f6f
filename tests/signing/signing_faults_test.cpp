// Every platform failure of the signing road gives its code: the host stand-ins' fault hook makes
// one named call fail. Before each fault an unfetched result is left in place, which the failing
// call must not touch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "interface/sign_state.h"
#include "platform/host/base/fault.h"
#include "platform/scoped_bstr.h"
#include "signing/pkcs7_encoder.h"
#include "signing/signing_methods.h"
#include "tests/signing/signing_test_util.h"

namespace {

enum class Which { P7Detached, P7Attached, Sign, SignEx };

std::int32_t RunMethod(Which which, BSTR text) {
  VARIANT ret;
  std::memset(&ret, 0xA5, sizeof ret);
  HRESULT hr = E_FAIL;
  switch (which) {
    case Which::P7Detached:
      hr = Zmr_P7_Sign(text, 1, &ret);
      break;
    case Which::P7Attached:
      hr = Zmr_P7_Sign(text, 0, &ret);
      break;
    case Which::Sign:
      hr = Zmr_Sign(text, &ret);
      break;
    case Which::SignEx:
      hr = Zmr_Sign_Ex(text, &ret);
      break;
  }
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(ret.vt, VT_I4);
  EXPECT_EQ(ret.lVal, SignState.nLastError);
  return ret.lVal;
}

const char* Name(Which which) {
  switch (which) {
    case Which::P7Detached:
      return "Zmr_P7_Sign detached";
    case Which::P7Attached:
      return "Zmr_P7_Sign attached";
    case Which::Sign:
      return "Zmr_Sign";
    case Which::SignEx:
      return "Zmr_Sign_Ex";
  }
  return "";
}

struct FaultCase {
  const char* function;
  int times;  // consecutive calls that fail
  int skip;   // calls that succeed first
  Which method;
  std::int32_t code;
};

const FaultCase kFaults[] = {
    // SignRaw, under both methods that use it.
    {"CertGetCertificateContextProperty", 1, 0, Which::P7Detached, 2008},
    {"CertGetCertificateContextProperty", 1, 1, Which::P7Detached, 2008},
    {"CryptAcquireContextW", 1, 0, Which::P7Detached, 2009},
    {"CryptCreateHash", 1, 0, Which::P7Detached, 2010},
    {"CryptHashData", 1, 0, Which::P7Detached, 2011},
    {"CryptSignHashW", 1, 0, Which::P7Detached, 1008},
    {"CryptSignHashW", 1, 1, Which::P7Detached, 1008},
    {"CertGetCertificateContextProperty", 1, 0, Which::SignEx, 2008},
    {"CertGetCertificateContextProperty", 1, 1, Which::SignEx, 2008},
    {"CryptAcquireContextW", 1, 0, Which::SignEx, 2009},
    {"CryptCreateHash", 1, 0, Which::SignEx, 2010},
    {"CryptHashData", 1, 0, Which::SignEx, 2011},
    {"CryptSignHashW", 1, 0, Which::SignEx, 1008},
    {"CryptSignHashW", 1, 1, Which::SignEx, 1008},
    // The SignerInfo of our encoder.
    {"CryptEncodeObject", 1, 0, Which::P7Detached, 3},
    {"CryptEncodeObject", 1, 1, Which::P7Detached, 3},
    {"CryptEncodeObject", 1, 0, Which::P7Attached, 3},
    // The message signer and decoder of Zmr_Sign.
    {"CryptAcquireCertificatePrivateKey", 1, 0, Which::Sign, 1023},
    {"CryptSignMessage", 1, 0, Which::Sign, 1007},
    {"CryptSignMessage", 1, 1, Which::Sign, 1007},
    {"CryptMsgOpenToDecode", 1, 0, Which::Sign, 2019},
    {"CryptMsgUpdate", 1, 0, Which::Sign, 2019},
    // The digest parameter and then its fallback through the SignerInfo both refused.
    {"CryptMsgGetParam", 2, 0, Which::Sign, 2018},
    // The digest's size was given, reading it fails.
    {"CryptMsgGetParam", 1, 1, Which::Sign, 2018},
    // The store cannot be opened for the selection.
    {"CertOpenStore", 1, 0, Which::P7Detached, 1002},
    {"CertOpenStore", 1, 0, Which::Sign, 1002},
    {"CertOpenStore", 1, 0, Which::SignEx, 1002},
};

class SigningFaultTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    std::memset(&SignState, 0, sizeof SignState);
    unsetenv("ZEMRIK_DIALOG");
    ZmrSetDialogTerminal(nullptr, nullptr);
    ZmrClearFaults();
  }
  void TearDown() override { ZmrClearFaults(); }

  TestHome home_;
};

TEST_P(SigningFaultTest, GivesItsCodeAndKeepsTheEarlierResult) {
  const FaultCase& c = GetParam();
  SCOPED_TRACE(std::string(c.function) + " under " + Name(c.method));
  home_.AddCert({});
  ScopedBstr text(SysAllocString(ZW("fault text")));
  ASSERT_EQ(RunMethod(Which::P7Detached, text.Get()), 0);
  const std::string earlierData(SignState.szSignData);
  const std::string earlierCert(SignState.szSignCert);

  for (int i = 0; i < c.times; ++i) ZmrFailNextCall(c.function, 0, i == 0 ? c.skip : 0);
  EXPECT_EQ(RunMethod(c.method, text.Get()), c.code);
  EXPECT_EQ(std::string(SignState.szSignData), earlierData);
  EXPECT_EQ(std::string(SignState.szSignCert), earlierCert);

  // The fault was one call's: the same signing succeeds now.
  ZmrClearFaults();
  EXPECT_EQ(RunMethod(c.method, text.Get()), 0);
}

INSTANTIATE_TEST_SUITE_P(Platform, SigningFaultTest, ::testing::ValuesIn(kFaults));

TEST(SigningFaultPaths, DigestParameterRefusedFallsBackToTheSignerInfo) {
  std::memset(&SignState, 0, sizeof SignState);
  ZmrClearFaults();
  TestHome home;
  home.AddCert({});
  ScopedBstr text(SysAllocString(ZW("fallback")));
  ASSERT_EQ(RunMethod(Which::SignEx, text.Get()), 0);
  const std::string viaKeyContainer(SignState.szSignData);
  // Refused the way one CryptoAPI implementation refuses CMSG_ENCRYPTED_DIGEST.
  ZmrFailNextCall("CryptMsgGetParam", CRYPT_E_INVALID_MSG_TYPE);
  ASSERT_EQ(RunMethod(Which::Sign, text.Get()), 0);
  EXPECT_EQ(std::string(SignState.szSignData), viaKeyContainer);
  ZmrClearFaults();
}

TEST(SigningFaultPaths, StoreClosedToARememberedSerialGivesNoCertificate) {
  std::memset(&SignState, 0, sizeof SignState);
  ZmrClearFaults();
  TestHome home;
  const TestCert cert = home.AddCert({});
  std::strcpy(SignState.szSerialHex, cert.serialHex.c_str());
  SignState.nSerialLen = static_cast<std::int32_t>(cert.serialHex.size());
  ScopedBstr text(SysAllocString(ZW("remembered")));
  for (Which which : {Which::P7Detached, Which::Sign, Which::SignEx}) {
    SCOPED_TRACE(Name(which));
    ZmrFailNextCall("CertOpenStore");
    EXPECT_EQ(RunMethod(which, text.Get()), 1004);
    EXPECT_TRUE(SignState.HasRememberedSerial());
  }
  ZmrClearFaults();
}

// A piece that does not fit the area receiving it ends the encoding there. A 2044-byte
// certificate fits its own area but not the attached body behind a short content, so the
// encoding stops with 2 before the SignerInfo is asked for, whatever that step would have said.
TEST(SigningFaultPaths, CertificateOverflowingTheAttachedBodyStopsBeforeTheSignerInfo) {
  ZmrClearFaults();
  TestHome home;
  TestCertOptions options;
  options.targetDerSize = 2044;
  const TestCert fixture = home.MakeCert(options);
  ASSERT_EQ(fixture.der.size(), 2044u);
  ContextPtr cert = MakeContext(fixture.der);
  ASSERT_TRUE(cert);
  const Bytes signature(128, 0x5A);
  const Bytes content = ToBytes("abc");
  Bytes out(102500, 0xEE);
  ZmrFailNextCall("CryptEncodeObject");
  EXPECT_EQ(BuildSignedDataAttached(signature.data(), 128, cert.Get(), content.data(), 3,
                                    out.data(), 102500),
            -2);
  EXPECT_EQ(out, Bytes(102500, 0xEE));
  ZmrClearFaults();
}

}  // namespace
