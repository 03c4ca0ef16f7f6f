/*
 * Reads a script line by line, turns each call line into a name and typed arguments, runs it on
 * the control and prints what came back. ZmrRunScript drives this: "@dialog" lines program the
 * dialog driver, and other lines go through ZmrParseCall to ZmrControl::Call. Each call is
 * bracketed by the driver's Begin and End, so the dialogs it showed are printed just ahead of its
 * result. A malformed line is reported and skipped, and the script goes on.
 */
#include "tools/zmr/script.h"

#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <utility>

#include "tools/zmr/dialog_driver.h"

namespace {

// A string as a JSON value, escaped as our JSON answers escape it.
std::string JsonString(const std::string& utf8) { return ZmrJsonText(nlohmann::json(utf8)); }

}  // namespace

bool ZmrParseCall(const std::string& line, std::string* name, std::vector<ZmrCallArg>* args,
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
    // The one successful exit: a line holding just a name gives an empty argument list.
    if (i >= line.size()) return true;
    if (line[i] == '"') {
      ++i;
      // Bytes are gathered here and widened in whole runs. A run ends only at an ASCII quotation
      // mark, a backslash or the line's end, so no multi-byte UTF-8 character is cut in two.
      std::string raw;  // UTF-8 between escapes
      WString text;
      bool closed = false;
      while (i < line.size()) {
        // Texts to sign are long: the run up to the next quotation mark or escape goes in whole,
        // found by memchr rather than a byte at a time.
        const char* from = line.data() + i;
        const std::size_t left = line.size() - i;
        const void* quote = std::memchr(from, '"', left);
        const std::size_t runEnd =
            quote != nullptr ? static_cast<std::size_t>(static_cast<const char*>(quote) - from)
                             : left;
        // Searching only up to the quotation mark finds whichever comes first. In ab\"c" the mark
        // is at offset 3 and the backslash at 2, so the run is "ab", the escape adds a quotation
        // mark, and the next run is "c".
        const void* escape = std::memchr(from, '\\', runEnd);
        const std::size_t stop =
            i + (escape != nullptr
                     ? static_cast<std::size_t>(static_cast<const char*>(escape) - from)
                     : runEnd);
        raw.append(line, i, stop - i);
        i = stop;
        // Neither mark was found, so the line ended inside the string; closed stays false and the
        // error is reported below. A lone backslash at the end of the line takes the same way out.
        if (i >= line.size()) break;
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Text before the escape must go in first to keep the order; clearing raw leaves just the
        // tail for the append after the loop.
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
              // Each hex digit shifts the earlier ones up by four bits: 0416 goes 0, 4, 0x41,
              // 0x416.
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
      // Every decoded escape adds a character, so empty text means there was none, and the widened
      // string can be taken over whole instead of appended.
      if (text.empty()) {
        text = ZmrWiden(raw);
      } else {
        text += ZmrWiden(raw);
      }
      args->push_back({ZmrCallArg::Text, std::move(text), 0});
    } else {
      const std::size_t tokenStart = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      const std::string token = line.substr(tokenStart, i - tokenStart);
      // Only the bare word is a null argument; "null" in quotation marks was handled above as
      // text.
      if (token == "null") {
        args->push_back({ZmrCallArg::Null, {}, 0});
        continue;
      }
      char* end = nullptr;
      const long long value = std::strtoll(token.c_str(), &end, 10);
      // *end rejects trailing characters, as in 12x. The bounds are those of a 32-bit LONG, and
      // strtoll clamps larger numbers to the long long limits, so they fail here too.
      if (token.empty() || *end != 0 || value < -2147483648LL || value > 2147483647LL) {
        *error = "not a string, integer or null: " + token;
        return false;
      }
      args->push_back({ZmrCallArg::Number, {}, static_cast<LONG>(value)});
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

void PrintResult(const std::string& name, const ZmrCallAnswer& answer, bool json,
                 std::ostream& out) {
  const std::string value = ZmrJsonText(answer.value);
  if (json) {
    // JSON output carries the value even for a failed call, while the plain form prints only the
    // hr.
    out << "{\"call\": " << JsonString(name) << ", \"hr\": \"" << ZmrHex32(answer.hr)
        << "\", \"vt\": \"" << answer.vt << "\", \"value\": " << value << "}\n";
  } else if (FAILED(answer.hr)) {
    out << name << " -> hr " << ZmrHex32(answer.hr) << "\n";
  } else {
    out << name << " -> " << answer.vt << " " << value << "\n";
  }
  // Lets a reader on a pipe see each result before the next call starts.
  out.flush();
}

}  // namespace

int ZmrRunScript(std::istream& in, ZmrControl& control, bool json, std::ostream& out,
                 std::ostream& err) {
  // Stays 1 once a line was malformed. A call that returns a failing hr does not change it.
  int status = 0;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so the number in a message matches the script.
    ++lineNo;
    // getline removes only the newline, so a CRLF script would otherwise leave a carriage return
    // on the last argument.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    if (first > 0) line.erase(0, first);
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
    std::vector<ZmrCallArg> args;
    std::string error;
    if (!ZmrParseCall(line, &name, &args, &error)) {
      err << "zmr: line " << lineNo << ": " << error << "\n";
      status = 1;
      continue;
    }
    ZmrDriverBeginCall();
    const ZmrCallAnswer answer = control.Call(name, args);
    // EndCall stops the observing before anything is printed, and it must follow every BeginCall:
    // on Windows it joins the watcher thread that BeginCall started.
    PrintDialogs(ZmrDriverEndCall(), json, out);
    PrintResult(name, answer, json, out);
  }
  return status;
}
