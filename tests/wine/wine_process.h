// Programs started by the Windows test programs under Wine: other Windows programs with their
// output in a file, and commands of the host (openssl, the host build, screenshots).
//
// Wine starts a Unix program but hands back no process to wait on and no exit status, so a host
// command runs in a shell that writes its status to a file last, and that file is awaited. The
// files go to the work folder of the test fixture (ZMR_WINE_STATE, set by tools/wine/wine-run.sh).
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/win.h"

namespace wineproc {

struct Result {
  int status = -1;  // -1: did not start or did not end in time
  std::string out;  // a Windows program's output (both streams, carriage returns removed), or
                    // a host command's standard output as it wrote it
  std::string err;  // a host command's standard error
};

// The fixture's work folder as a host path ("/..."), or empty outside the fixture.
inline std::string WorkDir() {
  const char* state = std::getenv("ZMR_WINE_STATE");
  return state != nullptr && *state != '\0' ? std::string(state) + "/work" : std::string();
}

// Drive Z: is the host's root.
inline std::string WindowsPath(const std::string& hostPath) {
  std::string out = "Z:" + hostPath;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

inline std::string HostPath(const std::string& windowsPath) {
  std::string out = windowsPath;
  if (out.size() >= 2 && (out[0] == 'Z' || out[0] == 'z') && out[1] == ':') out.erase(0, 2);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

inline std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path) {
  const std::string text = ReadBytes(path);
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

inline std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// A unique file name in the work folder (host path).
inline std::string WorkFile(const std::string& stem) {
  static int count = 0;
  return WorkDir() + "/" + stem + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++count);
}

// A Windows program started with its output in a file; Wait() ends the wait for it.
class Program {
 public:
  // commandLine: the program's path (quoted when needed) and its arguments.
  explicit Program(const std::string& commandLine) : out_(WorkFile("program")) {
    if (WorkDir().empty()) return;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE file =
        CreateFileW(Wide(WindowsPath(out_)).c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = file;
    startup.hStdError = file;
    std::wstring line = Wide(commandLine);
    PROCESS_INFORMATION info = {};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &info)) {
      CloseHandle(info.hThread);
      process_ = info.hProcess;
    }
    CloseHandle(file);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
    CloseHandle(process_);
  }

  Result Wait(DWORD timeoutMs = 60000) {
    Result r;
    if (process_ == nullptr) return r;
    DWORD code = 0;
    if (WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process_, &code))
      r.status = static_cast<int>(code);
    r.out = ReadText(WindowsPath(out_));
    return r;
  }

 private:
  std::string out_;
  HANDLE process_ = nullptr;
};

inline Result RunProgram(const std::string& commandLine, DWORD timeoutMs = 60000) {
  return Program(commandLine).Wait(timeoutMs);
}

// A command line of the host's shell, its input empty.
inline Result RunHostCommand(const std::string& command, DWORD timeoutMs = 300000) {
  Result r;
  if (WorkDir().empty()) {
    r.out = "ZMR_WINE_STATE is not set: run under tools/wine/wine-run.sh";
    return r;
  }
  const std::string base = WorkFile("host");
  {
    std::ofstream script(WindowsPath(base + ".sh"), std::ios::binary);
    script << "(" << command << ") </dev/null >" << ShellQuote(base + ".out") << " 2>"
           << ShellQuote(base + ".err") << "\n"
           << "echo $? >" << ShellQuote(base + ".tmp") << "\n"
           << "mv " << ShellQuote(base + ".tmp") << " " << ShellQuote(base + ".status") << "\n";
    if (!script) {
      r.out = "cannot write " + base + ".sh";
      return r;
    }
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  std::wstring line = Wide("Z:\\bin\\sh " + base + ".sh");
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    r.out = "cannot start /bin/sh: " + std::to_string(GetLastError());
    return r;
  }
  if (info.hThread != nullptr) CloseHandle(info.hThread);
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  const std::wstring status = Wide(WindowsPath(base + ".status"));
  for (DWORD waited = 0; waited <= timeoutMs; waited += 10) {
    if (GetFileAttributesW(status.c_str()) != INVALID_FILE_ATTRIBUTES) {
      r.status = std::atoi(ReadText(WindowsPath(base + ".status")).c_str());
      break;
    }
    Sleep(10);
  }
  r.out = ReadBytes(WindowsPath(base + ".out"));
  r.err = ReadBytes(WindowsPath(base + ".err"));
  return r;
}

}  // namespace wineproc
