#include "tests/certificates/cert_test_util.h"

#include <cstring>
#include <memory>

#include "interface/sign_state.h"
#include "tests/support/test_home.h"

int CurrentLastError() { return SignState.nLastError; }

WString W(const std::string& utf8) {
  WString out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    char32_t c;
    int extra;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else {
      c = b & 0x07;
      extra = 3;
    }
    ++i;
    for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<WCHAR>(0xD800 + (c >> 10));
      out += static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<WCHAR>(c);
    }
  }
  return out;
}

std::string U8(const WString& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

ScopedBstr Bstr(const std::string& utf8) {
  WString wide = W(utf8);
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

DialogRecorder::DialogRecorder() { ZmrSetDialogObserver(&Record, this); }
DialogRecorder::~DialogRecorder() { ZmrSetDialogObserver(nullptr, nullptr); }

std::string OpensslBase64OfFile(const std::string& derPath) {
  return RunCommand("openssl base64 -A -in " + ShellQuote(derPath));
}
