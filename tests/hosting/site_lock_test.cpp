// The site lock's origin rules: which document URLs may script the control, with and without
// administrator-listed origins.
#include "hosting/site_lock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Characters outside ASCII become '?', so two different ones would compare equal. That does not
// matter here, as the tables hold only ASCII. The argument must not be null when it comes from a
// plain pointer.
std::string Narrow(const WString& s) {
  std::string out;
  for (WCHAR c : s) out += (c < 0x80) ? static_cast<char>(c) : '?';
  return out;
}

// Scheme, host and port count only when parses is true; refused rows hold null there. Expected
// schemes and hosts are in lower case whatever the URL uses, and port 0 marks a scheme without a
// default port, such as ftp.
struct ParseCase {
  const WCHAR* url;
  bool parses;
  const WCHAR* scheme;
  const WCHAR* host;
  int port;
};

const ParseCase kParseCases[] = {
    {ZW("https://User:Pw@Example.COM:8443/a?b#c"), true, ZW("https"), ZW("example.com"), 8443},
    {ZW("http://example.com"), true, ZW("http"), ZW("example.com"), 80},
    {ZW("HTTPS://example.com/"), true, ZW("https"), ZW("example.com"), 443},
    {ZW("  http://example.com:8080  "), true, ZW("http"), ZW("example.com"), 8080},
    {ZW("http://example.com:/x"), true, ZW("http"), ZW("example.com"), 80},
    {ZW("http://example.com\\path"), true, ZW("http"), ZW("example.com"), 80},
    {ZW("ftp://files.example.com/"), true, ZW("ftp"), ZW("files.example.com"), 0},
    {ZW("http://[2001:DB8::1]:81/"), true, ZW("http"), ZW("[2001:db8::1]"), 81},
    {ZW("http://a@b@example.org/"), true, ZW("http"), ZW("example.org"), 80},
    {ZW("http:/example.com/"), false, nullptr, nullptr, 0},
    {ZW("http:example.com"), false, nullptr, nullptr, 0},
    {ZW("http://"), false, nullptr, nullptr, 0},
    {ZW("http://:80/"), false, nullptr, nullptr, 0},
    {ZW("http://exa mple.com/"), false, nullptr, nullptr, 0},
    {ZW("http://ex%41mple.com/"), false, nullptr, nullptr, 0},
    {ZW("http://example.com:0/"), false, nullptr, nullptr, 0},
    {ZW("http://example.com:65536/"), false, nullptr, nullptr, 0},
    {ZW("http://example.com:8a/"), false, nullptr, nullptr, 0},
    {ZW("http://example.com:000080/"), false, nullptr, nullptr, 0},
    {ZW("mailto:someone@example.com"), false, nullptr, nullptr, 0},
    {ZW("example.com"), false, nullptr, nullptr, 0},
    {ZW(""), false, nullptr, nullptr, 0},
};

TEST(SiteLockTest, ParsesOrigins) {
  for (const ParseCase& c : kParseCases) {
    // Names the row in a failure message, since all rows run in one test.
    SCOPED_TRACE(Narrow(c.url));
    ZmrOrigin origin;
    // A wrong result here ends the test, because the comparisons below would then read an origin
    // that was never filled or null expectations.
    ASSERT_EQ(ZmrParseOrigin(c.url, &origin), c.parses);
    // Needed before the comparisons: Narrow would build a string from the null scheme and host of
    // a refused row.
    if (!c.parses) continue;
    EXPECT_EQ(Narrow(origin.scheme), Narrow(c.scheme));
    EXPECT_EQ(Narrow(origin.host), Narrow(c.host));
    EXPECT_EQ(origin.port, c.port);
  }
}

// Serves both tables below; the policy is not part of a row but fixed by the test that walks the
// table.
struct OriginCase {
  const WCHAR* url;
  bool allowed;
};

// Without a policy: only the local machine.
const OriginCase kWithoutPolicy[] = {
    {ZW("file:///C:/pages/sign.htm"), true},
    {ZW("FILE:///c:/pages/sign.htm"), true},
    {ZW("file://localhost/C:/pages/sign.htm"), true},
    {ZW("file:/C:/pages/sign.htm"), true},
    {ZW("C:\\pages\\sign.htm"), true},
    {ZW("d:/pages/sign.htm"), true},
    {ZW("http://localhost/"), true},
    {ZW("https://localhost:8443/sign"), true},
    {ZW("HTTP://LocalHost/"), true},
    {ZW("http://127.0.0.1:8080/a?b"), true},
    {ZW("https://127.0.0.1/"), true},
    {ZW("file:///home/user/sign.htm"), true},
    {ZW("file:///C:/pages/a%20b.htm?x#y"), true},
    {ZW("file:///C:\\pages\\sign.htm"), true},
    {ZW("file:C:/pages/sign.htm"), true},
    {ZW("file://server/share/sign.htm"), false},
    {ZW("file:////evil/share/page.htm"), false},
    {ZW("file://///evil/share/page.htm"), false},
    {ZW("file:///\\\\evil\\share\\page.htm"), false},
    {ZW("file:///\\evil/share/page.htm"), false},
    {ZW("file:\\\\\\\\evil\\share"), false},
    {ZW("file://localhost//evil/share/page.htm"), false},
    {ZW("file:///%2f%2fevil/share/page.htm"), false},
    {ZW("file:///%5C%5Cevil%5Cshare%5Cpage.htm"), false},
    {ZW("file:///C:/..%2f..%2f/evil"), false},
    {ZW("file:///%2F/evil/share"), false},
    {ZW("file:///\\\\?\\UNC\\evil\\share"), false},
    {ZW("file:///\\\\.\\pipe\\evil"), false},
    {ZW("file:///\\\\?\\C:\\pages\\sign.htm"), false},
    {ZW("file:/\t//evil/share"), false},
    {ZW("file:page.htm"), false},
    {ZW("file://"), false},
    {ZW("file:///"), false},
    {ZW("file:///C:"), false},
    {ZW("\\\\?\\C:\\pages\\sign.htm"), false},
    {ZW("\\\\.\\C:\\pages\\sign.htm"), false},
    {ZW("\\\\server\\share\\sign.htm"), false},
    {ZW("https://example.com/"), false},
    {ZW("http://localhost.evil.example/"), false},
    {ZW("http://127.0.0.1.evil.example/"), false},
    {ZW("http://localhost@evil.example/"), false},
    {ZW("http://evil.example\\@localhost/"), false},
    {ZW("http://evil.example#@localhost/"), false},
    {ZW("http://localhost:0/"), false},
    {ZW("http://127.0.0.2/"), false},
    {ZW("http://[::1]/"), false},
    {ZW("ftp://localhost/"), false},
    {ZW("about:blank"), false},
    {ZW("res://ieframe.dll/navcancl.htm"), false},
    {ZW("javascript:alert(1)"), false},
    {ZW("localhost"), false},
    {ZW("http:localhost"), false},
    {ZW(""), false},
};

