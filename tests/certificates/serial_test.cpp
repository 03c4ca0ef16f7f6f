/*
 * Checks how a certificate's serial becomes hex text, how that text finds a certificate in the
 * store, and how Zmr_SelectCertBySn builds on both. The platform keeps the serial bytes least
 * significant first, while the text runs most significant first in lower case. FindCertBySerial
 * compares the given text with that form, and Zmr_SelectCertBySn then remembers the full serial in
 * SignState and answers with the certificate's Base64 text. Failures are provoked with armed
 * faults and with inputs one step past a size limit.
 */
#include "certificates/serial.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "certificates/cert_handles.h"
#include "certificates/cert_methods.h"
#include "interface/sign_state.h"
#include "platform/host/base/fault.h"
#include "tests/certificates/cert_test_util.h"
#include "tests/support/test_home.h"

namespace {

// Every test starts with a cleared SignState, because several of them check that a failed call
// left it unchanged. Faults are cleared at the end so that an unused one cannot reach another
// test.
class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetState(); }
  void TearDown() override { ZmrClearFaults(); }

  TestCert Add(const std::string& serialHex, const std::string& subject = "/CN=Serial User") {
    TestCertOptions options;
    options.serialHex = serialHex;
    options.subject = subject;
    options.keyBits = 1024;
    return home.AddCert(options);
  }

  static std::string HexOf(PCCERT_CONTEXT context) {
    std::string hex;
    // Negative results are failures. EXPECT is used since ASSERT cannot stand in a function that
    // returns a value.
    EXPECT_GE(GetSerialHexString(context, hex), 0);
    return hex;
  }

  TestHome home;
};

// Builds the context straight from the DER bytes, so no store is involved. The result is null when
// the bytes cannot be parsed, which callers check before use.
ScopedPCCERT_CONTEXT Parse(const TestCert& cert) {
  return ScopedPCCERT_CONTEXT(CertCreateCertificateContext(X509_ASN_ENCODING, cert.der.data(),
                                                           static_cast<DWORD>(cert.der.size())));
}

// Leading zero bytes must stay: in "008f12" the 00 keeps the DER integer positive, as 8f has its
// top bit set.
TEST_F(SerialTest, GetSerialHexWritesEveryByteMostSignificantFirst) {
  // Expected texts are the DER INTEGER contents the certificates were built with.
  static const char* const kSerials[] = {"008f12", "7e0001", "01", "7f00000000000000000001",
                                         "0080"};
  for (const char* serial : kSerials) {
    SCOPED_TRACE(serial);
    TestCertOptions options;
    options.serialHex = serial;
    options.keyBits = 1024;
    ScopedPCCERT_CONTEXT context = Parse(home.MakeCert(options));
    ASSERT_NE(context.Get(), nullptr);
    char buffer[64];
    // The result is the number of digits without the terminator: 6 for "008f12".
    const auto n = static_cast<std::int32_t>(std::strlen(serial));
    EXPECT_EQ(GetSerialHex(context.Get(), buffer, sizeof buffer), n);
    EXPECT_STREQ(buffer, serial);
  }
}

