// The certificate selection dialog on the real user32, under Xvfb: zmr_wine_show_dialog shows it
// in a process of its own and zmr_wine_dialog drives it from a second one, as a user would, while
// this program checks what both report. The first case also takes the screenshot of the dialog
// (ZMR_UPDATE_SCREENSHOT=1 copies it to docs/dialog.png).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/wine/wine_process.h"

namespace {

using wineproc::Program;
using wineproc::Result;
using wineproc::RunHostCommand;
using wineproc::ShellQuote;
using wineproc::WindowsPath;

// The dialog's candidates, one a line: two equal names around a Chinese one.
std::string LinesFile() {
  static const std::string path = [] {
    const std::string p = wineproc::WorkFile("lines") + ".txt";
    std::ofstream(WindowsPath(p), std::ios::binary) << "Test User\n张三\nTest User\n";
    return p;
  }();
  return path;
}

Program ShowDialog() {
  return Program("\"" + WindowsPath(ZMR_SHOW_DIALOG) + "\" \"" + WindowsPath(LinesFile()) + "\"");
}

Result Drive(const std::string& command) {
  return wineproc::RunProgram("\"" + WindowsPath(ZMR_DIALOG_DRIVER) + "\" " + command);
}

// The lines of the text that start with one of the prefixes.
std::string Only(const std::string& text, const std::vector<std::string>& prefixes) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);)
    for (const std::string& p : prefixes)
      if (line.compare(0, p.size(), p) == 0) out += line + "\n";
  return out;
}

struct EndCase {
  const char* name;
  const char* command;  // of zmr_wine_dialog
  const char* shown;    // what zmr_wine_show_dialog prints when the dialog has ended
};

const EndCase kEndCases[] = {
    {"OkOnLineOneReturnsItsText", "choose 1", "result: 1\nindex: 1\ntext: 张三\n"},
    {"EnterOnLineZero", "enter 0", "result: 1\nindex: 0\ntext: Test User\n"},
    {"Cancel", "cancel", "result: 2\n"},
    {"Escape", "escape", "result: 2\n"},
    {"CloseBox", "close", "result: 2\n"},
};

class DialogEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(DialogEnds, AsTheUserEndedIt) {
  Program shown = ShowDialog();
  const Result driver = Drive(GetParam().command);
  EXPECT_EQ(driver.status, 0) << driver.out;
  const Result r = shown.Wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Only(r.out, {"result:", "index:", "text:"}), GetParam().shown) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, DialogEnds, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Dialog, ShowsTheTemplateAndOkOnASecondEqualLineReturnsItsIndex) {
  Program shown = ShowDialog();
  const Result show = Drive("show");
  ASSERT_EQ(show.status, 0) << show.out;
  EXPECT_EQ(Only(show.out, {"caption:", "line:", "selected:", "focus:"}),
            "caption: 选择证书(Please choose a certificate)\n"
            "line: Test User\nline: 张三\nline: Test User\nselected: 0\nfocus: 1\n");
  // Controls in template order: id and class.
  std::string controls;
  std::istringstream in(Only(show.out, {"control:"}));
  for (std::string tag, id, cls, rest; in >> tag >> id >> cls && std::getline(in, rest);)
    controls += id + " " + cls + "\n";
  EXPECT_EQ(controls, "1 Button\n2 Button\n-1 Static\n202 ListBox\n");
  for (const char* text : {"\"确定(OK)\"", "\"取消(CANCEL)\"",
                           "\"请选择签名要使用的证书(Please Choose  the certificate to sign)：\""})
    EXPECT_NE(show.out.find(text), std::string::npos) << text;

  const std::string png = wineproc::WorkDir() + "/dialog.png";
  Sleep(500);
  const Result shot = RunHostCommand("import -window root -crop 640x360+0+0 " + ShellQuote(png) +
                                     " && test -s " + ShellQuote(png));
  EXPECT_EQ(shot.status, 0) << "screenshot: " << shot.err;
  if (shot.status == 0 && std::getenv("ZMR_UPDATE_SCREENSHOT") != nullptr) {
    const std::string docs = std::string(ZMR_SOURCE_DIR) + "/docs/dialog.png";
    EXPECT_EQ(RunHostCommand("cp " + ShellQuote(png) + " " + ShellQuote(docs)).status, 0);
  }

  EXPECT_EQ(Drive("choose 2").status, 0);
  const Result r = shown.Wait();
  EXPECT_EQ(Only(r.out, {"result:", "index:", "text:"}), "result: 1\nindex: 2\ntext: Test User\n")
      << r.out;
}

}  // namespace
