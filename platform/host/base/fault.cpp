#include "platform/host/base/fault.h"

#include <string>
#include <vector>

namespace {
struct Fault {
  std::string function;
  DWORD error;
  int skip;
};
thread_local std::vector<Fault> tlsFaults;
}  // namespace

void ZmrFailNextCall(const char* function, DWORD error, int skip) {
  tlsFaults.push_back({function, error, skip});
}

void ZmrClearFaults() { tlsFaults.clear(); }

bool ZmrFaultFires(const char* function, DWORD* error) {
  for (auto it = tlsFaults.begin(); it != tlsFaults.end(); ++it) {
    if (it->function != function) continue;
    if (it->skip > 0) {
      --it->skip;
      return false;
    }
    if (error != nullptr) *error = it->error;
    tlsFaults.erase(it);
    return true;
  }
  return false;
}
