// Native-messaging frames: lengths in the machine's order, the request limit, and the ways input
// can end.
#include "tools/zemrik-bridge/bridge_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>

namespace {

// Lays down the four bytes as they sit in this machine's memory, so the expected prefix follows
// the host's byte order; on a little-endian machine Header(2) is 02 00 00 00. The length is not
// tied to any body, which lets the cases below announce more bytes than they supply.
std::string Header(std::uint32_t length) {
  std::string header(4, '\0');
  std::memcpy(header.data(), &length, 4);
  return header;
}

struct ReadCase {
  const char* name;
  std::string input;
  std::size_t limit;
  std::vector<ZmrFrameRead> reads;  // in order, the last one ends the input
  std::vector<std::string> bodies;  // of the reads that gave a frame
};

TEST(BridgeFramesTest, ReadsFramesAndEveryWayInputEnds) {
  // One byte over the 69999 limit used below. To reach the "ok" frame behind it, the reader has to
  // consume all 70000 bytes, not just report the length.
  const std::string big(70000, 'x');
  const ReadCase kCases[] = {
      {"two frames then the end",
       Header(2) + "{}" + Header(3) + "[1]",
       64,
       {ZmrFrameRead::Frame, ZmrFrameRead::Frame, ZmrFrameRead::End},
       {"{}", "[1]"}},
      {"empty frame", Header(0), 64, {ZmrFrameRead::Frame, ZmrFrameRead::End}, {""}},
      {"at the limit", Header(4) + "abcd", 4, {ZmrFrameRead::Frame, ZmrFrameRead::End}, {"abcd"}},
      {"over the limit is dropped and the next frame read",
       Header(70000) + big + Header(2) + "ok",
       69999,
       {ZmrFrameRead::TooLarge, ZmrFrameRead::Frame, ZmrFrameRead::End},
       {"ok"}},
      {"over the limit and cut short",
       Header(70000) + "abc",
       64,
       {ZmrFrameRead::TooLarge, ZmrFrameRead::End},
       {}},
      {"input ends inside the length", std::string("\x02\x00", 2), 64, {ZmrFrameRead::Short}, {}},
      {"input ends inside the body", Header(10) + "abc", 64, {ZmrFrameRead::Truncated}, {}},
      {"no input", "", 64, {ZmrFrameRead::End}, {}},
  };
  for (const ReadCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.input);
    std::vector<std::string> bodies;
    // The list of expected results decides how many reads are made, so an ending result has to
    // stand last. Only a Frame result adds to bodies, which is why a TooLarge read has no entry
    // there.
    for (ZmrFrameRead expected : c.reads) {
      std::string body;
      const ZmrFrameRead got = ZmrReadFrame(in, &body, c.limit);
      EXPECT_EQ(got, expected);
      if (got == ZmrFrameRead::Frame) bodies.push_back(body);
    }
    EXPECT_EQ(bodies, c.bodies);
  }
}

// The length counts bytes, not characters: this body has 20 characters but 24 bytes, since the two
// Chinese characters take three bytes each in UTF-8.
TEST(BridgeFramesTest, WritesTheLengthInTheMachinesOrder) {
  std::ostringstream out;
  const std::string body = "{\"id\":1,\"text\":\"签名\"}";
  ASSERT_TRUE(ZmrWriteFrame(out, body));
  EXPECT_EQ(out.str(), Header(static_cast<std::uint32_t>(body.size())) + body);
  std::istringstream in(out.str());
  std::string back;
  EXPECT_EQ(ZmrReadFrame(in, &back, kZmrMaxRequest), ZmrFrameRead::Frame);
  EXPECT_EQ(back, body);
}

// The cases sit in pairs around the edges, such as F4 8F BF BF for the last code point and F4 90
// 80 80 for the first value past it. Texts are C strings, so a raw NUL byte cannot be a case here.
TEST(BridgeFramesTest, Utf8IsCheckedAsRfc3629Says) {
  const struct {
    const char* text;
    bool valid;
  } kCases[] = {
      {"plain ASCII", true},
      {"\xC3\xA9t\xC3\xA9", true},         // é, two bytes
      {"\xE7\xAD\xBE\xE5\x90\x8D", true},  // 签名, three bytes
      {"\xF0\x9F\x98\x80", true},          // U+1F600, four bytes
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
      {"\xC0\x80", false},                 // overlong NUL
      {"\xE0\x80\xAF", false},             // overlong '/'
      {"\xED\xA0\x80", false},             // a surrogate
      {"\xF4\x90\x80\x80", false},         // past U+10FFFF
      {"\xE7\xAD", false},                 // cut short
      {"\x80", false},                     // a lone continuation byte
      {"\xFF", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZmrIsUtf8(c.text), c.valid);
  }
}

}  // namespace
