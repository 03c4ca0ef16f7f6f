// The real functions as the platform under test (the Windows build, run under Wine): the
// certificates, keys and reference values are the ones the host run recorded with OpenSSL
// (ZMR_CONTRACT_FIXTURES names that folder), read back in the order the test asks for them. A
// certificate goes into the real "MY" store with its key in a real key container; a check that
// needs openssl runs it on the host at once, over files the real functions made.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "tests/platform/contract_platform.h"
#include "tests/platform/contract_record.h"
#include "tests/wine/wine_process.h"
#include "tests/wine/wine_store_add.h"

namespace contract {
namespace {

// Replays recorded fixtures for the contract tests and installs certificates and keys in the real
// user store. Recording loads the whole manifest at its first use, and each fixture method then
// takes the next entry of the running test, which must match the operation and arguments asked
// for. A changed request or order therefore fails instead of returning another fixture's bytes.
// WinePlatform remembers the key containers it filled, so that a reset or its destructor can
// delete them. Check uses no recorded answer: it writes fresh files and has the host run the
// command over them.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("fixture: " + what); }

Bytes ReadAll(const std::string& path) {
  // Binary mode matters on Windows, where text mode would change line ends and stop at a 0x1A byte
  // inside a DER or key file.
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + path);
}

// Empty fields are kept, so n separators give n + 1 fields: "k#0", "certificates" and an empty
// third field still make three. The manifest loader relies on this, since a request for no
// certificates has empty arguments.
std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == sep)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

class Recording {
 public:
  // If loading throws, the static stays uninitialised and the next call tries again, so each test
  // that needs a fixture reports the cause itself.
  static Recording& Get() {
    static Recording recording;
    return recording;
  }

  const std::string& Dir() const { return dir_; }

  // The next fixture of the running test; it must be of the op and arguments asked for.
  const Record& Next(const std::string& op, const std::string& args) {
    const std::string test = CurrentTestKey();
    // Has to build the same key as the recorder does. The counter advances even when the lookup
    // then fails. If a test recorded a subject first and now asks for a signature first, "#0" is
    // found but its op differs, and the request is refused.
    const std::string key = test + "#" + std::to_string(seq_[test]++);
    auto it = records_.find(key);
    if (it == records_.end()) Fail("nothing recorded as " + key + " (record the host run again)");
    if (it->second.op != op || it->second.args != args)
      Fail(key + " was recorded as " + it->second.op + " " + it->second.args + ", not " + op + " " +
           args + " (record the host run again)");
    // The reference stays valid for the rest of the run, because the map is not changed after
    // loading.
    return it->second;
  }

  // A name for the next check's files.
  std::string NextCheckId() { return "c" + std::to_string(++checks_); }

 private:
  Recording() {
    const char* dir = std::getenv("ZMR_CONTRACT_FIXTURES");
    if (dir == nullptr || *dir == '\0') Fail("ZMR_CONTRACT_FIXTURES names no folder");
    dir_ = dir;
    std::ifstream in(dir_ + "\\manifest.txt");
    if (!in) Fail("cannot read " + dir_ + "\\manifest.txt");
    std::string line;
    while (std::getline(in, line)) {
      // A carriage return left at the end would become part of the last field, and so of a blob's
      // file name.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> fields = Split(line, '\t');
      if (fields.size() < 3) Fail("bad manifest line: " + line);
      Record r;
      r.key = fields[0];
      r.op = fields[1];
      r.args = fields[2];
      for (size_t i = 3; i < fields.size(); ++i) {
        // Only the first '=' separates, so values may contain more of them. "der=@7-der.bin" gives
        // the name der and loads 7-der.bin at once; a missing file thus shows up while loading and
        // not in the middle of a test.
        size_t eq = fields[i].find('=');
        if (eq == std::string::npos) Fail("bad manifest field: " + fields[i]);
        std::string name = fields[i].substr(0, eq), value = fields[i].substr(eq + 1);
        if (!value.empty() && value[0] == '@')
          r.blobs.emplace_back(name, ReadAll(dir_ + "\\" + value.substr(1)));
        else
          r.text.emplace_back(name, value);
      }
      records_[r.key] = std::move(r);
    }
    // The result is ignored because the folder may be there from an earlier run. If it really
    // cannot be made, WriteAll fails at the first check with an input.
    CreateDirectoryA((dir_ + "\\checks").c_str(), nullptr);
  }

  std::string dir_;
  std::map<std::string, Record> records_;
  std::map<std::string, int> seq_;
  int checks_ = 0;
};

std::string Text(const Record& r, const std::string& name) {
  for (const auto& [n, v] : r.text)
    if (n == name) return v;
  Fail(r.key + " has no " + name);
}

// Null is an ordinary answer here: AddCert takes a missing key to mean that none is imported,
// while Value and CertOf turn a missing blob into a failure. The pointer leads into the record and
// copies nothing.
const Bytes* Blob(const Record& r, const std::string& name) {
  for (const auto& [n, v] : r.blobs)
    if (n == name) return &v;
  return nullptr;
}

const Bytes& Value(const Record& r) {
  const Bytes* v = Blob(r, "value");
  if (v == nullptr) Fail(r.key + " has no value");
  return *v;
}

