// Request handling of the bridge over a recording caller: every bad request gets its error and
// runs nothing, good ones reach the caller with their arguments converted, and the session goes
// on after each.
#include "tools/zemrik-bridge/bridge_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "hosting/site_lock.h"
#include "tests/support/test_home.h"
#include "tools/zemrik-bridge/bridge_frames.h"

namespace {

using nlohmann::json;

// Holds copies of the name and arguments, so a test can inspect a call after the request has been
// handled.
struct Recorded {
  std::string name;
  std::vector<ZmrCallArg> args;
};

// Stands in for the control: the session's caller stores each call and hands back a prepared
// answer. The caller reads the fixture's members at call time, so a test can change answer or
// onCall between requests of one session; the session must not outlive the fixture.
class BridgeSessionTest : public ::testing::Test {
 protected:
  // A session whose caller records the call and answers `answer`; origins on ".refused" are
  // refused. The input holds what a dialog reads.
  ZmrBridgeSession Session(std::istream& in, std::ostream& out) {
    return ZmrBridgeSession(
        [this](const std::string& name, const std::vector<ZmrCallArg>& args) {
          // Recorded before onCall runs, so a call that is still waiting in a dialog is already
          // counted. onCall is tested first because calling an empty std::function throws.
          calls.push_back({name, args});
          if (onCall) onCall();
          return answer;
        },
        [](const std::string& origin) { return origin.find(".refused") == std::string::npos; }, in,
        out);
  }

  // Takes the reply through its text and back, so tests compare what a reader of the frame would
  // parse.
  json Handle(ZmrBridgeSession& session, const std::string& frame) {
    return json::parse(session.Handle(frame).dump());
  }

  std::vector<Recorded> calls;
  ZmrCallAnswer answer{S_OK, "VT_I4", 0};
  std::function<void()> onCall;
  // Already at its end, so a session built on it has no frames for a dialog to read.
  std::istringstream noInput;
  std::ostringstream output;
};

// The id is echoed once it could be read and is a usable type; otherwise it is null. The second
// case contains id 1 but still gets null, because the encoding is checked before the JSON is
// parsed. The last case is one past the largest 32-bit signed integer, 2147483647.
TEST_F(BridgeSessionTest, BadRequestsGetTheirErrorAndRunNothing) {
  const struct {
    const char* frame;
    const char* error;
    json id;
  } kCases[] = {
      {"\xFF{}", "bad-utf8", nullptr},
      {"{\"id\": 1, \"origin\": \"http://localhost\", \"method\": \"\xC0\x80\"}", "bad-utf8",
       nullptr},
      {"{\"id\": 1, ", "bad-json", nullptr},
      {"", "bad-json", nullptr},
      {"{\"id\": 1, \"method\": \"\\ud800\"}", "bad-json", nullptr},  // lone surrogate
      {"[1, 2]", "bad-request", nullptr},
      {"{\"origin\": \"http://localhost\", \"method\": \"Zmr_GetVersion\"}", "no-id", nullptr},
      {"{\"id\": {}, \"origin\": \"http://localhost\", \"method\": \"Zmr_GetVersion\"}", "no-id",
       nullptr},
      {"{\"id\": 7, \"method\": \"Zmr_GetVersion\"}", "bad-request", 7},
      {"{\"id\": 7, \"origin\": 5, \"method\": \"Zmr_GetVersion\"}", "bad-request", 7},
      {"{\"id\": 7, \"origin\": \"https://a.refused\", \"method\": \"Zmr_GetVersion\"}", "refused",
       7},
      {"{\"id\": 7, \"origin\": \"https://a.refused\", \"hello\": true}", "refused", 7},
      {"{\"id\": \"x\", \"origin\": \"http://localhost\"}", "bad-request", "x"},
      {"{\"id\": 7, \"origin\": \"http://localhost\", \"method\": 3}", "bad-request", 7},
      {"{\"id\": 7, \"origin\": \"http://localhost\", \"dialog\": 1}", "bad-request", 7},
      {"{\"id\": 7, \"origin\": \"http://localhost\", \"method\": \"Zmr_P7_Sign\", \"args\": "
       "\"text\"}",
       "bad-args", 7},
      {"{\"id\": 7, \"origin\": \"http://localhost\", \"method\": \"Zmr_P7_Sign\", \"args\": "
       "[\"t\", 1.5]}",
       "bad-args", 7},
      {"{\"id\": 7, \"origin\": \"http://localhost\", \"method\": \"Zmr_P7_Sign\", \"args\": "
       "[\"t\", true]}",
       "bad-args", 7},
      {"{\"id\": 7, \"origin\": \"http://localhost\", \"method\": \"Zmr_P7_Sign\", \"args\": "
       "[[], 1]}",
       "bad-args", 7},
      {"{\"id\": 7, \"origin\": \"http://localhost\", \"method\": \"Zmr_P7_Sign\", \"args\": "
       "[\"t\", 2147483648]}",
       "bad-args", 7},
  };
  // A single session takes all the cases, so an error that left it in a bad state would spoil the
  // ones that follow.
  ZmrBridgeSession session = Session(noInput, output);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.frame);
    const json reply = Handle(session, c.frame);
    EXPECT_EQ(reply.value("error", ""), c.error);
    EXPECT_EQ(reply["id"], c.id);
    EXPECT_FALSE(reply.value("message", "").empty());
  }
  // Neither the caller nor the output stream was touched: Handle returns its reply, and writing it
  // as a frame is left to Serve.
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(output.str().empty());
}

