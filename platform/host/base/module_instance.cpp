#include "platform/module_instance.h"

#include <atomic>

namespace {
// No module is loaded by the host loader for the system's code, so the instance is a fixed value
// that the dialog stand-in accepts as the holder of template 201.
HINSTANCE const kHostModule = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x5a4d0000));
std::atomic<HINSTANCE> g_recorded{nullptr};
}  // namespace

HINSTANCE ZmrModuleInstance() {
  HINSTANCE recorded = g_recorded.load();
  return recorded != nullptr ? recorded : kHostModule;
}

void ZmrSetModuleInstance(HINSTANCE instance) { g_recorded.store(instance); }
