// The key-provider record that a .keyprov file beside a store file keeps for its certificate
// (see host_paths.h), parsed once per file version.
#pragma once

#include <string>

#include "platform/host/crypt32/wincrypt.h"

namespace zmr_host {

struct Keyprov {
  bool valid = false;  // false: the file names no container
  std::u16string container, provider;
  DWORD type = PROV_RSA_FULL;
  DWORD keySpec = AT_SIGNATURE;
};

// The record in the file at path as it is now; false when there is none (missing, unreadable, or
// no container named). May throw std::bad_alloc.
bool KeyprovOf(const std::string& path, Keyprov* out);

}  // namespace zmr_host
