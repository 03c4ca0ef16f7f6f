// Our one file-stamp cache: what the store, the key-provider records and the key containers keep
// of a file they decoded, so that an unchanged file costs one stat (none while the change watch,
// change_watch.h, vouches for its path) and a rewritten one is never served stale. A file is
// known by its device, inode, size and times; while it is young the digest of its bytes is kept
// and compared as well, since a rewrite within one tick of the file system's clock can leave every
// time as it was.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

namespace zmr_host {

// Which file a cached decoding came from. A replaced file (another inode) or a rewritten one
// (size, times) is another file.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

inline FileStamp StampOf(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Whether a file read at readAt can be trusted by its status alone from now on: its times lie
// well before the read, so any later change moves its change time.
inline bool SettledAt(const FileStamp& stamp, const timespec& readAt) {
  constexpr time_t kMarginSeconds = 2;
  return stamp.ctime.tv_sec + kMarginSeconds < readAt.tv_sec &&
         stamp.mtime.tv_sec + kMarginSeconds < readAt.tv_sec;
}

// A file's bytes with the status of the descriptor they were read through, and a moment taken
// before the file was opened. Bytes is std::string or a container that wipes what it held.
template <typename Bytes = std::string>
struct FileSnapshot {
  FileStamp stamp;
  timespec readAt{};
  Bytes bytes;
};

// Why ReadSnapshot failed.
enum class SnapshotError { none, cannotOpen, notAFile, tooBig, readFailed };

// Reads a regular file of at most limit bytes.
template <typename Bytes>
SnapshotError ReadSnapshot(const std::string& path, size_t limit, FileSnapshot<Bytes>* out) {
  // Taken before the file is looked at: any later change gives the file a later change time.
  clock_gettime(CLOCK_REALTIME, &out->readAt);
  // Non-blocking, so that a FIFO in the file's place cannot hang the open; the descriptor's own
  // status names the file that is read, whatever happens to the path meanwhile.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return SnapshotError::cannotOpen;
  struct stat st {};
  SnapshotError result = SnapshotError::none;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    result = SnapshotError::notAFile;
  } else if (static_cast<size_t>(st.st_size) > limit) {
    result = SnapshotError::tooBig;
  } else {
    out->stamp = StampOf(st);
    out->bytes.resize(static_cast<size_t>(st.st_size) + 1);
    size_t used = 0;
    for (;;) {
      if (used == out->bytes.size()) {
        if (used > limit) {
          result = SnapshotError::tooBig;
          break;
        }
        out->bytes.resize(used * 2);
      }
      const ssize_t n = read(fd, out->bytes.data() + used, out->bytes.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = SnapshotError::readFailed;
        break;
      }
      if (n == 0) break;
      used += static_cast<size_t>(n);
    }
    out->bytes.resize(used);
  }
  close(fd);
  return result;
}

using BytesDigest = std::array<unsigned char, 32>;

// The SHA-256 of a young file's bytes, which stands for them: its cache entry need not hold a
// second copy of what it decoded, nor a key file's secret. All zeros when it cannot be made.
inline BytesDigest DigestOf(const void* p, std::size_t n) {
  static EVP_MD* const kSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  BytesDigest d{};
  unsigned int len = 0;
  if (kSha256 == nullptr || EVP_Digest(p, n, d.data(), &len, kSha256, nullptr) != 1 ||
      len != d.size())
    d = BytesDigest{};
  return d;
}

// A cached decoding of one file: reused while the file keeps its stamp, and while the file is
// young only when its bytes are still the same.
template <typename T, typename Bytes = std::string>
struct FileCacheEntry {
  FileStamp stamp;
  bool settled = false;
  bool digested = false;  // young, and digest holds its bytes' digest
  BytesDigest digest{};
  T value{};

  // Whether the status just taken confirms the entry without a read.
  bool ConfirmedBy(const struct stat& st) const { return settled && stamp == StampOf(st); }
  // Whether the entry still describes the file just read.
  bool Matches(const FileSnapshot<Bytes>& snap) const {
    if (!(stamp == snap.stamp)) return false;
    return settled || (digested && digest == DigestOf(snap.bytes.data(), snap.bytes.size()));
  }
  // Takes the stamp of a read, and while the file is young the digest of its bytes.
  void Record(FileSnapshot<Bytes>&& snap) {
    stamp = snap.stamp;
    settled = SettledAt(stamp, snap.readAt);
    digested = false;
    if (settled) return;
    digest = DigestOf(snap.bytes.data(), snap.bytes.size());
    digested = digest != BytesDigest{};
  }
};

}  // namespace zmr_host
