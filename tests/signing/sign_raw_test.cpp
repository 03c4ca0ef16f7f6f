/*
 * Signs through SignRaw with certificates that TestHome has added and StoreContext looks up by
 * their DER bytes, then compares the result with OpenSSL's signature by the same key. SignRaw
 * gives the signature's length or a negative code. The buffer is prefilled with 0xEE, which shows
 * both the zero filling behind a short signature and that the failures checked for it leave the
 * buffer alone.
 */
#include "signing/sign_raw.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/signing/signing_test_util.h"

namespace {

constexpr std::int32_t kCapacity = 256;  // what the signing methods pass

class SignRawTest : public ::testing::Test {
 protected:
  TestHome home_;
};

struct KeyCase {
  int bits;
  std::int32_t result;  // signature length, or the code
};
// A signature has bits / 8 bytes, so 4096 bits need 512 and do not fit the capacity of 256.
const KeyCase kKeyCases[] = {{1024, 128}, {2048, 256}, {4096, -1003}};

TEST_F(SignRawTest, SignatureIsMostSignificantOctetFirst) {
  const Bytes data = ToBytes("raw \xC3\xBC text");
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.bits);
    TestCertOptions options;
    options.keyBits = c.bits;
    const TestCert fixture = home_.AddCert(options);
    ContextPtr cert = StoreContext(fixture.der);
    ASSERT_TRUE(cert);
    Bytes out(kCapacity, 0xEE);
    ASSERT_EQ(SignRaw(cert.Get(), data.data(), static_cast<std::int32_t>(data.size()), out.data(),
                      kCapacity),
              c.result);
    if (c.result < 0) {
      EXPECT_EQ(out, Bytes(kCapacity, 0xEE));  // left as it was
    } else {
      const Bytes signature(out.begin(), out.begin() + c.result);
      // PKCS #1 v1.5 is deterministic: the very bytes OpenSSL makes with the same key.
      EXPECT_EQ(signature, OpensslSignSha1(home_, fixture.keyPath, data));
      EXPECT_TRUE(PkeyutlVerifySha1(home_, fixture.certPath, data, signature));
      EXPECT_TRUE(
          std::all_of(out.begin() + c.result, out.end(), [](unsigned char b) { return b == 0; }));
    }
    home_.RemoveCert(fixture);
  }
}

TEST_F(SignRawTest, EmptyDataSignsTheDigestOfNothing) {
  const TestCert fixture = home_.AddCert({});
  ContextPtr cert = StoreContext(fixture.der);
  // Zero bytes are signed through a real pointer, because a null one is refused with -1001
  // whatever the length.
  const unsigned char nothing = 0;
  Bytes out(kCapacity, 0xEE);
  ASSERT_EQ(SignRaw(cert.Get(), &nothing, 0, out.data(), kCapacity), 256);
  // The signature fills the 256 bytes exactly, so the whole buffer can be compared.
  EXPECT_EQ(out, OpensslSignSha1(home_, fixture.keyPath, Bytes{}));
}

TEST_F(SignRawTest, KeyThatCannotBeReached) {
  struct Case {
    const char* name;
    bool recordKey;
    bool missingContainer;
    std::int32_t code;
  };
  // The codes tell a certificate that names no key container from one whose container holds no
  // key.
  const Case cases[] = {{"no key-provider property", false, false, -2008},
                        {"container without key", true, true, -2009}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCertOptions options;
    options.recordKey = c.recordKey;
    options.missingContainer = c.missingContainer;
    const TestCert fixture = home_.AddCert(options);
    ContextPtr cert = StoreContext(fixture.der);
    ASSERT_TRUE(cert);
    const Bytes data = ToBytes("abc");
    Bytes out(kCapacity, 0xEE);
    EXPECT_EQ(SignRaw(cert.Get(), data.data(), 3, out.data(), kCapacity), c.code);
    EXPECT_EQ(out, Bytes(kCapacity, 0xEE));
    home_.RemoveCert(fixture);
  }
}

TEST_F(SignRawTest, MissingArguments) {
  const TestCert fixture = home_.AddCert({});
  ContextPtr cert = StoreContext(fixture.der);
  const Bytes data = ToBytes("abc");
  Bytes out(kCapacity, 0xEE);
  EXPECT_EQ(SignRaw(nullptr, data.data(), 3, out.data(), kCapacity), -1001);
  EXPECT_EQ(SignRaw(cert.Get(), nullptr, 3, out.data(), kCapacity), -1001);
  EXPECT_EQ(SignRaw(cert.Get(), data.data(), 3, nullptr, kCapacity), -1001);
  EXPECT_EQ(out, Bytes(kCapacity, 0xEE));
}

TEST_F(SignRawTest, CapacityOfExactlyTheSignatureLength) {
  const TestCert fixture = home_.AddCert({});
  ContextPtr cert = StoreContext(fixture.der);
  const Bytes data = ToBytes("abc");
  Bytes out(256, 0xEE);
  // One byte too few gives the same code as the 4096-bit key: in both cases the signature is
  // longer than the capacity.
  EXPECT_EQ(SignRaw(cert.Get(), data.data(), 3, out.data(), 255), -1003);
  EXPECT_EQ(SignRaw(cert.Get(), data.data(), 3, out.data(), 256), 256);
}

}  // namespace
