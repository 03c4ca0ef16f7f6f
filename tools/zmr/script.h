// The script language of zmr: one call per line, run against a control through IDispatch.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/win.h"

// One argument of a script line.
struct ZmrScriptArg {
  enum Kind { Text, Number, Null } kind;
  WString text;
  LONG number = 0;
};

// Parses "Name arg arg ...": double-quoted strings with JSON escapes, integers, or null. False
// with *error set on a malformed line.
bool ZmrParseCall(const std::string& line, std::string* name, std::vector<ZmrScriptArg>* args,
                  std::string* error);

// Runs the script's lines against control, writing one result line per call (and one per dialog
// shown) to out and the complaints about malformed lines to err. Returns 0, or 1 when a line was
// malformed.
int ZmrRunScript(std::istream& in, IDispatch* control, bool json, std::ostream& out,
                 std::ostream& err);

WString ZmrScriptWiden(const std::string& utf8);
std::string ZmrHex32(HRESULT hr);
