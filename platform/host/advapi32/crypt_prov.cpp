// The host's one software provider: CryptAcquireContextW, CryptReleaseContext and
// CryptAcquireCertificatePrivateKey over key containers kept as PKCS#8 PEM files.
//
// The provider answers for the base and the enhanced provider names and for a null name, with
// PROV_RSA_FULL only. A container holds one RSA key, which serves as both its signature and its
// exchange key. CRYPT_NEWKEYSET creates the container empty, as Windows does (an empty file: a
// container without a key, which signs nothing); CRYPT_DELETEKEYSET removes it. Machine key sets
// and provider parameters are not provided. A parsed key is kept and shared for as long as its
// container file stays the same. The token provider's containers are keys on PKCS #11 tokens
// (pkcs11/token.h), which are only opened, never made or removed.
#include "platform/host/advapi32/crypt_internal.h"
#include "platform/host/base/change_watch.h"
#include "platform/host/base/fault.h"
#include "platform/host/base/file_stamp.h"
#include "platform/host/base/host_paths.h"
#include "platform/host/pkcs11/token.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <iterator>
#include <list>
#include <map>
#include <string>

namespace hostcrypt {

namespace {

constexpr DWORD kKnownFlags =
    CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_SILENT;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
// A key's public half in the pieces of a CryptoAPI record. OpenSSL's encoder takes far longer
// than the signature it guards, so the pieces are made once per key and kept with it.
struct ExportedKey {
  std::string dotted;
  Bytes params;  // what follows the identifier inside the AlgorithmIdentifier
  Bytes bits;
};

// What a container key keeps with it: its exported record, and the context of its last
// signature, whose setup (fetching the algorithm and the digest) costs more than the rest of a
// call around the signature.
struct KeyExtras {
  std::shared_ptr<const ExportedKey> exported;
  PkeyCtxPtr idleSigner;
  const EVP_MD* signerMd = nullptr;
};

// Never destroyed: keys may go after static destruction has begun.
std::mutex& ExtrasMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::map<const EVP_PKEY*, KeyExtras>& Extras() {
  static auto* extras = new std::map<const EVP_PKEY*, KeyExtras>;
  return *extras;
}

// A container key takes what it kept with it, so that a later key at the same address never
// finds it.
struct ContainerKeyFree {
  void operator()(EVP_PKEY* k) const {
    KeyExtras gone;
    {
      std::lock_guard<std::mutex> lock(ExtrasMutex());
      auto it = Extras().find(k);
      if (it != Extras().end()) {
        gone = std::move(it->second);
        Extras().erase(it);
      }
    }
    gone.idleSigner.reset();  // it holds a reference to the key
    EVP_PKEY_free(k);
  }
};

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

bool SameAsciiNoCase(const std::u16string& a, const char16_t* b) {
  std::u16string other(b);
  if (a.size() != other.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = other[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// Never prompts: a container key is stored unencrypted, and an encrypted one does not open.
int NoPassphrase(char*, int, int, void*) { return 0; }

// Memory that held a private key is wiped before it is given back.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
};
using SecretBytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

using zmr_host::FileCacheEntry;
using zmr_host::ReadSnapshot;
using zmr_host::SnapshotError;
using zmr_host::WatchMark;
using KeySnapshot = zmr_host::FileSnapshot<SecretBytes>;

// Container keys parsed in this process, by file. Parsing the PEM costs about as much as a
// signature, and a fresh key object pays again for its blinding and Montgomery values on its
// first signature; sharing one object between the contexts of a file keeps both. Bounded: the
// least recently used file goes first.
class ContainerKeyCache {
 public:
  static constexpr size_t kCapacity = 64;

  // The key of a file that nothing has changed since it was last looked at, else null.
  KeyPtr FindUnchanged(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = Locate(path);
    if (it == entries_.end() || !zmr_host::Unchanged(it->mark)) return nullptr;
    entries_.splice(entries_.begin(), entries_, it);
    return it->file.value;
  }

  // Whether path has a settled entry, which a look at the file's status alone can confirm.
  bool HasSettled(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = Locate(path);
    return it != entries_.end() && it->file.settled;
  }

  // The key of a settled file that its status alone confirms, else null.
  KeyPtr FindConfirmed(const std::string& path, const struct stat& st, const WatchMark& mark) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = Locate(path);
    if (it == entries_.end() || !it->file.ConfirmedBy(st)) return nullptr;
    it->mark = mark;
    entries_.splice(entries_.begin(), entries_, it);
    return it->file.value;
  }

  // The key parsed from this file as it is now, whose text was just read into *snap (taken on
  // success); else null, and a stale entry goes.
  KeyPtr FindSame(const std::string& path, KeySnapshot* snap, const WatchMark& mark) {
    std::list<Entry> gone;  // freed after the lock is released
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = Locate(path);
    if (it == entries_.end()) return nullptr;
    if (!it->file.Matches(*snap)) {
      gone.splice(gone.end(), entries_, it);
      return nullptr;
    }
    it->file.Record(std::move(*snap));
    it->mark = mark;
    entries_.splice(entries_.begin(), entries_, it);
    return it->file.value;
  }

  void Put(const std::string& path, KeySnapshot&& snap, KeyPtr key, const WatchMark& mark) {
    std::list<Entry> gone;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = Locate(path);
    if (it != entries_.end()) gone.splice(gone.end(), entries_, it);
    entries_.push_front(Entry{path, {}, mark});
    entries_.front().file.value = std::move(key);
    entries_.front().file.Record(std::move(snap));
    if (entries_.size() > kCapacity) gone.splice(gone.end(), entries_, std::prev(entries_.end()));
  }

  void Drop(const std::string& path) {
    std::list<Entry> gone;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = Locate(path);
    if (it != entries_.end()) gone.splice(gone.end(), entries_, it);
  }

 private:
  struct Entry {
    std::string path;
    FileCacheEntry<KeyPtr, SecretBytes> file;
    WatchMark mark;  // taken before the file was last looked at
  };

  std::list<Entry>::iterator Locate(const std::string& path) {
    auto it = entries_.begin();
    while (it != entries_.end() && it->path != path) ++it;
    return it;
  }

  std::mutex mutex_;
  std::list<Entry> entries_;
};

ContainerKeyCache& ContainerKeys() {
  static ContainerKeyCache cache;
  return cache;
}

DWORD LoadContainerKey(const std::string& path, KeyPtr* out) {
  if (KeyPtr cached = ContainerKeys().FindUnchanged(path)) {
    *out = std::move(cached);
    return 0;
  }
  const WatchMark mark = zmr_host::WatchPath(path);
  struct stat st {};
  if (ContainerKeys().HasSettled(path) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (KeyPtr cached = ContainerKeys().FindConfirmed(path, st, mark)) {
      *out = std::move(cached);
      return 0;
    }
  }

  // Far more than the PEM of any RSA key: a bigger file is no container.
  constexpr size_t kMaxKeyFile = 1 << 20;
  KeySnapshot snap;
  const SnapshotError read = ReadSnapshot(path, kMaxKeyFile, &snap);
  if (read == SnapshotError::cannotOpen) return NTE_BAD_KEYSET;
  if (read != SnapshotError::none) return NTE_KEYSET_ENTRY_BAD;
  if (KeyPtr cached = ContainerKeys().FindSame(path, &snap, mark)) {
    *out = std::move(cached);
    return 0;
  }

  const SecretBytes& text = snap.bytes;
  // An empty file is a container that holds no key yet.
  if (text.empty()) {
    out->reset();
    return 0;
  }
  if (text.size() > static_cast<size_t>(INT_MAX)) return NTE_KEYSET_ENTRY_BAD;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return NTE_NO_MEMORY;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr);
  bio.reset();
  if (key == nullptr) return NTE_KEYSET_ENTRY_BAD;
  if (EVP_PKEY_is_a(key, "RSA") != 1) {
    EVP_PKEY_free(key);
    return NTE_KEYSET_ENTRY_BAD;
  }
  KeyPtr shared(key, ContainerKeyFree());
  ContainerKeys().Put(path, std::move(snap), shared, mark);
  *out = std::move(shared);
  return 0;
}

bool MakeDirectory(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) return true;
  return errno == EEXIST;
}

bool MakeParents(const std::string& path) {
  // Every folder on the way, the last one (the key folder) only for the user.
  std::string dir = path;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  for (size_t at = 1; at < dir.size(); ++at) {
    if (dir[at] != '/') continue;
    if (!MakeDirectory(dir.substr(0, at), 0755)) return false;
  }
  return MakeDirectory(dir, 0700);
}

// Makes the container at path empty, as Windows makes a new key set: no key until one is put in.
// Written to a private temporary file first, then linked under its name, so that a container
// made meanwhile by someone else is kept.
DWORD CreateEmptyContainer(const std::string& path) {
  if (!MakeParents(ZmrKeysDir())) return NTE_BAD_KEYSET;
  static std::atomic<unsigned> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string temp = path + ".tmp." + std::to_string(getpid()) + "." +
                     std::to_string(counter.fetch_add(1)) + "." + std::to_string(stamp);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return NTE_BAD_KEYSET;
  bool written = fsync(fd) == 0;
  if (close(fd) != 0) written = false;
  if (!written) {
    unlink(temp.c_str());
    return NTE_BAD_KEYSET;
  }
  int linked = link(temp.c_str(), path.c_str());
  int linkError = errno;
  unlink(temp.c_str());
  if (linked != 0) return linkError == EEXIST ? NTE_EXISTS : NTE_BAD_KEYSET;
  return 0;
}

std::map<std::string, HCRYPTPROV>& CachedCertificateKeys() {
  static std::map<std::string, HCRYPTPROV> cache;
  return cache;
}
std::mutex& CacheMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

HandleTable<ProvState>& Providers() {
  static HandleTable<ProvState> table(0x5A10000);
  return table;
}

std::u16string DefaultContainerName() {
  std::string name;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr)
    name = found->pw_name;
  if (name.empty()) name = "uid" + std::to_string(geteuid());
  // Login names are portable file-name characters; the escaping of the key path covers the rest.
  return std::u16string(name.begin(), name.end());
}

