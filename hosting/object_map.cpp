/*
 * Fills in the object map entry of the control. The lambdas capture nothing and so convert to the
 * plain function pointers that the entry holds; what they work on, the module included, arrives as
 * an argument.
 */
#include "hosting/object_map.h"

#include <cstdio>

#include "hosting/class_factory.h"
#include "hosting/control.h"
#include "hosting/module.h"
#include "interface/identifiers.h"

ZmrObjectMapEntry ZmrControlObjectMapEntry() {
  ZmrObjectMapEntry entry{};
  entry.pclsid = &kCLSID_zemriktamctrl;
  entry.pfnUpdateRegistry = [](Czemrik_tam_acxModule* module, bool doRegister) {
    char text[16];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(kZmrOleMisc));
    WString value;
    // The digits are ASCII, so a cast of each char gives the right UTF-16 text.
    for (const char* p = text; *p != 0; ++p) value += static_cast<WCHAR>(*p);
    return module->UpdateRegistryFromResource(kZmrRegistryControl, doRegister,
                                              {{ZW("OLEMISC"), value}});
  };
  entry.pfnGetClassObject = [](Czemrik_tam_acxModule* module, REFIID riid, void** ppv) {
    return CZmrClassFactory::Create(module, &Czemriktamctrl::CreateInstance, riid, ppv);
  };
  entry.pfnCreateInstance = &Czemriktamctrl::CreateInstance;
  entry.pfnObjectMain = [](bool) {};
  return entry;
}
