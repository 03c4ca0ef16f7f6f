/*
 * Gives a test a temporary home folder and fills it with X.509 certificates and keys made through
 * OpenSSL; further helpers run commands and read or write files. The TestHome constructor points
 * ZEMRIK_HOME at a new folder, and the destructor puts the variable back and removes the folder.
 * AddCert and MakeCert both go through Build, which has MakeX509 issue the certificate, then
 * writes it with its key and key record. Keys and CA certificates are cached in function statics
 * for the whole process and shared between homes, under gMutex. Failures in making fixtures are
 * thrown by Fail as std::runtime_error.
 */
#include "tests/support/test_home.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "tests/support/hex.h"

namespace fs = std::filesystem;

namespace {

// This and the next three deleters serve the unique_ptr aliases below, so an OpenSSL object held
// by one is freed even when Fail throws halfway through a build.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct NameFree {
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Name = std::unique_ptr<X509_NAME, NameFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("test fixture: " + what);
}

// Guards the static maps in CachedKey and FixtureCa. Build and FixtureCaDer hold it for their
// whole run and the helpers below them do not lock; it is not recursive, so a helper that took it
// again would deadlock.
std::mutex gMutex;

// Key generation dominates fixture time (4096 bits takes seconds), so one key per size and use.
EVP_PKEY* CachedKey(const std::string& use, int bits, const std::string& curve = "") {
  // The map owns the keys until the process ends: callers get a bare pointer and must not free it.
  static std::map<std::pair<std::string, int>, Pkey> keys;
  // An EC key is filed under its curve and ignores bits: "leaf" with 2048 bits gives {"leaf",
  // 2048}, while "leaf" with curve "P-256" gives {"leaf/P-256", 0} whatever bits says.
  auto& slot = keys[{curve.empty() ? use : use + "/" + curve, curve.empty() ? bits : 0}];
  if (!slot) {
    slot.reset(curve.empty() ? EVP_RSA_gen(static_cast<unsigned>(bits))
                             : EVP_EC_gen(curve.c_str()));
    if (!slot) Fail("key generation");
  }
  return slot.get();
}

// Turns "/O=A\/B/CN=x+OU=y" into two RDNs: O with the value "A/B", then one RDN holding both CN=x
// and OU=y. An empty string gives an empty name; other text must start with '/'.
Name ParseSubject(const std::string& subject) {
  Name name(X509_NAME_new());
  if (!name) Fail("X509_NAME_new");
  if (subject.empty()) return name;
  if (subject[0] != '/') Fail("subject must start with '/': " + subject);
  // Split into RDNs at unescaped '/', attributes at unescaped '+'; escapes stay for later.
  std::vector<std::vector<std::string>> rdns(1);
  std::string cur;
  // Starts behind the leading '/', which would otherwise yield an empty first attribute that the
  // second pass rejects.
  for (size_t i = 1; i < subject.size(); ++i) {
    char c = subject[i];
    // The backslash is copied along with its character, so that an escaped '/' or '+' does not
    // split here and the second pass can still tell an escaped '=' from a plain one. A backslash
    // at the very end counts as an ordinary character.
    if (c == '\\' && i + 1 < subject.size()) {
      cur += c;
      cur += subject[++i];
    } else if (c == '/' || c == '+') {
      rdns.back().push_back(cur);
      cur.clear();
      if (c == '/') rdns.emplace_back();
    } else {
      cur += c;
    }
  }
  // The last attribute has no separator behind it to push it. After a trailing '/' it is empty and
  // fails below.
  rdns.back().push_back(cur);
  for (const auto& rdn : rdns) {
    bool first = true;
    for (const auto& attr : rdn) {
      // Undo the escapes, keeping the first unescaped '=' as the separator.
      std::string type, value;
      bool inValue = false;
      for (size_t i = 0; i < attr.size(); ++i) {
        char c = attr[i];
        bool lit = false;
        if (c == '\\' && i + 1 < attr.size()) {
          c = attr[++i];
          lit = true;
        }
        // Once in the value, a further '=' is plain text: "CN=a=b" has the type CN and the value
        // "a=b".
        if (!inValue && c == '=' && !lit) {
          inValue = true;
          continue;
        }
        (inValue ? value : type) += c;
      }
      if (!inValue || type.empty()) Fail("bad subject attribute: " + attr);
      // The last argument places the entry: 0 opens a new RDN, -1 joins the RDN before it. So the
      // first attribute of each group passes 0 and those behind a '+' pass -1.
      if (!X509_NAME_add_entry_by_txt(name.get(), type.c_str(), MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.data()),
                                      static_cast<int>(value.size()), -1, first ? 0 : -1))
        Fail("cannot add subject attribute " + type);
      first = false;
    }
  }
  return name;
}

