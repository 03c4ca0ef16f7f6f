// Helpers of the provider, hashing, signing and message contract tests: owning wrappers for the
// platform's handles, byte and hex helpers, and the openssl command line as the reference.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/win.h"
#include "tests/support/test_home.h"

namespace crypttest {

using Bytes = std::vector<unsigned char>;

struct ProvCloser {
  HCRYPTPROV h = 0;
  ~ProvCloser() {
    if (h != 0) CryptReleaseContext(h, 0);
  }
};
struct HashCloser {
  HCRYPTHASH h = 0;
  ~HashCloser() {
    if (h != 0) CryptDestroyHash(h);
  }
};
struct CertFreer {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFreer>;

// The certificate's context as the current user's "MY" store gives it, with its properties;
// null when the store does not hold it.
inline Cert ContextOf(const TestCert& tc) {
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, ZW("MY"));
  if (store == nullptr) return nullptr;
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

inline Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

inline std::string Hex(const Bytes& b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Runs an openssl command line; the test fails when it exits non-zero.
inline std::string Openssl(const std::string& args) {
  int rc = -1;
  std::string out = RunCommand("openssl " + args + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << "openssl " << args << "\n" << out;
  return out;
}

// Exit status of an openssl command line.
inline int OpensslStatus(const std::string& args) {
  int rc = -1;
  RunCommand("openssl " + args + " >/dev/null 2>&1", &rc);
  return rc;
}

// The RSA PKCS #1 v1.5 signature that openssl makes with the key file over the bytes with the
// digest ("sha1", "md5"), most significant octet first.
inline Bytes OpensslSign(const TestHome& home, const std::string& keyPath,
                         const std::string& digest, const Bytes& data) {
  std::string in = home.Root() + "/sign-in.bin";
  std::string out = home.Root() + "/sign-out.bin";
  WriteFileBytes(in, data);
  Openssl("dgst -" + digest + " -sign " + ShellQuote(keyPath) + " -out " + ShellQuote(out) + " " +
          ShellQuote(in));
  return ReadFileBytes(out);
}

// A PKCS #7 / CMS message that openssl signs with the certificate's key: `openssl <command>
// -sign <options>` over the content, DER output. command is "cms" or "smime".
inline Bytes OpensslSignedMessage(const TestHome& home, const std::vector<const TestCert*>& signers,
                                  const std::string& content, const std::string& options,
                                  const std::string& command = "cms") {
  std::string in = home.Root() + "/cms-in.bin";
  std::string out = home.Root() + "/cms-out.p7";
  WriteFileBytes(in, BytesOf(content));
  std::string args = command + " -sign -binary -outform DER -in " + ShellQuote(in) + " -out " +
                     ShellQuote(out) + " " + options;
  for (size_t i = 0; i < signers.size(); ++i) {
    std::string pem = home.Root() + "/signer" + std::to_string(i) + ".pem";
    Openssl("x509 -inform DER -in " + ShellQuote(signers[i]->certPath) + " -out " +
            ShellQuote(pem));
    args += " -signer " + ShellQuote(pem) + " -inkey " + ShellQuote(signers[i]->keyPath);
  }
  Openssl(args);
  return ReadFileBytes(out);
}

}  // namespace crypttest
