// Contract of CryptSignMessage: the messages it makes verify with `openssl cms -verify`, carry the
// signer's certificate, name the digest as the caller asked, and hold the signature openssl makes
// with the same key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/contract_platform.h"
#include "tests/platform/crypt_contract_util.h"

namespace {

using namespace crypttest;

// Signs content through CryptSignMessage and has openssl judge the resulting messages, then checks
// the error codes of calls that must fail. Para builds a valid parameter block and Sign runs the
// two-call protocol of size query and output; the contract tests walk the tables kCases and
// kErrors over them. The parameter block holds only pointers, so certificates, attributes and
// their blobs have to stay alive until the last signing call returns. Where Wine is known to
// answer differently, WineGap selects the other expected error.
CRYPT_SIGN_MESSAGE_PARA Para(PCCERT_CONTEXT* cert, const char* hashOid) {
  CRYPT_SIGN_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.pSigningCert = *cert;
  para.HashAlgorithm.pszObjId = const_cast<LPSTR>(hashOid);
  para.cMsgCert = 1;
  // The caller's variable itself serves as the one-element certificate array, which is why the
  // function takes its address. The variable must outlive the returned block.
  para.rgpMsgCert = cert;
  return para;
}

// Signs the blocks: size query, then the message. Empty on failure (the error is in
// GetLastError).
Bytes Sign(CRYPT_SIGN_MESSAGE_PARA& para, bool detached, const std::vector<std::string>& blocks) {
  // The API wants parallel arrays of addresses and lengths. The addresses point into the strings
  // of blocks, so nothing is copied here; an empty block still gets an entry, with length 0.
  std::vector<const BYTE*> pointers;
  std::vector<DWORD> sizes;
  for (const auto& b : blocks) {
    pointers.push_back(reinterpret_cast<const BYTE*>(b.data()));
    sizes.push_back(static_cast<DWORD>(b.size()));
  }
  DWORD size = 0;
  if (!CryptSignMessage(&para, detached, static_cast<DWORD>(blocks.size()), pointers.data(),
                        sizes.data(), nullptr, &size))
    return Bytes();
  Bytes out(size);
  // Goes in as the capacity of the buffer and comes back as the length written. It is kept apart
  // from size so that the two can be compared.
  DWORD written = size;
  if (!CryptSignMessage(&para, detached, static_cast<DWORD>(blocks.size()), pointers.data(),
                        sizes.data(), out.data(), &written))
    return Bytes();
  EXPECT_EQ(written, size) << "the size query is exact";
  out.resize(written);
  return out;
}

// One message to make and check. hashOid is what CryptSignMessage gets, opensslDigest is what the
// reference signature is made with, and digestName is the text expected in the asn1parse listing,
// so the three must agree on the digest.
struct SignCase {
  const char* what;
  bool detached;
  const char* hashOid;
  const char* opensslDigest;
  const char* digestName;  // how openssl names the digest identifier in the message
  std::vector<std::string> blocks;
  bool signingTime;  // one authenticated attribute of the caller's
};

// The sha1WithRSA rows pass a signature algorithm where a digest is named and expect that
// identifier back in the message, not plain sha1. Rows with two blocks must be detached, because
// attached content over two blocks is an error, see kErrors.
const SignCase kCases[] = {
    {"detached sha1WithRSA",
     true,
     szOID_RSA_SHA1RSA,
     "sha1",
     ":sha1WithRSAEncryption",
     {"text to sign"},
     false},
    {"attached sha1WithRSA",
     false,
     szOID_RSA_SHA1RSA,
     "sha1",
     ":sha1WithRSAEncryption",
     {"attached \xe4\xb8\xad text"},
     false},
    {"detached empty content",
     true,
     szOID_RSA_SHA1RSA,
     "sha1",
     ":sha1WithRSAEncryption",
     {""},
     false},
    {"detached over two blocks",
     true,
     szOID_RSA_SHA1RSA,
     "sha1",
     ":sha1WithRSAEncryption",
     {"first ", "second"},
     false},
    {"attached md5", false, szOID_RSA_MD5, "md5", ":md5", {"abc"}, false},
    {"attached with attributes",
     false,
     szOID_RSA_SHA1RSA,
     "sha1",
     ":sha1WithRSAEncryption",
     {"abc"},
     true},
};

}  // namespace

class CryptSignMessageContract : public contract::ContractTest {};

