// zemrik-store: puts certificates and their keys into the host's "MY" store, lists it and takes
// entries out again. Honours $ZEMRIK_HOME like the platform layer (see
// platform/host/base/host_paths.h).
//
//   zemrik-store import FILE.p12 [--passphrase-file F]
//   zemrik-store import CERT.pem|CERT.der [KEY.pem] [--passphrase-file F]
//   zemrik-store list             the store's files, then the certificates on tokens
//   zemrik-store remove <serial-hex|file-name>
//
// Every file is written under a temporary name and renamed into place, the certificate last, so
// an interrupted or failed import leaves no entry behind; imports take turns, and each takes away
// first what one that was killed left. Only regular files of at most 1 MiB are read; a store
// entry that is none is reported and skipped. Exit status: 0 done, 1 failed, 2 usage.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/host/base/host_paths.h"
#include "platform/host/base/utf.h"
#include "platform/host/crypt32/wincrypt.h"
#include "platform/host/pkcs11/token.h"
#include "platform/scoped_handle.h"

namespace {

// Every expected error is thrown as this type with the full message for the user. main prints it
// and exits 1, and the unwinding on the way there runs the destructors that undo a half-done
// import. DerOfStoreFile and ContainerOf catch it themselves, so one bad store entry does not end
// the whole command.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Text to append to a message: " (...)" for the oldest error in OpenSSL's queue, or nothing when
// the queue is empty, so callers can append it unconditionally. The rest of the queue is cleared,
// or a stale entry would turn up in a later, unrelated message.
std::string OpensslError() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return std::string(" (") + buf + ")";
}

// Far more than any certificate, key or PKCS#12 file of one user, as the library reads them.
constexpr off_t kMaxFileSize = 1 << 20;

// A regular file of at most kMaxFileSize bytes, whole. Non-blocking open: a FIFO or a device in
// its place is refused before anything waits on it.
std::string ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw Failure("cannot read " + path + ": " + std::strerror(errno));
  struct stat st {};
  // The type is checked on the open descriptor, not on the path, so the file that is checked is
  // the one that is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw Failure(path + " is not a regular file");
  }
  if (st.st_size > kMaxFileSize) {
    close(fd);
    throw Failure(path + " is larger than " + std::to_string(kMaxFileSize) + " bytes");
  }
  std::string bytes;
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the cause is saved first.
      int e = errno;
      close(fd);
      throw Failure("cannot read " + path + ": " + std::strerror(e));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    // The file can grow after fstat, so the limit is enforced again on what was really read.
    // Callers cast the size to int and rely on this bound.
    if (bytes.size() > static_cast<size_t>(kMaxFileSize)) {
      close(fd);
      throw Failure(path + " is larger than " + std::to_string(kMaxFileSize) + " bytes");
    }
  }
  close(fd);
  return bytes;
}

// One entry of a folder that cannot be used is reported, and the rest go on without it.
void ReportSkipped(const std::string& name, const std::string& why) {
  std::fprintf(stderr, "zemrik-store: %s skipped: %s\n", name.c_str(), why.c_str());
}

// Tells PEM from DER by the first ten characters after any leading white space. A file with other
// text in front of the marker counts as DER.
bool IsPem(const std::string& bytes) {
  size_t start = bytes.find_first_not_of(" \t\r\n");
  return start != std::string::npos && bytes.compare(start, 10, "-----BEGIN") == 0;
}

// With a file, the passphrase is its first line without the line end: "abc\r\nxyz" gives "abc".
// The file goes through ReadFile, so the regular-file and size rules hold for it too.
std::string Passphrase(const std::string& file, const char* prompt) {
  if (!file.empty()) {
    std::string text = ReadFile(file);
    size_t eol = text.find_first_of("\r\n");
    return eol == std::string::npos ? text : text.substr(0, eol);
  }
  // From the terminal only, without echo: never from the command line or standard input.
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0)
    throw Failure("no terminal to ask for the passphrase; give it with --passphrase-file FILE");
  termios saved{};
  bool haveTerm = tcgetattr(fd, &saved) == 0;
  if (haveTerm) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards what was typed before the prompt, so stray input does not become
    // part of the passphrase.
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  // A prompt that cannot be shown changes nothing: the read below still waits.
  (void)!write(fd, prompt, std::strlen(prompt));
  std::string pass;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n' && c != '\r') pass += c;
  // The saved settings must go back before the descriptor is closed, or the user's shell would be
  // left without echo.
  if (haveTerm) tcsetattr(fd, TCSAFLUSH, &saved);
  (void)!write(fd, "\n", 1);
  close(fd);
  return pass;
}

