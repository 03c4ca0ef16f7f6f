// The host as the platform under test: certificates in a throw-away store folder, reference
// values from OpenSSL while the test runs. With ZMR_CONTRACT_RECORD=DIR every certificate, key
// and reference value is also written to DIR with a line in DIR/manifest.txt, which is what the
// run against the real functions under Wine reads back.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "tests/platform/contract_platform.h"
#include "tests/platform/contract_record.h"
#include "tests/platform/crypt_test_util.h"

namespace contract {
namespace {

using crypttest::Openssl;

// Makes test certificates, keys and reference encodings with the OpenSSL library and command line
// in a temporary home folder, and hands them to the contract tests. What a fixture method returns
// also goes through Note or NoteCert to one process-wide Recorder, which exists only when a
// recording directory is set. Entries are numbered per test in the order of the requests, so that
// order is part of the recording and a replay has to repeat it. Check stands apart: it records
// nothing, writes its inputs to files, runs the command and leaves the verdict to Judge. A fixture
// that cannot be made throws, so it is not mistaken for a failed expectation.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("fixture: " + what); }

// Key blobs in CryptoAPI's PRIVATEKEYBLOB form, as `openssl rsa -outform MSBLOB` writes them.
Bytes KeyBlob(const std::string& pemPath) {
  std::FILE* f = std::fopen(pemPath.c_str(), "rb");
  if (f == nullptr) Fail("cannot read " + pemPath);
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (key == nullptr) Fail("not a private key: " + pemPath);
  BIO* bio = BIO_new(BIO_s_mem());
  int ok = i2b_PrivateKey_bio(bio, key);
  EVP_PKEY_free(key);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The memory behind data belongs to the BIO, so it is copied before BIO_free. A failed
  // conversion is turned into length 0 here and reported only after the BIO is released.
  Bytes out(data, data + (ok > 0 && n > 0 ? n : 0));
  BIO_free(bio);
  if (out.empty()) Fail("i2b_PrivateKey_bio " + pemPath);
  return out;
}

Bytes NameOf(const Bytes& der, bool subject) {
  // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets a copy and not
  // the vector's own pointer.
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x == nullptr) Fail("d2i_X509");
  unsigned char* out = nullptr;
  // With out null, OpenSSL allocates the buffer itself, hence OPENSSL_free below. The name is a
  // part of x and is not freed separately; x must live until the encoding is done.
  int n = i2d_X509_NAME(subject ? X509_get_subject_name(x) : X509_get_issuer_name(x), &out);
  Bytes v(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  X509_free(x);
  return v;
}

// Writes what the host run makes for the Wine run to read back.
class Recorder {
 public:
  static Recorder* Get() {
    // The environment is read once, at the first call, and an empty variable counts as unset. The
    // recorder lives until the process ends, which is why Write flushes each line itself.
    static Recorder* recorder = [] {
      const char* dir = std::getenv("ZMR_CONTRACT_RECORD");
      return dir != nullptr && *dir != '\0' ? new Recorder(dir) : nullptr;
    }();
    return recorder;
  }

  // The key is set here, so callers leave it empty. Text values must hold no tab or line break and
  // must not begin with '@', because the reader splits at tabs and takes '@' for a file name; an
  // '=' in a value is harmless, as only the first one separates.
  void Write(Record record) {
    record.key = NextKey(CurrentTestKey());
    // The id counts over the whole run, not per test, so blob files never share a name. A seventh
    // record with the blobs der and key gives 7-der.bin and 7-key.bin, and the fields
    // der=@7-der.bin and key=@7-key.bin.
    std::string id = std::to_string(++files_);
    std::string line = record.key + "\t" + record.op + "\t" + record.args;
    for (const auto& [name, value] : record.text) line += "\t" + name + "=" + value;
    for (const auto& [name, bytes] : record.blobs) {
      std::string file = id + "-" + name + ".bin";
      WriteFileBytes(dir_ + "/" + file, bytes);
      line += "\t" + name + "=@" + file;
    }
    manifest_ << line << "\n";
    // Blobs are written before their line and the line is flushed at once, so after an aborted run
    // the manifest still names only files that were written before it.
    manifest_.flush();
  }

 private:
  explicit Recorder(std::string dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    // An earlier manifest is dropped. Its .bin files stay in the folder until ids, which start
    // again at 1, reuse their names.
    manifest_.open(dir_ + "/manifest.txt", std::ios::trunc);
    if (!manifest_) Fail("cannot write " + dir_ + "/manifest.txt");
    manifest_ << "# key\top\targs\tfields (name=text or name=@file)\n";
  }
  // A new test starts at 0 through the map's default, so its first two fixtures are "Suite.Test#0"
  // and "Suite.Test#1". Counting per test keeps the keys valid when other tests are added or left
  // out.
  std::string NextKey(const std::string& test) { return test + "#" + std::to_string(seq_[test]++); }

