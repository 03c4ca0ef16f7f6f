// The fault hook of the host's crypto and message stand-ins (host only): an armed function fails
// once with its usual error, and works again at once; a failed release still releases.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/host/base/fault.h"
#include "tests/platform/crypt_test_util.h"

namespace {

using namespace crypttest;

// What the calls of the table work on: a key container, a signed message and the signing
// parameters of the one test certificate.
class FaultHookTest : public ::testing::Test {
 public:
  void SetUp() override {
    tc = home.AddCert({});
    cert = ContextOf(tc);
    ASSERT_TRUE(cert);
    signer = cert.Get();
    container.assign(tc.container.begin(), tc.container.end());
    message = OpensslSignedMessage(home, {&tc}, "abc", "-nosmimecap -noattr -md sha1 -nodetach");
    para.cbSize = sizeof(para);
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.pSigningCert = signer;
    para.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA1RSA);
    para.cMsgCert = 1;
    para.rgpMsgCert = &signer;
    info.dwVersion = 1;
    info.Issuer = cert->pCertInfo->Issuer;
    info.SerialNumber = cert->pCertInfo->SerialNumber;
    info.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_OIWSEC_sha1);
    info.HashEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_RSA);
    info.EncryptedHash = CRYPT_DATA_BLOB{4, signature};
  }
  void TearDown() override { ZmrClearFaults(); }

  HCRYPTPROV Provider() {
    HCRYPTPROV p = 0;
    EXPECT_TRUE(CryptAcquireContextW(&p, container.c_str(), nullptr, PROV_RSA_FULL, 0));
    return p;
  }
  // A decoder holding the whole signed message.
  HCRYPTMSG Decoder(bool update = true) {
    HCRYPTMSG h =
        CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    if (update) {
      EXPECT_TRUE(CryptMsgUpdate(h, message.data(), DWORD(message.size()), TRUE));
    }
    return h;
  }
  BOOL SignMessage() {
    const BYTE* data[] = {reinterpret_cast<const BYTE*>("abc")};
    DWORD sizes[] = {3};
    DWORD size = 0;
    return CryptSignMessage(&para, TRUE, 1, data, sizes, nullptr, &size);
  }

  TestHome home;
  TestCert tc;
  Cert cert;
  PCCERT_CONTEXT signer = nullptr;
  std::u16string container;
  Bytes message;
  CRYPT_SIGN_MESSAGE_PARA para{};
  CMSG_SIGNER_INFO info{};
  BYTE signature[4] = {1, 2, 3, 4};
};

// The error of a failed call, read at once; 0 for a success.
DWORD ErrorOf(BOOL ok) { return ok ? 0 : GetLastError(); }

struct Case {
  const char* function;
  DWORD usual;
  // One call of the function on fresh objects, which it releases; its result as ErrorOf gives.
  // A release checks that the handle is gone after it, failed or not.
  std::function<DWORD(FaultHookTest&)> call;
};

DWORD WithHash(FaultHookTest& t, const std::function<DWORD(HCRYPTHASH)>& use) {
  ScopedHCRYPTPROV prov(t.Provider());
  ScopedHCRYPTHASH hash;
  if (!CryptCreateHash(prov.Get(), CALG_SHA1, 0, 0, hash.Receive())) {
    const DWORD error = GetLastError();
    hash.Release();  // a failed call hands us nothing to release
    return error;
  }
  return use(hash.Get());
}

