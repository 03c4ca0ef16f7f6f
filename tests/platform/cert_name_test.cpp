// CertNameToStrW and CertGetNameStringW on names that OpenSSL encoded; the expected texts are
// Microsoft's documented forms (key names, ", " and " + " separators, quoting rules).
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/win.h"
#include "tests/platform/contract_platform.h"

using contract::ContractTest;
using Attr = contract::NameAttr;

namespace {

// Turns encoded distinguished names into text and compares the result with fixed expected strings.
// A test asks its platform for the DER of a list of attributes, wraps the bytes in a name blob or
// a bare certificate context, and passes that to CertNameToStrW or CertGetNameStringW. This helper
// does the usual pair of calls for the first function, a size query and then a conversion into
// exactly that size, and requires both counts to agree. The blobs point into the caller's vector,
// so the DER must stay alive and unmoved during the calls.
std::u16string Format(std::vector<unsigned char>& der, DWORD type) {
  CERT_NAME_BLOB blob{static_cast<DWORD>(der.size()), der.data()};
  DWORD need = CertNameToStrW(X509_ASN_ENCODING, &blob, type, nullptr, 0);
  std::vector<WCHAR> buf(need + 8, u'x');
  // Only the queried size is offered, although the vector holds eight units more, so the
  // conversion has to manage with exactly what the query asked for.
  DWORD got = CertNameToStrW(X509_ASN_ENCODING, &blob, type, buf.data(), need);
  EXPECT_EQ(need, got);
  return std::u16string(reinterpret_cast<const char16_t*>(buf.data()));
}

struct NameCase {
  const char* label;
  std::vector<Attr> attrs;
  std::u16string x500;
  std::u16string simple;
  // Wine's X.500 text where it deviates from the documentation (which describes Windows).
  std::u16string wineGap = u"";
};

// A value is quoted for a leading or trailing space, a special character or emptiness, and quotes
// inside it are doubled: Joe "Cool" becomes "Joe ""Cool""". An attribute marked sameRdn joins the
// one before it with " + " instead of ", ". The simple form drops the keys but keeps the quoting.
// Under Wine the recorded DER is read back in the order it was requested, so reordering or
// inserting rows also calls for a new recording.
const NameCase kNameCases[] = {
    {"plain",
     {{"CN", "Test User"}, {"O", "Example Org"}, {"C", "CN"}},
     u"CN=Test User, O=Example Org, C=CN",
     u"Test User, Example Org, CN"},
    {"encoded order kept",
     {{"C", "CN"}, {"O", "Example Org"}, {"CN", "Test User"}},
     u"C=CN, O=Example Org, CN=Test User",
     u"CN, Example Org, Test User"},
    // Microsoft's example: OU=" Microsoft", CN="Joe ""Cool""" + T="Programmer, Manager"
    {"documented example",
     {{"OU", " Microsoft"}, {"CN", "Joe \"Cool\""}, {"title", "Programmer, Manager", true}},
     u"OU=\" Microsoft\", CN=\"Joe \"\"Cool\"\"\" + T=\"Programmer, Manager\"",
     u"\" Microsoft\", \"Joe \"\"Cool\"\"\" + \"Programmer, Manager\""},
    {"trailing space", {{"CN", "x "}}, u"CN=\"x \"", u"\"x \""},
    {"plus", {{"CN", "a+b"}}, u"CN=\"a+b\"", u"\"a+b\""},
    {"equals", {{"CN", "a=b"}}, u"CN=\"a=b\"", u"\"a=b\""},
    {"newline", {{"CN", "a\nb"}}, u"CN=\"a\nb\"", u"\"a\nb\""},
    {"less than", {{"CN", "a<b"}}, u"CN=\"a<b\"", u"\"a<b\""},
    {"greater than", {{"CN", "a>b"}}, u"CN=\"a>b\"", u"\"a>b\""},
    {"number sign", {{"CN", "#1"}}, u"CN=\"#1\"", u"\"#1\""},
    {"semicolon", {{"CN", "a;b"}}, u"CN=\"a;b\"", u"\"a;b\""},
    {"empty value is quoted", {{"1.2.3.4", ""}}, u"OID.1.2.3.4=\"\"", u"\"\"", u"1.2.3.4="},
    {"consecutive spaces are not quoted", {{"CN", "a  b"}}, u"CN=a  b", u"a  b"},
    {"key names",
     {{"L", "l"},
      {"ST", "s"},
      {"street", "st"},
      {"title", "t"},
      {"GN", "g"},
      {"initials", "i"},
      {"SN", "sn"},
      {"DC", "dc"},
      {"emailAddress", "e@x"},
      {"OU", "ou"}},
     u"L=l, S=s, STREET=st, T=t, G=g, I=i, SN=sn, DC=dc, E=e@x, OU=ou",
     u"l, s, st, t, g, i, sn, dc, e@x, ou"},
    {"unknown OID",
     {{"1.2.3.4", "Unknown"}},
     u"OID.1.2.3.4=Unknown",
     u"Unknown",
     u"1.2.3.4=Unknown"},
    {"non-ASCII",
     {{"CN", "\xe5\xbc\xa0\xe4\xb8\x89"}},
     u"CN=\u5f20\u4e09",
     u"\u5f20\u4e09",
     u"CN=\"\u5f20\u4e09\""},
    {"empty name", {}, u"", u""},
};

}  // namespace

