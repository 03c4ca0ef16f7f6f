/*
 * Builds nested DER elements front to back, in a fixed area or a growing vector. The writers of
 * one tree share a state; opening an element reserves its tag and one length octet, Extend hands
 * out room for content, and Close writes the real length, shifting the content when that needs
 * more octets. Bytes go only to the innermost open element, and a recorded failure stops all later
 * writing.
 */
#include "platform/der_writer.h"

#include <algorithm>
#include <cstring>

namespace {

// Octets needed to hold n, most significant first; at least one.
std::size_t OctetCount(std::size_t n) {
  std::size_t k = 1;
  while (k < sizeof n && (n >> (8 * k)) != 0) ++k;
  return k;
}

bool ShortForm(std::size_t n, DerLengthForm form) {
  switch (form) {
    case DerLengthForm::kDer:
      return n < 0x80;
    case DerLengthForm::kLongFrom127:
      // 127 takes the long form here, 81 7F, where kDer writes the single octet 7F.
      return n <= 126;
    case DerLengthForm::kAlwaysLong:
      return false;
  }
  return false;
}

// Needs DerLengthOctets(n, form) octets of room. In kDer, n = 300 gives k = 2 and the octets 82 01
// 2C.
void WriteLength(unsigned char* at, std::size_t n, DerLengthForm form) {
  if (ShortForm(n, form)) {
    at[0] = static_cast<unsigned char>(n);
    return;
  }
  const std::size_t k = OctetCount(n);
  at[0] = static_cast<unsigned char>(0x80 | k);
  for (std::size_t i = 0; i < k; ++i)
    at[1 + i] = static_cast<unsigned char>(n >> (8 * (k - 1 - i)));
}

// The length of the element at the start of p (n bytes available); 0 when there is none. Only
// what our writers write is read back: one tag octet and definite lengths.
std::size_t ElementSize(const unsigned char* p, std::size_t n) {
  if (n < 2) return 0;
  std::size_t header = 2;
  std::size_t content = p[1];
  if (content >= 0x80) {
    const std::size_t k = content & 0x7F;
    // Refuses the indefinite form (k = 0), a length too wide for size_t and a header cut short.
    if (k == 0 || k > sizeof(std::size_t) || n < 2 + k) return 0;
    content = 0;
    for (std::size_t i = 0; i < k; ++i) content = content << 8 | p[2 + i];
    header += k;
  }
  // Compared by subtraction, because header + content could overflow.
  return content <= n - header ? header + content : 0;
}

}  // namespace

std::size_t DerLengthOctets(std::size_t n, DerLengthForm form) {
  return ShortForm(n, form) ? 1 : 1 + OctetCount(n);
}

DerWriter::DerWriter(unsigned char* area, std::size_t capacity, DerLengthForm form) {
  m_own.data = area;
  m_own.capacity = capacity;
  m_own.form = form;
  m_own.failed = area == nullptr;
}

DerWriter::DerWriter(std::vector<unsigned char>* out, DerLengthForm form) {
  m_own.grow = out;
  m_own.form = form;
  m_own.failed = out == nullptr;
  if (out != nullptr) {
    // Writing starts behind what the vector already holds. Size and data pointer are cached, so
    // nothing else may resize it meanwhile.
    m_own.length = out->size();
    m_own.capacity = out->size();
    m_own.data = out->data();
  }
}

// The length form comes from the root, even when the parent was opened with a form of its own.
DerWriter::DerWriter(DerWriter& parent, unsigned char tag, std::size_t limit, bool sortMembers)
    : m_state(parent.m_state),
      m_limit(limit),
      m_form(parent.m_state->form),
      m_sortMembers(sortMembers) {
  Open(parent, tag);
}

DerWriter::DerWriter(DerWriter& parent, unsigned char tag, DerLengthForm form, std::size_t limit)
    : m_state(parent.m_state), m_limit(limit), m_form(form) {
  Open(parent, tag);
}

