// The four entry points of the in-process server, exported by name (ordinals 1 to 4 on Windows).
#pragma once

#include "platform/win.h"

// S_OK when the module holds no lock (no control, no server lock, no client reference to the
// class object), S_FALSE otherwise.
STDAPI DllCanUnloadNow();
// The cached class object of rclsid answering riid: E_UNEXPECTED when the module failed to
// initialise or has terminated, E_POINTER for a null ppv, CLASS_E_CLASSNOTAVAILABLE (and a null
// *ppv) for another class.
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// Writes the AppID, the control's class and ProgIDs, and registers the type library; the first
// failure is returned and nothing written before it is undone.
STDAPI DllRegisterServer();
// Removes them again, in reverse.
STDAPI DllUnregisterServer();
