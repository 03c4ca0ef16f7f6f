// Host certificate stores. The current user's system stores are folders (see host_paths.h): one
// certificate per *.cer or *.crt file, DER or PEM, in byte order of the file names. A store is a
// snapshot taken when it is opened; decoded certificates are kept per process. A folder that the
// kernel watches for us (change_watch.h) is scanned again only after it told of a change to a
// certificate file or to the folder or the way to it; any other folder is scanned at each
// open. In a scan an unchanged file costs one stat: a file is read again when its device, inode,
// size or times change, and while it is young (see SettledAt) it is read each time and its bytes
// compared by their digest. Memory stores hold what this layer adds to them (the certificates of
// a message). Not provided: adding to or deleting from system stores, other store locations, CRLs
// and CTLs.
//
// A new process takes the certificates of unchanged files from the folder's index
// (store_index.h) and decodes each when first needed; a lookup by the leading bytes of a serial
// goes through a table of the scan's serials (serial_table.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host/crypt32/cert_internal.h"
#include "platform/host/base/change_watch.h"
#include "platform/host/base/fault.h"
#include "platform/host/base/host_paths.h"
#include "platform/host/crypt32/serial_table.h"
#include "platform/host/crypt32/store_index.h"
#include "platform/serial_lookup.h"

namespace zmr_host {

using CertList = std::vector<std::shared_ptr<const CertData>>;

// A serial number as a value, least significant byte first: the bytes that only repeat the sign
// are left out, as integers are compared.
CRYPT_INTEGER_BLOB SerialValue(const CRYPT_INTEGER_BLOB& serial) {
  DWORD n = serial.cbData;
  const BYTE* p = serial.pbData;
  while (n > 1 && ((p[n - 1] == 0x00 && p[n - 2] < 0x80) || (p[n - 1] == 0xFF && p[n - 2] >= 0x80)))
    --n;
  return {n, serial.pbData};
}

bool SameValue(const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b) {
  return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

std::uint64_t HashOf(const CRYPT_INTEGER_BLOB& value) {
  std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (DWORD i = 0; i < value.cbData; ++i) h = (h ^ value.pbData[i]) * 0x100000001b3ULL;
  return h;
}

// The subjects of a folder's certificates in one form, side by side in store order: a walk that
// reads one per certificate touches a few contiguous bytes, not each certificate's records, which
// lie apart on the heap.
class SubjectTexts {
 public:
  // Formats the subject of each certificate of list; a position whose certificate does not decode
  // or whose subject is no Name has none. Throws std::bad_alloc.
  template <typename List>
  SubjectTexts(const List& list, size_t n, bool folded) : starts_(n + 1), has_(n) {
    std::u16string text;
    for (size_t i = 0; i < n; ++i) {
      starts_[i] = chars_.size();
      const CertData* data = list.Data(i);
      if (data == nullptr || !data->FormatSubject(folded, &text)) continue;
      has_[i] = 1;
      chars_.insert(chars_.end(), text.begin(), text.end());
    }
    starts_[n] = chars_.size();
    chars_.shrink_to_fit();
  }

  bool At(size_t i, std::u16string_view* text) const {
    if (has_[i] == 0) return false;
    *text = std::u16string_view(chars_.data() + starts_[i], starts_[i + 1] - starts_[i]);
    return true;
  }

 private:
  std::vector<char16_t> chars_;
  std::vector<size_t> starts_;
  std::vector<std::uint8_t> has_;
};

class FolderList {
 public:
  std::vector<std::shared_ptr<const FolderCert>> certs;

  // Gathers the serial numbers once certs is complete, side by side and least significant byte
  // first as CERT_INFO holds them: lookups by serial read these, never the certificates, which
  // lie apart on the heap and are decoded only when needed.
  void Seal() {
    decoded_ = std::make_unique<std::atomic<const CertData*>[]>(certs.size());
    size_t total = 0;
    for (const auto& c : certs) total += c->SerialSize();
    serialBytes_.resize(total);
    serials_.resize(certs.size());
    size_t at = 0;
    for (size_t i = 0; i < certs.size(); ++i) {
      const FolderCert& c = *certs[i];
      const size_t n = c.SerialSize();
      std::reverse_copy(c.SerialBytes(), c.SerialBytes() + n, serialBytes_.begin() + at);
      serials_[i] = {static_cast<DWORD>(n), n != 0 ? serialBytes_.data() + at : nullptr};
      at += n;
    }
  }

  // The certificate at position i, decoded now if it was not yet; null when it does not decode.
  // Throws std::bad_alloc. A walk over a large store reads the certificates decoded before side
  // by side here, not through each one's record, which lie apart on the heap.
  const CertData* Data(size_t i) const {
    if (const CertData* data = decoded_[i].load(std::memory_order_acquire)) return data;
    const CertData* data = certs[i]->Data();
    decoded_[i].store(data, std::memory_order_release);
    return data;
  }

  // The subject of the certificate at position i in CERT_X500_NAME_STR form, or (folded) in
  // CERT_SIMPLE_NAME_STR form case folded; false when it has none. The first call makes the
  // texts of every position. Throws std::bad_alloc.
  bool Subject(size_t i, bool folded, std::u16string_view* text) const {
    std::atomic<const SubjectTexts*>& slot = folded ? folded_ : x500_;
    const SubjectTexts* texts = slot.load(std::memory_order_acquire);
    if (texts == nullptr) {
      std::lock_guard<std::mutex> lock(textsMutex_);
      std::unique_ptr<const SubjectTexts>& owner = folded ? foldedOwner_ : x500Owner_;
      if (!owner) owner = std::make_unique<const SubjectTexts>(*this, certs.size(), folded);
      texts = owner.get();
      slot.store(texts, std::memory_order_release);
    }
    return texts->At(i, text);
  }

  // Calls found(i) for the position of each certificate whose serial may have this value
  // (value, as SerialValue gives it), in store order from start, until it answers true.
  template <typename Found>
  void WithSerial(const CRYPT_INTEGER_BLOB& value, size_t start, Found found) const {
    std::call_once(indexOnce_, [this] {
      bySerial_.reserve(serials_.size());
      for (size_t i = 0; i < serials_.size(); ++i)
        bySerial_.push_back({HashOf(SerialValue(serials_[i])), i});
      std::sort(bySerial_.begin(), bySerial_.end());
    });
    const std::uint64_t h = HashOf(value);
    for (auto it = std::lower_bound(bySerial_.begin(), bySerial_.end(), std::make_pair(h, start));
         it != bySerial_.end() && it->first == h; ++it) {
      if (found(it->second)) return;
    }
  }

  // The first position from start whose serial matches one of the patterns, or SerialTable::npos.
  size_t FirstMatching(const ZmrSerialPattern* patterns, DWORD count, size_t start) const {
    size_t first = SerialTable::npos;
    if (start == 0) {
      std::call_once(tableOnce_, [this] { table_ = std::make_unique<SerialTable>(serials_); });
      for (DWORD k = 0; k < count; ++k) {
        size_t at = SerialTable::npos;
        if (table_->First(patterns[k], &at)) {
          first = std::min(first, at);
          continue;
        }
        // Too loose a pattern for the table: a walk up to the best position so far.
        for (size_t i = 0; i < std::min(first, serials_.size()); ++i) {
          if (ZmrSerialMatches(serials_[i], patterns[k])) {
            first = i;
            break;
          }
        }
      }
      return first;
    }
    for (size_t i = start; i < serials_.size(); ++i) {
      for (DWORD k = 0; k < count; ++k) {
        if (ZmrSerialMatches(serials_[i], patterns[k])) return i;
      }
    }
    return first;
  }

 private:
  std::vector<BYTE> serialBytes_;
  std::vector<CRYPT_INTEGER_BLOB> serials_;
  std::unique_ptr<std::atomic<const CertData*>[]> decoded_;
  mutable std::once_flag indexOnce_;
  mutable std::vector<std::pair<std::uint64_t, size_t>> bySerial_;  // (hash of serial, position)
  mutable std::once_flag tableOnce_;
  mutable std::unique_ptr<SerialTable> table_;
  mutable std::mutex textsMutex_;
  mutable std::unique_ptr<const SubjectTexts> x500Owner_, foldedOwner_;
  mutable std::atomic<const SubjectTexts*> x500_{nullptr}, folded_{nullptr};
};

struct Store {
  std::uint32_t magic = 0;
  std::atomic<int> refs{1};  // the handle, plus one per live context of the store
  bool open = true;
  // In store order: the folder's certificates, shared with every store opened on the same scan,
  // then the store's own (a memory store's, or the tokens' after the files of "MY"). A context is
  // made for a certificate each time the enumeration reaches it.
  std::shared_ptr<const FolderList> files;
  size_t fileCount = 0;
  CertList certs;
  bool fixed = false;  // a system store's list never changes once it is open; a memory store's may
  std::mutex mutex;
};

namespace {

constexpr std::uint32_t kStoreMagic = 0x53544F52;  // "STOR"

Store* StoreOf(HCERTSTORE h) {
  auto* s = static_cast<Store*>(h);
  return s != nullptr && s->magic == kStoreMagic && s->open ? s : nullptr;
}

// Far more than any certificate: a bigger file is none.
constexpr size_t kMaxCertFile = 1 << 20;

// What this process knows of one store folder.
struct FolderCache {
  std::map<std::string, CachedFile> files;
  std::shared_ptr<const FolderList> certs;  // of the last scan
  WatchMark watch;                          // taken before the last scan
  bool scanned = false;
  bool indexLoaded = false;
  FolderListing listing;  // as the index says
};

std::mutex gCacheMutex;
std::map<std::string, FolderCache>& Cache() {
  static auto* cache = new std::map<std::string, FolderCache>;
  return *cache;
}

std::shared_ptr<const FolderCert> DecodeFile(const std::string& path, const std::string& bytes) {
  std::shared_ptr<CertData> data = DecodeFileBytes(path, bytes);
  if (!data) return nullptr;
  return std::make_shared<const FolderCert>(std::move(data));
}

struct FileStatus {
  struct stat st {};
  bool ok = false;
};

// The status of each named file in the folder. In a big folder the calls, most of a first scan's
// time, are shared out between threads; a thread that cannot be started leaves its share to
// this one.
std::vector<FileStatus> StatusesOf(int dirFd, const std::vector<std::string>& names) {
  std::vector<FileStatus> out(names.size());
  auto statRange = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      out[i].ok = fstatat(dirFd, names[i].c_str(), &out[i].st, 0) == 0;
  };
  constexpr std::size_t kPerThread = 1024;
  constexpr unsigned kMaxThreads = 8;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads =
      std::min<std::size_t>({cores, kMaxThreads, (names.size() + kPerThread - 1) / kPerThread});
  if (threads <= 1) {
    statRange(0, names.size());
    return out;
  }
  const std::size_t chunk = (names.size() + threads - 1) / threads;
  // Reserved first: no growth may throw while threads run.
  std::vector<std::thread> helpers;
  helpers.reserve(threads);
  std::vector<std::size_t> leftOver;  // chunks whose thread did not start: this thread's
  leftOver.reserve(threads);
  for (std::size_t t = 1; t < threads; ++t) {
    const std::size_t from = t * chunk;
    const std::size_t to = std::min(names.size(), from + chunk);
    if (from >= to) break;
    try {
      helpers.emplace_back(statRange, from, to);
    } catch (const std::system_error&) {
      leftOver.push_back(t);
    }
  }
  statRange(0, std::min(names.size(), chunk));
  for (std::size_t t : leftOver) statRange(t * chunk, std::min(names.size(), (t + 1) * chunk));
  for (std::thread& h : helpers) h.join();
  return out;
}

// Scans the folder into cache; false with *error when the folder exists but cannot be read. A
// missing folder is an empty store unless mustExist.
bool ScanFolder(const std::string& dir, const std::string& indexPath, bool mustExist,
                FolderCache* cache, DWORD* error) {
  auto list = std::make_shared<FolderList>();
  auto* out = &list->certs;
  cache->certs = std::make_shared<const FolderList>();
  cache->scanned = false;
  cache->watch = WatchPath(dir, CertExtension);
  const bool watched = cache->watch.id != 0;
  // Taken before the folder is looked at: any later change gives it a later change time.
  timespec listedAt{};
  clock_gettime(CLOCK_REALTIME, &listedAt);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT && !mustExist) return true;
    *error = errno == ENOENT    ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND)
             : errno == ENOTDIR ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
                                : static_cast<DWORD>(ERROR_ACCESS_DENIED);
    return false;
  }
  const int dirFd = dirfd(d);
  struct stat dirSt {};
  FolderListing listing;
  listing.complete = fstat(dirFd, &dirSt) == 0;
  listing.stamp = StampOf(dirSt);
  auto& files = cache->files;
  if (!cache->indexLoaded && !indexPath.empty()) {
    LoadIndex(indexPath, dir, &files, &cache->listing);
    cache->indexLoaded = true;
  }
  std::vector<std::string> names;
  // A link's target lies outside the watched folder: its changes would go unseen.
  bool linked = false;
  if (watched && listing.complete && cache->listing == listing) {
    // The folder has kept the status it had when the index listed all of it: the same names.
    names.reserve(files.size());
    for (const auto& entry : files) names.push_back(entry.first);
  } else {
    errno = 0;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (!CertExtension(name)) continue;
      if (e->d_type != DT_REG) linked = true;
      names.push_back(std::move(name));
    }
    if (errno != 0) {
      closedir(d);
      *error = ERROR_ACCESS_DENIED;
      return false;
    }
    std::sort(names.begin(), names.end());
  }
  // Whether the index, as it was loaded or last saved, still says what this scan found.
  bool indexCurrent = true;
  std::map<std::string, CachedFile> next;
  auto hint = files.begin();
  const std::vector<FileStatus> statuses = StatusesOf(dirFd, names);
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string& name = names[k];
    if (!statuses[k].ok) continue;
    const struct stat& st = statuses[k].st;
    if (!S_ISREG(st.st_mode)) continue;
    // Both in name order: the entry of this name, if any, is at or after the last one.
    while (hint != files.end() && hint->first < name) ++hint;
    auto it = hint != files.end() && hint->first == name ? hint : files.end();
    if (it != files.end() && it->second.ConfirmedBy(st)) {
      // The entry moves over whole, its node too.
      hint = std::next(it);
      auto node = files.extract(it);
      if (node.mapped().value) out->push_back(node.mapped().value);
      next.insert(next.end(), std::move(node));
      continue;
    }
    CachedFile entry;
    {
      indexCurrent = false;
      const std::string path = dir + name;
      FileSnapshot<> snap;
      if (ReadSnapshot(path, kMaxCertFile, &snap) != SnapshotError::none) continue;
      if (it != files.end() && it->second.Matches(snap))
        entry.value = std::move(it->second.value);
      else
        entry.value = DecodeFile(path, snap.bytes);
      entry.Record(std::move(snap));
    }
    if (entry.value) out->push_back(entry.value);
    next.emplace_hint(next.end(), name, std::move(entry));
  }
  closedir(d);
  // What is left was not taken over whole: changed or gone.
  if (!files.empty()) indexCurrent = false;
  // The index lists all of the folder when every name is a settled entry, the folder is one the
  // kernel watches for us (the file systems whose times we trust) and had its status since well
  // before it was listed.
  listing.complete =
      listing.complete && watched && !linked && next.size() == names.size() &&
      SettledAt(listing.stamp, listedAt) &&
      std::all_of(next.begin(), next.end(), [](const auto& entry) { return entry.second.settled; });
  if (!(cache->listing == listing)) indexCurrent = false;
  files.swap(next);
  list->Seal();
  cache->certs = std::move(list);
  cache->scanned = watched && !linked;
  if (!indexCurrent && !indexPath.empty()) {
    SaveIndex(indexPath, files, listing);
    cache->listing = listing;
  }
  return true;
}

