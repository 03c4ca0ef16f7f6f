// The script language of zmr: one call per line, run against a control through IDispatch.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/call/call_by_name.h"

// Parses "Name arg arg ...": double-quoted strings with JSON escapes, integers, or null. False
// with *error set on a malformed line.
bool ZmrParseCall(const std::string& line, std::string* name, std::vector<ZmrCallArg>* args,
                  std::string* error);

// Runs the script's lines against control, writing one result line per call (and one per dialog
// shown) to out and the complaints about malformed lines to err. Returns 0, or 1 when a line was
// malformed.
int ZmrRunScript(std::istream& in, ZmrControl& control, bool json, std::ostream& out,
                 std::ostream& err);
