// OpenSSL's names first: our wincrypt.h defines some of them as constants.
#include <openssl/pem.h>

#include "platform/host/crypt32/store_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace zmr_host {

namespace {

// The index: a header, a table of entries, then the certificates of the entries one after
// another. The table starts with what the index says of the folder (FolderListing). An entry is
// its file's name, the file's status when it was read, the length of the
// certificate it held (0 for a file that held none) and that certificate's serial number. The
// header holds a hash of the table: the serials in it answer lookups before any certificate is
// read, so they are never taken unchecked.
constexpr char kIndexMagic[8] = {'Z', 'M', 'R', 'I', 'D', 'X', '2', '\n'};

// Far more than any certificate: a bigger file is none.
constexpr size_t kMaxCertFile = 1 << 20;
constexpr std::uint32_t kMaxName = 4096;

// Certificates read one by one before all are read at once: a walk over a large store reads them
// all, and one read of the whole costs less than many small ones.
constexpr unsigned kSingleReads = 64;

struct IndexHeader {
  char magic[8];
  std::uint64_t count;
  std::uint64_t tableBytes;
  std::uint64_t certBytes;
  std::uint64_t tableHash;
};

struct IndexStamp {
  std::uint64_t dev, ino;
  std::int64_t size, mtimeSec, mtimeNsec, ctimeSec, ctimeNsec;
};

std::uint64_t TableHash(const char* p, size_t n) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    h = (h ^ w) * 0x100000001B3ULL;
    h ^= h >> 29;
  }
  for (; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 0x100000001B3ULL;
  return h;
}

