// The .keyprov record beside a store file: "key=value" lines naming the certificate's key
// container, provider, provider type and key spec.
#include "platform/host/crypt32/keyprov.h"

#include <map>
#include <mutex>

#include "platform/host/base/change_watch.h"
#include "platform/host/base/file_stamp.h"
#include "platform/host/base/utf.h"

namespace zmr_host {

namespace {

std::u16string ReadKeyprovField(const std::string& text, const char* key, bool* found) {
  std::string prefix = std::string(key) + "=";
  size_t pos = 0;
  *found = false;
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, prefix.size(), prefix) == 0) {
      *found = true;
      return ZmrHostUtf16(line.substr(prefix.size()));
    }
    pos = eol + 1;
  }
  return std::u16string();
}

DWORD ReadDword(const std::u16string& s, DWORD fallback) {
  if (s.empty()) return fallback;
  DWORD v = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return fallback;
    v = v * 10 + static_cast<DWORD>(c - u'0');
  }
  return v;
}

Keyprov ParseKeyprov(const std::string& text) {
  Keyprov k;
  bool has = false;
  k.container = ReadKeyprovField(text, "container", &has);
  if (!has || k.container.empty()) return k;
  k.valid = true;
  k.provider = ReadKeyprovField(text, "provider", &has);
  k.type = ReadDword(ReadKeyprovField(text, "type", &has), PROV_RSA_FULL);
  k.keySpec = ReadDword(ReadKeyprovField(text, "keyspec", &has), AT_SIGNATURE);
  return k;
}

// Records parsed in this process, by .keyprov path; signing asks for the property more than once.
// Bounded: past the capacity the cache starts again.
class KeyprovCache {
 public:
  static constexpr size_t kCapacity = 256;

  // The record of the file as it is now; false when there is none (missing, unreadable, or no
  // container named).
  bool Get(const std::string& path, Keyprov* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(path);
    if (it != entries_.end() && Unchanged(it->second.mark)) {
      *out = it->second.file.value;
      return out->valid;
    }
    const WatchMark mark = WatchPath(path);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      if (it != entries_.end()) entries_.erase(it);
      return false;
    }
    if (it != entries_.end() && it->second.file.ConfirmedBy(st)) {
      it->second.mark = mark;
      *out = it->second.file.value;
      return out->valid;
    }
    FileSnapshot<> snap;
    // Far more than any record: a bigger file is none.
    constexpr size_t kMaxKeyprovFile = 64 * 1024;
    if (ReadSnapshot(path, kMaxKeyprovFile, &snap) != SnapshotError::none) {
      if (it != entries_.end()) entries_.erase(it);
      return false;
    }
    if (it == entries_.end()) {
      if (entries_.size() >= kCapacity) entries_.clear();
      it = entries_.emplace(path, Entry()).first;
    }
    Entry& entry = it->second;
    if (!entry.file.Matches(snap)) entry.file.value = ParseKeyprov(snap.bytes);
    entry.file.Record(std::move(snap));
    entry.mark = mark;
    *out = entry.file.value;
    return out->valid;
  }

 private:
  struct Entry {
    FileCacheEntry<Keyprov> file;
    WatchMark mark;  // taken before the file was last looked at
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

KeyprovCache& Keyprovs() {
  static auto* cache = new KeyprovCache;
  return *cache;
}

}  // namespace

bool KeyprovOf(const std::string& path, Keyprov* out) { return Keyprovs().Get(path, out); }

}  // namespace zmr_host