TEST_F(SerialTest, GetSerialHexReadsTheBlobLeastSignificantByteFirst) {
  // A serial as the platform stores it, negative ones included (Windows can make those).
  TestCertOptions options;
  options.keyBits = 1024;
  ScopedPCCERT_CONTEXT context = Parse(home.MakeCert(options));
  // Read from the end, the bytes 01 00 FE give "fe0001". A positive DER serial would need a 00 in
  // front of fe, so this one is negative.
  BYTE blob[] = {0x01, 0x00, 0xFE};
  // The structures are copied and only the copies altered, so the parsed context stays intact
  // until its owner frees it. The copies live on the stack and are never freed as a context.
  CERT_INFO info = *context.Get()->pCertInfo;
  info.SerialNumber = {sizeof blob, blob};
  CERT_CONTEXT fake = *context.Get();
  fake.pCertInfo = &info;
  char buffer[16];
  EXPECT_EQ(GetSerialHex(&fake, buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "fe0001");
}

TEST_F(SerialTest, GetSerialHexCopiesOnlyWhenTextAndTerminatorFit) {
  TestCertOptions options;
  options.serialHex = "008f12";
  options.keyBits = 1024;
  ScopedPCCERT_CONTEXT context = Parse(home.MakeCert(options));
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  // Six digits need seven bytes. With six the whole capacity is zeroed, yet the result is still 6,
  // so a caller must compare the result with its capacity to learn whether the text was copied.
  EXPECT_EQ(GetSerialHex(context.Get(), buffer, 6), 6);
  EXPECT_EQ(std::string(buffer, 6), std::string(6, '\0'));
  EXPECT_EQ(buffer[6], 'x');  // nothing past the capacity
  EXPECT_EQ(GetSerialHex(context.Get(), buffer, 7), 6);
  EXPECT_STREQ(buffer, "008f12");
}

TEST_F(SerialTest, GetSerialHexRefusesMissingArgumentsAndEmptySerial) {
  char buffer[16];
  EXPECT_EQ(GetSerialHex(nullptr, buffer, sizeof buffer), -1001);
  TestCertOptions options;
  options.keyBits = 1024;
  ScopedPCCERT_CONTEXT context = Parse(home.MakeCert(options));
  EXPECT_EQ(GetSerialHex(context.Get(), nullptr, 16), -1001);
  // A context whose serial has no bytes.
  CERT_INFO info = *context.Get()->pCertInfo;
  // The data pointer still leads to valid bytes; the count alone makes the serial empty.
  info.SerialNumber.cbData = 0;
  CERT_CONTEXT fake = *context.Get();
  fake.pCertInfo = &info;
  EXPECT_EQ(GetSerialHex(&fake, buffer, sizeof buffer), -1001);
}

struct MatchCase {
  const char* text;
  bool found;
};

// A text matches if it is a leading part of the stored hex, or of that hex without its first
// digit. For "008f12" the second form is "08f12", so "08f" would match, while "8f12" would need
// two digits skipped. Upper case does not match, nor does a text longer than the serial.
TEST_F(SerialTest, FindCertBySerialMatchesLeadingPartOrLeadingPartAfterFirstDigit) {
  TestCert target = Add("008f12");
  static const MatchCase kCases[] = {
      {"008f12", true},
      {"08f12", true},
      {"008f", true},
      {"0", true},
      {"8f12", false},
      {"008F12", false},
      {"0008f12", false},
      {"008f120", false},
      {"f12", false},
      {"x", false},
      // Odd lengths end inside a byte; a text is never cut at its first non-digit.
      {"008f1", true},
      {"08f1", true},
      {"8f1", false},
      {"08f120", false},
      {"0 8f", false},
      {"08f12 ", false},
  };
  for (const MatchCase& c : kCases) {
    SCOPED_TRACE(c.text);
    ScopedBstr text = Bstr(c.text);
    ScopedPCCERT_CONTEXT found = FindCertBySerial(text.Get());
    if (c.found) {
      ASSERT_NE(found.Get(), nullptr);
      EXPECT_EQ(HexOf(found.Get()), "008f12");
    } else {
      EXPECT_EQ(found.Get(), nullptr);
    }
  }
}

TEST_F(SerialTest, FindCertBySerialTakesTheFirstMatchInStoreOrder) {
  Add("0a02", "/CN=First");
  Add("0a01", "/CN=Second");
  // "0a0" is a leading part of both serials. The one added first wins, even though its serial is
  // the larger.
  ScopedBstr text = Bstr("0a0");
  ScopedPCCERT_CONTEXT found = FindCertBySerial(text.Get());
  ASSERT_NE(found.Get(), nullptr);
  EXPECT_EQ(HexOf(found.Get()), "0a02");
  ScopedBstr exact = Bstr("0a01");
  ScopedPCCERT_CONTEXT second = FindCertBySerial(exact.Get());
  ASSERT_NE(second.Get(), nullptr);
  EXPECT_EQ(HexOf(second.Get()), "0a01");
}

TEST_F(SerialTest, FindCertBySerialFindsSerialsOf128BytesAndMore) {
  // One byte 7f and 129 bytes aa make 130 bytes, or 260 hex digits. The lookup must pass over "01"
  // and compare this length in full.
  const std::string serial = "7f" + std::string(2 * 129, 'a');  // 130 bytes
  Add("01");
  Add(serial);
  ScopedBstr text = Bstr(serial);
  ScopedPCCERT_CONTEXT found = FindCertBySerial(text.Get());
  ASSERT_NE(found.Get(), nullptr);
  EXPECT_EQ(HexOf(found.Get()), serial);
}

TEST_F(SerialTest, FindCertBySerialWithoutTextOpensNoStore) {
  Add("01");
  ZmrFailNextCall("CertOpenStore");
  // A marker value: if it is still there afterwards, the calls reported no error of their own.
  SignState.nLastError = 77;
  EXPECT_FALSE(FindCertBySerial(nullptr));
  ScopedBstr empty = Bstr("");
  EXPECT_FALSE(FindCertBySerial(empty.Get()));
  EXPECT_EQ(SignState.nLastError, 77);
  // The armed failure is still waiting: no store was opened above.
  ScopedBstr text = Bstr("01");
  EXPECT_FALSE(FindCertBySerial(text.Get()));
  EXPECT_EQ(SignState.nLastError, 1002);
}

TEST_F(SerialTest, SelectCertBySnRemembersTheCertificateAndAnswersItsBase64) {
  Add("0b01", "/CN=Other");
  TestCert target = Add("008f12");
  // Given without the first digit. The state below must hold "008f12" with length 6, which shows
  // that the serial is taken from the certificate found and not from the argument.
  ScopedBstr sn = Bstr("08f12");
  BstrResult r = ReadBstr([&](VARIANT* ret) { return Zmr_SelectCertBySn(sn.Get(), ret); });
  EXPECT_EQ(r.code, 0);
  ASSERT_FALSE(r.isNull);
  EXPECT_EQ(r.text, OpensslBase64OfFile(target.certPath));
  EXPECT_STREQ(SignState.szSerialHex, "008f12");
  EXPECT_EQ(SignState.nSerialLen, 6);
}

TEST_F(SerialTest, SelectCertBySnFailureGives1004AndKeepsTheEarlierSelection) {
  Add("0c01");
  ScopedBstr first = Bstr("0c01");
  ASSERT_EQ(ReadBstr([&](VARIANT* ret) { return Zmr_SelectCertBySn(first.Get(), ret); }).code, 0);
  ScopedBstr none = Bstr("dead");
  ScopedBstr empty = Bstr("");
  // Unknown, empty and null texts all end the same way, and the first selection survives each of
  // them.
  for (BSTR sn : {none.Get(), empty.Get(), static_cast<BSTR>(nullptr)}) {
    BstrResult r = ReadBstr([&](VARIANT* ret) { return Zmr_SelectCertBySn(sn, ret); });
    EXPECT_TRUE(r.isNull);
    EXPECT_EQ(r.code, 1004);
    EXPECT_STREQ(SignState.szSerialHex, "0c01");
    EXPECT_EQ(SignState.nSerialLen, 4);
  }
  // FindCertBySerial records 1002 when the store cannot be opened, but this caller reports 1004
  // for it, like any other lookup without a result.
  ZmrFailNextCall("CertOpenStore");
  BstrResult r = ReadBstr([&](VARIANT* ret) { return Zmr_SelectCertBySn(first.Get(), ret); });
  EXPECT_TRUE(r.isNull);
  EXPECT_EQ(r.code, 1004);
  EXPECT_STREQ(SignState.szSerialHex, "0c01");
}

TEST_F(SerialTest, SelectCertBySnOfALargeCertificateRemembersItButGives1010) {
  TestCertOptions big;
  big.serialHex = "0d01";
  big.keyBits = 1024;
  big.targetDerSize = 3070;
  // The two sizes straddle the limit: 3069 bytes give 4092 characters and fit a 4096-byte buffer
  // with the terminator, 3070 give 4096 and do not.
  TestCertOptions fits = big;
  fits.serialHex = "0d02";
  fits.targetDerSize = 3069;
  TestCert large = home.AddCert(big);
  TestCert largest = home.AddCert(fits);
  ASSERT_EQ(large.der.size(), 3070u);
  ScopedBstr sn = Bstr("0d01");
  BstrResult r = ReadBstr([&](VARIANT* ret) { return Zmr_SelectCertBySn(sn.Get(), ret); });
  EXPECT_TRUE(r.isNull);
  EXPECT_EQ(r.code, 1010);
  // Remembered before the text turned out too long, so the failed call has still changed the
  // selection.
  EXPECT_STREQ(SignState.szSerialHex, "0d01");
  ScopedBstr sn2 = Bstr("0d02");
  r = ReadBstr([&](VARIANT* ret) { return Zmr_SelectCertBySn(sn2.Get(), ret); });
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text.size(), 4092u);
  EXPECT_EQ(r.text, OpensslBase64OfFile(largest.certPath));
}

