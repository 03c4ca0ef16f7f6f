#include "platform/host/base/fault.h"

#include <atomic>
#include <string>
#include <vector>

namespace {
struct Fault {
  std::string function;
  DWORD error;
  int skip;
};
thread_local std::vector<Fault> tlsFaults;
// Faults armed in every thread: while there are none, a stand-in's check reads only this, as
// store walks make one per certificate.
std::atomic<long> gArmed{0};
}  // namespace

void ZmrFailNextCall(const char* function, DWORD error, int skip) {
  tlsFaults.push_back({function, error, skip});
  gArmed.fetch_add(1);
}

void ZmrClearFaults() {
  gArmed.fetch_sub(static_cast<long>(tlsFaults.size()));
  tlsFaults.clear();
}

bool ZmrFaultFires(const char* function, DWORD* error) {
  if (gArmed.load(std::memory_order_relaxed) == 0) return false;
  for (auto it = tlsFaults.begin(); it != tlsFaults.end(); ++it) {
    if (it->function != function) continue;
    if (it->skip > 0) {
      --it->skip;
      return false;
    }
    if (error != nullptr) *error = it->error;
    tlsFaults.erase(it);
    gArmed.fetch_sub(1);
    return true;
  }
  return false;
}
