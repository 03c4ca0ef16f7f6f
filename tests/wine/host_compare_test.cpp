// zmr for Windows against zmr on the host: every script of tests/wine/compare runs through both,
// over the same certificates and keys (the PKCS#12 files of the zmr_certificates fixture, in the
// prefix's "MY" store and in a host store made here), and the outputs must be the same line by
// line. RSA PKCS#1 v1.5 is deterministic, so signatures and messages are byte for byte the same.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/wine/wine_process.h"

namespace {

using wineproc::RunHostCommand;
using wineproc::ShellQuote;
using wineproc::WindowsPath;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The one known difference: the control returns a null BSTR, and Wine's ITypeInfo::Invoke (behind
// IDispatch::Invoke) hands the caller an empty one instead; calling the same method through the
// vtable gives the null BSTR (the container test checks that).
std::string AsWineDispatches(const std::string& line) {
  static const std::string kNull = "\"vt\": \"VT_BSTR\", \"value\": null}";
  if (line.size() >= kNull.size() &&
      line.compare(line.size() - kNull.size(), kNull.size(), kNull) == 0)
    return line.substr(0, line.size() - 5) + "\"\"}";
  return line;
}

// The first file of that name under the host build.
std::string FindHostFile(const std::string& name) {
  const wineproc::Result r = RunHostCommand("find " + ShellQuote(ZMR_HOST_BUILD_DIR) + " -name " +
                                            ShellQuote(name) + " -type f | sort | head -1");
  return r.out.empty() ? std::string() : r.out.substr(0, r.out.find('\n'));
}

class HostCompare : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* state = std::getenv("ZMR_WINE_STATE");
    ASSERT_NE(state, nullptr) << "run under tools/wine/wine-run.sh";
    state_ = state;
    zmr_ = FindHostFile("zmr");
    const std::string store = FindHostFile("zemrik-store");
    const std::string library = FindHostFile("zemrik_tam_acx.so");
    ASSERT_FALSE(zmr_.empty() || store.empty() || library.empty())
        << "zmr, zemrik-store and zemrik_tam_acx.so of the host build are needed under "
        << ZMR_HOST_BUILD_DIR << " (build the host preset first)";
    home_ = state_ + "/host-home";
    std::string setup = "rm -rf " + ShellQuote(home_) + " && mkdir -p " + ShellQuote(home_) +
                        " && export ZEMRIK_HOME=" + ShellQuote(home_) + " && printf zmr-test >" +
                        ShellQuote(home_ + "/pass.txt");
    for (const char* name : {"alice", "bob", "carol", "enc", "zh", "big"})
      setup += " && " + ShellQuote(store) + " import " +
               ShellQuote(state_ + "/certs/" + name + ".p12") + " --passphrase-file " +
               ShellQuote(home_ + "/pass.txt") + " >/dev/null";
    setup += " && " + ShellQuote(zmr_) + " register " + ShellQuote(library) + " >/dev/null";
    const wineproc::Result r = RunHostCommand(setup);
    ASSERT_EQ(r.status, 0) << "host store and registration: " << r.out << r.err;
  }

  static std::string state_, zmr_, home_;
};
std::string HostCompare::state_, HostCompare::zmr_, HostCompare::home_;

TEST_F(HostCompare, EveryScriptGivesTheSameOutputOnBothTargets) {
  const wineproc::Result list = RunHostCommand("ls " + ShellQuote(ZMR_COMPARE_DIR) + "/*.zmr");
  ASSERT_EQ(list.status, 0) << list.err;
  const std::vector<std::string> scripts = Lines(list.out);
  ASSERT_FALSE(scripts.empty());
  for (const std::string& script : scripts) {
    SCOPED_TRACE(script);
    const wineproc::Result host =
        RunHostCommand("ZEMRIK_HOME=" + ShellQuote(home_) + " " + ShellQuote(zmr_) +
                       " run --json " + ShellQuote(script) + " 2>&1");
    const wineproc::Result wine = wineproc::RunProgram(
        "\"" + WindowsPath(ZMR_ZMR_EXE) + "\" run --json \"" + WindowsPath(script) + "\"", 300000);
    EXPECT_EQ(wine.status, host.status);
    std::vector<std::string> expected = Lines(host.out), got = Lines(wine.out);
    ASSERT_GT(expected.size(), 1u) << host.out << host.err;
    for (std::string& line : expected) line = AsWineDispatches(line);
    for (size_t i = 0; i < expected.size() || i < got.size(); ++i) {
      const std::string want = i < expected.size() ? expected[i] : "(no line)";
      const std::string have = i < got.size() ? got[i] : "(no line)";
      ASSERT_EQ(have, want) << "line " << i + 1 << " of " << expected.size();
    }
  }
}

}  // namespace
