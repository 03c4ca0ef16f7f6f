// The platform under test for the certificate-store contract: how certificates get into the
// current user's "MY" store. The host fills its store folder; another implementation (the real
// functions under Wine) fills the real store. Assertions never depend on which one runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_home.h"

class StorePlatform {
 public:
  virtual ~StorePlatform() = default;
  // Appends a certificate to "MY": it comes after every certificate added before it.
  virtual TestCert Add(const TestCertOptions& options) = 0;
  virtual void Remove(const TestCert& cert) = 0;
};

struct StorePlatformFactory {
  std::string name;
  std::function<std::unique_ptr<StorePlatform>()> make;
};

// Every platform the build can test against.
std::vector<StorePlatformFactory> StorePlatforms();
