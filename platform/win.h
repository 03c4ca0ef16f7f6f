// The one seam between our code and its platform.
//
// Everything above platform/ includes this header and the others beside it, never a target's own
// folder (platform/host/, platform/win32/). It gives the Windows names our code calls: on Windows
// they are the SDK's; on the host they are our own stand-ins, declared under platform/host/ with
// the same names and only what we call.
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
#include "platform/host/base/module.h"
#include "platform/host/base/win_base.h"
#include "platform/host/base/winnls.h"
#include "platform/host/crypt32/wincrypt.h"
#include "platform/host/ole/com.h"
#include "platform/host/ole/oleauto.h"
#include "platform/host/ole/unknwn.h"
#include "platform/host/user32/winuser.h"
#define ZW(s) u##s
#endif

static_assert(sizeof(WCHAR) == 2, "UTF-16 units are two bytes on every target");
static_assert(sizeof(OLECHAR) == 2, "BSTR units are two bytes on every target");
static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4, "32-bit LONG and DWORD");

// A string of platform UTF-16 units.
using WString = std::basic_string<WCHAR>;
