// The bridge program against the registered library: the dispatcher's own failures, the same
// answers as the script host gives for the same calls, and the selection dialog answered through
// the frames.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <sstream>

#include "tests/support/test_home.h"
#include "tools/zemrik-bridge/bridge_frames.h"

namespace {

using nlohmann::json;

// Runs the real bridge program as a child process, with requests and answers passing through files
// and pipes. Each test gets its own TestHome, so registrations, certificates and policies of one
// test do not reach the next.
class BridgeProgramTest : public ::testing::Test {
 protected:
  // The home member is already built when this runs, so ZEMRIK_HOME points at the fresh root and
  // the child process inherits it. Every test thus starts with the library registered in its own
  // root.
  void SetUp() override {
    int status = -1;
    RunCommand(ShellQuote(ZMR_ZMR_PROGRAM) + " register " + ShellQuote(ZMR_SERVER_LIBRARY),
               &status);
    ASSERT_EQ(status, 0);
  }

  // Runs the bridge over the frames and returns its answers.
  std::vector<json> Run(const std::vector<json>& requests) {
    // All frames are written before the program starts, so nothing can react to an answer: a reply
    // to a dialog has to be queued behind the call that opens it. The end of the file is what ends
    // the program, and it must then exit with 0.
    std::ostringstream frames;
    for (const json& r : requests) ZmrWriteFrame(frames, r.dump());
    const std::string in = home.Root() + "/frames.in";
    WriteFileText(in, frames.str());
    int status = -1;
    // ZEMRIK_DIALOG is removed for the child only, so a value set in the surrounding shell cannot
    // influence how the bridge handles its dialogs.
    const std::string out = RunCommand(
        "env -u ZEMRIK_DIALOG " + ShellQuote(ZMR_BRIDGE_PROGRAM) + " <" + ShellQuote(in), &status);
    EXPECT_EQ(status, 0);
    std::istringstream replies(out);
    std::vector<json> answers;
    std::string body;
    // Reading stops at the first result that is not a whole frame, so a cut or oversize answer
    // shows up as a missing one. Callers therefore assert the count before they index.
    while (ZmrReadFrame(replies, &body, kZmrMaxReply) == ZmrFrameRead::Frame) {
      answers.push_back(json::parse(body));
    }
    return answers;
  }

  // The loopback origin is allowed without any policy value, so these requests get past the origin
  // check in a fresh home.
  static json Call(int id, const std::string& method, const json& args) {
    return json{
        {"id", id}, {"origin", "http://127.0.0.1:8000"}, {"method", method}, {"args", args}};
  }

  TestHome home;
};

// An unknown method gives DISP_E_UNKNOWNNAME (0x80020006), and Zmr_P7_Sign with one argument
// instead of two gives DISP_E_BADPARAMCOUNT (0x8002000E). Both arrive as ordinary answers with an
// hr, not as bridge errors, and the third call shows that the session goes on.
TEST_F(BridgeProgramTest, DispatcherFailuresComeBackAsTheyAre) {
  const std::vector<json> answers = Run({
      Call(1, "Zmr_CreateHash", json::array({"f"})),
      Call(2, "Zmr_P7_Sign", json::array({"text"})),
      Call(3, "Zmr_GetVersion", json::array()),
  });
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0],
            (json{{"id", 1}, {"hr", "0x80020006"}, {"vt", "VT_EMPTY"}, {"value", nullptr}}));
  EXPECT_EQ(answers[1],
            (json{{"id", 2}, {"hr", "0x8002000E"}, {"vt", "VT_EMPTY"}, {"value", nullptr}}));
  EXPECT_EQ(answers[2], (json{{"id", 3}, {"hr", "0x00000000"}, {"vt", "VT_I4"}, {"value", 2101}}));
}

