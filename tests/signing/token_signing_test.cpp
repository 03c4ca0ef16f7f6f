// Certificates and keys on PKCS #11 tokens through the sixteen methods: a softhsm token made here
// (behind a shim module that adds a PIN retry counter, a pinpad and removal), the PIN from a test
// pinentry over Assuan, the results judged with openssl. Also the user's NSS database.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "certificates/cert_methods.h"
#include "certificates/selection.h"
#include "certificates/serial.h"
#include "interface/accessors.h"
#include "interface/sign_state.h"
#include "platform/scoped_bstr.h"
#include "signing/signing_methods.h"
#include "tests/signing/signing_test_util.h"

namespace fs = std::filesystem;

namespace {

// A % and a blank: pinentry hands it over escaped, and it must reach the token as it was typed.
constexpr char kPin[] = "83%6 152";
// The blank makes the label a test of escaping: it must be quoted for the shell, and it shows up
// as Zmr%20Token in the container URI.
constexpr char kLabel[] = "Zmr Token";

// The first four fields come from the table in SetUpTestSuite, which then fills in keyPath,
// certPath and der. The id serves both as the object id on the token and as part of the file
// names, and serialHex has no 0x prefix.
struct TokenKey {
  int bits;
  std::string id, cn, serialHex;
  std::string keyPath, certPath;
  Bytes der;
};

// Merges stderr into the output so that the exception can show why a command failed. Throwing on a
// nonzero status lets callers go on without checking, but the redirection covers just the last
// command of a chain.
std::string Shell(const std::string& cmd) {
  int rc = -1;
  std::string out = RunCommand(cmd + " 2>&1", &rc);
  if (rc != 0) throw std::runtime_error(cmd + ": " + out);
  return out;
}

// Widens char by char, which is right for ASCII only; UTF-8 text would come out as one unit per
// byte.
ScopedBstr Bstr(const std::string& ascii) {
  std::u16string units(ascii.begin(), ascii.end());
  return ScopedBstr(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(units.data()),
                                      static_cast<UINT>(units.size())));
}

// Empties the VARIANT as it reads it, so the caller can pass the same one to the next method. A
// result that is not a string gives an empty string, and cutting each unit to a char is enough for
// the Base64 expected here.
std::string TakeBstr(VARIANT& ret) {
  std::string s;
  if (ret.vt == VT_BSTR && ret.bstrVal != nullptr)
    for (UINT i = 0; i < SysStringLen(ret.bstrVal); ++i) s += static_cast<char>(ret.bstrVal[i]);
  VariantClear(&ret);
  return s;
}

std::string SignData() {
  VARIANT ret;
  Zmr_GetSignData(&ret);
  return TakeBstr(ret);
}

// The Base64 certificate that Zmr_SelectCertBySn selects; empty when none.
std::string SelectBySn(const std::string& serialHex) {
  ScopedBstr sn = Bstr(serialHex);
  VARIANT ret;
  Zmr_SelectCertBySn(sn.Get(), &ret);
  return TakeBstr(ret);
}

using Method = std::function<HRESULT(BSTR, VARIANT*)>;
// With 1 the text stays out of the message, so CmsVerify must be given it as detached content;
// with 0 the message carries the text and CmsVerify hands it back.
const Method kP7Detached = [](BSTR t, VARIANT* r) { return Zmr_P7_Sign(t, 1, r); };
const Method kP7Attached = [](BSTR t, VARIANT* r) { return Zmr_P7_Sign(t, 0, r); };

// A signing that fails still returns S_OK. The outcome is the number in the VARIANT, 0 for success
// or a code such as 1008, and that is what the tests compare.
LONG Call(const Method& method, const std::string& text) {
  ScopedBstr t = Bstr(text);
  VARIANT ret;
  EXPECT_EQ(method(t.Get(), &ret), S_OK);
  return ret.lVal;
}

