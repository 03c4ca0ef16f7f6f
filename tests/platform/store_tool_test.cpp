// zemrik-store end to end: what it imports is what CertFindCertificateInStore finds, with a key
// container that signs for the certificate (checked with the openssl command line).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "platform/host/base/host_paths.h"
#include "platform/win.h"
#include "tests/support/test_home.h"

#ifdef ZMR_STORE_TOOL

namespace fs = std::filesystem;

namespace {

std::string Tool(const std::string& args, int* rc) {
  // setsid: no controlling terminal, so a missing passphrase file can never block on a prompt.
  return RunCommand("setsid -w " + ShellQuote(ZMR_STORE_TOOL) + " " + args + " </dev/null 2>&1",
                    rc);
}

std::set<std::string> Files(const std::string& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec))
    out.insert(it->path().string());
  return out;
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.Root() + "/in/";
    fs::create_directories(dir_);
    int rc = 0;
    RunCommand(
        "cd " + ShellQuote(dir_) +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 30"
            " -subj '/CN=P12 User/O=Example Org/C=CN' -addext keyUsage=digitalSignature 2>/dev/null"
            " && openssl pkcs12 -export -in c.pem -inkey k.pem -out u.p12 -passout pass:s3cret"
            " && openssl x509 -in c.pem -outform DER -out c.der"
            " && openssl req -x509 -newkey rsa:1024 -nodes -keyout other.pem -out o.pem"
            " -subj '/CN=Other' 2>/dev/null"
            " && openssl pkcs12 -export -nokeys -in c.pem -out certonly.p12 -passout pass:s3cret"
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
            " -keyout third.pem -out t.pem -subj '/CN=Third' 2>/dev/null",
        &rc);
    ASSERT_EQ(0, rc);
    WriteFileText(dir_ + "pw", "s3cret\n");
    WriteFileText(dir_ + "bad", "wrong\n");
  }
  TestHome home_;
  std::string dir_;
};

}  // namespace

