// The platform under test for the contract suites: where the certificates in the current user's
// "MY" store come from, and the reference values OpenSSL gives for them. On the host the store
// folder is filled and OpenSSL runs while the test runs; for the real functions under Wine the
// same values were made by OpenSSL on the host ahead of time (a recording of the host run) and
// are read back in the order the test asks for them. Assertions never depend on which one runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_home.h"

namespace contract {

using Bytes = std::vector<unsigned char>;

// One attribute of a distinguished name, in the order it is encoded.
struct NameAttr {
  const char* type;  // OpenSSL's short name or a dotted OID
  std::string value;
  bool sameRdn = false;  // joins the previous attribute's RDN
};

// A shell command over files the platform made, with `openssl` as the judge. {name} in the
// command stands for the file of the input of that name. Runs at once on the host; under Wine it
// is written beside the fixtures and the Wine stage runs it after the suite.
struct OpensslCheck {
  std::string what;
  std::string command;
  std::vector<std::pair<std::string, Bytes>> inputs;
  bool succeeds = true;              // else the command must fail
  bool compareOutput = false;        // standard output must equal `output`
  Bytes output;                      //
  std::vector<std::string> inOrder;  // texts standard output holds, each after the one before
  std::vector<std::string> absent;   // texts standard output must not hold
};

class ContractPlatform {
 public:
  virtual ~ContractPlatform() = default;

  // Known deviations of the implementation from Microsoft's documentation; a test that meets one
  // skips that expectation with a "Wine gap:" message instead of weakening it.
  virtual bool KeepsImportOrder() const = 0;  // "MY" enumerates in the order of addition

  // A fresh, empty "MY" store.
  virtual void ResetStore() = 0;
  // Appends a certificate (and its key container, as the options say) to "MY".
  virtual TestCert AddCert(const TestCertOptions& options) = 0;
  // The certificate and its key, outside every store: for messages and bare contexts.
  virtual TestCert MakeCert(const TestCertOptions& options) = 0;
  // Puts another key than the certificate's into its recorded container.
  virtual void ReplaceContainerKey(const TestCert& cert) = 0;

  // Reference values by OpenSSL.
  virtual Bytes SubjectDer(const TestCert& cert) = 0;
  virtual Bytes IssuerDer(const TestCert& cert) = 0;
  virtual Bytes NameDer(const std::vector<NameAttr>& attrs) = 0;
  // `openssl dgst -<digest> -sign KEY` over the data: most significant octet first.
  virtual Bytes Signature(const TestCert& cert, const std::string& digest, const Bytes& data) = 0;
  // `openssl <command> -sign -binary -outform DER <options>` over the content, one -signer and
  // -inkey per signer.
  virtual Bytes SignedMessage(const std::vector<const TestCert*>& signers,
                              const std::string& content, const std::string& options,
                              const std::string& command = "cms") = 0;
  // `openssl cms -data_create` over the content.
  virtual Bytes DataMessage(const std::string& content) = 0;
  // `openssl crl2pkcs7 -nocrl` with the certificates in that order.
  virtual Bytes CertificatesMessage(const std::vector<const TestCert*>& certs) = 0;
  // The one SignerInfo of a SignedData as `openssl asn1parse -strparse` cuts it out.
  virtual Bytes SignerInfoDer(const Bytes& message) = 0;

  virtual void Check(const OpensslCheck& check) = 0;
};

struct ContractPlatformFactory {
  std::string name;
  std::function<std::unique_ptr<ContractPlatform>()> make;
};

// Every platform this build tests against.
std::vector<ContractPlatformFactory> ContractPlatforms();

inline void PrintTo(const ContractPlatformFactory& f, std::ostream* os) { *os << f.name; }

// The base of every contract test: one platform per parameter, a fresh store per test.
class ContractTest : public ::testing::TestWithParam<ContractPlatformFactory> {
 protected:
  void SetUp() override { platform_ = GetParam().make(); }
  void TearDown() override { platform_.reset(); }
  ContractPlatform& P() { return *platform_; }
  std::unique_ptr<ContractPlatform> platform_;
};

// Whether this build tests the real functions under Wine.
inline bool UnderWine() { return ContractPlatforms().front().name == "wine"; }

// Wine's CertNameToStrW quotes values by other rules than Microsoft's documentation (a UTF8String
// value with a blank is quoted, a trailing blank or an empty value is not, non-ASCII values are):
// true, with a "Wine gap:" line, when the implementation is Wine and the texts differ in quotes
// alone. Everywhere else the documented text is the expectation.
inline bool WineQuotingGap(const ContractPlatformFactory& platform,
                           const std::u16string& documented, const std::u16string& got) {
  if (platform.name != "wine" || documented == got) return false;
  auto bare = [](std::u16string s) {
    s.erase(std::remove(s.begin(), s.end(), u'"'), s.end());
    return s;
  };
  if (bare(documented) != bare(got)) return false;
  std::cout << "Wine gap: CertNameToStrW quoting: wanted "
            << std::string(documented.begin(), documented.end()) << ", got "
            << std::string(got.begin(), got.end()) << "\n";
  return true;
}

// A documented behaviour the implementation under test does not have: true, with a "Wine gap:"
// line, when that implementation is Wine, so that the caller asserts Wine's own behaviour instead.
inline bool WineGap(const ContractPlatformFactory& platform, const std::string& what) {
  if (platform.name != "wine") return false;
  std::cout << "Wine gap: " << what << "\n";
  return true;
}

// "Suite.Test" of the running test without instantiation prefix or parameter: the key under which
// a recording files the test's fixtures.
inline std::string CurrentTestKey() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "none";
  std::string suite = info->test_suite_name();
  std::string name = info->name();
  if (auto slash = suite.rfind('/'); slash != std::string::npos) suite = suite.substr(slash + 1);
  if (auto slash = name.find('/'); slash != std::string::npos) name = name.substr(0, slash);
  return suite + "." + name;
}

#define ZMR_INSTANTIATE_CONTRACT(Suite)                                                          \
  INSTANTIATE_TEST_SUITE_P(Platforms, Suite, ::testing::ValuesIn(contract::ContractPlatforms()), \
                           [](const auto& info) { return info.param.name; })

}  // namespace contract