// Returns the certificate or throws, never null. From PEM the first certificate is taken; path
// serves only for the message.
X509Ptr ParseCert(const std::string& bytes, const std::string& path) {
  X509* x = nullptr;
  if (IsPem(bytes)) {
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
  } else {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    x = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
    // d2i_X509 moves p past what it decoded. If p stops before the end, bytes follow the
    // certificate, and the file is refused rather than stored in part.
    if (x != nullptr && p != reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size()) {
      X509_free(x);
      x = nullptr;
    }
  }
  if (x == nullptr) throw Failure(path + " is not a certificate (PEM or DER)" + OpensslError());
  return X509Ptr(x);
}

// Carries the --passphrase-file name through OpenSSL's untyped callback pointer; an empty name
// means the terminal is asked.
struct PassArg {
  std::string file;
};

// OpenSSL calls this only when the PEM key is encrypted, so a plain key never causes a prompt. The
// result is the number of bytes put into buf, which needs no terminating zero; the minimum keeps
// the copy inside OpenSSL's buffer of size bytes.
int PemPass(char* buf, int size, int, void* u) {
  auto* arg = static_cast<PassArg*>(u);
  std::string pass = Passphrase(arg->file, "Key passphrase: ");
  int n = static_cast<int>(std::min<size_t>(pass.size(), static_cast<size_t>(size)));
  std::memcpy(buf, pass.data(), static_cast<size_t>(n));
  return n;
}

// Accepts PEM only; a DER key ends in the failure below. arg lives on this stack frame, which is
// enough because the callback runs only during the read call.
PkeyPtr ParseKey(const std::string& path, const std::string& passFile) {
  std::string bytes = ReadFile(path);
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  PassArg arg{passFile};
  EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, PemPass, &arg);
  BIO_free(bio);
  if (k == nullptr)
    throw Failure(path + " is not a PEM private key, or the passphrase is wrong" + OpensslError());
  return PkeyPtr(k);
}

// The names in a folder in byte order, without "." and "..". Hidden names and subfolders are
// included, so callers filter for themselves. A missing folder counts as empty, which lets list
// work before the first import; another error throws.
std::vector<std::string> StoreFiles(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return names;
    throw Failure("cannot read the store folder " + dir + ": " + std::strerror(errno));
  }
  while (dirent* e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return n == "." || n == ".."; }),
              names.end());
  std::sort(names.begin(), names.end());
  return names;
}

