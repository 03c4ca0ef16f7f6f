// zmr: the control's script host.
//
//   zmr register <library>       calls the library's DllRegisterServer (the host's regsvr32)
//   zmr unregister <library>     calls its DllUnregisterServer
//   zmr run [--json] [file|-]    creates zemrik_tam_acx.zemriktamctrl and runs one call per line
//
// A script line is a method name followed by its arguments: double-quoted strings with JSON
// escapes, integers, or null (a null BSTR). '#' starts a comment line. "@dialog choose K" presses
// OK on line K of the next selection dialog, "@dialog cancel" presses Cancel.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win.h"
#include "tools/call/call_by_name.h"
#include "tools/zmr/dialog_driver.h"

namespace {

// A string as a JSON value, escaped as our JSON answers escape it.
std::string JsonString(const std::string& utf8) {
  return nlohmann::json(utf8).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Parses "Name arg arg ..."; false with *error set on a malformed line.
bool ParseCall(const std::string& line, std::string* name, std::vector<ZmrCallArg>* args,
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
        // Texts to sign are long: the run up to the next quotation mark or escape goes in whole.
        std::size_t stop = i;
        while (stop < line.size() && line[stop] != '"' && line[stop] != '\\') ++stop;
        raw.append(line, i, stop - i);
        i = stop;
        if (i >= line.size()) break;
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        text += ZmrWiden(raw);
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
      text += ZmrWiden(raw);
      args->push_back({ZmrCallArg::Text, std::move(text), 0});
    } else {
      const std::size_t tokenStart = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      const std::string token = line.substr(tokenStart, i - tokenStart);
      if (token == "null") {
        args->push_back({ZmrCallArg::Null, {}, 0});
        continue;
      }
      char* end = nullptr;
      const long long value = std::strtoll(token.c_str(), &end, 10);
      if (token.empty() || *end != 0 || value < -2147483648LL || value > 2147483647LL) {
        *error = "not a string, integer or null: " + token;
        return false;
      }
      args->push_back({ZmrCallArg::Number, {}, static_cast<LONG>(value)});
    }
  }
}

void PrintDialogs(const std::vector<std::vector<std::string>>& dialogs, bool json) {
  for (const auto& lines : dialogs) {
    std::string list = "[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i != 0) list += ", ";
      list += JsonString(lines[i]);
    }
    list += "]";
    if (json) {
      std::cout << "{\"dialog\": \"shown\", \"lines\": " << list << "}\n";
    } else {
      std::cout << "dialog shown: " << list << "\n";
    }
  }
}

void PrintResult(const std::string& name, const ZmrCallAnswer& answer, bool json) {
  const std::string value =
      answer.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (json) {
    std::cout << "{\"call\": " << JsonString(name) << ", \"hr\": \"" << ZmrHex32(answer.hr)
              << "\", \"vt\": \"" << answer.vt << "\", \"value\": " << value << "}\n";
  } else if (FAILED(answer.hr)) {
    std::cout << name << " -> hr " << ZmrHex32(answer.hr) << "\n";
  } else {
    std::cout << name << " -> " << answer.vt << " " << value << "\n";
  }
  std::cout.flush();
}

int Run(std::istream& in, bool json) {
  ZmrControl control;
  const HRESULT hr = control.Open();
  if (FAILED(hr)) {
    std::cerr << "zmr: cannot create " << ZmrControl::kProgId << ": " << ZmrHex32(hr)
              << " (is the library registered?)\n";
    return 2;
  }
  int status = 0;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    line.erase(0, first);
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
        std::cerr << "zmr: line " << lineNo << ": use \"@dialog choose K\" or \"@dialog cancel\"\n";
        status = 1;
      }
      continue;
    }
    std::string name;
    std::vector<ZmrCallArg> args;
    std::string error;
    if (!ParseCall(line, &name, &args, &error)) {
      std::cerr << "zmr: line " << lineNo << ": " << error << "\n";
      status = 1;
      continue;
    }
    ZmrDriverBeginCall();
    const ZmrCallAnswer answer = control.Call(name, args);
    PrintDialogs(ZmrDriverEndCall(), json);
    PrintResult(name, answer, json);
  }
  return status;
}

using ServerEntry = HRESULT(STDMETHODCALLTYPE*)();

int Register(const char* library, bool doRegister) {
  const WString path = ZmrWiden(library);
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    std::cerr << "zmr: cannot load " << library << " (error " << GetLastError() << ")\n";
    return 2;
  }
  const char* entryName = doRegister ? "DllRegisterServer" : "DllUnregisterServer";
  // A function pointer travels through void* between the two function types.
  auto entry =
      reinterpret_cast<ServerEntry>(reinterpret_cast<void*>(GetProcAddress(module, entryName)));
  if (entry == nullptr) {
    std::cerr << "zmr: " << library << " has no " << entryName << "\n";
    FreeLibrary(module);
    return 2;
  }
  const HRESULT hr = entry();
  std::cout << entryName << ": " << ZmrHex32(hr) << "\n";
  FreeLibrary(module);
  return SUCCEEDED(hr) ? 0 : 1;
}

int Usage() {
  std::cerr << "usage: zmr register <library>\n"
               "       zmr unregister <library>\n"
               "       zmr run [--json] [file|-]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if ((command == "register" || command == "unregister") && argc == 3) {
    return Register(argv[2], command == "register");
  }
  if (command != "run") return Usage();
  bool json = false;
  const char* file = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (file == nullptr) {
      file = argv[i];
    } else {
      return Usage();
    }
  }
  if (file == nullptr || std::strcmp(file, "-") == 0) return Run(std::cin, json);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "zmr: cannot read " << file << "\n";
    return 2;
  }
  return Run(in, json);
}
