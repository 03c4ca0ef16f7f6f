// One page connection of the browser bridge: reads the extension's requests, checks them, calls
// the control by name and answers in the shape of `zmr run --json`.
//
// Requests (one JSON object per frame):
//   {"id": N, "origin": O, "hello": true}                     -> {"id": N, "hello":
//   "zemrik-bridge"}
//   {"id": N, "origin": O, "method": M, "args": [...]}        -> {"id": N, "hr", "vt", "value"}
//   {"id": N, "origin": O, "method": M, "args": [...], "declined": true}
//       the user refused the text in the confirmation window: nothing runs and the answer is our
//       code for a cancelled selection, as when the selection dialog is cancelled
//   {"id": N, "dialog": K}   while a selection dialog is shown: line K (from 1), 0 for Cancel
// Whatever cannot be served gets {"id": N or null, "error": CODE, "message": TEXT} and the
// session goes on; CODE is one of too-large, short, truncated, bad-utf8, bad-json, bad-request,
// no-id, bad-args, refused, no-control, reply-too-large, busy. While a dialog is shown the session
// sends
// {"id": N, "dialog": "shown", "lines": [...]} with the id of the call that shows it.
#pragma once

#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/call/call_by_name.h"

// Our code for a cancelled selection, which a refused confirmation answers too.
inline constexpr int kZmrCancelledCode = 1005;

class ZmrBridgeSession {
 public:
  using Caller = std::function<ZmrCallAnswer(const std::string&, const std::vector<ZmrCallArg>&)>;
  using OriginCheck = std::function<bool(const std::string&)>;

  ZmrBridgeSession(Caller caller, OriginCheck originAllowed, std::istream& in, std::ostream& out)
      : m_caller(std::move(caller)),
        m_originAllowed(std::move(originAllowed)),
        m_in(in),
        m_out(out) {}

  // Every allowed request is answered no-control with this reason (the control cannot be
  // created: it is not registered, say).
  void SetUnavailable(std::string reason) { m_unavailable = std::move(reason); }

  // Serves frames until the input ends; 0 then.
  int Serve();

  // The answer to one request frame (what Serve writes back).
  nlohmann::ordered_json Handle(const std::string& frame);

  // Asks the extension to choose among lines while the current call runs; the line (from 1) or
  // 0 for Cancel. The end of input is a Cancel. Other requests meanwhile are answered "busy".
  int AskDialog(const std::vector<std::string>& lines);

 private:
  // Writes one answer, or a reply-too-large error in its place when it is over the limit.
  void Send(const nlohmann::ordered_json& answer);

  Caller m_caller;
  OriginCheck m_originAllowed;
  std::istream& m_in;
  std::ostream& m_out;
  nlohmann::ordered_json m_currentId;
  bool m_ended = false;
  std::string m_unavailable;
  // After a refused confirmation Zmr_GetLastError answers the cancel code, as the control would,
  // until a method that records a code runs.
  bool m_declined = false;
};

// The origin check of the control's site lock with the AllowedOrigins policy value.
bool ZmrBridgeOriginAllowed(const std::string& origin);
