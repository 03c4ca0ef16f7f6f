#include "hosting/site_lock.h"

#include "platform/scoped_handle.h"
#include "platform/site_origin.h"

namespace {

WCHAR AsciiLower(WCHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c + 32) : c; }
bool IsAsciiAlpha(WCHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }
bool IsBlank(WCHAR c) { return c <= u' '; }  // blanks and C0 controls, as browsers trim them

WString Trimmed(const WString& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

WString Lowered(WString s) {
  for (WCHAR& c : s) c = AsciiLower(c);
  return s;
}

bool IsSlash(WCHAR c) { return c == u'/' || c == u'\\'; }

// Length of "scheme:" at the start of s (letters, digits, '+', '-', '.' after a first letter),
// or 0 when s does not start with a scheme.
size_t SchemeLength(const WString& s) {
  if (s.empty() || !IsAsciiAlpha(s[0])) return 0;
  size_t i = 1;
  while (i < s.size() &&
         (IsAsciiAlpha(s[i]) || IsAsciiDigit(s[i]) || s[i] == u'+' || s[i] == u'-' || s[i] == u'.'))
    ++i;
  return (i < s.size() && s[i] == u':') ? i + 1 : 0;
}

int DefaultPort(const WString& scheme) {
  if (scheme == ZW("http")) return 80;
  if (scheme == ZW("https")) return 443;
  return 0;
}

bool ValidDnsHost(const WString& host) {
  if (host.empty()) return false;
  for (WCHAR c : host)
    if (!(IsAsciiAlpha(c) || IsAsciiDigit(c) || c == u'-' || c == u'_' || c == u'.')) return false;
  return true;
}

bool ValidIpv6Host(const WString& host) {  // "[...]" with hex digits, ':' and '.' inside
  if (host.size() < 4 || host.front() != u'[' || host.back() != u']') return false;
  for (size_t i = 1; i + 1 < host.size(); ++i) {
    WCHAR c = AsciiLower(host[i]);
    if (!(IsAsciiDigit(c) || (c >= u'a' && c <= u'f') || c == u':' || c == u'.')) return false;
  }
  return true;
}

// The authority of "scheme://authority/...": from after the slashes to the first '/', '\', '?'
// or '#'. Backslashes count as slashes, as browsers read http and https URLs.
bool SplitAuthority(const WString& url, size_t schemeLen, WString* authority) {
  size_t p = schemeLen;
  if (url.size() < p + 2 || !IsSlash(url[p]) || !IsSlash(url[p + 1])) return false;
  p += 2;
  size_t end = p;
  while (end < url.size() && !IsSlash(url[end]) && url[end] != u'?' && url[end] != u'#') ++end;
  *authority = url.substr(p, end - p);
  return true;
}

// A drive path such as "C:\page.htm" or "c:/page.htm": a page of the local machine.
bool IsDrivePath(const WString& s) {
  return s.size() >= 3 && IsAsciiAlpha(s[0]) && s[1] == u':' && IsSlash(s[2]);
}

int HexValue(WCHAR c) {
  if (IsAsciiDigit(c)) return c - u'0';
  c = AsciiLower(c);
  return (c >= u'a' && c <= u'f') ? c - u'a' + 10 : -1;
}

// The path of a file URL with its escapes decoded; false when it holds something that no page
// of a local drive needs and that could lead elsewhere once the browser reads it: an escaped
// slash or backslash, a control character (browsers drop tabs and line breaks inside URLs).
bool DecodedFilePath(const WString& text, WString* path) {
  path->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    WCHAR c = text[i];
    if (c < u' ') return false;
    if (c == u'%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      c = static_cast<WCHAR>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      if (IsSlash(c) || c < u' ') return false;
      i += 2;
    }
    *path += c;
  }
  return true;
}

// file: URLs of the local machine name a path on a local drive: "file:///C:/...",
// "file://localhost/C:/...", "file:/C:/...", "file:C:/...", or an absolute path of this machine
// ("file:///home/..."). Anything that reaches a host, a UNC path or a device path ("\\?\",
// "\\.\") is refused, however its slashes are written.
bool IsLocalFileUrl(const WString& url) {
  const size_t schemeLen = 5;  // "file:"
  WString rest = url.substr(schemeLen);
  size_t end = 0;
  while (end < rest.size() && rest[end] != u'?' && rest[end] != u'#') ++end;
  rest.resize(end);
  if (rest.size() >= 2 && IsSlash(rest[0]) && IsSlash(rest[1])) {
    size_t hostEnd = 2;
    while (hostEnd < rest.size() && !IsSlash(rest[hostEnd])) ++hostEnd;
    const WString host = Lowered(rest.substr(2, hostEnd - 2));
    if (!host.empty() && host != ZW("localhost")) return false;
    rest.erase(0, hostEnd);
  }
  WString path;
  if (!DecodedFilePath(rest, &path)) return false;
  if (IsDrivePath(path)) return true;
  if (path.empty() || !IsSlash(path[0])) return false;
  if (path.size() >= 2 && IsSlash(path[1])) return false;  // a UNC or device path
  if (IsDrivePath(path.substr(1))) return true;
  // A drive with no root ("/C:page.htm") is relative to some folder of that drive: refused.
  if (path.size() >= 3 && IsAsciiAlpha(path[1]) && path[2] == u':') return false;
  // An absolute path of this machine: "/home/user/page.htm", never just the root.
  return path.size() >= 2;
}

