// The host registry: one text file under the host root, the current user's. The policies of the
// machine, HKEY_LOCAL_MACHINE\SOFTWARE\Policies, are read first from the system-wide file
// /etc/zemrik/registry.txt (or the file that ZEMRIK_SYSTEM_REGISTRY names), in the same format,
// which only its administrator writes; we never write it.
// Each call takes the registry's lock (a lock file between processes; writers wait for each
// other), reads the whole file, applies itself, and writes a changed tree back durably, through a
// temporary file in the same folder, so a reader never sees half a file and two processes never
// lose each other's writes. A damaged file (cut off, or with lines that are no entries) is kept
// aside under a new name, with a message on the standard error, and the registry goes on with
// what could be read of it.
//
// File format, one entry per line, names escaped (\\, \t, \n, \r), between a first line
// "zemrik-registry<TAB>2" and a last line "end" (files without the first line are read too):
//   key <TAB> ROOT\path\of\key
//   val <TAB> name <TAB> type <TAB> sz <TAB> text     (string types ending in one NUL unit)
//   val <TAB> name <TAB> type <TAB> hex <TAB> bytes   (everything else)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/base/fault.h"
#include "platform/host/base/host_paths.h"
#include "platform/host/base/utf.h"
#include "platform/win.h"

struct HKEY__ {
  int root;
  std::vector<std::u16string> path;
};

namespace {

constexpr const char* kRootNames[3] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                       "HKEY_LOCAL_MACHINE"};

struct Value {
  std::u16string name;
  DWORD type;
  std::vector<BYTE> data;
};

struct Node {
  std::u16string name;
  std::vector<Value> values;
  std::vector<std::unique_ptr<Node>> children;  // kept in case-insensitive name order
};

char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

