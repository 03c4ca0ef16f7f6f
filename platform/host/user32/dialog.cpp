// The host's modal dialog: template 201 as a window model whose list box holds lines and a
// selection, driven through the caller's dialog procedure the way the Win32 dialog manager drives
// it (WM_INITDIALOG, then WM_COMMAND for clicks, Enter, Escape and the close box).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/host/base/utf.h"
#include "platform/win.h"
#include "resources/resource_ids.h"

#ifndef ERROR_NOT_SUPPORTED
#define ERROR_NOT_SUPPORTED 50L
#endif

// One struct serves every kind of window, and an HWND is simply its address. A dialog owns its
// controls through children, so their handles end with the dialog; parent and owner are plain
// pointers that keep nothing alive.
struct HWND__ {
  enum class Kind { TopLevel, Dialog, Button, Static, ListBox };
  Kind kind = Kind::TopLevel;
  RECT rect{};
  HWND owner = nullptr;
  HWND parent = nullptr;
  bool visible = true;
  bool iconic = false;
  int id = 0;
  std::u16string text;
  // Dialog.
  DLGPROC proc = nullptr;
  // The dialog's window words, one slot each for DWLP_MSGRESULT, DWLP_DLGPROC and DWLP_USER, which
  // are byte offsets: with 8-byte words, offset 16 is slot 2.
  LONG_PTR words[3] = {};
  // Set by EndDialog and not cleared again. The code that plays the user tests it after each call
  // that may have ended the dialog.
  bool ended = false;
  INT_PTR result = 0;
  std::vector<std::unique_ptr<HWND__>> children;
  // List box.
  std::vector<std::u16string> lines;
  int cursel = LB_ERR;
};

namespace {

// The answer for one run of the dialog. Steps uses steps, Choose uses k as a line number counted
// from 1, and Cancel uses neither.
struct QueuedAnswer {
  enum class Kind { Steps, Choose, Cancel } kind;
  std::vector<ZmrDialogStep> steps;
  int k = 0;
};

// State shared by all threads. The mutex guards these members, not the fields of the windows they
// point to. It is not recursive, so dialog procedures and callbacks must run with it released:
// they call back into functions that lock it.
struct Model {
  std::mutex mutex;
  // Every handle that may be dereferenced. Functions look a handle up here before they read
  // through it, so a stale one is refused instead of followed.
  std::set<HWND> live;
  std::vector<std::unique_ptr<HWND__>> topLevel;  // host windows
  // Borrowed pointers: each running DialogBoxParamW call owns its dialog and takes it out of this
  // list before freeing it.
  std::vector<HWND> dialogs;                      // running dialogs, innermost last
  std::deque<QueuedAnswer> answers;
  void (*observer)(const std::vector<std::u16string>&, void*) = nullptr;
  void* observerCtx = nullptr;
  int (*answerer)(const std::vector<std::u16string>&, void*) = nullptr;
  void* answererCtx = nullptr;
  std::string ttyIn = "/dev/tty";
  std::string ttyOut = "/dev/tty";
  bool hasTerminal = true;
  RECT workArea{0, 0, 1280, 984};
};

Model& TheModel() {
  static Model model;
  return model;
}

// Returns the window, or null with the last error set. The lock covers the lookup alone, so a
// caller must not already hold the mutex, and the result does not keep the window alive.
HWND Live(HWND window) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mutex);
  if (window != nullptr && m.live.count(window) != 0) return window;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

void Register(HWND window) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.live.insert(window);
}

void Unregister(HWND window) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.live.erase(window);
}

// Dialog units to pixels with the base units of the template's font on a 96-dpi screen.
constexpr int kBaseX = 7;
constexpr int kBaseY = 14;
constexpr int kFrame = 3;
constexpr int kCaption = 22;

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height,
// each product rounded down. The OK button at 72, 87 sized 50 by 14, with the client origin at 3,
// 25, gets left 3 + 126 = 129, top 25 + 152 = 177, right 129 + 87 = 216 and bottom 177 + 24 = 201.
RECT UnitsToRect(const RECT& client, int x, int y, int cx, int cy) {
  RECT r;
  r.left = client.left + x * kBaseX / 4;
  r.top = client.top + y * kBaseY / 8;
  r.right = r.left + cx * kBaseX / 4;
  r.bottom = r.top + cy * kBaseY / 8;
  return r;
}

