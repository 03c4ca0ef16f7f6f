// CryptVerifyMessageSignature's fault hook (host only).
#include <gtest/gtest.h>

#include "platform/host/base/fault.h"
#include "tests/platform/crypt_test_util.h"

namespace {

using namespace crypttest;

// Checks that an armed fault makes one CryptVerifyMessageSignature call fail with
// NTE_BAD_SIGNATURE and that the same call then succeeds. The message comes from openssl, so the
// test does not depend on CryptSignMessage.
TEST(CryptVerifyMessageSignature, FaultHookFailsTheNextCall) {
  TestHome home;
  TestCert tc = home.AddCert({});
  Bytes msg = OpensslSignedMessage(home, {&tc}, "abc", "-nosmimecap -noattr -md sha1 -nodetach");
  CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  DWORD size = 0;
  ZmrFailNextCall("CryptVerifyMessageSignature");
  EXPECT_FALSE(CryptVerifyMessageSignature(&para, 0, msg.data(), static_cast<DWORD>(msg.size()),
                                           nullptr, &size, nullptr));
  EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
  EXPECT_TRUE(CryptVerifyMessageSignature(&para, 0, msg.data(), static_cast<DWORD>(msg.size()),
                                          nullptr, &size, nullptr));
  // The content is attached, so the size query gives the length of "abc".
  EXPECT_EQ(size, 3u);
  ZmrClearFaults();
}

}  // namespace
