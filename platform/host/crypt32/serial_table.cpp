#include "platform/host/crypt32/serial_table.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zmr_host {

namespace {

// The least position of each run of this many in the order is kept, so that the least position
// of a range costs a look at each run it covers and at the ends.
constexpr size_t kBlock = 32;

// Most ranges a pattern may be read as before the caller walks instead.
constexpr size_t kMaxRanges = 256;

// -1, 0 or 1 as a is before, equal to or after b, byte by byte (a leading part comes first).
int Compare(const BYTE* a, size_t an, const BYTE* b, size_t bn) {
  const int c = std::memcmp(a, b, std::min(an, bn));
  if (c != 0) return c < 0 ? -1 : 1;
  return an < bn ? -1 : an > bn ? 1 : 0;
}

// The next choice of the bits that a mask leaves free, counting up through them; 0 once every
// choice has been made.
BYTE NextFree(BYTE sub, BYTE free) { return static_cast<BYTE>((sub - free) & free); }

// How many values a byte takes under its mask.
size_t CountOf(BYTE mask) { return size_t{1} << __builtin_popcount(static_cast<BYTE>(~mask)); }

}  // namespace

SerialTable::SerialTable(const std::vector<CRYPT_INTEGER_BLOB>& serials) {
  const size_t n = serials.size();
  size_t total = 0;
  for (const CRYPT_INTEGER_BLOB& s : serials) total += s.cbData;
  bytes_.resize(total);
  offsets_.resize(n + 1);
  // The first eight bytes as a number order nearly every pair at once: a shorter serial that is
  // a leading part of a longer one has zeros where the other has its bytes, and never more.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keys(n);
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    const CRYPT_INTEGER_BLOB& s = serials[i];
    offsets_[i] = static_cast<std::uint32_t>(at);
    std::uint64_t key = 0;
    for (DWORD j = 0; j < s.cbData; ++j) {
      const BYTE b = s.pbData[s.cbData - 1 - j];
      bytes_[at + j] = b;
      if (j < 8) key |= static_cast<std::uint64_t>(b) << (56 - 8 * j);
    }
    at += s.cbData;
    keys[i] = {key, static_cast<std::uint32_t>(i)};
  }
  offsets_[n] = static_cast<std::uint32_t>(at);
  std::sort(keys.begin(), keys.end(), [this](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    const int c = Compare(Bytes(a.second), Size(a.second), Bytes(b.second), Size(b.second));
    return c != 0 ? c < 0 : a.second < b.second;
  });
  order_.resize(n);
  for (size_t k = 0; k < n; ++k) order_[k] = keys[k].second;
  blockLeast_.resize((n + kBlock - 1) / kBlock);
  for (size_t b = 0; b < blockLeast_.size(); ++b) {
    const auto first = order_.begin() + static_cast<std::ptrdiff_t>(b * kBlock);
    const auto last = order_.begin() + static_cast<std::ptrdiff_t>(std::min(n, (b + 1) * kBlock));
    blockLeast_[b] = *std::min_element(first, last);
  }
}

std::uint32_t SerialTable::LeastIn(size_t from, size_t to) const {
  std::uint32_t least = UINT32_MAX;
  size_t i = from;
  for (; i < to && i % kBlock != 0; ++i) least = std::min(least, order_[i]);
  for (; i + kBlock <= to; i += kBlock) least = std::min(least, blockLeast_[i / kBlock]);
  for (; i < to; ++i) least = std::min(least, order_[i]);
  return least;
}

std::uint32_t SerialTable::LeastWith(std::vector<BYTE>& key, BYTE lo, BYTE hi) const {
  const size_t length = key.size();
  // From the first serial not before prefix+lo ...
  key.back() = lo;
  const auto begin =
      std::lower_bound(order_.begin(), order_.end(), key, [this](std::uint32_t k, const auto& v) {
        return Compare(Bytes(k), Size(k), v.data(), v.size()) < 0;
      });
  // ... to the first whose leading bytes come after prefix+hi. A serial shorter than the key that
  // lies between the two would have to pass prefix+lo inside prefix, and so pass prefix+hi too.
  key.back() = hi;
  const auto end = std::partition_point(begin, order_.end(), [&](std::uint32_t k) {
    return Compare(Bytes(k), std::min<size_t>(Size(k), length), key.data(), length) <= 0;
  });
  if (begin == end) return UINT32_MAX;
  return LeastIn(static_cast<size_t>(begin - order_.begin()),
                 static_cast<size_t>(end - order_.begin()));
}

bool SerialTable::First(const ZmrSerialPattern& pattern, size_t* position) const {
  *position = npos;
  const size_t length = pattern.length;
  if (length == 0) return false;
  // Each byte before the last takes every value its mask leaves; the last one, when its mask
  // keeps only high bits, a range of values.
  size_t ranges = 1;
  for (size_t j = 0; j + 1 < length; ++j) {
    ranges *= CountOf(pattern.masks[j]);
    if (ranges > kMaxRanges) return false;
  }
  const BYTE lastMask = pattern.masks[length - 1];
  const BYTE lastFree = static_cast<BYTE>(~lastMask);
  const bool lastIsRange = (lastFree & (lastFree + 1)) == 0;
  if (ranges * (lastIsRange ? 1 : CountOf(lastMask)) > kMaxRanges) return false;

  std::uint32_t least = UINT32_MAX;
  std::vector<BYTE> key(length);     // the bytes before the last as now chosen, then the last
  std::vector<BYTE> sub(length, 0);  // the free bits chosen for each of them
  const BYTE lastFixed = pattern.bytes[length - 1] & lastMask;
  for (;;) {
    for (size_t j = 0; j + 1 < length; ++j)
      key[j] = static_cast<BYTE>((pattern.bytes[j] & pattern.masks[j]) | sub[j]);
    if (lastIsRange) {
      least = std::min(least, LeastWith(key, lastFixed, static_cast<BYTE>(lastFixed | lastFree)));
    } else {
      BYTE s = 0;
      do {
        const BYTE v = static_cast<BYTE>(lastFixed | s);
        least = std::min(least, LeastWith(key, v, v));
        s = NextFree(s, lastFree);
      } while (s != 0);
    }
    // The next choice of the bytes before the last, the last of them turning fastest.
    size_t j = length - 1;
    bool carried = true;
    while (carried && j > 0) {
      --j;
      sub[j] = NextFree(sub[j], static_cast<BYTE>(~pattern.masks[j]));
      carried = sub[j] == 0;
    }
    if (carried) break;
  }
  if (least != UINT32_MAX) *position = least;
  return true;
}

}  // namespace zmr_host
