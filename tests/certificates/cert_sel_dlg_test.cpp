/*
 * Drives CCertifySelDlg::DoModal without a person and checks how it ends: 1 for OK, 2 for Cancel,
 * -1 when the dialog cannot be shown or is left without an ending. Answers come from the
 * programmed queue first, then from ZEMRIK_DIALOG, or from a terminal when a test names one. After
 * OK the choice is read from m_nSelected, counted from 0, and m_szChosen. Queue, observer,
 * terminal, variable and work area outlive a dialog, so the fixture resets them.
 */
#include "certificates/cert_sel_dlg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/module_instance.h"
#include "tests/certificates/cert_test_util.h"
#include "tests/support/test_home.h"

namespace {

using A = ZmrDialogAction;

class SelDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetState();
    unsetenv("ZEMRIK_DIALOG");
  }
  void TearDown() override {
    ResetState();
    unsetenv("ZEMRIK_DIALOG");
    ZmrSetHostWorkArea({0, 0, 1280, 984});
  }
};

struct StepCase {
  const char* name;
  std::vector<ZmrDialogStep> steps;
  INT_PTR result;
  int selected;        // checked after OK
  const char* chosen;  // m_szChosen after the run
};

// A double click moves the selection but does not end the dialog. Only OK or Enter fills
// m_szChosen; Cancel leaves it empty even after a Select. Steps that run out without an ending
// give -1.
TEST_F(SelDlgTest, MessageHandlingEndsWithOkOrCancelOnly) {
  const CandidateNames names = {W("Alice"), W("Bob"), W("Carol")};
  const StepCase kCases[] = {
      {"OK at once takes line 0", {{A::PressOk, 0}}, 1, 0, "Alice"},
      {"Enter takes the selection", {{A::Select, 1}, {A::PressEnter, 0}}, 1, 1, "Bob"},
      {"last line", {{A::Select, 2}, {A::PressOk, 0}}, 1, 2, "Carol"},
      {"double click only selects", {{A::DoubleClick, 1}, {A::PressCancel, 0}}, 2, 0, ""},
      {"double click then OK", {{A::DoubleClick, 2}, {A::PressOk, 0}}, 1, 2, "Carol"},
      {"Cancel", {{A::Select, 1}, {A::PressCancel, 0}}, 2, 0, ""},
      {"Escape", {{A::PressEscape, 0}}, 2, 0, ""},
      {"close box", {{A::CloseBox, 0}}, 2, 0, ""},
      {"no ending step", {{A::Select, 1}, {A::DoubleClick, 0}}, -1, 0, ""},
  };
  for (const StepCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop so that shown starts at 0 for each case, and before DoModal because its
    // constructor installs the observer.
    DialogRecorder recorder;
    ZmrProgramDialogSteps(c.steps);
    CCertifySelDlg dialog(&names);
    EXPECT_EQ(dialog.DoModal(nullptr), c.result);
    EXPECT_EQ(recorder.shown, 1);
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"Alice", "Bob", "Carol"}));
    if (c.result == 1) {
      EXPECT_EQ(dialog.m_nSelected, c.selected);
    }
    EXPECT_EQ(U8(dialog.m_szChosen), c.chosen);
    EXPECT_NE(dialog.m_hListBox, nullptr);
  }
}

TEST_F(SelDlgTest, SameNamesAreToldApartByIndex) {
  const CandidateNames names = {W("Test User"), W("Test User")};
  // Programmed answers count lines from 1 and m_nSelected from 0, so 2 means index 1. The text
  // alone could not tell the two lines apart.
  ZmrProgramDialogAnswer(2);
  CCertifySelDlg dialog(&names);
  EXPECT_EQ(dialog.DoModal(nullptr), 1);
  EXPECT_EQ(dialog.m_nSelected, 1);
  EXPECT_EQ(U8(dialog.m_szChosen), "Test User");
}

// m_szChosen holds 63 units and a terminator. In the second line the surrogate pair sits at units
// 62 and 63, counted from 0, so a plain cut would keep half of it; the text stops after 62 units
// instead. The line of 63 units fits whole.
TEST_F(SelDlgTest, LongLinesAreCutToALeadingPartOfTheChosenText) {
  const std::string long100(100, 'L');
  // 62 units, then a surrogate pair that would be split by the 64th unit.
  const std::string pair = std::string(62, 'p') + "\xF0\x9F\x98\x80" + "tail";
  const CandidateNames names = {W(long100), W(pair), W(std::string(63, 'e'))};
  struct LongCase {
    int k;
    std::string chosen;
  };
  const LongCase kCases[] = {
      {1, std::string(63, 'L')}, {2, std::string(62, 'p')}, {3, std::string(63, 'e')}};
  for (const LongCase& c : kCases) {
    SCOPED_TRACE(c.k);
    ZmrProgramDialogAnswer(c.k);
    CCertifySelDlg dialog(&names);
    EXPECT_EQ(dialog.DoModal(nullptr), 1);
    EXPECT_EQ(dialog.m_nSelected, c.k - 1);
    EXPECT_EQ(dialog.m_szChosen[63], 0);
    EXPECT_EQ(U8(dialog.m_szChosen), c.chosen);
  }
}

