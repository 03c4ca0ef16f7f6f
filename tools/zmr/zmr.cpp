// zmr: the control's script host.
//
//   zmr register <library>       calls the library's DllRegisterServer (the host's regsvr32)
//   zmr unregister <library>     calls its DllUnregisterServer
//   zmr run [--json] [file|-]    creates zemrik_tam_acx.zemriktamctrl and runs one call per line
//
// A script line is a method name followed by its arguments: double-quoted strings with JSON
// escapes, integers, or null (a null BSTR). '#' starts a comment line. "@dialog choose K" presses
// OK on line K of the next selection dialog, "@dialog cancel" presses Cancel.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win.h"
#include "tools/call/call_by_name.h"
#include "tools/zmr/script.h"

namespace {

int Run(std::istream& in, bool json) {
  ZmrControl control;
  const HRESULT hr = control.Open();
  if (FAILED(hr)) {
    std::cerr << "zmr: cannot create " << ZmrControl::kProgId << ": " << ZmrHex32(hr)
              << " (is the library registered?)\n";
    return 2;
  }
  return ZmrRunScript(in, control, json, std::cout, std::cerr);
}

using ServerEntry = HRESULT(STDMETHODCALLTYPE*)();

int Register(const char* library, bool doRegister) {
  const WString path = ZmrWiden(library);
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    std::cerr << "zmr: cannot load " << library << " (error " << GetLastError() << ")\n";
    return 2;
  }
  const char* entryName = doRegister ? "DllRegisterServer" : "DllUnregisterServer";
  // A function pointer travels through void* between the two function types.
  auto entry =
      reinterpret_cast<ServerEntry>(reinterpret_cast<void*>(GetProcAddress(module, entryName)));
  if (entry == nullptr) {
    std::cerr << "zmr: " << library << " has no " << entryName << "\n";
    FreeLibrary(module);
    return 2;
  }
  const HRESULT hr = entry();
  std::cout << entryName << ": " << ZmrHex32(hr) << "\n";
  FreeLibrary(module);
  return SUCCEEDED(hr) ? 0 : 1;
}

int Usage() {
  std::cerr << "usage: zmr register <library>\n"
               "       zmr unregister <library>\n"
               "       zmr run [--json] [file|-]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if ((command == "register" || command == "unregister") && argc == 3) {
    return Register(argv[2], command == "register");
  }
  if (command != "run") return Usage();
  bool json = false;
  const char* file = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (file == nullptr) {
      file = argv[i];
    } else {
      return Usage();
    }
  }
  if (file == nullptr || std::strcmp(file, "-") == 0) return Run(std::cin, json);
  // A text to sign of 100,000 characters is one line: read it in a few large pieces, not 8 KiB
  // at a time.
  std::vector<char> buffer(1 << 20);
  std::ifstream in;
  in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  in.open(file, std::ios::binary);
  if (!in) {
    std::cerr << "zmr: cannot read " << file << "\n";
    return 2;
  }
  return Run(in, json);
}