// The certificates of a store folder as they are now, in store order.
bool FolderCertificates(const std::string& dir, const std::string& indexPath, bool mustExist,
                        std::shared_ptr<const FolderList>* out, DWORD* error) {
  std::lock_guard<std::mutex> lock(gCacheMutex);
  FolderCache& cache = Cache()[dir];
  if (!(cache.scanned && Unchanged(cache.watch)) &&
      !ScanFolder(dir, indexPath, mustExist, &cache, error))
    return false;
  *out = cache.certs;
  return true;
}

Store* NewStore() {
  auto* s = new Store;
  s->magic = kStoreMagic;
  return s;
}

void Append(Store* s, std::shared_ptr<const CertData> data) {
  std::lock_guard<std::mutex> lock(s->mutex);
  s->certs.push_back(std::move(data));
}

// Whether s has a certificate at index i: *data is that certificate, decoded now if it was not
// yet, or null when it does not decode (it is passed over). Throws std::bad_alloc.
bool At(Store* s, size_t i, const CertData** data) {
  if (i < s->fileCount) {
    *data = s->files->Data(i);
    return true;
  }
  i -= s->fileCount;
  std::unique_lock<std::mutex> lock(s->mutex, std::defer_lock);
  if (!s->fixed) lock.lock();
  if (i >= s->certs.size()) return false;
  *data = s->certs[i].get();
  return true;
}

