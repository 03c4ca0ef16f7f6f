// Platform failures met by the message and digest methods, made with the host's fault hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/file_digest.h"
#include "messages/message_reader.h"
#include "platform/host/base/fault.h"
#include "tests/messages/method_call.h"
#include "tests/support/test_home.h"

namespace {

// Makes chosen platform calls fail while the digest and message methods run, and checks that each
// failure comes back as a null text with its own code. A case names the function to fail and how
// many calls to let through first; the test arms it with ZmrFailNextCall, calls the method and
// compares. Armed faults live outside the fixture, so they are cleared before each case in a loop
// and after every test. The looped tests end with a fault-free call on the same input, which must
// succeed.
struct Fault {
  const char* function;
  int skip;  // successful calls before the one that fails
};

// All faults of a case are armed before the one call, and a function may be listed twice, as in
// acquire_both.
struct FaultCase {
  const char* name;
  std::vector<Fault> faults;
  std::int32_t code;
};

class FaultedDigest : public ::testing::Test {
 protected:
  // A fault whose call was never reached stays armed and would otherwise strike in the next test.
  void TearDown() override { ZmrClearFaults(); }
  TestHome home_;
};

TEST_F(FaultedDigest, ProviderFailuresGiveTheirCodes) {
  // Two chunks, so that the second CryptHashData call is reached.
  std::string path = home_.Root() + "/two_chunks";
  WriteFileBytes(path, std::vector<unsigned char>(kDigestChunkSize + 10, 0x5A));
  int status = -1;
  std::string sum = RunCommand("sha1sum " + ShellQuote(path), &status);
  ASSERT_EQ(status, 0);
  std::vector<unsigned char> expected;
  // The output of sha1sum starts with 40 hex digits; each pair gives one byte, so "5a" becomes
  // 0x5A and the digest has 20 bytes.
  for (std::size_t i = 0; i < 40; i += 2) {
    expected.push_back(static_cast<unsigned char>(std::stoi(sum.substr(i, 2), nullptr, 16)));
  }

  const FaultCase cases[] = {
      {"acquire_both", {{"CryptAcquireContextW", 0}, {"CryptAcquireContextW", 0}}, ZMR_E_PROVIDER},
      {"create_hash", {{"CryptCreateHash", 0}}, ZMR_E_HASH_CREATE},
      {"hash_first_chunk", {{"CryptHashData", 0}}, ZMR_E_HASH_DATA},
      {"hash_second_chunk", {{"CryptHashData", 1}}, ZMR_E_HASH_DATA},
      {"hash_size", {{"CryptGetHashParam", 0}}, ZMR_E_HASH_VALUE},
      {"hash_value", {{"CryptGetHashParam", 1}}, ZMR_E_HASH_VALUE},
  };
  ScopedBstr name = MakeBstr(PathToWide(path));
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZmrClearFaults();
    // A skip of 0 fails the first call and 1 the second: for CryptGetHashParam that is the size
    // query, then the reading of the value.
    for (const Fault& f : c.faults) ZmrFailNextCall(f.function, 0, f.skip);
    // No case expects this code, so a method that failed without setting the last error would be
    // noticed.
    SignState.nLastError = ZMR_E_FILE_OPEN;
    BstrAnswer answer = CallMethod(Zmr_CreatHash, name.Get());
    EXPECT_EQ(answer.hr, S_OK);
    EXPECT_EQ(answer.lastError, c.code);
    EXPECT_TRUE(answer.isNull);
  }
  // With nothing armed the same file digests again: every failure released what it held.
  ZmrClearFaults();
  EXPECT_EQ(CallMethod(Zmr_CreatHash, name.Get()).text, WidenAscii(OpensslBase64(expected)));
}

TEST_F(FaultedDigest, EmptyFileIsReportedBeforeTheProvider) {
  std::string path = home_.Root() + "/empty";
  WriteFileText(path, "");
  // If the provider were acquired before the size check, these faults would give ZMR_E_PROVIDER,
  // as in acquire_both.
  ZmrFailNextCall("CryptAcquireContextW");
  ZmrFailNextCall("CryptAcquireContextW");
  ScopedBstr name = MakeBstr(PathToWide(path));
  EXPECT_EQ(CallMethod(Zmr_CreatHash, name.Get()).lastError, ZMR_E_FILE_EMPTY);
}

TEST_F(FaultedDigest, MessagePlatformFailuresGiveTheirCodes) {
  TestCert signer = home_.MakeCert(TestCertOptions());
  std::string in = home_.Root() + "/content";
  std::string out = home_.Root() + "/message.der";
  WriteFileText(in, "faulted");
  int status = -1;
  RunCommand("openssl cms -sign -binary -nodetach -outform DER -in " + ShellQuote(in) +
                 " -signer " + ShellQuote(signer.certPath) + " -inkey " +
                 ShellQuote(signer.keyPath) + " -out " + ShellQuote(out),
             &status);
  ASSERT_EQ(status, 0);
  ScopedBstr text = MakeBstr(WidenAscii(OpensslBase64(ReadFileBytes(out))));

  struct Case {
    const char* name;
    OneArgMethod method;
    Fault fault;
    std::int32_t code;
  };
  // CryptVerifyMessageSignature is called twice by GetOriData, first for the size and then for the
  // content; a failure of either gives the same code.
  const Case cases[] = {
      {"message_store", Zmr_P7_GetCert, {"CryptGetMessageCertificates", 0}, ZMR_E_NOT_PKCS7},
      {"first_certificate", Zmr_P7_GetCert, {"CertEnumCertificatesInStore", 0}, ZMR_E_MSG_NO_CERT},
      {"size_query", Zmr_P7_GetOriData, {"CryptVerifyMessageSignature", 0}, ZMR_E_VERIFY},
      {"content_copy", Zmr_P7_GetOriData, {"CryptVerifyMessageSignature", 1}, ZMR_E_VERIFY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZmrClearFaults();
    ZmrFailNextCall(c.fault.function, 0, c.fault.skip);
    SignState.nLastError = ZMR_OK;
    BstrAnswer answer = CallMethod(c.method, text.Get());
    EXPECT_TRUE(answer.isNull);
    EXPECT_EQ(answer.lastError, c.code);
  }
  ZmrClearFaults();
  EXPECT_EQ(CallMethod(Zmr_P7_GetOriData, text.Get()).text, WidenAscii("faulted"));
}

}  // namespace
