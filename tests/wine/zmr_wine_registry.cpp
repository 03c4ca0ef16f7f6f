// Registers the control with the regsvr32 of this program's own architecture (system32's for
// x86_64, syswow64's for i686) and checks its registry entries under HKEY_CLASSES_ROOT as clients
// of that architecture see them: after regsvr32, after a second regsvr32, their removal after
// regsvr32 /u, and after registering once more, which leaves the control registered. Prints one
// line per failed expectation and exits 1 when there is any.
//
//   zmr_wine_registry PATH-OF-THE-DLL
#include <cstring>
#include <set>
#include <vector>

#include "interface/identifiers.h"
#include "tests/wine/wine_process.h"
#include "tests/wine/wine_tool.h"

namespace {

// Shared by all registration rounds: Expect raises it and main turns any non-zero count into exit
// status 1.
int g_failures = 0;

// A failure is printed and counted but does not stop the run, so a single run can report several
// mismatches.
void Expect(bool ok, const WString& what) {
  if (ok) return;
  ++g_failures;
  PrintUtf8("FAIL " + ToUtf8(what) + "\n");
}

// Any error from the open counts as absent, not only a missing key.
bool KeyExists(const WString& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

// A string value (null name: the default value); false when absent or not REG_SZ.
bool ReadString(const WString& key, const WCHAR* name, WString* value) {
  WCHAR data[1024] = {};
  // RegGetValueW takes bytes, not characters: 2048 less one 2-byte WCHAR is 2046, so the last zero
  // of the buffer stays untouched. A longer string makes the call fail, and ExpectString then
  // reports the value as missing.
  DWORD bytes = sizeof(data) - sizeof(WCHAR);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &bytes) !=
      ERROR_SUCCESS)
    return false;
  *value = data;
  return true;
}

