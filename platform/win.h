// The one seam between our code and its platform.
//
// Everything above platform/ includes this header and nothing else of the platform. It gives the
// Windows names our code calls: on Windows they are the SDK's; on the host they are our own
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
#include "platform/host/win_base.h"
#include "platform/host/unknwn.h"
#include "platform/host/oleauto.h"
#include "platform/host/winnls.h"
#include "platform/host/wincrypt.h"
#if __has_include("platform/host/winuser.h")
#include "platform/host/winuser.h"
#endif
#if __has_include("platform/host/com.h")
#include "platform/host/com.h"
#endif
#define ZW(s) u##s
#endif

static_assert(sizeof(WCHAR) == 2, "UTF-16 units are two bytes on every target");
static_assert(sizeof(OLECHAR) == 2, "BSTR units are two bytes on every target");
static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4, "32-bit LONG and DWORD");

// A string of platform UTF-16 units.
using WString = std::basic_string<WCHAR>;
