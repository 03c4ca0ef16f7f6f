/*
 * Checks the methods that take nothing but the result VARIANT and answer from the shared SignState
 * record or with a fixed version. The tests write text or a code straight into SignState, call a
 * method with a garbage-filled VARIANT, then look at both the answer and what is left in the
 * record. Sign data and certificate are each handed out once: reading empties the buffer, and the
 * next read gives a null BSTR for the data but an empty, non-null one for the certificate.
 * SignState outlives a test when several run in one process, so tests that plant an error code put
 * the old one back.
 */
#include "interface/accessors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "interface/sign_state.h"

namespace {

// Owns the VARIANT a method answers in; the client frees it with VariantClear.
struct Ret {
  VARIANT v;
  Ret() {
    // A client may hand in anything; the methods must not read it.
    std::memset(&v, 0xCD, sizeof(v));
  }
  // VariantClear decides by vt what to free, so it relies on the method having replaced the 0xCD
  // fill.
  ~Ret() { VariantClear(&v); }
};

// The length comes from the BSTR itself, not from a search for a zero, so stray zeros inside the
// string make the comparison fail.
WString Text(const VARIANT& v) { return WString(v.bstrVal, SysStringLen(v.bstrVal)); }

// Looks at all n bytes instead of stopping at the first zero, so leftovers behind a terminator are
// found.
bool AllZero(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Fills a buffer the way a signing leaves it: ASCII text, then zeros.
void Fill(char* buffer, std::size_t size, const std::string& text) {
  // Clearing the whole buffer first removes text from an earlier test. Callers keep text shorter
  // than size, so a terminating zero remains.
  std::memset(buffer, 0, size);
  std::memcpy(buffer, text.data(), text.size());
}

// Under ctest every test runs in a process of its own, so this one sees the state at load.
TEST(Accessors, BeforeAnySigning) {
  Ret data, cert, error;
  ASSERT_EQ(Zmr_GetLastError(&error.v), S_OK);
  EXPECT_EQ(error.v.vt, VT_I4);
  EXPECT_EQ(error.v.lVal, 0);

  ASSERT_EQ(Zmr_GetSignData(&data.v), S_OK);
  EXPECT_EQ(data.v.vt, VT_BSTR);
  EXPECT_EQ(data.v.bstrVal, nullptr);

  ASSERT_EQ(Zmr_GetSignCert(&cert.v), S_OK);
  EXPECT_EQ(cert.v.vt, VT_BSTR);
  ASSERT_NE(cert.v.bstrVal, nullptr);
  EXPECT_EQ(SysStringLen(cert.v.bstrVal), 0u);
}

TEST(Accessors, Versions) {
  Ret number, text;
  ASSERT_EQ(Zmr_GetVersion(&number.v), S_OK);
  EXPECT_EQ(number.v.vt, VT_I4);
  EXPECT_EQ(number.v.lVal, 2101);

  ASSERT_EQ(Zmr_GetVersion_ex(&text.v), S_OK);
  EXPECT_EQ(text.v.vt, VT_BSTR);
  ASSERT_NE(text.v.bstrVal, nullptr);
  EXPECT_EQ(Text(text.v), ZW("2.1.0.1"));
}

TEST(Accessors, SignDataIsHandedOutOnce) {
  const std::string base64 = "MIIBszCCAVmgAwIBAgIUY29udGVudA==";
  Fill(SignState.szSignData, sizeof(SignState.szSignData), base64);
  // Non-zero bytes after the terminator must go too: all 140000 bytes are emptied.
  SignState.szSignData[sizeof(SignState.szSignData) - 1] = 'x';

  Ret first, second;
  ASSERT_EQ(Zmr_GetSignData(&first.v), S_OK);
  EXPECT_EQ(first.v.vt, VT_BSTR);
  ASSERT_NE(first.v.bstrVal, nullptr);
  EXPECT_EQ(Text(first.v), WString(base64.begin(), base64.end()));
  EXPECT_TRUE(AllZero(SignState.szSignData, sizeof(SignState.szSignData)));

  ASSERT_EQ(Zmr_GetSignData(&second.v), S_OK);
  EXPECT_EQ(second.v.vt, VT_BSTR);
  EXPECT_EQ(second.v.bstrVal, nullptr);
}

TEST(Accessors, SignCertIsHandedOutOnce) {
  // The longest text the buffer holds: 4092 characters and the terminator.
  std::string base64(4092, 'A');
  // A different last character makes an answer that is cut short by one visible.
  base64[4091] = '=';
  Fill(SignState.szSignCert, sizeof(SignState.szSignCert), base64);
  // The text fills 0 to 4091 and its terminator is at 4092, so this byte must not show up in the
  // answer and yet must be cleared.
  SignState.szSignCert[4095] = 'x';

  Ret first, second;
  ASSERT_EQ(Zmr_GetSignCert(&first.v), S_OK);
  EXPECT_EQ(first.v.vt, VT_BSTR);
  ASSERT_NE(first.v.bstrVal, nullptr);
  EXPECT_EQ(Text(first.v), WString(base64.begin(), base64.end()));
  EXPECT_TRUE(AllZero(SignState.szSignCert, sizeof(SignState.szSignCert)));

  ASSERT_EQ(Zmr_GetSignCert(&second.v), S_OK);
  EXPECT_EQ(second.v.vt, VT_BSTR);
  ASSERT_NE(second.v.bstrVal, nullptr);
  EXPECT_EQ(SysStringLen(second.v.bstrVal), 0u);
}

TEST(Accessors, SignCertWithoutTerminatorStaysInsideItsBuffer) {
  // All 4096 bytes are 'A' with no zero among them, so the method has to stop at the buffer size;
  // a plain search for the terminator would run on into whatever follows.
  std::memset(SignState.szSignCert, 'A', SignStateRecord::anBufSize[0]);
  Ret cert;
  ASSERT_EQ(Zmr_GetSignCert(&cert.v), S_OK);
  EXPECT_EQ(Text(cert.v), WString(SignStateRecord::anBufSize[0], u'A'));
  EXPECT_TRUE(AllZero(SignState.szSignCert, SignStateRecord::anBufSize[0]));
}

TEST(Accessors, DataAndCertAreIndependent) {
  Fill(SignState.szSignData, sizeof(SignState.szSignData), "ZGF0YQ==");
  Fill(SignState.szSignCert, sizeof(SignState.szSignCert), "Y2VydA==");
  {
    Ret cert;
    ASSERT_EQ(Zmr_GetSignCert(&cert.v), S_OK);
    EXPECT_EQ(Text(cert.v), ZW("Y2VydA=="));
  }
  // Reading the certificate must not empty the sign data as well.
  EXPECT_STREQ(SignState.szSignData, "ZGF0YQ==");
  Ret data;
  ASSERT_EQ(Zmr_GetSignData(&data.v), S_OK);
  EXPECT_EQ(Text(data.v), ZW("ZGF0YQ=="));
}

TEST(Accessors, NoneTouchesLastErrorOrSelection) {
  const std::int32_t savedError = SignState.nLastError;
  SignState.nLastError = 1005;
  std::strcpy(SignState.szSerialHex, "0a1b2c");
  SignState.nSerialLen = 6;
  Fill(SignState.szSignData, sizeof(SignState.szSignData), "ZGF0YQ==");
  Fill(SignState.szSignCert, sizeof(SignState.szSignCert), "Y2VydA==");

  using Accessor = HRESULT (*)(VARIANT*);
  const Accessor accessors[] = {Zmr_GetSignData, Zmr_GetSignCert, Zmr_GetVersion, Zmr_GetVersion_ex,
                                Zmr_GetLastError};
  // The first round empties both buffers, so the second one also covers the answers given for
  // empty buffers.
  for (int round = 0; round < 2; ++round) {
    for (Accessor accessor : accessors) {
      Ret ret;
      EXPECT_EQ(accessor(&ret.v), S_OK);
      EXPECT_EQ(SignState.nLastError, 1005);
    }
  }
  Ret error;
  ASSERT_EQ(Zmr_GetLastError(&error.v), S_OK);
  EXPECT_EQ(error.v.vt, VT_I4);
  EXPECT_EQ(error.v.lVal, 1005);
  EXPECT_STREQ(SignState.szSerialHex, "0a1b2c");
  EXPECT_EQ(SignState.nSerialLen, 6);

  std::memset(SignState.szSerialHex, 0, sizeof(SignState.szSerialHex));
  SignState.nSerialLen = 0;
  SignState.nLastError = savedError;
}

TEST(Accessors, LastErrorReportsWhateverWasRecorded) {
  const std::int32_t savedError = SignState.nLastError;
  for (std::int32_t code : {0, 1, 1001, 2019}) {
    SCOPED_TRACE(code);
    SignState.nLastError = code;
    Ret ret;
    ASSERT_EQ(Zmr_GetLastError(&ret.v), S_OK);
    EXPECT_EQ(ret.v.vt, VT_I4);
    EXPECT_EQ(ret.v.lVal, code);
  }
  SignState.nLastError = savedError;
}

}  // namespace
