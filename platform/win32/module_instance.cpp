#include "platform/module_instance.h"

#include <atomic>

namespace {
std::atomic<HINSTANCE> g_recorded{nullptr};
}  // namespace

HINSTANCE ZmrModuleInstance() {
  HINSTANCE recorded = g_recorded.load();
  if (recorded != nullptr) return recorded;
  // Before DllMain ran (a program linking the code statically), the module holding this function
  // is the one whose resources were linked with it.
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&ZmrModuleInstance), &self)) {
    return nullptr;
  }
  return self;
}

void ZmrSetModuleInstance(HINSTANCE instance) { g_recorded.store(instance); }
