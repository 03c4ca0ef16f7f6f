#include "platform/host/base/host_paths.h"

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
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return "/";
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string ToUtf8Lenient(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, c);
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
  for (const char* p = store != nullptr ? store : ""; *p != '\0'; ++p)
    name += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return ZmrHostRoot() + "/stores/" + ZmrSafeFileName(name) + "/";
}

std::string ZmrKeysDir() { return ZmrHostRoot() + "/keys/"; }

std::string ZmrKeyPath(const std::u16string& container) {
  if (container.empty()) return std::string();
  return ZmrKeysDir() + ZmrSafeFileName(container) + ".pem";
}
