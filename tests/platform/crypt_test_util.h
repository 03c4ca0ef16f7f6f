// Helpers of the host's provider, hashing, signing and message tests: the platform helpers of the
// contract suites and the openssl command line as the reference.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/crypt_contract_util.h"
#include "tests/support/test_home.h"

namespace crypttest {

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