// Where a walk handed prev goes on in s: the index after prev (0 when prev is null), and prev
// itself when nobody else holds it, to be pointed at the next certificate so that a step costs
// no allocation; anything else is released. False, with the error set, when prev belongs to
// another store.
bool Resume(Store* s, PCCERT_CONTEXT prev, size_t* start, Context** reuse) {
  Context* p = ContextOf(prev);
  const bool foreign = prev != nullptr && (p == nullptr || p->store != s);
  *start = p != nullptr && !foreign ? p->index + 1 : 0;
  *reuse = p != nullptr && !foreign && p->refs.load() == 1 ? p : nullptr;
  if (*reuse == nullptr) CertFreeCertificateContext(prev);
  if (foreign) SetLastError(static_cast<DWORD>(E_INVALIDARG));
  return !foreign;
}

PCCERT_CONTEXT Found(Store* s, Context* reuse, const CertData* data, size_t i) {
  if (reuse == nullptr) return &NewStoreContext(data, ViewOf(*data), s, i)->cert;
  RebindContext(reuse, data, ViewOf(*data), i);
  return &reuse->cert;
}

PCCERT_CONTEXT NotFound(Context* reuse, DWORD error = CRYPT_E_NOT_FOUND) {
  if (reuse != nullptr) CertFreeCertificateContext(&reuse->cert);
  SetLastError(error);
  return nullptr;
}