DWORD OpenProvider(LPCWSTR container, LPCWSTR provider, DWORD provType, DWORD flags, ProvPtr* out) {
  if ((flags & ~kKnownFlags) != 0) return NTE_BAD_FLAGS;
  const DWORD action = flags & (CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET);
  if (action != 0 && action != CRYPT_VERIFYCONTEXT && action != CRYPT_NEWKEYSET &&
      action != CRYPT_DELETEKEYSET)
    return NTE_BAD_FLAGS;

  if (zmr_token::IsTokenProvider(provider)) {
    if (provType != PROV_RSA_FULL) return NTE_PROV_TYPE_NO_MATCH;
    // Token keys are only used: made and removed with the token's own tools.
    if (action != 0) return NTE_BAD_FLAGS;
    if (container == nullptr || *container == 0) return NTE_BAD_KEYSET;
    auto state = std::make_shared<ProvState>();
    state->container = container;
    DWORD err = zmr_token::OpenKey(state->container, flags, &state->token);
    if (err != 0) return err;
    *out = std::move(state);
    return 0;
  }
  // An empty provider name is taken as the default provider, as a key-provider record without a
  // provider name means.
  if (provider != nullptr && *provider != 0) {
    std::u16string name(provider);
    if (!SameAsciiNoCase(name, MS_DEF_PROV_W) && !SameAsciiNoCase(name, MS_ENHANCED_PROV_W))
      return NTE_KEYSET_NOT_DEF;
    if (provType != PROV_RSA_FULL) return NTE_PROV_TYPE_NO_MATCH;
  } else if (provType != PROV_RSA_FULL) {
    return NTE_PROV_TYPE_NOT_DEF;
  }

  auto state = std::make_shared<ProvState>();
  if (action == CRYPT_VERIFYCONTEXT) {
    // A keyless context; a container name is meaningless with it.
    if (container != nullptr && *container != 0) return NTE_BAD_FLAGS;
    *out = std::move(state);
    return 0;
  }

  state->container =
      container != nullptr && *container != 0 ? std::u16string(container) : DefaultContainerName();
  std::string path = ZmrKeyPath(state->container);
  if (path.empty()) return NTE_BAD_KEYSET;

  if (action == CRYPT_DELETEKEYSET) {
    if (unlink(path.c_str()) != 0) return NTE_BAD_KEYSET;
    ContainerKeys().Drop(path);
    *out = nullptr;
    return 0;
  }
  if (action == CRYPT_NEWKEYSET) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) return NTE_EXISTS;
    DWORD err = CreateEmptyContainer(path);
    if (err != 0) return err;
    *out = std::move(state);
    return 0;
  }
  DWORD err = LoadContainerKey(path, &state->key);
  if (err != 0) return err;
  *out = std::move(state);
  return 0;
}

