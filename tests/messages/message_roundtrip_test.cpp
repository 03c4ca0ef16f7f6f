// Messages made by our Zmr_P7_Sign read back through Zmr_P7_GetCert and
// Zmr_P7_GetOriData.
#include <gtest/gtest.h>

#include <string>

#include "interface/accessors.h"
#include "messages/message_reader.h"
#include "signing/signing_methods.h"
#include "tests/messages/method_call.h"
#include "tests/support/test_home.h"

namespace {

// Hands out an accessor's text, which is ASCII (Base64).
WString Fetch(HRESULT (*accessor)(VARIANT*)) {
  VARIANT ret;
  EXPECT_EQ(accessor(&ret), S_OK);
  WString text;
  if (ret.vt == VT_BSTR && ret.bstrVal != nullptr) {
    text.assign(ret.bstrVal, SysStringLen(ret.bstrVal));
  }
  VariantClear(&ret);
  return text;
}

TEST(MessageRoundTrip, OwnSignedMessagesReadBack) {
  TestHome home;
  TestCert signer = home.AddCert(TestCertOptions());  // the only candidate: no dialog
  const std::u16string texts[] = {u"plain ASCII text", u"签名 – éü 🙂 ₠"};
  for (const std::u16string& original : texts) {
    for (LONG detached : {0, 1}) {
      SCOPED_TRACE(detached);
      ScopedBstr message = MakeBstr(WString(original.begin(), original.end()));
      VARIANT ret;
      ASSERT_EQ(Zmr_P7_Sign(message.Get(), detached, &ret), S_OK);
      ASSERT_EQ(ret.lVal, ZMR_OK);
      WString signedText = Fetch(Zmr_GetSignData);
      WString signerText = Fetch(Zmr_GetSignCert);
      ASSERT_FALSE(signedText.empty());
      EXPECT_EQ(signerText, WidenAscii(OpensslBase64(signer.der)));

      ScopedBstr argument = MakeBstr(signedText);
      EXPECT_EQ(CallMethod(Zmr_P7_GetCert, argument.Get()).text, signerText);
      BstrAnswer data = CallMethod(Zmr_P7_GetOriData, argument.Get());
      if (detached == 0) {
        EXPECT_EQ(data.text, WString(original.begin(), original.end()));
        EXPECT_EQ(data.lastError, ZMR_OK);
      } else {
        // The platform verifies only messages that carry their content.
        EXPECT_TRUE(data.isNull);
        EXPECT_EQ(data.lastError, ZMR_E_VERIFY);
      }
    }
  }
}

}  // namespace
