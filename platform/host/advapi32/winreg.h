// platform/host/advapi32: the registry (this header) and the provider half of CryptoAPI: our one
// software provider with its key containers, hashes and signatures (crypt_prov.cpp,
// crypt_hash.cpp; declared with the rest of CryptoAPI in crypt32/wincrypt.h, as Windows declares
// them). Left out: security, services, event logs, and every provider but ours.
//
// The registry: HKEY_CLASSES_ROOT, HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE
// kept in one text file, <host root>/registry.txt, re-read on every call and written atomically
// (temporary file, then rename) under a file lock, so that several processes may share it.
//
// Provided: keys (names compared without regard to ASCII case, case kept as created), values of
// any type as raw bytes, the calls below with Windows' results. Left out: security, volatile keys,
// notifications, HKCR as a merged view (it is a root of its own), and redirection.
#pragma once

#include "platform/host/base/win_base.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u))
#define HKEY_CURRENT_USER reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u))
#define HKEY_LOCAL_MACHINE reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11
#define REG_OPTION_NON_VOLATILE 0x0
#define REG_CREATED_NEW_KEY 0x1
#define REG_OPENED_EXISTING_KEY 0x2
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F
#define ERROR_BADKEY 1010L
#define ERROR_KEY_DELETED 1018L

struct FILETIME;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult);
LONG RegCloseKey(HKEY hKey);
// A null or empty name is the key's default value.
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE* lpData, DWORD cbData);
// ERROR_MORE_DATA with *lpcbData set to the size when lpData is too small; lpData null asks for
// the size.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some, as Windows answers).
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Deletes a key with everything below it; with a null subkey only what is below hKey and its
// values go, the key stays.
LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
// Subkey names in a stable order (case-insensitive), ERROR_NO_MORE_ITEMS past the end.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPWSTR lpClass, LPDWORD lpcchClass, FILETIME* lpftLastWriteTime);

// Host only: holds the registry's lock (the process's and the lock file's) until the matching
// release, so that a whole registration runs before or after another; the calls in between take
// it again without waiting. Pairs nest.
void ZmrHoldRegistry();
void ZmrReleaseRegistry();
