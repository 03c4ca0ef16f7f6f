// A cross-check of zmr's per-call figures: a process of its own that signs the same text count
// times, as zmr does for a script, so that both pay a fresh process's slow first calls alike.
// Usage: zmr_bench_sign_loop evp|pkcs7 <key.pem> <cert.der> <text bytes> <count>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Gives back 1 so that main can print the reason and set a failing exit status in one return
// statement.
int Fail(const char* what) {
  std::fprintf(stderr, "zmr_bench_sign_loop: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return Fail("usage: evp|pkcs7 <key.pem> <cert.der> <text bytes> <count>");
  // Any mode other than evp takes the PKCS7 branch.
  const bool evp = std::strcmp(argv[1], "evp") == 0;
  std::FILE* f = std::fopen(argv[2], "r");
  if (f == nullptr) return Fail("cannot open the key");
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  std::ifstream in(argv[3], std::ios::binary);
  const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  // d2i_X509 moves the pointer it is given past the bytes it parsed, so it gets a copy of the
  // buffer's start.
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (key == nullptr || cert == nullptr) return Fail("cannot read the key or the certificate");
  const std::string text(static_cast<std::size_t>(std::atol(argv[4])), 't');
  const long count = std::atol(argv[5]);

  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Room for an RSA signature of a key up to 4096 bits.
  unsigned char signature[512];
  std::vector<unsigned char> base64;
  // Without attributes the signature covers the text's digest directly; detached keeps the text
  // out of the message, so the DER does not grow with it.
  const int flags = PKCS7_BINARY | PKCS7_NOATTR | PKCS7_NOSMIMECAP | PKCS7_DETACHED;
  for (long i = 0; i < count; ++i) {
    if (evp) {
      // Capacity going in, signature size coming out, hence set again on each pass.
      std::size_t length = sizeof signature;
      if (EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key) <= 0 ||
          EVP_DigestSign(ctx, signature, &length,
                         reinterpret_cast<const unsigned char*>(text.data()), text.size()) <= 0)
        return Fail("EVP_DigestSign failed");
      continue;
    }
    // Reading drains the BIO, so each pass wraps the text anew; the bytes are not copied.
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    PKCS7* p7 = PKCS7_sign(cert, key, nullptr, bio, flags);
    // Null makes i2d_PKCS7 allocate the buffer.
    unsigned char* out = nullptr;
    const int n = p7 != nullptr ? i2d_PKCS7(p7, &out) : 0;
    if (n <= 0) return Fail("PKCS7_sign failed");
    // Four characters per started group of three bytes, plus the terminating NUL EVP_EncodeBlock
    // writes: n = 1000 gives 4 * 334 + 1 = 1337.
    base64.resize(static_cast<std::size_t>(4 * ((n + 2) / 3) + 1));
    EVP_EncodeBlock(base64.data(), out, n);
    OPENSSL_free(out);
    PKCS7_free(p7);
    BIO_free(bio);
  }
  EVP_MD_CTX_free(ctx);
  X509_free(cert);
  EVP_PKEY_free(key);
  return 0;
}
