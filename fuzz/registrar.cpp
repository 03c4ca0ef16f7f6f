// Registry scripts into the registrar: parsed, registered, then unregistered. Properties:
//  - every answer is S_OK, the syntax error, or the HRESULT of a Win32 error;
//  - a script that does not parse writes nothing, and parsing does not depend on the direction:
//    register and unregister refuse the same scripts;
//  - registering a script twice gives the same answer.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "hosting/registrar.h"

namespace {

std::string RegistryText() {
  std::ifstream in(FuzzWorld::Get().Root() + "/registry.txt", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Allowed(HRESULT hr) {
  return hr == S_OK || hr == kZmrRegistrarSyntaxError ||
         ((static_cast<unsigned>(hr) & 0xFFFF0000u) == 0x80070000u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  const std::string script(reinterpret_cast<const char*>(data), size);  // up to its first NUL
  ZmrRegistrar registrar;
  registrar.AddReplacement(ZW("MODULE"), ZW("/opt/zemrik/zemrik_tam_acx.so"));
  registrar.AddReplacement(ZW("APPID"), ZW("{6A2E1D2B-8E7F-4C1A-9B3D-2F5E7A9C0B11}"));
  registrar.AddReplacement(ZW("OLEMISC"), ZW("131473"));

  // Each run starts from an empty registry, so what earlier runs left cannot pile up.
  std::remove((FuzzWorld::Get().Root() + "/registry.txt").c_str());
  const std::string before = RegistryText();
  const HRESULT first = registrar.RegisterScript(script.c_str());
  Check(Allowed(first), "register answered another HRESULT");
  if (first == kZmrRegistrarSyntaxError) {
    Check(RegistryText() == before, "a script that does not parse wrote something");
  }
  const HRESULT second = registrar.RegisterScript(script.c_str());
  Check(second == first, "registering twice answered differently");
  const HRESULT removed = registrar.UnregisterScript(script.c_str());
  Check(Allowed(removed), "unregister answered another HRESULT");
  Check((removed == kZmrRegistrarSyntaxError) == (first == kZmrRegistrarSyntaxError),
        "register and unregister parse differently");
  return 0;
}