int CompareNames(const std::u16string& a, const std::u16string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = Fold(a[i]);
    const char16_t y = Fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

Node* FindChild(Node* node, const std::u16string& name) {
  for (auto& child : node->children) {
    if (CompareNames(child->name, name) == 0) return child.get();
  }
  return nullptr;
}

Node* AddChild(Node* node, const std::u16string& name) {
  auto it =
      std::find_if(node->children.begin(), node->children.end(),
                   [&](const std::unique_ptr<Node>& c) { return CompareNames(c->name, name) > 0; });
  auto child = std::make_unique<Node>();
  child->name = name;
  Node* raw = child.get();
  node->children.insert(it, std::move(child));
  return raw;
}

Value* FindValue(Node* node, const std::u16string& name) {
  for (Value& v : node->values) {
    if (CompareNames(v.name, name) == 0) return &v;
  }
  return nullptr;
}

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool Unescape(const std::string& s, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      *out += s[i];
      continue;
    }
    if (++i == s.size()) return false;
    switch (s[i]) {
      case '\\':
        *out += '\\';
        break;
      case 't':
        *out += '\t';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return parts;
}

// A registry-path component split by backslashes; empty components are refused.
bool SplitPath(const std::u16string& path, std::vector<std::u16string>* parts) {
  parts->clear();
  if (path.empty()) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t sep = path.find(u'\\', start);
    std::u16string part = path.substr(start, sep == std::u16string::npos ? sep : sep - start);
    if (part.empty()) {
      // A trailing backslash is tolerated; a leading or doubled one is not.
      if (sep == std::u16string::npos && !parts->empty()) return true;
      return false;
    }
    parts->push_back(part);
    if (sep == std::u16string::npos) return true;
    start = sep + 1;
  }
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// The first and the last line of a file this writer wrote: a file that has the first line but not
// the last was cut off.
constexpr const char* kHeader = "zemrik-registry\t2";
constexpr const char* kTrailer = "end";

// The whole file; false when there is none (*ok stays true) or it cannot be read (*ok false).
bool ReadWhole(const std::string& file, std::string* text, bool* ok) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *ok = errno == ENOENT;
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *ok = false;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

void SyncFolderOf(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

class Tree {
 public:
  Node roots[3];

  // How a file was read: a damaged one (cut off, or holding lines that are no entries) gave what
  // could be read of it, and why it is damaged.
  struct LoadResult {
    bool ok = true;  // false when the file exists but cannot be read at all
    bool damaged = false;
    std::string reason;
  };

  LoadResult Load(const std::string& file) {
    LoadResult result;
    std::string text;
    if (!ReadWhole(file, &text, &result.ok)) return result;
    auto damage = [&result](std::size_t lineNo, const std::string& why) {
      if (result.damaged) return;
      result.damaged = true;
      result.reason = why + " at line " + std::to_string(lineNo);
    };
    std::size_t lineNo = 0;
    std::size_t at = 0;
    bool versioned = false;
    bool ended = false;
    Node* current = nullptr;
    while (at < text.size()) {
      ++lineNo;
      const std::size_t newline = text.find('\n', at);
      if (newline == std::string::npos) {
        damage(lineNo, "a line cut off");
        break;
      }
      const std::string line = text.substr(at, newline - at);
      at = newline + 1;
      if (ended) {
        damage(lineNo, "text after the end mark");
        break;
      }
      if (lineNo == 1 && line == kHeader) {
        versioned = true;
        continue;
      }
      if (versioned && line == kTrailer) {
        ended = true;
        continue;
      }
      if (line.empty()) continue;
      if (!ReadLine(line, &current)) damage(lineNo, "no entry");
    }
    if (versioned && !ended && !result.damaged) damage(lineNo + 1, "the end mark missing");
    return result;
  }

  // Durable: the new text goes to a temporary file in the same folder, which is flushed to the
  // disk before it replaces the file, and the folder after the rename.
  bool Save(const std::string& file) const {
    std::ostringstream out;
    out << kHeader << "\n";
    for (int r = 0; r < 3; ++r) WriteNode(out, roots[r], kRootNames[r]);
    out << kTrailer << "\n";
    const std::string text = out.str();
    static int counter = 0;
    const std::string tmp =
        file + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = true;
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        written = false;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (written && ::fsync(fd) != 0) written = false;
    if (::close(fd) != 0) written = false;
    if (!written || std::rename(tmp.c_str(), file.c_str()) != 0) {
      ::unlink(tmp.c_str());
      return false;
    }
    SyncFolderOf(file);
    return true;
  }

  Node* Resolve(int root, const std::vector<std::u16string>& path) {
    Node* node = &roots[root];
    for (const auto& part : path) {
      node = FindChild(node, part);
      if (node == nullptr) return nullptr;
    }
    return node;
  }

 private:
  // One entry line; false for a line that is none. Values after a key line that was refused
  // belong to no key and are refused too.
  bool ReadLine(const std::string& line, Node** current) {
    const std::vector<std::string> parts = SplitTabs(line);
    std::string text;
    if (parts[0] == "key" && parts.size() == 2) {
      *current = Unescape(parts[1], &text) ? CreatePath(text) : nullptr;
      return *current != nullptr;
    }
    if (parts[0] != "val" || parts.size() != 5 || *current == nullptr) return false;
    Value v;
    if (!Unescape(parts[1], &text)) return false;
    v.name = ZmrHostUtf16(text);
    char* end = nullptr;
    v.type = static_cast<DWORD>(std::strtoul(parts[2].c_str(), &end, 10));
    if (parts[2].empty() || *end != 0) return false;
    if (parts[3] == "sz") {
      if (!Unescape(parts[4], &text)) return false;
      std::u16string units = ZmrHostUtf16(text);
      units.push_back(0);
      v.data.resize(units.size() * 2);
      std::memcpy(v.data.data(), units.data(), v.data.size());
    } else if (parts[3] == "hex") {
      if (parts[4].size() % 2 != 0) return false;
      for (std::size_t i = 0; i < parts[4].size(); i += 2) {
        const std::string pair = parts[4].substr(i, 2);
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1])))
          return false;
        v.data.push_back(static_cast<BYTE>(std::strtoul(pair.c_str(), nullptr, 16)));
      }
    } else {
      return false;
    }
    (*current)->values.push_back(std::move(v));
    return true;
  }

  Node* CreatePath(const std::string& text) {
    const std::u16string full = ZmrHostUtf16(text);
    std::vector<std::u16string> parts;
    if (!SplitPath(full, &parts) || parts.empty()) return nullptr;
    int root = -1;
    for (int r = 0; r < 3; ++r) {
      if (ZmrHostUtf8(parts[0]) == kRootNames[r]) root = r;
    }
    if (root < 0) return nullptr;
    Node* node = &roots[root];
    for (std::size_t i = 1; i < parts.size(); ++i) {
      Node* child = FindChild(node, parts[i]);
      node = child != nullptr ? child : AddChild(node, parts[i]);
    }
    return node;
  }

  static void WriteNode(std::ostringstream& out, const Node& node, const std::string& path) {
    if (path.find('\\') != std::string::npos || !node.values.empty()) {
      out << "key\t" << Escape(path) << "\n";
    }
    for (const Value& v : node.values) {
      out << "val\t" << Escape(ZmrHostUtf8(v.name)) << "\t" << v.type << "\t";
      const std::size_t units = v.data.size() / 2;
      bool asText = IsStringType(v.type) && v.data.size() % 2 == 0 && units > 0;
      std::u16string text;
      if (asText) {
        text.resize(units);
        std::memcpy(text.data(), v.data.data(), v.data.size());
        asText = text.back() == 0 && text.find(u'\0') == units - 1;
        text.pop_back();
        // Only texts that survive the round trip through UTF-8 are written as text.
        asText = asText && ZmrHostUtf16(ZmrHostUtf8(text)) == text;
      }
      if (asText) {
        out << "sz\t" << Escape(ZmrHostUtf8(text)) << "\n";
      } else {
        static const char kHex[] = "0123456789abcdef";
        out << "hex\t";
        for (BYTE b : v.data) out << kHex[b >> 4] << kHex[b & 15];
        out << "\n";
      }
    }
    for (const auto& child : node.children) {
      WriteNode(out, *child, path + "\\" + ZmrHostUtf8(child->name));
    }
  }
};