TEST_F(BridgeSessionTest, CallsReachTheControlWithTheirArgumentsAndAnswersComeBack) {
  ZmrBridgeSession session = Session(noInput, output);
  answer = {S_OK, "VT_BSTR", "签名 ✓"};
  json reply = Handle(session,
                      "{\"id\": 3, \"origin\": \"http://127.0.0.1:8080\", \"method\": "
                      "\"Zmr_P7_Sign\", \"args\": [\"签名\\n\\u00e9\", -2147483648, null]}");
  EXPECT_EQ(reply, (json{{"id", 3}, {"hr", "0x00000000"}, {"vt", "VT_BSTR"}, {"value", "签名 ✓"}}));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "Zmr_P7_Sign");
  ASSERT_EQ(calls[0].args.size(), 3u);
  EXPECT_EQ(calls[0].args[0].kind, ZmrCallArg::Text);
  EXPECT_EQ(calls[0].args[0].text, WString(u"签名\né"));
  EXPECT_EQ(calls[0].args[1].kind, ZmrCallArg::Number);
  // Written as a subtraction because 2147483648 does not fit an int, so its negated literal would
  // not have type int.
  EXPECT_EQ(calls[0].args[1].number, -2147483647 - 1);
  EXPECT_EQ(calls[0].args[2].kind, ZmrCallArg::Null);

  // The dispatcher's own failures pass through as they are.
  answer = {DISP_E_UNKNOWNNAME, "VT_EMPTY", nullptr};
  reply = Handle(session, "{\"id\": 4, \"origin\": \"http://localhost\", \"method\": \"Nope\"}");
  EXPECT_EQ(reply, (json{{"id", 4}, {"hr", "0x80020006"}, {"vt", "VT_EMPTY"}, {"value", nullptr}}));
  // A request without "args" is valid and reaches the caller with an empty list.
  EXPECT_EQ(calls.back().args.size(), 0u);

  // The greeting is answered by the session itself; the count of calls stays at 2.
  reply = Handle(session, "{\"id\": 5, \"origin\": \"http://localhost\", \"hello\": true}");
  EXPECT_EQ(reply, (json{{"id", 5}, {"hello", "zemrik-bridge"}}));
  EXPECT_EQ(calls.size(), 2u);
}

