/*
 * Drives certificate selection against a store filled by the test and checks the result code, the
 * Base64 text, the lines of the dialog and the serial left in SignState. A test first adds
 * certificates, then arms a dialog answer or a failing platform call, and only then selects,
 * because the dialog and the platform calls run inside the selection. ByDn goes through the method
 * a caller uses and reads its VARIANT; SignerSerial goes straight to SelectSignerCert.
 * Certificates are told apart by serial, since several tests give them equal or overlapping names.
 * SignState and armed failures outlive a single call, so the fixture resets them around each test.
 */
#include "certificates/selection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "certificates/cert_handles.h"
#include "certificates/cert_methods.h"
#include "certificates/serial.h"
#include "interface/sign_state.h"
#include "platform/host/base/fault.h"
#include "tests/certificates/cert_test_util.h"
#include "tests/support/test_home.h"

namespace {

using KeyUsage = TestCertOptions::KeyUsage;

// GoogleTest builds a new fixture object for each test, so home, and with it the store, starts
// afresh, while the process-wide SignState has to be reset by hand.
class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetState();
    // A value inherited from the shell that runs the tests must not reach them.
    unsetenv("ZEMRIK_DIALOG");
  }
  void TearDown() override {
    // A failure that was armed but not met stays armed, and would otherwise strike a later test in
    // the same process.
    ZmrClearFaults();
    ResetState();
  }

  // The order of the calls matters: tests expect the dialog to list candidates in the order they
  // were added. The serial is hex text and is later compared as it stands with
  // SignState.szSerialHex.
  TestCert Add(const std::string& subject, const std::string& serial,
               KeyUsage usage = KeyUsage::DigitalSignature, int derSize = 0) {
    TestCertOptions options;
    options.subject = subject;
    options.serialHex = serial;
    options.keyUsage = usage;
    options.keyBits = 1024;
    options.targetDerSize = derSize;
    return home.AddCert(options);
  }

  // Zmr_SelectCertByDn; oid or dn of nullptr pass a null BSTR.
  static BstrResult ByDn(const char* oid, const char* dn) {
    // The default ScopedBstr gives a null BSTR, while Bstr("") gives an empty one; the filter
    // tests pass both. Both strings are held here so that they live until the call has returned.
    ScopedBstr o = oid != nullptr ? Bstr(oid) : ScopedBstr();
    ScopedBstr d = dn != nullptr ? Bstr(dn) : ScopedBstr();
    return ReadBstr([&](VARIANT* ret) { return Zmr_SelectCertByDn(o.Get(), d.Get(), ret); });
  }

  // Returns the chosen certificate's serial in hex, or an empty string when the selection yields
  // none. The scoped context releases the certificate on return, so only the text leaves the
  // function.
  static std::string SignerSerial() {
    ScopedPCCERT_CONTEXT chosen = SelectSignerCert();
    if (chosen.Get() == nullptr) return "";
    std::string hex;
    GetSerialHexString(chosen.Get(), hex);
    return hex;
  }

  TestHome home;
};

// An empty store and a store holding only encipherment certificates must give the same code, and
// neither may leave a serial behind.
TEST_F(SelectionTest, NoCandidateGives1004) {
  EXPECT_EQ(ByDn(nullptr, nullptr).code, 1004);
  Add("/CN=Encipher One", "0101", KeyUsage::KeyEnciphermentOnly);
  Add("/CN=Encipher Two", "0102", KeyUsage::KeyEnciphermentOnly);
  BstrResult r = ByDn(nullptr, nullptr);
  EXPECT_TRUE(r.isNull);
  EXPECT_EQ(r.code, 1004);
  EXPECT_EQ(SignState.szSerialHex[0], 0);
}

// The encipherment certificate comes first in the store, so taking simply the first entry would
// fail here. nSerialLen counts hex digits, not bytes: "0202" is two bytes but gives 4.
TEST_F(SelectionTest, OneCandidateIsTakenWithoutDialogAndRemembered) {
  Add("/CN=Encipher", "0201", KeyUsage::KeyEnciphermentOnly);
  TestCert signer = Add("/CN=Signer/O=Example Org", "0202");
  DialogRecorder recorder;
  BstrResult r = ByDn(nullptr, nullptr);
  EXPECT_EQ(recorder.shown, 0);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, OpensslBase64OfFile(signer.certPath));
  EXPECT_STREQ(SignState.szSerialHex, "0202");
  EXPECT_EQ(SignState.nSerialLen, 4);
}

