/*
 * Tests the conversions between BSTRs and byte strings. BstrToAnsi and AnsiToBstr depend on the
 * ANSI code page, which the table cases set before converting; BstrToUtf8 and WidenUtf8 must give
 * UTF-8 results under any page, so their tables run with a different one set. The cases
 * concentrate on text that does not map cleanly: embedded NULs, unpaired surrogates, malformed
 * bytes and characters the page lacks. Failures show as a null result or a count of 0, and some
 * are provoked by armed platform faults.
 */
#include "encoding/text_conv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host/base/fault.h"
#include "tests/support/ansi_code_page.h"
#include "platform/scoped_bstr.h"

namespace {

using namespace std::string_literals;

// The length is passed explicitly, so a NUL inside the text becomes part of the BSTR;
// SysAllocString would stop there.
ScopedBstr MakeBstr(const std::u16string& text) {
  return ScopedBstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

// Takes the length from the BSTR itself, not from the first NUL, so surplus units would show up in
// a comparison. The tests check for null before calling it.
std::u16string FromBstr(BSTR b) { return std::u16string(b, SysStringLen(b)); }

// Clears the faults when a test is left early by a failed assertion too. The tests that use it
// have no fixture whose TearDown could do so.
class FaultGuard {
 public:
  ~FaultGuard() { ZmrClearFaults(); }
};

// ---- BstrToAnsi ----
// Expected bytes are those of the code pages' published tables (as the iconv command line
// gives them): U+5F20 U+4E09 is D5C5 C8FD in GBK, U+00E9 is E9 in windows-1252.

struct AnsiCase {
  const char* name;
  const char* codePage;  // ZEMRIK_ANSI_CODEPAGE, null for the default
  std::u16string text;
  std::string bytes;  // without the terminator
};
void PrintTo(const AnsiCase& c, std::ostream* os) { *os << c.name; }

// The text ends at its first NUL. What the page cannot express becomes a question mark, one for a
// whole surrogate pair: U+1F600 is two units but gives a single "?". In UTF-8 an unpaired
// surrogate becomes EF BF BD, the encoding of U+FFFD, whereas GBK gives "?" for it.
const AnsiCase kAnsiCases[] = {
    {"ascii_default", nullptr, u"abc", "abc"},
    {"empty", nullptr, u"", ""},
    {"embedded_nul_cuts", nullptr, u"ab\0cd"s, "ab"},
    {"leading_nul_gives_empty", nullptr, u"\0abc"s, ""},
    {"default_is_utf8", nullptr, u"\u00e9\u5f20", "\xC3\xA9\xE5\xBC\xA0"},
    {"unpaired_surrogate_utf8", nullptr, u"a\xD800z", "a\xEF\xBF\xBDz"},
    {"gbk_chinese", "936", u"\u5f20\u4e09", "\xD5\xC5\xC8\xFD"},
    {"gbk_by_name", "GBK", u"\u5f20\u4e09", "\xD5\xC5\xC8\xFD"},
    {"gbk_pinyin_letter", "936", u"\u00e9", "\xA8\xA6"},
    {"gbk_lacks_thai", "936", u"a\u0e01b", "a?b"},
    {"gbk_unpaired_surrogate", "936", u"a\xDC00", "a?"},
    {"gbk_embedded_nul", "936", u"\u5f20\0\u4e09"s, "\xD5\xC5"},
    {"win1252_latin", "1252", u"caf\u00e9 \u20ac", "caf\xE9 \x80"},
    {"win1252_by_name", "windows-1252", u"\u00e9", "\xE9"},
    {"win1252_lacks_chinese", "1252", u"\u5f20.txt", "?.txt"},
    {"win1252_non_bmp", "1252", u"x\U0001F600y", "x?y"},
};

class BstrToAnsiTest : public testing::TestWithParam<AnsiCase> {};

TEST_P(BstrToAnsiTest, ConvertsUpToFirstNul) {
  const AnsiCase& c = GetParam();
  // Must be set before the conversion, as the expected bytes hold only under this page.
  AnsiCodePage cp(c.codePage);
  ScopedBstr text = MakeBstr(c.text);
  std::unique_ptr<char[]> bytes = BstrToAnsi(text.Get());
  // Stops the test here, because building a std::string from a null pointer is undefined.
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes.get()), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, BstrToAnsiTest, testing::ValuesIn(kAnsiCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BstrToAnsi, NullGivesNoString) { EXPECT_EQ(BstrToAnsi(nullptr), nullptr); }

// A character outside the ANSI code page changes, so the reverse conversion differs.
TEST(BstrToAnsi, CharacterOutsideCodePageDoesNotComeBack) {
  AnsiCodePage cp("1252");
  ScopedBstr text = MakeBstr(u"\u5f20\u4e09.txt");
  auto bytes = BstrToAnsi(text.Get());
  ASSERT_NE(bytes, nullptr);
  ScopedBstr back(AnsiToBstr(bytes.get()));
  ASSERT_NE(back.Get(), nullptr);
  // The two Chinese characters were lost on the way out, each leaving a question mark that is now
  // an ordinary character.
  EXPECT_EQ(FromBstr(back.Get()), u"??.txt");
}

TEST(BstrToAnsi, EitherPlatformPassFailingGivesNoString) {
  FaultGuard guard;
  ScopedBstr text = MakeBstr(u"abc");
  // The last argument of ZmrFailNextCall is the number of calls let through first. 0 fails the
  // first pass, 1 lets it succeed and fails the second.
  for (int skip : {0, 1}) {
    SCOPED_TRACE(skip);
    ZmrFailNextCall("WideCharToMultiByte", 0, skip);
    EXPECT_EQ(BstrToAnsi(text.Get()), nullptr);
    ZmrClearFaults();
  }
  // With the faults cleared the same text converts, so the null results above came from the
  // faults.
  EXPECT_NE(BstrToAnsi(text.Get()), nullptr);
}

// ---- BstrToUtf8 ----

struct Utf8Case {
  const char* name;
  std::u16string text;
  int count;          // including the terminator
  std::string bytes;  // the count bytes
};
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

// The counts include the terminator: the surrogate pair takes 4 + 1 = 5 bytes, and the unpaired
// unit with its exclamation mark 3 + 1 + 1 = 5. Text after an embedded NUL is neither counted nor
// written.
const Utf8Case kUtf8Cases[] = {
    {"empty", u"", 1, "\0"s},
    {"ascii", u"abc", 4, "abc\0"s},
    {"e_acute", u"\u00e9", 3, "\xC3\xA9\0"s},
    {"cjk", u"\u5f20", 4, "\xE5\xBC\xA0\0"s},
    {"surrogate_pair_four_bytes", u"\U0001F600", 5, "\xF0\x9F\x98\x80\0"s},
    {"embedded_nul_cuts", u"a\0b"s, 2, "a\0"s},
    {"unpaired_high_replaced", u"\xD83D!", 5, "\xEF\xBF\xBD!\0"s},
    {"unpaired_low_replaced", u"\xDE00", 4, "\xEF\xBF\xBD\0"s},
};

class BstrToUtf8Test : public testing::TestWithParam<Utf8Case> {};

// The caller's two steps: ask for n, then convert into n zeroed bytes.
TEST_P(BstrToUtf8Test, CountThenBytes) {
  const Utf8Case& c = GetParam();
  AnsiCodePage cp("936");  // UTF-8 whatever the ANSI code page
  ScopedBstr text = MakeBstr(c.text);
  // A null output only asks for the size. The second call must return the same number, or the
  // caller's buffer would not fit the text.
  const int n = BstrToUtf8(text.Get(), nullptr, 0);
  ASSERT_EQ(n, c.count);
  std::string out(static_cast<std::size_t>(n), '\0');
  EXPECT_EQ(BstrToUtf8(text.Get(), out.data(), n), n);
  EXPECT_EQ(out, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, BstrToUtf8Test, testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BstrToUtf8, NullBstrGivesZero) {
  char out[4] = {};
  EXPECT_EQ(BstrToUtf8(nullptr, nullptr, 0), 0);
  EXPECT_EQ(BstrToUtf8(nullptr, out, 4), 0);
}

TEST(BstrToUtf8, ShortBufferGivesZero) {
  ScopedBstr text = MakeBstr(u"\u00e9");
  // U+00E9 needs two bytes and the terminator, so two bytes are one too few. The result is then 0,
  // not a shortened text.
  char out[2] = {};
  EXPECT_EQ(BstrToUtf8(text.Get(), out, 2), 0);
}

TEST(BstrToUtf8, NullOutputIsAQueryWhateverTheSize) {
  ScopedBstr text = MakeBstr(u"abc");
  EXPECT_EQ(BstrToUtf8(text.Get(), nullptr, 100), 4);
}

// ---- WidenUtf8 ----

TEST(WidenUtf8, CertificateSizedTextFillsTheBuffer) {
  // 4095 characters and the terminator use all 4096 units of the buffer, the largest text that
  // passes.
  std::string text(4095, 'Q');
  text[4094] = '=';
  std::vector<WCHAR> buffer(4096);
  // The buffer is only working space. The returned BSTR is an allocation of its own, which
  // ScopedBstr frees.
  ScopedBstr b(WidenUtf8(text.c_str(), buffer.data(), 4096));
  ASSERT_NE(b.Get(), nullptr);
  ASSERT_EQ(SysStringLen(b.Get()), 4095u);
  EXPECT_EQ(FromBstr(b.Get()), std::u16string(text.begin(), text.end()));
}

TEST(WidenUtf8, TextWithoutRoomForTerminatorFails) {
  const std::string text(4096, 'Q');
  std::vector<WCHAR> buffer(4096);
  EXPECT_EQ(WidenUtf8(text.c_str(), buffer.data(), 4096), nullptr);
}

struct WidenCase {
  const char* name;
  std::string text;
  std::u16string wide;
};
void PrintTo(const WidenCase& c, std::ostream* os) { *os << c.name; }

// In the malformed case FF can never occur in UTF-8, and C3 opens a two-byte sequence that z does
// not continue. Each becomes one U+FFFD, and the z is kept.
const WidenCase kWidenCases[] = {
    {"empty", "", u""},
    {"hex", "0a1b2c", u"0a1b2c"},
    {"utf8", "\xC3\xA9\xE5\xBC\xA0", u"\u00e9\u5f20"},
    {"malformed_replaced", "a\xFF\xC3z", u"a\uFFFD\uFFFDz"},
};

class WidenUtf8Test : public testing::TestWithParam<WidenCase> {};

TEST_P(WidenUtf8Test, MakesBstrWithoutTerminator) {
  const WidenCase& c = GetParam();
  // Read as windows-1252, the bytes C3 A9 would give two characters instead of U+00E9, so a wrong
  // page would be noticed.
  AnsiCodePage cp("1252");  // UTF-8 whatever the ANSI code page
  WCHAR buffer[256];
  ScopedBstr b(WidenUtf8(c.text.c_str(), buffer, 256));
  ASSERT_NE(b.Get(), nullptr);
  EXPECT_EQ(FromBstr(b.Get()), c.wide);
}

INSTANTIATE_TEST_SUITE_P(Cases, WidenUtf8Test, testing::ValuesIn(kWidenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WidenUtf8, NoTextOrNoBufferGivesNoBstr) {
  WCHAR buffer[8];
  EXPECT_EQ(WidenUtf8(nullptr, buffer, 8), nullptr);
  EXPECT_EQ(WidenUtf8("abc", nullptr, 8), nullptr);
  EXPECT_EQ(WidenUtf8("abc", buffer, 0), nullptr);
}

// ---- AnsiToBstr ----

struct ToBstrCase {
  const char* name;
  const char* codePage;
  std::string bytes;
  std::u16string wide;
};
void PrintTo(const ToBstrCase& c, std::ostream* os) { *os << c.name; }

// Damaged input is replaced, not refused, and the replacement depends on the page: malformed UTF-8
// gives U+FFFD, while a GBK lead byte without its second byte gives "?". Byte 81, undefined in
// windows-1252, passes through as U+0081. An empty string gives a BSTR of length 0, in contrast to
// a null pointer, which gives none.
const ToBstrCase kToBstrCases[] = {
    {"empty_gives_empty_bstr", nullptr, "", u""},
    {"version", nullptr, "2.1.0.1", u"2.1.0.1"},
    {"default_utf8", nullptr, "\xC3\xA9", u"\u00e9"},
    {"default_malformed_replaced", nullptr, "\xC3(", u"\uFFFD("},
    {"gbk", "936", "\xD5\xC5\xC8\xFD", u"\u5f20\u4e09"},
    {"gbk_euro", "936", "\x80", u"\u20ac"},
    {"gbk_cut_lead_byte", "936", "a\xD5", u"a?"},
    {"win1252", "1252", "caf\xE9", u"caf\u00e9"},
    {"win1252_euro", "1252", "\x80", u"\u20ac"},
    {"win1252_undefined_byte", "1252", "\x81", u"\u0081"},
    {"base64_any_code_page", "936", "YWJj+/==", u"YWJj+/=="},
};

class AnsiToBstrTest : public testing::TestWithParam<ToBstrCase> {};

TEST_P(AnsiToBstrTest, ConvertsInThreadCodePage) {
  const ToBstrCase& c = GetParam();
  AnsiCodePage cp(c.codePage);
  ScopedBstr b(AnsiToBstr(c.bytes.c_str()));
  ASSERT_NE(b.Get(), nullptr);
  // The length does not count the closing NUL unit, which is checked separately below.
  EXPECT_EQ(SysStringLen(b.Get()), c.wide.size());
  EXPECT_EQ(FromBstr(b.Get()), c.wide);
  EXPECT_EQ(b.Get()[c.wide.size()], 0) << "a BSTR ends in a NUL unit";
}

INSTANTIATE_TEST_SUITE_P(Cases, AnsiToBstrTest, testing::ValuesIn(kToBstrCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AnsiToBstr, NullGivesNullBstr) { EXPECT_EQ(AnsiToBstr(nullptr), nullptr); }

TEST(AnsiToBstr, FailingOrDisagreeingPassGivesNullBstr) {
  FaultGuard guard;
  // 0 fails the first MultiByteToWideChar pass and 1 the second. Neither may hand out a partly
  // filled BSTR.
  for (int skip : {0, 1}) {
    SCOPED_TRACE(skip);
    ZmrFailNextCall("MultiByteToWideChar", 0, skip);
    EXPECT_EQ(AnsiToBstr("abc"), nullptr);
    ZmrClearFaults();
  }
}

}  // namespace
