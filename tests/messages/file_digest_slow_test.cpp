// Zmr_CreatHash of a file larger than 2 GiB and than any 32-bit length: a 3 GiB sparse file.
#include "messages/file_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/messages/method_call.h"
#include "tests/support/test_home.h"

namespace {

TEST(LargeFileDigest, ThreeGibibyteSparseFileEqualsSha1sum) {
  TestHome home;
  std::string path = home.Root() + "/sparse_3g";
  int status = -1;
  RunCommand("truncate -s 3G " + ShellQuote(path), &status);
  ASSERT_EQ(status, 0);
  // One byte at the very end, so that a reader stopping short of it would give another digest.
  RunCommand(
      "printf z | dd of=" + ShellQuote(path) + " bs=1 seek=3221225471 conv=notrunc status=none",
      &status);
  ASSERT_EQ(status, 0);

  std::string sum = RunCommand("sha1sum " + ShellQuote(path), &status);
  ASSERT_EQ(status, 0);
  std::vector<unsigned char> digest;
  for (std::size_t i = 0; i < 40; i += 2) {
    digest.push_back(static_cast<unsigned char>(std::stoi(sum.substr(i, 2), nullptr, 16)));
  }

  ScopedBstr name = MakeBstr(PathToWide(path));
  BstrAnswer answer = CallMethod(Zmr_CreatHash, name.Get());
  EXPECT_EQ(answer.text, WidenAscii(OpensslBase64(digest)));
  EXPECT_EQ(answer.lastError, ZMR_OK);
}

}  // namespace
