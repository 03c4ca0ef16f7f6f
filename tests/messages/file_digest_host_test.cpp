// Zmr_CreatHash against sha1sum, on what the host's file system can hold that is not a plain file,
// and the host file reader's own answers.
#include "messages/file_digest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/messages/method_call.h"
#include "tests/support/ansi_code_page.h"
#include "tests/support/hex.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;

namespace {

// The digest that sha1sum prints for the file, as Base64 made by openssl.
std::string Sha1sumBase64(const std::string& path) {
  // Starting at -1 makes the check below fail if the command never reports a status.
  int status = -1;
  std::string out = RunCommand("sha1sum " + ShellQuote(path), &status);
  EXPECT_EQ(status, 0) << out;
  // The first 40 characters are the 20 digest bytes in hex; the file name follows them.
  return OpensslBase64(FromHex(out.substr(0, 40)));
}

BstrAnswer Digest(const std::string& path) {
  ScopedBstr name = MakeBstr(PathToWide(fs::path(path)));
  return CallMethod(Zmr_CreatHash, name.Get());
}

// The iterator's own descriptor is counted too, but equally in each call, so two counts can still
// be compared.
std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class HostDigest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return home_.Root() + "/" + name; }

  std::string WriteRandom(const std::string& name, std::size_t size) {
    // Seeding from the size gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 generator(static_cast<unsigned>(size) + 17);
    std::vector<unsigned char> bytes(size);
    for (auto& b : bytes) b = static_cast<unsigned char>(generator());
    std::string path = Path(name);
    WriteFileBytes(path, bytes);
    return path;
  }

  TestHome home_;  // also keeps the default key container out of the user's home
};

TEST_F(HostDigest, EqualsSha1sumAroundBlockAndChunkSizes) {
  // 64 is the SHA-1 block size. The others lie on and around 4096 and 1 MiB, and the last, 2101249
  // bytes, takes in two full MiB and a remainder.
  const std::size_t sizes[] = {
      1, 63, 64, 4095, 4096, 4097, (1u << 20) - 1, 1u << 20, (1u << 20) + 1, 2 * (1u << 20) + 4097};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string path = WriteRandom("random_" + std::to_string(size), size);
    // Planting an error first shows that success resets the code.
    SignState.nLastError = ZMR_E_FILE_OPEN;
    BstrAnswer answer = Digest(path);
    EXPECT_EQ(answer.text, WidenAscii(Sha1sumBase64(path)));
    // 20 bytes make seven groups of up to three, each written as four characters: 28.
    EXPECT_EQ(answer.text.size(), 28u);
    EXPECT_EQ(answer.lastError, ZMR_OK);
  }
}

TEST_F(HostDigest, EmptyFileGives1013) {
  std::string path = WriteRandom("empty", 0);
  BstrAnswer answer = Digest(path);
  EXPECT_TRUE(answer.isNull);
  // An empty plain file is an error, although SHA-1 is defined for no bytes at all.
  EXPECT_EQ(answer.lastError, ZMR_E_FILE_EMPTY);
}

TEST_F(HostDigest, NotAPlainFileGives1000WithoutReading) {
  int status = -1;
  RunCommand("mkfifo " + ShellQuote(Path("fifo")), &status);
  ASSERT_EQ(status, 0);
  fs::create_directory(Path("folder"));
  // A FIFO without a writer and an endless device would block or never end if read.
  const std::string paths[] = {"/dev/zero", "/dev/null", Path("fifo"), Path("folder")};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    BstrAnswer answer = Digest(path);
    EXPECT_EQ(answer.hr, S_OK);
    EXPECT_TRUE(answer.isNull);
    // FileReader tells "not regular" from "cannot open", but the method reports the same code for
    // both.
    EXPECT_EQ(answer.lastError, ZMR_E_FILE_OPEN);
  }
}

TEST_F(HostDigest, SymbolicLinkIsFollowed) {
  std::string target = WriteRandom("target", 5000);
  fs::create_symlink(target, Path("link"));
  EXPECT_EQ(Digest(Path("link")).text, WidenAscii(Sha1sumBase64(target)));
}

TEST_F(HostDigest, FileWithoutSizeIsReadToItsEnd) {
  // /proc files report size 0 yet hold bytes: only reading to the end finds them.
  std::vector<unsigned char> cmdline = ReadFileBytes("/proc/self/cmdline");
  ASSERT_FALSE(cmdline.empty());
  // sha1sum needs a copy, because in its process /proc/self/cmdline would show its own command
  // line.
  std::string copy = Path("cmdline_copy");
  WriteFileBytes(copy, cmdline);
  BstrAnswer answer = Digest("/proc/self/cmdline");
  EXPECT_EQ(answer.text, WidenAscii(Sha1sumBase64(copy)));
  EXPECT_EQ(answer.lastError, ZMR_OK);
}