// One token serves the whole suite, since making keys is slow, while the home directory and the
// environment are set for each test. A test that writes to the token must therefore take its
// objects off again: others count on exactly two usable certificates.
class TokenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning here leaves dir_ empty, which SetUp takes as the sign to skip and
    // TearDownTestSuite as the sign that there is nothing to delete.
    if (kSofthsm[0] == 0 || access(kSofthsm, R_OK) != 0) return;
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zmr-token-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directory(dir_ + "/tokens");
    WriteFileText(dir_ + "/softhsm2.conf", "directories.tokendir = " + dir_ +
                                               "/tokens\nobjectstore.backend = file\n"
                                               "log.level = ERROR\n");
    // Must come before the first softhsm command. The child processes inherit it, and so does the
    // module when it is loaded into this process, so all of them see the same token directory.
    setenv("SOFTHSM2_CONF", (dir_ + "/softhsm2.conf").c_str(), 1);
    // Takes whatever slot is free; the later commands find the token by its label, so no slot
    // number has to be remembered.
    Shell(std::string("softhsm2-util --init-token --free --label ") + ShellQuote(kLabel) +
          " --so-pin 24681357 --pin " + ShellQuote(kPin));
    // The two sizes give signatures of 128 and 256 bytes. The serials share the digits 7a0, which
    // the searches by part of a serial rely on.
    keys_ = {{1024, "01", "Token User 1024", "7a01", "", "", {}},
             {2048, "02", "Token User 2048", "7a02", "", "", {}},
             {2048, "03", "Token Keyless", "7a03", "", "", {}}};
    for (auto& k : keys_) {
      std::string base = dir_ + "/k" + k.id;
      k.keyPath = base + ".pem";
      k.certPath = base + ".crt";
      // The key file is left unencrypted so that openssl can later sign with the same key and give
      // the reference for the token's signature.
      Shell("openssl req -x509 -newkey rsa:" + std::to_string(k.bits) + " -nodes -keyout " +
            k.keyPath + " -out " + k.certPath + " -days 30 -set_serial 0x" + k.serialHex +
            " -subj " + ShellQuote("/CN=" + k.cn + "/O=Token Org") +
            " -addext keyUsage=critical,digitalSignature");
      Shell("openssl x509 -in " + k.certPath + " -outform DER -out " + base + ".der");
      k.der = ReadFileBytes(base + ".der");
      // The third certificate goes onto the token without its key.
      if (k.id != "03") {
        Shell("openssl pkcs8 -topk8 -nocrypt -in " + k.keyPath + " -out " + base + ".p8");
        // The key goes in under the same id as the certificate written below; the shared id is
        // what ties the two objects together on the token.
        Shell("softhsm2-util --import " + base + ".p8 --token " + ShellQuote(kLabel) + " --id " +
              k.id + " --label " + ShellQuote(k.cn) + " --pin " + ShellQuote(kPin));
      }
      // Talks to the softhsm module directly and not through the shim, whose settings are not in
      // place until SetUp runs.
      Shell(std::string("pkcs11-tool --module ") + kSofthsm + " --token-label " +
            ShellQuote(kLabel) + " --pin " + ShellQuote(kPin) + " --write-object " + base +
            ".der --type cert --id " + k.id);
    }
  }

  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Also called by hand between the cases of one test, so it must be repeatable: it puts back the
  // module list and the variables those cases change, but leaves home_ and the pinentry log as
  // they are.
  void SetUp() override {
    if (dir_.empty()) GTEST_SKIP() << "softhsm2 is not installed";
    ListModules({kShim});
    setenv("ZEMRIK_PINENTRY", kPinentry, 1);
    setenv("ZMR_TEST_PIN", kPin, 1);
    setenv("ZMR_TEST_PINENTRY_LOG", PinLog().c_str(), 1);
    setenv("ZMR_SHIM_TARGET", kSofthsm, 1);
    // Variables set by one test last as long as the process, so a mode or a retry counter left
    // from an earlier test would otherwise change the next one.
    for (const char* name : {"ZMR_TEST_PINENTRY_MODE", "ZMR_SHIM_TRIES", "ZMR_SHIM_PINPAD_PIN",
                             "ZMR_SHIM_REMOVED_FILE", "ZMR_SHIM_ABSENT_FILE",
                             "ZMR_SHIM_COUNTER_FILE", "ZEMRIK_DIALOG"})
      unsetenv(name);
    // This state is global and outlives the fixture; a serial number left by an earlier test must
    // not pass for a selection made in this one.
    std::memset(SignState.szSerialHex, 0, sizeof SignState.szSerialHex);
  }

  // Replaces the whole list. An empty vector leaves just the comment line, a list that names no
  // module.
  void ListModules(const std::vector<std::string>& paths) {
    std::string text = "# test modules\n";
    for (const auto& p : paths) text += p + "\n";
    WriteFileText(home_.Root() + "/pkcs11-modules", text);
  }

  std::string PinLog() const { return home_.Root() + "/pinentry.log"; }
  // A log that does not exist reads as empty text, so a test in which pinentry never ran sees zero
  // prompts and not an error.
  std::string PinLogText() const {
    std::ifstream in(PinLog());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Counts over the whole log, which grows with each signing. To count for one signing, take the
  // difference of two calls or delete the log first.
  int Prompts() const {
    std::string log = PinLogText();
    int n = 0;
    for (size_t at = log.find("GETPIN"); at != std::string::npos; at = log.find("GETPIN", at + 1))
      ++n;
    return n;
  }

  static const TokenKey& Key(const std::string& id) {
    for (const auto& k : keys_)
      if (k.id == id) return k;
    throw std::runtime_error("no key " + id);
  }

  // The "MY" store's certificates as (DER, key-provider container, provider) in store order.
  struct Listed {
    Bytes der;
    std::u16string container, provider;
  };
  // Opens the store anew on each call and returns copies, so two calls before and after a change
  // show what a fresh open sees. A null store gives an empty list.
  static std::vector<Listed> ListStore() {
    std::vector<Listed> out;
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, ZW("MY"));
    if (store == nullptr) return out;
    // Each step frees the context passed in, so a loop that runs to the end has none left to free.
    // Whatever is kept must be copied before the next step.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
         c = CertEnumCertificatesInStore(store, c)) {
      Listed l;
      l.der.assign(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
      DWORD size = 0;
      // The first call asks for the size alone. It fails for a certificate without the property,
      // whose container and provider then stay empty.
      if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        // Units of ULONG_PTR align the buffer for the structure, and the extra one rounds up: with
        // 8-byte units, 100 bytes give 100 / 8 + 1 = 13 units, or 104 bytes. The strings the
        // structure points to lie in this buffer, so they are copied before it goes.
        std::vector<ULONG_PTR> buf(size / sizeof(ULONG_PTR) + 1);
        CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size);
        auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
        l.container = reinterpret_cast<const char16_t*>(info->pwszContainerName);
        if (info->pwszProvName != nullptr)
          l.provider = reinterpret_cast<const char16_t*>(info->pwszProvName);
      }
      out.push_back(l);
    }
    CertCloseStore(store, 0);
    return out;
  }

  // Compares whole encodings, so a different certificate with the same subject or serial does not
  // match. Gives -1 when the key's certificate is not listed.
  template <typename List>
  static int IndexOf(const List& listed, const TokenKey& key) {
    for (size_t i = 0; i < listed.size(); ++i)
      if (listed[i].der == key.der) return static_cast<int>(i);
    return -1;
  }

  static inline std::string dir_;
  static inline std::vector<TokenKey> keys_;
  static constexpr const char* kSofthsm = ZMR_SOFTHSM_MODULE;
  static constexpr const char* kShim = ZMR_P11_SHIM;
  static constexpr const char* kPinentry = ZMR_TEST_PINENTRY;
  // Made anew for each test, and with it the module list, the pinentry log and the file
  // certificates.
  TestHome home_;
};