// The serial of each entry is "030" followed by its position in store counted from 1, so "0302" is
// the second certificate.
struct UsageCase {
  const char* name;
  std::vector<KeyUsage> store;
  int dialogs;
  std::string chosen;  // serial, with line 2 programmed
};

TEST_F(SelectionTest, KeyUsageIsJudgedPerCertificate) {
  const UsageCase kCases[] = {
      {"none, then encipherment only", {KeyUsage::None, KeyUsage::KeyEnciphermentOnly}, 0, "0301"},
      {"encipherment only, then none", {KeyUsage::KeyEnciphermentOnly, KeyUsage::None}, 0, "0302"},
      {"none, signature", {KeyUsage::None, KeyUsage::DigitalSignature}, 1, "0302"},
      {"none, encipherment, signature",
       {KeyUsage::None, KeyUsage::KeyEnciphermentOnly, KeyUsage::DigitalSignature},
       1,
       "0303"},
  };
  for (const UsageCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case needs a store of its own, or the certificates of the earlier cases would be
    // counted as candidates too.
    TestHome fresh;
    for (std::size_t i = 0; i < c.store.size(); ++i) {
      TestCertOptions options;
      options.subject = "/CN=User " + std::to_string(i);
      options.serialHex = "030" + std::to_string(i + 1);
      options.keyUsage = c.store[i];
      options.keyBits = 1024;
      fresh.AddCert(options);
    }
    DialogRecorder recorder;
    ZmrProgramDialogAnswer(2);
    EXPECT_EQ(SignerSerial(), c.chosen);
    EXPECT_EQ(recorder.shown, c.dialogs);
    // The cases with a single candidate show no dialog and leave the answer unused; it must not
    // carry over into the next case.
    ZmrClearDialogProgram();
  }
}

TEST_F(SelectionTest, TwoCandidatesAskInStoreOrder) {
  TestCert alice = Add("/CN=Alice/O=Example Org", "0401");
  Add("/CN=Skipped", "0402", KeyUsage::KeyEnciphermentOnly);
  TestCert bob = Add("/CN=Bob/O=Example Org", "0403");
  for (int k : {1, 2}) {
    SCOPED_TRACE(k);
    DialogRecorder recorder;
    ZmrProgramDialogAnswer(k);
    BstrResult r = ByDn(nullptr, nullptr);
    EXPECT_EQ(recorder.shown, 1);
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"Alice", "Bob"}));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, OpensslBase64OfFile((k == 1 ? alice : bob).certPath));
    EXPECT_STREQ(SignState.szSerialHex, k == 1 ? "0401" : "0403");
  }
}

// All three lines read the same, so the text of the chosen line cannot identify the certificate;
// only its position leads to serial 0502.
TEST_F(SelectionTest, SameNamesAreToldApartBySerial) {
  Add("/CN=Test User/O=First", "0501");
  TestCert second = Add("/CN=Test User/O=Second", "0502");
  Add("/CN=Test User/O=Third", "0503");
  DialogRecorder recorder;
  ZmrProgramDialogAnswer(2);
  BstrResult r = ByDn("CN", "Test User");
  EXPECT_EQ(recorder.lines, (std::vector<std::string>{"Test User", "Test User", "Test User"}));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, OpensslBase64OfFile(second.certPath));
  EXPECT_STREQ(SignState.szSerialHex, "0502");
}

