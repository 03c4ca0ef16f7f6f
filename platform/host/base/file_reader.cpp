// Host file reading over open(2) and read(2). The UTF-16 name becomes its exact UTF-8 form; a name
// holding an unpaired surrogate has no such form and opens nothing, rather than being replaced by
// a look-alike that could name another file. Symbolic links are followed, as Windows follows them.
#include "platform/file_reader.h"

#include <cerrno>
#include <climits>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appends the UTF-8 form of a NUL-terminated UTF-16 text; false for an unpaired surrogate.
bool Utf16ToUtf8(const WCHAR* text, std::string* out) {
  for (const WCHAR* p = text; *p != 0; ++p) {
    char32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF) {
      char32_t low = p[1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++p;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

}  // namespace

FileReader::~FileReader() { Close(); }

FileReader::OpenStatus FileReader::Open(const WCHAR* name) {
  Close();
  m_failed = false;
  std::string path;
  if (name == nullptr || name[0] == 0 || !Utf16ToUtf8(name, &path)) return OpenStatus::cannotOpen;

  // O_NONBLOCK so that opening a FIFO without a writer returns at once; it is refused below.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenStatus::cannotOpen;

  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return OpenStatus::notRegular;
  }
  // Back to blocking reads: a regular file under mandatory locking would answer EAGAIN instead.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return OpenStatus::cannotOpen;
  }
#if defined(POSIX_FADV_SEQUENTIAL)
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  m_handle = fd;
  return OpenStatus::ok;
}

std::size_t FileReader::Read(void* buffer, std::size_t n) {
  if (m_handle < 0 || m_failed || n == 0) return 0;
  if (n > static_cast<std::size_t>(SSIZE_MAX)) n = static_cast<std::size_t>(SSIZE_MAX);
  for (;;) {
    ssize_t got = ::read(static_cast<int>(m_handle), buffer, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    m_failed = true;
    return 0;
  }
}

void FileReader::Close() {
  if (m_handle >= 0) ::close(static_cast<int>(m_handle));
  m_handle = -1;
}
