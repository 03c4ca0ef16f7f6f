// Calling a one-argument text method the way a script does, and reading back everything it left.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>

#include "interface/error_codes.h"
#include "interface/sign_state.h"
#include "platform/scoped_bstr.h"
#include "platform/win.h"

struct BstrAnswer {
  HRESULT hr = E_FAIL;
  VARTYPE vt = VT_EMPTY;
  bool isNull = true;
  WString text;
  std::int32_t lastError = -1;
};

using OneArgMethod = HRESULT (*)(BSTR, VARIANT*);

inline BstrAnswer CallMethod(OneArgMethod method, BSTR argument) {
  VARIANT ret;
  // Garbage on entry: a method must not read what ret held.
  std::memset(&ret, 0xA5, sizeof(ret));
  BstrAnswer answer;
  answer.hr = method(argument, &ret);
  answer.vt = ret.vt;
  answer.lastError = SignState.nLastError;
  if (ret.vt == VT_BSTR) {
    answer.isNull = ret.bstrVal == nullptr;
    if (ret.bstrVal != nullptr) answer.text.assign(ret.bstrVal, SysStringLen(ret.bstrVal));
    VariantClear(&ret);
  }
  return answer;
}

// A BSTR holding exactly these units (NUL units included).
inline ScopedBstr MakeBstr(const WString& text) {
  return ScopedBstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

// ASCII text as UTF-16 units.
inline WString WidenAscii(const std::string& text) { return WString(text.begin(), text.end()); }

// A path as UTF-16 units, in the form the platform's wide open takes.
inline WString PathToWide(const std::filesystem::path& path) {
  std::u16string units = path.u16string();
  return WString(units.begin(), units.end());
}
