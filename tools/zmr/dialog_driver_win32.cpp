// A helper thread watches for the selection dialog while a call runs: it reads the dialog's lines
// and, when an answer is programmed, selects the line and presses OK (or presses Cancel).
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/win.h"
#include "resources/resource_ids.h"
#include "tools/zmr/dialog_driver.h"

namespace {

// Guards g_answer and g_shown, which the calling thread and the watcher thread both touch.
// g_running is read outside the lock, so it is atomic instead.
std::mutex g_mutex;
int g_answer = 0;  // 0: none, -1: cancel, k: line k
std::vector<std::vector<std::string>> g_shown;
std::atomic<bool> g_running{false};
std::thread g_watcher;

std::string Utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  }
  return out;
}

void Watch() {
  // Remembers the window already dealt with, so that a dialog still open at the next poll is not
  // recorded or answered twice.
  HWND handled = nullptr;
  while (g_running.load()) {
    HWND dialog = FindWindowW(L"#32770", L"" ZMR_DLG_CAPTION);
    if (dialog != nullptr && dialog != handled) {
      handled = dialog;
      HWND list = GetDlgItem(dialog, IDC_CERT_LIST);
      std::vector<std::string> lines;
      const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
      for (LRESULT i = 0; i < count; ++i) {
        const LRESULT len = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        // One extra character leaves room for the terminating null that LB_GETTEXT writes; the
        // resize below drops it again.
        std::wstring text(static_cast<std::size_t>(len > 0 ? len : 0) + 1, L'\0');
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(len > 0 ? len : 0));
        lines.push_back(Utf8(text));
      }
      int answer = 0;
      {
        // Taking the answer and resetting it under one lock makes it serve a single dialog; with 0
        // the dialog is left open.
        std::lock_guard<std::mutex> guard(g_mutex);
        g_shown.push_back(lines);
        answer = g_answer;
        g_answer = 0;
      }
      // Script lines count from 1 and list box items from 0, so answer 3 selects item 2. An answer
      // beyond the list, such as 5 with two lines, falls through to Cancel.
      if (answer > 0 && answer <= count) {
        SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(answer - 1), 0);
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      } else if (answer != 0) {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      }
    }
    Sleep(20);
  }
}

}  // namespace

void ZmrDriverProgramChoose(int k) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_answer = k;
}

void ZmrDriverProgramCancel() {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_answer = -1;
}

void ZmrDriverBeginCall() {
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_shown.clear();
  }
  // Set before the thread starts, since Watch would otherwise return at its first check.
  g_running = true;
  g_watcher = std::thread(Watch);
}

std::vector<std::vector<std::string>> ZmrDriverEndCall() {
  g_running = false;
  // Join before taking g_mutex: the watcher locks it too, and waiting for it with the lock held
  // could deadlock.
  if (g_watcher.joinable()) g_watcher.join();
  std::lock_guard<std::mutex> guard(g_mutex);
  return std::move(g_shown);
}