HWND AddChild(HWND dialog, HWND__::Kind kind, int id, const char16_t* text, const RECT& rect) {
  auto child = std::make_unique<HWND__>();
  child->kind = kind;
  child->id = id;
  child->parent = dialog;
  child->text = text;
  child->rect = rect;
  // The handle is taken before the move; moving the unique_ptr leaves the object at the same
  // address.
  HWND handle = child.get();
  dialog->children.push_back(std::move(child));
  Register(handle);
  return handle;
}

// Builds template 201: caption, OK, Cancel, the label and the list box, in template order.
std::unique_ptr<HWND__> CreateTemplate201(HWND owner, DLGPROC proc) {
  auto dialog = std::make_unique<HWND__>();
  dialog->kind = HWND__::Kind::Dialog;
  dialog->owner = owner;
  dialog->proc = proc;
  dialog->text = u"" ZMR_DLG_CAPTION;
  // The outer size: the client area plus a frame on both sides and the caption on top.
  dialog->rect = {0, 0, ZMR_DLG_WIDTH * kBaseX / 4 + 2 * kFrame,
                  ZMR_DLG_HEIGHT * kBaseY / 8 + kCaption + 2 * kFrame};
  // Kept equal to proc, so that reading DWLP_DLGPROC returns the procedure in use.
  dialog->words[1] = reinterpret_cast<LONG_PTR>(proc);
  HWND handle = dialog.get();
  Register(handle);
  // Only the origin is used, the point where the client area starts inside the frame and caption.
  // With the dialog at 0, 0 the controls get absolute positions, which SetWindowPos later shifts
  // along with it.
  const RECT client{kFrame, kFrame + kCaption, 0, 0};
  AddChild(handle, HWND__::Kind::Button, IDOK, u"" ZMR_DLG_OK, UnitsToRect(client, 72, 87, 50, 14));
  AddChild(handle, HWND__::Kind::Button, IDCANCEL, u"" ZMR_DLG_CANCEL,
           UnitsToRect(client, 163, 87, 50, 14));
  AddChild(handle, HWND__::Kind::Static, -1, u"" ZMR_DLG_LABEL, UnitsToRect(client, 1, 7, 280, 14));
  AddChild(handle, HWND__::Kind::ListBox, IDC_CERT_LIST, u"", UnitsToRect(client, 11, 21, 274, 59));
  return dialog;
}

// Makes the handles invalid but frees nothing. It must run before the owning unique_ptr goes, or
// live would hold addresses of freed windows.
void DestroyDialog(HWND dialog) {
  for (auto& child : dialog->children) Unregister(child.get());
  Unregister(dialog);
}

// Folds A to Z only; any other letter, accented ones included, has to match exactly.
char16_t FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

bool StartsWithNoCase(const std::u16string& line, const char16_t* prefix) {
  std::size_t n = std::char_traits<char16_t>::length(prefix);
  if (n > line.size()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (FoldAscii(line[i]) != FoldAscii(prefix[i])) return false;
  }
  return true;
}

