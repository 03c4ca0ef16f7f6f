// CryptEncodeObject's fault hook (host only).
#include <gtest/gtest.h>

#include "platform/host/base/fault.h"
#include "tests/platform/crypt_test_util.h"

namespace {

using namespace crypttest;

// Arms a fault for CryptEncodeObject and makes the same size query twice: the first must fail with
// CRYPT_E_ASN1_ERROR, the second must succeed, which shows that the fault is used up by one call
// and that the record itself was valid.
TEST(CryptEncodeObject, FaultHookFailsTheNextCall) {
  TestHome home;
  TestCert tc = home.AddCert({});
  Cert cert = ContextOf(tc);
  ASSERT_TRUE(cert);
  BYTE sig[4] = {1, 2, 3, 4};
  CMSG_SIGNER_INFO info{};
  info.dwVersion = 1;
  // These blobs point into cert, which must outlive info.
  info.Issuer = cert->pCertInfo->Issuer;
  info.SerialNumber = cert->pCertInfo->SerialNumber;
  info.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_OIWSEC_sha1);
  info.HashEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_RSA);
  info.EncryptedHash = CRYPT_DATA_BLOB{4, sig};
  DWORD size = 0;
  ZmrFailNextCall("CryptEncodeObject");
  EXPECT_FALSE(CryptEncodeObject(PKCS_7_ASN_ENCODING, PKCS7_SIGNER_INFO, &info, nullptr, &size));
  EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_ERROR);
  EXPECT_TRUE(CryptEncodeObject(PKCS_7_ASN_ENCODING, PKCS7_SIGNER_INFO, &info, nullptr, &size));
  ZmrClearFaults();
}

}  // namespace
