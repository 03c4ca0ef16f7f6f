/*
 * Describes the scripting methods as constant data and finds an entry from a method name. Each row
 * ties a DISPID to a name, its parameters and the type left in ret. The lookup walks the rows in
 * order and returns a pointer into the table, so callers have nothing to free.
 */
#include "interface/dispatch_table.h"

#include <cctype>

namespace {
// Fills the parameter slots a method does not use; paramCount, not this placeholder's type, says
// how many slots count.
constexpr ZmrParamInfo kNone{nullptr, ZmrParamType::Bstr};
constexpr ZmrParamInfo B(const char* name) { return {name, ZmrParamType::Bstr}; }
constexpr ZmrParamInfo L(const char* name) { return {name, ZmrParamType::Long}; }
}  // namespace

const ZmrMethodInfo kZmrMethods[kZmrMethodCount] = {
    {1, "Zmr_SelectCertByDn", "method Zmr_SelectCertByDn", 2, {B("oid"), B("dn")}, VT_BSTR},
    {2, "Zmr_SelectCertBySn", "method Zmr_SelectCertBySn", 1, {B("sn"), kNone}, VT_BSTR},
    {3, "Zmr_P7_Sign", "method Zmr_P7_Sign", 2, {B("message"), L("detached")}, VT_I4},
    {4, "Zmr_Sign", "method Zmr_Sign", 1, {B("message"), kNone}, VT_I4},
    {5, "Zmr_GetCertSubject", "method Zmr_GetCertSubject", 1, {B("cert"), kNone}, VT_BSTR},
    {6, "Zmr_GetSignData", "method Zmr_GetSignData", 0, {kNone, kNone}, VT_BSTR},
    {7, "Zmr_P7_GetCert", "method Zmr_P7_GetCert", 1, {B("signedmsg"), kNone}, VT_BSTR},
    {8, "Zmr_CreatHash", "method Zmr_CreatHash", 1, {B("filename"), kNone}, VT_BSTR},
    {9, "Zmr_GetSignCert", "method Zmr_GetSignCert", 0, {kNone, kNone}, VT_BSTR},
    {10, "Zmr_GetLastError", "method Zmr_GetLastError", 0, {kNone, kNone}, VT_I4},
    {11, "Zmr_Sign_Ex", "method Zmr_Sign_Ex", 1, {B("data"), kNone}, VT_I4},
    {12, "Zmr_GetSerialNumber", "method Zmr_GetSerialNumber", 1, {B("cert"), kNone}, VT_BSTR},
    {13, "Zmr_GetVersion", "method Zmr_GetVersion", 0, {kNone, kNone}, VT_I4},
    {14, "Zmr_P7_GetOriData", "method Zmr_P7_GetOriData", 1, {B("signedmsg"), kNone}, VT_BSTR},
    {15,
     "Zmr_GetCertSubjectInfo",
     "method Zmr_GetCertSubjectInfo",
     2,
     {B("cert"), B("oidname")},
     VT_BSTR},
    {16, "Zmr_GetVersion_ex", "method Zmr_GetVersion_ex", 0, {kNone, kNone}, VT_BSTR},
};

const ZmrMethodInfo* FindZmrMethod(const char* name) {
  if (name == nullptr) return nullptr;
  for (const ZmrMethodInfo& method : kZmrMethods) {
    const char* a = method.name;
    const char* b = name;
    // The casts keep tolower defined for characters with negative values.
    while (*a != 0 && *b != 0 &&
           std::tolower(static_cast<unsigned char>(*a)) ==
               std::tolower(static_cast<unsigned char>(*b))) {
      ++a;
      ++b;
    }
    // Both names must end together, so a prefix is no match: "Zmr_Sign_Ex" outlasts "Zmr_Sign" at
    // DISPID 4, and the scan goes on to 11.
    if (*a == 0 && *b == 0) return &method;
  }
  return nullptr;
}
