/*
 * Checks the SignState record's contents at load, its buffer sizes and its rule for a remembered
 * serial. The zero check is evaluated during static initialisation and only asserted later, since
 * tests write to the record.
 */
#include "interface/sign_state.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Taken while the program starts, before any test can touch the record.
bool AllZero(const SignStateRecord& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(&s);
  for (std::size_t i = 0; i < sizeof(s); ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}
const bool kZeroAtLoad = AllZero(SignState);

TEST(SignState, IsAllZeroWhenTheModuleIsLoaded) { EXPECT_TRUE(kZeroAtLoad); }

TEST(SignState, BufferSizesAreFixed) {
  // Indexes 0, 1 and 2 belong to szSignCert, abDer and szSignData, and must stay equal to the real
  // array sizes below. szSerialHex has no entry.
  EXPECT_EQ(SignStateRecord::anBufSize[0], 4096);
  EXPECT_EQ(SignStateRecord::anBufSize[1], 102500);
  EXPECT_EQ(SignStateRecord::anBufSize[2], 140000);
  EXPECT_EQ(sizeof(SignState.szSignCert), 4096u);
  EXPECT_EQ(sizeof(SignState.szSerialHex), 1024u);
  EXPECT_EQ(sizeof(SignState.abDer), 102500u);
  EXPECT_EQ(sizeof(SignState.szSignData), 140000u);
  EXPECT_EQ(sizeof(SignState.nLastError), 4u);
  EXPECT_EQ(sizeof(SignState.nSerialLen), 4u);
}

// A certificate is remembered when szSerialHex is not empty and nSerialLen is not 0.
TEST(SignState, RememberedSerialRule) {
  struct Case {
    const char* serial;
    std::int32_t length;
    bool remembered;
  };
  // The length need not fit the text: -1001 with "0a1b" counts as remembered because only 0 is
  // ruled out, while 8 with an empty serial does not.
  const Case cases[] = {
      {"", 0, false},     {"", 8, false},    {"", -1004, false},
      {"0a1b", 0, false}, {"0a1b", 4, true}, {"0a1b", -1001, true},
  };
  const std::int32_t savedLen = SignState.nSerialLen;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.serial) + " / " + std::to_string(c.length));
    // Clearing the whole buffer keeps the tail of a longer serial from staying behind the new one.
    std::memset(SignState.szSerialHex, 0, sizeof(SignState.szSerialHex));
    std::strcpy(SignState.szSerialHex, c.serial);
    SignState.nSerialLen = c.length;
    EXPECT_EQ(SignState.HasRememberedSerial(), c.remembered);
  }
  std::memset(SignState.szSerialHex, 0, sizeof(SignState.szSerialHex));
  SignState.nSerialLen = savedLen;
}

}  // namespace