LRESULT ListBoxMessage(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
  const int count = static_cast<int>(list->lines.size());
  // WPARAM is unsigned, so the cast through INT_PTR is what turns a caller's -1 back into -1.
  const auto index = static_cast<int>(static_cast<INT_PTR>(wParam));
  const bool valid = index >= 0 && index < count;
  switch (message) {
    case LB_ADDSTRING: {
      if (lParam == 0) return LB_ERR;
      list->lines.emplace_back(reinterpret_cast<const char16_t*>(lParam));
      // count was read before the line was added, so it is the new line's index: 0 for the first.
      return count;
    }
    case LB_SETCURSEL:
      // -1 clears the selection and, as on Windows, returns LB_ERR although nothing failed. An
      // index out of range returns the same value but leaves the selection alone. Neither case
      // notifies the dialog procedure; only a simulated click does.
      if (index == -1) {
        list->cursel = LB_ERR;
        return LB_ERR;
      }
      if (!valid) return LB_ERR;
      list->cursel = index;
      return index;
    case LB_GETCURSEL:
      return list->cursel;
    case LB_GETCOUNT:
      return count;
    case LB_GETTEXTLEN:
      return valid ? static_cast<LRESULT>(list->lines[index].size()) : LB_ERR;
    case LB_GETTEXT: {
      // As on Windows, the buffer must hold the line and its terminator; no size is passed.
      if (!valid || lParam == 0) return LB_ERR;
      const std::u16string& line = list->lines[index];
      auto* out = reinterpret_cast<char16_t*>(lParam);
      std::memcpy(out, line.c_str(), (line.size() + 1) * sizeof(char16_t));
      return static_cast<LRESULT>(line.size());
    }
    case LB_FINDSTRING: {
      // The search starts after wParam (the whole list for -1), wraps around, and finds the
      // first line that begins with the text, without regard to case. An empty text finds none.
      const auto* prefix = reinterpret_cast<const char16_t*>(lParam);
      if (prefix == nullptr || prefix[0] == 0 || count == 0) return LB_ERR;
      // With three lines and index 1 the loop tries 2, 0, 1, so the starting line comes last. From
      // -1 the first step gives (-1 + 1) % 3 = 0, the top of the list.
      const int start = (index >= 0 && index < count) ? index : -1;
      for (int step = 1; step <= count; ++step) {
        int i = (start + step) % count;
        if (StartsWithNoCase(list->lines[i], prefix)) return i;
      }
      return LB_ERR;
    }
    default:
      return 0;
  }
}

// Reads proc at each call, so a procedure replaced through DWLP_DLGPROC receives the next message.
INT_PTR CallProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  return dialog->proc(dialog, message, wParam, lParam);
}

// Packs the control id in the low word and the notification code in the high word, with the
// control's handle as lParam, as WM_COMMAND defines it.
void Command(HWND dialog, int id, int code) {
  HWND from = GetDlgItem(dialog, id);
  CallProc(dialog, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(from));
}

void ClickLine(HWND dialog, int line) {
  HWND list = GetDlgItem(dialog, IDC_CERT_LIST);
  if (list == nullptr || line < 0 || line >= static_cast<int>(list->lines.size())) return;
  // The selection changes before the notification, because a procedure handling LBN_SELCHANGE may
  // ask for it with LB_GETCURSEL.
  list->cursel = line;
  Command(dialog, IDC_CERT_LIST, LBN_SELCHANGE);
}

void Act(HWND dialog, const ZmrDialogStep& step) {
  switch (step.action) {
    case ZmrDialogAction::Select:
      ClickLine(dialog, step.line);
      break;
    case ZmrDialogAction::DoubleClick:
      ClickLine(dialog, step.line);
      // The click's LBN_SELCHANGE may already have ended the dialog, and then no further message
      // is sent.
      if (!dialog->ended) Command(dialog, IDC_CERT_LIST, LBN_DBLCLK);
      break;
    case ZmrDialogAction::PressOk:
    case ZmrDialogAction::PressEnter:
      Command(dialog, IDOK, BN_CLICKED);
      break;
    case ZmrDialogAction::PressCancel:
    case ZmrDialogAction::PressEscape:
      Command(dialog, IDCANCEL, BN_CLICKED);
      break;
    case ZmrDialogAction::CloseBox:
      // Unhandled, WM_CLOSE becomes a Cancel click, as the dialog manager's default does.
      if (!CallProc(dialog, WM_CLOSE, 0, 0) && !dialog->ended)
        Command(dialog, IDCANCEL, BN_CLICKED);
      break;
  }
}