TEST_P(CryptSignMessageContract, MessagesVerifyWithOpensslAndCarryTheSigner) {
  TestCert tc = P().AddCert({});
  Cert cert = ContextOf(tc);
  ASSERT_TRUE(cert);
  PCCERT_CONTEXT signer = cert.Get();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    CRYPT_SIGN_MESSAGE_PARA para = Para(&signer, c.hashOid);
    // signingTime 2025-01-01 00:00:00 UTC as a UTCTime
    Bytes time = FromHex("170d3235303130313030303030305a");
    // The attribute and its blob live outside the condition below because para keeps only their
    // addresses, and Sign reads them later.
    CRYPT_ATTR_BLOB timeBlob{static_cast<DWORD>(time.size()), time.data()};
    CRYPT_ATTRIBUTE timeAttr{const_cast<LPSTR>(szOID_RSA_signingTime), 1, &timeBlob};
    if (c.signingTime) {
      para.cAuthAttr = 1;
      para.rgAuthAttr = &timeAttr;
    }
    Bytes msg = Sign(para, c.detached, c.blocks);
    // Stops the whole test, as the openssl checks below mean nothing on an empty message.
    ASSERT_FALSE(msg.empty()) << std::hex << GetLastError();

    // The signature covers the blocks as one run of bytes, so "first " and "second" must verify as
    // "first second".
    std::string content;
    for (const auto& b : c.blocks) content += b;
    std::string what = std::string(c.what) + ": ";

    contract::OpensslCheck verify;
    verify.what = what + "openssl cms -verify gives the content";
    // With -noverify openssl skips the check of the signer's certificate chain but still checks
    // the signature. -binary keeps it from translating line ends, which would change the signed
    // bytes. A detached message needs its content handed over separately.
    verify.command = "openssl cms -verify -inform DER -in {msg} -noverify -binary" +
                     std::string(c.detached ? " -content {content}" : "");
    verify.inputs = {{"msg", msg}, {"content", BytesOf(content)}};
    verify.compareOutput = true;
    verify.output = BytesOf(content);
    P().Check(verify);

    contract::OpensslCheck digest;
    digest.what = what + "digest identifier as asked";
    digest.command = "openssl asn1parse -inform DER -in {msg}";
    digest.inputs = {{"msg", msg}};
    digest.inOrder = {c.digestName};
    // Without attributes from the caller the signer must add none of its own, or the signature
    // would no longer be over the content itself.
    if (!c.signingTime) digest.absent = {":messageDigest", ":signingTime", ":contentType"};
    P().Check(digest);

    contract::OpensslCheck attrs;
    if (c.signingTime) {
      // The caller's attribute and the two the signer adds, each once.
      attrs.what = what + "authenticated attributes";
      attrs.command =
          "openssl asn1parse -inform DER -in {msg} | grep -oE "
          "':(contentType|messageDigest|signingTime)$' | sort";
      attrs.inputs = {{"msg", msg}};
      attrs.compareOutput = true;
      // The sort makes the result independent of the order in the message, so the expected names
      // are in alphabetical order. An attribute present twice would give an extra line and fail
      // the comparison.
      attrs.output = BytesOf(":contentType\n:messageDigest\n:signingTime\n");
    } else {
      // Without attributes the signature is over the content itself: the one openssl makes.
      attrs.what = what + "signature over the content";
      // The signature is the last OCTET STRING of the listing, since it comes after the content
      // and the digest algorithms in the signer's entry.
      attrs.command = "openssl asn1parse -inform DER -in {msg} | grep 'OCTET STRING' | tail -1";
      attrs.inputs = {{"msg", msg}};
      // An RSA PKCS #1 v1.5 signature is deterministic: the same key, digest and content give the
      // same bytes, so they can be compared directly.
      attrs.inOrder = {"[HEX DUMP]:" +
                       UpperHex(P().Signature(tc, c.opensslDigest, BytesOf(content)))};
    }
    P().Check(attrs);

    contract::OpensslCheck carried;
    carried.what = what + "carries the signer's certificate";
    // The second openssl command turns the printed PEM certificate back into DER, so that it can
    // be compared byte for byte with the original.
    carried.command =
        "openssl pkcs7 -inform DER -in {msg} -print_certs | openssl x509 -outform DER";
    carried.inputs = {{"msg", msg}};
    carried.compareOutput = true;
    carried.output = tc.der;
    P().Check(carried);

    // A changed content byte no longer verifies.
    if (c.detached && !content.empty()) {
      // Flipping the lowest bit changes the content but not its length: "text to sign" becomes
      // "uext to sign". Empty content has no byte to flip, hence the condition above.
      std::string tampered = content;
      tampered[0] ^= 1;
      contract::OpensslCheck changed;
      changed.what = what + "changed content fails";
      changed.command =
          "openssl cms -verify -inform DER -in {msg} -noverify -binary -content {content}";
      changed.inputs = {{"msg", msg}, {"content", BytesOf(tampered)}};
      changed.succeeds = false;
      P().Check(changed);
    }
  }
}

