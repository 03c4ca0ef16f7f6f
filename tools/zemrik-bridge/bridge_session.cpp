/*
 * Runs a request loop over one pair of streams. Serve reads a frame, Handle validates it and calls
 * the control, and Send writes the answer. If the control asks for a selection during that call,
 * AskDialog takes over the same input until a valid choice or the end of input arrives. Two
 * members tie the levels together: m_currentId names the running call, and m_ended tells Serve
 * that the input ended inside a dialog.
 */
#include "tools/zemrik-bridge/bridge_session.h"

#include <istream>
#include <ostream>

#include "hosting/site_lock.h"
#include "tools/zemrik-bridge/bridge_frames.h"

namespace {

using json = nlohmann::ordered_json;

// The id is null when the request's own could not be read.
json Error(const json& id, const char* code, const std::string& message) {
  json answer = json::object();
  answer["id"] = id;
  answer["error"] = code;
  answer["message"] = message;
  return answer;
}

// The methods that leave our last error code as it is.
bool KeepsLastError(const std::string& method) {
  static const char* const kMethods[] = {"Zmr_GetLastError", "Zmr_GetVersion", "Zmr_GetVersion_ex",
                                         "Zmr_GetSignData", "Zmr_GetSignCert"};
  for (const char* name : kMethods) {
    if (method == name) return true;
  }
  return false;
}

// Parses a frame as a JSON object; an error answer in *error otherwise.
bool ParseObject(const std::string& frame, json* request, json* error) {
  // Checked before parsing, so that bad encoding gets its own code instead of bad-json.
  if (!ZmrIsUtf8(frame)) {
    *error = Error(nullptr, "bad-utf8", "the request is not UTF-8");
    return false;
  }
  *request = json::parse(frame, nullptr, false);
  if (request->is_discarded()) {
    *error = Error(nullptr, "bad-json", "the request is not JSON");
    return false;
  }
  if (!request->is_object()) {
    *error = Error(nullptr, "bad-request", "the request is not a JSON object");
    return false;
  }
  const auto id = request->find("id");
  // A null id is refused because answers use null for requests that could not be identified.
  if (id == request->end() || !(id->is_number() || id->is_string())) {
    *error = Error(nullptr, "no-id", "the request has no id (a number or a string)");
    return false;
  }
  return true;
}

}  // namespace

bool ZmrBridgeOriginAllowed(const std::string& origin) {
  return ZmrOriginAllowed(ZmrWiden(origin), ZmrPolicyAllowedOrigins());
}

// The checks run in a fixed order: form, origin, availability, then method and arguments. A
// disallowed origin therefore gets "refused" even when the control is unavailable, and a hello
// answer means that both the origin and the control passed.
nlohmann::ordered_json ZmrBridgeSession::Handle(const std::string& frame) {
  json request, error;
  if (!ParseObject(frame, &request, &error)) return error;
  const json id = request["id"];
  // A choice that arrives here came while no AskDialog was waiting for it.
  if (request.contains("dialog")) {
    return Error(id, "bad-request", "no selection dialog is shown");
  }
  const auto origin = request.find("origin");
  if (origin == request.end() || !origin->is_string()) {
    return Error(id, "bad-request", "the request names no origin");
  }
  if (!m_originAllowed(origin->get<std::string>())) {
    return Error(id, "refused", "the control does not serve " + origin->get<std::string>());
  }
  if (!m_unavailable.empty()) return Error(id, "no-control", m_unavailable);
  if (request.value("hello", false) == true) {
    return json{{"id", id}, {"hello", "zemrik-bridge"}};
  }
  const auto method = request.find("method");
  if (method == request.end() || !method->is_string()) {
    return Error(id, "bad-request", "the request names no method");
  }
  const std::string name = method->get<std::string>();
  std::vector<ZmrCallArg> args;
  const auto list = request.find("args");
  if (list != request.end() && !list->is_array()) {
    return Error(id, "bad-args", "args is not an array");
  }
  if (list != request.end()) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      const json& arg = (*list)[i];
      // Starts as kind Null, so a JSON null needs no branch of its own. 2147483647 passes as a
      // number; 2147483648 and 1.0 are answered with bad-args.
      ZmrCallArg converted;
      if (arg.is_string()) {
        converted.kind = ZmrCallArg::Text;
        converted.text = ZmrWiden(arg.get<std::string>());
      } else if (arg.is_number_integer() && arg.get<std::int64_t>() >= -2147483648LL &&
                 arg.get<std::int64_t>() <= 2147483647LL) {
        converted.kind = ZmrCallArg::Number;
        converted.number = static_cast<LONG>(arg.get<std::int64_t>());
      } else if (!arg.is_null()) {
        return Error(
            id, "bad-args",
            "argument " + std::to_string(i + 1) + " is not a string, a 32-bit integer or null");
      }
      args.push_back(std::move(converted));
    }
  }
  json answer = json::object();
  answer["id"] = id;
  // Comes after the argument checks, so a declined request with bad arguments still gets bad-args
  // and leaves m_declined alone.
  if (request.value("declined", false) == true) {
    m_declined = true;
    answer["hr"] = ZmrHex32(S_OK);
    answer["vt"] = "VT_I4";
    answer["value"] = kZmrCancelledCode;
    return answer;
  }
  if (m_declined && name == "Zmr_GetLastError" && args.empty()) {
    answer["hr"] = ZmrHex32(S_OK);
    answer["vt"] = "VT_I4";
    answer["value"] = kZmrCancelledCode;
    return answer;
  }
  // Must be set before the call, because AskDialog may run inside it and matches choices against
  // this id.
  m_currentId = id;
  const ZmrCallAnswer called = m_caller(name, args);
  // After a refusal, Zmr_GetVersion keeps the cancel code standing; a successful call of a method
  // outside the KeepsLastError list clears it, and the next Zmr_GetLastError reaches the control.
  if (!KeepsLastError(name) && SUCCEEDED(called.hr)) m_declined = false;
  answer["hr"] = ZmrHex32(called.hr);
  answer["vt"] = called.vt;
  answer["value"] = called.value;
  return answer;
}