// The environment says choose:1 throughout, so index 1 from the first dialog can only come from
// the queue. Each of the first three dialogs uses up one entry, and the fourth finds none left.
TEST_F(SelDlgTest, ProgrammedAnswersAreUsedBeforeTheEnvironmentAndInOrder) {
  const CandidateNames names = {W("A"), W("B")};
  setenv("ZEMRIK_DIALOG", "choose:1", 1);
  ZmrProgramDialogAnswer(2);
  ZmrProgramDialogCancel();
  ZmrProgramDialogAnswer(3);  // outside the list: Cancel
  CCertifySelDlg first(&names);
  EXPECT_EQ(first.DoModal(nullptr), 1);
  EXPECT_EQ(first.m_nSelected, 1);
  CCertifySelDlg second(&names);
  EXPECT_EQ(second.DoModal(nullptr), 2);
  CCertifySelDlg third(&names);
  EXPECT_EQ(third.DoModal(nullptr), 2);
  CCertifySelDlg fourth(&names);  // the queue is empty: the environment answers
  EXPECT_EQ(fourth.DoModal(nullptr), 1);
  EXPECT_EQ(fourth.m_nSelected, 0);
}

struct EnvCase {
  const char* value;
  INT_PTR result;
  int selected;
};

// A number outside the two lines is a Cancel, but a malformed value counts as no setting at all;
// with the terminal taken away by ResetState, the dialog then ends in -1.
TEST_F(SelDlgTest, EnvironmentSettingChoosesOrCancels) {
  const CandidateNames names = {W("A"), W("B")};
  static const EnvCase kCases[] = {
      {"choose:2", 1, 1},
      {"choose:1", 1, 0},
      {"cancel", 2, 0},
      {"choose:0", 2, 0},
      {"choose:9", 2, 0},
      // Not a setting: nobody else can answer here.
      {"choose:", -1, 0},
      {"choose:1x", -1, 0},
      {"yes", -1, 0},
      {"", -1, 0},
  };
  for (const EnvCase& c : kCases) {
    SCOPED_TRACE(c.value);
    setenv("ZEMRIK_DIALOG", c.value, 1);
    CCertifySelDlg dialog(&names);
    EXPECT_EQ(dialog.DoModal(nullptr), c.result);
    if (c.result == 1) {
      EXPECT_EQ(dialog.m_nSelected, c.selected);
    }
  }
}

TEST_F(SelDlgTest, WithoutAnyAnswerTheDialogCannotBeShown) {
  const CandidateNames names = {W("A"), W("B")};
  DialogRecorder recorder;
  CCertifySelDlg dialog(&names);
  EXPECT_EQ(dialog.DoModal(nullptr), -1);
  // The observer was not called, which sets this -1 apart from that of a dialog that was shown and
  // ran out of steps.
  EXPECT_EQ(recorder.shown, 0);
  ZmrSetDialogTerminal("/nonexistent/tty", "/nonexistent/tty");
  EXPECT_EQ(dialog.DoModal(nullptr), -1);
}