TEST_F(TokenTest, StoreListsTokenCertificatesWithKeysAfterTheFiles) {
  TestCertOptions options;
  options.subject = "/CN=File User/O=Example Org";
  const TestCert file = home_.AddCert(options);
  const auto listed = ListStore();
  // One file certificate and two from the token. The test stops here on another count, because the
  // next line indexes the list.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].der, file.der);
  // Then the token's, in the order the token gives them; the keyless third one stays out.
  for (const char* id : {"01", "02"}) {
    SCOPED_TRACE(id);
    const int at = IndexOf(listed, Key(id));
    // Index 0 is the file certificate, so at least 1 means after the files; the order of the two
    // token certificates is left open.
    ASSERT_GE(at, 1);
    EXPECT_EQ(listed[at].provider, u"Zemrik PKCS#11 Token Provider");
    std::string uri(listed[at].container.begin(), listed[at].container.end());
    EXPECT_EQ(uri.rfind("pkcs11:token=Zmr%20Token;", 0), 0u) << uri;
    // The id is one byte written as a percent escape, so id 01 must read ;id=%01;type=private in
    // the URI.
    EXPECT_NE(uri.find(std::string(";id=%") + id + ";type=private"), std::string::npos) << uri;
  }
  // The store tool shows them with the token's label.
  const std::string out = Shell(std::string(ZMR_STORE_TOOL) + " list");
  EXPECT_NE(out.find("token \"Zmr Token\"\t7a01\tCN=Token User 1024"), std::string::npos) << out;
  EXPECT_NE(out.find("token \"Zmr Token\"\t7a02"), std::string::npos) << out;
  EXPECT_EQ(out.find("Keyless"), std::string::npos) << out;
}

