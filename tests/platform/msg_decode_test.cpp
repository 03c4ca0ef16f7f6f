// Contract of the message decoder (CryptMsgOpenToDecode, CryptMsgUpdate, CryptMsgGetParam,
// CryptMsgClose) on messages that openssl signed.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>

#include "tests/platform/contract_platform.h"
#include "tests/platform/crypt_contract_util.h"

namespace {

using namespace crypttest;

// Opens a decoder as our message reader does and gives it the whole message.
bool Decode(ScopedHCRYPTMSG& msg, const Bytes& der) {
  // The caller's msg keeps the handle even when the update fails, so a test can still query the
  // decoder afterwards. The final TRUE marks the data as complete. On false, GetLastError tells
  // which error the open or the update gave.
  msg.Reset(
      CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
  if (!msg) return false;
  return CryptMsgUpdate(msg.Get(), der.data(), static_cast<DWORD>(der.size()), TRUE) != FALSE;
}

// Asks for the size with a null buffer first, then fetches and trims to the size the second call
// reports. A failure is recorded by EXPECT and does not stop the caller, which then gets whatever
// was read, usually an empty result. An empty parameter is fine as long as both calls succeed.
Bytes MsgParam(HCRYPTMSG h, DWORD param, DWORD index) {
  DWORD size = 0;
  EXPECT_TRUE(CryptMsgGetParam(h, param, index, nullptr, &size)) << std::hex << GetLastError();
  Bytes out(size);
  EXPECT_TRUE(CryptMsgGetParam(h, param, index, out.data(), &size));
  out.resize(size);
  return out;
}

DWORD GetDword(HCRYPTMSG h, DWORD param) {
  // Starts at a value that is no expected type or count, so a call that succeeds without writing
  // is noticed.
  DWORD value = 0xFFFFFFFF, size = sizeof(value);
  EXPECT_TRUE(CryptMsgGetParam(h, param, 0, &value, &size));
  EXPECT_EQ(size, sizeof(DWORD));
  return value;
}

Bytes Blob(const CRYPT_DATA_BLOB& b) { return Bytes(b.pbData, b.pbData + b.cbData); }

// The signer record of signer 0 in an aligned block.
std::vector<ULONG_PTR> SignerRecord(HCRYPTMSG h) {
  DWORD size = 0;
  EXPECT_TRUE(CryptMsgGetParam(h, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size));
  // ULONG_PTR elements give the alignment the structure needs, and the + 1 covers a size that is
  // no multiple of them: 100 bytes with 8-byte elements take 13, or 104 bytes. The record points
  // into this block, so it must be used in place; a copy of the vector would still point into the
  // first one.
  std::vector<ULONG_PTR> block(size / sizeof(ULONG_PTR) + 1);
  EXPECT_TRUE(CryptMsgGetParam(h, CMSG_SIGNER_INFO_PARAM, 0, block.data(), &size));
  return block;
}

// The signature of signer 0 as CMSG_ENCRYPTED_DIGEST gives it. Wine does not implement that
// parameter (it fails as for an unknown one): there the expectation is its failure, and the same
// value is taken from the EncryptedHash of CMSG_SIGNER_INFO_PARAM instead.
Bytes EncryptedDigest(const contract::ContractPlatformFactory& platform, HCRYPTMSG h) {
  if (platform.name != "wine") return MsgParam(h, CMSG_ENCRYPTED_DIGEST, 0);
  std::cout << "Wine gap: CryptMsgGetParam(CMSG_ENCRYPTED_DIGEST) is not implemented\n";
  DWORD size = 0;
  EXPECT_FALSE(CryptMsgGetParam(h, CMSG_ENCRYPTED_DIGEST, 0, nullptr, &size)) << "Wine gap";
  EXPECT_EQ(GetLastError(), CRYPT_E_INVALID_MSG_TYPE) << "Wine gap";
  std::vector<ULONG_PTR> block = SignerRecord(h);
  // Blob copies the octets out, which is needed because the record's pointers end with block.
  return Blob(reinterpret_cast<const CMSG_SIGNER_INFO*>(block.data())->EncryptedHash);
}

}  // namespace

// GetParam() names the platform under test, and its name selects the expectation where Wine
// behaves differently. P() supplies certificates, messages and reference signatures.
class CryptMsgDecode : public contract::ContractTest {};

TEST_P(CryptMsgDecode, ReadsAnOpensslMessageWithoutAttributes) {
  TestCertOptions options;
  options.serialHex = "008f12a0";  // a leading zero octet stays part of the serial
  TestCert tc = P().AddCert(options);
  Bytes der = P().SignedMessage({&tc}, "abc", "-nosmimecap -noattr -md sha1 -nodetach");
  ScopedHCRYPTMSG msg;
  ASSERT_TRUE(Decode(msg, der)) << std::hex << GetLastError();

  EXPECT_EQ(GetDword(msg.Get(), CMSG_TYPE_PARAM), static_cast<DWORD>(CMSG_SIGNED));
  EXPECT_EQ(GetDword(msg.Get(), CMSG_SIGNER_COUNT_PARAM), 1u);
  EXPECT_EQ(GetDword(msg.Get(), CMSG_CERT_COUNT_PARAM), 1u);
  EXPECT_EQ(MsgParam(msg.Get(), CMSG_CERT_PARAM, 0), tc.der);
  EXPECT_EQ(MsgParam(msg.Get(), CMSG_CONTENT_PARAM, 0), BytesOf("abc"));
  // With -noattr the signature is made over the content itself, and this RSA signature has no
  // random part, so signing "abc" again with the same key gives the same octets to compare.
  Bytes signature = P().Signature(tc, "sha1", BytesOf("abc"));
  EXPECT_EQ(EncryptedDigest(GetParam(), msg.Get()), signature);

  // The signer record and all it points to in one block of the reported size.
  DWORD size = 0;
  ASSERT_TRUE(CryptMsgGetParam(msg.Get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size));
  std::vector<ULONG_PTR> block(size / sizeof(ULONG_PTR) + 1);
  // One byte too few must fail and report the full size needed. A separate variable keeps size
  // intact for the real call.
  DWORD shortSize = size - 1;
  EXPECT_FALSE(CryptMsgGetParam(msg.Get(), CMSG_SIGNER_INFO_PARAM, 0, block.data(), &shortSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(shortSize, size);
  ASSERT_TRUE(CryptMsgGetParam(msg.Get(), CMSG_SIGNER_INFO_PARAM, 0, block.data(), &size));
  const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(block.data());
  const BYTE* begin = reinterpret_cast<const BYTE*>(block.data());
  auto inside = [&](const void* p) {
    return static_cast<const BYTE*>(p) >= begin && static_cast<const BYTE*>(p) < begin + size;
  };
  EXPECT_EQ(info->dwVersion, 1u);
  EXPECT_EQ(Blob(info->Issuer), P().IssuerDer(tc));
  // CryptoAPI holds integers with the lowest octet first, so the serial comes out as A0 12 8F 00.
  // The 00 is there because 8F has its top bit set and would otherwise read as negative in DER.
  EXPECT_EQ(Blob(info->SerialNumber), Reversed(FromHex("008f12a0")));
  EXPECT_STREQ(info->HashAlgorithm.pszObjId, "1.3.14.3.2.26");
  EXPECT_EQ(info->HashAlgorithm.Parameters.cbData, 0u);  // openssl writes no parameters here
  EXPECT_STREQ(info->HashEncryptionAlgorithm.pszObjId, "1.2.840.113549.1.1.1");
  EXPECT_EQ(Blob(info->HashEncryptionAlgorithm.Parameters), FromHex("0500"));
  EXPECT_EQ(Blob(info->EncryptedHash), signature);
  EXPECT_EQ(info->AuthAttrs.cAttr, 0u);
  EXPECT_EQ(info->UnauthAttrs.cAttr, 0u);
  // Pointers outside the block would mean that the record depends on memory the caller does not
  // own.
  for (const void* p : {static_cast<const void*>(info->Issuer.pbData),
                        static_cast<const void*>(info->SerialNumber.pbData),
                        static_cast<const void*>(info->HashAlgorithm.pszObjId),
                        static_cast<const void*>(info->EncryptedHash.pbData)})
    EXPECT_TRUE(inside(p));

  DWORD value = 0, four = 4;
  EXPECT_FALSE(CryptMsgGetParam(msg.Get(), CMSG_ENCRYPTED_DIGEST, 1, nullptr, &four));
  EXPECT_EQ(GetLastError(),
            GetParam().name == "wine" ? CRYPT_E_INVALID_MSG_TYPE : CRYPT_E_INVALID_INDEX)
      << "Wine gap: no CMSG_ENCRYPTED_DIGEST";
  // Four bytes are too few for a signer record as well, so the expected error also shows that the
  // index is judged before the buffer size.
  EXPECT_FALSE(CryptMsgGetParam(msg.Get(), CMSG_SIGNER_INFO_PARAM, 1, &value, &four));
  EXPECT_EQ(GetLastError(), CRYPT_E_INVALID_INDEX);
}

TEST_P(CryptMsgDecode, GivesTheAuthenticatedAttributes) {
  TestCert tc = P().AddCert({});
  Bytes der = P().SignedMessage({&tc}, "abc", "-nosmimecap -md sha256 -nodetach");
  ScopedHCRYPTMSG msg;
  ASSERT_TRUE(Decode(msg, der));
  Bytes block = MsgParam(msg.Get(), CMSG_SIGNER_INFO_PARAM, 0);
  // The record is fetched a second time, not copied from block: its pointers refer to the buffer
  // it was written to, and the byte vector is no aligned home for the structure. The size from
  // block rounds up to whole elements.
  std::vector<ULONG_PTR> aligned(block.size() / sizeof(ULONG_PTR) + 1);
  DWORD size = static_cast<DWORD>(aligned.size() * sizeof(ULONG_PTR));
  ASSERT_TRUE(CryptMsgGetParam(msg.Get(), CMSG_SIGNER_INFO_PARAM, 0, aligned.data(), &size));
  const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(aligned.data());
  EXPECT_STREQ(info->HashAlgorithm.pszObjId, szOID_NIST_sha256);
  // Without -noattr openssl adds content type, signing time and message digest; -nosmimecap leaves
  // out the capabilities that would make a fourth.
  ASSERT_EQ(info->AuthAttrs.cAttr, 3u);
  // A set, because the order of the attributes is not part of the contract. Three entries and
  // three distinct OIDs together rule out duplicates.
  std::set<std::string> oids;
  Bytes messageDigest;
  for (DWORD i = 0; i < info->AuthAttrs.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& a = info->AuthAttrs.rgAttr[i];
    oids.insert(a.pszObjId);
    ASSERT_EQ(a.cValue, 1u);
    // The attribute value is still DER encoded, so the tag and length 04 20 come before the 32
    // octets of the hash.
    if (std::string(a.pszObjId) == szOID_RSA_messageDigest) messageDigest = Blob(a.rgValue[0]);
  }
  EXPECT_EQ(oids, (std::set<std::string>{szOID_RSA_contentType, szOID_RSA_messageDigest,
                                         szOID_RSA_signingTime}));
  // MessageDigest ::= OCTET STRING holding SHA-256 of "abc" (FIPS 180-2 B.1).
  EXPECT_EQ(Hex(messageDigest),
            "0420ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_P(CryptMsgDecode, DetachedMessageHasNoContentAndUpdatesMayBeSplit) {
  TestCert tc = P().AddCert({});
  Bytes der = P().SignedMessage({&tc}, "abc", "-nosmimecap -noattr -md sha1");
  ScopedHCRYPTMSG msg;
  msg.Reset(
      CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
  ASSERT_TRUE(msg);
  if (contract::WineGap(GetParam(),
                        "a decoder that does not stream takes the message in one "
                        "final update")) {
    EXPECT_FALSE(CryptMsgUpdate(msg.Get(), der.data(), 10, FALSE)) << "Wine gap";
    // The refused decoder is dropped and the message given to a new one in a single update, so
    // that the checks below run on both paths.
    msg.Reset();
    ASSERT_TRUE(Decode(msg, der));
  } else {
    ASSERT_TRUE(CryptMsgUpdate(msg.Get(), der.data(), 10, FALSE));
    DWORD size = 4, value = 0;
    // Ten octets are in, but no final update has come: even the message type must not be answered
    // yet.
    EXPECT_FALSE(CryptMsgGetParam(msg.Get(), CMSG_TYPE_PARAM, 0, &value, &size));
    EXPECT_EQ(GetLastError(), CRYPT_E_STREAM_MSG_NOT_READY);
    ASSERT_TRUE(
        CryptMsgUpdate(msg.Get(), der.data() + 10, static_cast<DWORD>(der.size() - 10), TRUE));
  }
  if (contract::WineGap(GetParam(),
                        "a detached message gives no empty CMSG_CONTENT_PARAM "
                        "(CRYPT_E_ASN1_CORRUPT)")) {
    DWORD size = 0;
    EXPECT_FALSE(CryptMsgGetParam(msg.Get(), CMSG_CONTENT_PARAM, 0, nullptr, &size)) << "Wine gap";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(0x80093103)) << "Wine gap";
  } else {
    // MsgParam expects both calls to succeed, so this is a parameter that exists with length zero,
    // not a failed query.
    EXPECT_EQ(MsgParam(msg.Get(), CMSG_CONTENT_PARAM, 0), Bytes());
  }
  // The message does not carry "abc", yet the signature covers it just as in the attached case.
  EXPECT_EQ(EncryptedDigest(GetParam(), msg.Get()), P().Signature(tc, "sha1", BytesOf("abc")));
  // The final update has closed the input, so even one more octet is refused.
  EXPECT_FALSE(CryptMsgUpdate(msg.Get(), der.data(), 1, TRUE));
  EXPECT_EQ(GetLastError(), CRYPT_E_MSG_ERROR);
}

TEST_P(CryptMsgDecode, RejectsWhatIsNoSignedMessage) {
  struct Case {
    const char* what;
    Bytes der;
    DWORD error;
  };
  // Each input stops at a different point: "hello" starts with 68 where a SEQUENCE has 30; 30 82
  // FF FF announces 65535 octets and two follow; the empty input has no tag at all; the Data
  // message is well formed but of another type.
  const Case kCases[] = {
      {"text", BytesOf("hello"), static_cast<DWORD>(CRYPT_E_ASN1_BADTAG)},
      {"truncated sequence", FromHex("3082ffff0609"), static_cast<DWORD>(CRYPT_E_ASN1_ERROR)},
      {"empty", Bytes(), static_cast<DWORD>(CRYPT_E_ASN1_EOD)},
      {"data content info", P().DataMessage("abc"), static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE)},
  };
  // The host decodes signed messages alone; real Windows also data and enveloped ones.
  const bool signedOnly = !contract::UnderWine();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.error == static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE) && !signedOnly) {
      std::cout << "Wine differs: a Data message decodes\n";
      continue;
    }
    ScopedHCRYPTMSG msg;
    EXPECT_FALSE(Decode(msg, c.der));
    // Saved at once, because the calls that follow may change the last error.
    DWORD error = GetLastError();
    if (c.error == static_cast<DWORD>(CRYPT_E_ASN1_ERROR) &&
        contract::WineGap(GetParam(), "a cut length gives CRYPT_E_ASN1_EOD"))
      EXPECT_EQ(error, static_cast<DWORD>(CRYPT_E_ASN1_EOD)) << "Wine gap";
    else
      EXPECT_EQ(error, c.error);
    if (contract::WineGap(GetParam(), "a decoder answers CMSG_TYPE_PARAM after a failed update"))
      continue;
    DWORD size = 4, value = 0;
    // After a failed update the decoder still has a handle, but it must not report a type for a
    // message it rejected.
    EXPECT_FALSE(CryptMsgGetParam(msg.Get(), CMSG_TYPE_PARAM, 0, &value, &size));
  }
  if (signedOnly) {
    EXPECT_EQ(CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 3 /* enveloped */, 0,
                                   nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_INVALID_MSG_TYPE);
  } else {
    std::cout << "Wine differs: an enveloped message decodes\n";
  }
  // The message encoding is required: with the certificate encoding alone the open is refused.
  EXPECT_EQ(CryptMsgOpenToDecode(X509_ASN_ENCODING, 0, 0, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
  // Closing a null handle counts as success, so cleanup code needs no check of its own.
  EXPECT_TRUE(CryptMsgClose(nullptr));
}

// TEST_P only defines the tests; they run for the platforms that this instantiation supplies.
ZMR_INSTANTIATE_CONTRACT(CryptMsgDecode);