// A visible name ending in .cer or .crt in either case. The minimum of five characters demands at
// least one before the extension: "a.cer" passes, ".cer" does not. Temporary files start with a
// dot and so never count as certificates.
bool IsCertName(const std::string& n) {
  if (n.size() < 5 || n[0] == '.') return false;
  std::string ext = n.substr(n.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".cer" || ext == ".crt";
}

// The name up to its last dot: "000012-alice.cer" gives "000012-alice". A name without a dot comes
// back whole, because substr takes npos as "to the end". A certificate and its .keyprov record
// belong together by having the same base.
std::string BaseOf(const std::string& name) { return name.substr(0, name.rfind('.')); }

// A base name that sorts after every entry of the folder: "NNNNNN-label" with the next number;
// after an entry of another form, that entry's base with "_NNNNNN-label" appended.
std::string NextBase(const std::vector<std::string>& names, const std::string& label) {
  // Works on the greatest visible name. "000012-alice.keyprov" with label "bob" gives
  // "000013-bob". "work.cer" gives "work_000001-bob", which sorts after it because '_' is greater
  // than '.'. An empty folder gives "000001-bob".
  std::string last;
  for (const auto& n : names)
    if (n[0] != '.' && n > last) last = n;
  auto numbered = [](const std::string& n) {
    return n.size() > 7 && n[6] == '-' &&
           std::all_of(n.begin(), n.begin() + 6, [](char c) { return c >= '0' && c <= '9'; });
  };
  char num[16];
  int next = 1;
  std::string prefix;
  if (!last.empty()) {
    // 999999 is the last number that fits six digits; 1000000 would sort before it, so from there
    // on the name is extended instead.
    if (numbered(last) && std::atoi(last.substr(0, 6).c_str()) < 999999) {
      next = std::atoi(last.substr(0, 6).c_str()) + 1;
    } else {
      prefix = last.substr(0, last.find('.')) + "_";
    }
  }
  std::snprintf(num, sizeof num, "%06d", next);
  return prefix + num + "-" + label;
}

// Makes a file-name part from the subject's common name: at most 40 characters, with everything
// but letters, digits, '-' and '_' turned into '_'. "Alice B." becomes "Alice_B_". No slash or dot
// can get through, which the path building and BaseOf depend on. The buffer starts zeroed, so a
// subject without a common name yields "cert".
std::string Label(X509* x) {
  char cn[256] = {0};
  X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof cn);
  std::string label;
  for (const char* p = cn; *p != '\0' && label.size() < 40; ++p) {
    char c = *p;
    label += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  }
  return label.empty() ? "cert" : label;
}

// Creates each missing level in turn: "/a/b/" makes "/a/" and then "/a/b/". The length check skips
// the root. A level that exists is accepted with the mode it has; 0700 applies only to new ones.
void MakeDirs(const std::string& dir) {
  std::string cur;
  for (size_t i = 0; i < dir.size(); ++i) {
    cur += dir[i];
    if ((dir[i] == '/' || i + 1 == dir.size()) && cur.size() > 1) {
      if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST)
        throw Failure("cannot create " + cur + ": " + std::strerror(errno));
    }
  }
}

// Writes bytes to a temporary file in the target's folder (mode as given), ready for Commit.
std::string WriteTemp(const std::string& target, const std::string& bytes, mode_t mode) {
  // The temporary file must be in the target's own folder, because rename works only within one
  // file system. The name's prefix is what CleanUpUnfinishedImports looks for, so the two must
  // change together.
  std::string dir = target.substr(0, target.rfind('/') + 1);
  std::string tmpl = dir + ".zemrik-store-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd < 0) throw Failure("cannot write in " + dir + ": " + std::strerror(errno));
  std::string tmp = buf.data();
  // mkstemp creates the file with owner access only; fchmod then sets the exact mode, whatever the
  // umask is.
  bool ok = fchmod(fd, mode) == 0;
  size_t off = 0;
  while (ok && off < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
    if (n <= 0)
      ok = false;
    else
      off += static_cast<size_t>(n);
  }
  // The bytes are flushed before the rename, so that a crash cannot leave the final name on a file
  // whose contents never reached the disk.
  ok = ok && fsync(fd) == 0;
  // close stands on the left of && so that the descriptor is closed even when an earlier step
  // failed.
  ok = close(fd) == 0 && ok;
  if (!ok) {
    int e = errno;
    unlink(tmp.c_str());
    throw Failure("cannot write " + tmp + ": " + std::strerror(e));
  }
  return tmp;
}

// Files renamed into place in order; undone in reverse when a later step fails.
class Transaction {
 public:
  // Temporary files go in any case; files already in place go only when Done was not called.
  // Reverse order takes the certificate away before the record and the key it depends on.
  ~Transaction() {
    for (const auto& t : temps_) unlink(t.c_str());
    if (!done_)
      for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) unlink(it->c_str());
  }
  // Order matters to callers: put a file only after those it refers to. An existing target is
  // refused because rename would replace it silently and a rollback would then delete it. lstat
  // also sees a symbolic link that points nowhere.
  void Put(const std::string& target, const std::string& bytes, mode_t mode) {
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0) throw Failure(target + " exists already");
    std::string tmp = WriteTemp(target, bytes, mode);
    // Noted before the rename, so that the destructor removes the temporary file if the rename
    // throws.
    temps_.push_back(tmp);
    if (rename(tmp.c_str(), target.c_str()) != 0)
      throw Failure("cannot rename " + tmp + " to " + target + ": " + std::strerror(errno));
    temps_.pop_back();
    placed_.push_back(target);
  }
  // Call it last, once nothing that can fail is left; from then on the destructor keeps the files.
  void Done() { done_ = true; }

 private:
  std::vector<std::string> temps_, placed_;
  bool done_ = false;
};