TEST(SiteLockTest, AllowsOnlyLocalPagesWithoutPolicy) {
  for (const OriginCase& c : kWithoutPolicy) {
    SCOPED_TRACE(Narrow(c.url));
    EXPECT_EQ(ZmrOriginAllowed(c.url, {}), c.allowed);
  }
}

// With a policy of exact origins and one subdomain pattern.
const OriginCase kWithPolicy[] = {
    {ZW("https://sign.example.com/page.htm"), true},
    {ZW("https://SIGN.Example.COM:443/page.htm"), true},
    {ZW("https://user@sign.example.com/"), true},
    {ZW("http://sign.example.com/"), false},
    {ZW("https://sign.example.com:8443/"), false},
    {ZW("https://evil-sign.example.com/"), false},
    {ZW("https://sign.example.com.evil.example/"), false},
    {ZW("https://www.sign.example.com/"), false},
    {ZW("http://intranet:8080/sign"), true},
    {ZW("http://intranet/sign"), false},
    {ZW("https://a.corp.example/"), true},
    {ZW("https://b.a.corp.example/"), true},
    {ZW("https://corp.example/"), false},
    {ZW("https://xcorp.example/"), false},
    {ZW("http://a.corp.example/"), false},
    {ZW("https://a.corp.example:444/"), false},
    {ZW("http://[::1]:8080/"), true},
    {ZW("file:///C:/pages/sign.htm"), true},
    {ZW("http://localhost/"), true},
    {ZW("ftp://sign.example.com/"), false},
};

// Scheme, host and port must all match, so a listed https origin does not admit its http twin.
// Listing origins adds to the local rules and does not replace them: file pages and localhost stay
// allowed.
TEST(SiteLockTest, AllowsListedOriginsAndSubdomains) {
  const std::vector<WString> policy = {ZW("https://sign.example.com"), ZW("http://intranet:8080"),
                                       ZW("https://*.corp.example"), ZW("http://[::1]:8080")};
  for (const OriginCase& c : kWithPolicy) {
    SCOPED_TRACE(Narrow(c.url));
    EXPECT_EQ(ZmrOriginAllowed(c.url, policy), c.allowed);
  }
}

// Each row pairs one policy entry with one URL, so a refusal can come only from how that entry is
// read.
struct EntryCase {
  const WCHAR* entry;
  const WCHAR* url;
  bool allowed;
};

// How single entries are read: blanks, a trailing slash, and entries that are no origin.
const EntryCase kEntries[] = {
    {ZW("  https://ok.example  "), ZW("https://ok.example/"), true},
    {ZW("https://ok.example/"), ZW("https://ok.example/x"), true},
    {ZW("HTTPS://OK.EXAMPLE:443"), ZW("https://ok.example/"), true},
    {ZW("https://ok.example/path"), ZW("https://ok.example/path"), false},
    {ZW("https://ok.example?q"), ZW("https://ok.example/"), false},
    {ZW("ok.example"), ZW("https://ok.example/"), false},
    {ZW("*.ok.example"), ZW("https://a.ok.example/"), false},
    {ZW("https://*ok.example"), ZW("https://ok.example/"), false},
    {ZW("https://*.*.ok.example"), ZW("https://a.b.ok.example/"), false},
    {ZW("https://a.*.example"), ZW("https://a.b.example/"), false},
    {ZW("ftp://ok.example"), ZW("ftp://ok.example/"), false},
    {ZW("file://ok.example"), ZW("file://ok.example/x"), false},
    {ZW(""), ZW("https://ok.example/"), false},
};

// Surrounding blanks, capitals, the default port and one trailing slash do not change an entry. A
// path, a query, a missing scheme or a scheme other than http and https makes it match nothing,
// even a URL spelled the same. The star is accepted only as the whole first label, and only once.
TEST(SiteLockTest, ReadsPolicyEntries) {
  for (const EntryCase& c : kEntries) {
    SCOPED_TRACE(Narrow(c.entry) + " / " + Narrow(c.url));
    // The braces build a policy of one entry. An entry that is no origin must admit nothing; it
    // must not fall back to a looser match.
    EXPECT_EQ(ZmrOriginAllowed(c.url, {c.entry}), c.allowed);
  }
}

// Without a site there is no document whose URL could be checked, and the control then stays
// scriptable.
TEST(SiteLockTest, AllowsControlWithoutSite) { EXPECT_TRUE(ZmrSiteAllowsScripting(nullptr)); }

}  // namespace
