// Helpers of the provider, hashing, signing and message contract tests that need nothing but the
// platform: owning wrappers for its handles, the "MY" context of a test certificate, bytes and hex.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/scoped_handle.h"
#include "platform/win.h"
#include "tests/support/hex.h"
#include "tests/support/test_home.h"

namespace crypttest {

using ::FromHex;
using ::Hex;

using Bytes = std::vector<unsigned char>;

using Cert = ScopedPCCERT_CONTEXT;

// The certificate's context as the current user's "MY" store gives it, with its properties;
// null when the store does not hold it.
inline Cert ContextOf(const TestCert& tc) {
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, ZW("MY"));
  if (store == nullptr) return {};
  PCCERT_CONTEXT found = nullptr;
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;) {
    if (c->cbCertEncoded == tc.der.size() &&
        std::equal(tc.der.begin(), tc.der.end(), c->pbCertEncoded)) {
      found = CertDuplicateCertificateContext(c);
      CertFreeCertificateContext(c);
      break;
    }
  }
  CertCloseStore(store, 0);
  return Cert(found);
}

// The container name a test certificate records, in the platform's wide form.
inline WString Wide(const std::string& ascii) { return WString(ascii.begin(), ascii.end()); }

inline Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

inline std::string UpperHex(const Bytes& b) {
  std::string out = Hex(b);
  for (auto& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

}  // namespace crypttest