TEST_F(SelectionTest, ADialogWithoutChoiceGives1005AndKeepsTheEarlierSelection) {
  Add("/CN=Alice", "0601");
  Add("/CN=Bob", "0602");
  ScopedBstr sn = Bstr("0602");
  // Makes 0602 the remembered selection, so that the failed dialogs below have something they
  // could wrongly erase or replace.
  ASSERT_EQ(ReadBstr([&](VARIANT* ret) { return Zmr_SelectCertBySn(sn.Get(), ret); }).code, 0);
  const std::vector<std::vector<ZmrDialogStep>> kEndings = {
      {{ZmrDialogAction::PressCancel, 0}},
      {{ZmrDialogAction::PressEscape, 0}},
      {{ZmrDialogAction::CloseBox, 0}},
      {{ZmrDialogAction::DoubleClick, 0}},  // never ends: cannot be answered
  };
  for (const auto& steps : kEndings) {
    ZmrProgramDialogSteps(steps);
    BstrResult r = ByDn(nullptr, nullptr);
    EXPECT_TRUE(r.isNull);
    EXPECT_EQ(r.code, 1005);
    EXPECT_STREQ(SignState.szSerialHex, "0602");
    EXPECT_EQ(SignState.nSerialLen, 4);
  }
  // Nobody to answer at all.
  BstrResult r = ByDn(nullptr, nullptr);
  EXPECT_EQ(r.code, 1005);
  EXPECT_STREQ(SignState.szSerialHex, "0602");
}

struct FilterCase {
  const char* oid;
  const char* dn;
  int code;
  std::vector<std::string> lines;  // the dialog's lines, or the one chosen without it
};

// The filter looks for the text oid=dn in the subject. "CN=Test" is found in the first two
// subjects but not in "CN=test user", and "cn=Test User" is found nowhere, because the identifier
// is compared by case as well. A null or empty oid turns the filter off, and dn is then ignored.
TEST_F(SelectionTest, FilterIsACaseSensitiveSubstringOfTheSubject) {
  Add("/CN=Test User/O=Example Org/C=CN", "0701");
  Add("/CN=Test Users/O=Other Org/C=CN", "0702");
  Add("/CN=test user/O=Example Org/C=CN", "0703");
  Add("/CN=Tester/OU=Signing/O=Example Org", "0704", KeyUsage::KeyEnciphermentOnly);
  const FilterCase kCases[] = {
      {"CN", "Test User", 0, {"Test User", "Test Users"}},
      {"CN", "Test", 0, {"Test User", "Test Users"}},
      {"CN", "test user", 0, {"test user"}},
      {"cn", "Test User", 1004, {}},
      {"O", "Other", 0, {"Test Users"}},
      {"OU", "Signing", 1004, {}},  // not a candidate: no signature bit
      {"CN", "Nobody", 1004, {}},
      {"C", "CN", 0, {"Test User", "Test Users", "test user"}},
      {"", "ignored", 0, {"Test User", "Test Users", "test user"}},
      {nullptr, "ignored", 0, {"Test User", "Test Users", "test user"}},
  };
  for (const FilterCase& c : kCases) {
    SCOPED_TRACE(std::string(c.oid ? c.oid : "(null)") + "=" + c.dn);
    DialogRecorder recorder;
    ZmrProgramDialogAnswer(1);
    BstrResult r = ByDn(c.oid, c.dn);
    // Cases with one match or none never use the answer, so it is withdrawn before the next case.
    ZmrClearDialogProgram();
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.isNull, c.code != 0);
    // More than one expected line means the dialog must appear with exactly these lines; one or
    // none means it must stay away.
    if (c.lines.size() > 1) {
      EXPECT_EQ(recorder.shown, 1);
      EXPECT_EQ(recorder.lines, c.lines);
    } else {
      EXPECT_EQ(recorder.shown, 0);
    }
  }
}

