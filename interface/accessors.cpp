#include "interface/accessors.h"

#include <cstring>
#include <string>

#include "encoding/text_conv.h"
#include "interface/method_frame.h"

namespace {
constexpr LONG kVersionNumber = 2101;  // the digits of 2.1.0.1 read as one number
constexpr char kVersionText[] = "2.1.0.1";
}  // namespace

HRESULT Zmr_GetLastError(VARIANT* ret) {
  return RunI4Accessor(ret, [] { return SignState.nLastError; });
}

HRESULT Zmr_GetVersion(VARIANT* ret) {
  return RunI4Accessor(ret, [] { return kVersionNumber; });
}

HRESULT Zmr_GetVersion_ex(VARIANT* ret) {
  return RunBstrAccessor(ret, [] { return ScopedBstr(AnsiToBstr(kVersionText)); });
}

HRESULT Zmr_GetSignData(VARIANT* ret) {
  return RunBstrAccessor(ret, [] {
    ScopedBstr text;
    if (SignState.szSignData[0] != 0) text.Reset(AnsiToBstr(SignState.szSignData));
    // Handed out once: emptied in every case, even when the BSTR could not be made.
    std::memset(SignState.szSignData, 0, SignStateRecord::anBufSize[2]);
    return text;
  });
}

HRESULT Zmr_GetSignCert(VARIANT* ret) {
  return RunBstrAccessor(ret, [] {
    // Bounded by the buffer even if a writer ever filled it without a terminator.
    const std::string cert(SignState.szSignCert,
                           strnlen(SignState.szSignCert, SignStateRecord::anBufSize[0]));
    ScopedBstr text(AnsiToBstr(cert.c_str()));
    std::memset(SignState.szSignCert, 0, SignStateRecord::anBufSize[0]);
    return text;
  });
}
