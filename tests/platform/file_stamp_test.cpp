// The host's file-stamp cache (host only): a young file's entry is reused only for the bytes it
// was made from, a settled one on its status alone.
#include "platform/host/base/file_stamp.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using zmr_host::FileCacheEntry;
using zmr_host::FileSnapshot;
using zmr_host::FileStamp;

FileSnapshot<> Snapshot(const FileStamp& stamp, std::string bytes, time_t readAtSec) {
  FileSnapshot<> snap;
  snap.stamp = stamp;
  snap.readAt = {readAtSec, 0};
  snap.bytes = std::move(bytes);
  return snap;
}

TEST(FileStampCache, YoungEntryHoldsOnlyForItsOwnBytes) {
  FileStamp stamp{};
  stamp.dev = 1;
  stamp.ino = 2;
  stamp.size = 4;
  stamp.mtime = {1000, 5};
  stamp.ctime = {1000, 5};
  FileStamp otherTime = stamp;
  otherTime.ctime.tv_nsec = 6;

  FileCacheEntry<int> young;
  young.Record(Snapshot(stamp, "AAAA", 1000));  // read in the file's own second
  ASSERT_FALSE(young.settled);
  FileCacheEntry<int> settled;
  settled.Record(Snapshot(stamp, "AAAA", 1010));
  ASSERT_TRUE(settled.settled);

  struct Case {
    const char* name;
    FileStamp stamp;
    const char* bytes;
    bool youngHolds;
    bool settledHolds;
  } const cases[] = {
      {"the same bytes", stamp, "AAAA", true, true},
      // A rewrite within one tick of the clock: every time as it was.
      {"other bytes of the same size", stamp, "AAAB", false, true},
      {"another change time", otherTime, "AAAA", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.youngHolds, young.Matches(Snapshot(c.stamp, c.bytes, 1001)));
    EXPECT_EQ(c.settledHolds, settled.Matches(Snapshot(c.stamp, c.bytes, 1011)));
  }

  // A young entry recorded again takes the digest of its new bytes.
  young.Record(Snapshot(stamp, "AAAB", 1000));
  EXPECT_TRUE(young.Matches(Snapshot(stamp, "AAAB", 1001)));
  EXPECT_FALSE(young.Matches(Snapshot(stamp, "AAAA", 1001)));
}

}  // namespace
