// What OLE reads from the registry for a class: the miscellaneous status, the user type and the
// verbs. Verb enumeration is left out: a class with a Verb key gets E_NOTIMPL.
#include <cstring>
#include <string>
#include <vector>

#include "platform/win.h"

namespace {

// 39 units hold the 38 characters of a braced GUID and its NUL, so the key reads CLSID\{...} with
// the braces kept.
WString ClassKey(REFCLSID clsid) {
  WCHAR text[39];
  StringFromGUID2(clsid, text, 39);
  return WString(ZW("CLSID\\")) + text;
}

bool KeyExists(const WString& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// Reads in two calls, first for type and size, then for the data. A type other than REG_SZ is
// refused, and so is a value that outgrows the buffer in between. On false, value is unchanged.
bool ReadDefault(const WString& path, WString* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD type = 0;
  DWORD size = 0;
  bool ok = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            type == REG_SZ;
  std::vector<BYTE> data(size + sizeof(WCHAR), 0);
  ok = ok && RegQueryValueExW(key, nullptr, nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (!ok) return false;
  // The size counts bytes and may include the stored NUL, so trailing NULs come off; otherwise
  // text appended later would follow a hidden terminator.
  value->assign(reinterpret_cast<const WCHAR*>(data.data()), size / sizeof(WCHAR));
  while (!value->empty() && value->back() == 0) value->pop_back();
  return true;
}

}  // namespace

HRESULT OleRegGetMiscStatus(REFCLSID clsid, DWORD aspect, DWORD* status) {
  if (status == nullptr) return E_INVALIDARG;
  *status = 0;
  const WString key = ClassKey(clsid);
  if (!KeyExists(key)) return REGDB_E_CLASSNOTREG;
  WString aspectText;
  for (char c : std::to_string(aspect)) aspectText += static_cast<WCHAR>(c);
  WString text;
  // The key for this aspect wins over the general one: aspect 1 tries MiscStatus\1 first, and
  // MiscStatus itself only when that has no readable string.
  if (!ReadDefault(key + ZW("\\MiscStatus\\") + aspectText, &text) &&
      !ReadDefault(key + ZW("\\MiscStatus"), &text)) {
    return S_OK;  // no status registered: 0
  }
  DWORD value = 0;
  // Takes the leading decimal digits only: "12a" gives 12, while an empty text or one starting
  // with a sign gives 0.
  for (WCHAR c : text) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + static_cast<DWORD>(c - u'0');
  }
  *status = value;
  return S_OK;
}

HRESULT OleRegGetUserType(REFCLSID clsid, DWORD form, LPOLESTR* userType) {
  if (userType == nullptr) return E_INVALIDARG;
  *userType = nullptr;
  const WString key = ClassKey(clsid);
  WString text;
  // These two forms are 2 and 3, so a single digit names the subkey, as in AuxUserType\2. Without
  // that entry, or for another form, the class key's default value is used.
  const bool aux = form == USERCLASSTYPE_SHORT || form == USERCLASSTYPE_APPNAME;
  if (!(aux &&
        ReadDefault(key + ZW("\\AuxUserType\\") + WString(1, static_cast<WCHAR>(u'0' + form)),
                    &text)) &&
      !ReadDefault(key, &text)) {
    return REGDB_E_CLASSNOTREG;
  }
  // The caller owns this block and frees it with CoTaskMemFree; the extra unit is for the NUL that
  // the copy takes from c_str().
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  *userType = out;
  return S_OK;
}

HRESULT OleRegEnumVerbs(REFCLSID clsid, IEnumOLEVERB** verbs) {
  if (verbs == nullptr) return E_INVALIDARG;
  *verbs = nullptr;
  const WString key = ClassKey(clsid);
  if (!KeyExists(key)) return REGDB_E_CLASSNOTREG;
  // The control registers no verbs; an enumerator of registered ones is not provided here.
  return KeyExists(key + ZW("\\Verb")) ? E_NOTIMPL : OLEOBJ_E_NOVERBS;
}
