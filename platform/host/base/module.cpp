/*
 * Answers the Windows module calls through the dynamic loader, reporting most failures through the
 * thread's last error. Two kinds of value travel as HMODULE: GetModuleHandleExW gives a base
 * address, which ZmrIsModule and GetModuleFileNameW look up with dladdr, while LoadLibraryW gives
 * the dlopen handle that GetProcAddress and FreeLibrary pass on to dlsym and dlclose.
 */
#include "platform/host/base/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/host/base/fault.h"
#include "platform/host/base/utf.h"
#include "platform/win.h"

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
  if (module == nullptr || (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  Dl_info info{};
  // moduleName is used as a bare address here and never read as text.
  if (::dladdr(moduleName, &info) == 0 || info.dli_fbase == nullptr) {
    SetLastError(126);  // ERROR_MOD_NOT_FOUND
    return FALSE;
  }
  *module = static_cast<HMODULE>(info.dli_fbase);
  return TRUE;
}

bool ZmrIsModule(HMODULE module) {
  Dl_info info{};
  // dladdr accepts any address inside an object, so only the comparison with dli_fbase singles out
  // the base itself.
  return module != nullptr && ::dladdr(module, &info) != 0 && info.dli_fbase == module;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  DWORD error = 0;
  if (ZmrFaultFires("GetModuleFileNameW", &error)) {
    SetLastError(error != 0 ? error : ERROR_INVALID_HANDLE);
    return 0;
  }
  std::string path;
  if (hModule == nullptr) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    // readlink writes no terminator, so the length comes from its result.
    path.assign(buf, static_cast<std::size_t>(n));
  } else {
    Dl_info info{};
    if (::dladdr(hModule, &info) == 0 || info.dli_fname == nullptr) {
      SetLastError(126);  // ERROR_MOD_NOT_FOUND
      return 0;
    }
    // The loader may have recorded a relative or linked name; realpath resolves it into a
    // malloc'ed string, freed below. When it fails, the recorded name is used and free gets null,
    // which does nothing.
    char* full = ::realpath(info.dli_fname, nullptr);
    path = full != nullptr ? full : info.dli_fname;
    std::free(full);
  }
  const std::u16string wide = ZmrHostUtf16(path);
  if (lpFilename == nullptr || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs a unit too: a path of 10 units fits from nSize 11 on. With nSize 10, 9
  // units and the terminator are written and 10 is returned, whereas success returns the length
  // without the terminator and so always less than nSize.
  if (wide.size() >= nSize) {
    std::memcpy(lpFilename, wide.data(), (nSize - 1) * sizeof(WCHAR));
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, wide.data(), wide.size() * sizeof(WCHAR));
  lpFilename[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  if (lpLibFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string path = ZmrHostUtf8(lpLibFileName, ZmrHostWcslen(lpLibFileName));
  // RTLD_NOW makes an unresolved symbol fail the load here instead of at a later call.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) SetLastError(126);  // ERROR_MOD_NOT_FOUND
  return static_cast<HMODULE>(library);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  void* symbol =
      hModule != nullptr && lpProcName != nullptr ? ::dlsym(hModule, lpProcName) : nullptr;
  if (symbol == nullptr) SetLastError(127);  // ERROR_PROC_NOT_FOUND
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  return hLibModule != nullptr && ::dlclose(hLibModule) == 0 ? TRUE : FALSE;
}
