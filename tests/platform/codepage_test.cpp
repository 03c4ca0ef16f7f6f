// The host's code-page functions against the behaviour Microsoft documents for flags 0.
// Legacy bytes are those of the code pages' published tables (as the iconv command line gives
// them); the replacement of malformed UTF-8 follows the Unicode Standard's maximal-subpart
// practice (as Python's "replace" decoder applies it).
#include "platform/win.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host/base/fault.h"
#include "tests/support/ansi_code_page.h"

namespace {

using namespace std::string_literals;

// Checks both directions of code-page conversion, along with GetACP, against fixed tables of text,
// bytes and error codes. The table-driven tests take a row, set the ANSI code page through an
// AnsiCodePage object, ask for the size, convert into an exact buffer and then into one that is a
// unit short. The remaining tests cover short output, long runs, refused arguments, round trips
// and injected faults. The ANSI setting and the thread's last error are shared state, so the
// AnsiCodePage must exist before the first conversion, and the last error is cleared before a call
// whose error is checked.
constexpr UINT kAnsiPages[] = {CP_ACP, CP_THREAD_ACP};

// ---- GetACP and the environment variable ----

struct AcpCase {
  const char* value;  // null: unset
  UINT codePage;
};

// Code pages 936 and 1252 are accepted by number or by name in either case. The other values fall
// back to UTF-8, 65001, even 437, which is a real code page number but not one offered here.
const AcpCase kAcpCases[] = {
    {nullptr, 65001}, {"936", 936},           {"GBK", 936},           {"gbk", 936},
    {"1252", 1252},   {"windows-1252", 1252}, {"Windows-1252", 1252}, {"65001", 65001},
    {"", 65001},      {"437", 65001},         {"latin1", 65001},
};

TEST(GetACP, FollowsTheEnvironmentAtEachCall) {
  for (const AcpCase& c : kAcpCases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // The value changes between rows within one process, so a GetACP that remembered its first
    // answer, 65001, would fail at the second row, which expects 936.
    AnsiCodePage cp(c.value);
    EXPECT_EQ(GetACP(), c.codePage);
  }
}

// ---- WideCharToMultiByte ----

struct WideCase {
  // One conversion from UTF-16. The expected bytes include the terminator only when the input's
  // length covers it, which is the case for -1 but not for a plain count.
  const char* name;
  const char* ansi;  // ZEMRIK_ANSI_CODEPAGE
  UINT codePage;
  std::u16string text;
  int length;         // -1: up to and including the terminator
  std::string bytes;  // the full result
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name; otherwise a
// failure would dump the raw bytes of the struct.
void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

// The s suffix keeps embedded zeros: "abc\0"s has four bytes, while the plain literal would end at
// the zero. Lengths count UTF-16 units, so U+1F600 needs 2, and a length of 1 leaves a lone high
// surrogate that becomes U+FFFD, bytes EF BF BD. In the legacy pages an unmappable character
// becomes one "?", also when it takes two units. Literals are split after a hex escape where the
// next letter would otherwise be read as another hex digit.
const WideCase kWideCases[] = {
    {"utf8_ascii_terminated", nullptr, CP_UTF8, u"abc", -1, "abc\0"s},
    {"utf8_ascii_counted", nullptr, CP_UTF8, u"abc", 3, "abc"},
    {"utf8_counted_keeps_nul", nullptr, CP_UTF8, u"a\0b"s, 3, "a\0b"s},
    {"utf8_terminated_stops_at_nul", nullptr, CP_UTF8, u"a\0b"s, -1, "a\0"s},
    {"utf8_two_bytes", nullptr, CP_UTF8, u"\u00e9", -1, "\xC3\xA9\0"s},
    {"utf8_three_bytes", nullptr, CP_UTF8, u"\u20ac", 1, "\xE2\x82\xAC"},
    {"utf8_pair_four_bytes", nullptr, CP_UTF8, u"\U0001F600", 2, "\xF0\x9F\x98\x80"},
    {"utf8_lone_high", nullptr, CP_UTF8, u"\xD800", 1, "\xEF\xBF\xBD"},
    {"utf8_lone_low", nullptr, CP_UTF8, u"\xDC00", 1, "\xEF\xBF\xBD"},
    {"utf8_high_then_letter", nullptr, CP_UTF8,
     u"\xD83D"
     u"a",
     2,
     "\xEF\xBF\xBD"
     "a"},
    {"utf8_pair_cut_by_length", nullptr, CP_UTF8, u"\U0001F600", 1, "\xEF\xBF\xBD"},
    {"utf8_reversed_pair", nullptr, CP_UTF8, u"\xDE00\xD83D", 2, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"acp_default_is_utf8", nullptr, CP_ACP, u"\u5f20", -1, "\xE5\xBC\xA0\0"s},
    {"gbk_through_acp", "936", CP_ACP, u"\u5f20\u4e09", -1, "\xD5\xC5\xC8\xFD\0"s},
    {"gbk_through_thread_acp", "GBK", CP_THREAD_ACP, u"\u5f20\u4e09", 2, "\xD5\xC5\xC8\xFD"},
    {"gbk_by_number", nullptr, 936, u"a\u5f20", 2, "a\xD5\xC5"},
    {"gbk_euro", "936", CP_ACP, u"\u20ac", 1, "\x80"},
    {"gbk_lacks_thai", "936", CP_ACP, u"\u0e01x", 2, "?x"},
    {"gbk_lone_surrogate", "936", CP_ACP, u"\xD800x", 2, "?x"},
    {"gbk_non_bmp_outside", "936", CP_ACP, u"\U0001F600", 2, "?"},
    {"win1252_latin", "1252", CP_ACP, u"caf\u00e9", -1, "caf\xE9\0"s},
    {"win1252_by_name", "windows-1252", CP_ACP, u"\u20ac\u2019", 2, "\x80\x92"},
    {"win1252_undefined_c1", "1252", CP_ACP, u"\u0081\u009d", 2, "\x81\x9D"},
    {"win1252_lacks_chinese", "1252", CP_ACP, u"\u5f20.txt", -1, "?.txt\0"s},
    {"win1252_by_number", nullptr, 1252, u"\u00e9", 1, "\xE9"},
};

class WideCharToMultiByteTest : public testing::TestWithParam<WideCase> {};

TEST_P(WideCharToMultiByteTest, SizeQueryThenConversion) {
  const WideCase& c = GetParam();
  AnsiCodePage cp(c.ansi);
  // This is the size the query must report, terminator included where the row has one. The size
  // comes from std::string, so zeros inside the bytes are counted as well.
  const int expected = static_cast<int>(c.bytes.size());
  EXPECT_EQ(
      WideCharToMultiByte(c.codePage, 0, c.text.data(), c.length, nullptr, 0, nullptr, nullptr),
      expected);
  // Size 0 with a buffer is a query too: nothing is written.
  std::string out(c.bytes.size() + 4, '#');
  EXPECT_EQ(
      WideCharToMultiByte(c.codePage, 0, c.text.data(), c.length, out.data(), 0, nullptr, nullptr),
      expected);
  EXPECT_EQ(out, std::string(c.bytes.size() + 4, '#'));
  // An exact buffer takes the bytes and nothing beyond them.
  EXPECT_EQ(WideCharToMultiByte(c.codePage, 0, c.text.data(), c.length, out.data(), expected,
                                nullptr, nullptr),
            expected);
  // The four marker bytes behind the result must survive, which shows that the call adds no
  // terminator of its own to a counted input.
  EXPECT_EQ(out, c.bytes + "####");
  // One byte short fails (a size of 0 would be a query).
  if (expected > 1) {
    // Clearing the last error first makes sure that the code read below was set by this call and
    // not left over from an earlier one.
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(c.codePage, 0, c.text.data(), c.length, out.data(), expected - 1,
                                  nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  }
}

// The row names become part of the test names, so they must be unique and consist of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, WideCharToMultiByteTest, testing::ValuesIn(kWideCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A short output keeps the whole characters that fit and nothing of the one that does not.
TEST(CodePages, ShortOutputHoldsWholeCharactersOnly) {
  {
    char out[8];
    std::memset(out, '#', sizeof(out));
    // The text needs seven bytes: three times two and the terminator. Of the three offered, the
    // first character takes two, and the third byte stays a marker because half a character is
    // never stored.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9\u00e9\u00e9", -1, out, 3, nullptr, nullptr),
              0);
    EXPECT_EQ(std::string(out, 8), "\xC3\xA9######");
  }
  {
    AnsiCodePage cp("936");
    char out[8];
    std::memset(out, '#', sizeof(out));
    // The same rule for a double-byte page: two characters need four bytes, three are offered, and
    // only the first character is stored.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u5f20\u4e09", 2, out, 3, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(out, 8), "\xD5\xC5######");
  }
  {
    WCHAR out[4] = {u'#', u'#', u'#', u'#'};
    // In this direction the unit that must not be split is a surrogate pair. After "a" one unit is
    // left, too little for the pair, so it stays untouched.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xF0\x9F\x98\x80", 5, out, 2), 0);
    EXPECT_EQ(std::u16string(out, 4), u"a###");
  }
}

// The runs taken many units at a time give what one character at a time gives, at every length
// around the run sizes and wherever a run stops; the inputs are exactly as long as their length,
// so a read past the end shows under the address sanitizer.
TEST(CodePages, RunsAgreeWithCharacterByCharacter) {
  // The four pieces take one, two, three and four bytes in UTF-8; the last one also takes two
  // UTF-16 units.
  const std::u16string pieces[] = {u"a", u"\u00e9", u"\u7b7e", u"\xd83d\xde00"};
  for (int length = 1; length <= 40; ++length) {
    for (int odd = 0; odd < 4; ++odd) {
      for (int at : {0, length / 2, length - 1}) {
        std::u16string text(static_cast<std::size_t>(length), u'q');
        // One unit is replaced by the piece, so with the surrogate pair the text grows by one:
        // length 40 gives 41 units and 39 + 4 = 43 bytes.
        text.replace(static_cast<std::size_t>(at), 1, pieces[odd]);
        std::string expected;
        for (std::size_t i = 0; i < text.size(); ++i) {
          // A high surrogate is passed together with its partner, since alone it would turn into
          // U+FFFD. The inputs hold whole pairs only, so the second unit is there whenever this
          // picks 2.
          const int units = text[i] >= 0xD800 && text[i] <= 0xDBFF ? 2 : 1;
          char one[8];
          const int k = WideCharToMultiByte(CP_UTF8, 0, text.data() + i, units, one, sizeof one,
                                            nullptr, nullptr);
          expected.append(one, static_cast<std::size_t>(k));
          // Skips the second half of a pair; the loop's own increment covers the first.
          i += static_cast<std::size_t>(units - 1);
        }
        SCOPED_TRACE(testing::Message()
                     << "length " << length << ", piece " << odd << " at " << at);
        // A vector's storage has no terminator behind the last unit, unlike a u16string, so
        // reading one unit too many leaves the allocation's contents.
        const std::vector<WCHAR> wide(text.begin(), text.end());
        const int n = static_cast<int>(wide.size());
        ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr),
                  static_cast<int>(expected.size()));
        std::vector<char> out(expected.size());
        ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(),
                                      static_cast<int>(out.size()), nullptr, nullptr),
                  static_cast<int>(expected.size()));
        EXPECT_EQ(std::string(out.begin(), out.end()), expected);
        // One short (a size of 0 would be a query): a failure.
        if (expected.size() < 2) continue;
        std::vector<char> shortOut(expected.size() - 1, '#');
        EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, shortOut.data(),
                                      static_cast<int>(shortOut.size()), nullptr, nullptr),
                  0);
        // Copied into a vector for the same reason, now for the bytes of the way back.
        const std::vector<char> bytes(expected.begin(), expected.end());
        std::vector<WCHAR> back(wide.size());
        ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                      back.data(), static_cast<int>(back.size())),
                  n);
        EXPECT_EQ(back, wide);
        // With a single unit, n - 1 would be 0 and the call below would turn into a size query and
        // succeed. This happens at length 1 for the pieces other than the pair.
        if (n < 2) continue;
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                      back.data(), n - 1),
                  0);
      }
    }
  }
}

