/*
 * Converts test texts to UTF-16 and BSTR and back, resets the state that tests share, and records
 * shown dialogs through the observer hook.
 */
#include "tests/certificates/cert_test_util.h"

#include <cstring>
#include <memory>

#include "interface/sign_state.h"
#include "platform/host/base/utf.h"
#include "tests/support/test_home.h"

int CurrentLastError() { return SignState.nLastError; }

WString W(const std::string& utf8) { return ZmrHostUtf16(utf8); }

std::string U8(const WString& text) { return ZmrHostUtf8(text); }

ScopedBstr Bstr(const std::string& utf8) {
  WString wide = W(utf8);
  // The explicit length keeps embedded zeros and makes an empty text an empty BSTR, not a null
  // one.
  return ScopedBstr(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
}

void ResetState() {
  std::memset(SignState.szSerialHex, 0, sizeof SignState.szSerialHex);
  SignState.nSerialLen = 0;
  SignState.nLastError = 0;
  ZmrClearDialogProgram();
  ZmrSetDialogTerminal(nullptr, nullptr);
  ZmrSetDialogObserver(nullptr, nullptr);
}

namespace {
void Record(const std::vector<std::u16string>& lines, void* ctx) {
  auto* self = static_cast<DialogRecorder*>(ctx);
  ++self->shown;
  self->lines.clear();
  for (const auto& line : lines) self->lines.push_back(U8(line));
}
}  // namespace

// The observer keeps this pointer, so a recorder must stay where it was built; destroying it
// removes whichever observer is set.
DialogRecorder::DialogRecorder() { ZmrSetDialogObserver(&Record, this); }
DialogRecorder::~DialogRecorder() { ZmrSetDialogObserver(nullptr, nullptr); }

std::string OpensslBase64OfFile(const std::string& derPath) {
  // The -A option puts the whole Base64 on one line.
  return RunCommand("openssl base64 -A -in " + ShellQuote(derPath));
}
