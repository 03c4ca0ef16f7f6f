// The host's own store layout: folders and files under the root, the per-process cache, the
// fault hook. These describe the host stand-ins only; the shared contract is store_contract_test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/base/fault.h"
#include "platform/host/base/host_paths.h"
#include "platform/win.h"
#include "tests/platform/serial_patterns.h"
#include "tests/support/store_index_bytes.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;

namespace {

HCERTSTORE OpenMy(DWORD extra = 0) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER | extra,
                       ZW("MY"));
}

std::vector<std::vector<unsigned char>> Enumerate(HCERTSTORE store) {
  std::vector<std::vector<unsigned char>> out;
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(store, c)) != nullptr)
    out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
  return out;
}

TestCertOptions Small(const char* subject = "/CN=Test User/O=Example Org/C=CN") {
  TestCertOptions o;
  o.keyBits = 1024;
  o.subject = subject;
  return o;
}

class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    had_ = v != nullptr;
    if (had_) value_ = v;
  }
  ~EnvGuard() {
    if (had_)
      setenv(name_, value_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string value_;
};

}  // namespace

TEST(HostPaths, RootFromTheEnvironment) {
  EnvGuard a("ZEMRIK_HOME"), b("XDG_DATA_HOME"), c("HOME");
  setenv("HOME", "/home/u", 1);
  setenv("XDG_DATA_HOME", "/data", 1);
  setenv("ZEMRIK_HOME", "/z/root/", 1);
  EXPECT_EQ("/z/root", ZmrHostRoot());
  EXPECT_EQ("/z/root/stores/MY/", ZmrStoreDir("MY"));
  EXPECT_EQ("/z/root/keys/", ZmrKeysDir());
  EXPECT_EQ("/z/root/keys/box.pem", ZmrKeyPath(u"box"));
  setenv("ZEMRIK_HOME", "", 1);
  EXPECT_EQ("/data/zemrik", ZmrHostRoot());
  unsetenv("ZEMRIK_HOME");
  EXPECT_EQ("/data/zemrik", ZmrHostRoot());
  setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ("/home/u/.local/share/zemrik", ZmrHostRoot());
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ("/home/u/.local/share/zemrik", ZmrHostRoot());
}

TEST(HostPaths, ContainerNamesAreEscapedIntoOneFileName) {
  const struct {
    std::u16string name;
    std::string file;
  } cases[] = {
      {u"Test-User_2.key", "Test-User_2.key"},
      {u"..", "%2E."},
      {u".hidden", "%2Ehidden"},
      {u"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd"},
      {u"a\\b", "a%5Cb"},
      {u"50% off", "50%25%20off"},
      {u"\u5f20", "%E5%BC%A0"},
      {u"{1234-ABCD}", "%7B1234-ABCD%7D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(c.file, ZmrSafeFileName(c.name));
  }
  EXPECT_EQ("", ZmrKeyPath(u""));
}

TEST(HostStore, MissingFolderIsAnEmptyStore) {
  TestHome home;
  HCERTSTORE s = OpenMy();
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(nullptr, CertEnumCertificatesInStore(s, nullptr));
  EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());
  EXPECT_TRUE(CertCloseStore(s, CERT_CLOSE_STORE_CHECK_FLAG));
  // Unless the caller asks for an existing store.
  EXPECT_EQ(nullptr, OpenMy(CERT_STORE_OPEN_EXISTING_FLAG));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST(HostStore, UnreadableFolderFailsToOpen) {
  TestHome home;
  fs::create_directories(home.Root() + "/stores");
  WriteFileText(home.Root() + "/stores/MY", "not a folder");
  EXPECT_EQ(nullptr, OpenMy());
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
}

TEST(HostStore, FolderWithoutReadPermissionFailsToOpen) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TestHome home;
  home.AddCert(Small());
  ASSERT_EQ(0, chmod(home.StoreDir().c_str(), 0));
  EXPECT_EQ(nullptr, OpenMy());
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  chmod(home.StoreDir().c_str(), 0700);
}

TEST(HostStore, OnlyCertificateFilesCountInNameOrder) {
  TestHome home;
  TestCertOptions pem = Small("/CN=Pem");
  pem.pem = true;
  TestCert a = home.AddCert(Small("/CN=Der"));
  TestCert b = home.AddCert(pem);
  std::string dir = home.StoreDir();
  WriteFileText(dir + "000000-notes.txt", "ignored");
  WriteFileText(dir + "000000-broken.cer", "not a certificate");
  fs::create_directories(dir + "000000-folder.crt");
  WriteFileBytes(dir + ".000000-hidden.cer", a.der);
  // Upper-case extensions count; this name sorts before the others.
  WriteFileBytes(dir + "000000-UPPER.CER", b.der);
  HCERTSTORE s = OpenMy();
  ASSERT_NE(nullptr, s);
  auto ders = Enumerate(s);
  CertCloseStore(s, 0);
  ASSERT_EQ(3u, ders.size());
  EXPECT_EQ(b.der, ders[0]);
  EXPECT_EQ(a.der, ders[1]);
  EXPECT_EQ(b.der, ders[2]);
}