TEST_F(TokenTest, SignsOnTheTokenAsOpensslVerifies) {
  const Bytes text = ToBytes("token signed text");
  for (const char* id : {"01", "02"}) {
    SCOPED_TRACE(id);
    const TokenKey& k = Key(id);
    // PKCS #1 v1.5 signatures have no random part, so the same key and text give the same bytes
    // and the bare signatures can be compared directly. The CMS messages are verified instead.
    const Bytes expected = OpensslSignSha1(home_, k.keyPath, text);
    ASSERT_FALSE(SelectBySn(k.serialHex).empty());
    ASSERT_EQ(Call(kP7Detached, "token signed text"), 0);
    EXPECT_TRUE(CmsVerify(home_, OpensslUnbase64(home_, SignData()), &text));
    ASSERT_FALSE(SelectBySn(k.serialHex).empty());
    ASSERT_EQ(Call(kP7Attached, "token signed text"), 0);
    Bytes content;
    EXPECT_TRUE(CmsVerify(home_, OpensslUnbase64(home_, SignData()), nullptr, &content));
    EXPECT_EQ(content, text);
    ASSERT_FALSE(SelectBySn(k.serialHex).empty());
    ASSERT_EQ(Call(Zmr_Sign, "token signed text"), 0);
    EXPECT_EQ(OpensslUnbase64(home_, SignData()), expected);
    ASSERT_FALSE(SelectBySn(k.serialHex).empty());
    ASSERT_EQ(Call(Zmr_Sign_Ex, "token signed text"), 0);
    EXPECT_EQ(OpensslUnbase64(home_, SignData()), expected);
  }
  // One prompt per signing, naming the token and the certificate; the PIN is nowhere in it.
  EXPECT_EQ(Prompts(), 8);
  const std::string log = PinLogText();
  EXPECT_NE(log.find("\"Zmr Token\""), std::string::npos) << log;
  EXPECT_NE(log.find("CN=Token User 1024"), std::string::npos) << log;
  EXPECT_NE(log.find("CN=Token User 2048"), std::string::npos) << log;
  // The log is not printed on this failure, because it would then put the PIN into the test
  // output.
  EXPECT_EQ(log.find(kPin), std::string::npos);
}

TEST_F(TokenTest, SelectionSpansFileAndTokenCertificates) {
  TestCertOptions options;
  // Shares its organisation with the token's certificates, so the search by O below matches each
  // certificate in the store and the dialog's order is the store's order.
  options.subject = "/CN=File User/O=Token Org";
  options.serialHex = "7b01";
  const TestCert file = home_.AddCert(options);
  // By attribute: the dialog lists the file certificate first, then the token's.
  const int at = IndexOf(ListStore(), Key("02"));
  ASSERT_GE(at, 1);
  // The dialog counts from one and ListStore from zero, so a certificate at index 2 is picked with
  // choose:3.
  setenv("ZEMRIK_DIALOG", ("choose:" + std::to_string(at + 1)).c_str(), 1);
  ScopedBstr oid = Bstr("O"), dn = Bstr("Token Org");
  VARIANT ret;
  Zmr_SelectCertByDn(oid.Get(), dn.Get(), &ret);
  EXPECT_EQ(TakeBstr(ret), OpensslBase64(Key("02").der));
  setenv("ZEMRIK_DIALOG", "choose:1", 1);
  Zmr_SelectCertByDn(oid.Get(), dn.Get(), &ret);
  EXPECT_EQ(TakeBstr(ret), OpensslBase64(file.der));
  // By serial, either kind; the first match in store order, the files before the tokens.
  EXPECT_EQ(SelectBySn("7b01"), OpensslBase64(file.der));
  EXPECT_EQ(SelectBySn("7a01"), OpensslBase64(Key("01").der));
  EXPECT_EQ(SelectBySn("7a03"), "");  // on the token, but without its key
  EXPECT_EQ(SelectBySn("7"), OpensslBase64(file.der));
  const auto listed = ListStore();
  // The digits a0 occur in 7a01 and 7a02 but not in 7b01, so the file certificate is passed over
  // and the earlier token certificate wins. If either were missing, its -1 would be the minimum
  // and fail the assertion.
  const int first = std::min(IndexOf(listed, Key("01")), IndexOf(listed, Key("02")));
  ASSERT_GE(first, 1);
  EXPECT_EQ(SelectBySn("a0"), OpensslBase64(listed[static_cast<size_t>(first)].der));
}

