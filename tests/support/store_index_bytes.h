// The bytes of the host store's index, as the tests and fuzz targets write their own: the table's
// hash that the header holds, a status as an entry holds it, and the little-endian fields.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

inline std::uint64_t IndexTableHash(const char* p, std::size_t n) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    h = (h ^ w) * 0x100000001B3ULL;
    h ^= h >> 29;
  }
  for (; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 0x100000001B3ULL;
  return h;
}

inline std::uint64_t IndexTableHash(const std::string& table) {
  return IndexTableHash(table.data(), table.size());
}

// Device, inode, size, modification and change times, as seven 64-bit fields.
inline std::string IndexStamp(const struct stat& st) {
  const std::int64_t v[7] = {static_cast<std::int64_t>(st.st_dev),
                             static_cast<std::int64_t>(st.st_ino),
                             st.st_size,
                             st.st_mtim.tv_sec,
                             st.st_mtim.tv_nsec,
                             st.st_ctim.tv_sec,
                             st.st_ctim.tv_nsec};
  return std::string(reinterpret_cast<const char*>(v), sizeof v);
}

inline void PutIndex32(std::string* s, std::uint32_t v) {
  s->append(reinterpret_cast<const char*>(&v), sizeof v);
}
inline void PutIndex64(std::string* s, std::uint64_t v) {
  s->append(reinterpret_cast<const char*>(&v), sizeof v);
}
