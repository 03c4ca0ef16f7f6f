// platform/host/base: what kernel32 gives our code on Windows. The basic types, result codes and
// the thread's last error (this header), code pages (winnls.h) over our one UTF-8/UTF-16 codec
// (utf.h), modules (module.h), the file reader and the process lock of the seam, and what the
// other host libraries share: where the host keeps its files (host_paths.h), the file-stamp
// cache (file_stamp.h) and the tests' fault hook (fault.h). Left out: handles of kernel objects,
// threads, processes, memory management and every file call beyond reading.
//
// Only the names we use are here; sizes match Windows (LONG and DWORD are 32-bit, WCHAR is a
// 16-bit UTF-16 unit).
#pragma once

#include <cstdint>
#include <cstring>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using INT = int;
using UINT = unsigned int;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DOUBLE = double;
using FLOAT = float;
using CHAR = char;
using WCHAR = char16_t;
using OLECHAR = char16_t;
using HRESULT = std::int32_t;
using LCID = DWORD;
using DISPID = LONG;
using MEMBERID = DISPID;
using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPCWCH = const WCHAR*;
using LPCCH = const char*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPBOOL = BOOL*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using SIZE_T = std::size_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using HANDLE = void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define WINAPI
#define STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT
#define STDAPI_(type) extern "C" type

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

// HRESULT values as Windows defines them.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define MAKE_HRESULT_U(u) static_cast<HRESULT>(static_cast<std::uint32_t>(u))
#define S_OK MAKE_HRESULT_U(0x00000000u)
#define S_FALSE MAKE_HRESULT_U(0x00000001u)
#define E_NOTIMPL MAKE_HRESULT_U(0x80004001u)
#define E_NOINTERFACE MAKE_HRESULT_U(0x80004002u)
#define E_POINTER MAKE_HRESULT_U(0x80004003u)
#define E_ABORT MAKE_HRESULT_U(0x80004004u)
#define E_FAIL MAKE_HRESULT_U(0x80004005u)
#define E_UNEXPECTED MAKE_HRESULT_U(0x8000FFFFu)
#define E_ACCESSDENIED MAKE_HRESULT_U(0x80070005u)
#define E_HANDLE MAKE_HRESULT_U(0x80070006u)
#define E_OUTOFMEMORY MAKE_HRESULT_U(0x8007000Eu)
#define E_INVALIDARG MAKE_HRESULT_U(0x80070057u)
#define CLASS_E_NOAGGREGATION MAKE_HRESULT_U(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE MAKE_HRESULT_U(0x80040111u)
#define REGDB_E_CLASSNOTREG MAKE_HRESULT_U(0x80040154u)
#define DISP_E_UNKNOWNINTERFACE MAKE_HRESULT_U(0x80020001u)
#define DISP_E_MEMBERNOTFOUND MAKE_HRESULT_U(0x80020003u)
#define DISP_E_PARAMNOTFOUND MAKE_HRESULT_U(0x80020004u)
#define DISP_E_TYPEMISMATCH MAKE_HRESULT_U(0x80020005u)
#define DISP_E_UNKNOWNNAME MAKE_HRESULT_U(0x80020006u)
#define DISP_E_NONAMEDARGS MAKE_HRESULT_U(0x80020007u)
#define DISP_E_BADVARTYPE MAKE_HRESULT_U(0x80020008u)
#define DISP_E_EXCEPTION MAKE_HRESULT_U(0x80020009u)
#define DISP_E_OVERFLOW MAKE_HRESULT_U(0x8002000Au)
#define DISP_E_BADINDEX MAKE_HRESULT_U(0x8002000Bu)
#define DISP_E_BADPARAMCOUNT MAKE_HRESULT_U(0x8002000Eu)
#define DISP_E_PARAMNOTOPTIONAL MAKE_HRESULT_U(0x8002000Fu)

#define FACILITY_WIN32 7
inline HRESULT HRESULT_FROM_WIN32(DWORD e) {
  return e == 0 ? S_OK
                : static_cast<HRESULT>((e & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// Win32 error numbers the stand-ins report through the thread's last error.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_INVALID_DATA 13L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_CANCELLED 1223L
#define ERROR_NOT_FOUND 1168L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_ALREADY_EXISTS 183L

// The calling thread's last error, as Windows keeps it.
DWORD GetLastError();
void SetLastError(DWORD error);
