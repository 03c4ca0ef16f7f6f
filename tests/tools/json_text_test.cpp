// The call layer's JSON text, shared by zmr and the bridge.
#include <gtest/gtest.h>

#include <string>

#include "tools/call/call_by_name.h"

namespace {

// Our quick path for plain texts writes what nlohmann's escaper writes, for every kind of text.
TEST(ZmrJsonText, WritesWhatTheEscaperWrites) {
  const std::string texts[] = {
      "",
      "MIIB+/0=",
      std::string(200000, 'A'),
      "a \"quoted\" word",
      "back\\slash",
      "tab\tnew\nline",
      std::string("nul\0inside", 10),
      "del\x7f",
      "\xE7\xAD\xBE\xE5\x90\x8D",
      "bad \xFF\xC3 bytes",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t.substr(0, 20));
    const nlohmann::json v(t);
    EXPECT_EQ(ZmrJsonText(v), v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  EXPECT_EQ(ZmrJsonText(nlohmann::json(1011)), "1011");
  EXPECT_EQ(ZmrJsonText(nlohmann::json()), "null");
}

}  // namespace