// The registry's lock: a recursive one within the process, and the lock file's between
// processes, taken once for the outermost holder. Writers wait for each other; none fails.
struct RegistryLock {
  std::recursive_mutex mutex;
  int depth = 0;
  int fd = -1;
};

RegistryLock& TheLock() {
  static RegistryLock* lock = new RegistryLock;  // used while static objects go away
  return *lock;
}

bool AcquireRegistry() {
  RegistryLock& lock = TheLock();
  lock.mutex.lock();
  if (lock.depth++ > 0) return lock.fd >= 0;
  const std::string root = ZmrHostRoot();
  ::mkdir(root.c_str(), 0700);
  lock.fd = ::open((root + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  while (lock.fd >= 0 && ::flock(lock.fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(lock.fd);
    lock.fd = -1;
  }
  return lock.fd >= 0;
}

void ReleaseRegistry() {
  RegistryLock& lock = TheLock();
  if (--lock.depth == 0 && lock.fd >= 0) {
    ::flock(lock.fd, LOCK_UN);
    ::close(lock.fd);
    lock.fd = -1;
  }
  lock.mutex.unlock();
}

// A damaged file goes aside under a name of its own, and the registry starts again from what
// could be read of it, written out whole at once.
bool RecoverDamaged(const std::string& file, const Tree& tree, const std::string& reason) {
  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local);
  std::string aside;
  for (int n = 0; n < 1000; ++n) {
    aside = file;
    aside += ".damaged-";
    aside += stamp;
    if (n > 0) {
      aside += '-';
      aside += std::to_string(n);
    }
    struct stat st {};
    if (::lstat(aside.c_str(), &st) != 0 && errno == ENOENT) break;
  }
  if (std::rename(file.c_str(), aside.c_str()) != 0) return false;
  std::fprintf(stderr,
               "zemrik: the registry file %s was damaged (%s); it is kept as %s and the registry "
               "goes on with what could be read of it\n",
               file.c_str(), reason.c_str(), aside.c_str());
  return tree.Save(file);
}

constexpr int kLocalMachine = 2;

// True for HKEY_LOCAL_MACHINE\SOFTWARE\Policies and the keys below it.
bool IsMachinePolicy(int root, const std::vector<std::u16string>& path) {
  return root == kLocalMachine && path.size() >= 2 && CompareNames(path[0], u"SOFTWARE") == 0 &&
         CompareNames(path[1], u"Policies") == 0;
}

std::string SystemRegistryFile() {
  const char* file = std::getenv("ZEMRIK_SYSTEM_REGISTRY");
  return file != nullptr && file[0] != 0 ? file : "/etc/zemrik/registry.txt";
}

// One locked read-modify-write of the registry file.
class Session {
 public:
  Session() : m_locked(AcquireRegistry()) {
    m_file = ZmrHostRoot() + "/registry.txt";
    if (!m_locked) return;
    const Tree::LoadResult loaded = m_tree.Load(m_file);
    m_ok = loaded.ok && (!loaded.damaged || RecoverDamaged(m_file, m_tree, loaded.reason));
  }
  ~Session() { ReleaseRegistry(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Ok() const { return m_ok; }
  Tree& tree() { return m_tree; }
  // The node that a read finds: a machine policy in the system-wide file first.
  Node* ReadNode(int root, const std::vector<std::u16string>& path) {
    if (IsMachinePolicy(root, path)) {
      if (!m_systemLoaded) {
        m_systemLoaded = true;
        if (!m_system.Load(SystemRegistryFile()).ok) m_system = Tree();
      }
      if (Node* node = m_system.Resolve(root, path)) return node;
    }
    return m_tree.Resolve(root, path);
  }
  LONG Commit() { return m_tree.Save(m_file) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED; }

 private:
  bool m_locked;
  std::string m_file;
  bool m_ok = false;
  Tree m_tree;
  bool m_systemLoaded = false;
  Tree m_system;
};

}  // namespace

void ZmrHoldRegistry() { AcquireRegistry(); }
void ZmrReleaseRegistry() { ReleaseRegistry(); }

namespace {

// The root index and path of a handle; false for a handle that names nothing.
bool Decode(HKEY key, int* root, std::vector<std::u16string>* path) {
  const auto raw = reinterpret_cast<ULONG_PTR>(key);
  if (raw >= 0x80000000u && raw <= 0x80000002u) {
    *root = static_cast<int>(raw - 0x80000000u);
    path->clear();
    return true;
  }
  if (key == nullptr) return false;
  *root = key->root;
  *path = key->path;
  return true;
}

// Resolves handle + subkey into a full path; returns an error code or ERROR_SUCCESS.
LONG FullPath(HKEY key, LPCWSTR subKey, int* root, std::vector<std::u16string>* path) {
  if (!Decode(key, root, path)) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> parts;
  if (subKey != nullptr && !SplitPath(std::u16string(subKey, ZmrHostWcslen(subKey)), &parts)) {
    return ERROR_BAD_PATHNAME;
  }
  path->insert(path->end(), parts.begin(), parts.end());
  return ERROR_SUCCESS;
}

std::u16string ValueName(LPCWSTR name) {
  return name == nullptr ? std::u16string() : std::u16string(name, ZmrHostWcslen(name));
}

LONG Fault(const char* function, LONG fallback) {
  DWORD error = 0;
  if (ZmrFaultFires(function, &error)) return error != 0 ? static_cast<LONG>(error) : fallback;
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM,
                     LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (LONG f = Fault("RegCreateKeyExW", ERROR_ACCESS_DENIED)) return f;
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  int root = 0;
  std::vector<std::u16string> path;
  if (LONG e = FullPath(hKey, lpSubKey, &root, &path)) return e;
  Session s;
  if (!s.Ok()) return ERROR_ACCESS_DENIED;
  std::vector<std::u16string> base;
  int baseRoot = 0;
  Decode(hKey, &baseRoot, &base);
  if (s.tree().Resolve(root, base) == nullptr) return ERROR_KEY_DELETED;
  Node* node = &s.tree().roots[root];
  bool created = false;
  for (const auto& part : path) {
    Node* child = FindChild(node, part);
    if (child == nullptr) {
      child = AddChild(node, part);
      created = true;
    }
    node = child;
  }
  if (created) {
    if (LONG e = s.Commit()) return e;
  }
  *phkResult = new HKEY__{root, path};
  if (lpdwDisposition != nullptr) {
    *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  return ERROR_SUCCESS;
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  if (LONG f = Fault("RegOpenKeyExW", ERROR_ACCESS_DENIED)) return f;
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  int root = 0;
  std::vector<std::u16string> path;
  if (LONG e = FullPath(hKey, lpSubKey, &root, &path)) return e;
  Session s;
  if (!s.Ok()) return ERROR_ACCESS_DENIED;
  if (s.ReadNode(root, path) == nullptr) return ERROR_FILE_NOT_FOUND;
  *phkResult = new HKEY__{root, path};
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
  int root = 0;
  std::vector<std::u16string> path;
  if (!Decode(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
  const auto raw = reinterpret_cast<ULONG_PTR>(hKey);
  if (raw < 0x80000000u || raw > 0x80000002u) delete hKey;
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
  if (LONG f = Fault("RegSetValueExW", ERROR_ACCESS_DENIED)) return f;
  if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
  int root = 0;
  std::vector<std::u16string> path;
  if (!Decode(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
  Session s;
  if (!s.Ok()) return ERROR_ACCESS_DENIED;
  Node* node = s.tree().Resolve(root, path);
  if (node == nullptr) return ERROR_KEY_DELETED;
  const std::u16string name = ValueName(lpValueName);
  Value* v = FindValue(node, name);
  if (v == nullptr) {
    node->values.push_back(Value{name, dwType, {}});
    v = &node->values.back();
  }
  v->type = dwType;
  v->data.assign(lpData, lpData + cbData);
  return s.Commit();
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  if (LONG f = Fault("RegQueryValueExW", ERROR_ACCESS_DENIED)) return f;
  if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
  int root = 0;
  std::vector<std::u16string> path;
  if (!Decode(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
  Session s;
  if (!s.Ok()) return ERROR_ACCESS_DENIED;
  Node* node = s.ReadNode(root, path);
  if (node == nullptr) return ERROR_KEY_DELETED;
  const Value* v = FindValue(node, ValueName(lpValueName));
  if (v == nullptr) return ERROR_FILE_NOT_FOUND;
  if (lpType != nullptr) *lpType = v->type;
  const auto size = static_cast<DWORD>(v->data.size());
  if (lpcbData == nullptr) return ERROR_SUCCESS;
  if (lpData == nullptr) {
    *lpcbData = size;
    return ERROR_SUCCESS;
  }
  if (*lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  if (size != 0) std::memcpy(lpData, v->data.data(), size);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  if (LONG f = Fault("RegDeleteValueW", ERROR_ACCESS_DENIED)) return f;
  int root = 0;
  std::vector<std::u16string> path;
  if (!Decode(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
  Session s;
  if (!s.Ok()) return ERROR_ACCESS_DENIED;
  Node* node = s.tree().Resolve(root, path);
  if (node == nullptr) return ERROR_KEY_DELETED;
  const std::u16string name = ValueName(lpValueName);
  auto it = std::find_if(node->values.begin(), node->values.end(),
                         [&](const Value& v) { return CompareNames(v.name, name) == 0; });
  if (it == node->values.end()) return ERROR_FILE_NOT_FOUND;
  node->values.erase(it);
  return s.Commit();
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (LONG f = Fault("RegDeleteKeyW", ERROR_ACCESS_DENIED)) return f;
  int root = 0;
  std::vector<std::u16string> path;
  if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  if (LONG e = FullPath(hKey, lpSubKey, &root, &path)) return e;
  if (path.empty()) return ERROR_ACCESS_DENIED;  // a root cannot be deleted
  Session s;
  if (!s.Ok()) return ERROR_ACCESS_DENIED;
  std::vector<std::u16string> parentPath(path.begin(), path.end() - 1);
  Node* parent = s.tree().Resolve(root, parentPath);
  Node* node = parent != nullptr ? FindChild(parent, path.back()) : nullptr;
  if (node == nullptr) return ERROR_FILE_NOT_FOUND;
  if (!node->children.empty()) return ERROR_ACCESS_DENIED;
  parent->children.erase(
      std::find_if(parent->children.begin(), parent->children.end(),
                   [&](const std::unique_ptr<Node>& c) { return c.get() == node; }));
  return s.Commit();
}

LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  if (LONG f = Fault("RegDeleteTreeW", ERROR_ACCESS_DENIED)) return f;
  int root = 0;
  std::vector<std::u16string> path;
  if (LONG e = FullPath(hKey, lpSubKey, &root, &path)) return e;
  Session s;
  if (!s.Ok()) return ERROR_ACCESS_DENIED;
  Node* node = s.tree().Resolve(root, path);
  if (node == nullptr) return ERROR_FILE_NOT_FOUND;
  if (lpSubKey == nullptr || path.empty()) {
    // The key stays: only what is below it and its values go.
    node->children.clear();
    node->values.clear();
    return s.Commit();
  }
  std::vector<std::u16string> parentPath(path.begin(), path.end() - 1);
  Node* parent = s.tree().Resolve(root, parentPath);
  parent->children.erase(
      std::find_if(parent->children.begin(), parent->children.end(),
                   [&](const std::unique_ptr<Node>& c) { return c.get() == node; }));
  return s.Commit();
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR,
                   LPDWORD lpcchClass, FILETIME*) {
  if (LONG f = Fault("RegEnumKeyExW", ERROR_ACCESS_DENIED)) return f;
  if (lpName == nullptr || lpcchName == nullptr) return ERROR_INVALID_PARAMETER;
  int root = 0;
  std::vector<std::u16string> path;
  if (!Decode(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
  Session s;
  if (!s.Ok()) return ERROR_ACCESS_DENIED;
  Node* node = s.tree().Resolve(root, path);
  if (node == nullptr) return ERROR_KEY_DELETED;
  if (dwIndex >= node->children.size()) return ERROR_NO_MORE_ITEMS;
  const std::u16string& name = node->children[dwIndex]->name;
  if (name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
  std::memcpy(lpName, name.data(), name.size() * sizeof(WCHAR));
  lpName[name.size()] = 0;
  *lpcchName = static_cast<DWORD>(name.size());
  if (lpcchClass != nullptr) *lpcchClass = 0;
  return ERROR_SUCCESS;
}
