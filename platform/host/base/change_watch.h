// The kernel's word that nothing at a path has changed since this process last read it, so that
// a cached reading costs one look instead of a stat per file.
//
// One inotify instance serves every path. A path is watched on every folder on the way to it, for
// the name that leads on, so that a rename or a replacement of any of them is told; the folder
// that holds a file is also watched for the file's writes, and a watched folder for its entries'.
// The mount table is polled beside it, since a mount over a folder on the way is told by nothing
// else. Events queue in the kernel as each change is made, so a change finished before a look is
// always seen by it. Only local file systems are trusted, and no path through a symbolic link: for
// those a mark is never given, and the caller looks at the file itself, as it would without us.
#pragma once

#include <cstdint>
#include <string>

namespace zmr_host {

// What a caller keeps with a cached reading: taken before the file is read, it holds while
// nothing watched for it has changed since.
struct WatchMark {
  std::uint32_t id = 0;  // 0: not watched
  std::uint32_t way = 0;
  std::uint64_t seen = 0;
};

// Starts (or goes on) watching path, a file or a folder that need not exist yet; with entries, a
// folder whose entries of those names count too. Take it before the read it is kept with.
WatchMark WatchPath(const std::string& path, bool (*entries)(const std::string& name) = nullptr);

// Whether nothing that mark watches has changed since it was taken. False for a mark never given.
bool Unchanged(const WatchMark& mark);

// While one is alive on a thread, that thread's looks share the first one's answer from the
// kernel: a platform call that reads several files asks once.
class WatchLook {
 public:
  WatchLook();
  ~WatchLook();
  WatchLook(const WatchLook&) = delete;
  WatchLook& operator=(const WatchLook&) = delete;
};

}  // namespace zmr_host
