// The module that holds our code and its resources (dialog template 201, the registry scripts,
// the type library): the control's library, or the program that linked our code in.
#pragma once

#include "platform/win.h"

namespace {

// Internal linkage on purpose: every module that includes this header answers with itself.
inline HINSTANCE ZmrModuleInstance() {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ZmrModuleInstance), &self);
  return self;
}

}  // namespace
