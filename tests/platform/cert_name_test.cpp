// CertNameToStrW and CertGetNameStringW on names that OpenSSL encoded; the expected texts are
// Microsoft's documented forms (key names, ", " and " + " separators, quoting rules).
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "platform/win.h"

namespace {

struct Attr {
  const char* type;  // short name or dotted OID
  std::string value;
  bool sameRdn = false;  // joins the previous attribute's RDN
};

std::vector<unsigned char> NameDer(const std::vector<Attr>& attrs) {
  X509_NAME* name = X509_NAME_new();
  for (const auto& a : attrs)
    X509_NAME_add_entry_by_txt(name, a.type, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(a.value.data()),
                               static_cast<int>(a.value.size()), -1, a.sameRdn ? -1 : 0);
  unsigned char* der = nullptr;
  int n = i2d_X509_NAME(name, &der);
  std::vector<unsigned char> v(der, der + n);
  OPENSSL_free(der);
  X509_NAME_free(name);
  return v;
}

std::u16string Format(std::vector<unsigned char>& der, DWORD type) {
  CERT_NAME_BLOB blob{static_cast<DWORD>(der.size()), der.data()};
  DWORD need = CertNameToStrW(X509_ASN_ENCODING, &blob, type, nullptr, 0);
  std::vector<WCHAR> buf(need + 8, u'x');
  DWORD got = CertNameToStrW(X509_ASN_ENCODING, &blob, type, buf.data(), need);
  EXPECT_EQ(need, got);
  return std::u16string(reinterpret_cast<const char16_t*>(buf.data()));
}

struct NameCase {
  const char* label;
  std::vector<Attr> attrs;
  std::u16string x500;
  std::u16string simple;
};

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
    {"empty value is quoted", {{"1.2.3.4", ""}}, u"OID.1.2.3.4=\"\"", u"\"\""},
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
    {"unknown OID", {{"1.2.3.4", "Unknown"}}, u"OID.1.2.3.4=Unknown", u"Unknown"},
    {"non-ASCII", {{"CN", "\xe5\xbc\xa0\xe4\xb8\x89"}}, u"CN=\u5f20\u4e09", u"\u5f20\u4e09"},
    {"empty name", {}, u"", u""},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class NameToStr : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameToStr, X500AndSimpleForms) {
  const NameCase& c = GetParam();
  auto der = NameDer(c.attrs);
  EXPECT_EQ(c.x500, Format(der, CERT_X500_NAME_STR));
  EXPECT_EQ(c.simple, Format(der, CERT_SIMPLE_NAME_STR));
}

INSTANTIATE_TEST_SUITE_P(Cases, NameToStr, ::testing::ValuesIn(kNameCases));

TEST(NameToStrFlags, OidFormSeparatorsAndOrder) {
  auto der = NameDer({{"CN", "Test User"}, {"O", "Example Org"}, {"OU", "a, b"}});
  EXPECT_EQ(u"2.5.4.3=Test User, 2.5.4.10=Example Org, 2.5.4.11=\"a, b\"",
            Format(der, CERT_OID_NAME_STR));
  EXPECT_EQ(u"CN=Test User; O=Example Org; OU=\"a, b\"",
            Format(der, CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG));
  EXPECT_EQ(u"OU=\"a, b\", O=Example Org, CN=Test User",
            Format(der, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG));
  EXPECT_EQ(u"CN=Test User, O=Example Org, OU=a, b",
            Format(der, CERT_X500_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG));
}

// A short buffer gets as much as fits and its terminator; the count includes the terminator.
TEST(NameToStrBuffer, CutToFitWithTerminator) {
  auto der = NameDer({{"CN", "Test User"}, {"O", "Example Org"}, {"C", "CN"}});
  CERT_NAME_BLOB blob{static_cast<DWORD>(der.size()), der.data()};
  const std::u16string full = u"CN=Test User, O=Example Org, C=CN";
  EXPECT_EQ(full.size() + 1,
            CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, nullptr, 0));
  for (DWORD csz : {1u, 2u, 5u, 33u, 34u, 35u}) {
    SCOPED_TRACE(csz);
    std::vector<WCHAR> buf(40, u'x');
    DWORD n = CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, buf.data(), csz);
    size_t expect = std::min<size_t>(full.size(), csz - 1);
    EXPECT_EQ(expect + 1, n);
    EXPECT_EQ(full.substr(0, expect),
              std::u16string(reinterpret_cast<const char16_t*>(buf.data())));
    EXPECT_EQ(u'x', buf[csz]);  // nothing written past the buffer
  }
  WCHAR one = u'x';
  EXPECT_EQ(full.size() + 1, CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, &one, 0));
  EXPECT_EQ(u'x', one);
}

TEST(NameToStrErrors, NotAName) {
  std::vector<unsigned char> junk = {0x04, 0x02, 0x41, 0x42};
  CERT_NAME_BLOB blob{static_cast<DWORD>(junk.size()), junk.data()};
  WCHAR buf[8] = {u'x'};
  EXPECT_EQ(0u, CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, buf, 8));
  EXPECT_EQ(0, buf[0]);
}

CERT_CONTEXT FakeContext(CERT_INFO* info, std::vector<unsigned char>& subject) {
  *info = CERT_INFO{};
  info->Subject = {static_cast<DWORD>(subject.size()), subject.data()};
  CERT_CONTEXT c{};
  c.dwCertEncodingType = X509_ASN_ENCODING;
  c.pCertInfo = info;
  return c;
}

TEST(GetNameString, AttributeByOid) {
  auto der = NameDer(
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
    buf[0] = u'x';
    DWORD n = CertGetNameStringW(&ctx, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(c.oid), buf, 64);
    EXPECT_EQ(c.value.size() + 1, n);
    EXPECT_EQ(c.value, std::u16string(reinterpret_cast<const char16_t*>(buf)));
    EXPECT_EQ(c.value.size() + 1, CertGetNameStringW(&ctx, CERT_NAME_ATTR_TYPE, 0,
                                                     const_cast<char*>(c.oid), nullptr, 0));
  }
  WCHAR small[5];
  EXPECT_EQ(5u, CertGetNameStringW(&ctx, CERT_NAME_ATTR_TYPE, 0,
                                   const_cast<char*>(szOID_COMMON_NAME), small, 5));
  EXPECT_EQ(u"Test", std::u16string(reinterpret_cast<const char16_t*>(small)));
}

TEST(GetNameString, QuotesAreNotAddedToAttributeValues) {
  auto der = NameDer({{"CN", "Joe \"Cool\", Jr"}});
  CERT_INFO info;
  CERT_CONTEXT ctx = FakeContext(&info, der);
  WCHAR buf[64];
  CertGetNameStringW(&ctx, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), buf, 64);
  EXPECT_EQ(u"Joe \"Cool\", Jr", std::u16string(reinterpret_cast<const char16_t*>(buf)));
}

}  // namespace
