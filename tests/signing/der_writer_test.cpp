/*
 * Checks the DER writing helpers against expectations spelled out as octets. The three wrap
 * functions share one signature, so a table runs them through the same tests of length octets,
 * header room and missing arguments, while DerWriter and the hex parser get tests of their own.
 * Output areas are mostly prefilled with 0xEE, so a write past the permitted end, or a partial
 * write before a failure, shows as a changed byte.
 */
#include "signing/der_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using WrapFn = std::int32_t (*)(const unsigned char*, std::int32_t, unsigned char*, std::int32_t);

struct Member {
  const char* name;
  WrapFn wrap;
  unsigned char tag;
  std::int32_t nullCode;  // what a null content or output gives
};

const Member kMembers[] = {
    {"SEQUENCE", DerWrapSequence, 0x30, -1},
    {"Context0", DerWrapContext0, 0xA0, -1},
    {"OCTET STRING", DerWrapOctetString, 0x04, -1001},
};

// Length octets as the encoder must write them: short form up to 126, long form from 127 on
// (81 7F for 127, where strict DER would write 7F).
struct LengthCase {
  std::int32_t n;
  Bytes lengthOctets;
};
// The rows stand on both sides of each change in header size: 126/127, 255/256 and 65535/65536.
// 70000 is 0x011170, hence 83 01 11 70.
const LengthCase kLengths[] = {
    {1, {0x01}},
    {126, {0x7E}},
    {127, {0x81, 0x7F}},
    {128, {0x81, 0x80}},
    {255, {0x81, 0xFF}},
    {256, {0x82, 0x01, 0x00}},
    {2044, {0x82, 0x07, 0xFC}},
    {65535, {0x82, 0xFF, 0xFF}},
    {65536, {0x83, 0x01, 0x00, 0x00}},
    {70000, {0x83, 0x01, 0x11, 0x70}},
};

// Stepping by 7 modulo 256 repeats only after 256 bytes, so content copied one place off does not
// compare equal. n must not be negative, because it becomes the vector's size.
Bytes Pattern(std::int32_t n) {
  Bytes content(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) content[i] = static_cast<unsigned char>(i * 7 + 3);
  return content;
}

TEST(DerWrapTest, WritesTagLengthAndContent) {
  for (const Member& member : kMembers) {
    for (const LengthCase& c : kLengths) {
      SCOPED_TRACE(std::string(member.name) + " n=" + std::to_string(c.n));
      const Bytes content = Pattern(c.n);
      const std::int32_t headerSize = 1 + static_cast<std::int32_t>(c.lengthOctets.size());
      // One guard byte beyond the capacity the member is given.
      Bytes out(static_cast<std::size_t>(c.n) + 6, 0xEE);
      // Five octets are the longest header in the table: the tag, 83 and three length octets for
      // 65536. The buffer has n + 6 bytes, so out[capacity] is the guard.
      const std::int32_t capacity = c.n + 5;
      // This has to be an ASSERT: the lines below slice the output by headerSize and mean nothing
      // if the wrap failed.
      ASSERT_EQ(member.wrap(content.data(), c.n, out.data(), capacity), headerSize + c.n);
      EXPECT_EQ(out[0], member.tag);
      EXPECT_EQ(Bytes(out.begin() + 1, out.begin() + headerSize), c.lengthOctets);
      EXPECT_TRUE(std::equal(content.begin(), content.end(), out.begin() + headerSize));
      EXPECT_EQ(out[capacity], 0xEE);
    }
  }
}

TEST(DerWrapTest, DemandsFourOctetsOfHeaderRoom) {
  // The capacity test is content length + 4, even where the header is shorter.
  for (const Member& member : kMembers) {
    for (const std::int32_t n : {10, 126, 127, 300}) {
      SCOPED_TRACE(std::string(member.name) + " n=" + std::to_string(n));
      const Bytes content = Pattern(n);
      // The buffer really has n + 4 bytes although the first call is told n + 3. Comparing it
      // whole with the copy shows that a refusal writes neither header nor content.
      Bytes out(static_cast<std::size_t>(n) + 4, 0xEE);
      const Bytes before = out;
      EXPECT_EQ(member.wrap(content.data(), n, out.data(), n + 3), -2);
      EXPECT_EQ(out, before);
      EXPECT_GT(member.wrap(content.data(), n, out.data(), n + 4), 0);
    }
  }
}

