/*
 * Pins down the results of Base64Encode and Base64Decode, including how far they write. Tables of
 * named cases feed one parameterized test for each direction, and random byte strings are compared
 * with OpenSSL's encoder in both directions. Output buffers are larger than the capacity passed
 * and prefilled with a guard value, so a byte written past the expected end is noticed. Negative
 * results tell failures apart; what has been written by then differs, as the encoder writes
 * nothing while the decoder may keep groups already decoded.
 */
#include "encoding/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/hex.h"

namespace {

using namespace std::string_literals;

// Encoded text is ASCII and padding is decoded to zero bytes, so neither can be mistaken for this
// value.
constexpr unsigned char kGuard = 0xAA;

// OpenSSL's encoder: the reference text for any byte string.
std::string OpenSslEncode(const std::vector<unsigned char>& bytes) {
  // Four characters for every started group of three bytes, plus the NUL that EVP_EncodeBlock
  // adds. Four input bytes need 4 * 2 + 1 = 9; the returned count is 8, and the resize drops the
  // NUL.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::vector<unsigned char> RandomBytes(std::size_t n, unsigned seed) {
  // A fixed seed makes the bytes the same on every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  std::vector<unsigned char> bytes(n);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  return bytes;
}

// ---- Base64Encode ----

struct EncodeCase {
  const char* name;
  std::string input;
  std::int32_t n;  // as passed; 0 or less means NUL-terminated
  std::int32_t capacity;
  // Characters without the terminator on success, -2 when the capacity cannot hold text and
  // terminator.
  std::int32_t result;
  std::string text;  // what is written before the terminator (nothing when result < 0)
};
// GoogleTest finds this function through the argument's namespace and prints the case name instead
// of the raw bytes of the structure.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

// The capacity includes the terminator: "foobar" makes 8 characters, so 9 is enough and 8 gives
// -2. Even empty input needs one byte. Inputs with a NUL inside carry the s suffix, because a
// plain literal would end at that NUL when converted to std::string.
const EncodeCase kEncodeCases[] = {
    // RFC 4648 section 10.
    {"rfc_empty_explicit", "", 0, 8, 0, ""},
    {"rfc_f", "f", 1, 8, 4, "Zg=="},
    {"rfc_fo", "fo", 2, 8, 4, "Zm8="},
    {"rfc_foo", "foo", 3, 8, 4, "Zm9v"},
    {"rfc_foob", "foob", 4, 16, 8, "Zm9vYg=="},
    {"rfc_fooba", "fooba", 5, 16, 8, "Zm9vYmE="},
    {"rfc_foobar", "foobar", 6, 16, 8, "Zm9vYmFy"},
    {"abc", "abc", 3, 8, 4, "YWJj"},
    {"ab", "ab", 2, 8, 4, "YWI="},
    {"a", "a", 1, 8, 4, "YQ=="},
    {"n_zero_takes_terminator", "abc", 0, 8, 4, "YWJj"},
    {"n_negative_takes_terminator", "abc", -7, 8, 4, "YWJj"},
    {"n_zero_stops_at_first_nul", "ab\0cd"s, 0, 8, 4, "YWI="},
    {"explicit_n_keeps_nul", "ab\0cd"s, 5, 16, 8, "YWIAY2Q="},
    {"exact_capacity", "foobar", 6, 9, 8, "Zm9vYmFy"},
    {"capacity_one_short", "foobar", 6, 8, -2, ""},
    {"capacity_one_short_padded", "a", 1, 4, -2, ""},
    {"capacity_zero_empty_input", "", 0, 0, -2, ""},
    {"capacity_negative", "a", 1, -1, -2, ""},
    {"high_bytes", "\xff\xfe\xfd"s, 3, 8, 4, "//79"},
};

class Base64EncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(Base64EncodeTest, WritesTextAndTerminatorOrNothing) {
  const EncodeCase& c = GetParam();
  // The capacity is raised to 0 first, since -1 converted to size_t would ask for a huge buffer.
  // The 16 extra bytes catch writes past the capacity.
  std::vector<char> out(static_cast<std::size_t>(std::max(c.capacity, 0)) + 16,
                        static_cast<char>(kGuard));
  EXPECT_EQ(Base64Encode(out.data(), c.capacity, c.input.data(), c.n), c.result);
  // Stays 0 for a negative result, so the loop below then demands that the whole buffer is
  // untouched.
  std::size_t written = 0;
  if (c.result >= 0) {
    EXPECT_EQ(std::string(out.data(), c.text.size()), c.text);
    EXPECT_EQ(out[c.text.size()], '\0');
    written = c.text.size() + 1;
  }
  for (std::size_t i = written; i < out.size(); ++i) {
    ASSERT_EQ(static_cast<unsigned char>(out[i]), kGuard) << "byte " << i << " was written";
  }
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Base64EncodeTest, testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Base64Encode, NullOutputOrInputIsMinusOne) {
  char out[8];
  const char in[] = "abc";
  EXPECT_EQ(Base64Encode(nullptr, 8, in, 3), -1);
  EXPECT_EQ(Base64Encode(out, 8, nullptr, 3), -1);
}

// A certificate buffer of 4096 bytes holds the text of 3069 bytes (4092 characters and the
// terminator) but not of 3070 (4096 characters leave no room for it).
TEST(Base64Encode, CertificateBufferLimit) {
  std::vector<char> out(4096);
  const auto fits = RandomBytes(3069, 1);
  ASSERT_EQ(Base64Encode(out.data(), 4096, fits.data(), 3069), 4092);
  EXPECT_EQ(std::string(out.data()), OpenSslEncode(fits));

  const auto tooMany = RandomBytes(3070, 2);
  // The buffer still holds the text of the first encoding; it is refilled so that any write by the
  // second can be seen.
  std::fill(out.begin(), out.end(), 'x');
  EXPECT_EQ(Base64Encode(out.data(), 4096, tooMany.data(), 3070), -2);
  EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), 4096) << "nothing may be written";
}

