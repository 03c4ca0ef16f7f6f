/*
 * Carries one script-style call through IDispatch and brings the outcome back as text and JSON.
 * Open starts COM and creates the control; Call then resolves a name, packs the arguments into
 * VARIANTs, invokes, and copies the result out before freeing it. Text crosses the border through
 * ZmrWiden and ZmrNarrow, while ZmrJsonText and ZmrHex32 spell answers for output.
 */
#include "tools/call/call_by_name.h"

#include <cstdio>

// The first conversion call has no output buffer and just returns the number of UTF-16 units; the
// second fills a string of that size. Passing the length keeps embedded NULs. Empty text returns
// early because the API rejects a length of 0.
WString ZmrWiden(const std::string& utf8) {
  if (utf8.empty()) return WString();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  WString out(static_cast<std::size_t>(n > 0 ? n : 0), 0);
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  }
  return out;
}

std::string ZmrNarrow(const WCHAR* text, std::size_t len) {
  if (len == 0) return std::string();
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), out.data(), n, nullptr, nullptr);
  }
  return out;
}

// The bits gathered in bad decide the path: 0 means the text needs no escaping and gets just its
// two quotation marks. A line feed or a byte such as 0xC3 sends the whole value to dump.
std::string ZmrJsonText(const nlohmann::json& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // No early exit: the compiler turns this loop into wide compares.
    unsigned bad = 0;
    for (const char c : text) {
      const auto u = static_cast<unsigned char>(c);
      bad |= static_cast<unsigned>(u < 0x20) | static_cast<unsigned>(u > 0x7E) |
             static_cast<unsigned>(u == '"') | static_cast<unsigned>(u == '\\');
    }
    if (bad == 0) {
      std::string out;
      out.reserve(text.size() + 2);
      out += '"';
      out += text;
      out += '"';
      return out;
    }
  }
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ZmrHex32(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

namespace {

const char* VtName(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
      return "VT_EMPTY";
    case VT_NULL:
      return "VT_NULL";
    case VT_I4:
      return "VT_I4";
    case VT_BSTR:
      return "VT_BSTR";
    case VT_I2:
      return "VT_I2";
    case VT_BOOL:
      return "VT_BOOL";
    default:
      return "VT_OTHER";
  }
}

}  // namespace

ZmrControl::~ZmrControl() {
  m_control.Reset();  // before the runtime goes
  if (m_comStarted) CoUninitialize();
}

// Repeated calls are harmless: an existing control gives S_OK at once, and after a failed creation
// a new attempt skips CoInitialize.
HRESULT ZmrControl::Open() {
  if (m_control) return S_OK;
  if (!m_comStarted) {
    CoInitialize(nullptr);
    m_comStarted = true;
  }
  CLSID clsid{};
  const WString progId = ZmrWiden(kProgId);
  HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          m_control.ReceiveVoid());
  }
  if (FAILED(hr)) m_control.Release();  // a failed creation hands us nothing to release
  return hr;
}

// Without a control the default answer goes back: E_FAIL, "VT_EMPTY" and null.
ZmrCallAnswer ZmrControl::Call(const std::string& name, const std::vector<ZmrCallArg>& args) {
  ZmrCallAnswer answer;
  if (!m_control) return answer;
  WString wideName = ZmrWiden(name);
  LPOLESTR names[1] = {wideName.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = m_control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  VARIANT result;
  VariantInit(&result);
  if (SUCCEEDED(hr)) {
    // Arguments go last one first.
    std::vector<VARIANT> vars(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      // For three arguments, args[0] lands in vars[2] and args[2] in vars[0], as DISPPARAMS
      // expects.
      VARIANT& v = vars[args.size() - 1 - i];
      VariantInit(&v);
      if (args[i].kind == ZmrCallArg::Number) {
        v.vt = VT_I4;
        v.lVal = args[i].number;
      } else {
        v.vt = VT_BSTR;
        v.bstrVal =
            args[i].kind == ZmrCallArg::Null
                ? nullptr
                : SysAllocStringLen(args[i].text.data(), static_cast<UINT>(args[i].text.size()));
      }
    }
    DISPPARAMS params{vars.empty() ? nullptr : vars.data(), nullptr, static_cast<UINT>(vars.size()),
                      0};
    EXCEPINFO excep{};
    UINT argErr = 0;
    hr = m_control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                           &excep, &argErr);
    // The caller of Invoke owns the arguments, so their BSTRs are freed here whether or not the
    // call succeeded.
    for (VARIANT& v : vars) VariantClear(&v);
  }
  answer.hr = hr;
  if (SUCCEEDED(hr)) {
    answer.vt = VtName(result.vt);
    if (result.vt == VT_I4) {
      answer.value = static_cast<std::int64_t>(result.lVal);
    } else if (result.vt == VT_BSTR && result.bstrVal != nullptr) {
      // SysStringLen takes the length from the BSTR itself, so text after an embedded NUL is kept.
      answer.value = ZmrNarrow(result.bstrVal, SysStringLen(result.bstrVal));
    }
  }
  VariantClear(&result);
  return answer;
}
