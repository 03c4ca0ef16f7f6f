// The host's change watch (host only): a mark holds while nothing on the way to its path changes,
// and any change that a cached reading could miss breaks it.
#include "platform/host/base/change_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/test_home.h"

namespace {

namespace fs = std::filesystem;
using zmr_host::Unchanged;
using zmr_host::WatchMark;
using zmr_host::WatchPath;

// Truncates and rewrites in place, so an existing file keeps its inode and sees a modification,
// not a replacement. The temporary stream closes at the end of the statement, so the change is
// complete when this returns.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The size test runs first so that size() - 4 cannot wrap around: "a.cer" passes, while "cer" and
// a bare ".cer" are turned down.
bool CertName(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".cer") == 0;
}

class ChangeWatch : public ::testing::Test {
 protected:
  // Also called by hand between the cases of the first test, so it has to build the whole tree
  // from nothing.
  void SetUp() override {
    root_ = home_.Root() + "/w";
    fs::create_directories(root_ + "/a/b");
    fs::create_directories(root_ + "/other");
    file_ = root_ + "/a/b/file";
    Write(file_, "one");
  }
  TestHome home_;
  std::string root_;
  std::string file_;
};

TEST_F(ChangeWatch, EveryChangeOnTheWayToAFileBreaksItsMark) {
  struct Case {
    const char* name;
    std::function<void(const std::string& root, const std::string& file)> change;
    bool linkedAfter = false;  // the way then runs through a link, which is never vouched for
  };
  const Case cases[] = {
      {"rewritten with the same bytes", [](auto&, auto& f) { Write(f, "one"); }},
      {"appended to", [](auto&, auto& f) { std::ofstream(f, std::ios::app) << "x"; }},
      {"given other rights", [](auto&, auto& f) { chmod(f.c_str(), 0600); }},
      {"removed", [](auto&, auto& f) { fs::remove(f); }},
      {"renamed over",
       [](auto& r, auto& f) {
         // The new file is written under another name, so the watched name changes only by the
         // rename and then leads to a different inode.
         Write(r + "/a/b/new", "two");
         fs::rename(r + "/a/b/new", f);
       }},
      {"its folder renamed and another put in its place",
       [](auto& r, auto&) {
         // The watched file itself is untouched and still holds "one" under a/old; only the folder
         // entry b changed, yet the same path now reads "two".
         fs::rename(r + "/a/b", r + "/a/old");
         fs::create_directories(r + "/a/b");
         Write(r + "/a/b/file", "two");
       }},
      {"a folder further up replaced by a link",
       [](auto& r, auto&) {
         fs::rename(r + "/a", r + "/gone");
         fs::create_directories(r + "/other/b");
         Write(r + "/other/b/file", "two");
         fs::create_directory_symlink(r + "/other", r + "/a");
       },
       true},
      {"its folder given other rights", [](auto& r, auto&) { chmod((r + "/a/b").c_str(), 0700); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs real folders again. After the link case, a leftover link at a would make the
    // next WatchPath return id 0; remove_all deletes the link itself without following it.
    fs::remove_all(root_);
    SetUp();
    const WatchMark mark = WatchPath(file_);
    // A mark with id 0 never counts as unchanged, so without this check the EXPECT_FALSE below
    // could pass with nothing watched.
    ASSERT_NE(mark.id, 0u);
    EXPECT_TRUE(Unchanged(mark));
    c.change(root_, file_);
    EXPECT_FALSE(Unchanged(mark));
    // Watched again, the way holds once more.
    const WatchMark again = WatchPath(file_);
    if (c.linkedAfter) {
      EXPECT_EQ(again.id, 0u);
    } else {
      ASSERT_NE(again.id, 0u);
      EXPECT_TRUE(Unchanged(again));
    }
  }
}

TEST_F(ChangeWatch, HoldsWhileOnlyOtherNamesChange) {
  const WatchMark mark = WatchPath(file_);
  const WatchMark folder = WatchPath(root_ + "/a/b", CertName);
  ASSERT_NE(mark.id, 0u);
  ASSERT_NE(folder.id, 0u);
  // Three near misses: a name in the watched folder that CertName rejects, a sibling of a folder
  // on the way, and a folder off the way.
  Write(root_ + "/a/b/notes.txt", "x");
  Write(root_ + "/a/sibling", "x");
  fs::create_directories(root_ + "/other/deeper");
  EXPECT_TRUE(Unchanged(mark));
  EXPECT_TRUE(Unchanged(folder));
  // A certificate in the folder concerns the folder's mark, not the file's.
  Write(root_ + "/a/b/new.cer", "x");
  EXPECT_TRUE(Unchanged(mark));
  EXPECT_FALSE(Unchanged(folder));
}

TEST_F(ChangeWatch, AFileNotThereYetIsWatchedForOnTheWay) {
  const std::string later = root_ + "/a/c/d/file";
  const WatchMark mark = WatchPath(later);
  ASSERT_NE(mark.id, 0u);
  EXPECT_TRUE(Unchanged(mark));
  fs::create_directories(root_ + "/a/c");
  EXPECT_FALSE(Unchanged(mark));
  // Now c exists and d is the first missing name, so creating d or the file must break this second
  // mark.
  const WatchMark deeper = WatchPath(later);
  fs::create_directories(root_ + "/a/c/d");
  Write(later, "x");
  EXPECT_FALSE(Unchanged(deeper));
}

TEST_F(ChangeWatch, GivesNoMarkThroughALinkOrForARelativePath) {
  fs::create_directory_symlink(root_ + "/a", root_ + "/link");
  EXPECT_EQ(WatchPath(root_ + "/link/b/file").id, 0u);
  EXPECT_EQ(WatchPath("a/b/file").id, 0u);
  // This path leads to the existing file, but the ".." in it is enough to get no mark.
  EXPECT_EQ(WatchPath(root_ + "/a/../a/b/file").id, 0u);
  EXPECT_FALSE(Unchanged(WatchMark{}));
}

TEST_F(ChangeWatch, AChildNeitherTrustsNorTakesTheParentsEvents) {
  const WatchMark mark = WatchPath(file_);
  ASSERT_NE(mark.id, 0u);
  // Written before the fork, so the parent's event is still unread while the child runs.
  Write(file_, "two");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Were the child to read the shared queue, the parent would never see what it took.
    const bool trusted = Unchanged(mark) || WatchPath(file_).id != 0;
    // The verdict travels in the exit status, since a failed expectation in the child would be
    // recorded only in its own memory. _exit also skips exit handlers and destructors copied from
    // the parent.
    _exit(trusted ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Checked only after waitpid, when the child has had its chance to take the event.
  EXPECT_FALSE(Unchanged(mark));
}

}  // namespace