// An index that lists the whole folder, under the folder's real status, stands for the folder's
// list of names; a name in it that leads out of the folder, to a file of another extension, to a
// hidden file or past a NUL makes the index one to ignore, never a file to serve.
TEST(HostStore, IndexListsOnlyTheFolderOwnCertificateFiles) {
  TestHome home;
  const TestCert own = home.AddCert(Small("/CN=Own"));
  const TestCert decoy = home.MakeCert(Small("/CN=Decoy"));
  const std::string dir = home.StoreDir();
  WriteFileBytes(dir + "notes.txt", decoy.der);
  WriteFileBytes(dir + ".hidden.cer", decoy.der);
  fs::create_directories(dir + "sub");
  const std::string ownName = fs::path(own.certPath).filename();
  const std::string decoyName = fs::path(decoy.certPath).filename();
  struct stat st {};
  ASSERT_EQ(0, stat(dir.c_str(), &st));
  const std::string folder = IndexStamp(st);
  fs::create_directories(home.Root() + "/cache");
  for (const std::string& odd :
       {"../../outside/" + decoyName, "sub/../../../outside/" + decoyName, std::string("notes.txt"),
        std::string(".hidden.cer"), ownName + std::string("\0.cer", 5)}) {
    SCOPED_TRACE(odd);
    std::vector<std::string> names = {ownName, odd};
    std::sort(names.begin(), names.end());
    // Entries of no status a file has: each is read from its file.
    std::string table;
    PutIndex32(&table, 1);
    table += folder;
    for (const std::string& name : names) {
      PutIndex32(&table, static_cast<std::uint32_t>(name.size()));
      table += name;
      table += std::string(56 + 8, '\0');
    }
    std::string index("ZMRIDX2\n");
    PutIndex64(&index, names.size());
    PutIndex64(&index, table.size());
    PutIndex64(&index, 0);
    PutIndex64(&index, IndexTableHash(table));
    index += table;
    WriteFileBytes(ZmrStoreIndexPath("MY"), std::vector<unsigned char>(index.begin(), index.end()));
    ZmrForgetStoreFolders();
    HCERTSTORE s = OpenMy();
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(Enumerate(s), std::vector<std::vector<unsigned char>>{own.der});
    CertCloseStore(s, 0);
  }
}

// A big folder's files are looked at by several threads: every file still counts, in name
// order, a file that is not a regular one is still passed over, and a changed one is seen.
TEST(HostStore, BigFolderKeepsEveryFileInOrder) {
  TestHome home;
  TestCert a = home.MakeCert(Small("/CN=Many"));
  TestCert b = home.MakeCert(Small("/CN=Other"));
  const std::string dir = home.StoreDir();
  fs::create_directories(dir);
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%06d.cer", i);
    WriteFileBytes(dir + name, i == 1234 ? b.der : a.der);
  }
  fs::create_directories(dir + "002000.cer.d.cer");
  HCERTSTORE s = OpenMy();
  ASSERT_NE(nullptr, s);
  auto ders = Enumerate(s);
  CertCloseStore(s, 0);
  ASSERT_EQ(static_cast<std::size_t>(kFiles), ders.size());
  EXPECT_EQ(b.der, ders[1234]);
  EXPECT_EQ(a.der, ders[2999]);
  WriteFileBytes(dir + "002999.cer", b.der);
  s = OpenMy();
  ders = Enumerate(s);
  CertCloseStore(s, 0);
  ASSERT_EQ(static_cast<std::size_t>(kFiles), ders.size());
  EXPECT_EQ(b.der, ders[2999]);
}

