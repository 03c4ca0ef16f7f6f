// Contract of the hashing and hash-signing stand-ins: digests against the RFC vectors, streaming,
// the two-call size queries, and RSA signatures in CryptoAPI's octet order checked by openssl.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "tests/platform/contract_platform.h"
#include "tests/platform/crypt_contract_util.h"

namespace {

using namespace crypttest;

// Checks the hash functions and hash signing from the caller's side, comparing results with
// published digests and with openssl. The digest, parameter and error tests share a fixture that
// opens a context without a key container, while the signing tests add a certificate and open the
// container recorded for it. Data takes the same path throughout: create a hash on a context, feed
// it, then read the value or sign. Reading the value closes the hash to further data, so the tests
// feed first and read last. Where Wine is known to differ, a test stops early or expects Wine's
// own error.
struct DigestCase {
  ALG_ID alg;
  std::string input;
  int repeat;
  const char* hex;
};

// RFC 3174 section 7.3 (SHA-1) and RFC 1321 appendix A.5 (MD5).
const DigestCase kDigests[] = {
    {CALG_SHA1, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {CALG_SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {CALG_SHA1, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {CALG_SHA1, "01234567012345670123456701234567", 20, "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
    {CALG_SHA1, "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {CALG_MD5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {CALG_MD5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {CALG_MD5, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
};

// Opens a keyless context before each test, so these tests need no certificate. If the context
// does not open, the fatal assertion in SetUp keeps the test body from running.
class VerifyContext : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CryptAcquireContextW(prov_.Receive(), nullptr, nullptr, PROV_RSA_FULL,
                                     CRYPT_VERIFYCONTEXT));
  }
  ScopedHCRYPTPROV prov_;
};

// Asks for the length with a null buffer, then reads the value into a buffer of that size. The
// read closes the hash to more data but can be repeated. Failures are EXPECTs because ASSERT
// cannot be used in a function that returns a value.
Bytes HashValue(HCRYPTHASH h) {
  DWORD size = 0;
  EXPECT_TRUE(CryptGetHashParam(h, HP_HASHVAL, nullptr, &size, 0));
  Bytes value(size);
  EXPECT_TRUE(CryptGetHashParam(h, HP_HASHVAL, value.data(), &size, 0));
  value.resize(size);
  return value;
}

TEST_F(VerifyContext, DigestsMatchTheRfcVectors) {
  for (const auto& c : kDigests) {
    SCOPED_TRACE(c.input.substr(0, 20) + " x" + std::to_string(c.repeat));
    ScopedHCRYPTHASH hash;
    ASSERT_TRUE(CryptCreateHash(prov_.Get(), c.alg, 0, 0, hash.Receive()));
    // Each repetition is one call: the hash streams over repeated calls.
    for (int i = 0; i < c.repeat; ++i)
      ASSERT_TRUE(CryptHashData(hash.Get(), reinterpret_cast<const BYTE*>(c.input.data()),
                                static_cast<DWORD>(c.input.size()), 0));
    EXPECT_EQ(Hex(HashValue(hash.Get())), c.hex);
  }
}

TEST_F(VerifyContext, AnySplitOfTheDataGivesTheSameDigest) {
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // Both ends are included: with 56 characters the cut runs from 0 to 56, so the first and last
  // rounds each make one call with zero bytes, which must succeed and leave the digest unchanged.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    ScopedHCRYPTHASH hash;
    ASSERT_TRUE(CryptCreateHash(prov_.Get(), CALG_SHA1, 0, 0, hash.Receive()));
    auto* p = reinterpret_cast<const BYTE*>(text.data());
    ASSERT_TRUE(CryptHashData(hash.Get(), p, static_cast<DWORD>(cut), 0));
    ASSERT_TRUE(CryptHashData(hash.Get(), p + cut, static_cast<DWORD>(text.size() - cut), 0));
    EXPECT_EQ(Hex(HashValue(hash.Get())), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  }
}

TEST_F(VerifyContext, HashParametersFollowTheSizeConvention) {
  ScopedHCRYPTHASH hash;
  ASSERT_TRUE(CryptCreateHash(prov_.Get(), CALG_SHA1, 0, 0, hash.Receive()));
  // Only part of the message goes in here; the "c" added after the failed read completes "abc",
  // whose digest is checked at the end.
  ASSERT_TRUE(CryptHashData(hash.Get(), reinterpret_cast<const BYTE*>("ab"), 2, 0));

  // Size and algorithm are read while the hash is still open, and the later CryptHashData shows
  // that neither read closes it.
  DWORD value = 0, size = sizeof(value);
  ASSERT_TRUE(
      CryptGetHashParam(hash.Get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&value), &size, 0));
  EXPECT_EQ(value, 20u);
  EXPECT_EQ(size, sizeof(DWORD));
  ASSERT_TRUE(CryptGetHashParam(hash.Get(), HP_ALGID, reinterpret_cast<BYTE*>(&value), &size, 0));
  EXPECT_EQ(value, static_cast<DWORD>(CALG_SHA1));

  // A short buffer reports the size and leaves the hash open for more data.
  Bytes shortBuf(19, 0xEE);
  // One byte less than a SHA-1 digest. The call must put the needed 20 into size and write
  // nothing, which the 0xEE fill reveals.
  size = static_cast<DWORD>(shortBuf.size());
  EXPECT_FALSE(CryptGetHashParam(hash.Get(), HP_HASHVAL, shortBuf.data(), &size, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(shortBuf, Bytes(19, 0xEE));
  // The skip returns from the test at this point, so the checks above still count under Wine.
  if (contract::UnderWine())
    GTEST_SKIP() << "Wine differs (undocumented): a short HP_HASHVAL buffer finishes the hash";
  ASSERT_TRUE(CryptHashData(hash.Get(), reinterpret_cast<const BYTE*>("c"), 1, 0));

  Bytes digest(32, 0);
  // A buffer larger than needed is accepted, and size goes from 32 to the 20 bytes written.
  size = static_cast<DWORD>(digest.size());
  ASSERT_TRUE(CryptGetHashParam(hash.Get(), HP_HASHVAL, digest.data(), &size, 0));
  EXPECT_EQ(size, 20u);
  digest.resize(size);
  EXPECT_EQ(Hex(digest), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Once the value was taken the hash is closed; the value stays readable.
  EXPECT_FALSE(CryptHashData(hash.Get(), reinterpret_cast<const BYTE*>("d"), 1, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
  EXPECT_EQ(Hex(HashValue(hash.Get())), "a9993e364706816aba3e25717850c26c9cd0d89d");

  // size is set back to the length of value, because HashValue works on its own size and this one
  // still holds 20.
  size = 4;
  EXPECT_FALSE(CryptGetHashParam(hash.Get(), 0x99, reinterpret_cast<BYTE*>(&value), &size, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_TYPE);
}

TEST_F(VerifyContext, BadArgumentsFailWithTheirErrors) {
  HCRYPTHASH h = 0;
  EXPECT_FALSE(
      CryptCreateHash(prov_.Get(), 0x800C /* SHA-256, not a base-provider hash */, 0, 0, &h));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  // The algorithm is valid here, so only the flag value 1 can cause the failure.
  EXPECT_FALSE(CryptCreateHash(prov_.Get(), CALG_SHA1, 0, 1, &h));
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
  if (contract::UnderWine())
    GTEST_SKIP() << "Wine differs (undocumented): unknown handles give ERROR_INVALID_PARAMETER";
  EXPECT_FALSE(CryptCreateHash(0x4242, CALG_SHA1, 0, 0, &h));
  EXPECT_EQ(GetLastError(), NTE_BAD_UID);
  EXPECT_FALSE(CryptHashData(0x4242, reinterpret_cast<const BYTE*>("a"), 1, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH);

  // A raw handle rather than a scoped one, because the test itself destroys it twice and needs to
  // see the second call fail.
  ASSERT_TRUE(CryptCreateHash(prov_.Get(), CALG_SHA1, 0, 0, &h));
  EXPECT_TRUE(CryptDestroyHash(h));
  EXPECT_FALSE(CryptDestroyHash(h));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
}

TEST_F(VerifyContext, AKeylessContextCannotSign) {
  ScopedHCRYPTHASH hash;
  ASSERT_TRUE(CryptCreateHash(prov_.Get(), CALG_SHA1, 0, 0, hash.Receive()));
  DWORD len = 0;
  // The missing key is reported by the size query already, so a caller learns of it before
  // allocating a buffer.
  EXPECT_FALSE(CryptSignHashW(hash.Get(), AT_SIGNATURE, nullptr, 0, nullptr, &len));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);
}

// A hash object outlives the context it was made on.
TEST_F(VerifyContext, HashOutlivesItsContext) {
  if (contract::UnderWine())
    GTEST_SKIP() << "Wine differs (undocumented): a hash dies with its context";
  // Held as a raw handle so that it can be released in the middle of the test, before the hash has
  // received any data.
  HCRYPTPROV p = 0;
  ASSERT_TRUE(CryptAcquireContextW(&p, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  ScopedHCRYPTHASH hash;
  ASSERT_TRUE(CryptCreateHash(p, CALG_SHA1, 0, 0, hash.Receive()));
  ASSERT_TRUE(CryptReleaseContext(p, 0));
  ASSERT_TRUE(CryptHashData(hash.Get(), reinterpret_cast<const BYTE*>("abc"), 3, 0));
  EXPECT_EQ(Hex(HashValue(hash.Get())), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// One signature to make and compare. alg and digestName must name the same digest, since the first
// drives CryptoAPI and the second openssl.
struct SignCase {
  int keyBits;
  ALG_ID alg;
  DWORD keySpec;
  const char* digestName;  // for openssl
  std::string data;
};

// The rows cover both key specs, empty data, two key sizes and two digests. The AT_KEYEXCHANGE row
// is compared with the same certificate key as the AT_SIGNATURE rows, so both specs must reach
// that key.
const SignCase kSignCases[] = {
    {2048, CALG_SHA1, AT_SIGNATURE, "sha1", "abc"},
    {2048, CALG_SHA1, AT_KEYEXCHANGE, "sha1", ""},
    {1024, CALG_SHA1, AT_SIGNATURE, "sha1", "text to sign"},
    {2048, CALG_MD5, AT_SIGNATURE, "md5", "abc"},
};

}  // namespace

class CryptHashSigning : public contract::ContractTest {};

// Signs through CryptoAPI, compares the bytes with openssl's signature, then lets openssl verify
// them. The byte comparison works because PKCS #1 v1.5 signing has no random part: the same key
// and data give the same signature.
TEST_P(CryptHashSigning, SignatureIsLeastSignificantOctetFirstAndVerifiesWithOpenssl) {
  for (const auto& c : kSignCases) {
    SCOPED_TRACE(std::to_string(c.keyBits) + " " + c.digestName + " \"" + c.data + "\"");
    TestCertOptions options;
    options.keyBits = c.keyBits;
    TestCert tc = P().AddCert(options);
    WString container = Wide(tc.container);
    ScopedHCRYPTPROV prov;
    ASSERT_TRUE(CryptAcquireContextW(prov.Receive(), container.c_str(), nullptr, PROV_RSA_FULL, 0));
    ScopedHCRYPTHASH hash;
    ASSERT_TRUE(CryptCreateHash(prov.Get(), c.alg, 0, 0, hash.Receive()));
    ASSERT_TRUE(CryptHashData(hash.Get(), reinterpret_cast<const BYTE*>(c.data.data()),
                              static_cast<DWORD>(c.data.size()), 0));
    DWORD len = 0;
    // A null buffer asks for the length, which is that of the key's modulus: 2048 / 8 = 256 bytes,
    // or 1024 / 8 = 128.
    ASSERT_TRUE(CryptSignHashW(hash.Get(), c.keySpec, nullptr, 0, nullptr, &len));
    EXPECT_EQ(len, static_cast<DWORD>(c.keyBits / 8));
    Bytes shortBuf(len - 1);
    // A separate length keeps len intact for the real call below. The failed attempt must also
    // leave the hash fit to sign.
    DWORD shortLen = len - 1;
    EXPECT_FALSE(CryptSignHashW(hash.Get(), c.keySpec, nullptr, 0, shortBuf.data(), &shortLen));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(shortLen, len);
    Bytes sig(len);
    ASSERT_TRUE(CryptSignHashW(hash.Get(), c.keySpec, nullptr, 0, sig.data(), &len));
    ASSERT_EQ(len, sig.size());

    // Reversed, it is the PKCS #1 v1.5 signature: the one openssl makes with the key, and one
    // that openssl checks against the certificate's key; the raw order fails.
    EXPECT_EQ(Reversed(sig), P().Signature(tc, c.digestName, BytesOf(c.data)));
    // The second pass hands over the raw order and expects a refusal, which shows that the openssl
    // command can tell a bad signature from a good one.
    for (bool reversed : {true, false}) {
      contract::OpensslCheck check;
      check.what = reversed ? "signature verifies" : "unreversed signature fails";
      // The first command writes the bare digest to the pipe, and pkeyutl checks the signature
      // against it. The digest option is needed because the signed block also names its algorithm.
      // The names in braces match the inputs listed below.
      check.command = std::string("openssl dgst -") + c.digestName +
                      " -binary {data} | openssl pkeyutl -verify -certin -keyform DER -inkey "
                      "{cert} -sigfile {sig} -pkeyopt digest:" +
                      c.digestName;
      check.inputs = {
          {"data", BytesOf(c.data)}, {"cert", tc.der}, {"sig", reversed ? Reversed(sig) : sig}};
      check.succeeds = reversed;
      P().Check(check);
    }
  }
}

TEST_P(CryptHashSigning, RejectsUnknownKeySpecAndFlags) {
  TestCert tc = P().AddCert({});
  WString container = Wide(tc.container);
  ScopedHCRYPTPROV prov;
  ASSERT_TRUE(CryptAcquireContextW(prov.Receive(), container.c_str(), nullptr, PROV_RSA_FULL, 0));
  ScopedHCRYPTHASH hash;
  ASSERT_TRUE(CryptCreateHash(prov.Get(), CALG_SHA1, 0, 0, hash.Receive()));
  DWORD len = 0;
  // Key spec 3 is neither AT_KEYEXCHANGE (1) nor AT_SIGNATURE (2).
  EXPECT_FALSE(CryptSignHashW(hash.Get(), 3, nullptr, 0, nullptr, &len));
  // Wine's error is asserted rather than ignored, so a change in its behaviour shows up as a
  // failure.
  if (GetParam().name == "wine") {
    std::cout << "Wine gap: CryptSignHashW gives NTE_NO_KEY for an unknown key spec\n";
    EXPECT_EQ(GetLastError(), NTE_NO_KEY) << "Wine gap";
  } else {
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  }
  EXPECT_FALSE(CryptSignHashW(hash.Get(), AT_SIGNATURE, nullptr, 0x10, nullptr, &len));
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
}

// The TEST_P bodies run only through an instantiation of their fixture.
ZMR_INSTANTIATE_CONTRACT(CryptHashSigning);
