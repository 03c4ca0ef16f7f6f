// Which pages may use the control: the control's own site lock, applied by the extension before
// a host is started. Pages of the local machine, http(s)://localhost and 127.0.0.1 on any port,
// and the entries of the AllowedOrigins list (exact origins, or "https://*.name" for every
// subdomain of name).
'use strict';

const ZEMRIK_DEFAULT_PORTS = { 'http:': 80, 'https:': 443 };

// {scheme, host, port} of an allowed-list entry, or null when it does not parse.
function zemrikParseEntry(entry) {
  const m = /^\s*(https?):\/\/(\*\.)?([A-Za-z0-9._-]+|\[[0-9A-Fa-f:.]+\])(?::(\d{1,5}))?\/?\s*$/.exec(
    String(entry));
  if (!m) return null;
  const scheme = m[1].toLowerCase() + ':';
  const port = m[4] ? Number(m[4]) : ZEMRIK_DEFAULT_PORTS[scheme];
  if (port < 1 || port > 65535) return null;
  return { scheme, wildcard: !!m[2], host: m[3].toLowerCase(), port };
}

// True when the http(s) page at url matches an entry of list: same scheme, same port (the
// scheme's default when the entry names none) and the same host, or for "*.name" a host that
// ends in ".name".
function zemrikOriginMatches(url, list) {
  let u;
  try {
    u = new URL(url);
  } catch (e) {
    return false;
  }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return false;
  const host = u.hostname.toLowerCase();
  const port = u.port ? Number(u.port) : ZEMRIK_DEFAULT_PORTS[u.protocol];
  return (list || []).some((entry) => {
    const e = zemrikParseEntry(entry);
    if (!e || e.scheme !== u.protocol || e.port !== port) return false;
    return e.wildcard ? host.endsWith('.' + e.host) : host === e.host;
  });
}

// True when a page at url may use the control with the allowed list.
function zemrikOriginAllowed(url, allowed) {
  let u;
  try {
    u = new URL(url);
  } catch (e) {
    return false;
  }
  if (u.protocol === 'file:') return u.hostname === '' || u.hostname === 'localhost';
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return false;
  const host = u.hostname.toLowerCase();
  if (host === 'localhost' || host === '127.0.0.1') return true;
  return zemrikOriginMatches(url, allowed);
}

if (typeof module !== 'undefined') module.exports = { zemrikOriginAllowed, zemrikOriginMatches };
