// The PKCS #11 modules of the host: loaded and initialised once per process, looked up again on
// every call so that a change of the module list or of the NSS database takes effect.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host/pkcs11/pkcs11.h"

namespace zmr_token {

struct Module {
  std::string name;  // the path that names it in a URI's module-path
  void* handle = nullptr;
  CK_FUNCTION_LIST* f = nullptr;
  std::string initParams;  // NSS's configuration, empty for other modules
};
using ModulePtr = std::shared_ptr<Module>;

// The modules as configured now, in order: p11-kit's proxy (unless ZEMRIK_P11KIT is "off"), the
// modules listed in <root>/pkcs11-modules, NSS's module over the user's database. A module that
// cannot be loaded or initialised is left out, with one line on stderr the first time.
std::vector<ModulePtr> CurrentModules();

// The module list file: one module path a line; empty lines and lines starting with # are
// skipped.
std::string ModuleListPath();

}  // namespace zmr_token
