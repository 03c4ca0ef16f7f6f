// Drives the certificate selection dialog of another process, as a user would: finds it by its
// caption, reports what it shows, picks a line and ends it.
//
//   zmr_wine_dialog show              prints the dialog's window data, controls and lines
//   zmr_wine_dialog choose K          selects line K, then presses OK
//   zmr_wine_dialog enter K           selects line K, then sends the Enter key
//   zmr_wine_dialog cancel | escape | close
//                                     presses Cancel, sends the Escape key, or uses the close
//                                     command of the caption
// Each waits up to ZMR_DIALOG_WAIT_MS (default 20000) milliseconds for the dialog to appear and
// exits 1 when it does not.
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/wine/wine_tool.h"

namespace {

const WCHAR kCaption[] = L"\u9009\u62e9\u8bc1\u4e66(Please choose a certificate)";
const int kListId = 202;

HWND WaitForDialog() {
  const char* wait = std::getenv("ZMR_DIALOG_WAIT_MS");
  const long limit = wait ? std::atol(wait) : 20000;
  for (long waited = 0; waited <= limit; waited += 50) {
    HWND dialog = FindWindowW(L"#32770", kCaption);
    if (dialog != nullptr && IsWindowVisible(dialog)) return dialog;
    Sleep(50);
  }
  return nullptr;
}

std::string Hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lx", value);
  return text;
}

WString WindowText(HWND window) {
  WCHAR text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

WString ClassName(HWND window) {
  WCHAR text[128] = {};
  GetClassNameW(window, text, 128);
  return text;
}

// Window rectangle in the dialog's units (the template's measures).
std::string DialogUnits(HWND dialog, HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  if (window != dialog) MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  RECT unit = {0, 0, 4, 8};
  MapDialogRect(dialog, &unit);
  char text[64];
  std::snprintf(text, sizeof(text), "%ld %ld %ld %ld", (r.left * 4 + unit.right / 2) / unit.right,
                (r.top * 8 + unit.bottom / 2) / unit.bottom,
                ((r.right - r.left) * 4 + unit.right / 2) / unit.right,
                ((r.bottom - r.top) * 8 + unit.bottom / 2) / unit.bottom);
  return text;
}

int Show(HWND dialog) {
  RECT client;
  GetClientRect(dialog, &client);
  PrintUtf8("caption: " + ToUtf8(WindowText(dialog)) + "\n");
  PrintUtf8("style: " + Hex(GetWindowLongW(dialog, GWL_STYLE)) +
            "\nexstyle: " + Hex(GetWindowLongW(dialog, GWL_EXSTYLE)) + "\n");
  char size[64];
  RECT unit = {0, 0, 4, 8};
  MapDialogRect(dialog, &unit);
  std::snprintf(size, sizeof(size), "client: %ld %ld\n",
                ((client.right - client.left) * 4 + unit.right / 2) / unit.right,
                ((client.bottom - client.top) * 8 + unit.bottom / 2) / unit.bottom);
  PrintUtf8(size);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  LOGFONTW lf = {};
  if (font != nullptr && GetObjectW(font, sizeof(lf), &lf) != 0)
    PrintUtf8("font: " + ToUtf8(lf.lfFaceName) + "\n");
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    const int id = GetDlgCtrlID(child);
    PrintUtf8("control: " + std::to_string(id == 0xFFFF ? -1 : id) + " " +
              ToUtf8(ClassName(child)) + " " + Hex(GetWindowLongW(child, GWL_STYLE)) + " " +
              DialogUnits(dialog, child) + " \"" + ToUtf8(WindowText(child)) + "\"\n");
  }
  HWND list = GetDlgItem(dialog, kListId);
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    WCHAR line[512] = {};
    if (SendMessageW(list, LB_GETTEXTLEN, i, 0) < 512)
      SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line));
    PrintUtf8("line: " + ToUtf8(line) + "\n");
  }
  PrintUtf8("selected: " + std::to_string(SendMessageW(list, LB_GETCURSEL, 0, 0)) + "\n");
  HWND focus = nullptr;
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info)) focus = info.hwndFocus;
  PrintUtf8("focus: " + std::to_string(focus ? GetDlgCtrlID(focus) : 0) + "\n");
  return 0;
}

int Select(HWND dialog, int line) {
  HWND list = GetDlgItem(dialog, kListId);
  if (SendMessageW(list, LB_SETCURSEL, line, 0) == LB_ERR) return Fail("no line %d", line);
  return 0;
}

void Press(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// A key as the dialog's message loop receives it from the keyboard: to the focused control.
void Key(HWND dialog, WPARAM key) {
  HWND target = GetDlgItem(dialog, IDOK);
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) && info.hwndFocus)
    target = info.hwndFocus;
  PostMessageW(target, WM_KEYDOWN, key, 1);
  PostMessageW(target, WM_KEYUP, key, 0xC0000001);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Fail("usage: zmr_wine_dialog show|choose K|enter K|cancel|escape|close");
  const std::string command = argv[1];
  HWND dialog = WaitForDialog();
  if (dialog == nullptr) return Fail("no dialog appeared");
  if (command == "show") return Show(dialog);
  if ((command == "choose" || command == "enter") && argc == 3) {
    if (Select(dialog, std::atoi(argv[2])) != 0) return 1;
    if (command == "choose")
      Press(dialog, IDOK);
    else
      Key(dialog, VK_RETURN);
    return 0;
  }
  if (command == "cancel") {
    Press(dialog, IDCANCEL);
    return 0;
  }
  if (command == "escape") {
    Key(dialog, VK_ESCAPE);
    return 0;
  }
  if (command == "close") {
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
  }
  return Fail("unknown command %s", command.c_str());
}