// i2d_X509 allocates the buffer when given a null pointer, so it is copied and released with
// OPENSSL_free.
std::string Der(X509* x) {
  unsigned char* der = nullptr;
  int n = i2d_X509(x, &der);
  if (n <= 0) throw Failure("cannot encode the certificate" + OpensslError());
  std::string s(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return s;
}

// Writes the key without encryption (no cipher is passed), so its secrecy on disk rests on the
// 0600 mode that Import gives the file.
std::string KeyPkcs8Pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr)) {
    BIO_free(bio);
    throw Failure("cannot encode the private key" + OpensslError());
  }
  char* data = nullptr;
  // data points into the BIO's own memory, so the copy has to be made before BIO_free.
  long n = BIO_get_mem_data(bio, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(bio);
  return s;
}

// The DER of a store entry: empty for a file that holds no certificate; false (reported) for an
// entry that cannot be read as a file at all.
bool DerOfStoreFile(const std::string& dir, const std::string& name, std::string* der) {
  std::string bytes;
  try {
    bytes = ReadFile(dir + name);
  } catch (const Failure& e) {
    ReportSkipped(name, e.what());
    return false;
  }
  // PEM is converted so that the same certificate compares equal in either form. Bytes that are
  // not PEM are passed on without being parsed, so a caller must still be ready for them not to be
  // a certificate.
  try {
    *der = IsPem(bytes) ? Der(ParseCert(bytes, dir + name).get()) : bytes;
  } catch (const Failure&) {
    der->clear();
  }
  return true;
}

// The value of "container=" in a key record; empty when there is none.
std::string ContainerOf(const std::string& keyprov) {
  std::string text;
  try {
    text = ReadFile(keyprov);
  } catch (const Failure&) {
    return std::string();
  }
  std::string container;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // When the key occurs on several lines, the last one counts. The prefix has ten characters,
    // hence substr(10).
    if (line.rfind("container=", 0) == 0) container = line.substr(10);
    at = end + 1;
  }
  return container;
}

// Flushes the folder itself, which is what makes a rename in it last through a power loss. It is
// best effort: a failure is ignored and the import still counts.
void SyncFolder(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Serialises imports: whatever an import finds half done while it holds this was left by one
// that did not finish.
class ImportLock {
 public:
  // Waits as long as another import holds the lock. The system drops it when the descriptor
  // closes, also when the process is killed, so the lock file may stay and a leftover one blocks
  // nobody.
  ImportLock() {
    const std::string path = ZmrHostRoot() + "/zemrik-store.lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw Failure("cannot open " + path + ": " + std::strerror(errno));
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd_);
      throw Failure("cannot lock " + path + ": " + std::strerror(e));
    }
  }
  ~ImportLock() { close(fd_); }
  ImportLock(const ImportLock&) = delete;
  ImportLock& operator=(const ImportLock&) = delete;

 private:
  int fd_ = -1;
};

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Reports only what it really removed; a file that is already gone or cannot be deleted is passed
// over in silence.
void RemoveLeftover(const std::string& path) {
  if (unlink(path.c_str()) == 0)
    std::fprintf(stderr, "zemrik-store: removed %s, left by an import that did not finish\n",
                 path.c_str());
}

