/*
 * Builds the paths under which the host keeps stores, index files and keys, starting from
 * environment variables and falling back to the password database for the home folder. Each
 * builder asks ZmrHostRoot afresh and passes the caller's name through ZmrSafeFileName, which
 * first turns UTF-16 into UTF-8 and then escapes byte by byte. The code only composes strings: it
 * creates no folder and does not check that a path exists.
 */
#include "platform/host/base/host_paths.h"

#include "platform/host/base/utf.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

std::string HomeDir() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  // No HOME (a service account, a stripped environment): the password database still knows.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system states no limit, hence the fallback size.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found null when the user has no entry, so both are tested. pw_dir
  // points into buf and is copied into the returned string before buf goes away.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return "/";
}

// Every unit keeps a form of its own, an unpaired surrogate too, so that two names never share
// a file.
std::string ToUtf8Lenient(const std::u16string& s) {
  std::string out;
  char bytes[4];
  for (size_t i = 0; i < s.size();) {
    out.append(bytes, static_cast<size_t>(ZmrPutUtf8(ZmrNextUtf16(s.data(), s.size(), &i), bytes)));
  }
  return out;
}

bool Plain(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '.' ||
         b == '_' || b == '-';
}

}  // namespace

std::string ZmrHostRoot() {
  std::string root = Env("ZEMRIK_HOME");
  if (root.empty()) {
    // The XDG base directory rule: an unset or empty XDG_DATA_HOME means ~/.local/share.
    std::string data = Env("XDG_DATA_HOME");
    if (data.empty()) data = HomeDir() + "/.local/share";
    root = data + "/zemrik";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string ZmrSafeFileName(const std::u16string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string utf8 = ToUtf8Lenient(name);
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto b = static_cast<unsigned char>(utf8[i]);
    // '%' is not plain and so becomes %25, which keeps an escaped name distinct from one that held
    // the same characters literally. For example ".a/b" becomes "%2Ea%2Fb", while the dot in "a.b"
    // stays.
    if (Plain(b) && !(i == 0 && b == '.')) {
      out += static_cast<char>(b);
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::string ZmrStoreDir(const char* store) {
  std::u16string name;
  // Each byte becomes one UTF-16 unit, by way of unsigned char so that a byte from 0x80 up is not
  // sign-extended: 0xE9 becomes U+00E9 and ends up as "%C3%A9".
  for (const char* p = store != nullptr ? store : ""; *p != '\0'; ++p)
    name += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return ZmrHostRoot() + "/stores/" + ZmrSafeFileName(name) + "/";
}

std::string ZmrStoreIndexPath(const char* store) {
  std::u16string name;
  for (const char* p = store != nullptr ? store : ""; *p != '\0'; ++p)
    name += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return ZmrHostRoot() + "/cache/" + ZmrSafeFileName(name) + ".index";
}

std::string ZmrKeysDir() { return ZmrHostRoot() + "/keys/"; }

std::string ZmrKeyPath(const std::u16string& container) {
  if (container.empty()) return std::string();
  return ZmrKeysDir() + ZmrSafeFileName(container) + ".pem";
}
