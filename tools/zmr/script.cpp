#include "tools/zmr/script.h"

#include <cstdio>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <sstream>

#include "tools/zmr/dialog_driver.h"

WString ZmrScriptWiden(const std::string& utf8) {
  if (utf8.empty()) return WString();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  WString out(static_cast<std::size_t>(n > 0 ? n : 0), 0);
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  }
  return out;
}

namespace {

std::string Narrow(const WCHAR* text, std::size_t len) {
  if (len == 0) return std::string();
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), out.data(), n, nullptr, nullptr);
  }
  return out;
}

// JSON text is UTF-8: bytes of the script that are not become U+FFFD on the way.
std::string JsonString(const std::string& bytes) {
  const WString wide = ZmrScriptWiden(bytes);
  const std::string utf8 = Narrow(wide.data(), wide.size());
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string ZmrHex32(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

bool ZmrParseCall(const std::string& line, std::string* name, std::vector<ZmrScriptArg>* args,
                  std::string* error) {
  std::size_t i = 0;
  auto skipSpace = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  skipSpace();
  const std::size_t start = i;
  while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  *name = line.substr(start, i - start);
  while (true) {
    skipSpace();
    if (i >= line.size()) return true;
    if (line[i] == '"') {
      ++i;
      std::string raw;  // UTF-8 between escapes
      WString text;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c != '\\') {
          raw += c;
          continue;
        }
        text += ZmrScriptWiden(raw);
        raw.clear();
        if (i >= line.size()) break;
        const char e = line[i++];
        switch (e) {
          case '"':
            text += u'"';
            break;
          case '\\':
            text += u'\\';
            break;
          case '/':
            text += u'/';
            break;
          case 'b':
            text += u'\b';
            break;
          case 'f':
            text += u'\f';
            break;
          case 'n':
            text += u'\n';
            break;
          case 'r':
            text += u'\r';
            break;
          case 't':
            text += u'\t';
            break;
          case 'u': {
            if (i + 4 > line.size()) {
              *error = "short \\u escape";
              return false;
            }
            unsigned cp = 0;
            for (int k = 0; k < 4; ++k) {
              const char h = line[i++];
              const int d = (h >= '0' && h <= '9')   ? h - '0'
                            : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                            : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                     : -1;
              if (d < 0) {
                *error = "bad \\u escape";
                return false;
              }
              cp = cp * 16 + static_cast<unsigned>(d);
            }
            text += static_cast<WCHAR>(cp);  // surrogate pairs arrive as two escapes
            break;
          }
          default:
            *error = std::string("unknown escape \\") + e;
            return false;
        }
      }
      if (!closed) {
        *error = "unterminated string";
        return false;
      }
      text += ZmrScriptWiden(raw);
      args->push_back({ZmrScriptArg::Text, text, 0});
    } else {
      const std::size_t tokenStart = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      const std::string token = line.substr(tokenStart, i - tokenStart);
      if (token == "null") {
        args->push_back({ZmrScriptArg::Null, {}, 0});
        continue;
      }
      char* end = nullptr;
      const long long value = std::strtoll(token.c_str(), &end, 10);
      if (token.empty() || *end != 0 || value < -2147483648LL || value > 2147483647LL) {
        *error = "not a string, integer or null: " + token;
        return false;
      }
      args->push_back({ZmrScriptArg::Number, {}, static_cast<LONG>(value)});
    }
  }
}

namespace {

void PrintDialogs(const std::vector<std::vector<std::string>>& dialogs, bool json,
                  std::ostream& out) {
  for (const auto& lines : dialogs) {
    std::string list = "[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i != 0) list += ", ";
      list += JsonString(lines[i]);
    }
    list += "]";
    if (json) {
      out << "{\"dialog\": \"shown\", \"lines\": " << list << "}\n";
    } else {
      out << "dialog shown: " << list << "\n";
    }
  }
}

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

void PrintResult(const std::string& name, HRESULT hr, const VARIANT& result, bool json,
                 std::ostream& out) {
  std::string value = "null";
  if (SUCCEEDED(hr)) {
    if (result.vt == VT_I4) {
      value = std::to_string(result.lVal);
    } else if (result.vt == VT_BSTR && result.bstrVal != nullptr) {
      value = JsonString(Narrow(result.bstrVal, SysStringLen(result.bstrVal)));
    }
  }
  const char* vt = SUCCEEDED(hr) ? VtName(result.vt) : "VT_EMPTY";
  if (json) {
    out << "{\"call\": " << JsonString(name) << ", \"hr\": \"" << ZmrHex32(hr) << "\", \"vt\": \""
        << vt << "\", \"value\": " << value << "}\n";
  } else if (FAILED(hr)) {
    out << name << " -> hr " << ZmrHex32(hr) << "\n";
  } else {
    out << name << " -> " << vt << " " << value << "\n";
  }
  out.flush();
}

}  // namespace

int ZmrRunScript(std::istream& in, IDispatch* control, bool json, std::ostream& out,
                 std::ostream& err) {
  HRESULT hr = S_OK;
  int status = 0;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    line = line.substr(first);
    if (line.rfind("@dialog", 0) == 0) {
      std::istringstream words(line.substr(7));
      std::string verb;
      int k = 0;
      words >> verb;
      if (verb == "cancel") {
        ZmrDriverProgramCancel();
      } else if (verb == "choose" && (words >> k) && k > 0) {
        ZmrDriverProgramChoose(k);
      } else {
        err << "zmr: line " << lineNo << ": use \"@dialog choose K\" or \"@dialog cancel\"\n";
        status = 1;
      }
      continue;
    }
    std::string name;
    std::vector<ZmrScriptArg> args;
    std::string error;
    if (!ZmrParseCall(line, &name, &args, &error)) {
      err << "zmr: line " << lineNo << ": " << error << "\n";
      status = 1;
      continue;
    }
    WString wideName = ZmrScriptWiden(name);
    LPOLESTR names[1] = {wideName.data()};
    DISPID id = DISPID_UNKNOWN;
    VARIANT result;
    VariantInit(&result);
    hr = control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    ZmrDriverBeginCall();
    if (SUCCEEDED(hr)) {
      // Arguments go last one first.
      std::vector<VARIANT> vars(args.size());
      for (std::size_t i = 0; i < args.size(); ++i) {
        VARIANT& v = vars[args.size() - 1 - i];
        VariantInit(&v);
        if (args[i].kind == ZmrScriptArg::Number) {
          v.vt = VT_I4;
          v.lVal = args[i].number;
        } else {
          v.vt = VT_BSTR;
          v.bstrVal =
              args[i].kind == ZmrScriptArg::Null
                  ? nullptr
                  : SysAllocStringLen(args[i].text.data(), static_cast<UINT>(args[i].text.size()));
        }
      }
      DISPPARAMS params{vars.empty() ? nullptr : vars.data(), nullptr,
                        static_cast<UINT>(vars.size()), 0};
      EXCEPINFO excep{};
      UINT argErr = 0;
      hr = control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                           &excep, &argErr);
      for (VARIANT& v : vars) VariantClear(&v);
    }
    PrintDialogs(ZmrDriverEndCall(), json, out);
    PrintResult(name, hr, result, json, out);
    VariantClear(&result);
  }
  return status;
}