TEST_F(ToolTest, Pkcs12ImportIsFoundAndItsContainerSigns) {
  TestCertOptions first;
  first.keyBits = 1024;
  first.subject = "/CN=Already There";
  TestCert before = home_.AddCert(first);
  int rc = -1;
  std::string out =
      Tool("import " + ShellQuote(dir_ + "u.p12") + " --passphrase-file " + ShellQuote(dir_ + "pw"),
           &rc);
  ASSERT_EQ(0, rc) << out;

  HCERTSTORE s =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, ZW("MY"));
  ASSERT_NE(nullptr, s);
  PCCERT_CONTEXT c = CertFindCertificateInStore(s, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                CERT_FIND_SUBJECT_STR_W, ZW("p12 user"), nullptr);
  ASSERT_NE(nullptr, c);
  auto der = ReadFileBytes(dir_ + "c.der");
  EXPECT_EQ(der, std::vector<unsigned char>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded));
  // Import order is store order.
  PCCERT_CONTEXT e = CertEnumCertificatesInStore(s, nullptr);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(before.der,
            std::vector<unsigned char>(e->pbCertEncoded, e->pbCertEncoded + e->cbCertEncoded));
  e = CertEnumCertificatesInStore(s, e);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(der, std::vector<unsigned char>(e->pbCertEncoded, e->pbCertEncoded + e->cbCertEncoded));
  CertFreeCertificateContext(e);

  DWORD n = 0;
  ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n));
  std::vector<unsigned char> buf(n);
  ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &n));
  auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
  EXPECT_EQ(nullptr, info->pwszProvName);
  EXPECT_EQ(static_cast<DWORD>(PROV_RSA_FULL), info->dwProvType);
  EXPECT_EQ(static_cast<DWORD>(AT_SIGNATURE), info->dwKeySpec);
  std::string keyPath = ZmrKeyPath(std::u16string(info->pwszContainerName));
  struct stat st {};
  ASSERT_EQ(0, stat(keyPath.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  // The platform signs with the recorded container: SHA-1, PKCS #1 v1.5, least significant
  // octet first; reversed, openssl verifies it against the certificate.
  HCRYPTPROV prov = 0;
  DWORD keySpec = 0;
  BOOL callerFree = FALSE;
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(c, 0, nullptr, &prov, &keySpec, &callerFree));
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
  const std::string text = "signed through the container";
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()),
                            static_cast<DWORD>(text.size()), 0));
  DWORD sigLen = 0;
  ASSERT_TRUE(CryptSignHashW(hash, keySpec, nullptr, 0, nullptr, &sigLen));
  std::vector<unsigned char> sig(sigLen);
  ASSERT_TRUE(CryptSignHashW(hash, keySpec, nullptr, 0, sig.data(), &sigLen));
  CryptDestroyHash(hash);
  if (callerFree) CryptReleaseContext(prov, 0);
  std::reverse(sig.begin(), sig.end());
  WriteFileBytes(dir_ + "csig", sig);
  WriteFileText(dir_ + "ctext", text);
  RunCommand("cd " + ShellQuote(dir_) +
                 " && openssl x509 -in c.pem -pubkey -noout > cpub.pem"
                 " && openssl dgst -sha1 -verify cpub.pem -signature csig ctext",
             &rc);
  EXPECT_EQ(0, rc);
  CertFreeCertificateContext(c);
  CertCloseStore(s, 0);

  WriteFileText(dir_ + "data", "to be signed");
  RunCommand("cd " + ShellQuote(dir_) +
                 " && openssl x509 -in c.pem -pubkey -noout > pub.pem"
                 " && openssl dgst -sha1 -sign " +
                 ShellQuote(keyPath) +
                 " -out sig data"
                 " && openssl dgst -sha1 -verify pub.pem -signature sig data",
             &rc);
  EXPECT_EQ(0, rc);
  auto keyBytes = ReadFileBytes(keyPath);
  EXPECT_EQ(
      "-----BEGIN PRIVATE KEY-----",  // PKCS#8
      std::string(keyBytes.begin(), keyBytes.begin() + std::min<size_t>(27, keyBytes.size())));
}

TEST_F(ToolTest, FailuresLeaveNothingBehind) {
  int rc = 0;
  Tool("import " + ShellQuote(dir_ + "o.pem") + " " + ShellQuote(dir_ + "other.pem"), &rc);
  ASSERT_EQ(0, rc);
  auto before = Files(home_.Root() + "/stores");
  auto keysBefore = Files(home_.Root() + "/keys");
  const struct {
    const char* name;
    std::string args;
    const char* says;  // part of the message
  } cases[] = {
      {"wrong passphrase",
       "import " + ShellQuote(dir_ + "u.p12") + " --passphrase-file " + ShellQuote(dir_ + "bad"),
       "wrong passphrase"},
      {"no terminal for the passphrase", "import " + ShellQuote(dir_ + "u.p12"), "no terminal"},
      {"passphrase on the command line",
       "import " + ShellQuote(dir_ + "u.p12") + " --passphrase s3cret", "unknown option"},
      {"key of another certificate",
       "import " + ShellQuote(dir_ + "c.pem") + " " + ShellQuote(dir_ + "other.pem"),
       "does not belong"},
      {"not a certificate", "import " + ShellQuote(dir_ + "pw"), "is not a certificate"},
      {"missing file", "import " + ShellQuote(dir_ + "nothing.der"), "cannot read"},
      {"already in the store", "import " + ShellQuote(dir_ + "o.pem"), "in the store already"},
      {"certificate without its key",
       "import " + ShellQuote(dir_ + "certonly.p12") + " --passphrase-file " +
           ShellQuote(dir_ + "pw"),
       "holds a certificate but no private key"},
      {"a folder to import", "import " + ShellQuote(dir_), "not a regular file"},
      {"remove unknown", "remove deadbeef", "no entry"},
      {"unknown command", "frobnicate", "usage"},
  };
  for (const auto& fc : cases) {
    SCOPED_TRACE(fc.name);
    std::string out = Tool(fc.args, &rc);
    EXPECT_NE(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("zemrik-store")) << out;
    EXPECT_NE(std::string::npos, out.find(fc.says)) << out;
    EXPECT_EQ(std::string::npos, out.find("LeakSanitizer")) << out;
    EXPECT_EQ(before, Files(home_.Root() + "/stores"));
    EXPECT_EQ(keysBefore, Files(home_.Root() + "/keys"));
  }
}