// k counts from 1. With five lines, 3 selects index 2 and presses OK, while 0 or 6 presses Cancel.
void ChooseOrCancel(HWND dialog, int k) {
  HWND list = GetDlgItem(dialog, IDC_CERT_LIST);
  const int count = list != nullptr ? static_cast<int>(list->lines.size()) : 0;
  if (k >= 1 && k <= count) {
    ClickLine(dialog, k - 1);
    if (!dialog->ended) Act(dialog, {ZmrDialogAction::PressOk, 0});
  } else {
    Act(dialog, {ZmrDialogAction::PressCancel, 0});
  }
}

// Parses ZEMRIK_DIALOG: "choose:K" (K from 1) or "cancel"; anything else is no answer.
bool AnswerFromEnvironment(QueuedAnswer* answer) {
  const char* value = std::getenv("ZEMRIK_DIALOG");
  if (value == nullptr) return false;
  if (std::strcmp(value, "cancel") == 0) {
    answer->kind = QueuedAnswer::Kind::Cancel;
    return true;
  }
  static const char kChoose[] = "choose:";
  if (std::strncmp(value, kChoose, sizeof(kChoose) - 1) != 0) return false;
  const char* digits = value + sizeof(kChoose) - 1;
  // Nine digits at most, so the largest value, 999999999, fits an int without an overflow check in
  // the loop.
  if (*digits == 0 || std::strlen(digits) > 9) return false;
  int k = 0;
  for (const char* p = digits; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
    // For "choose:12" k goes from 0 to 1 to 12. A zero is accepted here and becomes a Cancel in
    // ChooseOrCancel.
    k = k * 10 + (*p - '0');
  }
  answer->kind = QueuedAnswer::Kind::Choose;
  answer->k = k;
  return true;
}

// Closes whichever streams were opened, also when only the input could be.
struct Terminal {
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
  ~Terminal() {
    if (in != nullptr) std::fclose(in);
    if (out != nullptr) std::fclose(out);
  }
};

bool OpenTerminal(Terminal* terminal) {
  Model& m = TheModel();
  std::string inPath, outPath;
  {
    // The paths are copied under the lock and opened after it is released, since opening a
    // terminal or pipe can block.
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.hasTerminal) return false;
    inPath = m.ttyIn;
    outPath = m.ttyOut;
  }
  terminal->in = std::fopen(inPath.c_str(), "r");
  if (terminal->in == nullptr) return false;
  terminal->out = std::fopen(outPath.c_str(), "w");
  return terminal->out != nullptr;
}

// Shows the caption, the label and the numbered lines, and reads a line number (OK) or nothing
// (Cancel) until the dialog ends; the end of input cancels.
void PromptOnTerminal(HWND dialog, Terminal& terminal) {
  HWND list = GetDlgItem(dialog, IDC_CERT_LIST);
  const int count = list != nullptr ? static_cast<int>(list->lines.size()) : 0;
  std::string text = ZMR_DLG_CAPTION "\n" ZMR_DLG_LABEL "\n";
  for (int i = 0; i < count; ++i) {
    text += "  " + std::to_string(i + 1) + ". ";
    text += ZmrHostUtf8(list->lines[i]);
    text += '\n';
  }
  std::fputs(text.c_str(), terminal.out);
  // A valid number does not always end the loop: when the procedure handles OK without calling
  // EndDialog, the user is asked again.
  while (!dialog->ended) {
    std::fprintf(terminal.out, "%s: 1-%d, %s: Enter > ", ZMR_DLG_OK, count, ZMR_DLG_CANCEL);
    std::fflush(terminal.out);
    char line[64];
    // Leaves the loop even if the procedure ignores the Cancel, since no more input can come. The
    // same holds for an empty line below.
    if (std::fgets(line, sizeof line, terminal.in) == nullptr) {
      Act(dialog, {ZmrDialogAction::PressCancel, 0});
      break;
    }
    std::string answer(line);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' ||
                               answer.back() == ' ' || answer.back() == '\t')) {
      answer.pop_back();
    }
    std::size_t first = answer.find_first_not_of(" \t");
    answer = first == std::string::npos ? std::string() : answer.substr(first);
    if (answer.empty()) {
      Act(dialog, {ZmrDialogAction::PressCancel, 0});
      break;
    }
    // Signs, letters and numbers of more than nine digits give k = 0, which is out of range and
    // prints the question mark.
    bool digits = answer.size() <= 9 && answer.find_first_not_of("0123456789") == std::string::npos;
    int k = digits ? std::atoi(answer.c_str()) : 0;
    if (k >= 1 && k <= count) {
      ChooseOrCancel(dialog, k);
    } else {
      std::fputs("?\n", terminal.out);
    }
  }
  std::fflush(terminal.out);
}

}  // namespace