TEST(DerWrapTest, FiveOctetHeaderMustFitWholly) {
  const std::int32_t n = 65536;
  const Bytes content = Pattern(n);
  for (const Member& member : kMembers) {
    SCOPED_TRACE(member.name);
    Bytes out(static_cast<std::size_t>(n) + 6, 0xEE);
    // Here n + 4 satisfies the content length + 4 test, yet the header 30 83 01 00 00 takes five
    // octets. The refusal must therefore come from the header's real size.
    EXPECT_EQ(member.wrap(content.data(), n, out.data(), n + 4), -2);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(member.wrap(content.data(), n, out.data(), n + 5), n + 5);
  }
}

TEST(DerWrapTest, RejectsMissingArgumentsWithEachMembersCode) {
  const unsigned char content[4] = {1, 2, 3, 4};
  unsigned char out[16] = {};
  for (const Member& member : kMembers) {
    SCOPED_TRACE(member.name);
    // With 16 bytes of room for 4 bytes of content, the null pointer is the one reason left for a
    // refusal.
    EXPECT_EQ(member.wrap(nullptr, 4, out, sizeof out), member.nullCode);
    EXPECT_EQ(member.wrap(content, 4, nullptr, sizeof out), member.nullCode);
  }
  // An empty OCTET STRING is refused; empty constructed elements are written.
  EXPECT_EQ(DerWrapOctetString(content, 0, out, sizeof out), -1001);
  EXPECT_EQ(DerWrapOctetString(content, -1, out, sizeof out), -1001);
  ASSERT_EQ(DerWrapSequence(content, 0, out, sizeof out), 2);
  EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x30, 0x00}));
  ASSERT_EQ(DerWrapContext0(content, 0, out, sizeof out), 2);
  EXPECT_EQ(Bytes(out, out + 2), (Bytes{0xA0, 0x00}));
}

TEST(DerWriterTest, FirstFailureSticksAndNothingPassesTheArea) {
  Bytes area(8, 0xEE);
  DerWriter writer(area.data(), 6);
  const unsigned char five[5] = {1, 2, 3, 4, 5};
  // The writer is told 6 of the 8 bytes. Five fit and leave one free, so the two-byte add fails as
  // a whole and not even its first byte lands in the free place.
  writer.AddBytes(five, 5);
  EXPECT_FALSE(writer.Failed());
  writer.AddBytes(five, 2);  // one byte too many
  EXPECT_TRUE(writer.Failed());
  writer.AddByte(9);  // would fit, but the writer has failed
  EXPECT_EQ(writer.Length(), 5);
  EXPECT_EQ(area, (Bytes{1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE}));
}

TEST(DerWriterTest, HeaderThatDoesNotFitIsNotWrittenInPart) {
  Bytes area(4, 0xEE);
  DerWriter writer(area.data(), 3);
  writer.AddHeader(0x30, 256);  // 30 82 01 00: four octets
  EXPECT_TRUE(writer.Failed());
  EXPECT_EQ(writer.Length(), 0);
  EXPECT_EQ(area, Bytes(4, 0xEE));
}

struct HexCase {
  const char* text;
  std::int32_t capacity;
  std::int32_t result;
  Bytes bytes;
};
// Too little room gives -2; upper-case digits, an odd number of digits and a non-hex character
// give -1001.
const HexCase kHexCases[] = {
    {"06092a864886f70d010701",
     11,
     11,
     {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01}},
    {"020101310f300d06092a864886f70d0101050500", 20, 20, {0x02, 0x01, 0x01, 0x31, 0x0F, 0x30, 0x0D,
                                                          0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                          0x0D, 0x01, 0x01, 0x05, 0x05, 0x00}},
    {"", 0, 0, {}},
    {"0a0b", 1, -2, {}},
    {"0A0B", 2, -1001, {}},
    {"abc", 2, -1001, {}},
    {"0g", 1, -1001, {}},
};

TEST(HexToBytesTest, Cases) {
  for (const HexCase& c : kHexCases) {
    SCOPED_TRACE(c.text);
    Bytes out(32, 0xEE);
    ASSERT_EQ(HexToBytes(c.text, out.data(), c.capacity), c.result);
    if (c.result > 0) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + c.result), c.bytes);
    } else if (c.result < 0) {
      // The area must be untouched even where a leading pair would have fitted, as 0a does in 0a0b
      // with a capacity of 1.
      EXPECT_EQ(out, Bytes(32, 0xEE));
    }
  }
  unsigned char out[4];
  EXPECT_EQ(HexToBytes(nullptr, out, 4), -1001);
  EXPECT_EQ(HexToBytes("00", nullptr, 4), -1001);
}

}  // namespace