void ZmrBridgeSession::Send(const nlohmann::ordered_json& answer) {
  // Invalid UTF-8 is replaced, since dump would otherwise throw. The limit is then compared with
  // the escaped size in bytes, and the substitute error keeps the id so that the caller can match
  // it.
  std::string text = answer.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > kZmrMaxReply) {
    text = Error(answer.value("id", json()), "reply-too-large",
                 "the answer is over the browser's limit of 1 MiB")
               .dump();
  }
  ZmrWriteFrame(m_out, text);
}

int ZmrBridgeSession::AskDialog(const std::vector<std::string>& lines) {
  // Once the input has ended, later dialogs of the same call are cancelled without writing or
  // reading.
  if (m_ended) return 0;
  Send(json{{"id", m_currentId}, {"dialog", "shown"}, {"lines", lines}});
  std::string frame;
  while (true) {
    switch (ZmrReadFrame(m_in, &frame, kZmrMaxRequest)) {
      case ZmrFrameRead::End:
      case ZmrFrameRead::Short:
      case ZmrFrameRead::Truncated:
        m_ended = true;
        return 0;
      case ZmrFrameRead::TooLarge:
        Send(Error(nullptr, "too-large", "the request is over 1 MiB"));
        // Continues the while loop: the dialog stays open after a bad or foreign request, and only
        // a valid choice or the end of input leaves it.
        continue;
      case ZmrFrameRead::Frame:
        break;
    }
    json request, error;
    if (!ParseObject(frame, &request, &error)) {
      Send(error);
      continue;
    }
    const auto choice = request.find("dialog");
    if (request["id"] != m_currentId || choice == request.end()) {
      Send(Error(request["id"], "busy", "a selection dialog is shown for another call"));
      continue;
    }
    // With three lines, 0 to 3 are valid and 4 is answered with bad-request.
    if (!choice->is_number_integer() || choice->get<std::int64_t>() < 0 ||
        choice->get<std::int64_t>() > static_cast<std::int64_t>(lines.size())) {
      Send(Error(request["id"], "bad-request", "dialog is not a line number or 0"));
      continue;
    }
    return static_cast<int>(choice->get<std::int64_t>());
  }
}

int ZmrBridgeSession::Serve() {
  std::string frame;
  // The end may be met inside a dialog during Handle; that call's answer is still sent before the
  // loop stops.
  while (!m_ended) {
    switch (ZmrReadFrame(m_in, &frame, kZmrMaxRequest)) {
      case ZmrFrameRead::End:
        return 0;
      case ZmrFrameRead::Short:
        Send(Error(nullptr, "short", "the input ended inside a frame's length"));
        return 0;
      case ZmrFrameRead::Truncated:
        Send(Error(nullptr, "truncated", "the input ended inside a frame"));
        return 0;
      case ZmrFrameRead::TooLarge:
        Send(Error(nullptr, "too-large", "the request is over 1 MiB"));
        // The oversized body has already been dropped, so the next read starts at a frame
        // boundary.
        continue;
      case ZmrFrameRead::Frame:
        Send(Handle(frame));
        continue;
    }
  }
  return 0;
}