DWORD OpenCertificateKey(PCCERT_CONTEXT cert, DWORD acquireFlags, ProvPtr* out, DWORD* keySpec) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) ||
      size < sizeof(CRYPT_KEY_PROV_INFO))
    return CRYPT_E_NO_KEY_PROPERTY;
  // The record carries pointers into its own allocation: keep it aligned for them.
  std::vector<ULONG_PTR> record((size + sizeof(ULONG_PTR) - 1) / sizeof(ULONG_PTR));
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, record.data(), &size))
    return CRYPT_E_NO_KEY_PROPERTY;
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(record.data());
  DWORD flags = (acquireFlags & CRYPT_ACQUIRE_SILENT_FLAG) != 0 ? CRYPT_SILENT : 0;
  ProvPtr prov;
  DWORD err =
      OpenProvider(info->pwszContainerName, info->pwszProvName, info->dwProvType, flags, &prov);
  if (err != 0) return err;
  if (ContextPublicKey(*prov) == nullptr) return NTE_NO_KEY;
  if ((acquireFlags & CRYPT_ACQUIRE_COMPARE_KEY_FLAG) != 0) {
    const unsigned char* p = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert->cbCertEncoded));
    bool same = x != nullptr && EVP_PKEY_eq(X509_get0_pubkey(x), ContextPublicKey(*prov)) == 1;
    X509_free(x);
    if (!same) return NTE_BAD_PUBLIC_KEY;
  }
  *out = std::move(prov);
  if (keySpec != nullptr) *keySpec = info->dwKeySpec;
  return 0;
}

