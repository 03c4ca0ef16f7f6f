// The host's BSTR and VARIANT stand-ins against the layout and rules Microsoft documents: a BSTR
// points past a 4-byte byte count and ends in a NUL unit; VariantCopy copies deeply and
// VariantClear frees what the variant owns.
#include "platform/win.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

using namespace std::string_literals;

// Exercises the string and variant calls by allocating, reading back and releasing inside each
// test, with no state shared between tests. Strings are checked through the length calls and also
// through the raw memory around the pointer, so the layout is pinned along with the results. The
// variant tests set the tag and the matching union member by hand, then let VariantCopy and
// VariantClear act on them; distinct BSTR pointers and a counting COM object make the ownership
// visible.
std::uint32_t Prefix(BSTR b) {
  std::uint32_t count;
  std::memcpy(&count, reinterpret_cast<const unsigned char*>(b) - 4, 4);
  return count;
}

struct BstrCase {
  const char* name;
  std::u16string text;
};
// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const BstrCase& c, std::ostream* os) { *os << c.name; }

// The s suffix keeps embedded NULs: u"ab\0cd"s has 5 units, where a plain literal would stop after
// "ab". In the last case U+1F600 takes a surrogate pair, so the text is 3 units and its prefix 6.
const BstrCase kBstrCases[] = {
    {"empty", u""},
    {"ascii", u"abc"},
    {"embedded_nul", u"ab\0cd"s},
    {"only_nuls", u"\0\0"s},
    {"non_ascii", u"\u5f20\U0001F600"},
};

class SysAllocStringLenTest : public testing::TestWithParam<BstrCase> {};

TEST_P(SysAllocStringLenTest, PrefixUnitsAndTerminator) {
  const std::u16string& text = GetParam().text;
  const UINT len = static_cast<UINT>(text.size());
  BSTR b = SysAllocStringLen(text.data(), len);
  ASSERT_NE(b, nullptr);
  // The prefix counts bytes and leaves out the terminator: "abc" gives 6, not 8.
  EXPECT_EQ(Prefix(b), 2 * len);
  EXPECT_EQ(SysStringLen(b), len);
  EXPECT_EQ(SysStringByteLen(b), 2 * len);
  EXPECT_EQ(std::u16string(b, len), text);
  EXPECT_EQ(b[len], 0);
  SysFreeString(b);
}

INSTANTIATE_TEST_SUITE_P(Cases, SysAllocStringLenTest, testing::ValuesIn(kBstrCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Bstr, NullSourceGivesZeroedUnits) {
  BSTR b = SysAllocStringLen(nullptr, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 5u);
  // The bound is inclusive so that b[5], the terminator, is checked too.
  for (UINT i = 0; i <= 5; ++i) EXPECT_EQ(b[i], 0);
  SysFreeString(b);
}

TEST(Bstr, SysAllocStringStopsAtFirstNul) {
  const char16_t text[] = u"ab\0cd";
  BSTR b = SysAllocString(text);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 2u);
  SysFreeString(b);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

TEST(Bstr, ByteLengthKeepsOddCounts) {
  BSTR b = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Prefix(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 3u);
  // Whole units only: 3 bytes / 2 rounds down to 1, so the odd byte shows only in the byte length.
  EXPECT_EQ(SysStringLen(b), 1u);
  EXPECT_EQ(std::memcmp(b, "abc", 3), 0);
  // A whole NUL unit follows the three bytes.
  const auto* bytes = reinterpret_cast<const unsigned char*>(b);
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(bytes[4], 0);
  SysFreeString(b);
}

TEST(Bstr, NullIsAnEmptyString) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

// ---- VARIANT ----

// Counts references, so a test can see AddRef and Release.
struct Counted : IUnknown {
  // Starts at 1 for the reference the test itself holds.
  ULONG refs = 1;
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Never deletes, so the object can live on the stack and its count can be read after a release.
  ULONG Release() override { return --refs; }
};

TEST(Variant, InitMakesEmpty) {
  VARIANT v;
  // A tag other than VT_EMPTY, so the result can only come from VariantInit.
  v.vt = VT_BSTR;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(Variant, CopyOfBstrIsDeep) {
  VARIANT src, dst;
  VariantInit(&src);
  VariantInit(&dst);
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocStringLen(u"a\0b", 3);
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(dst.vt, VT_BSTR);
  ASSERT_NE(dst.bstrVal, nullptr);
  EXPECT_NE(dst.bstrVal, src.bstrVal);
  EXPECT_EQ(SysStringLen(dst.bstrVal), 3u);
  EXPECT_EQ(VariantClear(&src), S_OK);
  // The copy outlives its source (ASan would see a use after free otherwise).
  EXPECT_EQ(std::u16string(dst.bstrVal, 3), u"a\0b"s);
  EXPECT_EQ(VariantClear(&dst), S_OK);
  EXPECT_EQ(dst.vt, VT_EMPTY);
}

TEST(Variant, CopyOfNullBstrStaysNull) {
  VARIANT src, dst;
  // The copy clears dst before writing to it, so dst needs a valid tag beforehand.
  VariantInit(&dst);
  src.vt = VT_BSTR;
  src.bstrVal = nullptr;
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(dst.vt, VT_BSTR);
  EXPECT_EQ(dst.bstrVal, nullptr);
}

TEST(Variant, CopyClearsTheDestinationFirst) {
  VARIANT src, dst;
  src.vt = VT_I4;
  src.lVal = 2101;
  dst.vt = VT_BSTR;
  dst.bstrVal = SysAllocString(u"old");  // freed by the copy; ASan reports a leak otherwise
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(dst.vt, VT_I4);
  EXPECT_EQ(dst.lVal, 2101);
}

TEST(Variant, InterfacesAreCountedByCopyAndClear) {
  Counted object;
  VARIANT src, dst;
  VariantInit(&dst);
  src.vt = VT_UNKNOWN;
  src.punkVal = &object;
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(dst.punkVal, &object);
  EXPECT_EQ(object.refs, 2u);
  EXPECT_EQ(VariantClear(&dst), S_OK);
  EXPECT_EQ(object.refs, 1u);
  EXPECT_EQ(dst.vt, VT_EMPTY);
}

TEST(Variant, ClearOfScalarsAndEmpty) {
  for (VARTYPE vt : {VT_EMPTY, VT_NULL, VT_I4, VT_BOOL, VT_R8, VT_ERROR}) {
    SCOPED_TRACE(vt);
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    // A nonzero payload: clearing these types must not take it for a pointer to free.
    v.lVal = 5;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
  }
}

TEST(Variant, NullArgumentsAreRefused) {
  VARIANT v;
  // A valid variant, so each refusal below can only be due to the null argument.
  VariantInit(&v);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
  EXPECT_EQ(VariantCopy(nullptr, &v), E_INVALIDARG);
  EXPECT_EQ(VariantCopy(&v, nullptr), E_INVALIDARG);
}

}  // namespace