// An allow-list entry: an origin whose host may start with "*." for every subdomain.
bool EntryMatches(const WString& entry, const ZmrOrigin& page) {
  WString text = Trimmed(entry);
  bool wildcard = false;
  const size_t schemeLen = SchemeLength(text);
  if (schemeLen != 0 && text.compare(schemeLen, 4, ZW("//*.")) == 0) {
    wildcard = true;
    text.erase(schemeLen + 2, 2);
  }
  // An entry is an origin: a path other than "/" makes it something else.
  WString authority;
  if (schemeLen == 0 || !SplitAuthority(text, schemeLen, &authority)) return false;
  const size_t tail = schemeLen + 2 + authority.size();
  if (tail < text.size() && !(tail + 1 == text.size() && text[tail] == u'/')) return false;
  ZmrOrigin origin;
  if (!ZmrParseOrigin(text, &origin) || (wildcard && origin.host[0] == u'[')) return false;
  if (origin.scheme != ZW("http") && origin.scheme != ZW("https")) return false;
  if (origin.scheme != page.scheme || origin.port != page.port) return false;
  if (!wildcard) return origin.host == page.host;
  return page.host.size() > origin.host.size() + 1 &&
         page.host.compare(page.host.size() - origin.host.size(), origin.host.size(),
                           origin.host) == 0 &&
         page.host[page.host.size() - origin.host.size() - 1] == u'.';
}

// Appends the entries of one root's policy value. The value may change between the size query
// and the read; the read is retried with the size the second call reports.
void AppendPolicyOrigins(HKEY root, std::vector<WString>* origins) {
  ScopedHKEY key;
  if (RegOpenKeyExW(root, ZW("SOFTWARE\\Policies\\zemrik_tam_acx"), 0, KEY_QUERY_VALUE,
                    key.Receive()) != ERROR_SUCCESS)
    return;
  const WCHAR* const kValue = ZW("AllowedOrigins");
  std::vector<BYTE> data;
  DWORD type = 0;
  DWORD bytes = 0;
  bool read = RegQueryValueExW(key.Get(), kValue, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS;
  for (int attempt = 0; read && attempt < 4; ++attempt) {
    data.assign(bytes + sizeof(WCHAR), 0);
    DWORD got = bytes;
    const LONG status = RegQueryValueExW(key.Get(), kValue, nullptr, &type, data.data(), &got);
    read = status == ERROR_SUCCESS || status == ERROR_MORE_DATA;
    if (status == ERROR_SUCCESS) {
      data.resize(got);
      break;
    }
    bytes = got;
    read = read && attempt < 3;
  }
  key.Reset();
  if (!read || type != REG_MULTI_SZ) return;
  // The stored bytes need not end in the list's two terminators: read only what is there.
  WString entry;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const WCHAR c = static_cast<WCHAR>(data[i] | (data[i + 1] << 8));
    if (c != 0) {
      entry += c;
      continue;
    }
    if (entry.empty()) break;  // the empty string that ends the list
    origins->push_back(entry);
    entry.clear();
  }
  if (!entry.empty()) origins->push_back(entry);
}

}  // namespace

std::vector<WString> ZmrPolicyAllowedOrigins() {
  std::vector<WString> origins;
  AppendPolicyOrigins(HKEY_LOCAL_MACHINE, &origins);
  AppendPolicyOrigins(HKEY_CURRENT_USER, &origins);
  return origins;
}

bool ZmrParseOrigin(const WString& url, ZmrOrigin* origin) {
  const WString text = Trimmed(url);
  const size_t schemeLen = SchemeLength(text);
  WString authority;
  if (schemeLen == 0 || !SplitAuthority(text, schemeLen, &authority)) return false;
  // Credentials ("user:pass@") are not part of the origin; the host follows the last '@'.
  const size_t at = authority.rfind(u'@');
  if (at != WString::npos) authority.erase(0, at + 1);

  WString host = authority;
  WString port;
  const size_t bracket = authority.rfind(u']');
  const size_t colon = authority.rfind(u':');
  if (colon != WString::npos && (bracket == WString::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  host = Lowered(host);
  if (!ValidDnsHost(host) && !ValidIpv6Host(host)) return false;

  origin->scheme = Lowered(text.substr(0, schemeLen - 1));
  origin->host = host;
  origin->port = DefaultPort(origin->scheme);
  if (!port.empty()) {
    if (port.size() > 5) return false;
    int value = 0;
    for (WCHAR c : port) {
      if (!IsAsciiDigit(c)) return false;
      value = value * 10 + (c - u'0');
    }
    if (value < 1 || value > 65535) return false;
    origin->port = value;
  }
  return true;
}

bool ZmrOriginAllowed(const WString& documentUrl, const std::vector<WString>& allowed) {
  const WString url = Trimmed(documentUrl);
  if (IsDrivePath(url)) return true;
  const size_t schemeLen = SchemeLength(url);
  if (schemeLen == 0) return false;
  const WString scheme = Lowered(url.substr(0, schemeLen - 1));
  if (scheme == ZW("file")) return IsLocalFileUrl(url);
  if (scheme != ZW("http") && scheme != ZW("https")) return false;

  ZmrOrigin page;
  if (!ZmrParseOrigin(url, &page)) return false;
  if (page.host == ZW("localhost") || page.host == ZW("127.0.0.1")) return true;
  for (const WString& entry : allowed)
    if (EntryMatches(entry, page)) return true;
  return false;
}

bool ZmrSiteAllowsScripting(IUnknown* clientSite) {
  if (clientSite == nullptr) return true;
  WString url;
  if (!ZmrClientSiteDocumentUrl(clientSite, &url)) return true;
  return ZmrOriginAllowed(url, ZmrPolicyAllowedOrigins());
}