// Only a size of 0 asks for the size; a null output with another size is a caller's mistake.
TEST(CodePages, NullOutputWithSizeIsRefused) {
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"abc", -1, nullptr, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(WideCharToMultiByte, UsedDefaultCharReportsReplacement) {
  AnsiCodePage cp("1252");
  // Both constants must follow the code page set above. The replacement character and the used
  // flag are tried on a legacy page because UTF-8 refuses a replacement character, as the error
  // table below expects.
  for (UINT page : kAnsiPages) {
    // The start value is neither TRUE nor FALSE, so the first check also proves that the call
    // writes the flag when nothing was replaced.
    BOOL used = -1;
    char out[8] = {};
    EXPECT_EQ(WideCharToMultiByte(page, 0, u"\u00e9", -1, out, 8, nullptr, &used), 2);
    EXPECT_EQ(used, FALSE);
    EXPECT_EQ(WideCharToMultiByte(page, 0, u"a\u5f20", -1, out, 8, nullptr, &used), 3);
    EXPECT_EQ(used, TRUE);
    EXPECT_STREQ(out, "a?");
    // A caller's own replacement takes the place of "?". The count stays 3: the letter, the
    // replacement and the terminator.
    EXPECT_EQ(WideCharToMultiByte(page, 0, u"a\u5f20", -1, out, 8, "*", &used), 3);
    EXPECT_STREQ(out, "a*");
  }
}

// One refused call, used for both directions. MultiByteToWideChar has no replacement character, so
// its test does not read defaultChar.
struct ErrorCase {
  const char* name;
  UINT codePage;
  DWORD flags;
  bool nullInput;
  int length;
  int outSize;
  bool defaultChar;
  DWORD error;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// A row spoils one argument and leaves the rest valid, so the expected error can have only one
// cause. Keep to that when adding rows: with two faults, the result would depend on the order in
// which the function checks its arguments.
const ErrorCase kWideErrors[] = {
    {"length_zero", CP_UTF8, 0, false, 0, 8, false, ERROR_INVALID_PARAMETER},
    {"length_below_minus_one", CP_UTF8, 0, false, -2, 8, false, ERROR_INVALID_PARAMETER},
    {"null_input", CP_UTF8, 0, true, -1, 8, false, ERROR_INVALID_PARAMETER},
    {"negative_size", CP_UTF8, 0, false, -1, -1, false, ERROR_INVALID_PARAMETER},
    {"unknown_code_page", 437, 0, false, -1, 8, false, ERROR_INVALID_PARAMETER},
    {"oem_code_page_not_provided", CP_OEMCP, 0, false, -1, 8, false, ERROR_INVALID_PARAMETER},
    {"utf8_with_default_char", CP_UTF8, 0, false, -1, 8, true, ERROR_INVALID_PARAMETER},
    {"utf8_with_flags", CP_UTF8, 0x80, false, -1, 8, false, ERROR_INVALID_FLAGS},
    {"legacy_with_flags", 1252, 0x400, false, -1, 8, false, ERROR_INVALID_FLAGS},
};

class WideCharToMultiByteErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(WideCharToMultiByteErrorTest, FailsWithDocumentedError) {
  const ErrorCase& c = GetParam();
  // The rows pass 8 as a valid size, so this array must not be smaller than that.
  char out[8];
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(c.codePage, c.flags, c.nullInput ? nullptr : u"abc", c.length, out,
                                c.outSize, c.defaultChar ? "?" : nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, WideCharToMultiByteErrorTest, testing::ValuesIn(kWideErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- MultiByteToWideChar ----

struct MultiCase {
  const char* name;
  const char* ansi;
  UINT codePage;
  std::string bytes;
  int length;
  std::u16string text;
};
void PrintTo(const MultiCase& c, std::ostream* os) { *os << c.name; }

// Malformed UTF-8 is replaced piece by piece. A sequence that was valid as far as it went gives
// one U+FFFD, so E2 82 at the end yields one, and F0 9F 98 before "A" yields one followed by the
// "A". Bytes that cannot begin or continue a valid sequence count singly: C0 AF gives two and ED
// A0 80 gives three. In code page 936 a lead byte without its second byte becomes "?" instead, and
// it must not swallow the terminator after it.
const MultiCase kMultiCases[] = {
    {"utf8_ascii_terminated", nullptr, CP_UTF8, "abc", -1, u"abc\0"s},
    {"utf8_ascii_counted", nullptr, CP_UTF8, "abc", 3, u"abc"},
    {"utf8_counted_keeps_nul", nullptr, CP_UTF8, "a\0b"s, 3, u"a\0b"s},
    {"utf8_two_bytes", nullptr, CP_UTF8, "\xC3\xA9", 2, u"\u00e9"},
    {"utf8_four_bytes", nullptr, CP_UTF8, "\xF0\x9F\x98\x80", 4, u"\U0001F600"},
    {"utf8_highest", nullptr, CP_UTF8, "\xF4\x8F\xBF\xBF", 4, u"\U0010FFFF"},
    {"utf8_invalid_byte", nullptr, CP_UTF8, "a\xFFz", 3, u"a\uFFFDz"},
    {"utf8_stray_continuation", nullptr, CP_UTF8, "\x80", 1, u"\uFFFD"},
    {"utf8_cut_at_end", nullptr, CP_UTF8, "\xC3", 1, u"\uFFFD"},
    {"utf8_cut_before_letter", nullptr, CP_UTF8,
     "\xC3"
     "A",
     2, u"\uFFFDA"},
    {"utf8_cut_three_byte", nullptr, CP_UTF8, "\xE2\x82", 2, u"\uFFFD"},
    {"utf8_cut_four_byte_letter", nullptr, CP_UTF8,
     "\xF0\x9F\x98"
     "A",
     4, u"\uFFFDA"},
    {"utf8_overlong_two", nullptr, CP_UTF8, "\xC0\xAF", 2, u"\uFFFD\uFFFD"},
    {"utf8_overlong_three", nullptr, CP_UTF8, "\xE0\x80\xAF", 3, u"\uFFFD\uFFFD\uFFFD"},
    {"utf8_encoded_surrogate", nullptr, CP_UTF8, "\xED\xA0\x80", 3, u"\uFFFD\uFFFD\uFFFD"},
    {"utf8_above_max", nullptr, CP_UTF8, "\xF4\x90\x80\x80", 4, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"utf8_cut_by_terminator", nullptr, CP_UTF8, "\xE2\x82", -1, u"\uFFFD\0"s},
    {"acp_default_is_utf8", nullptr, CP_ACP, "\xE5\xBC\xA0", -1, u"\u5f20\0"s},
    {"gbk_through_acp", "936", CP_ACP, "\xD5\xC5\xC8\xFD", -1, u"\u5f20\u4e09\0"s},
    {"gbk_through_thread_acp", "GBK", CP_THREAD_ACP, "a\xD5\xC5", 3, u"a\u5f20"},
    {"gbk_by_number", nullptr, 936, "\xD5\xC5", 2, u"\u5f20"},
    {"gbk_euro", "936", CP_ACP, "\x80", 1, u"\u20ac"},
    {"gbk_cut_lead_byte", "936", CP_ACP, "a\xD5", 2, u"a?"},
    {"gbk_lead_byte_before_nul", "936", CP_ACP, "a\xD5", -1, u"a?\0"s},
    {"win1252_latin", "1252", CP_ACP, "caf\xE9", -1, u"caf\u00e9\0"s},
    {"win1252_by_name", "windows-1252", CP_ACP, "\x80\x92", 2, u"\u20ac\u2019"},
    {"win1252_undefined_c1", "1252", CP_ACP, "\x81\x8D\x8F\x90\x9D", 5,
     u"\u0081\u008d\u008f\u0090\u009d"},
    {"win1252_by_number", nullptr, 1252, "\xE9", 1, u"\u00e9"},
};

class MultiByteToWideCharTest : public testing::TestWithParam<MultiCase> {};

TEST_P(MultiByteToWideCharTest, SizeQueryThenConversion) {
  const MultiCase& c = GetParam();
  AnsiCodePage cp(c.ansi);
  const int expected = static_cast<int>(c.text.size());
  EXPECT_EQ(MultiByteToWideChar(c.codePage, 0, c.bytes.data(), c.length, nullptr, 0), expected);
  std::u16string out(c.text.size() + 2, u'#');
  // Size 0 makes this a query even with a buffer present, so the markers compared next must all
  // still be there.
  EXPECT_EQ(MultiByteToWideChar(c.codePage, 0, c.bytes.data(), c.length, out.data(), 0), expected);
  EXPECT_EQ(out, std::u16string(c.text.size() + 2, u'#'));
  // The size is given in UTF-16 units, not bytes. The two marker units behind it show whether
  // anything is written beyond the count.
  EXPECT_EQ(MultiByteToWideChar(c.codePage, 0, c.bytes.data(), c.length, out.data(), expected),
            expected);
  EXPECT_EQ(out, c.text + u"##");
  if (expected > 1) {
    SetLastError(0);
    EXPECT_EQ(
        MultiByteToWideChar(c.codePage, 0, c.bytes.data(), c.length, out.data(), expected - 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MultiByteToWideCharTest, testing::ValuesIn(kMultiCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Flags are refused for CP_ACP as well as for an explicit UTF-8, with ERROR_INVALID_FLAGS and not
// the general parameter error.
const ErrorCase kMultiErrors[] = {
    {"length_zero", CP_UTF8, 0, false, 0, 8, false, ERROR_INVALID_PARAMETER},
    {"length_below_minus_one", CP_UTF8, 0, false, -5, 8, false, ERROR_INVALID_PARAMETER},
    {"null_input", CP_UTF8, 0, true, -1, 8, false, ERROR_INVALID_PARAMETER},
    {"negative_size", CP_UTF8, 0, false, -1, -1, false, ERROR_INVALID_PARAMETER},
    {"unknown_code_page", 850, 0, false, -1, 8, false, ERROR_INVALID_PARAMETER},
    {"utf8_with_flags", CP_UTF8, 0x08, false, -1, 8, false, ERROR_INVALID_FLAGS},
    {"acp_with_flags", CP_ACP, 0x02, false, -1, 8, false, ERROR_INVALID_FLAGS},
};

class MultiByteToWideCharErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(MultiByteToWideCharErrorTest, FailsWithDocumentedError) {
  const ErrorCase& c = GetParam();
  WCHAR out[8];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.nullInput ? nullptr : "abc", c.length, out,
                                c.outSize),
            0);
  EXPECT_EQ(GetLastError(), c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, MultiByteToWideCharErrorTest, testing::ValuesIn(kMultiErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CodePages, SameBufferForInputAndOutputIsRefused) {
  char bytes[8] = "abc";
  SetLastError(0);
  // The eight bytes have room for the four units of "abc" and its terminator, so the size is no
  // reason to fail; only the shared address is.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, bytes, -1, reinterpret_cast<WCHAR*>(bytes), 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A legacy round trip keeps what the code page holds and loses what it lacks.
TEST(CodePages, LegacyRoundTrip) {
  struct Case {
    const char* ansi;
    std::u16string text;
    std::u16string back;
  };
  // Code page 936 holds the accented letter as well as the Chinese ones but not the Thai
  // character; 1252 holds the Western letters and the euro but no Chinese. What is lost comes back
  // as a literal question mark, because the way back cannot tell a replacement from a real one.
  const Case cases[] = {
      {"936", u"\u5f20\u4e09 abc \u00e9", u"\u5f20\u4e09 abc \u00e9"},
      {"936", u"\u5f20\u0e01", u"\u5f20?"},
      {"1252", u"\u00c5ngstr\u00f6m \u20ac", u"\u00c5ngstr\u00f6m \u20ac"},
      {"1252", u"\u00e9\u5f20", u"\u00e9?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ansi);
    AnsiCodePage cp(c.ansi);
    char bytes[64];
    // Length -1 converts the terminator too, and the second conversion relies on finding it when
    // it is given -1 in turn.
    const int n = WideCharToMultiByte(CP_ACP, 0, c.text.c_str(), -1, bytes, 64, nullptr, nullptr);
    ASSERT_GT(n, 0);
    WCHAR back[64];
    const int m = MultiByteToWideChar(CP_ACP, 0, bytes, -1, back, 64);
    ASSERT_GT(m, 0);
    // The count includes the terminator, so one is taken off before comparing with the plain text.
    EXPECT_EQ(std::u16string(back, static_cast<std::size_t>(m - 1)), c.back);
  }
}

TEST(CodePages, LongTextCrossesIconvBatches) {
  AnsiCodePage cp("936");
  std::u16string text;
  std::string gbk;
  // Every seventh character, starting with the first, is missing from the code page and shrinks to
  // a single "?". The 429 replacements and 2571 two-byte characters make 5571 bytes. The single
  // bytes keep shifting the pairs between even and odd offsets, so a batch limit is likely to fall
  // inside a character somewhere.
  for (int i = 0; i < 3000; ++i) {
    text += (i % 7 == 0) ? u"\u0e01" : u"\u5f20";
    gbk += (i % 7 == 0) ? "?" : "\xD5\xC5";
  }
  std::string out(gbk.size(), '\0');
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                static_cast<int>(out.size()), nullptr, nullptr),
            static_cast<int>(gbk.size()));
  EXPECT_EQ(out, gbk);
  std::u16string wide(text.size(), u'\0');
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, gbk.data(), static_cast<int>(gbk.size()), wide.data(),
                                static_cast<int>(wide.size())),
            static_cast<int>(text.size()));
  // The way back has as many units as the original, since each "?" stands for one lost character.
  std::u16string expected = text;
  for (auto& u : expected) {
    if (u == u'\u0e01') u = u'?';
  }
  EXPECT_EQ(wide, expected);
}

TEST(CodePages, FaultHookFailsTheNextCall) {
  // The fault is armed for a function by its name and carries the error that function will report.
  ZmrFailNextCall("MultiByteToWideChar", ERROR_NO_UNICODE_TRANSLATION);
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  // The fault is used up by the previous call, so the same query now works and counts three
  // letters and the terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
  // Clears whatever might still be armed, so that no later test in this process meets a planted
  // failure.
  ZmrClearFaults();
}

}  // namespace