// Each failure of the token gives the code the signing path gives for that platform failure:
// CryptSignHash failing (1008) for Zmr_P7_Sign and Zmr_Sign_Ex, CryptSignMessage (1007) for
// Zmr_Sign.
TEST_F(TokenTest, TokenFailuresGiveTheSigningPathsCodes) {
  const std::string removed = home_.Root() + "/removed";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int prompts;  // pinentry runs per signing
  } cases[] = {
      {"wrong PIN", [] { setenv("ZMR_TEST_PIN", "000000", 1); }, 1},
      {"cancelled", [] { setenv("ZMR_TEST_PINENTRY_MODE", "cancel", 1); }, 1},
      {"no pinentry", [] { setenv("ZEMRIK_PINENTRY", "/nonexistent/pinentry", 1); }, 0},
      {"removed",
       [&] {
         // The file's presence is the signal, as it is written empty. Unlike the absent file of a
         // later test, it leaves the certificate selectable: the selection succeeds and the
         // signing is what fails.
         setenv("ZMR_SHIM_REMOVED_FILE", removed.c_str(), 1);
         WriteFileText(removed, "");
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case's settings before this one makes its own; without it a wrong PIN
    // would carry over into the cancelled case.
    SetUp();
    c.arrange();
    for (const auto& [method, code] : std::vector<std::pair<Method, LONG>>{
             {kP7Detached, 1008}, {Zmr_Sign_Ex, 1008}, {Zmr_Sign, 1007}}) {
      ASSERT_FALSE(SelectBySn("7a02").empty());
      // Taken after the selection, so the difference below belongs to the signing alone. The log
      // runs on through the cases, which also lets the check at the end cover them together.
      const int before = Prompts();
      EXPECT_EQ(Call(method, "text"), code);
      EXPECT_EQ(Prompts() - before, c.prompts);
    }
    fs::remove(removed);
  }
  EXPECT_EQ(PinLogText().find(kPin), std::string::npos);
}

TEST_F(TokenTest, TriesRunOutWithWarningsAndTheTokenLocks) {
  setenv("ZMR_SHIM_TRIES", "3", 1);
  // The count has to outlast a single signing, so the shim is given a file to keep it in. Three
  // wrong PINs leave two tries, then one, then none.
  setenv("ZMR_SHIM_COUNTER_FILE", (home_.Root() + "/tries").c_str(), 1);
  setenv("ZMR_TEST_PIN", "000000", 1);
  const char* warnings[] = {"", "only a few tries remain", "Last try"};
  for (const char* warning : warnings) {
    SCOPED_TRACE(warning);
    // With a fresh log each round, the warning found below must come from this round's prompt.
    fs::remove(PinLog());
    ASSERT_FALSE(SelectBySn("7a01").empty());
    EXPECT_EQ(Call(Zmr_Sign_Ex, "text"), 1008);
    const std::string log = PinLogText();
    if (*warning == 0)
      EXPECT_EQ(log.find("SETERROR"), std::string::npos) << log;
    else
      EXPECT_NE(log.find(warning), std::string::npos) << log;
  }
  // Locked: no prompt any more, and the right PIN no longer helps.
  fs::remove(PinLog());
  setenv("ZMR_TEST_PIN", kPin, 1);
  // Selecting still works on the locked token, since listing certificates needs no login; the
  // refusal comes at signing.
  ASSERT_FALSE(SelectBySn("7a01").empty());
  EXPECT_EQ(Call(kP7Detached, "text"), 1008);
  EXPECT_EQ(Prompts(), 0);
}

TEST_F(TokenTest, PinpadLogsInWithoutAPrompt) {
  // The shim gets the PIN as if it were typed on the reader's own keys, so the library has to log
  // in without holding a PIN itself.
  setenv("ZMR_SHIM_PINPAD_PIN", kPin, 1);
  const Bytes text = ToBytes("pinpad");
  ASSERT_FALSE(SelectBySn("7a01").empty());
  ASSERT_EQ(Call(Zmr_Sign_Ex, "pinpad"), 0);
  EXPECT_EQ(OpensslUnbase64(home_, SignData()), OpensslSignSha1(home_, Key("01").keyPath, text));
  EXPECT_EQ(Prompts(), 0);
}

TEST_F(TokenTest, ContextLogsInOncePerSession) {
  const auto listed = ListStore();
  ASSERT_EQ(listed.size(), 2u);
  const auto& entry = listed[IndexOf(listed, Key("02"))];
  HCRYPTPROV prov = 0;
  // Opens the key as any CryptoAPI program would, from the container and provider names in the
  // certificate's property, without the signing methods in between.
  ASSERT_TRUE(CryptAcquireContextW(&prov, reinterpret_cast<LPCWSTR>(entry.container.c_str()),
                                   reinterpret_cast<LPCWSTR>(entry.provider.c_str()), PROV_RSA_FULL,
                                   0));
  EXPECT_EQ(Prompts(), 0);  // opening the session asks for nothing
  // Two signatures on one context: a short text the token hashes itself, and one too long to keep
  // whose digest the token signs inside its DigestInfo.
  for (const Bytes& data : {ToBytes("abc"), Bytes((1 << 20) + 1, 'x')}) {
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
    ASSERT_TRUE(CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0));
    // Exactly the size of a signature by the 2048-bit key 02: 2048 / 8 = 256. On the way in, len
    // tells the call how much room there is.
    BYTE sig[256];
    DWORD len = sizeof sig;
    ASSERT_TRUE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, sig, &len));
    EXPECT_EQ(len, 256u);
    Bytes big(sig, sig + len);
    std::reverse(big.begin(), big.end());  // CryptSignHash hands it out least significant first
    EXPECT_EQ(big, OpensslSignSha1(home_, Key("02").keyPath, data));
    // The hash belongs to the context, so it is destroyed before the context is released.
    CryptDestroyHash(hash);
  }
  // The login lasts as long as the context, so the second signature asks for nothing. The signing
  // methods, in contrast, prompt at each call.
  EXPECT_EQ(Prompts(), 1);
  CryptReleaseContext(prov, 0);
}

