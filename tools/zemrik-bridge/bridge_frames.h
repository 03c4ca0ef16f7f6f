// Native-messaging frames: a 4-byte length in the machine's byte order, then that many bytes of
// UTF-8 JSON. Browsers send requests of at most 4 GiB and accept answers of at most 1 MiB; we
// take requests of at most 1 MiB.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

inline constexpr std::size_t kZmrMaxRequest = 1024 * 1024;
inline constexpr std::size_t kZmrMaxReply = 1024 * 1024;

enum class ZmrFrameRead {
  Frame,      // *body holds one frame
  End,        // the input ended between frames
  Short,      // the input ended inside the length
  Truncated,  // the input ended inside the body
  TooLarge,   // the length is over the limit; the body was read and dropped
};

// Reads one frame of at most limit bytes into *body.
ZmrFrameRead ZmrReadFrame(std::istream& in, std::string* body, std::size_t limit);

// Writes body as one frame and flushes; false when the stream failed.
bool ZmrWriteFrame(std::ostream& out, const std::string& body);

// True when text is well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, at most
// U+10FFFF).
bool ZmrIsUtf8(const std::string& text);
