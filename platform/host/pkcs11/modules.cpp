// Loading PKCS #11 modules. A module stays loaded and initialised for the life of the process:
// finalising one while another part of the process (p11-kit's proxy, a browser's NSS) may share
// it is not safe. NSS's module is the exception: it is initialised with the database it opens,
// and a different database means finalising it and starting again. At exit we finalise what we
// initialised ourselves, so a module frees what it holds (p11-kit's proxy does so only then).
#include "platform/host/pkcs11/modules.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "platform/host/base/change_watch.h"
#include "platform/host/base/file_stamp.h"
#include "platform/host/base/host_paths.h"

namespace zmr_token {

namespace {

std::mutex gMutex;

// The modules we initialised, in order; an entry finalised early is null. One exit handler is
// registered after each module is loaded, so it runs before that module's own exit code, and
// each finalises the last one left.
std::vector<CK_FUNCTION_LIST*>& Initialised() {
  static auto* list = new std::vector<CK_FUNCTION_LIST*>;
  return *list;
}

void FinalizeLast() {
  // A thread still inside a module at exit keeps them all: never wait at exit, and never finalise
  // a module out of turn.
  static bool gaveUp = false;
  std::unique_lock<std::mutex> lock(gMutex, std::try_to_lock);
  if (gaveUp || !lock.owns_lock()) {
    gaveUp = true;
    return;
  }
  auto& list = Initialised();
  if (list.empty()) return;
  CK_FUNCTION_LIST* f = list.back();
  list.pop_back();
  if (f != nullptr) f->C_Finalize(nullptr);
}

void FinalizeNow(CK_FUNCTION_LIST* f) {
  for (CK_FUNCTION_LIST*& entry : Initialised())
    if (entry == f) entry = nullptr;
  f->C_Finalize(nullptr);
}

std::map<std::string, ModulePtr>& Loaded() {
  static auto* loaded = new std::map<std::string, ModulePtr>;
  return *loaded;
}

// Each module that cannot be used is reported once per process and reason.
void Diagnose(const std::string& module, const std::string& reason) {
  static auto* told = new std::set<std::string>;
  if (!told->insert(module + '\n' + reason).second) return;
  std::fprintf(stderr, "zemrik: PKCS#11 module %s skipped: %s\n", module.c_str(), reason.c_str());
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Loads and initialises a module; null with the reason when it cannot be used.
ModulePtr Load(const std::string& path, const std::string& params, std::string* reason) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *reason = why != nullptr ? why : "cannot be loaded";
    return nullptr;
  }
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
  CK_FUNCTION_LIST* f = nullptr;
  if (getList == nullptr || getList(&f) != CKR_OK || f == nullptr || f->version.major != 2) {
    *reason = "no PKCS#11 v2 function list";
    dlclose(handle);
    return nullptr;
  }
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  args.pReserved = params.empty() ? nullptr : const_cast<char*>(params.c_str());
  CK_RV rv = f->C_Initialize(&args);
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    char text[64];
    std::snprintf(text, sizeof text, "C_Initialize failed (0x%lX)", rv);
    *reason = text;
    // Left loaded: a module may have registered handlers that unloading would leave dangling.
    return nullptr;
  }
  if (rv == CKR_OK) {
    Initialised().push_back(f);
    std::atexit(FinalizeLast);
  }
  auto m = std::make_shared<Module>();
  // A bare name found on the library path is named by the file the loader found.
  link_map* map = nullptr;
  m->name = path.find('/') == std::string::npos && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 &&
                    map != nullptr && map->l_name != nullptr && map->l_name[0] == '/'
                ? map->l_name
                : path;
  m->handle = handle;
  m->f = f;
  m->initParams = params;
  return m;
}

