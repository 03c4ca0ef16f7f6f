// What the module reads from its own file: the registry scripts and the type library. On
// Windows they are the DLL's REGISTRY and TYPELIB resources; on the host the scripts are compiled
// in from resources/*.rgs and the library is described by the method table.
#pragma once

#include <string>

#include "platform/win.h"

// The text of REGISTRY resource id (101 or 103) of the module; false when there is none.
bool ZmrLoadRegistryScript(int id, std::string* text);

// Loads the module's type library from modulePath (TYPELIB 1; else the file with the extension
// replaced by ".tlb"), without registering it. The caller releases *ppTLib.
HRESULT ZmrLoadModuleTypeLib(const WCHAR* modulePath, ITypeLib** ppTLib);

// The registered type library of LIBID version 1.0 for lcid (TYPE_E_LIBNOTREGISTERED when it is
// not registered). The caller releases *ppTLib.
HRESULT ZmrLoadRegisteredTypeLib(LCID lcid, ITypeLib** ppTLib);
