// What the bridge does differently per target: the standard streams, the selection dialog and
// where the browsers look for our host.
#pragma once

#include <string>

class ZmrBridgeSession;

// Puts stdin and stdout into binary mode, so no byte of a frame's length is translated.
void ZmrBridgeBinaryStdio();

// Lets session answer the selection dialogs shown during its calls. On the host the extension
// answers the dialog stand-in; on Windows the control's own dialog is shown and nothing is done.
void ZmrBridgeAnswerDialogs(ZmrBridgeSession* session);

// install, uninstall and status: the browsers' registrations of the host at hostPath (absolute),
// for the current user or for all users. Returns the exit status; prints what it did.
int ZmrBridgeInstall(const std::string& hostPath, bool system);
int ZmrBridgeUninstall(bool system);
int ZmrBridgeStatus();

// The absolute path of this program.
std::string ZmrBridgeProgramPath(const char* argv0);