TEST_F(HostDigest, ShortReadsAreFollowedByMoreReads) {
  // /proc/kallsyms holds megabytes but answers each read with about one page.
  int status = -1;
  std::string sum = RunCommand("sha1sum /proc/kallsyms 2>/dev/null", &status);
  // Two pages is the least that forces a second read; with less the test would prove nothing.
  if (status != 0 || ReadFileBytes("/proc/kallsyms").size() < 2 * 4096) {
    GTEST_SKIP() << "/proc/kallsyms is not readable here";
  }
  BstrAnswer answer = Digest("/proc/kallsyms");
  EXPECT_EQ(answer.text, WidenAscii(OpensslBase64(FromHex(sum.substr(0, 40)))));
  EXPECT_EQ(answer.lastError, ZMR_OK);
}

TEST_F(HostDigest, ReadErrorGives1000) {
  // A regular file whose first read fails (EIO: page 0 of the address space is not mapped).
  SignState.nLastError = ZMR_OK;
  // Opening succeeds and only the read fails. If that were taken for the end of the file, the
  // answer would be ZMR_E_FILE_EMPTY.
  BstrAnswer answer = Digest("/proc/self/mem");
  EXPECT_TRUE(answer.isNull);
  EXPECT_EQ(answer.lastError, ZMR_E_FILE_OPEN);
}

TEST_F(HostDigest, NonAsciiNameIsFoundWhateverTheAnsiCodePage) {
  // "证书-é.txt" in UTF-8: windows-1252 has no form of its first two characters.
  std::string path = WriteRandom("\xE8\xAF\x81\xE4\xB9\xA6-\xC3\xA9.txt", 300);
  UINT codePage = 0;
  BstrAnswer answer;
  {
    AnsiCodePage page("1252");
    // Kept for a check after the block, which proves that the code page really was 1252 during the
    // call.
    codePage = GetACP();
    answer = Digest(path);
  }
  EXPECT_EQ(codePage, 1252u);
  EXPECT_EQ(answer.text, WidenAscii(Sha1sumBase64(path)));
  EXPECT_EQ(answer.lastError, ZMR_OK);
}

TEST_F(HostDigest, NoDescriptorIsLeftOpenOnAnyPath) {
  std::string file = WriteRandom("file", 10);
  std::string empty = WriteRandom("empty", 0);
  // The first digest opens what the process keeps for its whole life (its watch on the files it
  // caches); each path after it must give back what it opened.
  Digest(file);
  std::size_t before = OpenDescriptors();
  for (const std::string& path :
       {file, empty, std::string("/dev/zero"), Path("absent"), std::string("/proc/self/mem")}) {
    Digest(path);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(HostFileReader, OpenTellsNotRegularFromCannotOpen) {
  TestHome home;
  std::string file = home.Root() + "/file";
  WriteFileText(file, "12345");
  RunCommand("mkfifo " + ShellQuote(home.Root() + "/fifo"));
  struct Case {
    const char* name;
    WString units;
    FileReader::OpenStatus status;
  };
  // A high surrogate must be followed by a low one, and a low one must follow a high one. These
  // names break that rule and have no valid UTF-8 form, so Open has to refuse them.
  const WCHAR loneHigh[] = {u'/', u't', u'm', u'p', u'/', 0xD83D, u'x', 0};
  const WCHAR loneLow[] = {u'/', u't', u'm', u'p', u'/', 0xDE42, 0};
  const Case cases[] = {
      {"regular", PathToWide(file), FileReader::OpenStatus::ok},
      {"directory", PathToWide(home.Root()), FileReader::OpenStatus::notRegular},
      {"device", WidenAscii("/dev/zero"), FileReader::OpenStatus::notRegular},
      {"fifo", PathToWide(home.Root() + "/fifo"), FileReader::OpenStatus::notRegular},
      {"missing", PathToWide(home.Root() + "/absent"), FileReader::OpenStatus::cannotOpen},
      {"empty_name", WString(), FileReader::OpenStatus::cannotOpen},
      {"lone_high_surrogate", WString(loneHigh), FileReader::OpenStatus::cannotOpen},
      {"lone_low_surrogate", WString(loneLow), FileReader::OpenStatus::cannotOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh reader for each case keeps one Open from affecting the next.
    FileReader reader;
    EXPECT_EQ(reader.Open(c.units.c_str()), c.status);
  }
}

TEST(HostFileReader, ReadsEveryByteInPiecesThenZero) {
  TestHome home;
  std::string path = home.Root() + "/file";
  std::string content(5000, 'q');
  // The alphabet repeats every 26 bytes and 1000 leaves a remainder of 12, so each full piece
  // starts at another letter and a lost or swapped piece shows up.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  WriteFileText(path, content);
  FileReader reader;
  ASSERT_EQ(reader.Open(PathToWide(path).c_str()), FileReader::OpenStatus::ok);
  std::string read;
  char piece[1000];
  // 5000 bytes need at least five reads into a 1000-byte piece, and then one that returns 0 to end
  // the loop.
  for (std::size_t got; (got = reader.Read(piece, sizeof(piece))) != 0;) read.append(piece, got);
  EXPECT_EQ(read, content);
  // Confirms that the 0 meant the end of the file and not an error.
  EXPECT_FALSE(reader.Failed());
  reader.Close();
  // After Close a read must answer 0 and not use the old descriptor.
  EXPECT_EQ(reader.Read(piece, sizeof(piece)), 0u);
}

}  // namespace