DWORD SignWithContext(const ProvState& prov, const EVP_MD* md, const BYTE* digest, size_t digestLen,
                      const Bytes* data, Bytes* signature) {
  if (prov.token) return zmr_token::Sign(*prov.token, md, digest, digestLen, data, signature);
  EVP_PKEY* key = prov.key.get();
  if (key == nullptr || std::get_deleter<ContainerKeyFree>(prov.key) == nullptr)
    return SignDigest(key, md, digest, digestLen, signature);
  // The context the key's last signature left, if it was for the same digest; a signature
  // running meanwhile on another thread makes its own.
  PkeyCtxPtr ctx;
  {
    std::lock_guard<std::mutex> lock(ExtrasMutex());
    auto it = Extras().find(key);
    if (it != Extras().end() && it->second.signerMd == md) ctx = std::move(it->second.idleSigner);
  }
  if (!ctx) ctx = NewSigningContext(key, md);
  if (!ctx) return NTE_BAD_KEY;
  const DWORD err = SignDigestWith(ctx.get(), digest, digestLen, signature);
  if (err != 0) return err;  // a context that failed once is not kept
  std::lock_guard<std::mutex> lock(ExtrasMutex());
  KeyExtras& extras = Extras()[key];
  if (!extras.idleSigner) {
    extras.idleSigner = std::move(ctx);
    extras.signerMd = md;
  }
  return 0;
}

EVP_PKEY* ContextPublicKey(const ProvState& prov) {
  return prov.token ? zmr_token::PublicKey(*prov.token) : prov.key.get();
}

}  // namespace hostcrypt

using namespace hostcrypt;

BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider,
                          DWORD dwProvType, DWORD dwFlags) {
  DWORD fault = 0;
  if (ZmrFaultFires("CryptAcquireContextW", &fault))
    return Fail(fault != 0 ? fault : NTE_BAD_KEYSET);
  if (phProv == nullptr && (dwFlags & CRYPT_DELETEKEYSET) == 0)
    return Fail(ERROR_INVALID_PARAMETER);
  ProvPtr prov;
  DWORD err = OpenProvider(szContainer, szProvider, dwProvType, dwFlags, &prov);
  if (err != 0) return Fail(err);
  if ((dwFlags & CRYPT_DELETEKEYSET) != 0) {
    // No context remains after a deletion; the handle is not to be released.
    if (phProv != nullptr) *phProv = 0;
    return TRUE;
  }
  *phProv = Providers().Add(std::move(prov));
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  // The context goes away even when a fault is armed, so that fault tests leak nothing.
  ProvPtr prov = Providers().Remove(hProv);
  DWORD fault = 0;
  if (ZmrFaultFires("CryptReleaseContext", &fault)) return Fail(fault != 0 ? fault : NTE_BAD_UID);
  if (!prov) return Fail(NTE_BAD_UID);
  if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
  return TRUE;
}