// Takes away what an import killed midway left: its temporary files, a key record without its
// certificate, a key file of ours that no key record of any store names. Other containers stay.
void CleanUpUnfinishedImports(const std::string& dir) {
  // Must run with the ImportLock held, otherwise the files of a running import would look like
  // leftovers. The steps build on each other: removing a key record without a certificate first
  // makes its key file unnamed, so the last loop can remove it in the same pass.
  const std::string keysDir = ZmrKeysDir();
  for (const std::string& folder : {dir, keysDir})
    for (const auto& n : StoreFiles(folder))
      if (StartsWith(n, ".zemrik-store-")) RemoveLeftover(folder + n);
  std::vector<std::string> names = StoreFiles(dir);
  for (const auto& n : names) {
    if (n.size() <= 8 || n.compare(n.size() - 8, 8, ".keyprov") != 0 || n[0] == '.') continue;
    const std::string base = BaseOf(n);
    const bool hasCert = std::any_of(names.begin(), names.end(), [&](const std::string& other) {
      return IsCertName(other) && BaseOf(other) == base;
    });
    if (!hasCert) RemoveLeftover(dir + n);
  }
  // The containers that key records name, in every store.
  std::vector<std::string> named;
  // Cuts the last folder off the path, starting the search before the trailing slash:
  // ".../stores/MY/" gives ".../stores/". All stores are searched because they share one key
  // folder.
  const std::string storesDir = dir.substr(0, dir.rfind('/', dir.size() - 2) + 1);
  for (const auto& store : StoreFiles(storesDir)) {
    for (const auto& n : StoreFiles(storesDir + store + "/")) {
      if (n.size() > 8 && n.compare(n.size() - 8, 8, ".keyprov") == 0)
        named.push_back(ContainerOf(storesDir + store + "/" + n));
    }
  }
  for (const auto& n : StoreFiles(keysDir)) {
    if (!StartsWith(n, "zemrik-") || n.size() < 5 || n.compare(n.size() - 4, 4, ".pem") != 0)
      continue;
    // The file name without .pem is the container name: "zemrik-000013-bob.pem" is kept when some
    // record says "container=zemrik-000013-bob".
    const std::string container = n.substr(0, n.size() - 4);
    if (std::find(named.begin(), named.end(), container) == named.end())
      RemoveLeftover(keysDir + n);
  }
}

// Stores a certificate, with its key unless key is null; both stay the caller's. The steps are:
// check the pair, take the lock, clean up, refuse a duplicate, choose a name, then write key, key
// record and certificate. The certificate's name is what makes an entry visible, so it comes last.
int Import(X509* cert, EVP_PKEY* key) {
  if (key != nullptr && X509_check_private_key(cert, key) != 1) {
    ERR_clear_error();
    throw Failure("the private key does not belong to the certificate");
  }
  std::string dir = ZmrStoreDir("MY");
  MakeDirs(dir);
  MakeDirs(ZmrKeysDir());
  // Taken before the folder is listed, so two imports cannot pick the same number. It is declared
  // before tx and therefore destroyed after it: a rollback still runs under the lock.
  ImportLock lock;
  CleanUpUnfinishedImports(dir);
  std::vector<std::string> names = StoreFiles(dir);
  std::string der = Der(cert);
  // Compares whole encodings, so a duplicate is found whatever its file is called and whether it
  // is stored as PEM or DER.
  for (const auto& n : names) {
    std::string existing;
    if (IsCertName(n) && DerOfStoreFile(dir, n, &existing) && existing == der)
      throw Failure("this certificate is in the store already, as " + n);
  }
  std::string base = NextBase(names, Label(cert));
  Transaction tx;
  std::string container;
  if (key != nullptr) {
    container = "zemrik-" + base;
    // Widening character by character is enough for the ASCII that Label and NextBase produce
    // here.
    std::u16string wide(container.begin(), container.end());
    std::string keyPath = ZmrKeyPath(wide);
    MakeDirs(ZmrKeysDir());
    // MakeDirs leaves the mode of an existing folder alone, so the key folder is narrowed to its
    // owner here.
    chmod(ZmrKeysDir().c_str(), 0700);
    tx.Put(keyPath, KeyPkcs8Pem(key), 0600);
    tx.Put(dir + base + ".keyprov",
           "container=" + container + "\nprovider=\ntype=" + std::to_string(PROV_RSA_FULL) +
               "\nkeyspec=" + std::to_string(AT_SIGNATURE) + "\n",
           0644);
  }
  tx.Put(dir + base + ".cer", der, 0644);
  SyncFolder(ZmrKeysDir());
  SyncFolder(dir);
  // From here nothing is undone; the line printed next reports an import that is complete.
  tx.Done();
  std::printf("imported %s.cer%s%s\n", base.c_str(),
              key != nullptr ? " with key container " : " (no key)", container.c_str());
  return 0;
}