TEST(Base64Encode, MatchesOpenSslForEveryShortLengthAndALongOne) {
  std::vector<std::size_t> lengths;
  // Lengths 1 to 64 meet all three remainders modulo 3, and so every amount of padding. 0 is left
  // out because it would make the encoder look for a terminator in the random bytes.
  for (std::size_t n = 1; n <= 64; ++n) lengths.push_back(n);
  lengths.push_back(100 * 1024);
  for (std::size_t n : lengths) {
    SCOPED_TRACE(n);
    const auto bytes = RandomBytes(n, static_cast<unsigned>(n));
    // Exactly the size needed, so the test also covers the smallest capacity that works.
    std::vector<char> out(4 * ((n + 2) / 3) + 1);
    ASSERT_EQ(Base64Encode(out.data(), static_cast<std::int32_t>(out.size()), bytes.data(),
                           static_cast<std::int32_t>(n)),
              static_cast<std::int32_t>(out.size() - 1));
    EXPECT_EQ(std::string(out.data()), OpenSslEncode(bytes));
  }
}

// ---- Base64Decode ----

struct DecodeCase {
  const char* name;
  // After trimming, the length must be a multiple of four. Only the low seven bits of a byte
  // count: C1 is read as 41, the letter A, and BD as 3D, the padding sign.
  std::string text;
  // Checked before any decoding: "YW*jYWJj" needs 6 bytes, so with 5 the result is -3 and the bad
  // character is not reported.
  std::int32_t capacity;
  // Three bytes per group, less the padding signs in the last group. "YQ==YQ==" gives 6 - 2 = 4,
  // as the padding of the first group is not subtracted. "====" gives 3 - 4 = -1, with three zero
  // bytes written all the same.
  std::int32_t result;
  std::string written;  // the bytes at the start of the output; nothing after them is touched
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Blanks and tabs are skipped in front; blanks, tabs, line breaks and dashes are dropped behind.
// Trimming at the end stops at three characters, so "----" is left with a length that is no
// multiple of four and gives -1. Characters inside the text are not skipped. In "Y=Jj" the values
// 24, 0, 9 and 35 make the bytes 60 02 63.
const DecodeCase kDecodeCases[] = {
    // RFC 4648 section 10; padding positions are written as zero bytes.
    {"rfc_f", "Zg==", 3, 1, "f\0\0"s},
    {"rfc_fo", "Zm8=", 3, 2, "fo\0"s},
    {"rfc_foo", "Zm9v", 3, 3, "foo"},
    {"rfc_foob", "Zm9vYg==", 6, 4, "foob\0\0"s},
    {"rfc_fooba", "Zm9vYmE=", 6, 5, "fooba\0"s},
    {"rfc_foobar", "Zm9vYmFy", 6, 6, "foobar"},
    {"abc", "YWJj", 3, 3, "abc"},
    {"ab", "YWI=", 3, 2, "ab\0"s},
    {"a", "YQ==", 3, 1, "a\0\0"s},
    // Leniency at the edges.
    {"blanks_before_crlf_after", "  YWJj\r\n", 3, 3, "abc"},
    {"tab_before", "\tYWJj", 3, 3, "abc"},
    {"blanks_after", "YWJj \t ", 3, 3, "abc"},
    {"dashes_after", "YWJj-----", 3, 3, "abc"},
    {"line_break_inside_second_group", "YWJj\r\nYW", 6, -2, "abc"},
    {"line_breaks_before_not_skipped", "\r\nYWJj", 6, -1, ""},
    {"dash_before_not_skipped", "-YWJj", 6, -1, ""},
    {"blank_inside_five_chars", "YW Jj", 6, -1, ""},
    {"blank_inside_group", "YW J", 3, -2, ""},
    {"trimming_stops_at_three", "\r\n\r\n", 3, -1, ""},
    {"dashes_only", "----", 3, -1, ""},
    {"empty", "", 0, 0, ""},
    {"blanks_only", " \t  ", 0, 0, ""},
    // Padding decodes as six zero bits wherever it stands.
    {"padding_inside_first_group", "YQ==YQ==", 6, 4, "a\0\0a\0\0"s},
    {"padding_before_last_group", "YQ==YWJj", 6, 6, "a\0\0abc"s},
    {"padding_inside_last_group", "Y=Jj", 3, 2, "\x60\x02\x63"},
    {"almost_all_padding", "A===", 3, 0, "\0\0\0"s},
    {"all_padding", "====", 3, -1, "\0\0\0"s},
    // Invalid characters.
    {"invalid_first_group", "YW*j", 3, -2, ""},
    {"invalid_second_group", "YWJjYW*j", 6, -2, "abc"},
    {"nul_inside", "YW\0j"s, 3, -2, ""},
    // A byte with the top bit set is read by its low seven bits.
    {"c1_as_A", "\xC1\xC1\xC1\xC1", 3, 3, "\0\0\0"s},
    {"d9_as_Y", "\xD9WJj", 3, 3, "abc"},
    {"bd_as_padding", "YQ\xBD\xBD", 3, 1, "a\0\0"s},
    {"8a_as_line_feed_trimmed", "YWJj\x8A", 3, 3, "abc"},
    {"aa_as_star_invalid", "\xAAWJj", 3, -2, ""},
    // The capacity must hold 3 * n / 4 bytes, padding positions included.
    {"capacity_one_short", "YWJj", 2, -3, ""},
    {"capacity_short_of_padding", "YQ==", 1, -3, ""},
    {"capacity_zero", "YWJj", 0, -3, ""},
    {"capacity_counts_trimmed_text", "YWJj\r\n", 3, 3, "abc"},
    {"capacity_short_bad_text_untouched", "YW*jYWJj", 5, -3, ""},
};

class Base64DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(Base64DecodeTest, ResultAndWrittenBytes) {
  const DecodeCase& c = GetParam();
  // No clamping is needed here, as the table holds no negative capacity.
  std::vector<unsigned char> out(static_cast<std::size_t>(c.capacity) + 16, kGuard);
  EXPECT_EQ(
      Base64Decode(out.data(), c.capacity, c.text.data(), static_cast<std::int32_t>(c.text.size())),
      c.result);
  // Compared as hex so that a mismatch in unprintable bytes can be read in the report.
  EXPECT_EQ(Hex(out.data(), c.written.size()),
            Hex(reinterpret_cast<const unsigned char*>(c.written.data()), c.written.size()));
  // Also covers decoding that stops midway: "YWJjYW*j" leaves the three bytes of its first group
  // and nothing after them.
  for (std::size_t i = c.written.size(); i < out.size(); ++i) {
    ASSERT_EQ(out[i], kGuard) << "byte " << i << " was written";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Base64DecodeTest, testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Base64Decode, NullPointersAndNegativeLengthAreMinusOne) {
  unsigned char out[3];
  EXPECT_EQ(Base64Decode(nullptr, 3, "YWJj", 4), -1);
  EXPECT_EQ(Base64Decode(out, 3, nullptr, 4), -1);
  EXPECT_EQ(Base64Decode(out, 3, "YWJj", -4), -1);
}

TEST(Base64Decode, UsesTheGivenLengthNotTheTerminator) {
  unsigned char out[6];
  // The text holds eight characters, but only the first four may be read.
  EXPECT_EQ(Base64Decode(out, 6, "YWJjYWJj", 4), 3);
  EXPECT_EQ(Hex(out, 3), "616263");
}

TEST(Base64Decode, ReadsWhatOpenSslEncodes) {
  for (std::size_t n : {1u, 2u, 3u, 31u, 32u, 33u, 3069u, 100u * 1024u}) {
    SCOPED_TRACE(n);
    const auto bytes = RandomBytes(n, static_cast<unsigned>(n) + 7);
    const std::string text = OpenSslEncode(bytes);
    // Room for the padding positions too: one byte encodes to four characters, which need three
    // bytes of output although the result is 1.
    std::vector<unsigned char> out(text.size() / 4 * 3);
    ASSERT_EQ(Base64Decode(out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                           static_cast<std::int32_t>(text.size())),
              static_cast<std::int32_t>(n));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
    // The positions of the padding hold zero bytes.
    for (std::size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], 0);
  }
}

}  // namespace
