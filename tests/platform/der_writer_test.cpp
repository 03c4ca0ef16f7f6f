/*
 * Builds small DER structures with DerWriter and compares them octet for octet with written-out
 * encodings. A root writer works on a fixed area or a growing vector, and child writers opened on
 * it add the content. A child's header gets its final size when the child closes, by Close or at
 * the end of its scope, so where output is compared the children sit in an inner block and the
 * root is examined after it. Failures are read from the root, also when a child caused them.
 */
#include "platform/der_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Neighbouring octets differ (3, 10, 17, ...) and the sequence repeats only after 256, so longer
// content that ends up one or two octets off its place does not compare equal.
Bytes Pattern(std::size_t n) {
  Bytes content(n);
  for (std::size_t i = 0; i < n; ++i) content[i] = static_cast<unsigned char>(i * 7 + 3);
  return content;
}

// Length octets per form: X.690 8.1.3 for DER; our messages' rule (short form up to 126 only,
// 81 7F for 127); and the SignerInfos header that is always in long form.
struct LengthCase {
  std::size_t n;
  Bytes der;
  Bytes from127;
  Bytes alwaysLong;
};
// The rows sit on both sides of each change in size. 127 is the one row where der and from127
// differ, and from 128 on all three columns agree. 256 needs a second octet after the count and
// 65536 a third; 70000 is 0x011170, hence 83 01 11 70.
const LengthCase kLengths[] = {
    {0, {0x00}, {0x00}, {0x81, 0x00}},
    {1, {0x01}, {0x01}, {0x81, 0x01}},
    {126, {0x7E}, {0x7E}, {0x81, 0x7E}},
    {127, {0x7F}, {0x81, 0x7F}, {0x81, 0x7F}},
    {128, {0x81, 0x80}, {0x81, 0x80}, {0x81, 0x80}},
    {255, {0x81, 0xFF}, {0x81, 0xFF}, {0x81, 0xFF}},
    {256, {0x82, 0x01, 0x00}, {0x82, 0x01, 0x00}, {0x82, 0x01, 0x00}},
    {2044, {0x82, 0x07, 0xFC}, {0x82, 0x07, 0xFC}, {0x82, 0x07, 0xFC}},
    {65535, {0x82, 0xFF, 0xFF}, {0x82, 0xFF, 0xFF}, {0x82, 0xFF, 0xFF}},
    {65536, {0x83, 0x01, 0x00, 0x00}, {0x83, 0x01, 0x00, 0x00}, {0x83, 0x01, 0x00, 0x00}},
    {70000, {0x83, 0x01, 0x11, 0x70}, {0x83, 0x01, 0x11, 0x70}, {0x83, 0x01, 0x11, 0x70}},
};

TEST(DerWriterTest, LengthOctetsInEachFormAroundNestedContent) {
  const struct {
    DerLengthForm form;
    // A pointer to member picks the column of kLengths that belongs to the form, so one loop body
    // serves all three.
    Bytes LengthCase::*octets;
  } forms[] = {{DerLengthForm::kDer, &LengthCase::der},
               {DerLengthForm::kLongFrom127, &LengthCase::from127},
               {DerLengthForm::kAlwaysLong, &LengthCase::alwaysLong}};
  for (const auto& f : forms) {
    for (const LengthCase& c : kLengths) {
      SCOPED_TRACE("n=" + std::to_string(c.n) +
                   " form=" + std::to_string(static_cast<int>(f.form)));
      const Bytes content = Pattern(c.n);
      const Bytes& octets = c.*f.octets;
      // Tag, length octets and content: for n = 127 this is 129 with kDer and 130 with the other
      // two forms.
      const std::size_t size = 1 + octets.size() + c.n;
      // One guard byte beyond the capacity, which the element fills exactly.
      Bytes area(size + 1, 0xEE);
      DerWriter root(area.data(), size, f.form);
      {
        DerWriter element(root, 0x30);
        element.AddBytes(content.data(), content.size());
      }
      ASSERT_FALSE(root.Failed());
      ASSERT_EQ(root.Length(), size);
      EXPECT_EQ(area[0], 0x30);
      EXPECT_EQ(Bytes(area.begin() + 1, area.begin() + 1 + octets.size()), octets);
      EXPECT_TRUE(std::equal(content.begin(), content.end(), area.begin() + 1 + octets.size()));
      EXPECT_EQ(area[size], 0xEE);
      EXPECT_EQ(DerLengthOctets(c.n, f.form), octets.size());
    }
  }
}

// The writers are destroyed in reverse order of declaration, so each length is settled before its
// parent's. The OID element's 11 octets and the NULL's 2 give 0x0D; with that header the SET holds
// 15, 0x0F; its 17 octets and the INTEGER's 3 give 0x14.
TEST(DerWriterTest, NestedElementsCloseInnermostFirst) {
  // version INTEGER 1 and digestAlgorithms SET { SEQUENCE { sha1WithRSAEncryption, NULL } } of a
  // PKCS #7 SignedData, as `openssl asn1parse` shows them, inside a SEQUENCE.
  const Bytes expected = {0x30, 0x14, 0x02, 0x01, 0x01, 0x31, 0x0F, 0x30, 0x0D, 0x06, 0x09,
                          0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05, 0x05, 0x00};
  const unsigned char oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
  const unsigned char one = 1;
  Bytes area(64, 0xEE);
  DerWriter root(area.data(), area.size());
  {
    DerWriter outer(root, 0x30);
    outer.AddElement(0x02, &one, 1);
    DerWriter set(outer, 0x31);
    DerWriter algorithm(set, 0x30);
    algorithm.AddElement(0x06, oid, sizeof oid);
    algorithm.AddElement(0x05, nullptr, 0);
  }
  ASSERT_FALSE(root.Failed());
  // Length() is 22 here; the remaining filler of the 64 octets must stay out of the comparison.
  EXPECT_EQ(Bytes(area.begin(), area.begin() + static_cast<long>(root.Length())), expected);
}