// Entries that are no regular file of a certificate's size are reported and skipped: they never
// hang the tool (a FIFO, a device), nor make it fail whole (a loop of links, a folder).
TEST_F(ToolTest, EntriesThatAreNoRegularFileAreSkipped) {
  int rc = 0;
  Tool("import " + ShellQuote(dir_ + "c.der"), &rc);
  ASSERT_EQ(0, rc);
  const std::string my = home_.Root() + "/stores/MY/";
  RunCommand("cd " + ShellQuote(my) +
                 " && mkfifo 000002-fifo.cer && ln -s /dev/zero 000003-device.cer"
                 " && ln -s 000004-loop.cer 000004-loop.cer && mkdir 000005-folder.cer"
                 " && head -c 2000000 /dev/zero > 000006-huge.cer",
             &rc);
  ASSERT_EQ(0, rc);
  for (const std::string& args : {std::string("list"), "import " + ShellQuote(dir_ + "o.pem") +
                                                           " " + ShellQuote(dir_ + "other.pem")}) {
    SCOPED_TRACE(args);
    const std::string out = RunCommand(
        "timeout 20 setsid -w " + ShellQuote(ZMR_STORE_TOOL) + " " + args + " </dev/null 2>&1",
        &rc);
    EXPECT_EQ(0, rc) << out;
    for (const char* bad : {"000002-fifo.cer", "000003-device.cer", "000004-loop.cer",
                            "000005-folder.cer", "000006-huge.cer"}) {
      const std::size_t at = out.find(bad);
      ASSERT_NE(std::string::npos, at) << out;
      EXPECT_NE(std::string::npos, out.find("skipped", at)) << out;
    }
  }
  const std::string list = Tool("list", &rc);
  EXPECT_NE(std::string::npos, list.find("CN=P12 User")) << list;
  EXPECT_NE(std::string::npos, list.find("CN=Other")) << list;
}

// A killed import leaves a key file without its certificate, a key record without it, temporary
// files: the next import takes them away and succeeds. Containers of others stay.
TEST_F(ToolTest, ImportCleansUpWhatAKilledOneLeft) {
  const std::string my = home_.Root() + "/stores/MY/";
  const std::string keys = home_.Root() + "/keys/";
  fs::create_directories(my);
  fs::create_directories(keys);
  const std::string orphanKey = keys + "zemrik-000001-Other.pem";
  fs::copy_file(dir_ + "k.pem", orphanKey);
  WriteFileText(my + "000001-Other.keyprov",
                "container=zemrik-000001-Other\nprovider=\ntype=1\nkeyspec=2\n");
  WriteFileText(my + ".zemrik-store-a1b2c3", "half a certificate");
  WriteFileText(keys + ".zemrik-store-d4e5f6", "half a key");
  WriteFileText(keys + "someone-else.pem", "a container of another program");
  int rc = 0;
  const std::string out =
      Tool("import " + ShellQuote(dir_ + "o.pem") + " " + ShellQuote(dir_ + "other.pem"), &rc);
  ASSERT_EQ(0, rc) << out;
  EXPECT_EQ(Files(home_.Root() + "/stores"),
            (std::set<std::string>{home_.Root() + "/stores/MY", my + "000001-Other.cer",
                                   my + "000001-Other.keyprov"}));
  EXPECT_EQ(Files(keys), (std::set<std::string>{orphanKey, keys + "someone-else.pem"}));
  // The container is the imported key now, not the one left behind.
  const std::string pub = "openssl pkey -pubout -in ";
  EXPECT_EQ(RunCommand(pub + ShellQuote(orphanKey)),
            RunCommand(pub + ShellQuote(dir_ + "other.pem")));
}

