// Contract of the provider functions: CryptAcquireContextW over key containers, the default
// container, CryptReleaseContext and CryptAcquireCertificatePrivateKey.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "tests/platform/contract_platform.h"
#include "tests/platform/crypt_contract_util.h"

namespace {

using namespace crypttest;

// Checks how contexts are opened, created, deleted and released, and how a certificate leads to
// the context holding its private key. Most tests add a certificate first and then open its
// recorded container by name or go through the certificate itself. Expected failures are kept in
// two tables, and each loop compares the last error with the row's code. Known differences in Wine
// are either skipped or asserted as Wine's own result. A handle a test obtains for itself must be
// released by it, while a cached one is left to the certificate.
struct AcquireErrorCase {
  const char* what;
  const WCHAR* container;  // "@" stands for the recorded container
  const WCHAR* provider;
  DWORD type;
  DWORD flags;
  DWORD error;
};

// Type 24 appears twice with different errors: a provider named explicitly exists but has another
// type, whereas without a name there is no default provider to be found for that type.
const AcquireErrorCase kAcquireErrors[] = {
    {"missing container", ZW("no-such-container"), nullptr, PROV_RSA_FULL, 0,
     static_cast<DWORD>(NTE_BAD_KEYSET)},
    {"unknown provider", ZW("@"), ZW("Some Other Provider"), PROV_RSA_FULL, 0,
     static_cast<DWORD>(NTE_KEYSET_NOT_DEF)},
    {"known provider, other type", ZW("@"), MS_ENHANCED_PROV_W, 24, 0,
     static_cast<DWORD>(NTE_PROV_TYPE_NO_MATCH)},
    {"default provider, type without a provider", ZW("@"), nullptr, 999, 0,
     static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF)},
    {"default provider, other type", ZW("@"), nullptr, 24, 0,
     static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF)},
    {"unknown flag", ZW("@"), nullptr, PROV_RSA_FULL, 0x4000, static_cast<DWORD>(NTE_BAD_FLAGS)},
    {"verify and new together", nullptr, nullptr, PROV_RSA_FULL,
     CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET, static_cast<DWORD>(NTE_BAD_FLAGS)},
    {"new keyset over an existing one", ZW("@"), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET,
     static_cast<DWORD>(NTE_EXISTS)},
};

}  // namespace

class CryptAcquireContextContract : public contract::ContractTest {};

TEST_P(CryptAcquireContextContract, OpensRecordedContainerUnderEveryProviderName) {
  TestCert tc = P().AddCert({});
  WString container = Wide(tc.container);
  // Null and the empty string both ask for the default provider, and all four must open the same
  // container.
  const LPCWSTR kNames[] = {nullptr, MS_DEF_PROV_W, MS_ENHANCED_PROV_W, ZW("")};
  for (LPCWSTR name : kNames) {
    // A null name is handled first, since it cannot be turned into a string. The others are
    // narrowed character by character, which works because they are plain ASCII.
    SCOPED_TRACE(name == nullptr ? std::string("null")
                                 : std::string(name, name + WString(name).size()));
    ScopedHCRYPTPROV prov;
    ASSERT_TRUE(CryptAcquireContextW(prov.Receive(), container.c_str(), name, PROV_RSA_FULL, 0))
        << std::hex << GetLastError();
    EXPECT_NE(prov.Get(), 0u);
  }
}