// Caching (CRYPT_ACQUIRE_CACHE_FLAG, or a record asking for it with
// CRYPT_ACQUIRE_USE_PROV_INFO_FLAG) keeps one context per certificate and container for the life of
// the process, where Windows frees it with the certificate context; the caller must not release it
// in either case.
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                       DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey) {
  DWORD fault = 0;
  if (ZmrFaultFires("CryptAcquireCertificatePrivateKey", &fault))
    return Fail(fault != 0 ? fault : CRYPT_E_NO_KEY_PROPERTY);
  if (pCert == nullptr || pCert->pbCertEncoded == nullptr || phCryptProvOrNCryptKey == nullptr ||
      pvParameters != nullptr)
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  constexpr DWORD kSupported = CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_USE_PROV_INFO_FLAG |
                               CRYPT_ACQUIRE_COMPARE_KEY_FLAG | CRYPT_ACQUIRE_NO_HEALING |
                               CRYPT_ACQUIRE_SILENT_FLAG;
  if ((dwFlags & ~kSupported) != 0) return Fail(NTE_BAD_FLAGS);

  bool cache = (dwFlags & CRYPT_ACQUIRE_CACHE_FLAG) != 0;
  if (!cache && (dwFlags & CRYPT_ACQUIRE_USE_PROV_INFO_FLAG) != 0) {
    DWORD size = 0;
    if (CertGetCertificateContextProperty(pCert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) &&
        size >= sizeof(CRYPT_KEY_PROV_INFO)) {
      std::vector<ULONG_PTR> record((size + sizeof(ULONG_PTR) - 1) / sizeof(ULONG_PTR));
      if (CertGetCertificateContextProperty(pCert, CERT_KEY_PROV_INFO_PROP_ID, record.data(),
                                            &size))
        cache = (reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(record.data())->dwFlags &
                 CERT_SET_KEY_CONTEXT_PROP_ID) != 0;
    }
  }

  ProvPtr prov;
  DWORD keySpec = 0;
  DWORD err = OpenCertificateKey(pCert, dwFlags, &prov, &keySpec);
  if (err != 0) return Fail(err);

  HCRYPTPROV handle = 0;
  if (cache) {
    std::string id(reinterpret_cast<const char*>(pCert->pbCertEncoded), pCert->cbCertEncoded);
    id.push_back('\0');
    id.append(reinterpret_cast<const char*>(prov->container.data()),
              prov->container.size() * sizeof(char16_t));
    std::lock_guard<std::mutex> lock(CacheMutex());
    auto& cached = CachedCertificateKeys();
    auto it = cached.find(id);
    if (it != cached.end() && Providers().Find(it->second)) {
      handle = it->second;
    } else {
      handle = Providers().Add(std::move(prov));
      cached[id] = handle;
    }
  } else {
    handle = Providers().Add(std::move(prov));
  }
  *phCryptProvOrNCryptKey = handle;
  if (pdwKeySpec != nullptr) *pdwKeySpec = keySpec;
  if (pfCallerFreeProvOrNCryptKey != nullptr) *pfCallerFreeProvOrNCryptKey = cache ? FALSE : TRUE;
  return TRUE;
}

namespace {

struct PubkeyFree {
  void operator()(X509_PUBKEY* k) const { X509_PUBKEY_free(k); }
};

// The DER SubjectPublicKeyInfo of a CryptoAPI record; false when the record cannot be written.
bool EncodePublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info, Bytes* out) {
  if (info.Algorithm.pszObjId == nullptr || info.PublicKey.cUnusedBits > 7 ||
      (info.PublicKey.cbData != 0 && info.PublicKey.pbData == nullptr))
    return false;
  // SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier,
  //                                    subjectPublicKey BIT STRING } (RFC 5280 4.1.2.7)
  DerWriter writer(out);
  {
    DerWriter spki(writer, 0x30);
    {
      DerWriter alg(spki, 0x30);
      if (!AddOid(alg, info.Algorithm.pszObjId)) return false;
      if (info.Algorithm.Parameters.cbData != 0 && info.Algorithm.Parameters.pbData != nullptr)
        alg.AddBytes(info.Algorithm.Parameters.pbData, info.Algorithm.Parameters.cbData);
    }
    DerWriter bits(spki, 0x03);
    bits.AddByte(static_cast<BYTE>(info.PublicKey.cUnusedBits));
    bits.AddBytes(info.PublicKey.pbData, info.PublicKey.cbData);
  }
  return !writer.Failed();
}

