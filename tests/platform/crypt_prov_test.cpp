// Contract of the provider stand-ins: CryptAcquireContextW over key containers, the default
// container, CryptReleaseContext and CryptAcquireCertificatePrivateKey.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/host/fault.h"
#include "tests/platform/crypt_test_util.h"

namespace {

using namespace crypttest;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string LoginName() {
  std::string out = RunCommand("id -un");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(CryptAcquireContext, OpensRecordedContainerUnderEveryProviderName) {
  TestHome home;
  TestCert tc = home.AddCert({});
  std::u16string container = Wide(tc.container);
  const LPCWSTR kNames[] = {nullptr, MS_DEF_PROV_W, MS_ENHANCED_PROV_W, u""};
  for (LPCWSTR name : kNames) {
    SCOPED_TRACE(name == nullptr ? std::string("null")
                                 : std::string(name, name + std::u16string(name).size()));
    ProvCloser prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, container.c_str(), name, PROV_RSA_FULL, 0));
    EXPECT_NE(prov.h, 0u);
  }
}

struct AcquireErrorCase {
  const char* what;
  const char16_t* container;  // "@" stands for the recorded container
  const char16_t* provider;
  DWORD type;
  DWORD flags;
  DWORD error;
};

const AcquireErrorCase kAcquireErrors[] = {
    {"missing container", u"no-such-container", nullptr, PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
    // <root>/stolen.pem holds a valid key: the name must not reach it.
    {"container named like a path", u"../stolen", nullptr, PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
    {"unknown provider", u"@", u"Some Other Provider", PROV_RSA_FULL, 0, NTE_KEYSET_NOT_DEF},
    {"known provider, other type", u"@", MS_ENHANCED_PROV_W, 24, 0, NTE_PROV_TYPE_NO_MATCH},
    {"default provider, other type", u"@", nullptr, 24, 0, NTE_PROV_TYPE_NOT_DEF},
    {"unknown flag", u"@", nullptr, PROV_RSA_FULL, 0x4000, NTE_BAD_FLAGS},
    {"verify and new together", nullptr, nullptr, PROV_RSA_FULL,
     CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET, NTE_BAD_FLAGS},
    {"new keyset over an existing one", u"@", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET, NTE_EXISTS},
};

TEST(CryptAcquireContext, FailsAsDocumented) {
  TestHome home;
  TestCert tc = home.AddCert({});
  std::u16string recorded = Wide(tc.container);
  std::filesystem::copy_file(tc.keyPath, home.Root() + "/stolen.pem");
  for (const auto& c : kAcquireErrors) {
    SCOPED_TRACE(c.what);
    std::u16string container;
    if (c.container != nullptr)
      container = std::u16string(c.container) == u"@" ? recorded : c.container;
    HCRYPTPROV h = 0;
    SetLastError(0);
    EXPECT_FALSE(CryptAcquireContextW(&h, c.container != nullptr ? container.c_str() : nullptr,
                                      c.provider, c.type, c.flags));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(CryptAcquireContext, DefaultContainerIsMadeByNewKeysetOnly) {
  TestHome home;
  std::string path = home.Root() + "/keys/" + LoginName() + ".pem";
  HCRYPTPROV h = 0;
  EXPECT_FALSE(CryptAcquireContextW(&h, nullptr, nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  EXPECT_FALSE(std::filesystem::exists(path));

  {
    ProvCloser created;
    ASSERT_TRUE(CryptAcquireContextW(&created.h, nullptr, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Bytes pem = ReadFileBytes(path);
  EXPECT_EQ(std::string(pem.begin(), pem.begin() + 27), "-----BEGIN PRIVATE KEY-----");
  EXPECT_NE(
      Openssl("pkey -in " + ShellQuote(path) + " -noout -text").find("Private-Key: (2048 bit"),
      std::string::npos);
  // No temporary file is left beside it.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(home.Root() + "/keys")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);

  ProvCloser again;
  EXPECT_TRUE(CryptAcquireContextW(&again.h, nullptr, nullptr, PROV_RSA_FULL, 0));
  HCRYPTPROV dup = 0;
  EXPECT_FALSE(CryptAcquireContextW(&dup, nullptr, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  EXPECT_EQ(GetLastError(), NTE_EXISTS);
}

TEST(CryptAcquireContext, VerifyContextNeedsNoContainerAndDeleteRemovesOne) {
  TestHome home;
  TestCert tc = home.AddCert({});
  ProvCloser verify;
  EXPECT_TRUE(
      CryptAcquireContextW(&verify.h, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));

  std::u16string container = Wide(tc.container);
  HCRYPTPROV h = 1;
  ASSERT_TRUE(
      CryptAcquireContextW(&h, container.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
  EXPECT_EQ(h, 0u);
  EXPECT_FALSE(std::filesystem::exists(tc.keyPath));
  EXPECT_FALSE(CryptAcquireContextW(&h, container.c_str(), nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

TEST(CryptReleaseContext, ReleasesOnceAndRejectsUnknownHandles) {
  HCRYPTPROV h = 0;
  ASSERT_TRUE(CryptAcquireContextW(&h, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_TRUE(CryptReleaseContext(h, 0));
  EXPECT_FALSE(CryptReleaseContext(h, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_UID);
  EXPECT_FALSE(CryptReleaseContext(0x1234, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_UID);
}

TEST(CryptAcquireCertificatePrivateKey, GivesTheRecordedContainerKey) {
  TestHome home;
  TestCert tc = home.AddCert({});
  Cert cert = ContextOf(tc);
  ASSERT_TRUE(cert);
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h = 0;
  DWORD spec = 0;
  BOOL callerFree = FALSE;
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert.get(), CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr,
                                                &h, &spec, &callerFree));
  EXPECT_EQ(spec, static_cast<DWORD>(AT_SIGNATURE));
  EXPECT_TRUE(callerFree);
  // The context signs with the certificate's key: compared against openssl with the key file.
  HashCloser hash;
  ASSERT_TRUE(CryptCreateHash(h, CALG_SHA1, 0, 0, &hash.h));
  Bytes data = BytesOf("key check");
  ASSERT_TRUE(CryptHashData(hash.h, data.data(), static_cast<DWORD>(data.size()), 0));
  Bytes sig(256);
  DWORD len = static_cast<DWORD>(sig.size());
  ASSERT_TRUE(CryptSignHashW(hash.h, spec, nullptr, 0, sig.data(), &len));
  sig.resize(len);
  EXPECT_EQ(Reversed(sig), OpensslSign(home, tc.keyPath, "sha1", data));
  EXPECT_TRUE(CryptReleaseContext(h, 0));
}

TEST(CryptAcquireCertificatePrivateKey, CachedHandleIsSharedAndNotForTheCaller) {
  TestHome home;
  TestCert tc = home.AddCert({});
  Cert cert = ContextOf(tc);
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE first = 0, second = 0;
  BOOL callerFree = TRUE;
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert.get(), CRYPT_ACQUIRE_CACHE_FLAG, nullptr,
                                                &first, nullptr, &callerFree));
  EXPECT_FALSE(callerFree);
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert.get(), CRYPT_ACQUIRE_CACHE_FLAG, nullptr,
                                                &second, nullptr, &callerFree));
  EXPECT_EQ(first, second);
}

struct CertKeyErrorCase {
  const char* what;
  bool recordKey;
  bool missingContainer;
  bool foreignKey;  // the container holds another key than the certificate's
  DWORD flags;
  DWORD error;
};

const CertKeyErrorCase kCertKeyErrors[] = {
    {"no key recorded", false, false, false, 0, CRYPT_E_NO_KEY_PROPERTY},
    {"recorded container missing", true, true, false, 0, NTE_BAD_KEYSET},
    {"container holds another key", true, false, true, CRYPT_ACQUIRE_COMPARE_KEY_FLAG,
     NTE_BAD_PUBLIC_KEY},
};

TEST(CryptAcquireCertificatePrivateKey, FailsAsDocumented) {
  for (const auto& c : kCertKeyErrors) {
    SCOPED_TRACE(c.what);
    TestHome home;
    TestCertOptions options;
    options.recordKey = c.recordKey;
    options.missingContainer = c.missingContainer;
    TestCert tc = home.AddCert(options);
    if (c.foreignKey)
      Openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " +
              ShellQuote(tc.keyPath));
    Cert cert = ContextOf(tc);
    ASSERT_TRUE(cert);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h = 0;
    DWORD spec = 0;
    EXPECT_FALSE(
        CryptAcquireCertificatePrivateKey(cert.get(), c.flags, nullptr, &h, &spec, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

struct FaultCase {
  const char* function;
  DWORD usualError;
};

TEST(ProviderFaultHook, MakesTheNextCallFailWithItsUsualError) {
  TestHome home;
  TestCert tc = home.AddCert({});
  Cert cert = ContextOf(tc);
  std::u16string container = Wide(tc.container);
  const FaultCase kFaults[] = {{"CryptAcquireContextW", NTE_BAD_KEYSET},
                               {"CryptAcquireCertificatePrivateKey", CRYPT_E_NO_KEY_PROPERTY}};
  for (const auto& f : kFaults) {
    for (DWORD armed : {DWORD{0}, DWORD{NTE_PERM}}) {
      SCOPED_TRACE(std::string(f.function) + (armed != 0 ? " with an error" : ""));
      ZmrFailNextCall(f.function, armed);
      HCRYPTPROV h = 0;
      BOOL ok =
          std::string(f.function) == "CryptAcquireContextW"
              ? CryptAcquireContextW(&h, container.c_str(), nullptr, PROV_RSA_FULL, 0)
              : CryptAcquireCertificatePrivateKey(cert.get(), 0, nullptr, &h, nullptr, nullptr);
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), armed != 0 ? armed : f.usualError);
      // Only the next call fails.
      ProvCloser next;
      EXPECT_TRUE(CryptAcquireContextW(&next.h, container.c_str(), nullptr, PROV_RSA_FULL, 0));
    }
  }
  ZmrClearFaults();
}

}  // namespace