using FolderMatch = bool (*)(const FolderList&, size_t, const void*);

// The context after prev in s (the first when prev is null) that match accepts; prev is
// released. A folder position that atFolder (when given) refuses is passed over without its
// certificate being looked at.
PCCERT_CONTEXT Next(Store* s, PCCERT_CONTEXT prev, bool (*match)(const CertData&, const void*),
                    const void* para, FolderMatch atFolder = nullptr) {
  size_t i = 0;
  Context* reuse = nullptr;
  if (!Resume(s, prev, &i, &reuse)) return nullptr;
  try {
    for (const CertData* data = nullptr; At(s, i, &data); ++i) {
      if (data == nullptr) continue;
      if (atFolder != nullptr && i < s->fileCount) {
        if (!atFolder(*s->files, i, para)) continue;
      } else if (match != nullptr && !match(*data, para)) {
        continue;
      }
      return Found(s, reuse, data, i);
    }
  } catch (const std::bad_alloc&) {
    return NotFound(reuse, static_cast<DWORD>(E_OUTOFMEMORY));
  }
  return NotFound(reuse);
}

bool SameIssuerAndSerial(const CertData& data, const CERT_INFO& wanted,
                         const CRYPT_INTEGER_BLOB& serial) {
  const CERT_NAME_BLOB& issuer = data.info.Issuer;
  return issuer.cbData == wanted.Issuer.cbData &&
         (issuer.cbData == 0 ||
          std::memcmp(issuer.pbData, wanted.Issuer.pbData, issuer.cbData) == 0) &&
         SameValue(SerialValue(data.info.SerialNumber), serial);
}