// The lookup by leading serial bytes answers as a walk does over a store of some size, and follows
// the store through each change while a store opened before keeps answering for its snapshot.
TEST(HostStore, SerialLookupFollowsTheStore) {
  TestHome home;
  const std::string dir = home.StoreDir();
  fs::create_directories(dir);
  // Store order (the names) is not serial order; most serials begin alike, some share digits after
  // a different first one.
  auto certWith = [&home](int value, const char* subject = "/CN=Filler") {
    TestCertOptions o = Small(subject);
    o.recordKey = false;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x", value);
    o.serialHex = hex;
    return home.MakeCert(o).der;
  };
  for (int i = 0; i < 70; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%03d.cer", (i * 31) % 70);
    WriteFileBytes(dir + name, certWith((i % 5 == 0 ? 0x1c00 : 0x0c00) + (i * 37) % 97));
  }
  const char* const texts[] = {"0",   "1",  "c",    "0c",  "1c",   "c0", "0c0", "c1", "0c2",
                               "1c4", "c5", "0c5f", "c60", "0c61", "d",  "0c0", "c03"};
  auto expectAsAWalk = [&texts](HCERTSTORE s) {
    for (const char* text : texts) serial_patterns::ExpectAsAWalk(s, text);
  };
  HCERTSTORE before = OpenMy();
  ASSERT_NE(nullptr, before);
  expectAsAWalk(before);
  // One in front with the serial of a certificate further on, one gone, one replaced by another
  // serial.
  const std::vector<unsigned char> front = certWith(0x0c42, "/CN=Front");
  WriteFileBytes(dir + "-first.cer", front);
  ASSERT_EQ(0, unlink((dir + "010.cer").c_str()));
  WriteFileBytes(dir + "020.cer.tmp", certWith(0x1c05));
  ASSERT_EQ(0, rename((dir + "020.cer.tmp").c_str(), (dir + "020.cer").c_str()));
  HCERTSTORE after = OpenMy();
  ASSERT_NE(nullptr, after);
  expectAsAWalk(after);
  expectAsAWalk(before);
  const SerialPattern whole("0c42", 0);
  EXPECT_EQ(front, serial_patterns::FirstByLookup(after, {whole.Get()}));
  EXPECT_NE(front, serial_patterns::FirstByLookup(before, {whole.Get()}));
  CertCloseStore(after, 0);
  CertCloseStore(before, 0);
}

// A file changed in place is read again on the next open; contexts of the old snapshot keep the
// certificate they had.
TEST(HostStore, ChangedFilesAreReadAgain) {
  TestHome home;
  TestCert a = home.AddCert(Small("/CN=First"));
  TestCert other = home.MakeCert(Small("/CN=Replacement"));
  HCERTSTORE s = OpenMy();
  PCCERT_CONTEXT old = CertEnumCertificatesInStore(s, nullptr);
  ASSERT_NE(nullptr, old);
  CertCloseStore(s, 0);
  WriteFileBytes(a.certPath, other.der);
  s = OpenMy();
  auto ders = Enumerate(s);
  CertCloseStore(s, 0);
  ASSERT_EQ(1u, ders.size());
  EXPECT_EQ(other.der, ders[0]);
  EXPECT_EQ(a.der, std::vector<unsigned char>(old->pbCertEncoded,
                                              old->pbCertEncoded + old->cbCertEncoded));
  CertFreeCertificateContext(old);
  home.RemoveCert(a);
  s = OpenMy();
  EXPECT_TRUE(Enumerate(s).empty());
  CertCloseStore(s, 0);
}

// How a file is changed behind the per-process caches.
enum class Change { kRewriteInPlace, kRenameOver, kDelete };

const char* ChangeName(Change c) {
  return c == Change::kRewriteInPlace ? "rewrite in place"
         : c == Change::kRenameOver   ? "rename over"
                                      : "delete";
}

// Changes path to hold bytes (or removes it). A rewrite keeps the inode, the size and the
// modification time, so only the contents and the change time tell it apart.
void ChangeFile(const std::string& path, Change how, const std::string& bytes) {
  if (how == Change::kDelete) {
    ASSERT_EQ(0, unlink(path.c_str()));
    return;
  }
  if (how == Change::kRenameOver) {
    WriteFileText(path + ".tmp", bytes);
    ASSERT_EQ(0, rename((path + ".tmp").c_str(), path.c_str()));
    return;
  }
  struct stat before {};
  ASSERT_EQ(0, stat(path.c_str(), &before));
  ASSERT_EQ(static_cast<off_t>(bytes.size()), before.st_size);
  WriteFileText(path, bytes);
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  struct stat after {};
  ASSERT_EQ(0, stat(path.c_str(), &after));
  ASSERT_EQ(before.st_ino, after.st_ino);
}

constexpr Change kChanges[] = {Change::kRewriteInPlace, Change::kRenameOver, Change::kDelete};