std::string RandomSerialHex() {
  unsigned char b[8];
  if (RAND_bytes(b, sizeof b) != 1) Fail("RAND_bytes");
  // For example 0x80 becomes 0x01 and 0xFE becomes 0x7F. With the top bit set DER would put a zero
  // byte in front, and SetSerial would refuse the serial.
  b[0] = static_cast<unsigned char>((b[0] & 0x7F) | 0x01);  // positive, no leading zero byte
  return Hex(b, sizeof b);
}

// Takes just the hex that DER will carry unchanged, so a test can compare serials as text. "80"
// fails, because it encodes as 0080, and so does "0001", which encodes as 01; "0080" passes.
void SetSerial(X509* x, const std::string& serialHex) {
  BIGNUM* bn = nullptr;
  if (BN_hex2bn(&bn, serialHex.c_str()) == 0) Fail("bad serial hex " + serialHex);
  ASN1_INTEGER* ai = BN_to_ASN1_INTEGER(bn, nullptr);
  BN_free(bn);
  if (ai == nullptr) Fail("BN_to_ASN1_INTEGER");
  X509_set_serialNumber(x, ai);
  ASN1_INTEGER_free(ai);
  // Check the content octets as DER will carry them.
  const ASN1_INTEGER* set = X509_get0_serialNumber(x);
  // Given a null pointer, i2d allocates the buffer itself, hence the OPENSSL_free below.
  unsigned char* der = nullptr;
  int len = i2d_ASN1_INTEGER(set, &der);
  if (len < 2) Fail("i2d_ASN1_INTEGER");
  // Short or long form length: skip tag and length octets.
  size_t off = 2;
  // In the long form the low seven bits count the length octets that follow: a 200-byte serial has
  // 0x81 here, so its content starts at offset 3 instead of 2.
  if (der[1] & 0x80) off += der[1] & 0x7F;
  std::string content = Hex(der + off, static_cast<size_t>(len) - off);
  OPENSSL_free(der);
  std::string want = serialHex;
  std::transform(want.begin(), want.end(), want.begin(), ::tolower);
  if (content != want)
    Fail("serial " + serialHex + " is not canonical DER (encodes as " + content + ")");
}

// The context gives the extension code both certificates to draw on: the value "hash" for the
// subject key identifier is computed from the public key of x, which must therefore be set before.
void AddExt(X509* x, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) Fail(std::string("extension ") + value);
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
}

// A private, non-critical extension whose value is an OCTET STRING of n zero bytes.
void AddPadding(X509* x, int n) {
  ASN1_OBJECT* obj = OBJ_txt2obj("1.3.6.1.4.1.55555.1.1", 1);
  // The zeros are wrapped twice: their own OCTET STRING is encoded first, and that encoding
  // becomes the content of the extension's value. With n = 0 the inner encoding is still two
  // bytes, 04 00.
  std::vector<unsigned char> inner(static_cast<size_t>(n), 0);
  ASN1_OCTET_STRING* innerOs = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(innerOs, inner.data(), n);
  unsigned char* der = nullptr;
  int derLen = i2d_ASN1_OCTET_STRING(innerOs, &der);
  ASN1_OCTET_STRING_free(innerOs);
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(value, der, derLen);
  OPENSSL_free(der);
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, value);
  ASN1_OCTET_STRING_free(value);
  ASN1_OBJECT_free(obj);
  if (ext == nullptr) Fail("padding extension");
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
}

// The CA's key lives in the key cache under the use "ca".
struct Ca {
  Cert cert;
};

