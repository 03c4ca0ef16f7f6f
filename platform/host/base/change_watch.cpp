#include "platform/host/base/change_watch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zmr_host {

namespace {

// A name's entry made, removed or renamed, in the folder that holds it. Only these are asked of
// the folders further up the way: the kernel tells them without marking every entry of a big
// folder such as /tmp for us, and rights given to those folders change no file's bytes.
constexpr std::uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// A file written or given other rights, told to the folder that holds it.
constexpr std::uint32_t kWriteEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
// The watched folder itself removed or renamed.
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;

// The file systems whose every change goes through this kernel, so that it can tell of it.
bool LocalFileSystem(const std::string& dir) {
  struct statfs fs {};
  if (statfs(dir.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case TMPFS_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// Which marks a watched folder's event concerns: each (folder, name) the way to some path goes
// through is a node with its own count of changes, and a mark holds the sum of its way's counts.
// Counts only grow, so an unchanged sum is an unchanged way.
struct Folder {
  std::vector<std::uint32_t> nodes;  // every node on this folder
  std::vector<std::pair<bool (*)(const std::string&), std::uint32_t>> filtered;
};

struct Node {
  std::uint64_t count = 0;
  std::uint32_t mask = 0;
};

struct Way {
  std::vector<std::uint32_t> nodes;
  std::uint32_t version = 0;
};

class Watcher {
 public:
  static Watcher& Get() {
    static auto* watcher = new Watcher;
    return *watcher;
  }

  WatchMark Watch(const std::string& path, bool (*entries)(const std::string&)) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Open()) return {};
    const std::string key = path + '\0' + std::to_string(reinterpret_cast<std::uintptr_t>(entries));
    auto [it, added] = ids_.emplace(key, static_cast<std::uint32_t>(ways_.size()));
    if (added) ways_.emplace_back();
    const std::uint32_t id = it->second;
    Drain();
    // A change on the way while the watches are being set is told by a folder watched before
    // it; then the way is watched again, until it held still.
    for (int attempt = 0; attempt < 4 && !broken_; ++attempt) {
      std::vector<std::uint32_t> nodes;
      if (!WatchWay(path, entries, &nodes)) break;
      const std::uint64_t before = Sum(nodes);
      Drain();
      if (broken_ || Sum(nodes) != before) continue;
      Way& way = ways_[id];
      if (way.nodes != nodes) {
        way.nodes = std::move(nodes);
        ++way.version;
      }
      return WatchMark{id, way.version, before};
    }
    return {};
  }

  bool Unchanged(const WatchMark& mark) {
    if (mark.id == 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (broken_ || mark.id >= ways_.size()) return false;
    if (!(tLooks > 0 && tLooked)) {
      Drain();
      if (broken_) return false;
      if (tLooks > 0) tLooked = true;
    }
    const Way& way = ways_[mark.id];
    return way.version == mark.way && Sum(way.nodes) == mark.seen;
  }

  static thread_local int tLooks;
  static thread_local bool tLooked;

 private:
  Watcher() {
    // A child shares the parent's queue: events it read the parent would never see. It watches
    // nothing, and looks at its files itself.
    pthread_atfork([] { Get().mutex_.lock(); }, [] { Get().mutex_.unlock(); },
                   [] {
                     Watcher& w = Get();
                     w.Break();
                     w.mutex_.unlock();
                   });
  }

  bool Open() {
    if (broken_) return false;
    if (epoll_ >= 0) return true;
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    mounts_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    epoll_event in{};
    in.events = EPOLLIN;
    in.data.fd = inotify_;
    // The mount table reports a change as an error or priority condition.
    epoll_event mt{};
    mt.events = EPOLLPRI;
    mt.data.fd = mounts_;
    if (epoll_ < 0 || inotify_ < 0 || mounts_ < 0 ||
        epoll_ctl(epoll_, EPOLL_CTL_ADD, inotify_, &in) != 0 ||
        epoll_ctl(epoll_, EPOLL_CTL_ADD, mounts_, &mt) != 0) {
      Break();
      return false;
    }
    return true;
  }

  void Break() {
    for (int* fd : {&epoll_, &inotify_, &mounts_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    broken_ = true;
  }

  std::uint64_t Sum(const std::vector<std::uint32_t>& nodes) const {
    std::uint64_t sum = epoch_;
    for (std::uint32_t n : nodes) sum += nodes_[n].count;
    return sum;
  }

  // The node of dir's entries called name (or, with entries, of every entry it accepts), watched
  // for mask; false where the folder cannot be trusted.
  bool WatchFolder(const std::string& dir, const std::string& name,
                   bool (*entries)(const std::string&), std::uint32_t mask,
                   std::vector<std::uint32_t>* way) {
    if (!LocalFileSystem(dir)) return false;
    const int wd = inotify_add_watch(inotify_, dir.c_str(), mask | kSelfEvents | IN_MASK_ADD);
    if (wd < 0) return false;
    const std::string key =
        std::to_string(wd) + '/' +
        (entries != nullptr ? '\0' + std::to_string(reinterpret_cast<std::uintptr_t>(entries))
                            : name);
    auto [it, added] = nodeIndex_.emplace(key, static_cast<std::uint32_t>(nodes_.size()));
    if (added) {
      nodes_.emplace_back();
      Folder& folder = folders_[wd];
      folder.nodes.push_back(it->second);
      if (entries != nullptr) folder.filtered.emplace_back(entries, it->second);
    }
    nodes_[it->second].mask |= mask;
    way->push_back(it->second);
    return true;
  }

  // Every folder from the root to path, each for the name that leads on; false for a path we
  // cannot vouch for.
  bool WatchWay(const std::string& path, bool (*entries)(const std::string&),
                std::vector<std::uint32_t>* way) {
    if (path.empty() || path[0] != '/') return false;
    std::vector<std::string> names;
    for (std::size_t at = 1; at <= path.size();) {
      std::size_t end = path.find('/', at);
      if (end == std::string::npos) end = path.size();
      std::string name = path.substr(at, end - at);
      if (name == "." || name == "..") return false;
      if (!name.empty()) names.push_back(std::move(name));
      at = end + 1;
    }
    std::string dir = "/";
    for (std::size_t i = 0; i < names.size(); ++i) {
      const bool last = i + 1 == names.size();
      if (!WatchFolder(dir, names[i], nullptr, kNameEvents | (last ? kWriteEvents : 0), way))
        return false;
      const std::string next = dir + names[i];
      struct stat st {};
      // What is not there yet is watched for in the folder that would hold it.
      if (lstat(next.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
      if (S_ISLNK(st.st_mode)) return false;
      if (!S_ISDIR(st.st_mode)) return last;
      dir = next + "/";
    }
    if (entries == nullptr) return true;
    return WatchFolder(dir, {}, entries, kNameEvents | kWriteEvents, way);
  }

  // Reads what the kernel has told since the last look, if anything.
  void Drain() {
    epoll_event ready[2];
    int n;
    do {
      n = epoll_wait(epoll_, ready, 2, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      Break();
      return;
    }
    for (int i = 0; i < n; ++i) {
      if (ready[i].data.fd == mounts_)
        ++epoch_;
      else
        ReadEvents();
    }
  }

  void ReadEvents() {
    alignas(inotify_event) char buf[16384];
    for (;;) {
      const ssize_t n = read(inotify_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        p += sizeof(inotify_event) + e->len;
        if ((e->mask & IN_Q_OVERFLOW) != 0) {
          ++epoch_;
          continue;
        }
        auto it = folders_.find(e->wd);
        if (it == folders_.end()) continue;
        Folder& folder = it->second;
        // Of the folder itself (removed, renamed, its file system gone): every node on it.
        if (e->len == 0 || (e->mask & (kSelfEvents | IN_IGNORED | IN_UNMOUNT)) != 0) {
          for (std::uint32_t node : folder.nodes) ++nodes_[node].count;
          if ((e->mask & IN_IGNORED) != 0) Forget(e->wd);
          continue;
        }
        const std::string name(e->name);
        auto named = nodeIndex_.find(std::to_string(e->wd) + '/' + name);
        if (named != nodeIndex_.end() && (nodes_[named->second].mask & e->mask) != 0)
          ++nodes_[named->second].count;
        for (const auto& [entries, node] : folder.filtered) {
          if ((nodes_[node].mask & e->mask) != 0 && entries(name)) ++nodes_[node].count;
        }
      }
    }
  }

  // A watch the kernel has dropped: its number may come back for another folder, whose nodes
  // start afresh. The old nodes stay, counted, in the ways that hold them.
  void Forget(int wd) {
    const std::string prefix = std::to_string(wd) + '/';
    for (auto it = nodeIndex_.begin(); it != nodeIndex_.end();) {
      if (it->first.compare(0, prefix.size(), prefix) == 0)
        it = nodeIndex_.erase(it);
      else
        ++it;
    }
    folders_.erase(wd);
  }

  std::mutex mutex_;
  int epoll_ = -1;
  int inotify_ = -1;
  int mounts_ = -1;
  bool broken_ = false;
  std::uint64_t epoch_ = 0;  // a lost event or a mount: every way has changed
  std::vector<Node> nodes_;
  std::unordered_map<std::string, std::uint32_t> nodeIndex_;  // by watch and name
  std::unordered_map<int, Folder> folders_;                   // by watch
  std::vector<Way> ways_{Way{}};                              // by mark id; 0 is no mark
  std::map<std::string, std::uint32_t> ids_;
};

thread_local int Watcher::tLooks = 0;
thread_local bool Watcher::tLooked = false;

}  // namespace

WatchMark WatchPath(const std::string& path, bool (*entries)(const std::string& name)) {
  return Watcher::Get().Watch(path, entries);
}

bool Unchanged(const WatchMark& mark) { return Watcher::Get().Unchanged(mark); }

WatchLook::WatchLook() { ++Watcher::tLooks; }

WatchLook::~WatchLook() {
  if (--Watcher::tLooks == 0) Watcher::tLooked = false;
}

}  // namespace zmr_host