class NameToStr : public ContractTest {};

TEST_P(NameToStr, X500AndSimpleForms) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.label);
    auto der = P().NameDer(c.attrs);
    std::u16string x500 = Format(der, CERT_X500_NAME_STR);
    std::u16string simple = Format(der, CERT_SIMPLE_NAME_STR);
    // Rows with wineGap set expect a different text under Wine, not merely different quotes: the
    // unknown OID, for example, loses its "OID." prefix there.
    if (!c.wineGap.empty() && GetParam().name == "wine") {
      std::cout << "Wine gap: " << c.label << ": Wine's own text, not the documented one\n";
      // WineQuotingGap is true only when Wine's text differs from the given one in quotes alone.
      // It returns false for equal texts too, so the comparison below still runs and passes.
      if (!contract::WineQuotingGap(GetParam(), c.wineGap, x500)) {
        EXPECT_EQ(c.wineGap, x500) << "Wine gap";
      }
    } else if (!contract::WineQuotingGap(GetParam(), c.x500, x500)) {
      EXPECT_EQ(c.x500, x500);
    }
    if (!contract::WineQuotingGap(GetParam(), c.simple, simple)) {
      EXPECT_EQ(c.simple, simple);
    }
  }
}

class NameToStrFlags : public ContractTest {};

TEST_P(NameToStrFlags, OidFormSeparatorsAndOrder) {
  // The comma in the OU value forces quoting, so every row also shows how its flags treat quotes.
  // Without quoting, the value's own ", " looks just like a separator.
  auto der = P().NameDer({{"CN", "Test User"}, {"O", "Example Org"}, {"OU", "a, b"}});
  const struct {
    DWORD type;
    std::u16string text;
  } cases[] = {
      {CERT_OID_NAME_STR, u"2.5.4.3=Test User, 2.5.4.10=Example Org, 2.5.4.11=\"a, b\""},
      {CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG,
       u"CN=Test User; O=Example Org; OU=\"a, b\""},
      {CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG,
       u"OU=\"a, b\", O=Example Org, CN=Test User"},
      {CERT_X500_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG, u"CN=Test User, O=Example Org, OU=a, b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    std::u16string got = Format(der, c.type);
    if (!contract::WineQuotingGap(GetParam(), c.text, got)) {
      EXPECT_EQ(c.text, got);
    }
  }
}

// A short buffer gets as much as fits and its terminator; the count includes the terminator.
class NameToStrBuffer : public ContractTest {};

TEST_P(NameToStrBuffer, CutToFitWithTerminator) {
  auto der = P().NameDer({{"CN", "Test User"}, {"O", "Example Org"}, {"C", "CN"}});
  CERT_NAME_BLOB blob{static_cast<DWORD>(der.size()), der.data()};
  const std::u16string full = u"CN=Test User, O=Example Org, C=CN";
  if (GetParam().name == "wine")
    GTEST_SKIP() << "Wine gap: quotes \"Test User\", so the cut points of the documented text do "
                    "not apply";
  EXPECT_EQ(full.size() + 1,
            CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, nullptr, 0));
  // The full text has 33 units and needs 34 with its terminator. Size 1 leaves room for the
  // terminator alone, 5 gives "CN=T", 33 loses the last letter, 34 fits exactly and 35 leaves one
  // unit spare.
  for (DWORD csz : {1u, 2u, 5u, 33u, 34u, 35u}) {
    SCOPED_TRACE(csz);
    std::vector<WCHAR> buf(40, u'x');
    DWORD n = CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, buf.data(), csz);
    size_t expect = std::min<size_t>(full.size(), csz - 1);
    // A cut text is not reported as an error: the count is what was written, terminator included,
    // so size 5 returns 5 and not 34.
    EXPECT_EQ(expect + 1, n);
    EXPECT_EQ(full.substr(0, expect),
              std::u16string(reinterpret_cast<const char16_t*>(buf.data())));
    EXPECT_EQ(u'x', buf[csz]);  // nothing written past the buffer
  }
  // With size 0 the call is a size query even though the pointer is not null, so the single unit
  // must keep its marker.
  WCHAR one = u'x';
  EXPECT_EQ(full.size() + 1, CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, &one, 0));
  EXPECT_EQ(u'x', one);
}