TestCert CertOf(const Record& r) {
  TestCert tc;
  tc.fileBase = Text(r, "base");
  tc.serialHex = Text(r, "serial");
  tc.keyBits = std::atoi(Text(r, "bits").c_str());
  tc.container = Text(r, "container");
  tc.certPath = Text(r, "certPath");
  tc.keyPath = Text(r, "keyPath");
  const Bytes* der = Blob(r, "der");
  if (der == nullptr) Fail(r.key + " has no certificate");
  tc.der = *der;
  return tc;
}

// Widens byte by byte, which is right for ASCII names only.
std::wstring WideOf(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

class WinePlatform : public ContractPlatform {
 public:
  // Starts from an emptied store, since certificates of an earlier platform object may still be in
  // it; the destructor deletes key containers only.
  WinePlatform() { ResetStore(); }
  ~WinePlatform() override { Empty(); }

  // Wine's system store enumerates in thumbprint order, whatever the order of addition.
  bool KeepsImportOrder() const override { return false; }

  void ResetStore() override {
    Empty();
    // The winstore calls return an error code, with 0 for success, so the branch is taken only on
    // failure.
    if (DWORD error = winstore::ClearMy()) Fail("cannot empty MY: " + std::to_string(error));
  }

  TestCert AddCert(const TestCertOptions& o) override {
    const Record& r = Recording::Get().Next("cert", OptionsArgs(o));
    TestCert tc = CertOf(r);
    std::wstring container = WideOf(tc.container);
    // The container name is handed to AddCertificate either way. Without a key blob the
    // certificate is added with no key imported for it.
    if (const Bytes* key = Blob(r, "key")) {
      if (DWORD error = winstore::ImportKey(container, *key))
        Fail("key of " + tc.fileBase + ": " + std::to_string(error));
      // Remembered only once the import has worked, so Empty deals with containers this object
      // filled.
      containers_.push_back(container);
    }
    if (DWORD error = winstore::AddCertificate(tc.der, container))
      Fail("adding " + tc.fileBase + ": " + std::to_string(error));
    return tc;
  }

  TestCert MakeCert(const TestCertOptions& o) override {
    // Nothing is added to the store and no key is imported, even if the recording holds one: the
    // certificate stays an outside one.
    return CertOf(Recording::Get().Next("outside", OptionsArgs(o)));
  }

  void ReplaceContainerKey(const TestCert& cert) override {
    const Record& r = Recording::Get().Next("rekey", cert.fileBase);
    std::wstring container = WideOf(cert.container);
    if (DWORD error = winstore::ImportKey(container, Value(r)))
      Fail("other key for " + cert.fileBase + ": " + std::to_string(error));
    // The name may now be listed twice, once from AddCert. Empty then asks for its deletion twice
    // and ignores both results.
    containers_.push_back(container);
  }

  Bytes SubjectDer(const TestCert& cert) override {
    return Value(Recording::Get().Next("subject", cert.fileBase));
  }
  Bytes IssuerDer(const TestCert& cert) override {
    return Value(Recording::Get().Next("issuer", cert.fileBase));
  }
  Bytes NameDer(const std::vector<NameAttr>& attrs) override {
    return Value(Recording::Get().Next("name", NameArgs(attrs)));
  }
  Bytes Signature(const TestCert& cert, const std::string& digest, const Bytes& data) override {
    return Value(
        Recording::Get().Next("signature", cert.fileBase + " " + digest + " " + Digest(data)));
  }
  Bytes SignedMessage(const std::vector<const TestCert*>& signers, const std::string& content,
                      const std::string& options, const std::string& command) override {
    return Value(Recording::Get().Next("message", MessageArgs(signers, content, options, command)));
  }
  Bytes DataMessage(const std::string& content) override {
    return Value(Recording::Get().Next("data", Digest(Bytes(content.begin(), content.end()))));
  }
  Bytes CertificatesMessage(const std::vector<const TestCert*>& certs) override {
    std::string names;
    // The blank after the last name belongs to the recorded arguments, which are compared exactly.
    for (const TestCert* t : certs) names += t->fileBase + " ";
    return Value(Recording::Get().Next("certificates", names));
  }
  Bytes SignerInfoDer(const Bytes& message) override {
    return Value(Recording::Get().Next("signerinfo", Digest(message)));
  }

  void Check(const OpensslCheck& c) override {
    Recording& rec = Recording::Get();
    // The check number comes from the Recording and not from this object, because all platform
    // objects of a run share the one checks folder.
    const std::string base = rec.Dir() + "\\checks\\" + rec.NextCheckId();
    std::string command = c.command;
    for (const auto& [name, bytes] : c.inputs) {
      // The file is written under its Windows path, but the command runs on the host, so the
      // placeholder is replaced by the translated and quoted host path.
      WriteAll(base + "-" + name, bytes);
      command = Substitute(command, "{" + name + "}",
                           wineproc::ShellQuote(wineproc::HostPath(base + "-" + name)));
    }
    SCOPED_TRACE(c.what + ": " + command);
    const wineproc::Result r = wineproc::RunHostCommand(command);
    EXPECT_EQ(Judge(c, r.status, r.out), "") << r.out << "\n" << r.err;
  }

 private:
  void Empty() {
    for (const auto& c : containers_) winstore::DeleteContainer(c);
    // Cleared so that the destructor does not delete again what a reset has already removed.
    containers_.clear();
  }

  std::vector<std::wstring> containers_;
};

}  // namespace

// The host platform defines this same function, so a test program links one of the two and thereby
// chooses its platform.
std::vector<ContractPlatformFactory> ContractPlatforms() {
  return {{"wine", [] { return std::make_unique<WinePlatform>(); }}};
}

}  // namespace contract