// A declined request never reaches the caller; the session answers 1005 and remembers it.
// Zmr_GetLastError is then served from that memory until a method that records a code of its own
// is called.
TEST_F(BridgeSessionTest, RefusedConfirmationAnswersTheCancelCodeUntilACodeIsRecordedAgain) {
  ZmrBridgeSession session = Session(noInput, output);
  const std::string prefix = "{\"id\": 1, \"origin\": \"http://localhost\", \"method\": ";
  json reply =
      Handle(session, prefix + "\"Zmr_P7_Sign\", \"args\": [\"t\", 1], \"declined\": true}");
  EXPECT_EQ(reply, (json{{"id", 1}, {"hr", "0x00000000"}, {"vt", "VT_I4"}, {"value", 1005}}));
  EXPECT_TRUE(calls.empty());
  // The accessors leave the code; the cancel code is what the page reads.
  Handle(session, prefix + "\"Zmr_GetSignData\"}");
  // The fixture's caller would answer 0, so 1005 can only come from the session. The single
  // recorded call is Zmr_GetSignData.
  reply = Handle(session, prefix + "\"Zmr_GetLastError\"}");
  EXPECT_EQ(reply["value"], 1005);
  ASSERT_EQ(calls.size(), 1u);
  // A method that records a code ends it.
  Handle(session, prefix + "\"Zmr_SelectCertByDn\", \"args\": [\"CN\", \"A\"]}");
  answer = {S_OK, "VT_I4", 0};
  reply = Handle(session, prefix + "\"Zmr_GetLastError\"}");
  EXPECT_EQ(reply["value"], 0);
  // Zmr_GetSignData, Zmr_SelectCertByDn and the second Zmr_GetLastError; the declined call and the
  // first Zmr_GetLastError were answered without the caller.
  EXPECT_EQ(calls.size(), 3u);
}

std::string Frame(const std::string& body) {
  std::ostringstream out;
  ZmrWriteFrame(out, body);
  return out.str();
}

// Splits the output back into replies and stops at the first read that gives no whole frame, so
// tests assert the count before they index.
std::vector<json> Replies(const std::string& output) {
  std::istringstream in(output);
  std::vector<json> replies;
  std::string body;
  while (ZmrReadFrame(in, &body, kZmrMaxReply) == ZmrFrameRead::Frame) {
    replies.push_back(json::parse(body));
  }
  return replies;
}

TEST_F(BridgeSessionTest, DialogIsAskedOfTheExtensionAndOtherRequestsWait) {
  std::istringstream in(Frame("{\"id\": 2, \"origin\": \"http://localhost\", \"method\": \"X\"}") +
                        Frame("{\"id\": 9, \"dialog\": 3}") + Frame("{\"id\": 9, \"dialog\": 2}"));
  ZmrBridgeSession session = Session(in, output);
  // Neither a line number nor the 0 of a cancelled dialog, so the checks fail if AskDialog did not
  // run.
  int chosen = -1;
  onCall = [&] { chosen = session.AskDialog({"Alice", "Bob"}); };
  Handle(session, "{\"id\": 9, \"origin\": \"http://localhost\", \"method\": \"Zmr_P7_Sign\"}");
  EXPECT_EQ(chosen, 2);
  // Another call's request is busy, a line outside the list is refused.
  const std::vector<json> replies = Replies(output.str());
  // The dialog's opening, the busy error and the refused line. The accepted choice gets no frame,
  // and the call's own reply is Handle's return value, so it is not in the output.
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], (json{{"id", 9}, {"dialog", "shown"}, {"lines", {"Alice", "Bob"}}}));
  EXPECT_EQ(replies[1]["error"], "busy");
  EXPECT_EQ(replies[1]["id"], 2);
  EXPECT_EQ(replies[2]["error"], "bad-request");
  EXPECT_EQ(calls.size(), 1u);

  // The end of input cancels.
  Handle(session, "{\"id\": 10, \"origin\": \"http://localhost\", \"method\": \"Zmr_P7_Sign\"}");
  EXPECT_EQ(chosen, 0);
}

TEST_F(BridgeSessionTest, ServeAnswersEveryFrameAndEndsCleanly) {
  const std::string good = "{\"id\": 1, \"origin\": \"http://localhost\", \"method\": \"M\"}";
  const std::string big(kZmrMaxRequest + 1, ' ');
  // The last case keeps 10 bytes of a frame: the 4 of the length and 6 of the body. Each frame or
  // cut end yields exactly one reply, so errors also fixes how many replies there are.
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> errors;  // "" for an answer of the control
  } kCases[] = {
      {"frames then the end", Frame(good) + Frame("{") + Frame(good), {"", "bad-json", ""}},
      {"an oversize request is skipped", Frame(big) + Frame(good), {"too-large", ""}},
      {"cut inside a length", Frame(good) + std::string("\x01\x00", 2), {"", "short"}},
      {"cut inside a body", Frame(good) + Frame(good).substr(0, 10), {"", "truncated"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.input);
    std::ostringstream out;
    ZmrBridgeSession session = Session(in, out);
    // Input that stops in the middle of a frame is reported in a reply, not in the return value,
    // which is 0 there too.
    EXPECT_EQ(session.Serve(), 0);
    const std::vector<json> replies = Replies(out.str());
    ASSERT_EQ(replies.size(), c.errors.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
      EXPECT_EQ(replies[i].value("error", ""), c.errors[i]) << i;
    }
  }
}

