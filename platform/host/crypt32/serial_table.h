// The serial numbers of a list of certificates in the order of their bytes, most significant
// first: all that begin with the same bytes lie side by side, so the first certificate of the list
// whose serial begins so is found by two binary searches and the least position among a range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/serial_lookup.h"

namespace zmr_host {

class SerialTable {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  // serials[i] is the serial number of position i, least significant byte first.
  explicit SerialTable(const std::vector<CRYPT_INTEGER_BLOB>& serials);

  // The least position whose serial matches the pattern (ZmrSerialMatches), or npos. False when
  // the pattern's masks leave too many ways for its bytes to be read: the caller walks then.
  bool First(const ZmrSerialPattern& pattern, size_t* position) const;

 private:
  // The serials of the positions in order_, most significant byte first.
  const BYTE* Bytes(std::uint32_t k) const { return bytes_.data() + offsets_[k]; }
  std::uint32_t Size(std::uint32_t k) const { return offsets_[k + 1] - offsets_[k]; }
  // The least position among order_[from, to).
  std::uint32_t LeastIn(size_t from, size_t to) const;
  // The least position whose serial begins with key's bytes before its last, followed by a byte
  // from lo to hi (written into key's last byte in turn).
  std::uint32_t LeastWith(std::vector<BYTE>& key, BYTE lo, BYTE hi) const;

  std::vector<BYTE> bytes_;             // position by position, most significant byte first
  std::vector<std::uint32_t> offsets_;  // where each position's serial starts, and one past the end
  std::vector<std::uint32_t> order_;    // positions by their serials
  std::vector<std::uint32_t> blockLeast_;  // the least position of each block of order_
};

}  // namespace zmr_host
