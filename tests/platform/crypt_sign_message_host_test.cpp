// CryptSignMessage's fault hook (host only).
#include <gtest/gtest.h>

#include "platform/host/base/fault.h"
#include "tests/platform/crypt_test_util.h"

namespace {

using namespace crypttest;

// Checks that a fault armed with ZmrFailNextCall makes a CryptSignMessage call fail with a given
// error code. A certificate from a test home and a complete parameter block come first, and the
// same arguments serve every call, so the outcomes differ only through the hook.
TEST(CryptSignMessage, FaultHookFailsTheNextCall) {
  TestHome home;
  TestCert tc = home.AddCert({});
  Cert cert = ContextOf(tc);
  PCCERT_CONTEXT signer = cert.get();
  CRYPT_SIGN_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.pSigningCert = signer;
  para.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA1RSA);
  para.cMsgCert = 1;
  para.rgpMsgCert = &signer;
  const BYTE* data[] = {reinterpret_cast<const BYTE*>("abc")};
  DWORD sizes[] = {3};
  DWORD size = 0;
  ZmrFailNextCall("CryptSignMessage");
  EXPECT_FALSE(CryptSignMessage(&para, TRUE, 1, data, sizes, nullptr, &size));
  EXPECT_EQ(GetLastError(), CRYPT_E_NO_KEY_PROPERTY);
  // The last argument lets one call pass first, so the next call succeeds and the one after it
  // fails with NTE_PERM.
  ZmrFailNextCall("CryptSignMessage", NTE_PERM, 1);
  EXPECT_TRUE(CryptSignMessage(&para, TRUE, 1, data, sizes, nullptr, &size));
  EXPECT_FALSE(CryptSignMessage(&para, TRUE, 1, data, sizes, nullptr, &size));
  EXPECT_EQ(GetLastError(), NTE_PERM);
  ZmrClearFaults();
}

}  // namespace