void DerWriter::Open(DerWriter& parent, unsigned char tag) {
  m_parent = &parent;
  m_open = true;
  // Tag and one octet of length; Close() makes room for more when the content needs it.
  unsigned char* header = parent.Extend(2);
  if (parent.m_child != nullptr) Fail();
  // Set only after the header is reserved, since Extend refuses a writer that has an open child.
  parent.m_child = this;
  if (header != nullptr) {
    header[0] = tag;
    header[1] = 0;
  }
  // An offset, not a pointer, because growing the vector can move the bytes.
  m_contentAt = m_state->length;
}

unsigned char* DerWriter::Extend(std::size_t n) {
  State& s = *m_state;
  // Only the innermost open element (or the root) takes bytes.
  if (s.failed || m_child != nullptr || (m_parent != nullptr && !m_open)) {
    Fail();
    return nullptr;
  }
  // New bytes count against the limit of this element and of each open ancestor. With a limit of
  // 10 and 8 bytes used, n = 2 passes and n = 3 fails.
  for (const DerWriter* w = this; w != nullptr; w = w->m_parent) {
    if (w->m_open && n > w->m_limit - std::min(w->m_limit, s.length - w->m_contentAt)) {
      Fail();
      return nullptr;
    }
  }
  if (n > s.capacity - s.length) {
    if (s.grow == nullptr) {
      Fail();
      return nullptr;
    }
    s.grow->resize(s.length + n);
    s.data = s.grow->data();
    s.capacity = s.grow->size();
  }
  unsigned char* at = s.data + s.length;
  s.length += n;
  return at;
}

void DerWriter::AddByte(unsigned char value) {
  if (unsigned char* at = Extend(1)) *at = value;
}

void DerWriter::AddBytes(const void* data, std::size_t n) {
  if (data == nullptr && n > 0) Fail();
  unsigned char* at = Extend(n);
  if (at != nullptr && n > 0) std::memcpy(at, data, n);
}

void DerWriter::AddElement(unsigned char tag, const void* content, std::size_t n) {
  DerWriter element(*this, tag);
  element.AddBytes(content, n);
}

void DerWriter::Close() {
  if (!m_open) return;
  m_open = false;
  if (m_child != nullptr) m_child->Close();
  // Cleared before the Extend call below, which the parent would refuse while it has a child.
  m_parent->m_child = nullptr;
  State& s = *m_state;
  if (s.failed) return;
  if (m_sortMembers) SortMembers();
  const std::size_t n = s.length - m_contentAt;
  const std::size_t octets = DerLengthOctets(n, m_form);
  // The header's one placeholder octet becomes octets of them: the content moves up.
  if (octets > 1 && m_parent->Extend(octets - 1) == nullptr) return;
  // Computed after Extend, which may have moved the buffer. In kDer, 200 content bytes shift up by
  // one and 81 C8 goes in front.
  unsigned char* content = s.data + m_contentAt;
  if (octets > 1) std::memmove(content + octets - 1, content, n);
  WriteLength(content - 1, n, m_form);
}

void DerWriter::SortMembers() {
  State& s = *m_state;
  const unsigned char* p = s.data + m_contentAt;
  const std::size_t n = s.length - m_contentAt;
  std::vector<std::vector<unsigned char>> members;
  for (std::size_t at = 0; at < n;) {
    const std::size_t size = ElementSize(p + at, n - at);
    if (size == 0) {
      Fail();
      return;
    }
    // Copied, because the sorted members are written back over the bytes they came from.
    members.emplace_back(p + at, p + at + size);
    at += size;
  }
  // X.690 11.6: ascending order of the encodings, the shorter padded with zero octets.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    const std::size_t m = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < m; ++i) {
      const unsigned char x = i < a.size() ? a[i] : 0;
      const unsigned char y = i < b.size() ? b[i] : 0;
      if (x != y) return x < y;
    }
    return false;
  });
  unsigned char* out = s.data + m_contentAt;
  for (const auto& m : members) {
    std::memcpy(out, m.data(), m.size());
    out += m.size();
  }
}