TEST_F(SelectionTest, FilterArgumentsAreCheckedBeforeTheStoreIsOpened) {
  Add("/CN=Test User", "0801");
  // The armed failure serves as a probe: a call that returns before opening the store leaves it
  // armed, and the first call that does open the store answers 1002.
  ZmrFailNextCall("CertOpenStore");
  EXPECT_EQ(ByDn("CN", "").code, 1001);
  EXPECT_EQ(ByDn("CN", nullptr).code, 1001);
  // oid=dn with its terminator must fit 512 units: 2 + 1 + 509 + 1 does not.
  EXPECT_EQ(ByDn("CN", std::string(509, 'x').c_str()).code, 1012);
  // The armed failure was not used by the calls above.
  EXPECT_EQ(ByDn("CN", std::string(508, 'x').c_str()).code, 1002);
  // The failure is now spent. With 508 units the filter takes 2 + 1 + 508 + 1 = 512 and is
  // accepted, so the search runs and finds no match.
  EXPECT_EQ(ByDn("CN", std::string(508, 'x').c_str()).code, 1004);
  ZmrFailNextCall("CertOpenStore");
  EXPECT_EQ(ByDn(nullptr, nullptr).code, 1002);
  // A store that failed to open must not spoil the next selection; the single candidate is found
  // without a dialog.
  ScopedPCCERT_CONTEXT chosen = SelectSignerCert();
  EXPECT_NE(chosen.Get(), nullptr);
}

TEST_F(SelectionTest, ACertificateWhoseNameCannotBeReadIsPassedOver) {
  Add("/CN=Test User/O=First", "0d01");
  TestCert second = Add("/CN=Test User/O=Second", "0d02");
  struct Case {
    const char* function;
    const char* oid;
  };
  // The subject text for the filter, and the common name for every scan.
  static const Case kCases[] = {{"CertGetNameStringW", "CN"}, {"CertGetNameStringW", nullptr}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.oid != nullptr ? "subject text" : "common name");
    DialogRecorder recorder;
    // The failure strikes the first name read, which belongs to 0d01. That leaves 0d02 as the only
    // candidate, hence no dialog; without the failure both would match and the dialog would ask.
    ZmrFailNextCall(c.function);
    BstrResult r = ByDn(c.oid, "Test User");
    ZmrClearFaults();
    EXPECT_EQ(recorder.shown, 0);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, OpensslBase64OfFile(second.certPath));
  }
}

TEST_F(SelectionTest, TheSingleCandidateIsFoundAgainBySerialNotByName) {
  // Earlier certificates whose subjects contain the candidate's name but may not sign.
  Add("/CN=Test User/O=Encipher", "0901", KeyUsage::KeyEnciphermentOnly);
  Add("/CN=Test User Deputy", "0902", KeyUsage::KeyEnciphermentOnly);
  // A search of the store for the name "Test User" would meet 0901 first, and then 0902. Only a
  // search by serial arrives at 0903.
  TestCert candidate = Add("/CN=Test User/O=Signer", "0903");
  BstrResult r = ByDn(nullptr, nullptr);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, OpensslBase64OfFile(candidate.certPath));
  EXPECT_STREQ(SignState.szSerialHex, "0903");
}

TEST_F(SelectionTest, CandidatesWhoseNamesHoldQuotationMarksAreFoundAgain) {
  // The subject search sees such a value quoted, its inner quotation marks doubled.
  TestCert only = Add("/CN=Say \"Hi\"/O=Quoted", "0e01");
  BstrResult r = ByDn(nullptr, nullptr);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, OpensslBase64OfFile(only.certPath));
  EXPECT_STREQ(SignState.szSerialHex, "0e01");
  // Here the quotation marks open the value, where the first name has them inside. The dialog must
  // show both names plain, although in the subject text the first one reads "Say ""Hi""".
  TestCert second = Add("/CN=\"Q\" Two", "0e02");
  for (int k : {1, 2}) {
    SCOPED_TRACE(k);
    DialogRecorder recorder;
    ZmrProgramDialogAnswer(k);
    r = ByDn(nullptr, nullptr);
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"Say \"Hi\"", "\"Q\" Two"}));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, OpensslBase64OfFile((k == 1 ? only : second).certPath));
  }
}