// Reads key and certificate from a PKCS#12 file, explains what is missing, and hands both to
// Import. The owning pointers free them on every way out.
int ImportP12(const std::string& path, const std::string& passFile) {
  std::string bytes = ReadFile(path);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
      d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())), PKCS12_free);
  if (!p12) throw Failure(path + " is not a PKCS#12 file" + OpensslError());
  std::string pass = Passphrase(passFile, "PKCS#12 passphrase: ");
  // Checked apart from the parsing so that a wrong passphrase gets its own message. A file without
  // a MAC goes straight on to PKCS12_parse.
  if (PKCS12_mac_present(p12.get()) &&
      PKCS12_verify_mac(p12.get(), pass.c_str(), static_cast<int>(pass.size())) != 1) {
    ERR_clear_error();
    throw Failure("wrong passphrase for " + path);
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  int ok = PKCS12_parse(p12.get(), pass.c_str(), &key, &cert, &ca);
  p12.reset();
  OPENSSL_cleanse(pass.data(), pass.size());
  // Certificates without a key of the file come back as the chain.
  const bool otherCerts = sk_X509_num(ca) > 0;
  sk_X509_pop_free(ca, X509_free);
  // Ownership is taken before ok is looked at, so that no throw below can leak what was parsed.
  PkeyPtr keyPtr(key);
  X509Ptr certPtr(cert);
  if (ok != 1) throw Failure("cannot read " + path + OpensslError());
  // This message tells the user how to import a certificate alone. A file with neither key nor
  // certificates falls through to the next check.
  if (!keyPtr && (certPtr || otherCerts))
    throw Failure(path +
                  " holds a certificate but no private key; a certificate alone is imported from "
                  "its PEM or DER file");
  if (!certPtr) throw Failure(path + " holds no certificate");
  if (!keyPtr) throw Failure(path + " holds no private key");
  return Import(certPtr.get(), keyPtr.get());
}

// The blob has its least significant byte first, so it is read backwards: bytes 34 12 give "1234".
// Every byte yields two lower-case digits, so a leading zero stays ("0a"), and Remove needs the
// serial in that full form.
std::string SerialHex(PCCERT_CONTEXT c) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  const CRYPT_INTEGER_BLOB& b = c->pCertInfo->SerialNumber;
  // i is unsigned, so the loop runs while i > 0 and reads at i - 1; a test for i >= 0 would never
  // end.
  for (DWORD i = b.cbData; i > 0; --i) {
    s += kHex[b.pbData[i - 1] >> 4];
    s += kHex[b.pbData[i - 1] & 0xF];
  }
  return s;
}

// One line of the listing. serial and usage stay empty for a file that is not a certificate: List
// then prints "-", and Remove never matches it by serial.
struct Entry {
  std::string file;
  std::string serial;
  std::string subject;
  std::string usage;
  std::string key;         // the container, empty when none is recorded
  std::string keyProblem;  // what is wrong with its key file, if anything
};