// A buffer one byte too small must give ERROR_MORE_DATA, report the full size and stay untouched.
// The 0xEE filling makes a partial write visible.
TEST_P(CryptSignMessageContract, ShortBufferGetsTheSize) {
  TestCert tc = P().AddCert({});
  Cert cert = ContextOf(tc);
  ASSERT_TRUE(cert);
  PCCERT_CONTEXT signer = cert.Get();
  CRYPT_SIGN_MESSAGE_PARA para = Para(&signer, szOID_RSA_SHA1RSA);
  const BYTE* data[] = {reinterpret_cast<const BYTE*>("abc")};
  DWORD sizes[] = {3};
  DWORD size = 0;
  ASSERT_TRUE(CryptSignMessage(&para, TRUE, 1, data, sizes, nullptr, &size));
  Bytes buf(size - 1, 0xEE);
  DWORD shortSize = size - 1;
  EXPECT_FALSE(CryptSignMessage(&para, TRUE, 1, data, sizes, buf.data(), &shortSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(shortSize, size);
  EXPECT_EQ(buf, Bytes(size - 1, 0xEE));
}

namespace {

// One call that must fail. Each row departs from a valid call in one respect, so the error can be
// put down to that.
struct ErrorCase {
  const char* what;
  bool recordKey;
  bool missingContainer;
  // Added to cbSize in unsigned arithmetic: -4 as a DWORD wraps around, so adding it makes cbSize
  // smaller by 4.
  DWORD cbSizeDelta;
  const char* hashOid;
  DWORD blocks;
  BOOL detached;
  DWORD error;
};

const ErrorCase kErrors[] = {
    {"larger parameter block", true, false, 4, szOID_RSA_SHA1RSA, 1, TRUE,
     static_cast<DWORD>(E_INVALIDARG)},
    {"smaller parameter block", true, false, static_cast<DWORD>(-4), szOID_RSA_SHA1RSA, 1, TRUE,
     static_cast<DWORD>(E_INVALIDARG)},
    {"unknown digest", true, false, 0, "1.2.3.4", 1, TRUE,
     static_cast<DWORD>(CRYPT_E_UNKNOWN_ALGO)},
    {"attached with two blocks", true, false, 0, szOID_RSA_SHA1RSA, 2, FALSE,
     static_cast<DWORD>(E_INVALIDARG)},
    {"certificate without key", false, false, 0, szOID_RSA_SHA1RSA, 1, TRUE,
     static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY)},
    {"key container missing", true, true, 0, szOID_RSA_SHA1RSA, 1, TRUE,
     static_cast<DWORD>(NTE_BAD_KEYSET)},
};

}  // namespace

TEST_P(CryptSignMessageContract, FailsAsDocumented) {
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.what);
    // Every row adds a certificate of its own, and the reset keeps a row from depending on what
    // the earlier ones added.
    P().ResetStore();
    TestCertOptions options;
    options.recordKey = c.recordKey;
    options.missingContainer = c.missingContainer;
    TestCert tc = P().AddCert(options);
    Cert cert = ContextOf(tc);
    ASSERT_TRUE(cert);
    PCCERT_CONTEXT signer = cert.Get();
    CRYPT_SIGN_MESSAGE_PARA para = Para(&signer, c.hashOid);
    para.cbSize += c.cbSizeDelta;
    // Both blocks are always there, but the row's count decides how many are used: 1 signs "ab", 2
    // signs "ab" and "c".
    const BYTE* data[] = {reinterpret_cast<const BYTE*>("ab"), reinterpret_cast<const BYTE*>("c")};
    DWORD sizes[] = {2, 1};
    DWORD size = 0;
    // The size query alone has to report the error; no row gets as far as an output buffer.
    EXPECT_FALSE(CryptSignMessage(&para, c.detached, c.blocks, data, sizes, nullptr, &size));
    // Saved at once, because the calls that follow may change the thread's last error.
    DWORD error = GetLastError();
    if (c.missingContainer &&
        contract::WineGap(GetParam(), "a missing key container gives CRYPT_E_NO_KEY_PROPERTY"))
      EXPECT_EQ(error, static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY)) << "Wine gap";
    else if (c.blocks == 2 && !c.detached &&
             contract::WineGap(GetParam(), "attached over two blocks gives CRYPT_E_MSG_ERROR"))
      EXPECT_EQ(error, static_cast<DWORD>(CRYPT_E_MSG_ERROR)) << "Wine gap";
    else
      EXPECT_EQ(error, c.error);
  }
}

ZMR_INSTANTIATE_CONTRACT(CryptSignMessageContract);