TEST_F(SelectionTest, CandidatesWithoutOrWithVeryLongCommonNames) {
  const std::string longName(200, 'N');
  // The files are written straight into the store directory without Add, so the directory must be
  // made first. The number at the start of each name sets the expected order of the lines.
  std::filesystem::create_directories(home.StoreDir());
  WriteFileBytes(home.StoreDir() + "999998-long.cer",
                 BuildLongNameCert({{"CN", longName}, {"O", "Long"}}, "0a01"));
  WriteFileBytes(home.StoreDir() + "999999-nocn.cer", BuildLongNameCert({{"O", "No CN"}}, "0a02"));
  for (int k : {1, 2}) {
    SCOPED_TRACE(k);
    DialogRecorder recorder;
    ZmrProgramDialogAnswer(k);
    EXPECT_EQ(SignerSerial(), k == 1 ? "0a01" : "0a02");
    // A certificate without a common name stays a candidate and shows as an empty line, which can
    // still be chosen.
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{longName, ""}));
  }
}

// The filter reads each subject whole, in one buffer that a walk widens for a long subject and
// keeps for the shorter ones after it: 511 units fill it exactly, 611 do not fit.
TEST_F(SelectionTest, TheFilterReadsLongSubjectsWhole) {
  std::filesystem::create_directories(home.StoreDir());
  // "CN=" and 500 letters, ", " and "O=Wide" make 3 + 500 + 2 + 6 = 511 units; with 600 letters
  // the sum is 611.
  const std::string fits(500, 'F'), wide(600, 'W');
  WriteFileBytes(home.StoreDir() + "999995-fits.cer",
                 BuildLongNameCert({{"CN", fits}, {"O", "Wide"}}, "0b01"));
  WriteFileBytes(home.StoreDir() + "999996-wide.cer",
                 BuildLongNameCert({{"CN", wide}, {"O", "Wide"}}, "0b02"));
  WriteFileBytes(home.StoreDir() + "999997-other.cer",
                 BuildLongNameCert({{"CN", wide}, {"O", "Narrow"}}, "0b03"));
  WriteFileBytes(home.StoreDir() + "999998-short.cer",
                 BuildLongNameCert({{"CN", "Short"}, {"O", "Wide"}}, "0b04"));
  DialogRecorder recorder;
  ZmrProgramDialogAnswer(3);
  BstrResult r = ByDn("O", "Wide");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(recorder.lines, (std::vector<std::string>{fits, wide, "Short"}));
  EXPECT_STREQ(SignState.szSerialHex, "0b04");
}

TEST_F(SelectionTest, MoreThan128CandidatesGrowTheTable) {
  for (int i = 1; i <= 130; ++i) {
    char serial[8];
    // Starting from 0x1000 keeps each serial at four digits: the first is 1001, and the 130th is
    // 0x1000 + 0x82, the "1082" expected below.
    std::snprintf(serial, sizeof serial, "%04x", 0x1000 + i);
    Add("/CN=Many " + std::to_string(i), serial);
  }
  DialogRecorder recorder;
  ZmrProgramDialogAnswer(130);
  BstrResult r = ByDn("CN", "Many");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(recorder.lines.size(), 130u);
  EXPECT_EQ(recorder.lines.back(), "Many 130");
  EXPECT_STREQ(SignState.szSerialHex, "1082");
}

// 3070 bytes give 1024 Base64 groups, 4096 characters, where 3069 would give 4092. The code
// concerns only the returned text: the selection itself has been made and stays remembered.
TEST_F(SelectionTest, ALargeCertificateIsRememberedButGives1010) {
  TestCert large = Add("/CN=Large", "0b01", KeyUsage::DigitalSignature, 3070);
  ASSERT_EQ(large.der.size(), 3070u);
  BstrResult r = ByDn("CN", "Large");
  EXPECT_TRUE(r.isNull);
  EXPECT_EQ(r.code, 1010);
  EXPECT_STREQ(SignState.szSerialHex, "0b01");
}

TEST_F(SelectionTest, ACandidateGoneBeforeItIsFoundAgainGives1004) {
  Add("/CN=Alice", "0c01");
  Add("/CN=Bob", "0c02");
  // The search that finds the chosen line again fails, as if the certificate had left the store.
  ZmrProgramDialogAnswer(1);
  ZmrFailNextCall("CertFindCertificateInStore");
  SignState.nLastError = 0;
  EXPECT_EQ(SignerSerial(), "");
  EXPECT_EQ(SignState.nLastError, 1004);
}

}  // namespace
