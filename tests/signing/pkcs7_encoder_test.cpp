/*
 * Builds PKCS #7 signedData messages, detached and attached, and checks them both octet by octet
 * and by letting the openssl command line parse and verify them. Where a message must verify, the
 * signature comes from OpenSSL with the fixture's key; where only layout, size or error codes
 * matter, filler bytes stand in for it. The fixture's two build helpers hand back the length or
 * negative code through a pointer and shorten the buffer only on success, so after a failure a
 * test can compare the whole prefilled buffer.
 */
#include "signing/pkcs7_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/signing/signing_test_util.h"
#include "tests/support/hex.h"

namespace {

// Output capacity used unless a test passes its own. Content of 102399 bytes leaves 101 bytes of
// it, too few even for a 256-byte signature.
constexpr std::int32_t kCallerCapacity = 102500;

// The DER that `openssl asn1parse -genconf` writes for contentInfo { data, [0] OCTET STRING }.
Bytes OpensslContentInfo(const TestHome& home, const Bytes& content) {
  const std::string conf = home.Root() + "/contentinfo.cnf";
  // FORMAT:HEX makes OpenSSL read the value as hex digits, so the content may hold arbitrary bytes
  // without any quoting in the configuration.
  WriteFileText(conf,
                "asn1=SEQUENCE:ci\n[ci]\ntype=OID:pkcs7-data\n"
                "content=EXPLICIT:0,FORMAT:HEX,OCTETSTRING:" +
                    Hex(content) + "\n");
  const std::string out = home.Root() + "/contentinfo.der";
  int rc = -1;
  RunCommand("openssl asn1parse -genconf " + ShellQuote(conf) + " -noout -out " + ShellQuote(out),
             &rc);
  // A failed command gives an empty result. rc starts at -1, so it counts as failed unless
  // RunCommand stores a 0.
  return rc == 0 ? ReadFileBytes(out) : Bytes{};
}

// Offset of the first occurrence of needle in haystack, or -1.
long Find(const Bytes& haystack, const Bytes& needle) {
  // An empty needle is found at offset 0, so a caller has to make sure that it searches for
  // something.
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  return it == haystack.end() ? -1 : static_cast<long>(it - haystack.begin());
}

class Pkcs7EncoderTest : public ::testing::Test {
 protected:
  TestCert MakeFixture(const TestCertOptions& options) { return home_.MakeCert(options); }

  Bytes BuildDetached(const Bytes& signature, PCCERT_CONTEXT cert, std::int32_t* result) {
    Bytes out(kCallerCapacity, 0xEE);
    *result = BuildSignedDataDetached(signature.data(), static_cast<std::int32_t>(signature.size()),
                                      cert, out.data(), kCallerCapacity);
    // On failure the buffer keeps its full capacity and whatever the encoder left in it; a test
    // must look at *result before it treats the bytes as a message.
    if (*result > 0) out.resize(static_cast<std::size_t>(*result));
    return out;
  }

  Bytes BuildAttached(const Bytes& signature, PCCERT_CONTEXT cert, const Bytes& content,
                      std::int32_t* result, std::int32_t capacity = kCallerCapacity) {
    // At least one byte is allocated, so a capacity of zero still comes with a real pointer and a
    // negative one does not turn into a huge vector size.
    Bytes out(static_cast<std::size_t>(std::max(capacity, 1)), 0xEE);
    *result = BuildSignedDataAttached(
        signature.data(), static_cast<std::int32_t>(signature.size()), cert, content.data(),
        static_cast<std::int32_t>(content.size()), out.data(), capacity);
    if (*result > 0) out.resize(static_cast<std::size_t>(*result));
    return out;
  }