// list flags what cannot sign safely: a certificate without a key, a key record whose file is
// gone, a key file that others can read.
TEST_F(ToolTest, ListFlagsKeyProblems) {
  int rc = 0;
  Tool("import " + ShellQuote(dir_ + "t.pem"), &rc);
  ASSERT_EQ(0, rc);
  Tool("import " + ShellQuote(dir_ + "o.pem") + " " + ShellQuote(dir_ + "other.pem"), &rc);
  ASSERT_EQ(0, rc);
  Tool("import " + ShellQuote(dir_ + "u.p12") + " --passphrase-file " + ShellQuote(dir_ + "pw"),
       &rc);
  ASSERT_EQ(0, rc);
  const std::string keys = home_.Root() + "/keys/";
  std::vector<std::string> keyFiles;
  for (const auto& entry : fs::directory_iterator(keys)) keyFiles.push_back(entry.path().string());
  std::sort(keyFiles.begin(), keyFiles.end());
  ASSERT_EQ(keyFiles.size(), 2u);
  ::chmod(keyFiles[0].c_str(), 0644);
  fs::remove(keyFiles[1]);
  const std::string list = Tool("list", &rc);
  ASSERT_EQ(0, rc) << list;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\n', at);
    lines.push_back(list.substr(at, end - at));
    at = end == std::string::npos ? list.size() : end + 1;
  }
  auto lineOf = [&lines](const std::string& what) {
    for (const auto& line : lines)
      if (line.find(what) != std::string::npos && line.find("\t") != std::string::npos) return line;
    return std::string();
  };
  EXPECT_NE(std::string::npos, lineOf("000001-").find("no key")) << list;
  EXPECT_NE(std::string::npos, lineOf("000002-").find("readable by others")) << list;
  EXPECT_NE(std::string::npos, lineOf("000003-").find("key file missing")) << list;
}

TEST_F(ToolTest, ListAndRemove) {
  int rc = 0;
  Tool("import " + ShellQuote(dir_ + "c.der"), &rc);
  ASSERT_EQ(0, rc);
  Tool("import " + ShellQuote(dir_ + "o.pem") + " " + ShellQuote(dir_ + "other.pem"), &rc);
  ASSERT_EQ(0, rc);
  std::string serial =
      RunCommand("openssl x509 -in " + ShellQuote(dir_ + "c.pem") + " -noout -serial", &rc);
  serial = serial.substr(serial.find('=') + 1);
  while (!serial.empty() && serial.back() == '\n') serial.pop_back();
  std::string lower = serial;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lower.size() % 2) lower = "0" + lower;

  std::string list = Tool("list", &rc);
  ASSERT_EQ(0, rc);
  size_t line2 = list.find('\n');
  ASSERT_NE(std::string::npos, line2);
  std::string first = list.substr(0, line2), second = list.substr(line2 + 1);
  EXPECT_NE(std::string::npos, first.find(lower)) << list;
  EXPECT_NE(std::string::npos, first.find("CN=P12 User, O=Example Org, C=CN")) << list;
  EXPECT_NE(std::string::npos, first.find("digitalSignature")) << list;
  EXPECT_NE(std::string::npos, first.find("no key")) << list;
  EXPECT_NE(std::string::npos, second.find("CN=Other")) << list;
  EXPECT_NE(std::string::npos, second.find("key zemrik-")) << list;

  Tool("remove " + serial, &rc);  // upper case, as openssl prints it
  EXPECT_EQ(0, rc);
  std::string name = second.substr(0, second.find('\t'));
  Tool("remove " + ShellQuote(name), &rc);
  EXPECT_EQ(0, rc);
  EXPECT_TRUE(Files(home_.Root() + "/stores/MY").empty());
  EXPECT_TRUE(Files(home_.Root() + "/keys").empty());
}

#endif