  std::string dir_;
  std::ofstream manifest_;
  std::map<std::string, int> seq_;
  int files_ = 0;
};

void Note(const std::string& op, const std::string& args, const Bytes& value) {
  if (Recorder* r = Recorder::Get()) {
    Record rec;
    rec.op = op;
    rec.args = args;
    // The replay looks the bytes up under this very name, so it can only change on both sides
    // together.
    rec.blobs.emplace_back("value", value);
    r->Write(std::move(rec));
  }
}

void NoteCert(const std::string& op, const TestCertOptions& o, const TestCert& tc, bool withKey) {
  Recorder* r = Recorder::Get();
  if (r == nullptr) return;
  Record rec;
  rec.op = op;
  rec.args = OptionsArgs(o);
  // The replay needs all six of these fields and fails on a missing one. Both paths are recorded
  // as host paths, just as the test saw them.
  rec.text = {
      {"base", tc.fileBase},       {"serial", tc.serialHex},  {"bits", std::to_string(tc.keyBits)},
      {"container", tc.container}, {"certPath", tc.certPath}, {"keyPath", tc.keyPath}};
  rec.blobs.emplace_back("der", tc.der);
  if (withKey) rec.blobs.emplace_back("key", KeyBlob(tc.keyPath));
  r->Write(std::move(rec));
}

class HostPlatform : public ContractPlatform {
 public:
  HostPlatform() : home_(std::make_unique<TestHome>()) {}

  bool KeepsImportOrder() const override { return true; }

  // The recorder's counters are left alone, so fixtures made after a reset continue the numbering
  // of the running test.
  void ResetStore() override {
    home_.reset();  // restores ZEMRIK_HOME before the next one takes it
    home_ = std::make_unique<TestHome>();
  }

  TestCert AddCert(const TestCertOptions& o) override {
    TestCert tc = home_->AddCert(o);
    // Without a key blob the replay adds the certificate but imports no key, which reproduces a
    // container that is missing.
    NoteCert("cert", o, tc, o.recordKey && !o.missingContainer);
    return tc;
  }

  TestCert MakeCert(const TestCertOptions& o) override {
    TestCert tc = home_->MakeCert(o);
    // A key blob holds RSA keys only; an outside certificate's key is never imported anyway.
    NoteCert("outside", o, tc, o.ecCurve.empty());
    return tc;
  }

  void ReplaceContainerKey(const TestCert& cert) override {
    // The new key overwrites the certificate's key file while the certificate stays as it was, so
    // from here on the two no longer match. Later signatures made from keyPath use the new key.
    Openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " +
            ShellQuote(cert.keyPath));
    // The recorder is tested first because KeyBlob would otherwise read and convert the key even
    // when nothing is recorded.
    if (Recorder::Get() != nullptr) Note("rekey", cert.fileBase, KeyBlob(cert.keyPath));
  }

  Bytes SubjectDer(const TestCert& cert) override {
    Bytes v = NameOf(cert.der, true);
    Note("subject", cert.fileBase, v);
    return v;
  }

  Bytes IssuerDer(const TestCert& cert) override {
    Bytes v = NameOf(cert.der, false);
    Note("issuer", cert.fileBase, v);
    return v;
  }

