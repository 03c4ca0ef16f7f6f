// The DLL's own resources: REGISTRY 101 and 103, TYPELIB 1.
#include "hosting/module_files.h"

#include "interface/identifiers.h"
#include "platform/module_instance.h"

bool ZmrLoadRegistryScript(int id, std::string* text) {
  HINSTANCE module = ZmrModuleInstance();
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
  if (resource == nullptr) return false;
  HGLOBAL loaded = LoadResource(module, resource);
  const DWORD size = SizeofResource(module, resource);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return false;
  // The resource is not terminated: its size says where the script ends.
  text->assign(static_cast<const char*>(bytes), size);
  return true;
}

HRESULT ZmrLoadModuleTypeLib(const WCHAR* modulePath, ITypeLib** ppTLib) {
  if (ppTLib == nullptr) return E_POINTER;
  *ppTLib = nullptr;
  HRESULT hr = LoadTypeLibEx(modulePath, REGKIND_NONE, ppTLib);
  if (SUCCEEDED(hr)) return hr;
  // A type library beside the DLL, named like it.
  WString path(modulePath);
  const std::size_t dot = path.find_last_of(L'.');
  const std::size_t slash = path.find_last_of(L'\\');
  if (dot != WString::npos && (slash == WString::npos || dot > slash)) path.resize(dot);
  path += L".tlb";
  const HRESULT second = LoadTypeLibEx(path.c_str(), REGKIND_NONE, ppTLib);
  return SUCCEEDED(second) ? second : hr;
}

HRESULT ZmrLoadRegisteredTypeLib(LCID lcid, ITypeLib** ppTLib) {
  return LoadRegTypeLib(kLIBID_zemrik_tam_acxLib, 1, 0, lcid, ppTLib);
}