// A module by the key it was loaded under; failures are tried again on the next look-up.
ModulePtr Get(const std::string& key, const std::string& path, const std::string& params,
              bool quiet) {
  auto& loaded = Loaded();
  auto it = loaded.find(key);
  if (it != loaded.end()) return it->second;
  std::string reason;
  ModulePtr m = Load(path, params, &reason);
  if (!m) {
    if (!quiet) Diagnose(path, reason);
    return nullptr;
  }
  loaded.emplace(key, m);
  return m;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Whether the database file is there, asked of the file only after the way to it changed.
bool DatabaseThere(const std::string& path) {
  struct Known {
    zmr_host::WatchMark mark;
    bool there = false;
  };
  static auto* known = new std::map<std::string, Known>;  // by path, as the settings may move
  auto it = known->find(path);
  if (it != known->end() && zmr_host::Unchanged(it->second.mark)) return it->second.there;
  const zmr_host::WatchMark mark = zmr_host::WatchPath(path);
  struct stat st {};
  const bool there = stat(path.c_str(), &st) == 0;
  (*known)[path] = Known{mark, there};
  return there;
}

// NSS's module over a database folder, with the parameters NSS documents for its softoken:
// read only, the default file names of an sql: database.
ModulePtr NssModule() {
  std::string dir = Env("ZEMRIK_NSSDB");
  if (dir.empty()) {
    std::string home = Env("HOME");
    if (home.empty()) return nullptr;
    dir = home + "/.pki/nssdb";
  }
  if (dir.rfind("sql:", 0) == 0) dir = dir.substr(4);
  if (!DatabaseThere(dir + "/cert9.db")) return nullptr;
  // The parameter string quotes with '; a folder name that holds one cannot be passed.
  if (dir.find_first_of("'\\") != std::string::npos) {
    Diagnose("libsoftokn3.so", "the NSS database path holds a quote: " + dir);
    return nullptr;
  }
  std::string params =
      "configdir='sql:" + dir + "' certPrefix='' keyPrefix='' secmod='secmod.db' flags=readOnly";
  auto& loaded = Loaded();
  auto it = loaded.find("nss");
  if (it != loaded.end()) {
    if (it->second->initParams == params) return it->second;
    FinalizeNow(it->second->f);
    loaded.erase(it);
  }
  // Without NSS installed there is no database module to load: nothing to report.
  void* probe = dlopen("libsoftokn3.so", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (probe == nullptr) probe = dlopen("libsoftokn3.so", RTLD_NOW | RTLD_LOCAL);
  if (probe == nullptr) return nullptr;
  dlclose(probe);
  return Get("nss", "libsoftokn3.so", params, false);
}

// The module paths that the list file names now. Its lines, or that there is no file, are kept
// while nothing on the way to it changes (else while it keeps its stamp and, while it is young,
// its bytes), so an open costs one look instead of a read.
std::vector<std::string> ListedModules() {
  struct Entry {
    zmr_host::FileCacheEntry<std::vector<std::string>> file;
    zmr_host::WatchMark mark;  // taken before the file was last looked at; a missing file too
  };
  static auto* cache = new std::map<std::string, Entry>;  // by path, as the root may move
  const std::string path = ModuleListPath();
  auto it = cache->find(path);
  if (it != cache->end() && zmr_host::Unchanged(it->second.mark)) return it->second.file.value;
  const zmr_host::WatchMark mark = zmr_host::WatchPath(path);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    (*cache)[path] = Entry{{}, mark};
    return {};
  }
  if (it != cache->end() && it->second.file.ConfirmedBy(st)) {
    it->second.mark = mark;
    return it->second.file.value;
  }
  zmr_host::FileSnapshot<> snap;
  if (zmr_host::ReadSnapshot(path, 1 << 20, &snap) != zmr_host::SnapshotError::none) {
    cache->erase(path);
    return {};
  }
  if (it != cache->end() && it->second.file.Matches(snap)) {
    it->second.file.Record(std::move(snap));
    it->second.mark = mark;
    return it->second.file.value;
  }
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < snap.bytes.size()) {
    size_t end = snap.bytes.find('\n', at);
    if (end == std::string::npos) end = snap.bytes.size();
    std::string line = Trim(snap.bytes.substr(at, end - at));
    if (!line.empty() && line[0] != '#') lines.push_back(std::move(line));
    at = end + 1;
  }
  Entry& entry = (*cache)[path];
  entry.file.value = lines;
  entry.file.Record(std::move(snap));
  entry.mark = mark;
  return lines;
}

}  // namespace

std::string ModuleListPath() { return ZmrHostRoot() + "/pkcs11-modules"; }

std::vector<ModulePtr> CurrentModules() {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<ModulePtr> out;
  if (Env("ZEMRIK_P11KIT") != "off") {
    // Quiet: without p11-kit installed there is simply no registered module.
    if (ModulePtr m = Get("p11-kit", "p11-kit-proxy.so", "", true)) out.push_back(m);
  }
  for (const std::string& line : ListedModules()) {
    // A module whose file went away is gone, even while its code is still mapped.
    if (access(line.c_str(), F_OK) != 0) {
      Diagnose(line, "no such file");
      continue;
    }
    if (ModulePtr m = Get("file:" + line, line, "", false)) out.push_back(m);
  }
  if (ModulePtr m = NssModule()) out.push_back(m);
  return out;
}

}  // namespace zmr_token