// The next certificate of s after prev with the issuer and serial of wanted: through the
// folder's positions by serial, then among the store's own certificates.
PCCERT_CONTEXT NextWithIssuerAndSerial(Store* s, PCCERT_CONTEXT prev, const CERT_INFO& wanted) {
  size_t i = 0;
  Context* reuse = nullptr;
  if (!Resume(s, prev, &i, &reuse)) return nullptr;
  const CRYPT_INTEGER_BLOB serial = SerialValue(wanted.SerialNumber);
  try {
    if (i < s->fileCount) {
      const CertData* found = nullptr;
      size_t at = s->fileCount;
      s->files->WithSerial(serial, i, [&](size_t k) {
        const CertData* data = s->files->Data(k);
        if (data == nullptr || !SameIssuerAndSerial(*data, wanted, serial)) return false;
        found = data;
        at = k;
        return true;
      });
      if (found != nullptr) return Found(s, reuse, found, at);
      i = s->fileCount;
    }
    for (const CertData* data = nullptr; At(s, i, &data); ++i) {
      if (data != nullptr && SameIssuerAndSerial(*data, wanted, serial))
        return Found(s, reuse, data, i);
    }
  } catch (const std::bad_alloc&) {
    return NotFound(reuse, static_cast<DWORD>(E_OUTOFMEMORY));
  }
  return NotFound(reuse);
}