// Fills serial, subject and usage; file and key are the caller's part. usage must be empty on
// entry, because the names are appended to it. Only copies are kept, so the context may be
// released afterwards.
void Describe(PCCERT_CONTEXT c, Entry* out) {
  Entry& e = *out;
  e.serial = SerialHex(c);
  WCHAR name[1024];
  CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, CERT_X500_NAME_STR, name, 1024);
  e.subject = ZmrHostUtf8(name);
  BYTE usage[2] = {0, 0};
  if (!CertGetIntendedKeyUsage(X509_ASN_ENCODING, c->pCertInfo, usage, 2)) {
    e.usage = "(no key usage)";
  } else {
    static const char* kBits[] = {"digitalSignature", "nonRepudiation", "keyEncipherment",
                                  "dataEncipherment", "keyAgreement",   "keyCertSign",
                                  "cRLSign",          "encipherOnly",   "decipherOnly"};
    // Bits count from the top of the first byte: C0 gives "digitalSignature,nonRepudiation". The
    // ninth, decipherOnly, is the top bit of the second byte, which is why two bytes are
    // requested.
    for (int bit = 0; bit < 9; ++bit) {
      BYTE byte = usage[bit / 8];
      if ((byte & (0x80 >> (bit % 8))) == 0) continue;
      if (!e.usage.empty()) e.usage += ',';
      e.usage += kBits[bit];
    }
    if (e.usage.empty()) e.usage = "(none)";
  }
}

// The entries that are files, in name order. Token certificates are left out, so Remove, which
// works on this list, cannot touch them.
std::vector<Entry> Entries() {
  std::string dir = ZmrStoreDir("MY");
  std::vector<Entry> out;
  for (const auto& n : StoreFiles(dir)) {
    if (!IsCertName(n)) continue;
    std::string der;
    if (!DerOfStoreFile(dir, n, &der)) continue;
    ScopedPCCERT_CONTEXT c(der.empty()
                               ? nullptr
                               : CertCreateCertificateContext(
                                     X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                     static_cast<DWORD>(der.size())));
    Entry e;
    e.file = n;
    // A file with a certificate's name but other contents is still listed, so the user can see it
    // and remove it by file name.
    if (!c) {
      e.subject = "(not a certificate: ignored by the store)";
      out.push_back(e);
      continue;
    }
    Describe(c.Get(), &e);
    c.Reset();
    e.key = ContainerOf(dir + BaseOf(n) + ".keyprov");
    if (!e.key.empty()) {
      std::u16string wide(e.key.begin(), e.key.end());
      struct stat st {};
      if (lstat(ZmrKeyPath(wide).c_str(), &st) != 0) {
        // Any permission for group or others counts: 0644 & 077 is 044 and is reported, while 0600
        // gives 0.
        e.keyProblem = "key file missing: cannot sign";
      } else if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        e.keyProblem = std::string("key file readable by others: mode ") + mode + ", make it 0600";
      }
    }
    out.push_back(e);
  }
  return out;
}

// The certificates whose keys are on tokens, as the store lists them after the files. The tool
// only shows them: they are managed with the token's own tools.
std::vector<Entry> TokenEntries() {
  std::vector<Entry> out;
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  for (PCCERT_CONTEXT c = store != nullptr ? CertEnumCertificatesInStore(store, nullptr) : nullptr;
       c != nullptr; c = CertEnumCertificatesInStore(store, c)) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) continue;
    // Elements of pointer size give the record the alignment its structure needs; the + 1 rounds
    // up. With 8-byte elements, 100 bytes take 13 of them, 104 bytes. The name pointers refer to
    // data in this buffer, so info is valid only as long as record is.
    std::vector<ULONG_PTR> record(size / sizeof(ULONG_PTR) + 1);
    if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, record.data(), &size))
      continue;
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(record.data());
    if (!zmr_token::IsTokenProvider(info->pwszProvName)) continue;
    std::u16string container(info->pwszContainerName);
    Entry e;
    e.file = "token \"" + zmr_token::TokenLabelOf(container) + "\"";
    Describe(c, &e);
    e.key = std::string(container.begin(), container.end());
    out.push_back(e);
  }
  if (store != nullptr) CertCloseStore(store, 0);
  return out;
}

// Prints five fields separated by tabs: file, serial, subject, key usage and key state.
int List() {
  std::vector<Entry> all = Entries();
  for (auto& e : TokenEntries()) all.push_back(std::move(e));
  for (const auto& e : all) {
    std::string key = e.key.empty() ? "no key: cannot sign" : "key " + e.key;
    if (!e.keyProblem.empty()) key += " (" + e.keyProblem + ")";
    std::printf("%s\t%s\t%s\t%s\t%s\n", e.file.c_str(), e.serial.empty() ? "-" : e.serial.c_str(),
                e.subject.c_str(), e.usage.empty() ? "-" : e.usage.c_str(), key.c_str());
  }
  return 0;
}

