// Host certificate stores. The current user's system stores are folders (see host_paths.h): one
// certificate per *.cer or *.crt file, DER or PEM, in byte order of the file names. A store is a
// snapshot taken when it is opened; decoded certificates are kept per process. An unchanged file
// costs one stat: a file is read again when its device, inode, size or times change, and while it
// is young (see SettledAt) it is read each time and its bytes compared. Memory stores hold
// what this layer adds to them (the certificates of a message). Not provided: adding to or
// deleting from system stores, other store locations, CRLs and CTLs.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/host/crypt32/cert_internal.h"
#include "platform/host/base/fault.h"
#include "platform/host/base/host_paths.h"

namespace zmr_host {

struct Store {
  std::uint32_t magic = 0;
  std::atomic<int> refs{1};  // the handle, plus one per live context of the store
  bool open = true;
  std::vector<Context*> certs;  // each holds one reference owned by the store
  std::mutex mutex;
};

namespace {

constexpr std::uint32_t kStoreMagic = 0x53544F52;  // "STOR"

Store* StoreOf(HCERTSTORE h) {
  auto* s = static_cast<Store*>(h);
  return s != nullptr && s->magic == kStoreMagic && s->open ? s : nullptr;
}

using CachedFile = FileCacheEntry<std::shared_ptr<const CertData>>;  // null: no certificate

std::mutex gCacheMutex;
std::map<std::string, std::map<std::string, CachedFile>>& Cache() {
  static auto* cache = new std::map<std::string, std::map<std::string, CachedFile>>;
  return *cache;
}

// Far more than any certificate: a bigger file is none.
constexpr size_t kMaxCertFile = 1 << 20;

bool CertExtension(const std::string& name) {
  if (name.size() < 5 || name[0] == '.') return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".cer" || ext == ".crt";
}

std::shared_ptr<const CertData> DecodeFile(const std::string& path, const std::string& bytes) {
  size_t start = bytes.find_first_not_of(" \t\r\n");
  DWORD err = 0;
  std::shared_ptr<CertData> data;
  if (start != std::string::npos && bytes.compare(start, 10, "-----BEGIN") == 0) {
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    X509* x = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (x == nullptr) return nullptr;
    unsigned char* der = nullptr;
    int n = i2d_X509(x, &der);
    X509_free(x);
    if (n <= 0) return nullptr;
    data = DecodeCertificate(der, static_cast<size_t>(n), &err);
    OPENSSL_free(der);
  } else {
    data = DecodeCertificate(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), &err);
  }
  if (data) data->sourcePath = path;
  return data;
}

// The certificates of a store folder in store order; false with *error when the folder exists
// but cannot be read. A missing folder is an empty store unless mustExist.
bool ScanFolder(const std::string& dir, bool mustExist,
                std::vector<std::shared_ptr<const CertData>>* out, DWORD* error) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT && !mustExist) return true;
    *error = errno == ENOENT    ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND)
             : errno == ENOTDIR ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
                                : static_cast<DWORD>(ERROR_ACCESS_DENIED);
    return false;
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (CertExtension(name)) names.push_back(name);
  }
  bool readFailed = errno != 0;
  closedir(d);
  if (readFailed) {
    *error = ERROR_ACCESS_DENIED;
    return false;
  }
  std::sort(names.begin(), names.end());

  std::lock_guard<std::mutex> lock(gCacheMutex);
  auto& cache = Cache()[dir];
  std::map<std::string, CachedFile> next;
  for (const auto& name : names) {
    std::string path = dir + name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto it = cache.find(name);
    CachedFile entry;
    if (it != cache.end() && it->second.ConfirmedBy(st)) {
      entry = std::move(it->second);
    } else {
      FileSnapshot<> snap;
      if (ReadSnapshot(path, kMaxCertFile, &snap) != SnapshotError::none) continue;
      if (it != cache.end() && it->second.Matches(snap))
        entry.value = std::move(it->second.value);
      else
        entry.value = DecodeFile(path, snap.bytes);
      entry.Record(std::move(snap));
    }
    if (entry.value) out->push_back(entry.value);
    next.emplace(name, std::move(entry));
  }
  cache.swap(next);
  return true;
}

Store* NewStore() {
  auto* s = new Store;
  s->magic = kStoreMagic;
  return s;
}

void Append(Store* s, std::shared_ptr<const CertData> data) {
  std::lock_guard<std::mutex> lock(s->mutex);
  Context* c = NewContext(std::move(data), s, s->certs.size());
  s->certs.push_back(c);
}

// The context after prev in s (the first when prev is null), duplicated; prev is released.
PCCERT_CONTEXT Next(Store* s, PCCERT_CONTEXT prev, bool (*match)(const Context*, const void*),
                    const void* para) {
  Context* p = ContextOf(prev);
  size_t i = 0;
  bool foreign = prev != nullptr && (p == nullptr || p->store != s);
  if (p != nullptr && !foreign) i = p->index + 1;
  CertFreeCertificateContext(prev);
  if (foreign) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  std::vector<Context*> certs;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    certs = s->certs;
  }
  for (; i < certs.size(); ++i) {
    if (match == nullptr || match(certs[i], para))
      return CertDuplicateCertificateContext(&certs[i]->cert);
  }
  SetLastError(CRYPT_E_NOT_FOUND);
  return nullptr;
}

