// zemrik-store end to end: what it imports is what CertFindCertificateInStore finds, with a key
// container that signs for the certificate (checked with the openssl command line).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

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
            " -subj '/CN=Other' 2>/dev/null",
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
  } cases[] = {
      {"wrong passphrase",
       "import " + ShellQuote(dir_ + "u.p12") + " --passphrase-file " + ShellQuote(dir_ + "bad")},
      {"no terminal for the passphrase", "import " + ShellQuote(dir_ + "u.p12")},
      {"passphrase on the command line",
       "import " + ShellQuote(dir_ + "u.p12") + " --passphrase s3cret"},
      {"key of another certificate",
       "import " + ShellQuote(dir_ + "c.pem") + " " + ShellQuote(dir_ + "other.pem")},
      {"not a certificate", "import " + ShellQuote(dir_ + "pw")},
      {"missing file", "import " + ShellQuote(dir_ + "nothing.der")},
      {"already in the store", "import " + ShellQuote(dir_ + "o.pem")},
      {"remove unknown", "remove deadbeef"},
      {"unknown command", "frobnicate"},
  };
  for (const auto& fc : cases) {
    SCOPED_TRACE(fc.name);
    std::string out = Tool(fc.args, &rc);
    EXPECT_NE(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("zemrik-store")) << out;
    EXPECT_EQ(before, Files(home_.Root() + "/stores"));
    EXPECT_EQ(keysBefore, Files(home_.Root() + "/keys"));
  }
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