std::unique_ptr<EVP_PKEY, PkeyFree> DecodePublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info) {
  Bytes der;
  if (!EncodePublicKeyInfo(info, &der) || der.size() > static_cast<size_t>(LONG_MAX))
    return nullptr;
  const unsigned char* p = der.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  if (key != nullptr && p != der.data() + der.size()) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}

std::unique_ptr<ExportedKey> MakeExportedKey(EVP_PKEY* publicKey) {
  X509_PUBKEY* raw = nullptr;
  if (X509_PUBKEY_set(&raw, publicKey) != 1) return nullptr;
  std::unique_ptr<X509_PUBKEY, PubkeyFree> pub(raw);
  ASN1_OBJECT* oid = nullptr;
  const unsigned char* keyBits = nullptr;
  int keyLength = 0;
  X509_ALGOR* alg = nullptr;
  if (X509_PUBKEY_get0_param(&oid, &keyBits, &keyLength, &alg, pub.get()) != 1 || oid == nullptr)
    return nullptr;
  char dotted[128];
  const int dottedLength = OBJ_obj2txt(dotted, sizeof dotted, oid, 1);
  if (dottedLength <= 0 || dottedLength >= static_cast<int>(sizeof dotted)) return nullptr;
  // The parameters are what follows the identifier inside the AlgorithmIdentifier.
  unsigned char* algDer = nullptr;
  const int algLength = i2d_X509_ALGOR(alg, &algDer);
  if (algLength <= 0) return nullptr;
  Bytes algBytes(algDer, algDer + algLength);
  OPENSSL_free(algDer);
  Bytes params;
  {
    const size_t whole = DerElementLength(algBytes.data(), algBytes.size());
    size_t header = 2;
    if (whole == 0 || algBytes.size() < 2) return nullptr;
    if ((algBytes[1] & 0x80) != 0) header += algBytes[1] & 0x7F;
    const size_t oidLength = DerElementLength(algBytes.data() + header, whole - header);
    if (oidLength == 0) return nullptr;
    params.assign(algBytes.begin() + static_cast<std::ptrdiff_t>(header + oidLength),
                  algBytes.begin() + static_cast<std::ptrdiff_t>(whole));
  }

  auto out = std::make_unique<ExportedKey>();
  out->dotted.assign(dotted, static_cast<size_t>(dottedLength));
  out->params = std::move(params);
  out->bits.assign(keyBits, keyBits + keyLength);
  return out;
}

bool SameBlob(const BYTE* a, DWORD an, const BYTE* b, DWORD bn) {
  return an == bn && (an == 0 || (a != nullptr && b != nullptr && std::memcmp(a, b, an) == 0));
}

// The same algorithm identifier and key bits; the parameters are not looked at.
bool SameAlgorithmAndBits(const CERT_PUBLIC_KEY_INFO& a, const CERT_PUBLIC_KEY_INFO& b) {
  return a.Algorithm.pszObjId != nullptr && b.Algorithm.pszObjId != nullptr &&
         std::strcmp(a.Algorithm.pszObjId, b.Algorithm.pszObjId) == 0 &&
         a.PublicKey.cUnusedBits == b.PublicKey.cUnusedBits &&
         SameBlob(a.PublicKey.pbData, a.PublicKey.cbData, b.PublicKey.pbData, b.PublicKey.cbData);
}

bool SameRecord(const CERT_PUBLIC_KEY_INFO& a, const CERT_PUBLIC_KEY_INFO& b) {
  return SameAlgorithmAndBits(a, b) &&
         SameBlob(a.Algorithm.Parameters.pbData, a.Algorithm.Parameters.cbData,
                  b.Algorithm.Parameters.pbData, b.Algorithm.Parameters.cbData);
}

// A container key's record is made once and kept until the key goes (see ContainerKeyFree);
// a token's key is exported afresh, as the token code owns it.
std::shared_ptr<const ExportedKey> ExportKey(EVP_PKEY* key, bool keep) {
  if (!keep) return MakeExportedKey(key);
  {
    std::lock_guard<std::mutex> lock(ExtrasMutex());
    auto it = Extras().find(key);
    if (it != Extras().end() && it->second.exported) return it->second.exported;
  }
  std::shared_ptr<const ExportedKey> made = MakeExportedKey(key);
  if (!made) return nullptr;
  std::lock_guard<std::mutex> lock(ExtrasMutex());
  std::shared_ptr<const ExportedKey>& kept = Extras()[key].exported;
  if (!kept) kept = std::move(made);
  return kept;
}

}  // namespace