// 300 is 0x012C and needs 82 01 2C, so closing inner pushes the content back by two octets. Outer
// then holds 4 + 300 = 304, 0x0130, and its own growth moves inner's finished header along with
// the content.
TEST(DerWriterTest, HeadersThatGrowOnCloseMoveTheContentOfEveryLevel) {
  const Bytes content = Pattern(300);
  Bytes grown;
  DerWriter root(&grown, DerLengthForm::kLongFrom127);
  {
    DerWriter outer(root, 0xA0);
    DerWriter inner(outer, 0x04);
    inner.AddBytes(content.data(), content.size());
  }
  ASSERT_FALSE(root.Failed());
  Bytes expected = {0xA0, 0x82, 0x01, 0x30, 0x04, 0x82, 0x01, 0x2C};
  expected.insert(expected.end(), content.begin(), content.end());
  EXPECT_EQ(grown, expected);
}

TEST(DerWriterTest, FirstFailureSticksAndNothingPassesTheArea) {
  // 127 content bytes: written with the one placeholder octet of length they fit 129 bytes; on
  // close our messages' form needs 81 7F, one octet more than the area has.
  const Bytes content = Pattern(127);
  struct Case {
    const char* name;
    std::size_t written;
    std::size_t capacity;
  } cases[] = {{"content", 128, 129}, {"header growth on close", 127, 129}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes area(c.capacity + 4, 0xEE);
    DerWriter root(area.data(), c.capacity, DerLengthForm::kLongFrom127);
    {
      DerWriter element(root, 0x04);
      // The pattern has 127 octets, so the copy is capped there and the 128th comes from AddByte.
      // With tag and placeholder that makes 130, one more than the capacity.
      element.AddBytes(content.data(), std::min<std::size_t>(c.written, content.size()));
      if (c.written > content.size()) element.AddByte(0);
    }
    EXPECT_TRUE(root.Failed());
    root.AddByte(9);  // would fit, but the writer has failed
    EXPECT_TRUE(root.Failed());
    for (std::size_t i = c.capacity; i < area.size(); ++i) EXPECT_EQ(area[i], 0xEE) << i;
  }
}

TEST(DerWriterTest, LimitsBindTheElementAndEverythingInsideIt) {
  const Bytes content = Pattern(2045);
  struct Case {
    // Size of the whole inner element, header included. For 2045 the content is 2041: with a
    // two-octet header it would still be within the limit at 2043, and the header's growth to four
    // octets on close takes it over.
    std::size_t certificate;
    bool fits;
  } cases[] = {{2044, true}, {2045, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certificate);
    Bytes grown;
    DerWriter root(&grown, DerLengthForm::kLongFrom127);
    {
      DerWriter certificates(root, 0xA0, 2044);
      // An ancestor's limit binds a descendant's writes and its header once it is closed.
      DerWriter inner(certificates, 0x04);
      inner.AddBytes(content.data(), c.certificate - 4);
    }
    EXPECT_EQ(root.Failed(), !c.fits);
    if (c.fits) {
      // The limit of 2044 counts what is inside certificates, not its own header A0 82 07 FC,
      // which adds the 4.
      EXPECT_EQ(grown.size(), 4 + c.certificate);
    }
  }
}

TEST(DerWriterTest, OnlyTheInnermostOpenElementTakesBytes) {
  for (const bool afterClose : {false, true}) {
    SCOPED_TRACE(afterClose ? "an element written after it closed" : "a parent with a child open");
    Bytes grown;
    DerWriter root(&grown);
    DerWriter outer(root, 0x30);
    DerWriter inner(outer, 0x30);
    if (afterClose) {
      // Closed by hand so that the object is still in scope for a write after its end.
      inner.Close();
      inner.AddByte(1);
    } else {
      outer.AddByte(1);
    }
    // Outer is still open here: the root shows the failure at once, without waiting for a close.
    EXPECT_TRUE(root.Failed());
  }
}

TEST(DerWriterTest, SetOfMembersComeOutInDerOrder) {
  // X.690 11.6: 02 01 01 before 02 01 05 before 04 00 whatever order they were written in.
  Bytes grown;
  DerWriter root(&grown);
  {
    // The last argument asks for sorting on close. The encodings are compared from the first
    // octet, so 04 00 goes last although it is the shortest.
    DerWriter set(root, 0x31, DerWriter::kNoLimit, true);
    const unsigned char five = 5, one = 1;
    set.AddElement(0x04, nullptr, 0);
    set.AddElement(0x02, &five, 1);
    set.AddElement(0x02, &one, 1);
  }
  ASSERT_FALSE(root.Failed());
  EXPECT_EQ(grown, (Bytes{0x31, 0x08, 0x02, 0x01, 0x01, 0x02, 0x01, 0x05, 0x04, 0x00}));
}

}  // namespace