// Runs the whole dialog on the calling thread: check the arguments, settle where the answer comes
// from, build the window, send WM_INITDIALOG, play the answer, tear down. The source is the first
// available of a queued answer, the answerer callback, the environment variable and the terminal.
// Returns the value given to EndDialog, or -1 with the last error set.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc,
                        LPARAM initParam) {
  if (!ZmrIsModule(instance) || !IS_INTRESOURCE(templateName) ||
      static_cast<WORD>(reinterpret_cast<ULONG_PTR>(templateName)) != IDD_CERT_SELECT) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  if (proc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (owner != nullptr && Live(owner) == nullptr) return -1;

  Model& m = TheModel();
  QueuedAnswer answer{};
  bool answered = false;
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.answers.empty()) {
      // The answer is used up here, even if the procedure ends the dialog during WM_INITDIALOG and
      // it is never played.
      answer = std::move(m.answers.front());
      m.answers.pop_front();
      answered = true;
    }
  }
  int (*answerer)(const std::vector<std::u16string>&, void*) = nullptr;
  void* answererCtx = nullptr;
  if (!answered) {
    std::lock_guard<std::mutex> lock(m.mutex);
    answerer = m.answerer;
    answererCtx = m.answererCtx;
  }
  if (!answered && answerer == nullptr) answered = AnswerFromEnvironment(&answer);
  Terminal terminal;
  // Settled before the window exists, so on failure the dialog procedure is not called at all.
  if (!answered && answerer == nullptr && !OpenTerminal(&terminal)) {
    // Nobody can see or answer the dialog.
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
  }

  std::unique_ptr<HWND__> dialog = CreateTemplate201(owner, proc);
  HWND handle = dialog.get();
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    // Listed before WM_INITDIALOG, so that GetActiveWindow already returns this dialog while the
    // procedure initializes it.
    m.dialogs.push_back(handle);
  }
  CallProc(handle, WM_INITDIALOG, reinterpret_cast<WPARAM>(GetDlgItem(handle, IDOK)), initParam);
  // A procedure may call EndDialog while initializing; then neither observer nor answer is used.
  if (!handle->ended) {
    void (*observer)(const std::vector<std::u16string>&, void*);
    void* ctx;
    {
      // The callback and its context are copied as a pair and called with the lock released, so
      // the observer may itself use the dialog functions.
      std::lock_guard<std::mutex> lock(m.mutex);
      observer = m.observer;
      ctx = m.observerCtx;
    }
    // The lines are those the procedure added during WM_INITDIALOG, before any answer changes the
    // selection.
    if (observer != nullptr) observer(GetDlgItem(handle, IDC_CERT_LIST)->lines, ctx);
    if (!answered && answerer != nullptr) {
      ChooseOrCancel(handle, answerer(GetDlgItem(handle, IDC_CERT_LIST)->lines, answererCtx));
    } else if (!answered) {
      PromptOnTerminal(handle, terminal);
    } else if (answer.kind == QueuedAnswer::Kind::Steps) {
      for (const ZmrDialogStep& step : answer.steps) {
        // Steps left over after the dialog has ended are dropped.
        if (handle->ended) break;
        Act(handle, step);
      }
    } else if (answer.kind == QueuedAnswer::Kind::Choose) {
      ChooseOrCancel(handle, answer.k);
    } else {
      Act(handle, {ZmrDialogAction::PressCancel, 0});
    }
  }
  // Stays -1 when the answer runs out with the dialog still open, for example after steps that
  // only select a line; a real dialog would go on waiting here.
  INT_PTR result = -1;
  if (handle->ended) {
    result = handle->result;
  } else {
    SetLastError(ERROR_CANCELLED);
  }
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    // Removed by value, not from the back, because dialogs on different threads may end in any
    // order.
    std::erase(m.dialogs, handle);
  }
  DestroyDialog(handle);
  return result;
}