  Bytes NameDer(const std::vector<NameAttr>& attrs) override {
    X509_NAME* name = X509_NAME_new();
    // Location -1 appends. Set 0 opens a new RDN and -1 joins the previous one, so CN followed by
    // O with sameRdn gives a single RDN holding two attributes.
    for (const auto& a : attrs)
      if (!X509_NAME_add_entry_by_txt(name, a.type, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(a.value.data()),
                                      static_cast<int>(a.value.size()), -1, a.sameRdn ? -1 : 0))
        Fail(std::string("name attribute ") + a.type);
    unsigned char* der = nullptr;
    int n = i2d_X509_NAME(name, &der);
    Bytes v(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    X509_NAME_free(name);
    Note("name", NameArgs(attrs), v);
    return v;
  }

  Bytes Signature(const TestCert& cert, const std::string& digest, const Bytes& data) override {
    Bytes v = crypttest::OpensslSign(*home_, cert.keyPath, digest, data);
    // The data enters the request as a hash, so binary content cannot bring a tab or line break
    // into the manifest line.
    Note("signature", cert.fileBase + " " + digest + " " + Digest(data), v);
    return v;
  }

  Bytes SignedMessage(const std::vector<const TestCert*>& signers, const std::string& content,
                      const std::string& options, const std::string& command) override {
    Bytes v = crypttest::OpensslSignedMessage(*home_, signers, content, options, command);
    Note("message", MessageArgs(signers, content, options, command), v);
    return v;
  }

  Bytes DataMessage(const std::string& content) override {
    // The content travels through a file, which spares it any shell quoting; -binary then keeps
    // openssl from rewriting its line ends.
    std::string in = home_->Root() + "/data.bin", out = home_->Root() + "/data.p7";
    WriteFileText(in, content);
    Openssl("cms -data_create -binary -outform DER -in " + ShellQuote(in) + " -out " +
            ShellQuote(out));
    Bytes v = ReadFileBytes(out);
    Note("data", Digest(Bytes(content.begin(), content.end())), v);
    return v;
  }

  Bytes CertificatesMessage(const std::vector<const TestCert*>& certs) override {
    // Without -nocrl the command would wait for a CRL on standard input.
    std::string args = "crl2pkcs7 -nocrl -outform DER";
    std::string names;
    for (size_t i = 0; i < certs.size(); ++i) {
      // The -certfile option reads PEM, so each DER certificate is converted to a file of its own
      // first.
      std::string pem = home_->Root() + "/bag" + std::to_string(i) + ".pem";
      Openssl("x509 -inform DER -in " + ShellQuote(certs[i]->certPath) + " -out " +
              ShellQuote(pem));
      args += " -certfile " + ShellQuote(pem);
      names += certs[i]->fileBase + " ";
    }
    std::string out = home_->Root() + "/bag.p7b";
    Openssl(args + " -out " + ShellQuote(out));
    Bytes v = ReadFileBytes(out);
    Note("certificates", names, v);
    return v;
  }

  Bytes SignerInfoDer(const Bytes& message) override {
    std::string msg = home_->Root() + "/si-msg.p7", si = home_->Root() + "/si.der";
    WriteFileBytes(msg, message);
    // The content of the last SET at depth 3 (ContentInfo > [0] > SignedData > signerInfos).
    std::string parsed = Openssl("asn1parse -inform DER -in " + ShellQuote(msg));
    std::string offset;
    size_t lineStart = 0;
    // Each match replaces the one before, so the digestAlgorithms SET, also at depth 3, loses to
    // signerInfos at the end. A line "  812:d=3 ... cons: SET" gives the offset "  812"; it is
    // passed unquoted and the shell drops the blanks.
    while (lineStart < parsed.size()) {
      size_t end = parsed.find('\n', lineStart);
      if (end == std::string::npos) end = parsed.size();
      std::string line = parsed.substr(lineStart, end - lineStart);
      if (line.find("d=3") != std::string::npos && line.find("cons: SET") != std::string::npos)
        offset = line.substr(0, line.find(':'));
      lineStart = end + 1;
    }
    if (offset.empty()) Fail("no signerInfos in\n" + parsed);
    Openssl("asn1parse -inform DER -in " + ShellQuote(msg) + " -strparse " + offset +
            " -noout -out " + ShellQuote(si));
    // openssl writes the SET itself: its one member is the SignerInfo.
    Bytes set = ReadFileBytes(si);
    if (set.size() < 4 || set[0] != 0x31) Fail("signerInfos is no SET");
    // Skips tag and length. For 31 50 the header is 2 bytes; for 31 82 01 74 the low bits of 0x82
    // announce two length bytes, so it is 4.
    size_t header = set[1] < 0x80 ? 2 : 2 + (set[1] & 0x7F);
    Bytes v(set.begin() + static_cast<long>(header), set.end());
    Note("signerinfo", Digest(message), v);
    return v;
  }

  void Check(const OpensslCheck& c) override {
    std::string id = std::to_string(++checks_);
    std::string command = c.command;
    for (const auto& [name, bytes] : c.inputs) {
      std::string path = home_->Root() + "/check" + id + "-" + name;
      WriteFileBytes(path, bytes);
      command = Substitute(command, "{" + name + "}", ShellQuote(path));
    }
    std::string err = home_->Root() + "/check" + id + ".err";
    int rc = -1;
    // The parentheses make the redirection cover a whole pipeline and not just its last command.
    // The error text is shown on failure but takes no part in the verdict.
    std::string out = RunCommand("(" + command + ") 2>" + ShellQuote(err), &rc);
    SCOPED_TRACE(c.what + ": " + command);
    std::string reason = Judge(c, rc, out);
    Bytes errText = ReadFileBytes(err);
    EXPECT_EQ(reason, "") << out << "\n" << std::string(errText.begin(), errText.end());
  }

 private:
  std::unique_ptr<TestHome> home_;
  int checks_ = 0;
};

}  // namespace

std::vector<ContractPlatformFactory> ContractPlatforms() {
  return {{"host", [] { return std::make_unique<HostPlatform>(); }}};
}

}  // namespace contract
