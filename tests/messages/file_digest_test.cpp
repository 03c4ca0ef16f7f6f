// Zmr_CreatHash on files with published or independently computed SHA-1 digests, and its refusals.
// Needs nothing but the file system, so it runs on every target.
#include "messages/file_digest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/messages/method_call.h"

namespace fs = std::filesystem;

namespace {

// Runs Zmr_CreatHash on small files in a directory made anew for each test and compares the
// answered text and SignState.nLastError with known values. Write puts the bytes on disk and
// returns the path; Digest turns a path into a BSTR and calls the method through CallMethod, which
// also collects the last error. Two tests preset nLastError to a value other than the one they
// expect, so a code left from before cannot pass for a fresh one.
class DigestFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter keeps directories apart within one process even if two tests read the same clock
    // value.
    static std::atomic<int> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = fs::temp_directory_path() /
           ("zmr_digest_" + std::to_string(stamp) + "_" + std::to_string(counter++));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure instead of throwing, so a file that cannot
    // be deleted does not break the teardown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path Write(const fs::path& name, const std::string& bytes) {
    fs::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so the check below also sees a write that fails late,
    // and the digest reads the whole file.
    out.close();
    EXPECT_TRUE(out.good()) << path;
    return path;
  }

  static BstrAnswer Digest(const fs::path& path) {
    ScopedBstr name = MakeBstr(PathToWide(path));
    return CallMethod(Zmr_CreatHash, name.Get());
  }

  fs::path dir_;
};

struct Vector {
  const char* name;
  std::string content;
  const char* base64;  // the digest as `openssl dgst -sha1 -binary | openssl base64 -A` gives it
};

// FIPS 180 test messages, and runs of "a" that end on, and run past, the 1 MiB read boundary.
const Vector kVectors[] = {
    {"one_byte", "a", "hvfkN/qlp/zhXR3cuerq6jd2Z7g="},  // 86f7e437faa5a7fc...
    {"abc", "abc", "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},     // a9993e364706816a...
    {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "hJg+RBw70m66rkqh+VEp5eVGcPE="},  // 84983e441c3bd26e...
    {"million_a", std::string(1000000, 'a'),
     "NKqXPNTE2qT2Husr260nMWU0AW8="},  // 34aa973cd4c4daa4...
    {"one_mebibyte", std::string(1 << 20, 'a'), "RUAn1k47hVc1VS1CIw7qHL1kX6A="},
    {"three_mebibytes_and_7", std::string(3 * (1 << 20) + 7, 'a'), "upOwxKzr+kzQkpIiIshJH4MmrzQ="},
};

TEST_F(DigestFiles, MatchesKnownDigests) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    // A failure code is planted first: ZMR_OK afterwards shows that success writes the last error.
    SignState.nLastError = ZMR_E_MISSING;
    BstrAnswer answer = Digest(Write(v.name, v.content));
    EXPECT_EQ(answer.hr, S_OK);
    EXPECT_EQ(answer.vt, VT_BSTR);
    EXPECT_EQ(answer.text, WidenAscii(v.base64));
    EXPECT_EQ(answer.lastError, ZMR_OK);
  }
}

TEST_F(DigestFiles, SameBytesGiveTheSameTextWhateverTheName) {
  BstrAnswer first = Digest(Write("first.bin", "abc"));
  BstrAnswer second = Digest(Write(u8"证书-é.txt", "abc"));
  // This character lies outside the 16-bit range, so the name reaches the method with a surrogate
  // pair: U+1F642 becomes D83D DE42.
  BstrAnswer third = Digest(Write(u8"emoji-\U0001F642.dat", "abc"));
  EXPECT_EQ(first.text, WidenAscii("qZk+NkcGgWq6PiVxeFDCbJzQ2J0="));
  EXPECT_EQ(second.text, first.text);
  EXPECT_EQ(third.text, first.text);
}

TEST_F(DigestFiles, RefusalsGiveANullTextAndTheirCode) {
  Write("present.txt", "abc");
  Write("empty.txt", "");
  fs::create_directories(dir_ / "folder");
  const WString present = PathToWide(dir_ / "present.txt");
  struct Case {
    const char* name;
    bool nullName;
    WString units;
    std::int32_t code;
  };
  const Case cases[] = {
      {"null_name", true, WString(), ZMR_E_MISSING},
      {"empty_name", false, WString(), ZMR_E_MISSING},
      {"nul_first", false, WString(1, 0) + present, ZMR_E_MISSING},
      {"missing_file", false, PathToWide(dir_ / "absent.txt"), ZMR_E_FILE_OPEN},
      {"directory", false, PathToWide(dir_ / "folder"), ZMR_E_FILE_OPEN},
      // The name up to the NUL is a file that exists; the name given is not.
      {"nul_inside", false, present + WString(1, 0) + WidenAscii(".jpg"), ZMR_E_FILE_OPEN},
      {"empty_file", false, PathToWide(dir_ / "empty.txt"), ZMR_E_FILE_EMPTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Here the start value is ZMR_OK, so every expected code must have been written by the refusal
    // itself.
    SignState.nLastError = ZMR_OK;
    ScopedBstr name;
    // The null case keeps the default ScopedBstr, while the empty name becomes an allocated BSTR
    // of length 0; both must give ZMR_E_MISSING. MakeBstr passes the length along, so NUL units
    // inside a name survive.
    if (!c.nullName) name = MakeBstr(c.units);
    BstrAnswer answer = CallMethod(Zmr_CreatHash, name.Get());
    EXPECT_EQ(answer.hr, S_OK);
    EXPECT_EQ(answer.vt, VT_BSTR);
    EXPECT_TRUE(answer.isNull);
    EXPECT_EQ(answer.lastError, c.code);
  }
  // Nothing kept the empty file open.
  EXPECT_TRUE(fs::remove(dir_ / "empty.txt"));
}

TEST_F(DigestFiles, SuccessAfterAFailureResetsTheLastError) {
  fs::path file = Write("abc.txt", "abc");
  BstrAnswer failed = Digest(dir_ / "absent.txt");
  ASSERT_EQ(failed.lastError, ZMR_E_FILE_OPEN);
  BstrAnswer answer = Digest(file);
  EXPECT_EQ(answer.text, WidenAscii("qZk+NkcGgWq6PiVxeFDCbJzQ2J0="));
  EXPECT_EQ(answer.lastError, ZMR_OK);
}

}  // namespace
