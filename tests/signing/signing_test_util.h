// Helpers of the signing tests: certificate contexts over fixture DER, files in the test home,
// and the openssl command line as the outside judge of what we sign and encode.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/scoped_handle.h"
#include "platform/win.h"
#include "tests/support/test_home.h"

using Bytes = std::vector<unsigned char>;

using ContextPtr = ScopedPCCERT_CONTEXT;

inline ContextPtr MakeContext(const Bytes& der) {
  return ContextPtr(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                 der.data(), static_cast<DWORD>(der.size())));
}

// The "MY" store's own context of a certificate added to it, which carries its key-provider
// property; null when the store does not hold it.
inline ContextPtr StoreContext(const Bytes& der) {
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, ZW("MY"));
  if (store == nullptr) return {};
  PCCERT_CONTEXT found = nullptr;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store, c)) {
    if (c->cbCertEncoded == der.size() && std::equal(der.begin(), der.end(), c->pbCertEncoded)) {
      found = CertDuplicateCertificateContext(c);
      CertFreeCertificateContext(c);
      break;
    }
  }
  CertCloseStore(store, 0);
  return ContextPtr(found);
}

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Writes bytes to <root>/<name> and returns the path.
inline std::string WriteTemp(const TestHome& home, const std::string& name, const Bytes& bytes) {
  const std::string path = home.Root() + "/" + name;
  WriteFileBytes(path, bytes);
  return path;
}

// RSA PKCS #1 v1.5 signature over SHA-1 of data, as `openssl dgst -sha1 -sign` makes it.
inline Bytes OpensslSignSha1(const TestHome& home, const std::string& keyPath, const Bytes& data) {
  const std::string in = WriteTemp(home, "to_sign.bin", data);
  const std::string out = home.Root() + "/openssl_sig.bin";
  int rc = -1;
  RunCommand("openssl dgst -sha1 -sign " + ShellQuote(keyPath) + " -out " + ShellQuote(out) + " " +
                 ShellQuote(in),
             &rc);
  return rc == 0 ? ReadFileBytes(out) : Bytes{};
}

// `openssl cms -verify` of a DER message: detached against content, attached giving back its
// content in *out. The signer's certificate is taken from the message; its chain is not judged
// (the fixtures are self-signed leaves), the signature is.
inline bool CmsVerify(const TestHome& home, const Bytes& message, const Bytes* detachedContent,
                      Bytes* out = nullptr) {
  const std::string msg = WriteTemp(home, "message.der", message);
  const std::string outPath = home.Root() + "/verified.bin";
  std::string cmd = "openssl cms -verify -noverify -binary -inform DER -in " + ShellQuote(msg) +
                    " -out " + ShellQuote(outPath);
  if (detachedContent != nullptr) {
    cmd += " -content " + ShellQuote(WriteTemp(home, "content.bin", *detachedContent));
  }
  int rc = -1;
  RunCommand(cmd + " 2>/dev/null", &rc);
  if (rc == 0 && out != nullptr) *out = ReadFileBytes(outPath);
  return rc == 0;
}

// `openssl cms -cmsout -print` of a DER message.
inline std::string CmsPrint(const TestHome& home, const Bytes& message) {
  const std::string msg = WriteTemp(home, "printed.der", message);
  return RunCommand("openssl cms -cmsout -print -inform DER -in " + ShellQuote(msg));
}

// `openssl asn1parse` of DER bytes.
inline std::string Asn1Parse(const TestHome& home, const Bytes& der) {
  const std::string path = WriteTemp(home, "parsed.der", der);
  return RunCommand("openssl asn1parse -inform DER -in " + ShellQuote(path));
}

// `openssl pkeyutl -verify` of a bare signature (most significant octet first) over the SHA-1
// digest of data, PKCS #1 v1.5, with the public key of the DER certificate file.
inline bool PkeyutlVerifySha1(const TestHome& home, const std::string& certPath, const Bytes& data,
                              const Bytes& signature) {
  const std::string in = WriteTemp(home, "signed.bin", data);
  const std::string digest = home.Root() + "/digest.bin";
  const std::string sig = WriteTemp(home, "bare_sig.bin", signature);
  int rc = -1;
  RunCommand("openssl dgst -sha1 -binary -out " + ShellQuote(digest) + " " + ShellQuote(in), &rc);
  if (rc != 0) return false;
  const std::string pub = home.Root() + "/pub.pem";
  RunCommand("openssl x509 -inform DER -in " + ShellQuote(certPath) + " -pubkey -noout > " +
                 ShellQuote(pub),
             &rc);
  if (rc != 0) return false;
  RunCommand("openssl pkeyutl -verify -pubin -inkey " + ShellQuote(pub) + " -pkeyopt " +
                 "digest:sha1 -in " + ShellQuote(digest) + " -sigfile " + ShellQuote(sig) +
                 " >/dev/null 2>&1",
             &rc);
  return rc == 0;
}

// Decodes Base64 with `openssl base64 -d -A`.
inline Bytes OpensslUnbase64(const TestHome& home, const std::string& text) {
  const std::string in = WriteTemp(home, "b64.txt", Bytes(text.begin(), text.end()));
  const std::string out = home.Root() + "/unb64.bin";
  int rc = -1;
  RunCommand("openssl base64 -d -A -in " + ShellQuote(in) + " -out " + ShellQuote(out), &rc);
  return rc == 0 ? ReadFileBytes(out) : Bytes{};
}