TEST_F(SerialTest, SelectCertBySnRefusesASerialTooLongToRemember) {
  Add("0e01");
  ScopedBstr first = Bstr("0e01");
  ASSERT_EQ(ReadBstr([&](VARIANT* ret) { return Zmr_SelectCertBySn(first.Get(), ret); }).code, 0);
  // 512 bytes: 1024 hex digits leave no room for the terminator of the remembered text.
  const std::string serial = "7f" + std::string(2 * 511, 'b');
  Add(serial);
  ScopedBstr sn = Bstr(serial);
  BstrResult r = ReadBstr([&](VARIANT* ret) { return Zmr_SelectCertBySn(sn.Get(), ret); });
  EXPECT_TRUE(r.isNull);
  // Unlike 1010, this failure leaves the earlier selection in place.
  EXPECT_EQ(r.code, 1003);
  EXPECT_STREQ(SignState.szSerialHex, "0e01");
  // One byte less fits.
  const std::string fits = "7f" + std::string(2 * 510, 'c');
  Add(fits);
  ScopedBstr sn2 = Bstr(fits);
  r = ReadBstr([&](VARIANT* ret) { return Zmr_SelectCertBySn(sn2.Get(), ret); });
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(std::string(SignState.szSerialHex), fits);
}

}  // namespace
