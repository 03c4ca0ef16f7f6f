// The method table of Izemriktamctrl as data: names, DISPIDs, parameters and help strings, in
// DISPID order. resources/zemrik_tam_acx.idl is the definition; a test checks that this table
// matches it. The host's type-information dispatcher resolves names and converts arguments from
// it; on Windows the registered type library does that.
#pragma once

#include <cstddef>

#include "platform/win.h"

enum class ZmrParamType { Bstr, Long };

struct ZmrParamInfo {
  const char* name;
  ZmrParamType type;
};

struct ZmrMethodInfo {
  DISPID dispid;
  const char* name;
  const char* helpString;
  std::size_t paramCount;  // the [in] parameters, ret not counted
  ZmrParamInfo params[2];
  VARTYPE retType;  // what the method leaves in ret
};

inline constexpr std::size_t kZmrMethodCount = 16;

// The sixteen methods; entry i has DISPID i + 1.
extern const ZmrMethodInfo kZmrMethods[kZmrMethodCount];

// The entry whose name equals name without regard to ASCII case, or null.
const ZmrMethodInfo* FindZmrMethod(const char* name);
