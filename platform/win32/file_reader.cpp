// Windows file reading over CreateFileW and ReadFile. Only a disk file that is not a directory is
// read: consoles, pipes, devices and volumes are refused by their file type or attributes.
#include "platform/file_reader.h"

namespace {
HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

FileReader::~FileReader() { Close(); }

FileReader::OpenStatus FileReader::Open(const WCHAR* name) {
  Close();
  m_failed = false;
  if (name == nullptr || name[0] == 0) return OpenStatus::cannotOpen;

  // Sharing read and write, so that other programs may keep using the file meanwhile.
  HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OpenStatus::cannotOpen;

  // A volume opened as \\.\C: is FILE_TYPE_DISK too; it has no file information of its own.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    CloseHandle(h);
    return OpenStatus::notRegular;
  }
  m_handle = reinterpret_cast<std::intptr_t>(h);
  return OpenStatus::ok;
}

std::size_t FileReader::Read(void* buffer, std::size_t n) {
  if (m_handle == -1 || m_failed || n == 0) return 0;
  // ReadFile counts in DWORD; a shorter read is allowed to the caller.
  DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(AsHandle(m_handle), buffer, want, &got, nullptr)) {
    m_failed = true;
    return 0;
  }
  return got;
}

void FileReader::Close() {
  if (m_handle != -1) CloseHandle(AsHandle(m_handle));
  m_handle = -1;
}
