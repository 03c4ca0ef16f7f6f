// The one seam between the system's code and its platform.
//
// Everything above platform/ includes this header and nothing else of the platform. It gives the
// Windows names the system calls: on Windows they are the SDK's; on the host they are our own
// stand-ins, declared under platform/host/ with the same names and only what we call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <oleauto.h>
#include <ole2.h>
#include <olectl.h>
#include <ocidl.h>
#include <objsafe.h>
// A UTF-16 literal in the platform's wide character type.
#define ZW(s) L##s
#else
#include "platform/host/base/win_base.h"
#include "platform/host/base/module.h"
#include "platform/host/ole/unknwn.h"
#include "platform/host/ole/oleauto.h"
#include "platform/host/base/winnls.h"
#include "platform/host/crypt32/wincrypt.h"
#if __has_include("platform/host/user32/winuser.h")
#include "platform/host/user32/winuser.h"
#endif
#if __has_include("platform/host/ole/com.h")
#include "platform/host/ole/com.h"
#endif
#define ZW(s) u##s
#endif

static_assert(sizeof(WCHAR) == 2, "UTF-16 units are two bytes on every target");
static_assert(sizeof(OLECHAR) == 2, "BSTR units are two bytes on every target");
static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4, "32-bit LONG and DWORD");

// A string of platform UTF-16 units.
using WString = std::basic_string<WCHAR>;
