// Reading DER as X.509 and PKCS #7 use it: definite lengths, one-byte tags.
#pragma once

#include <cstddef>
#include <string>

#include "platform/host/base/win_base.h"

namespace zmr_host {

// One DER element: tag byte, content, and the whole encoding.
struct DerItem {
  BYTE tag = 0;
  const BYTE* content = nullptr;
  size_t contentLen = 0;
  const BYTE* whole = nullptr;
  size_t wholeLen = 0;
};

// Reads definite-length DER elements one after another (one-byte tags, as X.509 uses).
class DerReader {
 public:
  DerReader(const BYTE* p, size_t n) : p_(p), end_(p + n) {}
  explicit DerReader(const DerItem& item) : DerReader(item.content, item.contentLen) {}
  bool Next(DerItem* item);
  bool Peek(BYTE* tag) const;
  bool AtEnd() const { return p_ == end_; }

 private:
  const BYTE* p_;
  const BYTE* end_;
};

// The dotted form of an OBJECT IDENTIFIER's content octets; empty when malformed.
std::string OidToString(const BYTE* p, size_t n);
// The same into *out, whose storage it reuses; false (and *out empty) when malformed.
bool OidText(const BYTE* p, size_t n, std::string* out);

}  // namespace zmr_host
