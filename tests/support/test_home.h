// Test fixtures over OpenSSL: certificates and keys built to order, a throw-away host root
// ($ZEMRIK_HOME) with its "MY" store, and the openssl command line as an outside reference.
// Every helper throws std::runtime_error when it cannot build what was asked for.
#pragma once

#include <string>
#include <vector>

struct TestCertOptions {
  // openssl -subj form: "/TYPE=value" per RDN, "+" between the attributes of a multi-valued RDN,
  // a backslash takes the next character literally. RDNs are encoded in the order written.
  std::string subject = "/CN=Test User/O=Example Org/C=CN";
  // DER INTEGER content bytes, big-endian hex, e.g. "008f12"; empty = fresh random positive
  // 8 bytes. Must be the canonical (minimal) encoding.
  std::string serialHex;
  int keyBits = 2048;
  std::string ecCurve;        // non-empty: an EC key on this curve ("P-256") instead of RSA
  bool subjectKeyId = false;  // adds a subjectKeyIdentifier extension (the key's hash)
  enum class KeyUsage { None, DigitalSignature, KeyEnciphermentOnly };
  KeyUsage keyUsage = KeyUsage::DigitalSignature;
  bool recordKey = true;          // write the .keyprov and the key container
  bool missingContainer = false;  // the .keyprov names a container that has no key file
  int targetDerSize = 0;          // > 0: padded with a non-critical extension to exactly this size
  std::string issuerSubject;      // empty = self-signed; else signed by a fixture CA of that name
  bool pem = false;               // write the certificate file as PEM instead of DER
};

struct TestCert {
  std::string fileBase;  // file name without extension
  std::vector<unsigned char> der;
  std::string certPath;
  std::string keyPath;    // the PKCS#8 PEM key (the container file for store entries)
  std::string container;  // empty when no key is recorded
  std::string serialHex;  // DER INTEGER content bytes, big-endian lower-case hex
  int keyBits = 0;
};

// A fresh temporary root: ZEMRIK_HOME points at it while the object lives (the previous value is
// restored on destruction) and the folder is removed on destruction.
class TestHome {
 public:
  TestHome();
  ~TestHome();
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

  const std::string& Root() const { return root_; }
  // <root>/stores/MY/
  std::string StoreDir() const;

  // Appends a certificate to the "MY" store: its file name sorts after every existing entry.
  TestCert AddCert(const TestCertOptions& options);
  // The same certificate and key files, outside the store (<root>/outside/).
  TestCert MakeCert(const TestCertOptions& options);
  // Removes the certificate file, its .keyprov and its key container.
  void RemoveCert(const TestCert& cert);

 private:
  TestCert Build(const TestCertOptions& options, bool inStore);

  std::string root_;
  std::string savedHome_;
  bool hadHome_ = false;
  int counter_ = 0;
};

// The DER certificate of the fixture CA of that subject (made on first use, kept per process).
std::vector<unsigned char> FixtureCaDer(const std::string& subject);

// Runs cmd through /bin/sh and returns its standard output; *exitCode receives its exit status.
std::string RunCommand(const std::string& cmd, int* exitCode = nullptr);
// Base64 of the bytes as `openssl base64 -A` writes it (no line breaks, no newline).
std::string OpensslBase64(const std::vector<unsigned char>& bytes);
// Quotes text for /bin/sh.
std::string ShellQuote(const std::string& text);

std::vector<unsigned char> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);
void WriteFileText(const std::string& path, const std::string& text);
