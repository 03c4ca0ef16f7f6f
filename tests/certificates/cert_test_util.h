// Shared pieces of the certificate tests: BSTR and UTF-16 helpers, a method result reader, a
// recorder of the dialogs shown.
#pragma once

#include <string>
#include <vector>

#include "platform/scoped_bstr.h"
#include "tests/certificates/long_name_cert.h"
#include "platform/win.h"

// UTF-16 of a UTF-8 text.
WString W(const std::string& utf8);
// UTF-8 of UTF-16 text.
std::string U8(const WString& text);
ScopedBstr Bstr(const std::string& utf8);

// SignState.nLastError.
int CurrentLastError();

// What a VT_BSTR method answered: null or a text, and nLastError right after.
struct BstrResult {
  bool isNull = true;
  std::string text;
  int code = -1;
};
template <typename Call>
BstrResult ReadBstr(Call&& call);

// Zeroes the remembered selection and the last error, and takes the terminal away from the
// dialog so that nothing waits for a person.
void ResetState();

// Counts the dialogs shown and keeps the lines of the last one.
struct DialogRecorder {
  DialogRecorder();
  ~DialogRecorder();
  int shown = 0;
  std::vector<std::string> lines;
};

// Base64 of a certificate file's DER, by the openssl command line.
std::string OpensslBase64OfFile(const std::string& derPath);

template <typename Call>
BstrResult ReadBstr(Call&& call) {
  VARIANT ret;
  ret.vt = VT_I4;
  HRESULT hr = call(&ret);
  BstrResult result;
  if (hr != S_OK || ret.vt != VT_BSTR) {
    result.code = -2;
    return result;
  }
  result.isNull = ret.bstrVal == nullptr;
  if (!result.isNull) result.text = U8(WString(ret.bstrVal, SysStringLen(ret.bstrVal)));
  VariantClear(&ret);
  result.code = CurrentLastError();
  return result;
}
