/*
 * Walks DER bytes one element at a time and turns object identifier octets into dotted text. The
 * reader keeps just a cursor and an end and hands out pointers into the caller's buffer, so that
 * buffer must outlive the items. Nested elements are read by building another reader over an
 * item's content.
 */
#include "platform/host/crypt32/der_reader.h"

#include <cstdint>
#include <cstring>

namespace zmr_host {

// On false neither the cursor nor *item has changed, so AtEnd tells a finished sequence from a
// malformed element.
bool DerReader::Next(DerItem* item) {
  if (end_ - p_ < 2) return false;
  const BYTE* start = p_;
  BYTE tag = p_[0];
  if ((tag & 0x1F) == 0x1F) return false;  // multi-byte tags do not occur in X.509
  size_t len = p_[1];
  const BYTE* q = p_ + 2;
  if (len & 0x80) {
    size_t octets = len & 0x7F;
    // A count of 0 is the indefinite form, refused here. The octets 82 01 00 give a count of 2 and
    // a length of 256.
    if (octets == 0 || octets > 4 || static_cast<size_t>(end_ - q) < octets) return false;
    len = 0;
    for (size_t i = 0; i < octets; ++i) len = (len << 8) | *q++;
  }
  // Comparing with the bytes left, not forming q + len first, keeps the pointer inside the buffer.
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

namespace {

// The identifiers nearly every certificate carries, by their content octets.
struct KnownOid {
  const char* der;
  size_t n;
  const char* text;
};
constexpr KnownOid kKnownOids[] = {
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9, "1.2.840.113549.1.1.1"},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x05", 9, "1.2.840.113549.1.1.5"},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B", 9, "1.2.840.113549.1.1.11"},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0C", 9, "1.2.840.113549.1.1.12"},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0D", 9, "1.2.840.113549.1.1.13"},
    {"\x2A\x86\x48\xCE\x3D\x02\x01", 7, "1.2.840.10045.2.1"},
    {"\x2A\x86\x48\xCE\x3D\x04\x03\x02", 8, "1.2.840.10045.4.3.2"},
    {"\x55\x1D\x0F", 3, "2.5.29.15"},
    {"\x55\x1D\x13", 3, "2.5.29.19"},
    {"\x55\x1D\x0E", 3, "2.5.29.14"},
    {"\x55\x1D\x23", 3, "2.5.29.35"},
    {"\x55\x1D\x25", 3, "2.5.29.37"},
    {"\x55\x1D\x11", 3, "2.5.29.17"},
    {"\x55\x1D\x1F", 3, "2.5.29.31"},
    {"\x55\x1D\x20", 3, "2.5.29.32"},
};

}  // namespace

bool OidText(const BYTE* p, size_t n, std::string* out) {
  out->clear();
  // A set top bit promises another octet, so the last one must have it clear.
  if (n == 0 || (p[n - 1] & 0x80)) return false;
  for (const KnownOid& k : kKnownOids) {
    if (k.n == n && std::memcmp(k.der, p, n) == 0) {
      out->assign(k.text);
      return true;
    }
  }
  // Every certificate carries several: formatted in place, appended in few pieces.
  char buf[256];
  size_t used = 0;
  auto put = [&](std::uint64_t v) {
    char digits[20];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    if (used + static_cast<size_t>(k) + 1 > sizeof buf) return false;
    if (used != 0 || !out->empty()) buf[used++] = '.';
    while (k > 0) buf[used++] = digits[--k];
    return true;
  };
  std::uint64_t value = 0;
  bool first = true;
  for (size_t i = 0; i < n; ++i) {
    // Tested before the shift, which would otherwise drop high bits.
    if (value > (UINT64_MAX >> 7)) {
      out->clear();
      return false;
    }
    value = (value << 7) | (p[i] & 0x7F);
    if (p[i] & 0x80) continue;
    bool ok;
    if (first) {
      // X.690 8.19.4: the first subidentifier packs the first two arcs.
      std::uint64_t a = value < 40 ? 0 : value < 80 ? 1 : 2;
      // Octet 2A is 42, giving 1 and 2; 55 is 85, giving 2 and 5.
      ok = put(a) && put(value - a * 40);
      first = false;
    } else {
      ok = put(value);
    }
    if (!ok) {  // longer than any OID in practice
      // The first two arcs always fit the empty buffer, so only a later value gets here; put wrote
      // none of it, and it is retried whole.
      out->append(buf, used);
      used = 0;
      if (!put(value)) {
        out->clear();
        return false;
      }
    }
    value = 0;
  }
  out->append(buf, used);
  return true;
}

std::string OidToString(const BYTE* p, size_t n) {
  std::string out;
  OidText(p, n, &out);
  return out;
}

}  // namespace zmr_host