// The public half of a context's key as a certificate would carry it: the record, then the
// algorithm's identifier text, its parameters and the key's bits in the same block.
BOOL CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey,
                              DWORD dwKeySpec, DWORD dwCertEncodingType,
                              PCERT_PUBLIC_KEY_INFO pInfo, DWORD* pcbInfo) {
  DWORD fault = 0;
  if (ZmrFaultFires("CryptExportPublicKeyInfo", &fault))
    return Fail(fault != 0 ? fault : NTE_BAD_KEY);
  if (pcbInfo == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) return Fail(ERROR_FILE_NOT_FOUND);
  ProvPtr prov = Providers().Find(static_cast<ULONG_PTR>(hCryptProvOrNCryptKey));
  if (!prov) return Fail(NTE_BAD_UID);
  // One key serves as both kinds in our containers; a keyless context has neither.
  EVP_PKEY* publicKey = ContextPublicKey(*prov);
  if (publicKey == nullptr || (dwKeySpec != AT_SIGNATURE && dwKeySpec != AT_KEYEXCHANGE))
    return Fail(NTE_NO_KEY);

  const std::shared_ptr<const ExportedKey> exported = ExportKey(publicKey, !prov->token);
  if (exported == nullptr) return Fail(NTE_BAD_KEY);
  const std::string& dotted = exported->dotted;
  const Bytes& params = exported->params;
  const Bytes& bits = exported->bits;
  const size_t dottedLength = dotted.size();
  const size_t keyLength = bits.size();

  const size_t total = sizeof(CERT_PUBLIC_KEY_INFO) + dottedLength + 1 + params.size() + keyLength;
  if (total > 0xFFFFFFFFu) return Fail(NTE_BAD_KEY);
  if (pInfo == nullptr) {
    *pcbInfo = static_cast<DWORD>(total);
    return TRUE;
  }
  if (*pcbInfo < total) {
    *pcbInfo = static_cast<DWORD>(total);
    return Fail(ERROR_MORE_DATA);
  }
  BYTE* at = reinterpret_cast<BYTE*>(pInfo) + sizeof(CERT_PUBLIC_KEY_INFO);
  *pInfo = CERT_PUBLIC_KEY_INFO{};
  std::memcpy(at, dotted.c_str(), dottedLength + 1);
  pInfo->Algorithm.pszObjId = reinterpret_cast<LPSTR>(at);
  at += dottedLength + 1;
  if (!params.empty()) {
    std::memcpy(at, params.data(), params.size());
    pInfo->Algorithm.Parameters.pbData = at;
    pInfo->Algorithm.Parameters.cbData = static_cast<DWORD>(params.size());
    at += params.size();
  }
  if (keyLength > 0) std::memcpy(at, bits.data(), keyLength);
  pInfo->PublicKey.pbData = keyLength > 0 ? at : nullptr;
  pInfo->PublicKey.cbData = static_cast<DWORD>(keyLength);
  pInfo->PublicKey.cUnusedBits = 0;
  *pcbInfo = static_cast<DWORD>(total);
  return TRUE;
}

// Equal keys, however their records are written (parameters left out or given as NULL, an
// integer with a leading zero): compared as keys when both decode, else byte for byte.
BOOL CertComparePublicKeyInfo(DWORD, PCERT_PUBLIC_KEY_INFO pPublicKey1,
                              PCERT_PUBLIC_KEY_INFO pPublicKey2) {
  if (pPublicKey1 == nullptr || pPublicKey2 == nullptr) return FALSE;
  // The same record byte for byte is the same key; decoding (slow in OpenSSL) only tells
  // differently written records apart.
  if (SameRecord(*pPublicKey1, *pPublicKey2)) return TRUE;
  auto first = DecodePublicKeyInfo(*pPublicKey1);
  auto second = DecodePublicKeyInfo(*pPublicKey2);
  if (first && second) return EVP_PKEY_eq(first.get(), second.get()) == 1 ? TRUE : FALSE;
  return SameAlgorithmAndBits(*pPublicKey1, *pPublicKey2) ? TRUE : FALSE;
}
