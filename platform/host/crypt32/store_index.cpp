#include "platform/host/crypt32/store_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace zmr_host {

FolderCert::FolderCert(std::shared_ptr<const CertData> data)
    : der_(data->der.data()),
      derSize_(data->der.size()),
      serialOffset_(data->serialOffset),
      serialSize_(data->serialLe.size()),
      data_(std::move(data)) {}

FolderCert::FolderCert(std::shared_ptr<const BYTE[]> block, const BYTE* der, size_t n,
                       size_t serialOffset, size_t serialSize,
                       std::shared_ptr<const std::string> dir, std::string name)
    : der_(der),
      derSize_(n),
      serialOffset_(serialOffset),
      serialSize_(serialSize),
      block_(std::move(block)),
      dir_(std::move(dir)),
      name_(std::move(name)),
      lazy_(true) {}

const CertData* FolderCert::Data() const {
  if (!lazy_) return data_.get();
  std::call_once(once_, [this] {
    std::shared_ptr<CertData> data = DecodeSharedCertificate(block_, der_, derSize_);
    if (data) data->sourcePath = *dir_ + name_;
    data_ = std::move(data);
  });
  return data_.get();
}

namespace {

// The index: a header, a table of entries, then the certificates of the entries one after
// another. An entry is its file's name, the file's status when it was read and the length of the
// certificate it held (0 for a file that held none).
constexpr char kIndexMagic[8] = {'Z', 'M', 'R', 'I', 'D', 'X', '2', '\n'};

// Far more than any certificate: a bigger file is none.
constexpr size_t kMaxCertFile = 1 << 20;
constexpr std::uint32_t kMaxName = 4096;

struct IndexHeader {
  char magic[8];
  std::uint64_t count;
  std::uint64_t tableBytes;
  std::uint64_t certBytes;
};

struct IndexStamp {
  std::uint64_t dev, ino;
  std::int64_t size, mtimeSec, mtimeNsec, ctimeSec, ctimeNsec;
};

bool ReadAll(int fd, void* to, size_t n) {
  auto* p = static_cast<char*>(to);
  while (n > 0) {
    const ssize_t got = read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Takes the next value of T from the table.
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

// Reads the whole index: its table, and its certificates into one block.
bool ReadIndex(const std::string& path, IndexHeader* header, std::vector<char>* table,
               std::shared_ptr<BYTE[]>* certs) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<size_t>(st.st_size) >= sizeof *header &&
            ReadAll(fd, header, sizeof *header) &&
            std::memcmp(header->magic, kIndexMagic, sizeof kIndexMagic) == 0;
  const std::uint64_t rest = ok ? static_cast<std::uint64_t>(st.st_size) - sizeof *header : 0;
  ok = ok && header->tableBytes <= rest && header->certBytes == rest - header->tableBytes &&
       header->count <= header->tableBytes;
  if (ok) {
    table->resize(header->tableBytes);
    // Left uninitialised: the read fills every byte.
    certs->reset(header->certBytes != 0 ? new BYTE[header->certBytes] : nullptr);
    ok = ReadAll(fd, table->data(), table->size()) && ReadAll(fd, certs->get(), header->certBytes);
  }
  close(fd);
  return ok;
}

}  // namespace

void LoadIndex(const std::string& path, const std::string& dir,
               std::map<std::string, CachedFile>* files) {
  IndexHeader header{};
  std::vector<char> table;
  std::shared_ptr<BYTE[]> block;
  if (!ReadIndex(path, &header, &table, &block)) return;
  const std::shared_ptr<const BYTE[]> certs = block;
  const auto sharedDir = std::make_shared<const std::string>(dir);
  std::map<std::string, CachedFile> loaded;
  // The certificates are checked as the files' would be, decoding into one scratch record: what
  // the index holds decodes later as it does now.
  CertData scratch;
  const char* p = table.data();
  const char* end = p + table.size();
  std::uint64_t at = 0;
  for (std::uint64_t k = 0; k < header.count; ++k) {
    std::uint32_t nameLen = 0;
    if (!Take(&p, end, &nameLen) || nameLen == 0 || nameLen >= kMaxName ||
        static_cast<size_t>(end - p) < nameLen)
      return;
    std::string name(p, nameLen);
    p += nameLen;
    IndexStamp st{};
    std::uint32_t derLen = 0;
    if (!Take(&p, end, &st) || !Take(&p, end, &derLen) || derLen > kMaxCertFile ||
        derLen > header.certBytes - at)
      return;
    CachedFile entry;
    entry.stamp.dev = static_cast<dev_t>(st.dev);
    entry.stamp.ino = static_cast<ino_t>(st.ino);
    entry.stamp.size = static_cast<off_t>(st.size);
    entry.stamp.mtime = {static_cast<time_t>(st.mtimeSec), static_cast<long>(st.mtimeNsec)};
    entry.stamp.ctime = {static_cast<time_t>(st.ctimeSec), static_cast<long>(st.ctimeNsec)};
    entry.settled = true;
    if (derLen > 0) {
      const BYTE* der = certs.get() + at;
      if (!IsCertificate(der, derLen, &scratch)) return;
      entry.value = std::make_shared<const FolderCert>(certs, der, derLen, scratch.serialOffset,
                                                       scratch.serialLe.size(), sharedDir, name);
      at += derLen;
    }
    // Written in name order: each entry goes at the end.
    loaded.emplace_hint(loaded.end(), std::move(name), std::move(entry));
  }
  if (p != end || at != header.certBytes) return;
  files->swap(loaded);
}

void SaveIndex(const std::string& path, const std::map<std::string, CachedFile>& files) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  std::string table;
  IndexHeader header{};
  std::memcpy(header.magic, kIndexMagic, sizeof kIndexMagic);
  for (const auto& [name, entry] : files) {
    if (!entry.settled) continue;
    Put(&table, static_cast<std::uint32_t>(name.size()));
    table += name;
    const FileStamp& s = entry.stamp;
    Put(&table, IndexStamp{static_cast<std::uint64_t>(s.dev), static_cast<std::uint64_t>(s.ino),
                           static_cast<std::int64_t>(s.size), s.mtime.tv_sec, s.mtime.tv_nsec,
                           s.ctime.tv_sec, s.ctime.tv_nsec});
    const size_t derLen = entry.value ? entry.value->DerSize() : 0;
    Put(&table, static_cast<std::uint32_t>(derLen));
    header.certBytes += derLen;
    ++header.count;
  }
  header.tableBytes = table.size();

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
  for (const auto& [name, entry] : files) {
    if (!ok) break;
    if (!entry.settled || !entry.value) continue;
    const FolderCert& cert = *entry.value;
    ok = std::fwrite(cert.Der(), 1, cert.DerSize(), f) == cert.DerSize();
  }
  ok = std::fclose(f) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) unlink(temp.c_str());
}

}  // namespace zmr_host
