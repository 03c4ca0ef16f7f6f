// The host provider's own files and fault hook (host only): key containers are PEM files under
// $ZEMRIK_HOME/keys that no container name can step out of.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/host/base/fault.h"
#include "tests/platform/crypt_test_util.h"

namespace {

using namespace crypttest;

// Exercises the host provider through the files it keeps: where a container's PEM file lies, its
// permissions, and when it appears and disappears. Tests that need a key add a certificate to a
// temporary home and use the container and key path recorded with it, while the default
// container's file is found from the login name. The fault hook is checked with and without a
// chosen error. A last test compares encoded object identifiers with those OpenSSL writes.
std::string LoginName() {
  std::string out = RunCommand("id -un");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(CryptAcquireContext, ContainerNamedLikeAPathDoesNotReachTheFile) {
  TestHome home;
  TestCert tc = home.AddCert({});
  // <root>/stolen.pem holds a valid key: the name must not reach it.
  std::filesystem::copy_file(tc.keyPath, home.Root() + "/stolen.pem");
  HCRYPTPROV h = 0;
  // Joined to the keys directory as it stands, this name would give <root>/keys/../stolen.pem, the
  // file just copied. The error must be the one a missing container gives.
  EXPECT_FALSE(CryptAcquireContextW(&h, u"../stolen", nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

TEST(CryptAcquireContext, DefaultContainerIsAPrivateKeyFileOfTheUser) {
  TestHome home;
  std::string path = home.Root() + "/keys/" + LoginName() + ".pem";
  HCRYPTPROV h = 0;
  // Opening without CRYPT_NEWKEYSET must fail and must not create the file as a side effect.
  EXPECT_FALSE(CryptAcquireContextW(&h, nullptr, nullptr, PROV_RSA_FULL, 0));
  EXPECT_FALSE(std::filesystem::exists(path));
  {
    // The inner scope closes the creating context before the file is inspected and opened again.
    ScopedHCRYPTPROV created;
    ASSERT_TRUE(
        CryptAcquireContextW(created.Receive(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Created empty, as Windows creates a new key set: it opens, hashes, and signs nothing.
  EXPECT_EQ(st.st_size, 0);
  {
    ScopedHCRYPTPROV opened;
    ASSERT_TRUE(CryptAcquireContextW(opened.Receive(), nullptr, nullptr, PROV_RSA_FULL, 0));
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(opened.Get(), CALG_SHA1, 0, 0, &hash));
    const BYTE data[] = {'a', 'b', 'c'};
    EXPECT_TRUE(CryptHashData(hash, data, sizeof data, 0));
    DWORD size = 0;
    // A null buffer is enough, since the missing key already fails the size query.
    EXPECT_FALSE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_NO_KEY));
    CryptDestroyHash(hash);
  }
  // No temporary file is left beside it.
  int entries = 0;
  // No certificate was added to this home, so the default container's file is the single entry
  // expected.
  for (const auto& e : std::filesystem::directory_iterator(home.Root() + "/keys")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(CryptAcquireContext, DeleteKeysetRemovesTheKeyFile) {
  TestHome home;
  TestCert tc = home.AddCert({});
  std::u16string container(tc.container.begin(), tc.container.end());
  ASSERT_TRUE(std::filesystem::exists(tc.keyPath));
  // Deleting a key set hands back no open context, so there is nothing to release afterwards.
  HCRYPTPROV h = 1;
  ASSERT_TRUE(
      CryptAcquireContextW(&h, container.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
  EXPECT_FALSE(std::filesystem::exists(tc.keyPath));
}

struct FaultCase {
  const char* function;
  DWORD usualError;
};

TEST(ProviderFaultHook, MakesTheNextCallFailWithItsUsualError) {
  TestHome home;
  TestCert tc = home.AddCert({});
  Cert cert = ContextOf(tc);
  std::u16string container(tc.container.begin(), tc.container.end());
  const FaultCase kFaults[] = {{"CryptAcquireContextW", NTE_BAD_KEYSET},
                               {"CryptAcquireCertificatePrivateKey", CRYPT_E_NO_KEY_PROPERTY}};
  for (const auto& f : kFaults) {
    // Armed with 0, the hook gives the function's usual error; with any other value, here
    // NTE_PERM, it gives that value instead.
    for (DWORD armed : {DWORD{0}, DWORD{NTE_PERM}}) {
      SCOPED_TRACE(std::string(f.function) + (armed != 0 ? " with an error" : ""));
      ZmrFailNextCall(f.function, armed);
      HCRYPTPROV h = 0;
      BOOL ok =
          std::string(f.function) == "CryptAcquireContextW"
              ? CryptAcquireContextW(&h, container.c_str(), nullptr, PROV_RSA_FULL, 0)
              : CryptAcquireCertificatePrivateKey(cert.Get(), 0, nullptr, &h, nullptr, nullptr);
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), armed != 0 ? armed : f.usualError);
      // Only the next call fails.
      ScopedHCRYPTPROV next;
      // Both rows follow up with CryptAcquireContextW. For the certificate function this shows
      // that its fault does not spill over into opening a container.
      EXPECT_TRUE(
          CryptAcquireContextW(next.Receive(), container.c_str(), nullptr, PROV_RSA_FULL, 0));
    }
  }
  ZmrClearFaults();
}

}  // namespace

// Our identifier writer against OpenSSL's, through a signer record's digest algorithm: small
// arcs, arcs of many base-128 groups, the joint first two arcs, and the texts it leaves to
// OpenSSL (an arc of 2^56 and up, malformed texts).
TEST(CryptEncodeObject, IdentifiersAreWrittenAsOpensslWritesThem) {
  TestHome home;
  TestCert tc = home.AddCert({});
  // The certificate only supplies the issuer and serial number that a signer record must carry.
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, tc.der.data(),
                                                     static_cast<DWORD>(tc.der.size()));
  ASSERT_NE(cert, nullptr);
  // Arcs are written in groups of seven bits: 127 fits one byte, 128 needs two, 16383 still fits
  // two and 16384 needs three. The first two arcs share one number, so 2.47 gives 2 * 40 + 47 =
  // 127 and 2.999 gives 1079, which takes two bytes. 72057594037927935 is 2^56 - 1, the last value
  // to fit eight groups; the next text is one more, and the one after it is 2^64.
  const char* kTexts[] = {"1.3.14.3.2.26",
                          "1.2.840.113549.1.1.5",
                          "2.999.3",
                          "0.39.127.128.16383.16384",
                          "2.47.1",
                          "1.3.6.1.4.1.55555.72057594037927935",
                          "1.3.6.1.4.1.55555.72057594037927936",
                          "1.3.6.1.4.1.55555.18446744073709551616",
                          "1.02.3",
                          "1",
                          "1..2",
                          "1.2.",
                          "3.1",
                          "1.40",
                          "sha1"};
  BYTE sig[4] = {1, 2, 3, 4};
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    CMSG_SIGNER_INFO info{};
    info.dwVersion = 1;
    info.Issuer = cert->pCertInfo->Issuer;
    info.SerialNumber = cert->pCertInfo->SerialNumber;
    info.HashAlgorithm.pszObjId = const_cast<LPSTR>(text);
    info.HashEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_RSA);
    info.EncryptedHash = CRYPT_DATA_BLOB{4, sig};
    DWORD size = 0;
    const bool encoded =
        CryptEncodeObject(PKCS_7_ASN_ENCODING, PKCS7_SIGNER_INFO, &info, nullptr, &size) != FALSE;
    Bytes der(size);
    if (encoded) {
      ASSERT_TRUE(
          CryptEncodeObject(PKCS_7_ASN_ENCODING, PKCS7_SIGNER_INFO, &info, der.data(), &size));
    }
    // The 1 allows numeric text only, so "sha1" is not looked up as a name.
    ASN1_OBJECT* obj = OBJ_txt2obj(text, 1);
    // Both sides must agree on refusal too: a text OpenSSL rejects must not encode.
    EXPECT_EQ(encoded, obj != nullptr);
    if (obj != nullptr && encoded) {
      unsigned char* element = nullptr;
      // Given a null pointer, OpenSSL allocates the output itself, hence the OPENSSL_free below.
      // The result includes tag and length, so a longer identifier with the same beginning does
      // not match.
      const int n = i2d_ASN1_OBJECT(obj, &element);
      ASSERT_GT(n, 0);
      const Bytes expected(element, element + n);
      OPENSSL_free(element);
      // The identifier sits somewhere inside the record, so it is searched for. The record's other
      // algorithm, RSA, differs from all the texts and cannot be the match.
      EXPECT_NE(std::search(der.begin(), der.end(), expected.begin(), expected.end()), der.end());
    }
    // obj is null for the texts OpenSSL refuses, which ASN1_OBJECT_free accepts.
    ASN1_OBJECT_free(obj);
  }
  CertFreeCertificateContext(cert);
}