// The origin is judged before the control is looked for: the third request is answered "refused"
// although the control is just as absent for it. The unregistering needs no undoing, because the
// next test registers in a new root.
TEST_F(BridgeProgramTest, UnregisteredControlIsReportedToEveryAllowedRequest) {
  int status = -1;
  RunCommand(ShellQuote(ZMR_ZMR_PROGRAM) + " unregister " + ShellQuote(ZMR_SERVER_LIBRARY),
             &status);
  ASSERT_EQ(status, 0);
  const std::vector<json> answers = Run({
      json{{"id", 1}, {"origin", "http://localhost"}, {"hello", true}},
      Call(2, "Zmr_GetVersion", json::array()),
      json{{"id", 3}, {"origin", "https://elsewhere.example"}, {"hello", true}},
  });
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]["error"], "no-control");
  EXPECT_NE(answers[0]["message"].get<std::string>().find("zemrik_tam_acx.zemriktamctrl"),
            std::string::npos);
  EXPECT_EQ(answers[1]["error"], "no-control");
  EXPECT_EQ(answers[2]["error"], "refused");
}

// The bridge and the script host sign in separate processes with the same key and store, so
// equality also needs the signature to be repeatable from one run to the next.
TEST_F(BridgeProgramTest, SigningGivesTheScriptHostsAnswersByteForByte) {
  home.AddCert(TestCertOptions{});
  const std::string text = "签名 text ✓ \"quoted\"";
  std::vector<json> answers = Run({
      Call(1, "Zmr_SelectCertByDn", json::array({"CN", "Test User"})),
      Call(2, "Zmr_P7_Sign", json::array({text, 1})),
      Call(3, "Zmr_GetSignData", json::array()),
      Call(4, "Zmr_GetSignCert", json::array()),
  });
  const std::string script = home.Root() + "/same.zmr";
  // The text goes into the script as a JSON string, so its quotes are escaped and the script host
  // parses back the same characters the bridge was sent.
  WriteFileText(script, "Zmr_SelectCertByDn \"CN\" \"Test User\"\nZmr_P7_Sign " +
                            json(text).dump() + " 1\nZmr_GetSignData\nZmr_GetSignCert\n");
  int status = -1;
  std::istringstream lines(
      RunCommand(ShellQuote(ZMR_ZMR_PROGRAM) + " run --json " + ShellQuote(script), &status));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(answers.size(), 4u);
  std::string line;
  // Pairs the script host's output line by line with the bridge's answers, so both sides must make
  // the same calls in the same order.
  for (const json& answer : answers) {
    ASSERT_TRUE(std::getline(lines, line));
    json expected = json::parse(line);
    // The call name is dropped because the bridge does not send it, and the id is copied over,
    // which leaves hr, vt and value as what is really compared.
    expected.erase("call");
    expected["id"] = answer["id"];
    EXPECT_EQ(answer, expected);
  }
  EXPECT_EQ(answers[1]["value"], 0);
  // Two equal but empty results would pass the loop; the size rules that out.
  EXPECT_GT(answers[2]["value"].get<std::string>().size(), 1000u);
}

// Both certificates carry O=Example Org, so selecting by O is ambiguous and opens the dialog.
// Dialog frames get no answer of their own: two calls give a "shown" and a result each, and the
// last call gives one, which makes five.
TEST_F(BridgeProgramTest, SelectionDialogIsAnsweredThroughTheFrames) {
  TestCertOptions alice, bob;
  alice.subject = "/CN=Alice Zhang/O=Example Org";
  bob.subject = "/CN=Bob Li/O=Example Org";
  home.AddCert(alice);
  const TestCert second = home.AddCert(bob);
  const std::vector<json> answers = Run({
      Call(1, "Zmr_SelectCertByDn", json::array({"O", "Example Org"})),
      json{{"id", 1}, {"dialog", 2}},
      Call(2, "Zmr_SelectCertByDn", json::array({"O", "Example Org"})),
      json{{"id", 2}, {"dialog", 0}},
      Call(3, "Zmr_GetLastError", json::array()),
  });
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0],
            (json{{"id", 1}, {"dialog", "shown"}, {"lines", {"Alice Zhang", "Bob Li"}}}));
  // Line numbers start at 1, so 2 picks Bob, the certificate added second. The later 0 cancels:
  // the value is null and the last error becomes 1005.
  EXPECT_EQ(answers[1]["value"], OpensslBase64(second.der));
  EXPECT_EQ(answers[2]["dialog"], "shown");
  EXPECT_EQ(answers[3]["value"], nullptr);
  EXPECT_EQ(answers[4]["value"], 1005);
}

}  // namespace