// Takes a file name, with or without its extension, or a serial number. Names are tried first and
// serials only when no name fits, so a file named like another entry's serial wins. More than one
// hit is refused, and nothing is deleted.
int Remove(const std::string& what) {
  std::string want = what;
  std::vector<Entry> all = Entries();
  std::vector<Entry> hits;
  for (const auto& e : all)
    if (e.file == what || BaseOf(e.file) == what) hits.push_back(e);
  if (hits.empty()) {
    // Serials are listed in lower case, so the argument is lowered for this comparison only; file
    // names are compared exactly.
    for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& e : all)
      if (!e.serial.empty() && e.serial == want) hits.push_back(e);
  }
  if (hits.empty()) throw Failure("no entry with the file name or serial number " + what);
  if (hits.size() > 1)
    throw Failure(std::to_string(hits.size()) + " entries have the serial number " + what +
                  "; remove one by its file name");
  const Entry& e = hits.front();
  std::string dir = ZmrStoreDir("MY");
  // The certificate goes first, so that a failure later leaves no entry pointing at nothing.
  if (unlink((dir + e.file).c_str()) != 0)
    throw Failure("cannot remove " + dir + e.file + ": " + std::strerror(errno));
  // The result is ignored because an entry imported without a key has no record.
  unlink((dir + BaseOf(e.file) + ".keyprov").c_str());
  // Another certificate may name the same container; its key file must then stay. all was read
  // before the deletion, hence the test that leaves out the entry itself.
  bool shared = false;
  for (const auto& other : all)
    if (other.file != e.file && !e.key.empty() && other.key == e.key) shared = true;
  if (!e.key.empty() && !shared) {
    std::u16string wide(e.key.begin(), e.key.end());
    unlink(ZmrKeyPath(wide).c_str());
  }
  std::printf("removed %s\n", e.file.c_str());
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: zemrik-store import FILE.p12 [--passphrase-file F]\n"
               "       zemrik-store import CERT.pem|CERT.der [KEY.pem] [--passphrase-file F]\n"
               "       zemrik-store list\n"
               "       zemrik-store remove <serial-hex|file-name>\n");
  return 2;
}

// Lowers only the end of s, so suffix must be given in lower case: "ID.P12" ends with ".p12".
bool EndsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  std::string tail = s.substr(s.size() - n);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == suffix;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  try {
    std::string cmd = args[0];
    args.erase(args.begin());
    if (cmd == "list") return args.empty() ? List() : Usage();
    if (cmd == "remove") return args.size() == 1 ? Remove(args[0]) : Usage();
    if (cmd != "import") return Usage();
    std::string passFile;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--passphrase-file") {
        if (i + 1 >= args.size()) return Usage();
        passFile = args[++i];
      } else if (args[i].rfind("--", 0) == 0) {
        std::fprintf(
            stderr,
            "zemrik-store: unknown option %s (a passphrase is never taken from the command line)\n",
            args[i].c_str());
        return 2;
      } else {
        files.push_back(args[i]);
      }
    }
    if (files.empty() || files.size() > 2) return Usage();
    // The name decides the format here, not the contents. A second file is refused because a
    // PKCS#12 file brings its own key.
    if (EndsWith(files[0], ".p12") || EndsWith(files[0], ".pfx")) {
      if (files.size() != 1) return Usage();
      return ImportP12(files[0], passFile);
    }
    // The certificate is read before the key, so a bad one fails before any passphrase is asked
    // for. With one file key stays null, and Import stores the certificate alone.
    X509Ptr cert = ParseCert(ReadFile(files[0]), files[0]);
    PkeyPtr key;
    if (files.size() == 2) key = ParseKey(files[1], passFile);
    return Import(cert.get(), key.get());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zemrik-store: %s\n", e.what());
    return 1;
  }
}
