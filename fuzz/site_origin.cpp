// The origin parser of the site lock, and its allow rule. Input: the first line is a document
// URL, every further line an allow-list entry (UTF-8). Properties:
//  - a parsed origin has a lower-case scheme, a valid lower-case host and a port in 1 to 65535
//    (0 only for schemes without a default port), and its canonical text parses back to it;
//  - an http(s) page is allowed by an entry naming its own origin, and by the entry
//    "scheme://*.host:port" when it is a subdomain; without entries, only localhost is allowed;
//  - schemes other than http, https and file are never allowed;
//  - a file: URL naming another machine (a host other than localhost, or a "//host" path after an
//    empty authority) is refused.
#include "fuzz/fuzz_support.h"
#include "hosting/site_lock.h"

namespace {

bool Blank(WCHAR c) { return c <= u' '; }

WString Trim(const WString& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && Blank(s[b])) ++b;
  while (e > b && Blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

WString Lower(WString s) {
  for (WCHAR& c : s) {
    if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c + 32);
  }
  return s;
}

bool Slash(WCHAR c) { return c == u'/' || c == u'\\'; }

WString Number(int n) {
  const std::string s = std::to_string(n);
  return WString(s.begin(), s.end());
}

WString Canonical(const ZmrOrigin& o) {
  WString text = o.scheme + ZW("://") + o.host;
  if (o.port != 0) text += u':' + Number(o.port);
  return text + u'/';
}

void CheckOrigin(const ZmrOrigin& o) {
  Check(!o.scheme.empty() && Lower(o.scheme) == o.scheme, "a lower-case scheme");
  Check(!o.host.empty() && Lower(o.host) == o.host, "a lower-case host");
  for (WCHAR c : o.host) {
    Check((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' ||
              c == u'.' || c == u'[' || c == u']' || c == u':',
          "a host of letters, digits, '-', '_', '.' or a bracketed address");
  }
  const bool web = o.scheme == ZW("http") || o.scheme == ZW("https");
  Check((o.port >= 1 && o.port <= 65535) || (!web && o.port == 0), "a port in range");
}

// A file: URL of another machine, read independently of the site lock's own code.
bool NamesOtherMachine(const WString& url) {
  WString rest = url.substr(5);
  if (rest.size() < 2 || !Slash(rest[0]) || !Slash(rest[1])) return false;
  rest.erase(0, 2);
  std::size_t end = 0;
  while (end < rest.size() && !Slash(rest[end]) && rest[end] != u'?' && rest[end] != u'#') ++end;
  const WString host = Lower(rest.substr(0, end));
  if (!host.empty() && host != ZW("localhost")) return true;
  // "file:////server/share" and the like: an empty authority, then a UNC path.
  rest.erase(0, end);
  return rest.size() >= 2 && Slash(rest[0]) && Slash(rest[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  FuzzBytes in(data, size);
  const WString url = WidenUtf8Text(in.Line());
  std::vector<WString> entries;
  while (!in.Empty()) entries.push_back(WidenUtf8Text(in.Line()));

  const bool allowed = ZmrOriginAllowed(url, entries);
  const WString trimmed = Trim(url);
  const std::size_t colon = trimmed.find(u':');
  const WString scheme = Lower(trimmed.substr(0, colon == WString::npos ? 0 : colon));
  const bool drive = trimmed.size() >= 3 && colon == 1 && Slash(trimmed[2]);
  if (allowed && !drive) {
    Check(scheme == ZW("http") || scheme == ZW("https") || scheme == ZW("file"),
          "another scheme was allowed");
  }
  if (scheme == ZW("file") && !drive) {
    if (NamesOtherMachine(trimmed)) Check(!allowed, "a file URL of another machine was allowed");
  }

  ZmrOrigin origin;
  if (!ZmrParseOrigin(url, &origin)) return 0;
  CheckOrigin(origin);
  ZmrOrigin again;
  Check(ZmrParseOrigin(Canonical(origin), &again), "the canonical text parses");
  Check(again.scheme == origin.scheme && again.host == origin.host && again.port == origin.port,
        "the canonical text gives the same origin");

  if (origin.scheme != ZW("http") && origin.scheme != ZW("https")) return 0;
  const bool local = origin.host == ZW("localhost") || origin.host == ZW("127.0.0.1");
  Check(ZmrOriginAllowed(url, {}) == local, "without entries only localhost is allowed");
  Check(ZmrOriginAllowed(url, {Canonical(origin)}), "an entry of the page's own origin");
  if (!allowed) Check(!local, "localhost refused");
  const std::size_t dot = origin.host.find(u'.');
  if (origin.host[0] != u'[' && dot != WString::npos && dot > 0 && dot + 1 < origin.host.size()) {
    const WString parent = origin.host.substr(dot + 1);
    const WString entry = origin.scheme + ZW("://*.") + parent + u':' + Number(origin.port);
    Check(ZmrOriginAllowed(url, {entry}), "a subdomain of a wildcard entry");
  }
  return 0;
}
