// Calls the control's methods by name through IDispatch, the way a page's script does: the
// control is created by its ProgID, a name is resolved with GetIDsOfNames and invoked with the
// arguments converted to VARIANTs. Shared by the script host and the browser bridge, so both give
// a page's answers byte for byte.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/win.h"

// UTF-8 <-> UTF-16 through the platform's code-page conversion (MultiByteToWideChar and
// WideCharToMultiByte with CP_UTF8); malformed input converts as the platform converts it.
WString ZmrWiden(const std::string& utf8);
std::string ZmrNarrow(const WCHAR* text, std::size_t len);

// "0x" and eight upper-case hex digits, as our answers spell an HRESULT.
std::string ZmrHex32(HRESULT hr);
// A value as JSON text, as nlohmann's dump(-1) writes it with invalid UTF-8 replaced. A text of
// printable ASCII other than the quotation mark and the backslash (Base64 above all, up to
// 137 KB of it per signing) is written as it stands, without the escaper's byte-by-byte pass.
std::string ZmrJsonText(const nlohmann::json& value);

// One argument of a call: text (a BSTR), a 32-bit integer (VT_I4) or a null BSTR.
struct ZmrCallArg {
  enum Kind { Text, Number, Null } kind = Null;
  WString text;
  LONG number = 0;
};

// What a call answered: the HRESULT of GetIDsOfNames or Invoke, the VARIANT type name
// ("VT_I4", "VT_BSTR", ...; "VT_EMPTY" when the call failed) and the value as JSON: a number, a
// string, or null (a null BSTR, a failed call, any other type).
struct ZmrCallAnswer {
  HRESULT hr = E_FAIL;
  std::string vt = "VT_EMPTY";
  nlohmann::json value;
};

// The control of one process. Open initialises COM and creates the control; the destructor
// releases it and uninitialises COM.
class ZmrControl {
 public:
  ZmrControl() = default;
  // A control made elsewhere (a reference is added; COM is its maker's): Open has nothing to do.
  explicit ZmrControl(IDispatch* control) : m_control(control) {}
  ~ZmrControl();
  ZmrControl(const ZmrControl&) = delete;
  ZmrControl& operator=(const ZmrControl&) = delete;

  // S_OK, or the failure of CLSIDFromProgID or CoCreateInstance (the library is not registered).
  HRESULT Open();
  // Resolves name and invokes it as a method with args in script order. Never throws for the
  // control's failures: they are in the answer's hr.
  ZmrCallAnswer Call(const std::string& name, const std::vector<ZmrCallArg>& args);

  static constexpr char kProgId[] = "zemrik_tam_acx.zemriktamctrl";

 private:
  ComPtr<IDispatch> m_control;
  bool m_comStarted = false;
};