bool ReadAt(int fd, std::uint64_t offset, void* to, size_t n) {
  auto* p = static_cast<char*>(to);
  while (n > 0) {
    const ssize_t got = pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// A block of n bytes whose pages are all there at once: the certificates of a large store are
// megabytes, and a page fault for each page would cost more than reading them.
std::shared_ptr<BYTE[]> NewBlock(size_t n) {
  void* p =
      mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return std::shared_ptr<BYTE[]>(static_cast<BYTE*>(p), [n](BYTE* q) { munmap(q, n); });
}

template <typename T>
bool Take(const char** p, const char* end, T* v) {
  if (static_cast<size_t>(end - *p) < sizeof *v) return false;
  std::memcpy(v, *p, sizeof *v);
  *p += sizeof *v;
  return true;
}

template <typename T>
void Put(std::string* out, const T& v) {
  out->append(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

// An index as it was loaded: its table, and the file it came from, open, so that its
// certificates are read from that very file whatever takes its place meanwhile.
class IndexFile {
 public:
  IndexFile(int fd, std::uint64_t certsAt, std::uint64_t certBytes, std::vector<char> table)
      : fd_(fd), certsAt_(certsAt), certBytes_(certBytes), table_(std::move(table)) {}
  ~IndexFile() { close(fd_); }
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  const std::vector<char>& Table() const { return table_; }

  // Reads n bytes from offset of the certificates.
  bool Read(std::uint64_t offset, size_t n, BYTE* out) const {
    return offset <= certBytes_ && n <= certBytes_ - offset &&
           ReadAt(fd_, certsAt_ + offset, out, n);
  }

  // All the certificates in one block once many have been read one by one; null before then,
  // and when they cannot be read.
  std::shared_ptr<const BYTE[]> Block() const {
    if (reads_.fetch_add(1, std::memory_order_relaxed) < kSingleReads) return nullptr;
    std::call_once(blockOnce_, [this] {
      std::shared_ptr<BYTE[]> block = NewBlock(certBytes_);
      if (Read(0, certBytes_, block.get())) block_ = std::move(block);
    });
    return block_;
  }

 private:
  int fd_;
  std::uint64_t certsAt_;
  std::uint64_t certBytes_;
  std::vector<char> table_;
  mutable std::atomic<unsigned> reads_{0};
  mutable std::once_flag blockOnce_;
  mutable std::shared_ptr<const BYTE[]> block_;
};

FolderCert::FolderCert(std::shared_ptr<const CertData> data)
    : serial_(data->der.data() + data->serialOffset),
      serialSize_(data->serialLe.size()),
      data_(std::move(data)) {}

FolderCert::FolderCert(std::shared_ptr<const IndexFile> index, std::uint64_t derOffset,
                       size_t derSize, const BYTE* serial, size_t serialSize,
                       const FileStamp& stamp, std::shared_ptr<const std::string> dir,
                       std::string name)
    : serial_(serial),
      serialSize_(serialSize),
      index_(std::move(index)),
      derOffset_(derOffset),
      derSize_(derSize),
      stamp_(stamp),
      dir_(std::move(dir)),
      name_(std::move(name)) {}

const BYTE* FolderCert::IndexedDer(std::vector<BYTE>* scratch) const {
  if (index_ == nullptr) return nullptr;
  scratch->resize(derSize_);
  return index_->Read(derOffset_, derSize_, scratch->data()) ? scratch->data() : nullptr;
}

const CertData* FolderCert::Data() const {
  if (index_ == nullptr) return data_.get();
  std::call_once(once_, [this] {
    data_ = Decode();
    decoded_.store(true, std::memory_order_release);
  });
  return data_.get();
}

std::shared_ptr<const CertData> FolderCert::Decode() const {
  auto sameSerial = [this](const CertData& d) {
    return d.serialLe.size() == serialSize_ &&
           std::memcmp(d.der.data() + d.serialOffset, serial_, serialSize_) == 0;
  };
  std::shared_ptr<CertData> data;
  DWORD err = 0;
  if (std::shared_ptr<const BYTE[]> block = index_->Block()) {
    data = DecodeSharedCertificate(block, block.get() + derOffset_, derSize_);
  } else {
    std::vector<BYTE> der(derSize_);
    if (index_->Read(derOffset_, derSize_, der.data()))
      data = DecodeCertificate(der.data(), der.size(), &err);
  }
  std::string path = *dir_ + name_;
  // The entry does not hold what its file held when the index was written: the file decides, as
  // it was when the scan found its status unchanged.
  if (!data || !sameSerial(*data)) {
    data.reset();
    FileSnapshot<> snap;
    if (ReadSnapshot(path, kMaxCertFile, &snap) == SnapshotError::none && snap.stamp == stamp_)
      data = DecodeFileBytes(path, snap.bytes);
    if (!data || !sameSerial(*data)) return nullptr;
  }
  data->sourcePath = std::move(path);
  return data;
}

bool CertExtension(const std::string& name) {
  if (name.size() < 5 || name[0] == '.') return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".cer" || ext == ".crt";
}

std::shared_ptr<CertData> DecodeFileBytes(const std::string& path, const std::string& bytes) {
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

namespace {

FileStamp StampFrom(const IndexStamp& s) {
  FileStamp stamp;
  stamp.dev = static_cast<dev_t>(s.dev);
  stamp.ino = static_cast<ino_t>(s.ino);
  stamp.size = static_cast<off_t>(s.size);
  stamp.mtime = {static_cast<time_t>(s.mtimeSec), static_cast<long>(s.mtimeNsec)};
  stamp.ctime = {static_cast<time_t>(s.ctimeSec), static_cast<long>(s.ctimeNsec)};
  return stamp;
}

IndexStamp IndexStampOf(const FileStamp& s) {
  return {static_cast<std::uint64_t>(s.dev),
          static_cast<std::uint64_t>(s.ino),
          static_cast<std::int64_t>(s.size),
          s.mtime.tv_sec,
          s.mtime.tv_nsec,
          s.ctime.tv_sec,
          s.ctime.tv_nsec};
}

}  // namespace

void LoadIndex(const std::string& path, const std::string& dir,
               std::map<std::string, CachedFile>* files, FolderListing* listing) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  IndexHeader header{};
  std::vector<char> table;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) >= sizeof header &&
            ReadAt(fd, 0, &header, sizeof header) &&
            std::memcmp(header.magic, kIndexMagic, sizeof kIndexMagic) == 0;
  const std::uint64_t rest = ok ? static_cast<std::uint64_t>(st.st_size) - sizeof header : 0;
  ok = ok && header.tableBytes <= rest && header.certBytes == rest - header.tableBytes;
  if (ok) {
    table.resize(header.tableBytes);
    ok = ReadAt(fd, sizeof header, table.data(), table.size()) &&
         TableHash(table.data(), table.size()) == header.tableHash;
  }
  if (!ok) {
    close(fd);
    return;
  }
  const auto index = std::make_shared<const IndexFile>(fd, sizeof header + header.tableBytes,
                                                       header.certBytes, std::move(table));
  const auto sharedDir = std::make_shared<const std::string>(dir);
  std::map<std::string, CachedFile> loaded;
  const char* p = index->Table().data();
  const char* end = p + index->Table().size();
  std::uint32_t complete = 0;
  IndexStamp folder{};
  if (!Take(&p, end, &complete) || !Take(&p, end, &folder)) return;
  std::uint64_t at = 0;
  for (std::uint64_t k = 0; k < header.count; ++k) {
    std::uint32_t nameLen = 0;
    if (!Take(&p, end, &nameLen) || nameLen == 0 || nameLen >= kMaxName ||
        static_cast<size_t>(end - p) < nameLen)
      return;
    std::string name(p, nameLen);
    p += nameLen;
    // Only a name that the folder's listing gives, in the order written: where the index lists
    // all of the folder, its names are taken for the folder's own, so none may lead elsewhere.
    if (!CertExtension(name) || name.find_first_of(std::string("/\0", 2)) != std::string::npos ||
        (!loaded.empty() && !(loaded.rbegin()->first < name)))
      return;
    IndexStamp s{};
    std::uint32_t derLen = 0;
    std::uint32_t serialLen = 0;
    if (!Take(&p, end, &s) || !Take(&p, end, &derLen) || !Take(&p, end, &serialLen) ||
        derLen > kMaxCertFile || derLen > header.certBytes - at || serialLen > derLen ||
        (derLen != 0) != (serialLen != 0) || static_cast<size_t>(end - p) < serialLen)
      return;
    CachedFile entry;
    entry.stamp = StampFrom(s);
    entry.settled = true;
    if (derLen > 0) {
      entry.value =
          std::make_shared<const FolderCert>(index, at, derLen, reinterpret_cast<const BYTE*>(p),
                                             serialLen, entry.stamp, sharedDir, name);
      at += derLen;
      p += serialLen;
    }
    // Written in name order: each entry goes at the end.
    loaded.emplace_hint(loaded.end(), std::move(name), std::move(entry));
  }
  if (p != end || at != header.certBytes) return;
  files->swap(loaded);
  listing->complete = complete == 1;
  listing->stamp = StampFrom(folder);
}

void SaveIndex(const std::string& path, const std::map<std::string, CachedFile>& files,
               const FolderListing& listing) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  std::string table;
  Put(&table, static_cast<std::uint32_t>(listing.complete ? 1 : 0));
  Put(&table, IndexStampOf(listing.stamp));
  IndexHeader header{};
  std::memcpy(header.magic, kIndexMagic, sizeof kIndexMagic);
  // Each certificate as decoded where it has been (from its file, where the index's bytes did not
  // do), else as the index it came from holds it; taken once, as other threads may decode
  // meanwhile.
  std::vector<const CertData*> decoded;
  for (const auto& [name, entry] : files) {
    if (!entry.settled) continue;
    Put(&table, static_cast<std::uint32_t>(name.size()));
    table += name;
    Put(&table, IndexStampOf(entry.stamp));
    const CertData* data = entry.value ? entry.value->Decoded() : nullptr;
    if (entry.value) decoded.push_back(data);
    const size_t derLen = data != nullptr ? data->der.size()
                          : entry.value   ? entry.value->IndexedSize()
                                          : 0;
    const size_t serialLen = entry.value ? entry.value->SerialSize() : 0;
    Put(&table, static_cast<std::uint32_t>(derLen));
    Put(&table, static_cast<std::uint32_t>(serialLen));
    if (serialLen != 0)
      table.append(reinterpret_cast<const char*>(entry.value->SerialBytes()), serialLen);
    header.certBytes += derLen;
    ++header.count;
  }
  header.tableBytes = table.size();
  header.tableHash = TableHash(table.data(), table.size());

  mkdir(path.substr(0, slash).c_str(), 0700);
  const std::string temp = path + "." + std::to_string(getpid()) + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    close(fd);
    unlink(temp.c_str());
    return;
  }
  std::setvbuf(f, nullptr, _IOFBF, 1 << 18);
  bool ok = std::fwrite(&header, sizeof header, 1, f) == 1 &&
            std::fwrite(table.data(), 1, table.size(), f) == table.size();
  std::vector<BYTE> scratch;
  size_t k = 0;
  for (const auto& [name, entry] : files) {
    if (!ok) break;
    if (!entry.settled || !entry.value) continue;
    const CertData* data = decoded[k++];
    const BYTE* der = data != nullptr ? data->der.data() : entry.value->IndexedDer(&scratch);
    const size_t n = data != nullptr ? data->der.size() : entry.value->IndexedSize();
    ok = der != nullptr && std::fwrite(der, 1, n, f) == n;
  }
  ok = std::fclose(f) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) unlink(temp.c_str());
}

}  // namespace zmr_host