// Ordinal comparison with case ignored (the final TRUE), so the result does not depend on the
// locale. It serves the entries that hold the DLL's path, whose letter case carries no meaning on
// Windows.
bool SameText(const WString& a, const WString& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A null name means the key's default value. An absent value and a wrong one give different
// messages, and either counts as one failure.
void ExpectString(const WString& key, const WCHAR* name, const WString& expected,
                  bool ignoreCase = false) {
  WString value;
  const WString what = key + L" [" + (name ? name : L"(default)") + L"]";
  if (!ReadString(key, name, &value)) {
    Expect(false, what + L" missing");
    return;
  }
  Expect(ignoreCase ? SameText(value, expected) : value == expected,
         what + L" = \"" + value + L"\", expected \"" + expected + L"\"");
}

// The names of a key's subkeys and of its named values.
std::set<WString> Subkeys(const WString& key) {
  std::set<WString> names;
  HKEY h = nullptr;
  // A key that cannot be opened gives an empty set, which ExpectNames then shows as {} against the
  // expected names.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return names;
  WCHAR name[256];
  for (DWORD i = 0;; ++i) {
    // In: the buffer's capacity with the terminator; out: the name's length without it. It must be
    // reset each round: after "CLSID" it would hold 5, too small for "CurVer", and the enumeration
    // would end early.
    DWORD n = 256;
    if (RegEnumKeyExW(h, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.insert(name);
  }
  RegCloseKey(h);
  return names;
}

// Works as Subkeys does, but over values. A default value that has been set is listed under an
// empty name, which is why Registered expects L"" beside L"AppID".
std::set<WString> ValueNames(const WString& key) {
  std::set<WString> names;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return names;
  WCHAR name[256];
  for (DWORD i = 0;; ++i) {
    DWORD n = 256;
    if (RegEnumValueW(h, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.insert(name);
  }
  RegCloseKey(h);
  return names;
}

// The set is sorted, so messages come out in a stable order: {L"", L"AppID"} becomes "(default),
// AppID".
WString Join(const std::set<WString>& names) {
  WString out;
  for (const WString& n : names)
    out += (out.empty() ? L"" : L", ") + (n.empty() ? L"(default)" : n);
  return out;
}

// The sets must match exactly, so an unexpected extra name fails just as a missing one does.
// Enumeration order does not matter.
void ExpectNames(const WString& what, const std::set<WString>& actual,
                 const std::set<WString>& expected) {
  Expect(actual == expected,
         what + L": {" + Join(actual) + L"}, expected {" + Join(expected) + L"}");
}

// Expects dll as a full path, since it is compared with the paths stored in the registry. The
// checks do not depend on each other; all run even after one fails.
void Registered(const WString& dll) {
  const WString clsid = GuidText(kCLSID_zemriktamctrl);
  const WString appid = GuidText(kAPPID_zemrik_tam_acx);
  const WString libid = GuidText(kLIBID_zemrik_tam_acxLib);
  const WString iid = GuidText(kIID_Izemriktamctrl);
  const WString progid = L"zemrik_tam_acx.zemriktamctrl";
  const WString progid1 = progid + L".1";
  const WString cls = L"CLSID\\" + clsid;

  ExpectString(L"AppID\\" + appid, nullptr, L"zemrik_tam_acx");
  ExpectString(L"AppID\\zemrik_tam_acx.DLL", L"AppID", appid);
  ExpectString(progid1, nullptr, L"zemriktamctrl Class");
  ExpectString(progid1 + L"\\CLSID", nullptr, clsid);
  ExpectNames(progid1 + L" subkeys", Subkeys(progid1), {L"CLSID"});
  ExpectString(progid, nullptr, L"zemriktamctrl Class");
  ExpectString(progid + L"\\CLSID", nullptr, clsid);
  // CurVer leads from the version-independent name to the ".1" name, and both must give the same
  // CLSID.
  ExpectString(progid + L"\\CurVer", nullptr, progid1);
  ExpectNames(progid + L" subkeys", Subkeys(progid), {L"CLSID", L"CurVer"});
  ExpectString(cls, nullptr, L"zemriktamctrl Class");
  ExpectString(cls, L"AppID", appid);
  ExpectNames(cls + L" values", ValueNames(cls), {L"", L"AppID"});
  ExpectString(cls + L"\\ProgID", nullptr, progid1);
  ExpectString(cls + L"\\VersionIndependentProgID", nullptr, progid);
  Expect(KeyExists(cls + L"\\Programmable"), cls + L"\\Programmable missing");
  ExpectString(cls + L"\\InprocServer32", nullptr, dll, true);
  ExpectString(cls + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
  Expect(KeyExists(cls + L"\\Control"), cls + L"\\Control missing");
  ExpectString(cls + L"\\ToolboxBitmap32", nullptr, dll + L", 102", true);
  ExpectString(cls + L"\\MiscStatus", nullptr, L"0");
  ExpectString(cls + L"\\MiscStatus\\1", nullptr, L"131473");
  ExpectString(cls + L"\\TypeLib", nullptr, libid);
  ExpectString(cls + L"\\Version", nullptr, L"1.0");
  // This is the complete list: a subkey added to the control's registration has to be added here
  // too.
  ExpectNames(cls + L" subkeys", Subkeys(cls),
              {L"Control", L"InprocServer32", L"MiscStatus", L"ProgID", L"Programmable",
               L"ToolboxBitmap32", L"TypeLib", L"Version", L"VersionIndependentProgID"});
  // The type library's own entries are the platform's; they must exist and lead to the DLL.
  Expect(KeyExists(L"TypeLib\\" + libid + L"\\1.0"), L"TypeLib\\" + libid + L"\\1.0 missing");
  Expect(KeyExists(L"Interface\\" + iid), L"Interface\\" + iid + L" missing");
  ExpectString(L"Interface\\" + iid + L"\\TypeLib", nullptr, libid);
  // A 32-bit registration stays out of the 64-bit view: a 64-bit client must not find a 32-bit
  // in-process server there.
  if (sizeof(void*) == 4) {
    HKEY h = nullptr;
    // Without KEY_WOW64_64KEY a 32-bit process would open its own view and find the key just
    // checked above.
    const bool in64 = RegOpenKeyExW(HKEY_CLASSES_ROOT, (cls + L"\\InprocServer32").c_str(), 0,
                                    KEY_READ | KEY_WOW64_64KEY, &h) == ERROR_SUCCESS;
    if (in64) RegCloseKey(h);
    Expect(!in64, cls + L"\\InprocServer32 is in the 64-bit view");
  }
}

void Unregistered() {
  const WString clsid = GuidText(kCLSID_zemriktamctrl);
  const WString appid = GuidText(kAPPID_zemrik_tam_acx);
  const WString libid = GuidText(kLIBID_zemrik_tam_acxLib);
  const WString iid = GuidText(kIID_Izemriktamctrl);
  // For the type library only the 1.0 key has to be gone; its parent, the libid key, is not
  // checked.
  const WString gone[] = {L"zemrik_tam_acx.zemriktamctrl.1",
                          L"zemrik_tam_acx.zemriktamctrl",
                          L"CLSID\\" + clsid,
                          L"AppID\\" + appid,
                          L"AppID\\zemrik_tam_acx.DLL",
                          L"TypeLib\\" + libid + L"\\1.0",
                          L"Interface\\" + iid};
  for (const WString& key : gone) Expect(!KeyExists(key), key + L" still present");
  // These parents are shared with other classes, so unregistering must remove only the control's
  // own entries beneath them.
  Expect(KeyExists(L"CLSID"), L"CLSID removed");
  Expect(KeyExists(L"AppID"), L"AppID removed");
}

// The regsvr32 of this program's architecture, run to its end.
bool Regsvr32(const WString& dll, bool unregister) {
  WCHAR dir[MAX_PATH] = {};
  // A 32-bit process gets system32 from GetSystemDirectoryW although its file accesses there are
  // redirected, so the syswow64 folder is asked for by its own call.
  if (sizeof(void*) == 4)
    GetSystemWow64DirectoryW(dir, MAX_PATH);
  else
    GetSystemDirectoryW(dir, MAX_PATH);
  std::string line = "\"";
  line += ToUtf8(dir);
  // /s keeps regsvr32 from showing a message box, which would hold the process open until the wait
  // times out.
  line += "\\regsvr32.exe\" /s ";
  if (unregister) line += "/u ";
  line += "\"";
  line += ToUtf8(dll);
  line += "\"";
  PrintUtf8(line + "\n");
  // The status is -1 when regsvr32 did not start, which includes running without ZMR_WINE_STATE,
  // or did not end within the default 60 seconds.
  const wineproc::Result r = wineproc::RunProgram(line);
  // The failure is counted here, so main can skip the registry checks of that round and still exit
  // 1.
  Expect(r.status == 0, FromUtf8(line + ": exit status " + std::to_string(r.status) + " " + r.out));
  return r.status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: zmr_wine_registry DLL");
  WCHAR full[MAX_PATH] = {};
  // Makes a relative argument absolute, because the result is both handed to regsvr32 and compared
  // with InprocServer32.
  GetFullPathNameW(FromUtf8(argv[1]).c_str(), MAX_PATH, full, nullptr);
  const WString dll = full;
  // The order matters: the second round registers over existing entries, /u then has a full set to
  // remove, and the last round starts from the cleared state.
  if (Regsvr32(dll, false)) Registered(dll);
  if (Regsvr32(dll, false)) Registered(dll);
  if (Regsvr32(dll, true)) Unregistered();
  if (Regsvr32(dll, false)) Registered(dll);
  PrintUtf8(std::to_string(g_failures) + " failed expectations\n");
  return g_failures == 0 ? 0 : 1;
}
