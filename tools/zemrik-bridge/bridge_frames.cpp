/*
 * Reads and writes length-prefixed messages on binary streams and checks their text encoding. The
 * reader's result tells the caller whether the stream still stands at a frame boundary: after
 * Frame and TooLarge reading can go on, after the other results the input is used up.
 */
#include "tools/zemrik-bridge/bridge_frames.h"

#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>

ZmrFrameRead ZmrReadFrame(std::istream& in, std::string* body, std::size_t limit) {
  char header[4];
  in.read(header, sizeof header);
  if (in.gcount() == 0) return ZmrFrameRead::End;
  if (in.gcount() < 4) return ZmrFrameRead::Short;
  std::uint32_t length = 0;
  std::memcpy(&length, header, sizeof length);
  if (length > limit) {
    // Drop the body so that the next frame starts where the browser thinks it does.
    char chunk[65536];
    // At most one chunk is held in memory, whatever length was announced; the loop also stops when
    // the input ends early.
    std::uint64_t left = length;
    while (left > 0 && in) {
      in.read(chunk, static_cast<std::streamsize>(left < sizeof chunk ? left : sizeof chunk));
      left -= static_cast<std::uint64_t>(in.gcount());
    }
    return ZmrFrameRead::TooLarge;
  }
  body->assign(length, '\0');
  in.read(body->data(), static_cast<std::streamsize>(length));
  if (static_cast<std::uint32_t>(in.gcount()) != length) return ZmrFrameRead::Truncated;
  return ZmrFrameRead::Frame;
}

bool ZmrWriteFrame(std::ostream& out, const std::string& body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  char header[4];
  std::memcpy(header, &length, sizeof header);
  out.write(header, sizeof header);
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  out.flush();
  return static_cast<bool>(out);
}

bool ZmrIsUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= text.size()) return false;
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // The smallest code point that needs this many bytes. E0 80 80 decodes to 0, below 0x800, and
    // is refused as overlong; ED A0 80 decodes to 0xD800, a surrogate.
    const std::uint32_t least = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // Steps over the lead byte and its n continuation bytes.
    i += n + 1;
  }
  return true;
}
