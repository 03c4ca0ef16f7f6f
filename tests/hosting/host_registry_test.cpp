// The host registry file as a store: a cut or damaged file is kept aside and the registry goes on
// with what could be read of it; registration repairs it; registrations at once wait for each
// other.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hosting/module.h"
#include "tests/hosting/hosting_test_util.h"
#include "tests/support/test_home.h"

namespace {

namespace fs = std::filesystem;

const std::string kClsid = "{521261C1-2153-4641-BD4E-E7235ABE9DD0}";
const char kHeader[] = "zemrik-registry\t2\n";
const char kTrailer[] = "end\n";

std::string RegistryFile(const TestHome& home) { return home.Root() + "/registry.txt"; }

// The files a damaged registry was kept as.
std::vector<std::string> KeptAside(const TestHome& home) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(home.Root())) {
    if (entry.path().filename().string().rfind("registry.txt.damaged-", 0) == 0)
      found.push_back(entry.path().string());
  }
  return found;
}

// The complete lines of text before offset, the first line of a versioned file left out.
std::string CompleteLinesBefore(const std::string& text, std::size_t offset) {
  std::string kept = text.substr(0, text.rfind('\n', offset == 0 ? 0 : offset - 1) + 1);
  if (offset == 0 || kept.size() > text.size()) kept.clear();
  if (kept.rfind(kHeader, 0) == 0) kept.erase(0, sizeof kHeader - 1);
  if (kept.size() >= 4 && kept.compare(kept.size() - 4, 4, kTrailer) == 0)
    kept.resize(kept.size() - 4);
  return kept;
}

TEST(HostRegistryFile, DamagedFileIsKeptAsideReadAsFarAsItGoesAndRepaired) {
  std::string full;
  {
    TestHome home;
    ASSERT_EQ(ZmrModule().DllRegisterServer(), S_OK);
    full = ReadText(RegistryFile(home));
  }
  ASSERT_EQ(full.rfind(kHeader, 0), 0u);
  ASSERT_EQ(full.compare(full.size() - 4, 4, kTrailer), 0);
  const std::size_t middle = full.find('\n', full.size() / 2) + 1;  // a line starts here
  const std::string legacy = full.substr(sizeof kHeader - 1, full.size() - sizeof kHeader + 1 - 4);
  const std::string garbled = full.substr(0, middle) + "garbage\n" + full.substr(middle);
  const struct {
    const char* what;
    std::string damaged;  // the file found
    std::string read;     // the entries read from it
  } kCases[] = {
      {"end mark cut", full.substr(0, full.size() - 2), CompleteLinesBefore(full, full.size())},
      {"last newline missing", full.substr(0, full.size() - 1),
       CompleteLinesBefore(full, full.size())},
      {"cut at a line boundary", full.substr(0, middle), CompleteLinesBefore(full, middle)},
      {"cut inside a line", full.substr(0, middle + 7), CompleteLinesBefore(full, middle + 7)},
      {"only the first line", kHeader, ""},
      {"first line cut", full.substr(0, 5), ""},
      {"older file without marks, last line cut", legacy.substr(0, legacy.size() - 3),
       CompleteLinesBefore(legacy, legacy.size() - 3)},
      {"line that is no entry", garbled, CompleteLinesBefore(full, full.size())},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TestHome home;
    WriteFileText(RegistryFile(home), c.damaged);
    testing::internal::CaptureStderr();
    const bool clsidKnown = KeyExists("CLSID\\" + kClsid);
    const std::string diagnostic = testing::internal::GetCapturedStderr();
    EXPECT_NE(diagnostic.find("damaged"), std::string::npos) << diagnostic;

    const std::vector<std::string> aside = KeptAside(home);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadText(aside[0]), c.damaged);
    EXPECT_EQ(ReadText(RegistryFile(home)), kHeader + c.read + kTrailer);
    EXPECT_EQ(clsidKnown, c.read.find("CLSID\\\\" + kClsid + "\n") != std::string::npos);

    ASSERT_EQ(ZmrModule().DllRegisterServer(), S_OK);
    EXPECT_EQ(ReadText(RegistryFile(home)), full);
    EXPECT_EQ(KeptAside(home).size(), 1u);  // the repaired file was whole: nothing more aside
  }
}

TEST(HostRegistryFile, RegistrationsAtOnceWaitForEachOther) {
  TestHome home;
  const std::string zmr = ShellQuote(ZMR_ZMR_PROGRAM);
  const std::string library = ShellQuote(ZMR_SERVER_LIBRARY);
  const std::string one = zmr + " register " + library + " >/dev/null 2>&1";
  // The server's scripts remove keys before they write them again: interleaved, one
  // registration would find a key gone under it.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    int status = -1;
    const std::string codes =
        RunCommand("(" + one + "; echo a$?) & (" + one + "; echo b$?) & wait", &status);
    EXPECT_NE(codes.find("a0"), std::string::npos) << codes;
    EXPECT_NE(codes.find("b0"), std::string::npos) << codes;
  }
  std::string server;
  ASSERT_TRUE(ReadValue("CLSID\\" + kClsid + "\\InprocServer32", "", &server));
  EXPECT_EQ(server, ZMR_SERVER_LIBRARY);
  EXPECT_TRUE(KeptAside(home).empty());
}

}  // namespace