bool MatchesAny(const CRYPT_INTEGER_BLOB& serial, const ZmrSerialPattern* patterns, DWORD count) {
  for (DWORD k = 0; k < count; ++k) {
    if (ZmrSerialMatches(serial, patterns[k])) return true;
  }
  return false;
}

// The first certificate of s whose serial matches one of the patterns: among the folder's
// through its table, then among the store's own.
PCCERT_CONTEXT FirstWithSerialPrefix(Store* s, const ZmrSerialPattern* patterns, DWORD count) {
  try {
    for (size_t at = 0; at < s->fileCount; ++at) {
      at = s->files->FirstMatching(patterns, count, at);
      if (at >= s->fileCount) break;
      // A walk passes over a certificate that does not decode, and goes on.
      if (const CertData* data = s->files->Data(at)) return Found(s, nullptr, data, at);
    }
    for (size_t i = s->fileCount;; ++i) {
      const CertData* data = nullptr;
      if (!At(s, i, &data)) break;
      if (data != nullptr && MatchesAny(data->info.SerialNumber, patterns, count))
        return Found(s, nullptr, data, i);
    }
  } catch (const std::bad_alloc&) {
    return NotFound(nullptr, static_cast<DWORD>(E_OUTOFMEMORY));
  }
  return NotFound(nullptr);
}

// The folder's text decides for its certificates; the certificate's own for the others.
bool FolderSubjectContains(const FolderList& files, size_t i, const void* para) {
  std::u16string_view subject;
  return files.Subject(i, true, &subject) &&
         subject.find(*static_cast<const std::u16string*>(para)) != std::u16string_view::npos;
}

bool SubjectContains(const CertData& data, const void* para) {
  const auto* needle = static_cast<const std::u16string*>(para);
  const std::u16string* subject = data.FoldedSubject();
  return subject != nullptr && subject->find(*needle) != std::u16string::npos;
}

}  // namespace

bool CertData::FormatSubject(bool folded, std::u16string* out) const {
  if (!FormatName(info.Subject.pbData, info.Subject.cbData,
                  folded ? CERT_SIMPLE_NAME_STR : CERT_X500_NAME_STR, out))
    return false;
  if (folded)
    for (char16_t& ch : *out) ch = FoldCase(ch);
  return true;
}

const std::u16string* CertData::FoldedSubject() const {
  std::call_once(foldedOnce_, [this] { foldedOk_ = FormatSubject(true, &folded_); });
  return foldedOk_ ? &folded_ : nullptr;
}

const std::u16string* CertData::X500Subject() const {
  std::call_once(x500Once_, [this] { x500Ok_ = FormatSubject(false, &x500_); });
  return x500Ok_ ? &x500_ : nullptr;
}