TEST_F(SelDlgTest, OnlyTemplate201OfTheModuleIsShown) {
  // The queued Cancel would end a dialog shown by mistake with an answer; without it, -1 could
  // also mean that nobody was there to answer.
  ZmrProgramDialogCancel();
  HINSTANCE other = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x1000));
  EXPECT_EQ(DialogBoxParamW(
                other, MAKEINTRESOURCEW(201), nullptr,
                [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0),
            -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(DialogBoxParamW(
                ZmrModuleInstance(), MAKEINTRESOURCEW(202), nullptr,
                [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0),
            -1);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct PromptCase {
  const char* input;
  INT_PTR result;
  int selected;
  bool askedAgain;
};

// A blank line or the end of the input cancels. A number outside the list is asked again here, not
// cancelled as in the environment setting: 7 and x are refused in turn, then 2 chooses Bob at
// index 1.
TEST_F(SelDlgTest, TerminalPromptShowsTheTemplateTextsAndNumberedLines) {
  TestHome home;
  const std::string in = home.Root() + "/tty-in";
  const std::string out = home.Root() + "/tty-out";
  const CandidateNames names = {W("张三"), W("Bob")};
  static const PromptCase kCases[] = {
      {"2\n", 1, 1, false}, {" 1 \n", 1, 0, false},    {"\n", 2, 0, false},
      {"", 2, 0, false},    {"7\nx\n2\n", 1, 1, true}, {"0\n\n", 2, 0, true},
  };
  for (const PromptCase& c : kCases) {
    SCOPED_TRACE(c.input);
    WriteFileText(in, c.input);
    ZmrSetDialogTerminal(in.c_str(), out.c_str());
    CCertifySelDlg dialog(&names);
    EXPECT_EQ(dialog.DoModal(nullptr), c.result);
    if (c.result == 1) {
      EXPECT_EQ(dialog.m_nSelected, c.selected);
    }
    const std::string shown = ReadText(out);
    EXPECT_EQ(shown.rfind("选择证书(Please choose a certificate)\n"
                          "请选择签名要使用的证书(Please Choose  the certificate to sign)：\n"
                          "  1. 张三\n"
                          "  2. Bob\n",
                          0),
              0u)
        << shown;
    EXPECT_NE(shown.find("确定(OK)"), std::string::npos);
    EXPECT_NE(shown.find("取消(CANCEL)"), std::string::npos);
    EXPECT_EQ(shown.find("?\n") != std::string::npos, c.askedAgain);
  }
}

// The dialog's rectangle, read while it is shown.
void KeepRect(const std::vector<std::u16string>&, void* ctx) {
  // ctx is the RECT given to ZmrSetDialogObserver, which must outlive the dialog.
  GetWindowRect(GetActiveWindow(), static_cast<RECT*>(ctx));
}

// An owner counts only when visible and not minimised; otherwise the dialog is centred on the work
// area, at (600, 450). The visible owner's centre is (450, 300). The last two owners have centres
// at (1100, 850) and (-50, -50), on or beyond the area's edges, so a dialog centred there has to
// be moved back inside.
TEST_F(SelDlgTest, DialogIsCentredAndKeptInsideTheWorkArea) {
  const RECT area{100, 50, 1100, 850};
  ZmrSetHostWorkArea(area);
  const CandidateNames names = {W("A"), W("B")};
  struct OwnerCase {
    const char* name;
    RECT owner;
    BOOL visible;
    BOOL iconic;
    bool overOwner;
  };
  const OwnerCase kCases[] = {
      {"no owner", {0, 0, 0, 0}, FALSE, FALSE, false},
      {"visible owner", {200, 100, 700, 500}, TRUE, FALSE, true},
      {"hidden owner", {200, 100, 700, 500}, FALSE, FALSE, false},
      {"minimised owner", {200, 100, 700, 500}, TRUE, TRUE, false},
      {"owner near the bottom right", {900, 700, 1300, 1000}, TRUE, FALSE, true},
      {"owner near the top left", {-300, -200, 200, 100}, TRUE, FALSE, true},
  };
  for (const OwnerCase& c : kCases) {
    SCOPED_TRACE(c.name);
    HWND owner = std::string(c.name) == "no owner"
                     ? nullptr
                     : ZmrCreateHostWindow(c.owner, c.visible, c.iconic);
    // Starts empty, so the size checks after DoModal also prove that the observer ran.
    RECT shown{};
    ZmrSetDialogObserver(&KeepRect, &shown);
    ZmrProgramDialogCancel();
    CCertifySelDlg dialog(&names);
    EXPECT_EQ(dialog.DoModal(owner), 2);
    const LONG width = shown.right - shown.left;
    const LONG height = shown.bottom - shown.top;
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    const RECT over = c.overOwner ? c.owner : area;
    LONG x = (over.left + over.right) / 2 - width / 2;
    LONG y = (over.top + over.bottom) / 2 - height / 2;
    // Inside the work area whatever the owner.
    EXPECT_GE(shown.left, area.left);
    EXPECT_GE(shown.top, area.top);
    EXPECT_LE(shown.right, area.right);
    EXPECT_LE(shown.bottom, area.bottom);
    // The centre is required only where the whole dialog fits around it; the tolerance of 1 allows
    // for halves rounded differently.
    if (x >= area.left && y >= area.top && x + width <= area.right && y + height <= area.bottom) {
      EXPECT_LE(std::abs(shown.left - x), 1);
      EXPECT_LE(std::abs(shown.top - y), 1);
    }
    if (owner != nullptr) ZmrDestroyHostWindow(owner);
  }
}

}  // namespace
