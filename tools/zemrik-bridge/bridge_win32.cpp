// The bridge on Windows: the control shows its own selection dialog; the browsers find our host
// through a registry key per browser whose default value names the manifest file.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/win.h"
#include "tools/zemrik-bridge/bridge_manifest.h"
#include "tools/zemrik-bridge/bridge_platform.h"
#include "tools/zemrik-bridge/bridge_session.h"

namespace {

// The key is relative: the caller puts it under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE.
struct Place {
  const char* browser;
  bool firefox;
  const wchar_t* key;
};

constexpr Place kPlaces[] = {
    {"chromium", false, L"Software\\Chromium\\NativeMessagingHosts\\com.zemrik.bridge"},
    {"google-chrome", false, L"Software\\Google\\Chrome\\NativeMessagingHosts\\com.zemrik.bridge"},
    {"microsoft-edge", false,
     L"Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.zemrik.bridge"},
    {"firefox", true, L"Software\\Mozilla\\NativeMessagingHosts\\com.zemrik.bridge"},
};

// Copies unit by unit, as wchar_t is also a UTF-16 unit on Windows.
std::wstring Wide(const std::string& utf8) {
  const WString w = ZmrWiden(utf8);
  return std::wstring(w.begin(), w.end());
}

// The manifests live beside the program, one per browser family.
std::string ManifestFile(const std::string& hostPath, bool firefox) {
  // Either slash ends the folder part: C:\zmr\bridge.exe gives
  // C:\zmr\com.zemrik.bridge.chromium.json, and a bare name gives the current folder.
  const std::size_t slash = hostPath.find_last_of("\\/");
  const std::string dir = slash == std::string::npos ? "." : hostPath.substr(0, slash);
  return dir + "\\" + kZmrBridgeHostName + (firefox ? ".firefox.json" : ".chromium.json");
}

}  // namespace

// In text mode the runtime would write 0x0D before each 0x0A byte, so the length of a 10-byte body
// would already shift the frame.
void ZmrBridgeBinaryStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

void ZmrBridgeAnswerDialogs(ZmrBridgeSession*) {}

// Each browser gets its own key, but the Chromium family shares one manifest file, which is
// rewritten with the same text for each of them. A failure sets the status to 1 and the loop goes
// on.
int ZmrBridgeInstall(const std::string& hostPath, bool system) {
  const HKEY root = system ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  int status = 0;
  for (const Place& place : kPlaces) {
    const std::string manifest = ManifestFile(hostPath, place.firefox);
    std::ofstream out(manifest, std::ios::binary | std::ios::trunc);
    out << ZmrBridgeManifest(hostPath, place.firefox) << "\n";
    out.close();
    HKEY key = nullptr;
    const std::wstring value = Wide(manifest);
    // Opens the key if it exists, so installing again simply overwrites the registration.
    LONG e = RegCreateKeyExW(root, place.key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (e == ERROR_SUCCESS) {
      // A null name sets the key's default value. The size is in bytes and counts the terminator,
      // as REG_SZ requires.
      e = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(key);
    }
    if (!out || e != ERROR_SUCCESS) {
      std::cerr << "zemrik-bridge: cannot register for " << place.browser << " (error " << e
                << ")\n";
      status = 1;
      continue;
    }
    std::cout << place.browser << ": installed " << manifest << "\n";
  }
  return status;
}

int ZmrBridgeUninstall(bool system) {
  const HKEY root = system ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  for (const Place& place : kPlaces) {
    // Deleting a key that does not exist returns an error, which here just means there is nothing
    // to report.
    if (RegDeleteKeyW(root, place.key) == ERROR_SUCCESS) {
      std::cout << place.browser << ": removed\n";
    }
  }
  // The manifest files serve both scopes: they go with the last registration.
  for (HKEY scope : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    for (const Place& place : kPlaces) {
      HKEY key = nullptr;
      // Opening succeeds only if the key exists. One registration left in either scope still
      // points to a manifest, so the files stay.
      if (RegOpenKeyExW(scope, place.key, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        return 0;
      }
    }
  }
  // The argument is unused on Windows. The files are sought beside the running program, where an
  // install with this program's path put them.
  const std::string self = ZmrBridgeProgramPath(nullptr);
  for (bool firefox : {false, true}) _wremove(Wide(ManifestFile(self, firefox)).c_str());
  return 0;
}

int ZmrBridgeStatus() {
  for (bool system : {false, true}) {
    for (const Place& place : kPlaces) {
      std::cout << place.browser << (system ? " (all users): " : " (this user): ");
      HKEY key = nullptr;
      if (RegOpenKeyExW(system ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, place.key, 0,
                        KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        std::cout << "not installed\n";
        continue;
      }
      wchar_t buffer[1024] = {};
      // Holds back one wchar_t of the zeroed buffer, so the text is terminated even if the stored
      // value is not.
      DWORD bytes = sizeof buffer - sizeof(wchar_t);
      RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &bytes);
      RegCloseKey(key);
      const std::string manifest = ZmrNarrow(reinterpret_cast<const WCHAR*>(buffer),
                                             std::char_traits<wchar_t>::length(buffer));
      // A manifest that cannot be opened yields empty text, which ZmrBridgeManifestHost reports as
      // "unreadable"; the registration itself is still listed.
      std::ifstream in(manifest, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::cout << manifest << " -> " << ZmrBridgeManifestHost(text) << "\n";
    }
  }
  return 0;
}

// Asks the system for the module's path, so the argument is ignored. The returned count excludes
// the terminator and serves directly as the length to convert.
std::string ZmrBridgeProgramPath(const char*) {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return ZmrNarrow(reinterpret_cast<const WCHAR*>(path), n);
}