// Without an issuer certificate the result is self-signed: its own subject is the issuer name and
// its own key signs. A negative padding leaves the padding extension out, while 0 adds an empty
// one.
Cert BuildCert(const TestCertOptions& o, const std::string& serialHex, EVP_PKEY* key,
               X509* issuerCert, EVP_PKEY* issuerKey, int padding, bool ca) {
  Cert x(X509_new());
  if (!x) Fail("X509_new");
  X509_set_version(x.get(), X509_VERSION_3);
  SetSerial(x.get(), serialHex);
  Name subject = ParseSubject(o.subject);
  X509_set_subject_name(x.get(), subject.get());
  X509_set_issuer_name(x.get(),
                       issuerCert != nullptr ? X509_get_subject_name(issuerCert) : subject.get());
  // Fixed validity so that certificates of equal options have equal sizes.
  ASN1_TIME_set_string(X509_getm_notBefore(x.get()), "20240101000000Z");
  ASN1_TIME_set_string(X509_getm_notAfter(x.get()), "20440101000000Z");
  X509_set_pubkey(x.get(), key);
  X509* issuerForExt = issuerCert != nullptr ? issuerCert : x.get();
  if (ca) {
    AddExt(x.get(), issuerForExt, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(x.get(), issuerForExt, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    switch (o.keyUsage) {
      case TestCertOptions::KeyUsage::None:
        break;
      case TestCertOptions::KeyUsage::DigitalSignature:
        AddExt(x.get(), issuerForExt, NID_key_usage, "critical,digitalSignature,nonRepudiation");
        break;
      case TestCertOptions::KeyUsage::KeyEnciphermentOnly:
        AddExt(x.get(), issuerForExt, NID_key_usage, "critical,keyEncipherment");
        break;
    }
  }
  if (o.subjectKeyId) AddExt(x.get(), issuerForExt, NID_subject_key_identifier, "hash");
  if (padding >= 0) AddPadding(x.get(), padding);
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's size, or 0 on failure.
  if (X509_sign(x.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) <= 0)
    Fail("X509_sign");
  return x;
}

// With no output pointer i2d only measures.
int DerSize(X509* x) { return i2d_X509(x, nullptr); }

std::vector<unsigned char> Der(X509* x) {
  int n = i2d_X509(x, nullptr);
  if (n <= 0) Fail("i2d_X509");
  std::vector<unsigned char> out(static_cast<size_t>(n));
  // i2d moves the pointer it is given past the bytes written, so it gets a copy.
  unsigned char* p = out.data();
  i2d_X509(x, &p);
  return out;
}

// One self-signed CA per subject, all with the same key and the serial 01. The reference stays
// valid while further CAs are added, since a std::map does not move its elements, and a CA whose
// build throws is not cached.
Ca& FixtureCa(const std::string& subject) {
  static std::map<std::string, Ca> cas;
  auto it = cas.find(subject);
  if (it != cas.end()) return it->second;
  TestCertOptions o;
  o.subject = subject;
  EVP_PKEY* key = CachedKey("ca", 2048);
  Ca ca;
  ca.cert = BuildCert(o, "01", key, nullptr, nullptr, -1, true);
  return cas.emplace(subject, std::move(ca)).first->second;
}

// Builds the certificate: with a target size, the padding is adjusted until the DER has exactly
// that many bytes (a length octet that grows can skip one size; the next padding then fits).
Cert MakeX509(const TestCertOptions& o, const std::string& serialHex, EVP_PKEY** keyOut) {
  // Certificates of equal key size or curve share this key, which the cache keeps owning.
  EVP_PKEY* key = CachedKey("leaf", o.keyBits, o.ecCurve);
  *keyOut = key;
  X509* issuerCert = nullptr;
  EVP_PKEY* issuerKey = nullptr;
  if (!o.issuerSubject.empty()) {
    Ca& ca = FixtureCa(o.issuerSubject);
    issuerCert = ca.cert.get();
    issuerKey = CachedKey("ca", 2048);
  }
  if (o.targetDerSize <= 0) return BuildCert(o, serialHex, key, issuerCert, issuerKey, -1, false);
  // Measured with an empty padding extension, so its fixed overhead is already counted. With a
  // base of 800 bytes and a target of 1000 the first padding is 200; should longer length octets
  // make that 1003 bytes, the next try uses 197.
  Cert base = BuildCert(o, serialHex, key, issuerCert, issuerKey, 0, false);
  int padding = o.targetDerSize - DerSize(base.get());
  if (padding < 0) Fail("target DER size " + std::to_string(o.targetDerSize) + " is too small");
  // Stops after 16 builds, or when the padding turns negative, which BuildCert would take as no
  // extension at all; the target then counts as out of reach.
  for (int attempt = 0; attempt < 16 && padding >= 0; ++attempt) {
    Cert x = BuildCert(o, serialHex, key, issuerCert, issuerKey, padding, false);
    int size = DerSize(x.get());
    if (size == o.targetDerSize) return x;
    padding += o.targetDerSize - size;
    if (size > o.targetDerSize && attempt > 4) --padding;
  }
  Fail("cannot reach DER size " + std::to_string(o.targetDerSize));
}

std::string KeyPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted and needs no passphrase.
  if (!PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
    Fail("PEM_write_bio_PrivateKey");
  char* data = nullptr;
  // The data belongs to the BIO and has no terminating zero, so it is copied by length before the
  // BIO is freed.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string CertPem(X509* x) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_X509(bio.get(), x)) Fail("PEM_write_bio_X509");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

void WriteMode(const std::string& path, const std::string& text, mode_t mode) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) Fail("cannot write " + path);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  ::chmod(path.c_str(), mode);
}

// A name that sorts after every entry of dir: "NNNNNN-label" with the next number, or, after a
// name of another form, that name's base with "_" and the number appended.
std::string NextBase(const std::string& dir, const std::string& label) {
  std::string last;
  std::error_code ec;
  // A folder that does not exist counts as empty, and numbering then starts at 000001.
  if (fs::is_directory(dir, ec)) {
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string n = e.path().filename().string();
      if (n > last) last = n;
    }
  }
  auto numbered = [](const std::string& n) {
    if (n.size() < 7 || n[6] != '-') return false;
    return std::all_of(n.begin(), n.begin() + 6, [](char c) { return c >= '0' && c <= '9'; });
  };
  char num[16];
  if (last.empty()) {
    std::snprintf(num, sizeof num, "%06d", 1);
    return std::string(num) + "-" + label;
  }
  // After "000041-t3.cer" comes "000042-" and the label. 999999 has no six-digit successor and
  // drops to the form below.
  if (numbered(last)) {
    int n = std::atoi(last.substr(0, 6).c_str());
    if (n < 999999) {
      std::snprintf(num, sizeof num, "%06d", n + 1);
      return std::string(num) + "-" + label;
    }
  }
  // After "zeta.cer" this gives "zeta_000001-" and the label, which sorts later because '_' has a
  // higher code than the '.' it is compared with.
  std::string base = last.substr(0, last.find('.'));
  return base + "_000001-" + label;
}

}  // namespace

