/*
 * Hands the DLL entry points COM calls to the object ZmrModule returns, adding no logic of its
 * own.
 */
#include "hosting/exports.h"

#include "hosting/module.h"

STDAPI DllCanUnloadNow() { return ZmrModule().DllCanUnloadNow(); }

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return ZmrModule().DllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllRegisterServer() { return ZmrModule().DllRegisterServer(); }

STDAPI DllUnregisterServer() { return ZmrModule().DllUnregisterServer(); }