// Nothing of a token's objects is kept from one open to the next: what another process writes
// to the token or deletes from it shows at the next open.
TEST_F(TokenTest, ObjectsWrittenOrDeletedElsewhereShowAtTheNextOpen) {
  const std::string base = home_.Root() + "/k04";
  Shell("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + base + ".pem -out " + base +
        ".crt -days 30 -set_serial 0x7a04 -subj '/CN=Token Late' && openssl x509 -in " + base +
        ".crt -outform DER -out " + base + ".der && openssl pkcs8 -topk8 -nocrypt -in " + base +
        ".pem -out " + base + ".p8");
  const Bytes der = ReadFileBytes(base + ".der");
  // Goes to softhsm directly from another process, so the library under test gets no notice of
  // these changes and can learn of them just by looking again.
  const std::string tool = std::string("pkcs11-tool --module ") + kSofthsm + " --token-label " +
                           ShellQuote(kLabel) + " --pin " + ShellQuote(kPin);
  auto listed = [&] {
    for (const auto& l : ListStore())
      if (l.der == der) return true;
    return false;
  };
  ASSERT_EQ(ListStore().size(), 2u);
  Shell("softhsm2-util --import " + base + ".p8 --token " + ShellQuote(kLabel) +
        " --id 04 --label late --pin " + ShellQuote(kPin));
  EXPECT_FALSE(listed());  // a key without its certificate
  Shell(tool + " --write-object " + base + ".der --type cert --id 04");
  EXPECT_TRUE(listed());
  EXPECT_EQ(SelectBySn("7a04"), OpensslBase64(der));
  // The import put both halves of the key on the token, so both are deleted here; the certificate
  // stays behind for the check that it no longer counts.
  for (const char* type : {"privkey", "pubkey"})
    Shell(tool + " --delete-object --type " + type + " --id 04");
  EXPECT_FALSE(listed());  // its key is gone
  // Also brings the shared token back to the state the other tests expect.
  Shell(tool + " --delete-object --type cert --id 04");
  EXPECT_EQ(ListStore().size(), 2u);
}

// A token taken out of its reader and put back: the slots are asked for again at each open.
TEST_F(TokenTest, TokenRemovedOrInsertedShowsAtTheNextOpen) {
  const std::string absent = home_.Root() + "/absent";
  // Set before the file exists, so the first listing still finds the token; creating and deleting
  // the file then plays the removal and the return.
  setenv("ZMR_SHIM_ABSENT_FILE", absent.c_str(), 1);
  ASSERT_EQ(ListStore().size(), 2u);
  WriteFileText(absent, "");
  EXPECT_EQ(ListStore().size(), 0u);
  EXPECT_EQ(SelectBySn("7a01"), "");
  fs::remove(absent);
  EXPECT_EQ(ListStore().size(), 2u);
  EXPECT_EQ(SelectBySn("7a01"), OpensslBase64(Key("01").der));
}

// The module list is read again when it changes, also when it is rewritten at once in place with
// the same size.
TEST_F(TokenTest, ModuleListChangesShowAtTheNextOpen) {
  const std::string list = home_.Root() + "/pkcs11-modules";
  // The two texts differ by moving one character: off drops the s of modules and gains a # before
  // the path, which turns the module line into a comment while both openings stay 15 characters
  // long.
  const std::string on = std::string("# test modules\n") + kShim + "\n";
  const std::string off = std::string("# test module\n#") + kShim + "\n";
  ASSERT_EQ(on.size(), off.size());
  // The second round also covers the change from off back to on, so neither direction can pass on
  // a list remembered from before.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    WriteFileText(list, on);
    EXPECT_EQ(ListStore().size(), 2u);
    WriteFileText(list, off);
    EXPECT_EQ(ListStore().size(), 0u);
  }
  WriteFileText(list, on);
  EXPECT_EQ(ListStore().size(), 2u);
  // A list that is gone counts as one without modules: the store still opens and is simply empty.
  fs::remove(list);
  EXPECT_EQ(ListStore().size(), 0u);
}