// Only records the result. The window stays valid until the driving code sees ended, so the
// procedure can go on using its handles after this call. A second call replaces the result.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  if (Live(dialog) == nullptr || dialog->kind != HWND__::Kind::Dialog) return FALSE;
  dialog->ended = true;
  dialog->result = result;
  return TRUE;
}

// Searches the dialog's own controls and returns the first with the id. It locks the model through
// Live, so it must be called without the mutex.
HWND GetDlgItem(HWND dialog, int id) {
  if (Live(dialog) == nullptr) return nullptr;
  for (auto& child : dialog->children) {
    if (child->id == id) return child.get();
  }
  SetLastError(ERROR_NOT_FOUND);
  return nullptr;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (Live(window) == nullptr) return 0;
  switch (window->kind) {
    case HWND__::Kind::ListBox:
      return ListBoxMessage(window, message, wParam, lParam);
    case HWND__::Kind::Dialog:
      // A nonzero return means the procedure handled the message; the actual answer is what it
      // stored in DWLP_MSGRESULT. That offset is 0, so it serves as the slot number too.
      return CallProc(window, message, wParam, lParam) ? window->words[DWLP_MSGRESULT] : 0;
    default:
      return 0;
  }
}

// The innermost running dialog comes first, then the host window created last.
HWND GetActiveWindow() {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mutex);
  if (!m.dialogs.empty()) return m.dialogs.back();
  return m.topLevel.empty() ? nullptr : m.topLevel.back().get();
}

HWND GetWindow(HWND window, UINT relation) {
  if (Live(window) == nullptr) return nullptr;
  return relation == GW_OWNER ? window->owner : nullptr;
}

BOOL IsWindowVisible(HWND window) { return Live(window) != nullptr && window->visible; }

BOOL IsIconic(HWND window) { return Live(window) != nullptr && window->iconic; }

BOOL GetWindowRect(HWND window, RECT* rect) {
  if (Live(window) == nullptr) return FALSE;
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *rect = window->rect;
  return TRUE;
}

