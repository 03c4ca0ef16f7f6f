// Reads a regular file named by its UTF-16 name, in pieces, without denying other programs read or
// write access to it meanwhile.
//
// The name reaches the file system as it was given: on Windows through the wide open, on the host
// as its UTF-8 form. It is never passed through an ANSI code page, whose "best fit" replacements
// could turn it into the name of another file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win.h"

class FileReader {
 public:
  enum class OpenStatus {
    ok,          // open for reading
    cannotOpen,  // missing, not accessible, or a name that no file can have
    notRegular,  // a directory, device, FIFO, socket or anything else that is not a plain file
  };

  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens the NUL-terminated name for reading; a relative name is resolved against the current
  // directory. Never blocks on a FIFO or device: those are refused as notRegular. Closes a file
  // opened before.
  OpenStatus Open(const WCHAR* name);

  // Reads at most n bytes into buffer. Returns the number read, which may be fewer than n before
  // the end; 0 at the end of the file or on a read error (then Failed() is true). Interrupted
  // reads are retried.
  std::size_t Read(void* buffer, std::size_t n);

  // True once a read has failed.
  bool Failed() const { return m_failed; }

  // Closes the file; harmless when none is open.
  void Close();

 private:
  std::intptr_t m_handle = -1;  // a descriptor on the host, a HANDLE on Windows; -1 when closed
  bool m_failed = false;
};
