// The message decoder's fault hook (host only).
#include <gtest/gtest.h>

#include <string>

#include "platform/host/base/fault.h"
#include "tests/platform/crypt_test_util.h"

namespace {

using namespace crypttest;

// Each round arms one function and then runs the whole sequence of open, update, get and close, so
// the steps before the armed one also show that they are unaffected. The result of
// CryptMsgGetParam is checked only in the round that arms it, since after the failed update the
// decoder holds no complete message.
TEST(CryptMsgDecode, FaultHookFailsTheNextCall) {
  TestHome home;
  TestCert tc = home.AddCert({});
  Bytes der = OpensslSignedMessage(home, {&tc}, "abc", "-nosmimecap -noattr -md sha1 -nodetach");
  struct Case {
    const char* function;
    DWORD usual;
  };
  const Case kCases[] = {{"CryptMsgOpenToDecode", CRYPT_E_INVALID_MSG_TYPE},
                         {"CryptMsgUpdate", CRYPT_E_ASN1_BADTAG},
                         {"CryptMsgGetParam", CRYPT_E_INVALID_INDEX},
                         {"CryptMsgClose", static_cast<DWORD>(ERROR_INVALID_HANDLE)}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.function);
    std::string f = c.function;
    ZmrFailNextCall(c.function);
    HCRYPTMSG h =
        CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    if (f == "CryptMsgOpenToDecode") {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(GetLastError(), c.usual);
      // No handle came back, so there is nothing to update or close.
      continue;
    }
    ASSERT_NE(h, nullptr);
    BOOL updated = CryptMsgUpdate(h, der.data(), static_cast<DWORD>(der.size()), TRUE);
    EXPECT_EQ(updated, f == "CryptMsgUpdate" ? FALSE : TRUE);
    if (f == "CryptMsgUpdate") {
      EXPECT_EQ(GetLastError(), c.usual);
    }
    Bytes digest(512);
    DWORD size = static_cast<DWORD>(digest.size());
    BOOL got = CryptMsgGetParam(h, CMSG_ENCRYPTED_DIGEST, 0, digest.data(), &size);
    if (f == "CryptMsgGetParam") {
      EXPECT_FALSE(got);
      EXPECT_EQ(GetLastError(), c.usual);
    }
    BOOL closed = CryptMsgClose(h);
    EXPECT_EQ(closed, f == "CryptMsgClose" ? FALSE : TRUE);
    if (f == "CryptMsgClose") {
      // Read before the second close below, which fails too and may set an error of its own.
      EXPECT_EQ(GetLastError(), c.usual);
      // The message is gone all the same.
      EXPECT_FALSE(CryptMsgClose(h));
    }
  }
  // Armed faults outlive the objects of a test, so none may be left for the next one.
  ZmrClearFaults();
}

}  // namespace
