// The hashing stand-ins' fault hook (host only): each named function fails once with its usual
// error, and everything works again at once.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/base/fault.h"
#include "tests/platform/crypt_test_util.h"

namespace {

using namespace crypttest;

// Runs a table of six hash and provider functions through one injected failure each, then puts the
// same handles back to use. Each row opens its own context and hash, so a handle given up in one
// row cannot upset the next. The clean-up at the end of a row doubles as the check on what the
// failed call left behind.
TEST(HashFaultHook, MakesTheNextCallFailWithItsUsualError) {
  TestHome home;
  TestCert tc = home.AddCert({});
  std::u16string container(tc.container.begin(), tc.container.end());
  ProvCloser prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, container.c_str(), nullptr, PROV_RSA_FULL, 0));
  struct Case {
    const char* function;
    DWORD usual;
  };
  const Case kCases[] = {{"CryptCreateHash", NTE_BAD_ALGID},  {"CryptHashData", NTE_BAD_HASH},
                         {"CryptGetHashParam", NTE_BAD_HASH}, {"CryptSignHashW", NTE_BAD_KEYSET},
                         {"CryptDestroyHash", NTE_BAD_HASH},  {"CryptReleaseContext", NTE_BAD_UID}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.function);
    HCRYPTPROV p = 0;
    ASSERT_TRUE(CryptAcquireContextW(&p, container.c_str(), nullptr, PROV_RSA_FULL, 0));
    HCRYPTHASH h = 0;
    ASSERT_TRUE(CryptCreateHash(p, CALG_SHA1, 0, 0, &h));
    // Armed only after the row's context and hash exist; armed earlier, the CryptCreateHash row
    // would fail in its own setup.
    ZmrFailNextCall(c.function);
    std::string f = c.function;
    HCRYPTHASH other = 0;
    DWORD len = 256;
    Bytes buf(256);
    // A name that matches no branch falls through to CryptReleaseContext, so a new table row needs
    // a branch here as well.
    BOOL ok = f == "CryptCreateHash"     ? CryptCreateHash(p, CALG_SHA1, 0, 0, &other)
              : f == "CryptHashData"     ? CryptHashData(h, buf.data(), 1, 0)
              : f == "CryptGetHashParam" ? CryptGetHashParam(h, HP_HASHVAL, buf.data(), &len, 0)
              : f == "CryptSignHashW"
                  ? CryptSignHashW(h, AT_SIGNATURE, nullptr, 0, buf.data(), &len)
              : f == "CryptDestroyHash" ? CryptDestroyHash(h)
                                        : CryptReleaseContext(p, 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), c.usual);
    // A failed release still releases, so nothing leaks; everything else works again at once.
    if (f == "CryptDestroyHash") {
      EXPECT_FALSE(CryptDestroyHash(h));
    } else {
      // In the CryptGetHashParam row this also shows that the failed read did not close the hash,
      // since a closed hash takes no more data.
      EXPECT_TRUE(CryptHashData(h, buf.data(), 1, 0));
      EXPECT_TRUE(CryptDestroyHash(h));
    }
    if (f == "CryptReleaseContext") {
      EXPECT_FALSE(CryptReleaseContext(p, 0));
    } else {
      EXPECT_TRUE(CryptReleaseContext(p, 0));
    }
  }
  ZmrClearFaults();
}

}  // namespace