// softhsm's package registers its module with p11-kit: the proxy reaches the token unlisted.
TEST_F(TokenTest, ModulesRegisteredWithP11KitAreReached) {
  // With no module listed, whatever the store shows must come through the proxy. The module behind
  // it still finds the test token through SOFTHSM2_CONF.
  ListModules({});
  setenv("ZEMRIK_P11KIT", "on", 1);
  const auto listed = ListStore();
  const int at = IndexOf(listed, Key("01"));
  ASSERT_GE(at, 0) << "is softhsm2 registered with p11-kit?";
  EXPECT_EQ(listed.size(), 2u);
  std::string uri(listed[at].container.begin(), listed[at].container.end());
  // The container names the module's path besides the token, here that of the proxy, which no list
  // entry mentions.
  EXPECT_NE(uri.find("?module-path=/"), std::string::npos) << uri;
  EXPECT_NE(uri.find("p11-kit-proxy.so"), std::string::npos) << uri;
  ASSERT_FALSE(SelectBySn("7a01").empty());
  ASSERT_EQ(Call(Zmr_Sign_Ex, "proxy"), 0);
  EXPECT_EQ(OpensslUnbase64(home_, SignData()),
            OpensslSignSha1(home_, Key("01").keyPath, ToBytes("proxy")));
}

TEST_F(TokenTest, ModulesThatFailAreSkippedAndAGoneModuleTakesItsCertificates) {
  const std::string garbage = home_.Root() + "/garbage.so";
  // This file exists but cannot be loaded, which is a different failure from the missing path and
  // from the module whose C_Initialize fails.
  WriteFileText(garbage, "not a library");
  const std::string copy = home_.Root() + "/shim-copy.so";
  // The test deletes its module later on, so it works on a copy; the shim itself is needed by the
  // other tests.
  fs::copy_file(kShim, copy);
  // The working module comes last, so its certificates appear only if the three failures before it
  // do not end the walk through the list.
  ListModules({"/nonexistent/module.so", garbage, ZMR_P11_BROKEN, copy});
  TestCertOptions options;
  options.serialHex = "7b02";
  home_.AddCert(options);
  // Captures around the one ListStore call, so the messages checked below are those of that open.
  testing::internal::CaptureStderr();
  const auto listed = ListStore();
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  EXPECT_EQ(listed.size(), 3u);
  EXPECT_NE(diagnostics.find("/nonexistent/module.so skipped"), std::string::npos) << diagnostics;
  EXPECT_NE(diagnostics.find(garbage + " skipped"), std::string::npos) << diagnostics;
  EXPECT_NE(diagnostics.find(std::string(ZMR_P11_BROKEN) + " skipped: C_Initialize failed"),
            std::string::npos)
      << diagnostics;

  // Selected, then the module goes: the certificate has left the store (1004), and its container
  // names a token that no module reaches any more.
  ASSERT_FALSE(SelectBySn("7a01").empty());
  // Guards the use of listed[1] below, which is a token certificate because the file certificate
  // comes first.
  ASSERT_EQ(listed.size(), 3u);
  fs::remove(copy);
  EXPECT_EQ(Call(kP7Detached, "text"), 1004);
  HCRYPTPROV prov = 0;
  EXPECT_FALSE(CryptAcquireContextW(&prov, reinterpret_cast<LPCWSTR>(listed[1].container.c_str()),
                                    reinterpret_cast<LPCWSTR>(listed[1].provider.c_str()),
                                    PROV_RSA_FULL, 0));
  // Read straight after the failed call, before another call can replace the error.
  EXPECT_EQ(GetLastError(), SCARD_E_NO_SMARTCARD);
  // The file certificate still signs.
  ASSERT_FALSE(SelectBySn("7b02").empty());
  EXPECT_EQ(Call(Zmr_Sign_Ex, "text"), 0);
}