TEST_F(BridgeSessionTest, AnswerOverTheBrowsersLimitBecomesAnError) {
  // The value alone already has kZmrMaxReply bytes, so the JSON around it pushes the reply over
  // the limit. The short error sent instead keeps the id, so the request can still be matched.
  answer = {S_OK, "VT_BSTR", std::string(kZmrMaxReply, 'A')};
  std::istringstream in(Frame("{\"id\": 1, \"origin\": \"http://localhost\", \"method\": \"M\"}"));
  ZmrBridgeSession session = Session(in, output);
  session.Serve();
  const std::vector<json> replies = Replies(output.str());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["error"], "reply-too-large");
  EXPECT_EQ(replies[0]["id"], 1);
}

// Sets one policy value for the user and one for the machine and shows that both lists count
// together, next to the local origins that need no policy.
TEST(BridgeOriginTest, AllowsWhatTheSiteLockAllowsWithThePolicyValue) {
  TestHome home;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Policies\\zemrik_tam_acx", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The length is given because the text contains NULs, at which a plain construction would stop:
  // 24 characters, a NUL, 22 characters and three closing NULs, the last being the literal's own,
  // make 50.
  const std::u16string list(u"https://sign.example.com\0https://*.corp.example\0\0", 50);
  ASSERT_EQ(RegSetValueExW(key, u"AllowedOrigins", 0, REG_MULTI_SZ,
                           reinterpret_cast<const BYTE*>(list.data()),
                           static_cast<DWORD>(list.size() * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The machine's policy comes from the system-wide file, in the registry file's format (a
  // backslash is written twice).
  const std::u16string machine(u"https://machine.example\0\0", 25);
  std::string hex;
  // Writes each UTF-16 unit low byte first, the order in which registry strings are stored: 'h'
  // (0x68) becomes "6800". Four digits and the terminator fit the buffer.
  for (char16_t unit : machine) {
    char bytes[8];
    std::snprintf(bytes, sizeof bytes, "%02x%02x", unit & 0xff, unit >> 8);
    hex += bytes;
  }
  const std::string system = home.Root() + "/system-registry.txt";
  // Type 7 is REG_MULTI_SZ, the same type the user's value was given above.
  WriteFileText(system,
                "key\tHKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Policies\\\\zemrik_tam_acx\n"
                "val\tAllowedOrigins\t7\thex\t" +
                    hex + "\n");
  setenv("ZEMRIK_SYSTEM_REGISTRY", system.c_str(), 1);
  // The wildcard needs a subdomain, so a.corp.example passes and corp.example does not. The scheme
  // is part of the match: the http form of a listed https origin is refused.
  const struct {
    const char* origin;
    bool allowed;
  } kCases[] = {
      {"https://machine.example", true},
      {"http://127.0.0.1:8123", true},
      {"https://localhost", true},
      {"file:///home/a/page.html", true},
      {"https://sign.example.com", true},
      {"https://a.corp.example", true},
      {"https://corp.example", false},
      {"http://sign.example.com", false},
      {"https://evil.example", false},
      {"chrome-extension://x/", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(ZmrBridgeOriginAllowed(c.origin), c.allowed);
  }
  // Also keeps the setting from reaching later tests in this process. The same origin is refused
  // straight afterwards, so the policy must be read afresh and not remembered from the first
  // check.
  unsetenv("ZEMRIK_SYSTEM_REGISTRY");
  EXPECT_FALSE(ZmrBridgeOriginAllowed("https://machine.example"));
}

}  // namespace