bool ContextX500Subject(const Context& c, std::u16string_view* text) {
  if (c.store != nullptr && c.index < c.store->fileCount)
    return c.store->files->Subject(c.index, false, text);
  const std::u16string* subject = c.data->X500Subject();
  if (subject == nullptr) return false;
  *text = *subject;
  return true;
}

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
  if (s == nullptr || s->fixed) {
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

namespace {

// The store a walk goes on, or null with the error set. A walk that ends early still frees the
// context it was handed, as every later step would.
Store* StoreToWalk(const char* function, HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
  DWORD err = 0;
  if (ZmrFaultFires(function, &err)) {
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
  return s;
}

}  // namespace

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
    // The folder, the token modules' list and the database are asked after with one look.
    WatchLook look;
    std::shared_ptr<const FolderList> files;
    if (!FolderCertificates(ZmrStoreDir(folder.c_str()), ZmrStoreIndexPath(folder.c_str()),
                            (dwFlags & CERT_STORE_OPEN_EXISTING_FLAG) != 0, &files, &err)) {
      SetLastError(err);
      return nullptr;
    }
    // The personal store also holds the certificates whose keys are on tokens, after the files.
    CertList tokens;
    if (folder == "MY") AppendTokenCertificates(&tokens);
    Store* s = NewStore();
    s->fileCount = files->certs.size();
    s->files = std::move(files);
    s->certs = std::move(tokens);
    s->fixed = true;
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
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->open = false;
  }
  // Every live context of the store holds a reference on it.
  const bool pending = s->refs.load() > 1;
  ReleaseStore(s);
  if (pending && (dwFlags & CERT_CLOSE_STORE_CHECK_FLAG)) {
    SetLastError(CRYPT_E_PENDING_CLOSE);
    return FALSE;
  }
  return TRUE;
}

void ZmrForgetStoreFolders() {
  std::lock_guard<std::mutex> lock(gCacheMutex);
  Cache().clear();
}

PCCERT_CONTEXT ZmrFindCertificateBySerialPrefix(HCERTSTORE store, const ZmrSerialPattern* patterns,
                                                DWORD count) {
  Store* s = StoreToWalk("ZmrFindCertificateBySerialPrefix", store, nullptr);
  if (s == nullptr) return nullptr;
  if (patterns == nullptr && count != 0) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  return FirstWithSerialPrefix(s, patterns, count);
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
  Store* s = StoreToWalk("CertEnumCertificatesInStore", hCertStore, pPrevCertContext);
  if (s == nullptr) return nullptr;
  return Next(s, pPrevCertContext, nullptr, nullptr);
}

// CERT_FIND_ANY; CERT_FIND_SUBJECT_STR_W: the subject in CERT_SIMPLE_NAME_STR form contains the
// text, case folded; CERT_FIND_SUBJECT_CERT: the issuer (byte for byte) and the serial number (as
// an integer) of the CERT_INFO.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                          DWORD dwFindFlags, DWORD dwFindType,
                                          const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext) {
  Store* s = StoreToWalk("CertFindCertificateInStore", hCertStore, pPrevCertContext);
  if (s == nullptr) return nullptr;
  try {
    if (dwFindType == CERT_FIND_ANY) return Next(s, pPrevCertContext, nullptr, nullptr);
    if (dwFindType == CERT_FIND_SUBJECT_STR_W && pvFindPara != nullptr) {
      std::u16string needle(static_cast<LPCWSTR>(pvFindPara));
      for (char16_t& ch : needle) ch = FoldCase(ch);
      return Next(s, pPrevCertContext, SubjectContains, &needle, FolderSubjectContains);
    }
    if (dwFindType == CERT_FIND_SUBJECT_CERT && pvFindPara != nullptr) {
      const auto* wanted = static_cast<const CERT_INFO*>(pvFindPara);
      if (wanted->SerialNumber.cbData != 0 && wanted->SerialNumber.pbData != nullptr &&
          (wanted->Issuer.cbData == 0 || wanted->Issuer.pbData != nullptr))
        return NextWithIssuerAndSerial(s, pPrevCertContext, *wanted);
    }
  } catch (const std::bad_alloc&) {
    SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
    return nullptr;
  }
  CertFreeCertificateContext(pPrevCertContext);
  SetLastError(static_cast<DWORD>(E_INVALIDARG));
  return nullptr;
}