// The window to insert after is ignored, as no stacking order is kept.
BOOL SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags) {
  if (Live(window) == nullptr) return FALSE;
  RECT& r = window->rect;
  const LONG width = (flags & SWP_NOSIZE) ? r.right - r.left : cx;
  const LONG height = (flags & SWP_NOSIZE) ? r.bottom - r.top : cy;
  // The move is kept as a distance because the controls need it too: a dialog moved from 0, 0 to
  // 100, 50 takes its OK button from left 129 to 229. A change of size alone leaves the controls
  // in place.
  const LONG dx = (flags & SWP_NOMOVE) ? 0 : x - r.left;
  const LONG dy = (flags & SWP_NOMOVE) ? 0 : y - r.top;
  r = {r.left + dx, r.top + dy, r.left + dx + width, r.top + dy + height};
  for (auto& child : window->children) {
    child->rect = {child->rect.left + dx, child->rect.top + dy, child->rect.right + dx,
                   child->rect.bottom + dy};
  }
  return TRUE;
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  if (Live(window) == nullptr) return 0;
  if (window->kind != HWND__::Kind::Dialog || index < 0 || index > DWLP_USER ||
      index % static_cast<int>(sizeof(LONG_PTR)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The byte offset was checked to be a multiple of the word size, so the division gives a whole
  // slot from 0 to 2.
  LONG_PTR& word = window->words[index / sizeof(LONG_PTR)];
  LONG_PTR previous = word;
  word = value;
  // CallProc uses proc and not the word, so both must change together.
  if (index == DWLP_DLGPROC) window->proc = reinterpret_cast<DLGPROC>(value);
  // The previous value may itself be 0, so a cleared last error is how the caller tells success
  // from failure.
  SetLastError(ERROR_SUCCESS);
  return previous;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  if (Live(window) == nullptr) return 0;
  if (window->kind != HWND__::Kind::Dialog || index < 0 || index > DWLP_USER ||
      index % static_cast<int>(sizeof(LONG_PTR)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return window->words[index / sizeof(LONG_PTR)];
}

BOOL SystemParametersInfoW(UINT action, UINT, void* pvParam, UINT) {
  if (action != SPI_GETWORKAREA || pvParam == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mutex);
  *static_cast<RECT*>(pvParam) = m.workArea;
  return TRUE;
}

// Queued answers are taken in order, one for each dialog that gets past the argument checks.
void ZmrProgramDialogSteps(std::vector<ZmrDialogStep> steps) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.answers.push_back({QueuedAnswer::Kind::Steps, std::move(steps), 0});
}

// k is not checked here, since the number of lines is known only once the dialog has filled its
// list.
void ZmrProgramDialogAnswer(int k) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.answers.push_back({QueuedAnswer::Kind::Choose, {}, k});
}

void ZmrProgramDialogCancel() {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.answers.push_back({QueuedAnswer::Kind::Cancel, {}, 0});
}

// Drops answers still waiting. A running dialog has already taken its own, and the observer and
// answerer stay set.
void ZmrClearDialogProgram() {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.answers.clear();
}

void ZmrSetDialogObserver(void (*observer)(const std::vector<std::u16string>& lines, void* ctx),
                          void* ctx) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.observer = observer;
  m.observerCtx = ctx;
}

// The answerer returns a line number from 1, and any number outside the list cancels. While one is
// set, neither the environment nor the terminal is consulted. Null removes it; ctx must stay valid
// as long as it can be called.
void ZmrSetDialogAnswerer(int (*answerer)(const std::vector<std::u16string>& lines, void* ctx),
                          void* ctx) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.answerer = answerer;
  m.answererCtx = ctx;
}

// A null path on either side turns the terminal off, and a dialog with no other source of an
// answer then fails with ERROR_NOT_SUPPORTED.
void ZmrSetDialogTerminal(const char* inputPath, const char* outputPath) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.hasTerminal = inputPath != nullptr && outputPath != nullptr;
  m.ttyIn = inputPath != nullptr ? inputPath : "";
  m.ttyOut = outputPath != nullptr ? outputPath : "";
}

void ZmrSetHostWorkArea(const RECT& area) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.workArea = area;
}

// The model owns the window until ZmrDestroyHostWindow. The handle goes straight into live because
// Register would lock the mutex already held here.
HWND ZmrCreateHostWindow(const RECT& rect, BOOL visible, BOOL iconic) {
  auto window = std::make_unique<HWND__>();
  window->rect = rect;
  window->visible = visible != FALSE;
  window->iconic = iconic != FALSE;
  HWND handle = window.get();
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.live.insert(handle);
  m.topLevel.push_back(std::move(window));
  return handle;
}

void ZmrDestroyHostWindow(HWND window) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mutex);
  for (auto it = m.topLevel.begin(); it != m.topLevel.end(); ++it) {
    // Compares addresses without reading through the handle, so a stale or unknown one, or that of
    // a dialog, is ignored.
    if (it->get() == window) {
      m.live.erase(window);
      m.topLevel.erase(it);
      return;
    }
  }
}
