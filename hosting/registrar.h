// The registrar: runs a registry script (the module's REGISTRY resources 101 and 103) to write or
// remove registry entries.
//
// Script grammar: a root (HKCR, HKCU, HKLM, or their long names) followed by a brace block of
// keys; a key is [NoRemove | ForceRemove | Delete] name [= type value] [{ keys and values }]; a
// named value is `val name = type value`. Names and values are bare words or '...' texts in which
// '' stands for one quote. Tokens are separated by white space ("{", "}" and "=" too). Types: s
// (string), d (number, decimal or 0x hex), b (hex bytes). %name% is replaced by the value added for
// name (names compared without regard to case); %% is one percent sign.
#pragma once

#include <string>
#include <vector>

#include "platform/win.h"

// DISP_E_EXCEPTION is what the platform's registrar answers for a script it cannot parse.
inline constexpr HRESULT kZmrRegistrarSyntaxError = static_cast<HRESULT>(0x80020009u);

class ZmrRegistrar {
 public:
  // Defines %name%; a later definition of the same name replaces the earlier one.
  HRESULT AddReplacement(const WCHAR* name, const WCHAR* value);
  // The script text is ANSI (converted through the ANSI code page). The whole script is parsed
  // and every replacement resolved before the first registry call: a malformed script or an
  // unknown %name% gives kZmrRegistrarSyntaxError and writes nothing. A registry failure gives the
  // HRESULT of its Win32 error; what was written before it stays.
  HRESULT RegisterScript(const char* ansiScript);
  HRESULT UnregisterScript(const char* ansiScript);

 private:
  HRESULT Run(const char* ansiScript, bool doRegister);

  std::vector<std::pair<WString, WString>> m_replacements;
};
