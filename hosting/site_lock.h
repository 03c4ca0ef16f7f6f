// Site lock: which pages may script and initialise the control.
//
// A container asks IObjectSafety before it scripts a control or hands it page data. The control
// answers yes only for pages it trusts: pages from the local machine, http(s)://localhost and
// http(s)://127.0.0.1, and the origins an administrator lists in the multi-string value
// "AllowedOrigins" under HKEY_LOCAL_MACHINE\SOFTWARE\Policies\zemrik_tam_acx or the same key of
// HKEY_CURRENT_USER (both lists count). An entry is an exact origin ("https://sign.example.com",
// "http://intranet:8080") or a subdomain pattern ("https://*.example.com": every subdomain of
// example.com, not example.com itself).
#pragma once

#include <vector>

#include "platform/win.h"

// True when the page that hosts the control may script and initialise it. A control without a
// client site (null), or whose site names no document URL (a script host, a compiled client), is
// used by a local program and is allowed. Otherwise the document URL must pass ZmrOriginAllowed
// with the policy's origins. Borrows clientSite; adds and keeps no reference.
bool ZmrSiteAllowsScripting(IUnknown* clientSite);

// The origin of a URL: lower-case scheme and host, and the port (the scheme's default when the
// URL gives none: 80 for http, 443 for https; 0 for schemes without one).
struct ZmrOrigin {
  WString scheme;
  WString host;
  int port = 0;
};

// Parses "scheme://[userinfo@]host[:port][/path][?query][#fragment]" with leading and trailing
// blanks ignored; the authority ends at the first '/', '\', '?' or '#'. A host is a DNS name
// (letters, digits, '-', '_', '.') or a bracketed IPv6 address. Returns false (and leaves
// *origin unspecified) for anything else: no "//", an empty or malformed host, a port outside
// 1 to 65535.
bool ZmrParseOrigin(const WString& url, ZmrOrigin* origin);

// True when a document at documentUrl may use the control:
//  - a page from the local machine: a file: URL naming no host or "localhost" whose path is on
//    a local drive ("file:///C:/...") or an absolute path of this machine ("file:///home/..."),
//    or a drive path ("C:\..." or "C:/...");
//  - http or https on localhost or 127.0.0.1, any port;
//  - an http or https page whose origin matches an entry of allowed: same scheme, same port (the
//    default port when the entry names none), and the same host, or for an entry host "*.name"
//    a host that ends in ".name". Entries that do not parse are ignored.
// Everything else is refused: other schemes (about:, res:, ftp:...), UNC and device paths
// (\\server\share, \\?\..., \\.\...), file: URLs of other hosts or whose path starts with
// two slashes or backslashes however written (escaped ones included), URLs that do not parse.
bool ZmrOriginAllowed(const WString& documentUrl, const std::vector<WString>& allowed);

// The entries of the REG_MULTI_SZ value "AllowedOrigins" under
// HKEY_LOCAL_MACHINE\SOFTWARE\Policies\zemrik_tam_acx, then those under the same key of
// HKEY_CURRENT_USER, empty strings dropped. A missing key or value, or a value of another type,
// contributes nothing.
std::vector<WString> ZmrPolicyAllowedOrigins();