  // GoogleTest creates a new fixture object for each test, so each test starts with a TestHome of
  // its own.
  TestHome home_;
};

TEST_F(Pkcs7EncoderTest, DetachedMessageHasTheFixedPrefixAndVerifies) {
  for (const int bits : {1024, 2048}) {
    SCOPED_TRACE(bits);
    TestCertOptions options;
    options.keyBits = bits;
    const TestCert fixture = MakeFixture(options);
    ContextPtr cert = MakeContext(fixture.der);
    ASSERT_TRUE(cert);
    const Bytes content = ToBytes("detached \xE7\xAD\xBE\xE5\x90\x8D text");
    const Bytes signature = OpensslSignSha1(home_, fixture.keyPath, content);
    // An RSA signature is as long as the modulus: 128 bytes for 1024 bits, 256 for 2048.
    ASSERT_EQ(signature.size(), static_cast<std::size_t>(bits / 8));

    std::int32_t n = 0;
    const Bytes message = BuildDetached(signature, cert.Get(), &n);
    ASSERT_GT(n, 0);
    // 30 82 xx xx 06 09 <signedData> A0 82 xx xx 30 82 xx xx 02 01 01 31 0F 30 0D 06 09
    // <sha1WithRSAEncryption> 05 00 30 0B 06 09 <data> A0
    const int kAny = -1;
    // kAny marks length octets that vary with certificate and signature. The contentInfo 30 0B 06
    // 09 ... holds nothing but its type, because the content is detached, so the A0 that follows
    // it at offset 56 already opens the certificates.
    const int prefix[] = {0x30, 0x82, kAny, kAny, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                          0x01, 0x07, 0x02, 0xA0, 0x82, kAny, kAny, 0x30, 0x82, kAny, kAny, 0x02,
                          0x01, 0x01, 0x31, 0x0F, 0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                          0xF7, 0x0D, 0x01, 0x01, 0x05, 0x05, 0x00, 0x30, 0x0B, 0x06, 0x09, 0x2A,
                          0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01, 0xA0};
    ASSERT_GT(message.size(), sizeof prefix / sizeof prefix[0]);
    for (std::size_t i = 0; i < sizeof prefix / sizeof prefix[0]; ++i) {
      if (prefix[i] != kAny) {
        EXPECT_EQ(message[i], prefix[i]) << "offset " << i;
      }
    }
    // The three outer lengths cover the rest of the message exactly.
    EXPECT_EQ(message[2] * 256 + message[3], n - 4);
    // The [0] header starts at 15, after 4 octets of outer header and 11 of object identifier, so
    // its length is at 17 and its content begins at 19. The SEQUENCE inside starts there and its
    // own content begins at 23.
    EXPECT_EQ(message[17] * 256 + message[18], n - 19);
    EXPECT_EQ(message[21] * 256 + message[22], n - 23);

    EXPECT_TRUE(CmsVerify(home_, message, &content));
    // Only the case of the last letter differs, so a verification that ignored the supplied
    // content would be noticed.
    const Bytes tampered = ToBytes("detached \xE7\xAD\xBE\xE5\x90\x8D texT");
    EXPECT_FALSE(CmsVerify(home_, message, &tampered));
  }
}

TEST_F(Pkcs7EncoderTest, StructureAsOpensslPrintsIt) {
  const TestCert fixture = MakeFixture({});
  ContextPtr cert = MakeContext(fixture.der);
  const Bytes content = ToBytes("abc");
  const Bytes signature = OpensslSignSha1(home_, fixture.keyPath, content);
  std::int32_t n = 0;
  const Bytes detached = BuildDetached(signature, cert.Get(), &n);
  ASSERT_GT(n, 0);
  const std::string printed = CmsPrint(home_, detached);
  // The absent eContent marks the detached form. With signedAttrs absent the signature covers the
  // content itself, which is why the output of OpensslSignSha1 can go into the message unchanged.
  for (const char* expected :
       {"contentType: pkcs7-signedData (1.2.840.113549.1.7.2)", "version: 1",
        "algorithm: sha1WithRSAEncryption (1.2.840.113549.1.1.5)",
        "eContentType: pkcs7-data (1.2.840.113549.1.7.1)", "eContent: <ABSENT>",
        "crls:\n      <ABSENT>", "signedAttrs:\n          <ABSENT>",
        "algorithm: rsaEncryption (1.2.840.113549.1.1.1)", "unsignedAttrs:\n          <ABSENT>"}) {
    EXPECT_NE(printed.find(expected), std::string::npos) << expected << "\n" << printed;
  }
  // One certificate, one signer.
  EXPECT_EQ(Find(ToBytes(printed), ToBytes("d.certificate:")),
            static_cast<long>(printed.rfind("d.certificate:")));
  // The first and the last position agree only if the label has no second occurrence.
  EXPECT_EQ(printed.find("signerInfos:"), printed.rfind("signerInfos:"));
  EXPECT_EQ(printed.find("sid:"), printed.rfind("sid:"));
}

TEST_F(Pkcs7EncoderTest, AttachedContentInfoForAbc) {
  const TestCert fixture = MakeFixture({});
  ContextPtr cert = MakeContext(fixture.der);
  const Bytes content = ToBytes("abc");
  const Bytes signature = OpensslSignSha1(home_, fixture.keyPath, content);
  std::int32_t n = 0;
  const Bytes message = BuildAttached(signature, cert.Get(), content, &n);
  ASSERT_GT(n, 0);
  // After ContentInfo, [0], SignedData headers (4 + 11 + 4 + 4) and version/digestAlgorithms (20).
  const Bytes expected = {0x30, 0x12, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                          0x01, 0x07, 0x01, 0xA0, 0x05, 0x04, 0x03, 0x61, 0x62, 0x63};
  // The contentInfo starts at 23 + 20 = 43. Its 20 octets are a 2-octet header, 11 for the object
  // identifier and 7 for the [0] element A0 05 04 03 61 62 63, so the outer length is 11 + 7 =
  // 0x12.
  EXPECT_EQ(Bytes(message.begin() + 43, message.begin() + 43 + 20), expected);
  // Having OpenSSL generate the same structure checks the hand-written octets themselves, not just
  // the encoder.
  EXPECT_EQ(OpensslContentInfo(home_, content), expected);
  Bytes verified;
  // No separate content is passed: the message carries it, and what OpenSSL extracts must be the
  // text that went in.
  EXPECT_TRUE(CmsVerify(home_, message, nullptr, &verified));
  EXPECT_EQ(verified, content);
}

struct OctetCase {
  std::int32_t n;
  Bytes octetHeader;
  bool strictDer;  // our length octets are also the minimal DER ones
};
// With 126 bytes the enclosing lengths are 128 for [0] and 11 + 131 = 142 for the SEQUENCE. None
// of them is 127, the value for which the encoder's form differs from minimal DER, so the whole
// contentInfo can be compared with OpenSSL's.
const OctetCase kOctetCases[] = {
    {126, {0x04, 0x7E}, true},
    {127, {0x04, 0x81, 0x7F}, false},
    {256, {0x04, 0x82, 0x01, 0x00}, true},
};

TEST_F(Pkcs7EncoderTest, AttachedOctetStringHeaders) {
  const TestCert fixture = MakeFixture({});
  ContextPtr cert = MakeContext(fixture.der);
  for (const OctetCase& c : kOctetCases) {
    SCOPED_TRACE(c.n);
    Bytes content(static_cast<std::size_t>(c.n));
    for (std::int32_t i = 0; i < c.n; ++i) content[i] = static_cast<unsigned char>('a' + i % 26);
    const Bytes signature = OpensslSignSha1(home_, fixture.keyPath, content);
    std::int32_t n = 0;
    const Bytes message = BuildAttached(signature, cert.Get(), content, &n);
    ASSERT_GT(n, 0);
    Bytes octets(c.octetHeader.size() + content.size());
    std::copy(c.octetHeader.begin(), c.octetHeader.end(), octets.begin());
    std::copy(content.begin(), content.end(), octets.begin() + c.octetHeader.size());
    const long at = Find(message, octets);
    // Header and content are searched as one run. It must begin after 43 because the SEQUENCE
    // header, the type and the [0] header come first within the contentInfo.
    ASSERT_GT(at, 43);
    // For 127 the octets differ from what OpenSSL would write, so that row relies on the search
    // above and on OpenSSL accepting the message below.
    if (c.strictDer) {
      // The whole contentInfo equals the DER that OpenSSL writes for it.
      const Bytes reference = OpensslContentInfo(home_, content);
      // An empty reference would equal the empty slice taken with its size, and the comparison
      // would pass without comparing anything.
      ASSERT_FALSE(reference.empty());
      EXPECT_EQ(
          Bytes(message.begin() + 43, message.begin() + 43 + static_cast<long>(reference.size())),
          reference);
    }
    Bytes verified;
    EXPECT_TRUE(CmsVerify(home_, message, nullptr, &verified));
    EXPECT_EQ(verified, content);
  }
}

TEST_F(Pkcs7EncoderTest, CertificateOf2044BytesIsEmbedded2045Rejected) {
  // Filler is enough, as this test looks at how the certificate is placed and never verifies the
  // signature.
  const Bytes signature(128, 0x5A);
  for (const int size : {2044, 2045}) {
    SCOPED_TRACE(size);
    TestCertOptions options;
    options.targetDerSize = size;
    const TestCert fixture = MakeFixture(options);
    ASSERT_EQ(fixture.der.size(), static_cast<std::size_t>(size));
    ContextPtr cert = MakeContext(fixture.der);
    ASSERT_TRUE(cert);
    Bytes out(kCallerCapacity, 0xEE);
    const std::int32_t n =
        BuildSignedDataDetached(signature.data(), 128, cert.Get(), out.data(), kCallerCapacity);
    if (size == 2044) {
      ASSERT_GT(n, 0);
      Bytes element(4 + fixture.der.size());
      // 0x07FC is 2044. Header and certificate together make 2048 octets, and a certificate one
      // byte longer is already refused.
      const unsigned char header[4] = {0xA0, 0x82, 0x07, 0xFC};
      std::copy(header, header + 4, element.begin());
      std::copy(fixture.der.begin(), fixture.der.end(), element.begin() + 4);
      // Right after the detached contentInfo.
      EXPECT_EQ(Find(out, element), 43 + 13);
    } else {
      EXPECT_EQ(n, -2);
      // The refusal comes before the encoder touches the output, not even zeroing it.
      EXPECT_EQ(out, Bytes(kCallerCapacity, 0xEE));
    }
  }
}

TEST_F(Pkcs7EncoderTest, SignerInfoSetHeader) {
  // headerSize counts the SET's tag and length octets: 31 81 xx for content below 256 octets, 31
  // 82 xx xx from 256 on. The short subject and the 128-byte signature keep the first case below
  // that border; a 256-byte signature alone puts the second one beyond it.
  struct Case {
    int bits;
    std::string subject;
    int headerSize;
  };
  const Case cases[] = {{1024, "/CN=A", 3}, {2048, "/CN=Test User/O=Example Org/C=CN", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    TestCertOptions options;
    options.keyBits = c.bits;
    options.subject = c.subject;
    const TestCert fixture = MakeFixture(options);
    ContextPtr cert = MakeContext(fixture.der);
    const Bytes signature(static_cast<std::size_t>(c.bits / 8), 0xA5);
    // EncodeSignerInfoSet takes no capacity, so the area has to be kSignerAreaSize bytes whatever
    // the expected length is.
    Bytes area(kSignerAreaSize, 0);
    const std::int32_t n = EncodeSignerInfoSet(
        signature.data(), static_cast<std::int32_t>(signature.size()), cert.Get(), area.data());
    ASSERT_GT(n, 0);
    const std::int32_t inner = n - c.headerSize;
    EXPECT_EQ(area[0], 0x31);
    if (c.headerSize == 3) {
      ASSERT_LT(inner, 256);
      EXPECT_EQ(area[1], 0x81);
      EXPECT_EQ(area[2], inner);
    } else {
      ASSERT_GE(inner, 256);
      EXPECT_EQ(area[1], 0x82);
      EXPECT_EQ(area[2] * 256 + area[3], inner);
    }
    // OpenSSL reads the element as one SET holding the SignerInfo, encryptedDigest last.
    const std::string parsed = Asn1Parse(home_, Bytes(area.begin(), area.begin() + n));
    char setLine[64];
    // asn1parse pads the content length to four places, so a length of 200 reads as l= 200 and the
    // format has to pad likewise.
    std::snprintf(setLine, sizeof setLine, "d=0  hl=%d l=%4d cons: SET", c.headerSize, inner);
    EXPECT_NE(parsed.find(setLine), std::string::npos) << parsed;
    std::string digestHex;
    // Each 0xA5 of the filler signature is dumped as A5, which makes the expected dump that pair
    // once for every signature byte.
    for (std::size_t i = 0; i < signature.size(); ++i) digestHex += "A5";
    EXPECT_NE(parsed.find("prim: OCTET STRING      [HEX DUMP]:" + digestHex), std::string::npos)
        << parsed;
    EXPECT_NE(parsed.find(":sha1WithRSAEncryption"), std::string::npos);
    EXPECT_NE(parsed.find(":rsaEncryption"), std::string::npos);
  }
}

TEST_F(Pkcs7EncoderTest, AttachedMessageBeyondCallerCapacity) {
  const TestCert fixture = MakeFixture({});
  ContextPtr cert = MakeContext(fixture.der);
  const Bytes signature(256, 0x5A);
  // Near the 102399-byte text limit the message passes 102500 bytes.
  std::int32_t n = 0;
  // Content and signature alone come to 102399 + 256 = 102655 bytes, before any certificate or
  // header is counted.
  Bytes big = BuildAttached(signature, cert.Get(), Bytes(102399, 'x'), &n);
  EXPECT_EQ(n, -1001);
  EXPECT_EQ(big, Bytes(kCallerCapacity, 0xEE));

  // A message of exactly the capacity is accepted, one byte less is refused.
  const Bytes content(5000, 'y');
  // The generous capacity of 200000 serves to learn the real length, which then becomes the
  // capacity to test.
  const Bytes whole = BuildAttached(signature, cert.Get(), content, &n, 200000);
  ASSERT_GT(n, 5000);
  // Each later build overwrites n, so the length is kept apart.
  const std::int32_t length = n;
  const Bytes exact = BuildAttached(signature, cert.Get(), content, &n, length);
  EXPECT_EQ(n, length);
  // Equal bytes also show that the message does not depend on how much room the caller offers.
  EXPECT_EQ(exact, whole);
  const Bytes shortOut = BuildAttached(signature, cert.Get(), content, &n, length - 1);
  EXPECT_EQ(n, -1001);
  EXPECT_EQ(shortOut, Bytes(static_cast<std::size_t>(length - 1), 0xEE));
}

TEST_F(Pkcs7EncoderTest, ZeroesTheCallersWholeCapacity) {
  const TestCert fixture = MakeFixture({});
  ContextPtr cert = MakeContext(fixture.der);
  const Bytes signature(256, 0x5A);
  Bytes out(kCallerCapacity, 0xEE);
  const std::int32_t n =
      BuildSignedDataDetached(signature.data(), 256, cert.Get(), out.data(), kCallerCapacity);
  ASSERT_GT(n, 0);
  // The buffer was full of 0xEE, so the zeros behind the message were written by the call. A
  // caller must therefore pass a capacity that its buffer really has.
  EXPECT_TRUE(std::all_of(out.begin() + n, out.end(), [](unsigned char b) { return b == 0; }));
}

TEST_F(Pkcs7EncoderTest, EmptyContent) {
  const TestCert fixture = MakeFixture({});
  ContextPtr cert = MakeContext(fixture.der);
  const Bytes empty;
  const Bytes signature = OpensslSignSha1(home_, fixture.keyPath, empty);
  ASSERT_EQ(signature.size(), 256u);
  std::int32_t n = 0;
  const Bytes detached = BuildDetached(signature, cert.Get(), &n);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(CmsVerify(home_, detached, &empty));
  // The pointer is real and only the length is zero, so no null pointer plays a part in the
  // refusal. The detached form above accepts empty content because it does not carry it.
  const unsigned char one = 'a';
  Bytes out(16, 0xEE);
  EXPECT_EQ(BuildSignedDataAttached(signature.data(), 256, cert.Get(), &one, 0, out.data(), 16),
            -1001);
}

TEST_F(Pkcs7EncoderTest, MissingArguments) {
  const TestCert fixture = MakeFixture({});
  ContextPtr cert = MakeContext(fixture.der);
  const Bytes signature(256, 0x5A);
  const Bytes content = ToBytes("abc");
  Bytes out(kCallerCapacity, 0xEE);
  EXPECT_EQ(BuildSignedDataDetached(nullptr, 256, cert.Get(), out.data(), kCallerCapacity), -1001);
  EXPECT_EQ(BuildSignedDataDetached(signature.data(), 256, nullptr, out.data(), kCallerCapacity),
            -1001);
  EXPECT_EQ(BuildSignedDataAttached(nullptr, 256, cert.Get(), content.data(), 3, out.data(),
                                    kCallerCapacity),
            -1001);
  EXPECT_EQ(BuildSignedDataAttached(signature.data(), 256, nullptr, content.data(), 3, out.data(),
                                    kCallerCapacity),
            -1001);
  EXPECT_EQ(BuildSignedDataAttached(signature.data(), 256, cert.Get(), nullptr, 3, out.data(),
                                    kCallerCapacity),
            -1001);
  EXPECT_EQ(BuildSignedDataAttached(signature.data(), 256, cert.Get(), content.data(), -1,
                                    out.data(), kCallerCapacity),
            -1001);
  // One comparison after the seven calls covers them together, since none of them may have written
  // anything.
  EXPECT_EQ(out, Bytes(kCallerCapacity, 0xEE));
  Bytes area(kSignerAreaSize);
  // This function reports a missing argument as -1, where the two message builders above give
  // -1001.
  EXPECT_EQ(EncodeSignerInfoSet(nullptr, 256, cert.Get(), area.data()), -1);
  EXPECT_EQ(EncodeSignerInfoSet(signature.data(), 256, nullptr, area.data()), -1);
  EXPECT_EQ(EncodeSignerInfoSet(signature.data(), 256, cert.Get(), nullptr), -1);
}

}  // namespace
