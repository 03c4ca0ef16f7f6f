// DerWriter: writes DER with lexical nesting, into a caller's fixed area or onto a growing
// vector. An element is a DerWriter opened on its parent; it is closed (its length octets
// written) when it goes out of scope or by Close(). While a child is open only the child may be
// written. The first failure sticks for the whole tree: once a write did not fit, every later
// write is refused and Failed() stays true, so a caller can write a run of pieces and test once.
//
// Over a fixed area the writer never allocates and never writes past the area. An element may
// carry a limit on its content; a write that would take the content past it fails the writer,
// so the bounded areas of a format are kept without hand-counted offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

enum class DerLengthForm {
  kDer,          // X.690 8.1.3 and 10.1: short form below 128, else the fewest long-form octets
  kLongFrom127,  // short form up to 126, long form from 127 on: 127 is 81 7F
  kAlwaysLong,   // long form always: 81 nn below 256, 82 nn nn below 65536, ...
};

class DerWriter {
 public:
  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

  // A root over area (capacity bytes). A null area fails the writer at once.
  DerWriter(unsigned char* area, std::size_t capacity, DerLengthForm form = DerLengthForm::kDer);
  // A root that appends to *out, growing it as needed.
  explicit DerWriter(std::vector<unsigned char>* out, DerLengthForm form = DerLengthForm::kDer);
  // An element with tag inside parent, its content at most limit bytes. It takes the length form
  // of the root. With sortMembers, its content is a SET OF whose members are put in DER order
  // (X.690 11.6) when it closes; sorting takes scratch memory, so it is for growing writers.
  DerWriter(DerWriter& parent, unsigned char tag, std::size_t limit = kNoLimit,
            bool sortMembers = false);
  // As above with its own length form.
  DerWriter(DerWriter& parent, unsigned char tag, DerLengthForm form, std::size_t limit = kNoLimit);
  ~DerWriter() { Close(); }
  DerWriter(const DerWriter&) = delete;
  DerWriter& operator=(const DerWriter&) = delete;

  void AddByte(unsigned char value);
  // n bytes from data; a null data with n > 0 fails the writer.
  void AddBytes(const void* data, std::size_t n);
  // A whole element: tag, length octets, the n content bytes.
  void AddElement(unsigned char tag, const void* content, std::size_t n);
  // Writes the length octets of an element; nothing more may be written to it. Closing the root
  // does nothing.
  void Close();

  bool Failed() const { return m_state->failed; }
  // A root: the bytes written. An element: its content so far.
  std::size_t Length() const { return m_state->length - m_contentAt; }
  // The root's bytes; valid until the next write.
  const unsigned char* Data() const { return m_state->data; }

 private:
  struct State {
    unsigned char* data = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;
    std::vector<unsigned char>* grow = nullptr;
    DerLengthForm form = DerLengthForm::kDer;
    bool failed = false;
  };

  void Open(DerWriter& parent, unsigned char tag);
  // Room for n more bytes at the end, inside every open limit; null (and the writer failed)
  // when there is none. Advances the length.
  unsigned char* Extend(std::size_t n);
  void Fail() { m_state->failed = true; }
  void SortMembers();

  State m_own;
  State* m_state = &m_own;
  DerWriter* m_parent = nullptr;
  DerWriter* m_child = nullptr;
  std::size_t m_contentAt = 0;
  std::size_t m_limit = kNoLimit;
  DerLengthForm m_form = DerLengthForm::kDer;
  bool m_open = false;
  bool m_sortMembers = false;
};

// The number of length octets for a content of n bytes in form.
std::size_t DerLengthOctets(std::size_t n, DerLengthForm form);
