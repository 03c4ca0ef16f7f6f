// Answers and observes the certificate selection dialog while a script call runs. On the host it
// programs the dialog stand-in; on Windows a helper thread finds the dialog by its caption, reads
// its lines and presses the button.
#pragma once

#include <string>
#include <vector>

// The answer for the next dialog: line k (from 1) and OK, or Cancel.
void ZmrDriverProgramChoose(int k);
void ZmrDriverProgramCancel();
// Around one call: Begin starts observing; End stops and returns the lines (UTF-8) of every dialog
// shown during the call, in order.
void ZmrDriverBeginCall();
std::vector<std::vector<std::string>> ZmrDriverEndCall();
