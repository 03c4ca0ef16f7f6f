// The bridge on the host: the extension answers the dialog stand-in; host manifests go to the
// folders where Chromium, Chrome, Edge and Firefox look for them on Linux.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include "platform/win.h"
#include "tools/zemrik-bridge/bridge_manifest.h"
#include "tools/zemrik-bridge/bridge_platform.h"
#include "tools/zemrik-bridge/bridge_session.h"

namespace fs = std::filesystem;

namespace {

int Answer(const std::vector<std::u16string>& lines, void* ctx) {
  std::vector<std::string> utf8;
  for (const auto& line : lines) utf8.push_back(ZmrNarrow(line.data(), line.size()));
  return static_cast<ZmrBridgeSession*>(ctx)->AskDialog(utf8);
}

struct Place {
  const char* browser;
  bool firefox;
  const char* userDir;    // below $HOME
  const char* systemDir;  // absolute
};

constexpr Place kPlaces[] = {
    {"chromium", false, ".config/chromium/NativeMessagingHosts",
     "/etc/chromium/native-messaging-hosts"},
    {"google-chrome", false, ".config/google-chrome/NativeMessagingHosts",
     "/etc/opt/chrome/native-messaging-hosts"},
    {"microsoft-edge", false, ".config/microsoft-edge/NativeMessagingHosts",
     "/etc/opt/edge/native-messaging-hosts"},
    {"firefox", true, ".mozilla/native-messaging-hosts", "/usr/lib/mozilla/native-messaging-hosts"},
};

// The file is named after the host, com.zemrik.bridge.json, because browsers look a host up by
// that file name.
fs::path ManifestPath(const Place& place, bool system) {
  const char* home = std::getenv("HOME");
  const fs::path dir =
      system ? fs::path(place.systemDir) : fs::path(home != nullptr ? home : "") / place.userDir;
  return dir / (std::string(kZmrBridgeHostName) + ".json");
}

}  // namespace

// With the signal ignored, a write to a closed pipe just fails the stream, and the process lives
// on to see the end of its input.
void ZmrBridgeBinaryStdio() {
  // A browser that closes the port while we answer ends us through the next read, not a signal.
  signal(SIGPIPE, SIG_IGN);
}

void ZmrBridgeAnswerDialogs(ZmrBridgeSession* session) { ZmrSetDialogAnswerer(Answer, session); }

// One browser's failure does not stop the others: the loop goes on and the exit status becomes 1.
int ZmrBridgeInstall(const std::string& hostPath, bool system) {
  int status = 0;
  for (const Place& place : kPlaces) {
    const fs::path path = ManifestPath(place, system);
    std::error_code ec;
    // The error code is not examined, since a folder that could not be made shows up as a failed
    // open below.
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << ZmrBridgeManifest(hostPath, place.firefox) << "\n";
    // Closing flushes the buffer, so the test that follows also catches errors that appear only
    // when the data reaches the disk.
    out.close();
    if (!out) {
      std::cerr << "zemrik-bridge: cannot write " << path.string() << "\n";
      status = 1;
      continue;
    }
    std::cout << place.browser << ": installed " << path.string() << "\n";
  }
  return status;
}

int ZmrBridgeUninstall(bool system) {
  for (const Place& place : kPlaces) {
    const fs::path path = ManifestPath(place, system);
    std::error_code ec;
    // With an error code remove does not throw, and it returns false for a file that was not
    // there; such a browser is passed over silently.
    if (fs::remove(path, ec)) std::cout << place.browser << ": removed " << path.string() << "\n";
  }
  return 0;
}

// Reports the current user's manifests first, then those for all users, each with the program path
// that its manifest names.
int ZmrBridgeStatus() {
  for (bool system : {false, true}) {
    for (const Place& place : kPlaces) {
      const fs::path path = ManifestPath(place, system);
      std::ifstream in(path, std::ios::binary);
      std::cout << place.browser << (system ? " (all users): " : " (this user): ");
      if (!in) {
        std::cout << "not installed\n";
        continue;
      }
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::cout << path.string() << " -> " << ZmrBridgeManifestHost(text) << "\n";
    }
  }
  return 0;
}

std::string ZmrBridgeProgramPath(const char* argv0) {
  std::error_code ec;
  // The link names the running executable however it was started, while argv0 may be a bare name
  // found through PATH. Only if the link cannot be read is argv0 made absolute against the working
  // directory.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return self.string();
  return fs::absolute(argv0, ec).string();
}
