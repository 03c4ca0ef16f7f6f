// zmr script lines and whole scripts. Every line of the input is parsed on its own, and the whole
// input is run as a script against the control (JSON output). Properties:
//  - a line that parses prints back (name, then each argument as JSON text, integer or null) to a
//    line that parses to the same call;
//  - the run writes one JSON object per call and per dialog shown, nothing else, and answers 1
//    exactly when a line was malformed;
//  - each call answers with an HRESULT of the dispatcher, and S_OK with the method's type.
#include <nlohmann/json.hpp>
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "tools/zmr/script.h"

namespace {

std::string Render(const std::string& name, const std::vector<ZmrCallArg>& args) {
  std::string line = name;
  for (const ZmrCallArg& a : args) {
    line += ' ';
    if (a.kind == ZmrCallArg::Null) {
      line += "null";
    } else if (a.kind == ZmrCallArg::Number) {
      line += std::to_string(a.number);
    } else {
      line += '"';
      for (WCHAR c : a.text) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
        line += escaped;
      }
      line += '"';
    }
  }
  return line;
}

bool Same(const std::vector<ZmrCallArg>& a, const std::vector<ZmrCallArg>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].text != b[i].text || a[i].number != b[i].number) {
      return false;
    }
  }
  return true;
}

DISPID IdOf(std::string name) {
  static const char* const kNames[] = {
      "zmr_selectcertbydn", "zmr_selectcertbysn", "zmr_p7_sign",
      "zmr_sign",           "zmr_getcertsubject", "zmr_getsigndata",
      "zmr_p7_getcert",     "zmr_creathash",      "zmr_getsigncert",
      "zmr_getlasterror",   "zmr_sign_ex",        "zmr_getserialnumber",
      "zmr_getversion",     "zmr_p7_getoridata",  "zmr_getcertsubjectinfo",
      "zmr_getversion_ex"};
  name = name.substr(0, name.find('\0'));  // the dispatcher reads a name up to its NUL
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int i = 0; i < 16; ++i) {
    if (name == kNames[i]) return i + 1;
  }
  return DISPID_UNKNOWN;
}

const char* VtName(VARTYPE vt) { return vt == VT_I4 ? "VT_I4" : "VT_BSTR"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string script(reinterpret_cast<const char*>(data), size);
  if (NamesSpecialFile(WidenUtf8Text(script))) return 0;
  FuzzWorld& world = FuzzWorld::Get();
  world.Store();

  // The lines as the runner reads them, and what it should make of each.
  int calls = 0;
  bool malformed = false;
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    line = line.substr(first);
    if (line.rfind("@dialog", 0) == 0) {
      std::istringstream words(line.substr(7));
      std::string verb;
      int k = 0;
      words >> verb;
      if (!(verb == "cancel" || (verb == "choose" && (words >> k) && k > 0))) malformed = true;
      continue;
    }
    std::string name, error;
    std::vector<ZmrCallArg> args;
    if (!ZmrParseCall(line, &name, &args, &error)) {
      Check(!error.empty(), "a refused line says why");
      malformed = true;
      continue;
    }
    ++calls;
    std::string again, againError;
    std::vector<ZmrCallArg> againArgs;
    Check(ZmrParseCall(Render(name, args), &again, &againArgs, &againError),
          "a printed call parses");
    Check(again == name && Same(args, againArgs), "a printed call parses to the same call");
  }

  std::istringstream in(script);
  std::ostringstream out, err;
  ZmrControl control(world.Dispatch());
  const int status = ZmrRunScript(in, control, true, out, err);
  Check(status == (malformed ? 1 : 0), "the run's status");
  std::istringstream printed(out.str());
  int results = 0;
  while (std::getline(printed, line)) {
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    Check(object.is_object(), "every line printed is a JSON object");
    if (object.contains("dialog")) continue;
    ++results;
    Check(object["call"].is_string() && object["hr"].is_string() && object["vt"].is_string(),
          "a result names its call, HRESULT and type");
    const DISPID id = IdOf(object["call"].get<std::string>());
    if (object["hr"] == "0x00000000") {
      Check(id != DISPID_UNKNOWN, "S_OK for an unknown name");
      Check(object["vt"] == VtName(ResultType(id)), "the method's type");
    } else if (id == DISPID_UNKNOWN) {
      Check(object["hr"] == ZmrHex32(DISP_E_UNKNOWNNAME), "an unknown name");
    }
  }
  Check(results == calls, "one result per call");
  return 0;
}