const Case kCases[] = {
    {"CryptEncodeObject", CRYPT_E_ASN1_ERROR,
     [](FaultHookTest& t) {
       DWORD size = 0;
       return ErrorOf(
           CryptEncodeObject(PKCS_7_ASN_ENCODING, PKCS7_SIGNER_INFO, &t.info, nullptr, &size));
     }},
    {"CryptSignMessage", CRYPT_E_NO_KEY_PROPERTY,
     [](FaultHookTest& t) { return ErrorOf(t.SignMessage()); }},
    {"CryptVerifyMessageSignature", NTE_BAD_SIGNATURE,
     [](FaultHookTest& t) {
       CRYPT_VERIFY_MESSAGE_PARA para{};
       para.cbSize = sizeof(para);
       para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
       DWORD size = 0;
       const DWORD error = ErrorOf(CryptVerifyMessageSignature(
           &para, 0, t.message.data(), DWORD(t.message.size()), nullptr, &size, nullptr));
       if (error == 0) {
         EXPECT_EQ(size, 3u);
       }
       return error;
     }},
    {"CryptMsgOpenToDecode", CRYPT_E_INVALID_MSG_TYPE,
     [](FaultHookTest&) {
       ScopedHCRYPTMSG msg(CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0,
                                                nullptr, nullptr));
       return msg ? 0 : GetLastError();
     }},
    {"CryptMsgUpdate", CRYPT_E_ASN1_BADTAG,
     [](FaultHookTest& t) {
       ScopedHCRYPTMSG msg(t.Decoder(false));
       return ErrorOf(CryptMsgUpdate(msg.Get(), t.message.data(), DWORD(t.message.size()), TRUE));
     }},
    {"CryptMsgGetParam", CRYPT_E_INVALID_INDEX,
     [](FaultHookTest& t) {
       ScopedHCRYPTMSG msg(t.Decoder());
       Bytes digest(512);
       DWORD size = DWORD(digest.size());
       return ErrorOf(CryptMsgGetParam(msg.Get(), CMSG_ENCRYPTED_DIGEST, 0, digest.data(), &size));
     }},
    {"CryptCreateHash", NTE_BAD_ALGID,
     [](FaultHookTest& t) { return WithHash(t, [](HCRYPTHASH) { return DWORD{0}; }); }},
    {"CryptHashData", NTE_BAD_HASH,
     [](FaultHookTest& t) {
       return WithHash(t, [](HCRYPTHASH h) {
         const BYTE b = 0;
         return ErrorOf(CryptHashData(h, &b, 1, 0));
       });
     }},
    {"CryptGetHashParam", NTE_BAD_HASH,
     [](FaultHookTest& t) {
       return WithHash(t, [](HCRYPTHASH h) {
         Bytes buf(256);
         DWORD len = 256;
         return ErrorOf(CryptGetHashParam(h, HP_HASHVAL, buf.data(), &len, 0));
       });
     }},
    {"CryptSignHashW", NTE_BAD_KEYSET,
     [](FaultHookTest& t) {
       return WithHash(t, [](HCRYPTHASH h) {
         Bytes buf(256);
         DWORD len = 256;
         return ErrorOf(CryptSignHashW(h, AT_SIGNATURE, nullptr, 0, buf.data(), &len));
       });
     }},
    {"CryptMsgClose", static_cast<DWORD>(ERROR_INVALID_HANDLE),
     [](FaultHookTest& t) {
       HCRYPTMSG h = t.Decoder();
       const DWORD error = ErrorOf(CryptMsgClose(h));
       EXPECT_FALSE(CryptMsgClose(h));
       return error;
     }},
    {"CryptDestroyHash", NTE_BAD_HASH,
     [](FaultHookTest& t) {
       ScopedHCRYPTPROV prov(t.Provider());
       HCRYPTHASH h = 0;
       EXPECT_TRUE(CryptCreateHash(prov.Get(), CALG_SHA1, 0, 0, &h));
       const DWORD error = ErrorOf(CryptDestroyHash(h));
       EXPECT_FALSE(CryptDestroyHash(h));
       return error;
     }},
    {"CryptReleaseContext", NTE_BAD_UID,
     [](FaultHookTest& t) {
       HCRYPTPROV p = t.Provider();
       // A hash made on the context outlives the release, failed or not.
       HCRYPTHASH h = 0;
       EXPECT_TRUE(CryptCreateHash(p, CALG_SHA1, 0, 0, &h));
       const DWORD error = ErrorOf(CryptReleaseContext(p, 0));
       const BYTE b = 0;
       EXPECT_TRUE(CryptHashData(h, &b, 1, 0));
       EXPECT_TRUE(CryptDestroyHash(h));
       EXPECT_FALSE(CryptReleaseContext(p, 0));
       return error;
     }},
};

TEST_F(FaultHookTest, ArmedCallFailsOnceWithItsUsualError) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.function);
    ZmrFailNextCall(c.function);
    EXPECT_EQ(c.call(*this), c.usual);
    EXPECT_EQ(c.call(*this), 0u);
  }
}

TEST_F(FaultHookTest, ArmedErrorAndSkipCount) {
  // Armed with an error and one call to let through: the second call fails, with that error.
  ZmrFailNextCall("CryptSignMessage", NTE_PERM, 1);
  EXPECT_TRUE(SignMessage());
  EXPECT_FALSE(SignMessage());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_PERM));
  EXPECT_TRUE(SignMessage());
}

}  // namespace