TestHome::TestHome() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zmr-home-XXXXXX";
  // mkdtemp writes the unique name over the X's, so it needs a writable, terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) Fail("mkdtemp");
  root_ = buf.data();
  const char* old = std::getenv("ZEMRIK_HOME");
  // Kept apart from the value, so that a variable that was set but empty is not confused with one
  // that was unset. Homes that overlap must end in reverse order, as each restores what it found.
  hadHome_ = old != nullptr;
  if (hadHome_) savedHome_ = old;
  setenv("ZEMRIK_HOME", root_.c_str(), 1);
}

TestHome::~TestHome() {
  if (hadHome_)
    setenv("ZEMRIK_HOME", savedHome_.c_str(), 1);
  else
    unsetenv("ZEMRIK_HOME");
  // Errors are collected here and dropped: an exception leaving a destructor would end the
  // program.
  std::error_code ec;
  // A test may have made a folder unreadable: open everything up again before removing it.
  for (auto it = fs::recursive_directory_iterator(
           root_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The iterator visits what lies below the root but not the root itself.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

std::string TestHome::StoreDir() const { return root_ + "/stores/MY/"; }

TestCert TestHome::AddCert(const TestCertOptions& options) { return Build(options, true); }

TestCert TestHome::MakeCert(const TestCertOptions& options) { return Build(options, false); }

// Outside the store the key always lies beside the certificate as .key.pem. In the store,
// recordKey off leaves a certificate alone; otherwise a .keyprov file names a container, and the
// key goes to keys/ under that name. With missingContainer the record is written but no key, and
// keyPath stays empty.
TestCert TestHome::Build(const TestCertOptions& o, bool inStore) {
  std::lock_guard<std::mutex> lock(gMutex);
  std::string dir = inStore ? StoreDir() : root_ + "/outside/";
  fs::create_directories(dir);
  ++counter_;
  TestCert tc;
  tc.serialHex = o.serialHex.empty() ? RandomSerialHex() : o.serialHex;
  std::transform(tc.serialHex.begin(), tc.serialHex.end(), tc.serialHex.begin(), ::tolower);
  tc.keyBits = o.keyBits;
  // Store names must sort in the order of adding, which NextBase sees to; outside, the counter
  // alone keeps the names apart.
  tc.fileBase =
      inStore ? NextBase(dir, "t" + std::to_string(counter_)) : "cert" + std::to_string(counter_);
  EVP_PKEY* key = nullptr;
  Cert x = MakeX509(o, tc.serialHex, &key);
  tc.der = Der(x.get());
  tc.certPath = dir + tc.fileBase + (o.pem ? ".crt" : ".cer");
  if (o.pem)
    WriteMode(tc.certPath, CertPem(x.get()), 0644);
  else
    WriteFileBytes(tc.certPath, tc.der);
  if (!inStore) {
    tc.keyPath = dir + tc.fileBase + ".key.pem";
    WriteMode(tc.keyPath, KeyPem(key), 0600);
    return tc;
  }
  if (!o.recordKey) return tc;
  // For the base "000001-t1" the container is "zmr-test-000001-t1" and its key file
  // keys/zmr-test-000001-t1.pem; the record and the file name have to agree.
  tc.container = "zmr-test-" + tc.fileBase;
  WriteFileText(dir + tc.fileBase + ".keyprov",
                "container=" + tc.container + "\nprovider=\ntype=1\nkeyspec=2\n");
  if (!o.missingContainer) {
    fs::create_directories(root_ + "/keys");
    tc.keyPath = root_ + "/keys/" + tc.container + ".pem";
    WriteMode(tc.keyPath, KeyPem(key), 0600);
  }
  return tc;
}

// Works for every kind of certificate Build makes: removing a .keyprov that was never written is
// no error, and an empty keyPath is skipped.
void TestHome::RemoveCert(const TestCert& cert) {
  std::error_code ec;
  fs::remove(cert.certPath, ec);
  fs::path keyprov = fs::path(cert.certPath).replace_extension(".keyprov");
  fs::remove(keyprov, ec);
  if (!cert.keyPath.empty()) fs::remove(cert.keyPath, ec);
}

// Returns the same CA certificate that Build issues under for this subject, creating it if no
// certificate has needed it yet.
std::vector<unsigned char> FixtureCaDer(const std::string& subject) {
  std::lock_guard<std::mutex> lock(gMutex);
  return Der(FixtureCa(subject).cert.get());
}

// The command goes through the shell, so arguments with special characters need ShellQuote. Only
// standard output is captured.
std::string RunCommand(const std::string& cmd, int* exitCode) {
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) Fail("popen " + cmd);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the command and returns a wait status, not the exit code; a command ended by
  // a signal is reported as -1.
  int status = pclose(p);
  if (exitCode != nullptr) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// A quote cannot be escaped inside single quotes, so each one closes the string, adds \' and opens
// it again: it's becomes 'it'\''s'. Empty text becomes '', which is still one argument.
std::string ShellQuote(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::string OpensslBase64(const std::vector<unsigned char>& bytes) {
  char tmpl[] = "/tmp/zmr-b64-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) Fail("mkstemp");
  close(fd);
  WriteFileBytes(tmpl, bytes);
  int rc = 0;
  // -A puts the output on a single line. The exit code is looked at only after the unlink, so the
  // temporary file goes away even when openssl fails.
  std::string out = RunCommand("openssl base64 -A -in " + ShellQuote(tmpl), &rc);
  ::unlink(tmpl);
  if (rc != 0) Fail("openssl base64 failed");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  // Stream buffer iterators take the bytes as they are, without skipping white space; an empty
  // file gives an empty vector.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) Fail("cannot write " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + path);
}

void WriteFileText(const std::string& path, const std::string& text) {
  WriteFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}
