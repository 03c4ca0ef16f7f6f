// The host's dialog stand-in is programmed and observed directly. The library loaded by zmr
// shares this program's platform (zmr exports its symbols), so the hooks reach its dialog.
#include "platform/win.h"
#include "tools/zmr/dialog_driver.h"

namespace {

std::vector<std::vector<std::string>> g_shown;

std::string Utf8(const std::u16string& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  }
  return out;
}

void Observe(const std::vector<std::u16string>& lines, void*) {
  std::vector<std::string> shown;
  for (const auto& line : lines) shown.push_back(Utf8(line));
  g_shown.push_back(std::move(shown));
}

}  // namespace

void ZmrDriverProgramChoose(int k) { ZmrProgramDialogAnswer(k); }
void ZmrDriverProgramCancel() { ZmrProgramDialogCancel(); }

void ZmrDriverBeginCall() {
  g_shown.clear();
  ZmrSetDialogObserver(Observe, nullptr);
}

std::vector<std::vector<std::string>> ZmrDriverEndCall() {
  ZmrSetDialogObserver(nullptr, nullptr);
  return std::move(g_shown);
}