namespace {

// A file that cannot be opened gives an empty string, which json::parse then rejects by throwing.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// HOME is set only for the commands, so the manifests land below the test's root and not in the
// real user's profile.
TEST_F(BridgeProgramTest, InstallWritesEachBrowsersManifestAndUninstallRemovesThem) {
  const std::string user = home.Root() + "/user";
  const std::string run = "HOME=" + ShellQuote(user) + " " + ShellQuote(ZMR_BRIDGE_PROGRAM) + " ";
  // The Chromium family lists extension URLs under allowed_origins, Firefox lists add-on ids under
  // allowed_extensions. The status check below takes the Firefox entry by index 3, so the order
  // matters.
  const struct {
    const char* file;
    const char* allowKey;
    const char* allowed;
  } kManifests[] = {
      {"/.config/chromium/NativeMessagingHosts/com.zemrik.bridge.json", "allowed_origins",
       "chrome-extension://gcidlpigjbppnlbpdkmfacnglchbklje/"},
      {"/.config/google-chrome/NativeMessagingHosts/com.zemrik.bridge.json", "allowed_origins",
       "chrome-extension://gcidlpigjbppnlbpdkmfacnglchbklje/"},
      {"/.config/microsoft-edge/NativeMessagingHosts/com.zemrik.bridge.json", "allowed_origins",
       "chrome-extension://gcidlpigjbppnlbpdkmfacnglchbklje/"},
      {"/.mozilla/native-messaging-hosts/com.zemrik.bridge.json", "allowed_extensions",
       "bridge@zemrik.org"},
  };
  int status = -1;
  RunCommand(run + "install --user", &status);
  ASSERT_EQ(status, 0);
  // Keeps the exact texts, so that the second install is compared byte for byte. That run leaves
  // out --user and must still write the same files.
  std::vector<std::string> first;
  for (const auto& m : kManifests) {
    SCOPED_TRACE(m.file);
    first.push_back(ReadText(user + m.file));
    const json manifest = json::parse(first.back());
    EXPECT_EQ(manifest["name"], "com.zemrik.bridge");
    EXPECT_EQ(manifest["type"], "stdio");
    EXPECT_EQ(manifest["path"], ZMR_BRIDGE_PROGRAM);
    EXPECT_EQ(manifest[m.allowKey], json::array({m.allowed}));
  }
  // Again: the same files, nothing added.
  RunCommand(run + "install", &status);
  ASSERT_EQ(status, 0);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(ReadText(user + kManifests[i].file), first[i]);
  }
  const std::string installed = RunCommand(run + "status", &status);
  EXPECT_NE(installed.find("firefox (this user): " + user + kManifests[3].file + " -> " +
                           ZMR_BRIDGE_PROGRAM),
            std::string::npos)
      << installed;
  RunCommand(run + "uninstall", &status);
  EXPECT_EQ(status, 0);
  for (const auto& m : kManifests) EXPECT_FALSE(std::ifstream(user + m.file).good()) << m.file;
  const std::string removed = RunCommand(run + "status", &status);
  EXPECT_NE(removed.find("chromium (this user): not installed"), std::string::npos) << removed;
  // Uninstalling when nothing is left still succeeds, while an option the program does not know
  // gives exit status 2.
  RunCommand(run + "uninstall", &status);
  EXPECT_EQ(status, 0);
  RunCommand(run + "install --everyone", &status);
  EXPECT_EQ(status, 2);
}

}  // namespace
