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

#include "platform/host/base/utf.h"

FileReader::~FileReader() { Close(); }

FileReader::OpenStatus FileReader::Open(const WCHAR* name) {
  Close();
  m_failed = false;
  std::string path;
  if (name == nullptr || name[0] == 0 || !ZmrHostUtf8Exact(name, ZmrHostWcslen(name), &path))
    return OpenStatus::cannotOpen;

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