class NameToStrErrors : public ContractTest {};

TEST_P(NameToStrErrors, NotAName) {
  std::vector<unsigned char> junk = {0x04, 0x02, 0x41, 0x42};
  CERT_NAME_BLOB blob{static_cast<DWORD>(junk.size()), junk.data()};
  // Only the first unit is the marker, the rest are zero. Finding 0 there afterwards proves that
  // the call stored a terminator, even where it reports that nothing was converted.
  WCHAR buf[8] = {u'x'};
  // Undocumented: the host reports nothing converted; Wine an empty string and its terminator.
  const DWORD expected = GetParam().name == "wine" ? 1u : 0u;
  EXPECT_EQ(expected, CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, buf, 8));
  EXPECT_EQ(0, buf[0]);
}

namespace {

// Builds a context that is good only for reading the subject: the other fields of the info are
// zero and no encoded certificate is attached. The context keeps pointers to info and to the
// subject's bytes, so both must outlive it. It lives on the stack and must not be handed to the
// functions that free or duplicate contexts.
CERT_CONTEXT FakeContext(CERT_INFO* info, std::vector<unsigned char>& subject) {
  *info = CERT_INFO{};
  info->Subject = {static_cast<DWORD>(subject.size()), subject.data()};
  CERT_CONTEXT c{};
  c.dwCertEncodingType = X509_ASN_ENCODING;
  c.pCertInfo = info;
  return c;
}

}  // namespace

class GetNameString : public ContractTest {};

TEST_P(GetNameString, AttributeByOid) {
  // The OU appears twice so that the lookup has to choose: the first one in encoded order, "Unit
  // 1", is expected.
  auto der = P().NameDer(
      {{"CN", "Test User"}, {"O", "Example Org"}, {"OU", "Unit 1"}, {"OU", "Unit 2"}, {"C", "CN"}});
  CERT_INFO info;
  CERT_CONTEXT ctx = FakeContext(&info, der);
  struct Case {
    const char* oid;
    std::u16string value;
  } cases[] = {
      {szOID_COMMON_NAME, u"Test User"},
      {szOID_ORGANIZATION_NAME, u"Example Org"},
      {szOID_ORGANIZATIONAL_UNIT_NAME, u"Unit 1"},
      {szOID_COUNTRY_NAME, u"CN"},
      {"2.5.4.7", u""},  // absent: an empty string and 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oid);
    WCHAR buf[64];
    // The marker makes the absent attribute a real check, since the empty string can only be read
    // back if the call wrote a terminator.
    buf[0] = u'x';
    DWORD n = CertGetNameStringW(&ctx, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(c.oid), buf, 64);
    EXPECT_EQ(c.value.size() + 1, n);
    EXPECT_EQ(c.value, std::u16string(reinterpret_cast<const char16_t*>(buf)));
    EXPECT_EQ(c.value.size() + 1, CertGetNameStringW(&ctx, CERT_NAME_ATTR_TYPE, 0,
                                                     const_cast<char*>(c.oid), nullptr, 0));
  }
  WCHAR small[5];
  // Five units hold four letters and the terminator, so "Test User" is cut to "Test" and the count
  // is 5.
  EXPECT_EQ(5u, CertGetNameStringW(&ctx, CERT_NAME_ATTR_TYPE, 0,
                                   const_cast<char*>(szOID_COMMON_NAME), small, 5));
  EXPECT_EQ(u"Test", std::u16string(reinterpret_cast<const char16_t*>(small)));
}

TEST_P(GetNameString, QuotesAreNotAddedToAttributeValues) {
  // CertNameToStrW would quote this value for its comma and double its inner quotes. An attribute
  // lookup must hand it back just as it was encoded.
  auto der = P().NameDer({{"CN", "Joe \"Cool\", Jr"}});
  CERT_INFO info;
  CERT_CONTEXT ctx = FakeContext(&info, der);
  WCHAR buf[64];
  CertGetNameStringW(&ctx, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), buf, 64);
  EXPECT_EQ(u"Joe \"Cool\", Jr", std::u16string(reinterpret_cast<const char16_t*>(buf)));
}

// A TEST_P suite runs only once it is instantiated, so a new suite needs its own line here. The
// tests then run once for each platform, with the platform's name as suffix.
ZMR_INSTANTIATE_CONTRACT(NameToStr);
ZMR_INSTANTIATE_CONTRACT(NameToStrFlags);
ZMR_INSTANTIATE_CONTRACT(NameToStrBuffer);
ZMR_INSTANTIATE_CONTRACT(NameToStrErrors);
ZMR_INSTANTIATE_CONTRACT(GetNameString);