bool SubjectContains(const Context* c, const void* para) {
  const auto* needle = static_cast<const std::u16string*>(para);
  std::u16string subject;
  const CERT_NAME_BLOB& blob = c->data->info.Subject;
  if (!FormatName(blob.pbData, blob.cbData, CERT_SIMPLE_NAME_STR, &subject)) return false;
  for (char16_t& ch : subject) ch = FoldCase(ch);
  return subject.find(*needle) != std::u16string::npos;
}

}  // namespace

void RetainStore(Store* store) { store->refs.fetch_add(1); }

void ReleaseStore(Store* store) {
  if (store->refs.fetch_sub(1) == 1) {
    store->magic = 0;
    delete store;
  }
}

HCERTSTORE NewMemoryStore() { return NewStore(); }

bool AddEncodedToMemoryStore(HCERTSTORE h, const BYTE* der, size_t n, DWORD* error) {
  Store* s = StoreOf(h);
  if (s == nullptr) {
    *error = static_cast<DWORD>(E_INVALIDARG);
    return false;
  }
  auto data = DecodeCertificate(der, n, error);
  if (!data) return false;
  Append(s, std::move(data));
  return true;
}

}  // namespace zmr_host

using namespace zmr_host;

// CERT_STORE_PROV_MEMORY (an empty store) and CERT_STORE_PROV_SYSTEM_W with
// CERT_SYSTEM_STORE_CURRENT_USER and a store name (any case; "MY" is the personal store).
HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                         HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags, const void* pvPara) {
  DWORD err = 0;
  if (ZmrFaultFires("CertOpenStore", &err)) {
    SetLastError(err != 0 ? err : static_cast<DWORD>(ERROR_ACCESS_DENIED));
    return nullptr;
  }
  try {
    if (lpszStoreProvider == CERT_STORE_PROV_MEMORY) return NewStore();
    if (lpszStoreProvider != CERT_STORE_PROV_SYSTEM_W) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    const auto* name = static_cast<LPCWSTR>(pvPara);
    if (name == nullptr || name[0] == 0 ||
        (dwFlags & 0x00FF0000) != CERT_SYSTEM_STORE_CURRENT_USER) {
      SetLastError(static_cast<DWORD>(E_INVALIDARG));
      return nullptr;
    }
    std::string folder;
    for (const WCHAR* p = name; *p != 0; ++p) {
      if (*p >= 0x80) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
      }
      folder += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    std::vector<std::shared_ptr<const CertData>> certs;
    if (!ScanFolder(ZmrStoreDir(folder.c_str()), (dwFlags & CERT_STORE_OPEN_EXISTING_FLAG) != 0,
                    &certs, &err)) {
      SetLastError(err);
      return nullptr;
    }
    Store* s = NewStore();
    s->certs.reserve(certs.size());
    for (auto& c : certs) Append(s, std::move(c));
    return s;
  } catch (const std::bad_alloc&) {
    SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
    return nullptr;
  }
}

// The store's contexts stay valid until they are freed. With CERT_CLOSE_STORE_CHECK_FLAG, FALSE
// and CRYPT_E_PENDING_CLOSE tell that some are still in use (the store is closed all the same).
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
  DWORD err = 0;
  if (ZmrFaultFires("CertCloseStore", &err)) {
    SetLastError(err != 0 ? err : static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  if (hCertStore == nullptr) return TRUE;
  Store* s = StoreOf(hCertStore);
  if (s == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  std::vector<Context*> certs;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->open = false;
    certs.swap(s->certs);
  }
  bool pending = false;
  for (Context* c : certs) {
    if (c->refs.load() > 1) pending = true;
    CertFreeCertificateContext(&c->cert);
  }
  ReleaseStore(s);
  if (pending && (dwFlags & CERT_CLOSE_STORE_CHECK_FLAG)) {
    SetLastError(CRYPT_E_PENDING_CLOSE);
    return FALSE;
  }
  return TRUE;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
  DWORD err = 0;
  if (ZmrFaultFires("CertEnumCertificatesInStore", &err)) {
    CertFreeCertificateContext(pPrevCertContext);
    SetLastError(err != 0 ? err : CRYPT_E_NOT_FOUND);
    return nullptr;
  }
  Store* s = StoreOf(hCertStore);
  if (s == nullptr) {
    CertFreeCertificateContext(pPrevCertContext);
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  return Next(s, pPrevCertContext, nullptr, nullptr);
}

// CERT_FIND_ANY, and CERT_FIND_SUBJECT_STR_W: the subject in CERT_SIMPLE_NAME_STR form contains
// the text, case folded.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                          DWORD dwFindFlags, DWORD dwFindType,
                                          const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext) {
  DWORD err = 0;
  if (ZmrFaultFires("CertFindCertificateInStore", &err)) {
    CertFreeCertificateContext(pPrevCertContext);
    SetLastError(err != 0 ? err : CRYPT_E_NOT_FOUND);
    return nullptr;
  }
  Store* s = StoreOf(hCertStore);
  if (s == nullptr) {
    CertFreeCertificateContext(pPrevCertContext);
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  try {
    if (dwFindType == CERT_FIND_ANY) return Next(s, pPrevCertContext, nullptr, nullptr);
    if (dwFindType == CERT_FIND_SUBJECT_STR_W && pvFindPara != nullptr) {
      std::u16string needle(static_cast<LPCWSTR>(pvFindPara));
      for (char16_t& ch : needle) ch = FoldCase(ch);
      return Next(s, pPrevCertContext, SubjectContains, &needle);
    }
  } catch (const std::bad_alloc&) {
    SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
    return nullptr;
  }
  CertFreeCertificateContext(pPrevCertContext);
  SetLastError(static_cast<DWORD>(E_INVALIDARG));
  return nullptr;
}