// What a walk reads of each certificate's subject: its X.500 text, and whether the subject
// search for text (any case) stops at it.
std::vector<std::string> SubjectsOf(HCERTSTORE store, const WCHAR* text) {
  std::vector<std::string> out;
  PCCERT_CONTEXT c = nullptr;
  PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                    CERT_FIND_SUBJECT_STR_W, text, nullptr);
  while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
    DWORD type = CERT_X500_NAME_STR;
    WCHAR name[128] = {};
    CertGetNameStringW(c, CERT_NAME_RDN_TYPE, 0, &type, name, 128);
    std::string line(name, name + std::char_traits<WCHAR>::length(name));
    if (found != nullptr && found->pbCertEncoded == c->pbCertEncoded) line += " (found)";
    out.push_back(line);
  }
  CertFreeCertificateContext(found);
  return out;
}

// The certificate cache never serves what a file held before, however it was changed; nor do the
// subject texts that the store keeps for its walks.
TEST(HostStore, ChangedCertificateFileIsSeenAtOnce) {
  for (Change how : kChanges) {
    SCOPED_TRACE(ChangeName(how));
    TestHome home;
    TestCertOptions o = Small("/CN=Same Size A");
    o.targetDerSize = 900;
    TestCert a = home.AddCert(o);
    o.subject = "/CN=Same Size B";
    TestCert b = home.MakeCert(o);
    ASSERT_EQ(a.der.size(), b.der.size());
    ASSERT_NE(a.der, b.der);
    for (int round = 0; round < 2; ++round) {  // the second open is served from the cache
      HCERTSTORE s = OpenMy();
      ASSERT_EQ(std::vector<std::vector<unsigned char>>{a.der}, Enumerate(s));
      EXPECT_EQ(std::vector<std::string>{"CN=Same Size A (found)"}, SubjectsOf(s, ZW("size a")));
      CertCloseStore(s, 0);
    }
    ChangeFile(a.certPath, how, std::string(b.der.begin(), b.der.end()));
    HCERTSTORE s = OpenMy();
    auto ders = Enumerate(s);
    auto withA = SubjectsOf(s, ZW("size a"));
    auto withB = SubjectsOf(s, ZW("size b"));
    CertCloseStore(s, 0);
    if (how == Change::kDelete) {
      EXPECT_TRUE(ders.empty());
      EXPECT_TRUE(withA.empty());
    } else {
      EXPECT_EQ(std::vector<std::vector<unsigned char>>{b.der}, ders);
      EXPECT_EQ(std::vector<std::string>{"CN=Same Size B"}, withA);
      EXPECT_EQ(std::vector<std::string>{"CN=Same Size B (found)"}, withB);
    }
  }
}

std::string ContainerOf(PCCERT_CONTEXT c, DWORD* error) {
  DWORD n = 0;
  *error = 0;
  if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n)) {
    *error = GetLastError();
    return std::string();
  }
  std::vector<unsigned char> buf(n);
  if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &n)) {
    *error = GetLastError();
    return std::string();
  }
  std::string out;
  auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
  for (const WCHAR* p = info->pwszContainerName; *p != 0; ++p) out += static_cast<char>(*p);
  return out;
}

// The key-provider record is read as the .keyprov file is now, also for a context that was
// taken before the change.
TEST(HostStore, ChangedKeyprovFileIsSeenAtOnce) {
  for (Change how : kChanges) {
    SCOPED_TRACE(ChangeName(how));
    TestHome home;
    TestCert a = home.AddCert(Small());
    const std::string path = home.StoreDir() + a.fileBase + ".keyprov";
    HCERTSTORE s = OpenMy();
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr);
    ASSERT_NE(nullptr, c);
    DWORD err = 0;
    EXPECT_EQ(a.container, ContainerOf(c, &err));
    EXPECT_EQ(a.container, ContainerOf(c, &err));
    std::string other = a.container;
    other.back() = other.back() == 'x' ? 'y' : 'x';
    ChangeFile(path, how, "container=" + other + "\nprovider=\ntype=1\nkeyspec=2\n");
    if (how == Change::kDelete) {
      EXPECT_EQ("", ContainerOf(c, &err));
      EXPECT_EQ(static_cast<DWORD>(CRYPT_E_NOT_FOUND), err);
    } else {
      EXPECT_EQ(other, ContainerOf(c, &err));
      EXPECT_EQ(0u, err);
    }
    CertFreeCertificateContext(c);
    CertCloseStore(s, 0);
  }
}