// What a user does from the script host, and what the browser bridge does: the control in a
// process of its own without a terminal, whose pinentry inherits the display.
TEST_F(TokenTest, ScriptHostSignsWithATokenKey) {
  const std::string zmr = ShellQuote(ZMR_ZMR_PROGRAM);
  Shell(zmr + " register " + ShellQuote(ZMR_SERVER_LIBRARY));
  const std::string script = home_.Root() + "/sign.zmr";
  WriteFileText(script,
                "Zmr_SelectCertBySn \"7a02\"\nZmr_P7_Sign \"from zmr\" 1\nZmr_GetSignData\n");
  const std::string out =
      Shell("DISPLAY=:73 " + zmr + " run --json " + ShellQuote(script) + " </dev/null");
  const std::string tag =
      "\"call\": \"Zmr_GetSignData\", \"hr\": \"0x00000000\", "
      "\"vt\": \"VT_BSTR\", \"value\": \"";
  // The tag includes the success code and the type, so a failed call or another type of result is
  // not found and the test stops with the output shown.
  const size_t at = out.find(tag);
  ASSERT_NE(at, std::string::npos) << out;
  const std::string b64 =
      out.substr(at + tag.size(), out.find('"', at + tag.size()) - at - tag.size());
  const Bytes text = ToBytes("from zmr");
  EXPECT_TRUE(CmsVerify(home_, OpensslUnbase64(home_, b64), &text));
  EXPECT_EQ(Prompts(), 1);
  const std::string log = PinLogText();
  // The display was set for the child process alone, so finding it in the log shows that it was
  // passed on to pinentry.
  EXPECT_NE(log.find("DISPLAY :73\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("OPTION ttyname"), std::string::npos) << log;
  EXPECT_EQ(out.find(kPin), std::string::npos);
}

// The browser bridge, as the browser starts it: frames on stdin, no terminal, the browser's
// display; the PIN prompt goes to pinentry on that display.
TEST_F(TokenTest, BridgeSignsWithATokenKey) {
  Shell(ShellQuote(ZMR_ZMR_PROGRAM) + " register " + ShellQuote(ZMR_SERVER_LIBRARY));
  std::string frames;
  auto frame = [&](int id, const std::string& method, const std::string& args) {
    const std::string body = "{\"id\": " + std::to_string(id) +
                             ", \"origin\": \"http://127.0.0.1:8000\", \"method\": \"" + method +
                             "\", \"args\": " + args + "}";
    const auto n = static_cast<std::uint32_t>(body.size());
    // Each message is preceded by its length in four bytes, lowest first: a body of 300 bytes,
    // 0x12C, gets 2C 01 00 00.
    for (int i = 0; i < 4; ++i) frames += static_cast<char>((n >> (8 * i)) & 0xFF);
    frames += body;
  };
  // The three requests go to one process in this order because each builds on the one before: the
  // selection names the key, the signing leaves its result, and the last call fetches it.
  frame(1, "Zmr_SelectCertBySn", "[\"7a01\"]");
  frame(2, "Zmr_P7_Sign", "[\"from a page\", 0]");
  frame(3, "Zmr_GetSignData", "[]");
  const std::string in = home_.Root() + "/frames.in";
  WriteFileText(in, frames);
  const std::string out = Shell("env -u ZEMRIK_DIALOG DISPLAY=:74 " +
                                ShellQuote(ZMR_BRIDGE_PROGRAM) + " <" + ShellQuote(in));
  const std::string tag = "\"id\":3,";
  const size_t at = out.find(tag);
  ASSERT_NE(at, std::string::npos) << out;
  // Searching from the third reply on keeps the values in the replies to the first two requests
  // from being taken for the signature.
  const size_t value = out.find("\"value\":\"", at);
  ASSERT_NE(value, std::string::npos) << out;
  // Skips the 9 characters of the search text, from its first quote to the one that opens the
  // value. Base64 has no quotes, so the next quote ends it.
  const size_t start = value + 9;
  Bytes content;
  EXPECT_TRUE(CmsVerify(home_,
                        OpensslUnbase64(home_, out.substr(start, out.find('"', start) - start)),
                        nullptr, &content));
  EXPECT_EQ(content, ToBytes("from a page"));
  EXPECT_EQ(Prompts(), 1);
  const std::string log = PinLogText();
  EXPECT_NE(log.find("DISPLAY :74\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("OPTION ttyname"), std::string::npos) << log;
}

TEST_F(TokenTest, NssDatabaseCertificatesSign) {
  const std::string db = home_.Root() + "/nssdb";
  fs::create_directory(db);
  const std::string pw = home_.Root() + "/nss-password";
  // The database gets the test PIN as its password, so the test pinentry's answer opens it just as
  // it opens the token.
  WriteFileText(pw, std::string(kPin) + "\n");
  const TokenKey& k = Key("03");  // its key goes into NSS, not onto the token
  const std::string p12 = home_.Root() + "/user.p12";
  Shell("certutil -N -d sql:" + db + " -f " + pw);
  // The password p12 protects just this transfer file; pk12util below needs it along with the
  // database's own.
  Shell("openssl pkcs12 -export -in " + k.certPath + " -inkey " + k.keyPath + " -out " + p12 +
        " -passout pass:p12 -name nssuser");
  Shell("pk12util -d sql:" + db + " -i " + p12 + " -W p12 -k " + pw);
  // From here on the password can reach the database through the prompt alone, which the count of
  // one below confirms.
  fs::remove(pw);
  setenv("ZEMRIK_NSSDB", db.c_str(), 1);
  const Bytes text = ToBytes("nss");
  // The token also holds this certificate, but without a key it stays out of the store, so the
  // match has to come from the NSS database.
  ASSERT_EQ(SelectBySn("7a03"), OpensslBase64(k.der));
  ASSERT_EQ(Call(Zmr_Sign_Ex, "nss"), 0);
  EXPECT_EQ(OpensslUnbase64(home_, SignData()), OpensslSignSha1(home_, k.keyPath, text));
  EXPECT_EQ(Prompts(), 1);
  EXPECT_NE(PinLogText().find("NSS Certificate DB"), std::string::npos);
}

}  // namespace
