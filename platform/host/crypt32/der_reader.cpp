#include "platform/host/crypt32/der_reader.h"

#include <cstdint>

namespace zmr_host {

bool DerReader::Next(DerItem* item) {
  if (end_ - p_ < 2) return false;
  const BYTE* start = p_;
  BYTE tag = p_[0];
  if ((tag & 0x1F) == 0x1F) return false;  // multi-byte tags do not occur in X.509
  size_t len = p_[1];
  const BYTE* q = p_ + 2;
  if (len & 0x80) {
    size_t octets = len & 0x7F;
    if (octets == 0 || octets > 4 || static_cast<size_t>(end_ - q) < octets) return false;
    len = 0;
    for (size_t i = 0; i < octets; ++i) len = (len << 8) | *q++;
  }
  if (static_cast<size_t>(end_ - q) < len) return false;
  item->tag = tag;
  item->content = q;
  item->contentLen = len;
  item->whole = start;
  item->wholeLen = static_cast<size_t>(q - start) + len;
  p_ = q + len;
  return true;
}

bool DerReader::Peek(BYTE* tag) const {
  if (p_ >= end_) return false;
  *tag = *p_;
  return true;
}

std::string OidToString(const BYTE* p, size_t n) {
  if (n == 0) return std::string();
  std::string out;
  std::uint64_t value = 0;
  bool first = true;
  for (size_t i = 0; i < n; ++i) {
    if (value > (UINT64_MAX >> 7)) return std::string();
    value = (value << 7) | (p[i] & 0x7F);
    if (p[i] & 0x80) continue;
    if (first) {
      // X.690 8.19.4: the first subidentifier packs the first two arcs.
      std::uint64_t a = value < 40 ? 0 : value < 80 ? 1 : 2;
      out = std::to_string(a);
      out += '.';
      out += std::to_string(value - a * 40);
      first = false;
    } else {
      out += '.';
      out += std::to_string(value);
    }
    value = 0;
  }
  if (p[n - 1] & 0x80) return std::string();
  return out;
}

}  // namespace zmr_host