TEST_P(CryptAcquireContextContract, FailsAsDocumented) {
  // One container serves the whole table. No row removes or replaces it, so the order of the rows
  // does not matter.
  TestCert tc = P().AddCert({});
  WString recorded = Wide(tc.container);
  for (const auto& c : kAcquireErrors) {
    SCOPED_TRACE(c.what);
    WString container;
    // The marker is compared by content, not by pointer. For a null container the string stays
    // empty, and the calls below test c.container again so that they pass null and not "".
    if (c.container != nullptr)
      container = WString(c.container) == ZW("@") ? recorded : WString(c.container);
    // The host knows the PROV_RSA_FULL providers alone; real Windows also has one of
    // PROV_RSA_AES (24).
    if (c.type == 24 && c.provider == nullptr && contract::UnderWine()) {
      std::cout << "Wine differs: PROV_RSA_AES has a default provider\n";
      continue;
    }
    HCRYPTPROV h = 0;
    // Clears the error of the row before. Two neighbouring rows expect NTE_PROV_TYPE_NOT_DEF, and
    // a stale value could make the second pass without the call setting anything.
    SetLastError(0);
    // Covers both rows that expect NTE_BAD_FLAGS. Where the gap applies the call must succeed, so
    // the test fails once the gap closes.
    if (c.error == static_cast<DWORD>(NTE_BAD_FLAGS) &&
        contract::WineGap(GetParam(),
                          "CryptAcquireContextW takes flags it does not know and "
                          "CRYPT_VERIFYCONTEXT with CRYPT_NEWKEYSET")) {
      EXPECT_TRUE(CryptAcquireContextW(&h, c.container != nullptr ? container.c_str() : nullptr,
                                       c.provider, c.type, c.flags))
          << "Wine gap";
      // The gap means a context was really opened, and it has to be released before the next row.
      if (h != 0) CryptReleaseContext(h, 0);
      continue;
    }
    EXPECT_FALSE(CryptAcquireContextW(&h, c.container != nullptr ? container.c_str() : nullptr,
                                      c.provider, c.type, c.flags));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_P(CryptAcquireContextContract, DefaultContainerIsMadeByNewKeysetOnly) {
  // Start without a default container, whatever an earlier program left behind.
  HCRYPTPROV gone = 0;
  // The result is ignored because there may be no default container to delete.
  CryptAcquireContextW(&gone, nullptr, nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET);

  HCRYPTPROV h = 0;
  EXPECT_FALSE(CryptAcquireContextW(&h, nullptr, nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  {
    // The context is closed at the end of this scope, so opening the container again below shows
    // that it outlives the handle that created it.
    ScopedHCRYPTPROV created;
    ASSERT_TRUE(
        CryptAcquireContextW(created.Receive(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET))
        << std::hex << GetLastError();
  }
  {
    ScopedHCRYPTPROV again;
    EXPECT_TRUE(CryptAcquireContextW(again.Receive(), nullptr, nullptr, PROV_RSA_FULL, 0));
    HCRYPTPROV dup = 0;
    // Asking for a new key set must fail while one exists, even though a plain open of the same
    // container has just succeeded.
    EXPECT_FALSE(CryptAcquireContextW(&dup, nullptr, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), NTE_EXISTS);
  }
  // Success here proves the container was still there, and removing it leaves none behind for the
  // next run.
  EXPECT_TRUE(CryptAcquireContextW(&gone, nullptr, nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
}

TEST_P(CryptAcquireContextContract, VerifyContextNeedsNoContainerAndDeleteRemovesOne) {
  TestCert tc = P().AddCert({});
  ScopedHCRYPTPROV verify;
  EXPECT_TRUE(
      CryptAcquireContextW(verify.Receive(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));

  WString container = Wide(tc.container);
  // Starts non-zero so that the zero expected afterwards must have been written by the call:
  // deleting gives no context to release.
  HCRYPTPROV h = 1;
  ASSERT_TRUE(
      CryptAcquireContextW(&h, container.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
  EXPECT_EQ(h, 0u);
  // A deleted container must look the same as one that never existed.
  EXPECT_FALSE(CryptAcquireContextW(&h, container.c_str(), nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

TEST(CryptReleaseContext, ReleasesOnceAndRejectsUnknownHandles) {
  HCRYPTPROV h = 0;
  ASSERT_TRUE(CryptAcquireContextW(&h, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_TRUE(CryptReleaseContext(h, 0));
  // The skip comes before the second release because, under Wine, that call would touch freed
  // memory.
  if (contract::UnderWine())
    GTEST_SKIP() << "Wine differs (undocumented): a released or unknown handle is a freed pointer";
  EXPECT_FALSE(CryptReleaseContext(h, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_UID);
  EXPECT_FALSE(CryptReleaseContext(0x1234, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_UID);
}

class CryptCertificateKeyContract : public contract::ContractTest {};

TEST_P(CryptCertificateKeyContract, GivesTheRecordedContainerKey) {
  TestCert tc = P().AddCert({});
  Cert cert = ContextOf(tc);
  ASSERT_TRUE(cert);
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h = 0;
  DWORD spec = 0;
  BOOL callerFree = FALSE;
  // With the compare flag the call succeeds only if the container's key belongs to the
  // certificate, which is the case here.
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert.Get(), CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr,
                                                &h, &spec, &callerFree))
      << std::hex << GetLastError();
  EXPECT_EQ(spec, static_cast<DWORD>(AT_SIGNATURE));
  EXPECT_TRUE(callerFree);
  // The context signs with the certificate's key: compared against openssl with the key file.
  Bytes data = BytesOf("key check");
  // Room for the signature of a 2048-bit key; it is cut to the reported length after signing.
  Bytes sig(256);
  {
    // The inner scope destroys the hash before its context is released at the end of the test.
    ScopedHCRYPTHASH hash;
    ASSERT_TRUE(CryptCreateHash(h, CALG_SHA1, 0, 0, hash.Receive()));
    ASSERT_TRUE(CryptHashData(hash.Get(), data.data(), static_cast<DWORD>(data.size()), 0));
    DWORD len = static_cast<DWORD>(sig.size());
    ASSERT_TRUE(CryptSignHashW(hash.Get(), spec, nullptr, 0, sig.data(), &len));
    sig.resize(len);
  }
  EXPECT_EQ(Reversed(sig), P().Signature(tc, "sha1", data));
  // callerFree came back true, so the handle is the test's to release.
  EXPECT_TRUE(CryptReleaseContext(h, 0));
}

// The public half of the container's key, as a certificate carries it: the certificate's own when
// the container holds its key, another when it holds someone else's.
TEST_P(CryptCertificateKeyContract, ExportedPublicKeyIsComparedWithTheCertificates) {
  constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  for (bool foreign : {false, true}) {
    SCOPED_TRACE(foreign ? "another key" : "its key");
    P().ResetStore();
    TestCert tc = P().AddCert({});
    if (foreign) P().ReplaceContainerKey(tc);
    Cert cert = ContextOf(tc);
    ASSERT_TRUE(cert);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h = 0;
    DWORD spec = 0;
    // Flags of 0 ask for no key comparison, so the handle is obtained even when the container
    // holds another key. The difference must then show in the exported key.
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert.Get(), 0, nullptr, &h, &spec, nullptr));
    DWORD size = 0;
    ASSERT_TRUE(CryptExportPublicKeyInfo(h, spec, kEncoding, nullptr, &size));
    // The structure holds pointers, so the block is made of pointer-sized units for alignment.
    // Adding one covers the remainder: with 8-byte units, 300 bytes give 37 + 1 = 38 units, or 304
    // bytes. The data that info points to lies in the same block, which must therefore outlive it.
    std::vector<ULONG_PTR> block(size / sizeof(ULONG_PTR) + 1);
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(block.data());
    // One byte too few, kept in its own variable so that size still holds the full length for the
    // call that follows.
    DWORD shorter = size - 1;
    EXPECT_FALSE(CryptExportPublicKeyInfo(h, spec, kEncoding, info, &shorter));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    ASSERT_TRUE(CryptExportPublicKeyInfo(h, spec, kEncoding, info, &size));
    EXPECT_STREQ(info->Algorithm.pszObjId, szOID_RSA_RSA);
    const CERT_PUBLIC_KEY_INFO& carried = cert->pCertInfo->SubjectPublicKeyInfo;
    const Bytes exported(info->PublicKey.pbData, info->PublicKey.pbData + info->PublicKey.cbData);
    const Bytes own(carried.PublicKey.pbData, carried.PublicKey.pbData + carried.PublicKey.cbData);
    // One check serves both passes: the bytes must match for the certificate's own key and differ
    // for the foreign one.
    EXPECT_EQ(exported == own, !foreign);
    // The cast is needed because the function takes non-const pointers.
    EXPECT_EQ(
        CertComparePublicKeyInfo(kEncoding, const_cast<CERT_PUBLIC_KEY_INFO*>(&carried), info),
        foreign ? FALSE : TRUE);
    EXPECT_TRUE(CertComparePublicKeyInfo(kEncoding, info, info));
    EXPECT_TRUE(CryptReleaseContext(h, 0));
  }
}

TEST_P(CryptCertificateKeyContract, CachedHandleIsSharedAndNotForTheCaller) {
  TestCert tc = P().AddCert({});
  Cert cert = ContextOf(tc);
  ASSERT_TRUE(cert);
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE first = 0, second = 0;
  // Starts as TRUE so that the FALSE expected below must come from the call.
  BOOL callerFree = TRUE;
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert.Get(), CRYPT_ACQUIRE_CACHE_FLAG, nullptr,
                                                &first, nullptr, &callerFree));
  EXPECT_FALSE(callerFree);
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert.Get(), CRYPT_ACQUIRE_CACHE_FLAG, nullptr,
                                                &second, nullptr, &callerFree));
  // Neither handle is released here: a cached handle belongs to the certificate context, and
  // releasing it would leave that context with a dead one.
  EXPECT_EQ(first, second);
}

namespace {

// Each row describes how the certificate and its container are set up, the flags passed, and the
// error that must follow.
struct CertKeyErrorCase {
  const char* what;
  bool recordKey;
  bool missingContainer;
  bool foreignKey;  // the container holds another key than the certificate's
  DWORD flags;
  DWORD error;
};

// The last row needs the compare flag: without it a foreign key is handed out with no error, as
// the export test relies on.
const CertKeyErrorCase kCertKeyErrors[] = {
    {"no key recorded", false, false, false, 0, static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY)},
    {"recorded container missing", true, true, false, 0, static_cast<DWORD>(NTE_BAD_KEYSET)},
    {"container holds another key", true, false, true, CRYPT_ACQUIRE_COMPARE_KEY_FLAG,
     static_cast<DWORD>(NTE_BAD_PUBLIC_KEY)},
};

}  // namespace

TEST_P(CryptCertificateKeyContract, FailsAsDocumented) {
  for (const auto& c : kCertKeyErrors) {
    SCOPED_TRACE(c.what);
    P().ResetStore();
    TestCertOptions options;
    options.recordKey = c.recordKey;
    options.missingContainer = c.missingContainer;
    TestCert tc = P().AddCert(options);
    if (c.foreignKey) P().ReplaceContainerKey(tc);
    Cert cert = ContextOf(tc);
    ASSERT_TRUE(cert);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h = 0;
    DWORD spec = 0;
    BOOL ok = CryptAcquireCertificatePrivateKey(cert.Get(), c.flags, nullptr, &h, &spec, nullptr);
    // Saved at once, because the gap checks below may make calls that change the last error.
    DWORD error = GetLastError();
    // Where the gap applies the call succeeds and yields a live context, so it is released before
    // moving on.
    if (c.foreignKey &&
        contract::WineGap(GetParam(), "CRYPT_ACQUIRE_COMPARE_KEY_FLAG does not compare the keys")) {
      EXPECT_TRUE(ok) << "Wine gap";
      if (ok) CryptReleaseContext(h, 0);
      continue;
    }
    EXPECT_FALSE(ok);
    if (c.missingContainer &&
        contract::WineGap(GetParam(), "a missing key container gives CRYPT_E_NO_KEY_PROPERTY"))
      EXPECT_EQ(error, static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY)) << "Wine gap";
    else
      EXPECT_EQ(error, c.error);
  }
}

// Each contract fixture needs its own instantiation; the plain CryptReleaseContext test runs
// without one.
ZMR_INSTANTIATE_CONTRACT(CryptAcquireContextContract);
ZMR_INSTANTIATE_CONTRACT(CryptCertificateKeyContract);
