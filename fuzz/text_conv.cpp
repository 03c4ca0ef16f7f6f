// Text conversions between BSTR, the ANSI code page (65001, 936 or 1252, picked by input byte 0)
// and UTF-8; the rest of the input is the text, as UTF-16 units (bit 0 of byte 0 clear) or as
// ANSI bytes (set). Properties:
//  - BstrToUtf8 measures what it then writes, and its bytes widen back to the text (up to its
//    first NUL) through WidenUtf8 whenever the text is well-formed UTF-16;
//  - BstrToAnsi then AnsiToBstr gives the text back whenever the code page holds every character;
//  - AnsiToBstr then BstrToAnsi gives windows-1252 bytes back unchanged (every defined byte), and
//    UTF-8 bytes back when they are well-formed;
//  - a null BSTR converts to nothing, an empty one to an empty text.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "encoding/text_conv.h"
#include "fuzz/fuzz_support.h"

namespace {

// The characters of 0x80 to 0x9F in windows-1252; 0 where the code page defines none.
constexpr char16_t k1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool In1252(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return true;
  for (char16_t h : k1252High) {
    if (h != 0 && h == c) return true;
  }
  return false;
}

bool WellFormed(const WString& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// Whether the code page holds every character: ASCII and the CJK ideographs of GBK are enough
// to know for 936.
bool Holds(UINT codePage, const WString& text) {
  for (char16_t c : text) {
    if (codePage == 1252 && !In1252(c)) return false;
    if (codePage == 936 && !(c < 0x80 || (c >= 0x4E00 && c <= 0x9FA5))) return false;
  }
  return codePage != 65001 || WellFormed(text);
}

void FromBstr(UINT codePage, const WString& units) {
  ScopedBstr text = BstrOf(units);
  const WString visible = units.substr(0, units.find(WCHAR(0)));

  const int n = BstrToUtf8(text.Get(), nullptr, 0);
  Check(n >= 1, "a BSTR has a UTF-8 form with its terminator");
  std::vector<char> utf8(static_cast<std::size_t>(n) + 8, '#');
  Check(BstrToUtf8(text.Get(), utf8.data(), n) == n, "the measured size is what is written");
  Check(utf8[static_cast<std::size_t>(n) - 1] == 0 && utf8[static_cast<std::size_t>(n)] == '#',
        "terminated within the measured size");
  if (WellFormed(visible)) {
    std::vector<WCHAR> buffer(visible.size() + 1);
    ScopedBstr back(WidenUtf8(utf8.data(), buffer.data(), static_cast<int>(buffer.size())));
    Check(back.Get() != nullptr && WString(back.Get(), SysStringLen(back.Get())) == visible,
          "UTF-8 round trip");
  }

  std::unique_ptr<char[]> ansi = BstrToAnsi(text.Get());
  Check(ansi != nullptr, "every BSTR has an ANSI form");
  if (Holds(codePage, visible)) {
    ScopedBstr back(AnsiToBstr(ansi.get()));
    Check(back.Get() != nullptr && WString(back.Get(), SysStringLen(back.Get())) == visible,
          "ANSI round trip");
  }
}

bool Defined1252(const std::string& bytes) {
  for (unsigned char b : bytes) {
    if (b >= 0x80 && b <= 0x9F && k1252High[b - 0x80] == 0) return false;
  }
  return true;
}

void FromAnsi(UINT codePage, std::string bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  ScopedBstr wide(AnsiToBstr(bytes.c_str()));
  if (codePage == 1252 && Defined1252(bytes)) Check(wide.Get() != nullptr, "1252 takes it");
  if (wide.Get() == nullptr) return;
  std::unique_ptr<char[]> back = BstrToAnsi(wide.Get());
  Check(back != nullptr, "back to ANSI");
  const bool wellFormedUtf8 = NarrowToUtf8(WidenUtf8Text(bytes)) == bytes;
  if ((codePage == 1252 && Defined1252(bytes)) || (codePage == 65001 && wellFormedUtf8)) {
    Check(bytes == back.get(), "ANSI bytes round trip");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 8192) return 0;
  static const struct {
    UINT codePage;
    const char* name;
  } kPages[] = {{65001, "65001"}, {936, "936"}, {1252, "1252"}};
  const auto& page = kPages[(data[0] >> 1) % 3];
  setenv("ZEMRIK_ANSI_CODEPAGE", page.name, 1);
  FuzzBytes in(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    FromBstr(page.codePage, in.RestUnits());
  } else {
    FromAnsi(page.codePage, in.Rest());
  }
  ScopedBstr empty(SysAllocStringLen(nullptr, 0));
  std::unique_ptr<char[]> none = BstrToAnsi(nullptr);
  Check(none == nullptr && BstrToUtf8(nullptr, nullptr, 0) == 0, "a null BSTR gives nothing");
  std::unique_ptr<char[]> nothing = BstrToAnsi(empty.Get());
  Check(nothing != nullptr && nothing[0] == 0, "an empty BSTR gives an empty text");
  return 0;
}
