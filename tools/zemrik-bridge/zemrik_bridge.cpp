// zemrik-bridge: the native-messaging host that gives web pages the control in browsers without
// ActiveX. A browser starts one for each page connection of our extension and talks to it over
// stdin and stdout (see bridge_session.h).
//
//   zemrik-bridge [ARGS...]                     serve (a browser passes its own arguments)
//   zemrik-bridge install [--user|--system]     register with chromium, google-chrome,
//                                               microsoft-edge and firefox
//   zemrik-bridge uninstall [--user|--system]
//   zemrik-bridge status
#include <cstring>
#include <iostream>

#include "tools/zemrik-bridge/bridge_platform.h"
#include "tools/zemrik-bridge/bridge_session.h"

namespace {

int Usage() {
  std::cerr << "usage: zemrik-bridge install [--user|--system]\n"
               "       zemrik-bridge uninstall [--user|--system]\n"
               "       zemrik-bridge status\n"
               "Browsers start it with their own arguments to serve our extension.\n";
  return 2;
}

// --user (the default) or --system after the command.
bool ParseScope(int argc, char** argv, bool* system) {
  *system = false;
  if (argc == 2) return true;
  if (argc != 3) return false;
  if (std::strcmp(argv[2], "--system") == 0) *system = true;
  return *system || std::strcmp(argv[2], "--user") == 0;
}

int Serve() {
  ZmrBridgeBinaryStdio();
  ZmrControl control;
  const HRESULT opened = control.Open();
  ZmrBridgeSession session(
      [&](const std::string& name, const std::vector<ZmrCallArg>& args) {
        return control.Call(name, args);
      },
      ZmrBridgeOriginAllowed, std::cin, std::cout);
  if (FAILED(opened)) {
    session.SetUnavailable(std::string("cannot create ") + ZmrControl::kProgId + " (" +
                           ZmrHex32(opened) + "): is the control registered?");
  }
  ZmrBridgeAnswerDialogs(&session);
  return session.Serve();
}

}  // namespace

int main(int argc, char** argv) {
  const char* command = argc >= 2 ? argv[1] : "";
  bool system = false;
  if (std::strcmp(command, "install") == 0) {
    if (!ParseScope(argc, argv, &system)) return Usage();
    return ZmrBridgeInstall(ZmrBridgeProgramPath(argv[0]), system);
  }
  if (std::strcmp(command, "uninstall") == 0) {
    if (!ParseScope(argc, argv, &system)) return Usage();
    return ZmrBridgeUninstall(system);
  }
  if (std::strcmp(command, "status") == 0) return argc == 2 ? ZmrBridgeStatus() : Usage();
  if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0) return Usage();
  return Serve();
}
