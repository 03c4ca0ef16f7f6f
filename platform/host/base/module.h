// Host stand-ins for the module calls: a module is a loaded ELF object (the program or a shared
// library), known by its base address as a Windows module is. Left out: module names other than
// an address inside the module, reference counts of GetModuleHandleExW, resources (the host's
// dialog stand-in knows template 201 itself).
#pragma once

#include "platform/host/base/win_base.h"

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;

#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// Only with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS: the module holding the address moduleName.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);
// hModule null: the program's path. Otherwise any address inside a loaded library names that
// library (dladdr). Truncates to nSize - 1 units and returns nSize with ERROR_INSUFFICIENT_BUFFER
// when the path does not fit.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

using FARPROC = INT_PTR (*)();
// dlopen with the library's UTF-8 path; null with ERROR_MOD_NOT_FOUND when it cannot be loaded.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
// dlsym; null with ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

// Whether module is the base address of a loaded module.
bool ZmrIsModule(HMODULE module);