TEST(HostStore, CloseCheckReportsContextsStillInUse) {
  TestHome home;
  home.AddCert(Small());
  HCERTSTORE s = OpenMy();
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr);
  ASSERT_NE(nullptr, c);
  EXPECT_FALSE(CertCloseStore(s, CERT_CLOSE_STORE_CHECK_FLAG));
  EXPECT_EQ(CRYPT_E_PENDING_CLOSE, GetLastError());
  EXPECT_NE(nullptr, c->pCertInfo);
  CertFreeCertificateContext(c);
}

TEST(HostStore, OtherProvidersAndLocationsAreRefused) {
  TestHome home;
  EXPECT_EQ(nullptr, CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, 0x00020000 /* local machine */,
                                   ZW("MY")));
  EXPECT_EQ(nullptr,
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, nullptr));
  EXPECT_EQ(nullptr,
            CertOpenStore(reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(99)), 0, 0, 0, nullptr));
  HCERTSTORE mem = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  ASSERT_NE(nullptr, mem);
  EXPECT_EQ(nullptr, CertEnumCertificatesInStore(mem, nullptr));
  EXPECT_TRUE(CertCloseStore(mem, 0));
}

// Every stand-in fails on demand, with the armed error, once.
TEST(HostFaults, EachStandInFailsOnce) {
  TestHome home;
  TestCert tc = home.AddCert(Small());
  HCERTSTORE s = OpenMy();
  ASSERT_NE(nullptr, s);
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr);
  ASSERT_NE(nullptr, c);
  const DWORD kErr = 0x8009FFF1u;
  struct Case {
    const char* function;
    std::function<bool()> call;  // true when the call succeeded
  } cases[] = {
      {"CertOpenStore",
       [] {
         HCERTSTORE h = OpenMy();
         if (h != nullptr) CertCloseStore(h, 0);
         return h != nullptr;
       }},
      {"CertEnumCertificatesInStore",
       [&] {
         PCCERT_CONTEXT e = CertEnumCertificatesInStore(s, nullptr);
         CertFreeCertificateContext(e);
         return e != nullptr;
       }},
      {"CertFindCertificateInStore",
       [&] {
         PCCERT_CONTEXT e = CertFindCertificateInStore(
             s, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, ZW("Test"), nullptr);
         CertFreeCertificateContext(e);
         return e != nullptr;
       }},
      {"CertCreateCertificateContext",
       [&] {
         PCCERT_CONTEXT e = CertCreateCertificateContext(X509_ASN_ENCODING, tc.der.data(),
                                                         static_cast<DWORD>(tc.der.size()));
         CertFreeCertificateContext(e);
         return e != nullptr;
       }},
      {"CertGetCertificateContextProperty",
       [&] {
         DWORD n = 0;
         return CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n) !=
                FALSE;
       }},
      {"CertGetIntendedKeyUsage",
       [&] {
         BYTE u[2];
         return CertGetIntendedKeyUsage(X509_ASN_ENCODING, c->pCertInfo, u, 2) != FALSE;
       }},
      {"CertNameToStrW",
       [&] {
         WCHAR b[64];
         return CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, CERT_X500_NAME_STR, b,
                               64) != 0;
       }},
      {"CertGetNameStringW",
       [&] {
         WCHAR b[64];
         return CertGetNameStringW(c, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME),
                                   b, 64) != 0;
       }},
      {"CryptGetMessageCertificates",
       [] {
         // A SignedData with no certificates: `openssl crl2pkcs7 -nocrl -outform DER`, no
         // -certfile.
         static const BYTE kEmpty[] = {0x30, 0x23, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d,
                                       0x01, 0x07, 0x02, 0xa0, 0x16, 0x30, 0x14, 0x02, 0x01, 0x01,
                                       0x31, 0x00, 0x30, 0x0b, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                       0xf7, 0x0d, 0x01, 0x07, 0x01, 0x31, 0x00};
         HCERTSTORE m =
             CryptGetMessageCertificates(PKCS_7_ASN_ENCODING, 0, 0, kEmpty, sizeof kEmpty);
         if (m != nullptr) CertCloseStore(m, 0);
         return m != nullptr;
       }},
  };
  for (const auto& fc : cases) {
    SCOPED_TRACE(fc.function);
    EXPECT_TRUE(fc.call());
    ZmrFailNextCall(fc.function, kErr);
    EXPECT_FALSE(fc.call());
    EXPECT_EQ(kErr, GetLastError());
    EXPECT_TRUE(fc.call());
  }
  ZmrFailNextCall("CertCloseStore", kErr);
  EXPECT_FALSE(CertCloseStore(s, 0));
  EXPECT_EQ(kErr, GetLastError());
  CertFreeCertificateContext(c);
  EXPECT_TRUE(CertCloseStore(s, 0));
  ZmrClearFaults();
}
