// The COM runtime as far as an in-process server and its clients need it: per-thread
// initialisation counts, GUID text, task memory, class creation through the registry and dlopen,
// type-library registration entries and the thread locale.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/base/fault.h"
#include "platform/host/base/utf.h"
#include "platform/scoped_handle.h"
#include "platform/win.h"

namespace {

// Number of CoInitialize or CoInitializeEx calls on this thread not yet matched by CoUninitialize.
// CoGetClassObject refuses to work while it is zero, so a thread that creates objects must
// initialise itself even if another thread has done so.
thread_local int tlsComInits = 0;
// Starts at 0x0409 on a new thread, so SetThreadLocale on one thread leaves the others as they
// were.
thread_local LCID tlsLocale = 0x0409;

// The cast through unsigned char keeps a byte above 0x7F from being sign-extended to a value such
// as 0xFFE9.
std::u16string W(const char* ascii) {
  std::u16string out;
  while (*ascii != 0) out += static_cast<char16_t>(static_cast<unsigned char>(*ascii++));
  return out;
}

// The buffer holds 38 characters and a terminator. The terminator is left out of the result, so
// the text can be joined into longer registry paths.
std::u16string GuidText(REFGUID guid) {
  WCHAR buf[39];
  StringFromGUID2(guid, buf, 39);
  return std::u16string(buf, 38);
}

// Default (or named) string value of HKCR\path; false when absent or not a string.
bool ReadString(HKEY root, const std::u16string& path, const WCHAR* name, std::u16string* out) {
  // ScopedHKEY holds the opened key, so the early returns below need no close call of their own.
  ScopedHKEY key;
  // Here and on the later failures *out keeps its old value; it is assigned just before the return
  // of true.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = 0;
  // The first query passes no buffer and yields the type and byte size. REG_EXPAND_SZ is accepted,
  // but its text is returned without expanding variables.
  if (RegQueryValueExW(key.Get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return false;
  }
  // Two spare bytes keep the buffer non-empty for a value of size zero.
  std::vector<BYTE> data(size + 2);
  // size goes in as the byte count from the first query and comes back as the count delivered. A
  // value that grew between the two queries no longer fits and is reported as a failure.
  if (RegQueryValueExW(key.Get(), name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
    return false;
  }
  // Registry strings usually count their terminator: "ab" is stored as 6 bytes, which gives 3
  // units here and 2 once the trailing zero is popped. The division drops an odd last byte.
  std::u16string text(size / 2, u'\0');
  std::memcpy(text.data(), data.data(), (size / 2) * 2);
  while (!text.empty() && text.back() == 0) text.pop_back();
  *out = text;
  return true;
}

// Creates the key if it does not exist, including the levels above it, then stores the text as
// REG_SZ. A null name writes the key's default value. The result is a registry error code that
// callers turn into an HRESULT.
LONG WriteString(const std::u16string& path, const WCHAR* name, const std::u16string& value) {
  ScopedHKEY key;
  LONG e = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                           key.Receive(), nullptr);
  if (e != ERROR_SUCCESS) return e;
  // The byte count includes the terminator, so three characters are stored as 8 bytes.
  return RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

// Deletes path and everything below it; a missing key is not an error.
LONG DeleteTree(HKEY root, const std::u16string& path) {
  const LONG e = RegDeleteTreeW(root, path.c_str());
  return e == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : e;
}

// Asks for the subkey at index 0, which is enough to tell whether one exists. A key that cannot be
// opened counts as having none.
bool HasSubkeys(HKEY root, const std::u16string& path) {
  ScopedHKEY key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) return false;
  WCHAR name[256];
  DWORD len = 256;
  return RegEnumKeyExW(key.Get(), 0, name, &len, nullptr, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

// Lower case without leading zeros or prefix: 0x0409 becomes "409" and 10 becomes "a".
// RegisterTypeLib and UnRegisterTypeLib both build key names with it, so a change of format would
// stop the second from finding what the first wrote.
std::u16string Hex(unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", value);
  return W(buf);
}

// Loaded in-process servers, kept for the life of the process.
std::mutex gLibrariesMutex;
// dlopen handles by UTF-8 file path, read and changed under gLibrariesMutex. Two different
// spellings of one path make two entries.
std::map<std::string, void*> gLibraries;

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);

// Gives 0 to 15 for a digit in either case and -1 for other characters, which CLSIDFromString
// takes as malformed text.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

// The flags are ignored, so asking for another threading model on an initialised thread is no
// error. The old count decides the result: S_OK for the outermost call, S_FALSE for a nested one.
// Both raise the count and both need a CoUninitialize.
HRESULT CoInitializeEx(LPVOID, DWORD) { return tlsComInits++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  // A surplus call leaves the count at zero; going negative would make the next CoInitializeEx
  // return S_FALSE.
  if (tlsComInits > 0) --tlsComInits;
}

// Needs room for 39 units: 38 characters and the terminator. With less room it returns 0 and
// leaves the buffer untouched; otherwise the returned 39 includes the terminator.
int StringFromGUID2(REFGUID g, LPOLESTR lpsz, int cchMax) {
  if (lpsz == nullptr || cchMax < 39) return 0;
  char buf[40];
  // Hex digits come out in upper case, which the owner comparison in UnRegisterTypeLib relies on.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  for (int i = 0; i < 39; ++i) lpsz[i] = static_cast<OLECHAR>(static_cast<unsigned char>(buf[i]));
  return 39;
}

// Accepts just the braced 38-character form, with hex digits in either case. The output is cleared
// first and filled at the very end, so malformed text leaves CLSID_NULL behind.
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) {
  if (pclsid == nullptr) return E_INVALIDARG;
  *pclsid = CLSID_NULL;
  if (lpsz == nullptr) return S_OK;  // as Windows: a null text is the null CLSID
  // Hex digits between the dashes. They add up to 32, which fills the 16 bytes exactly.
  static constexpr int kGroups[5] = {8, 4, 4, 4, 12};
  // The length is checked before any indexing, so the fixed positions read below stay inside the
  // text.
  if (ZmrHostWcslen(lpsz) != 38 || lpsz[0] != u'{' || lpsz[37] != u'}') return CO_E_CLASSSTRING;
  unsigned char bytes[16];
  int pos = 1;
  int byte = 0;
  for (int g = 0; g < 5; ++g) {
    // The groups after the first are preceded by a dash, and pos steps over it. The second group's
    // dash is at index 9, after the brace and eight digits.
    if (g > 0 && lpsz[pos++] != u'-') return CO_E_CLASSSTRING;
    for (int i = 0; i < kGroups[g]; i += 2) {
      const int hi = HexDigit(lpsz[pos]);
      const int lo = HexDigit(lpsz[pos + 1]);
      if (hi < 0 || lo < 0) return CO_E_CLASSSTRING;
      bytes[byte++] = static_cast<unsigned char>(hi * 16 + lo);
      pos += 2;
    }
  }
  GUID g{};
  // The bytes are in text order, so shifting them together gives the same number on hosts of
  // either byte order: "01234567" becomes 0x01234567. The cast on the first byte avoids shifting a
  // set top bit into the sign of an int.
  g.Data1 =
      (static_cast<std::uint32_t>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
  g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(g.Data4, bytes + 8, 8);
  *pclsid = g;
  return S_OK;
}

// Same parsing as for a CLSID, but malformed text is reported as E_INVALIDARG. A null text still
// succeeds with the null identifier.
HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid) {
  const HRESULT hr = CLSIDFromString(lpsz, lpiid);
  return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

// Looks for a CLSID subkey under the ProgID and, failing that, follows CurVer to another ProgID
// and tries again. A CLSID entry that is found but malformed ends the search with
// CO_E_CLASSSTRING.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) {
  if (lpszProgID == nullptr || lpclsid == nullptr) return E_INVALIDARG;
  std::u16string progId(lpszProgID, ZmrHostWcslen(lpszProgID));
  // A version-independent ProgID may only name its current version.
  for (int depth = 0; depth < 8; ++depth) {
    std::u16string text;
    if (ReadString(HKEY_CLASSES_ROOT, progId + u"\\CLSID", nullptr, &text)) {
      return SUCCEEDED(CLSIDFromString(text.c_str(), lpclsid)) ? S_OK : CO_E_CLASSSTRING;
    }
    if (!ReadString(HKEY_CLASSES_ROOT, progId + u"\\CurVer", nullptr, &text)) break;
    progId = text;
  }
  return CO_E_CLASSSTRING;
}

// Finds the server's path under CLSID\{...}\InprocServer32, loads that library once per process
// and hands the request to its DllGetClassObject. The checks run in a fixed order, so an
// uninitialised thread gets CO_E_NOTINITIALIZED even for an unregistered class.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_INVALIDARG;
  *ppv = nullptr;
  if (tlsComInits == 0) return CO_E_NOTINITIALIZED;
  // Other context bits may be set as well; without the in-process bit there is no server this
  // runtime could start.
  if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  std::u16string path;
  if (!ReadString(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(rclsid) + u"\\InprocServer32", nullptr,
                  &path)) {
    return REGDB_E_CLASSNOTREG;
  }
  const std::string file = ZmrHostUtf8(path);
  void* library = nullptr;
  {
    // Held over both lookup and load, so two threads asking for the same path do not both load and
    // insert it. It is released before the server's entry point runs, which lets that code call
    // CoGetClassObject itself.
    std::lock_guard<std::mutex> guard(gLibrariesMutex);
    auto it = gLibraries.find(file);
    if (it != gLibraries.end()) {
      library = it->second;
    } else {
      // RTLD_NOW makes unresolved symbols fail here rather than at a later call. RTLD_LOCAL keeps
      // the symbols of one server, which all export DllGetClassObject, from satisfying lookups of
      // another.
      library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr) return CO_E_DLLNOTFOUND;
      gLibraries[file] = library;
    }
  }
  auto entry = reinterpret_cast<DllGetClassObjectFn>(::dlsym(library, "DllGetClassObject"));
  if (entry == nullptr) return CO_E_ERRORINDLL;
  return entry(rclsid, riid, ppv);
}

// Gets the class factory, asks it for one object and drops the factory again. The new object
// carries its own reference, so the factory's release does not affect it.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                reinterpret_cast<LPVOID*>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  return hr;
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
  // Lets a simulated allocation failure take the same path as real exhaustion: the caller gets
  // null.
  if (ZmrFaultFires("CoTaskMemAlloc", nullptr)) return nullptr;
  // malloc(0) may return null, which callers would read as out of memory, so a zero size asks for
  // one byte.
  return std::malloc(cb == 0 ? 1 : cb);
}

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

// Writes the library's entries under TypeLib\{guid}\version first, then an Interface entry for the
// types that automation marshals. Every registry failure is reported as TYPE_E_REGISTRYACCESS.
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  if (ptlib == nullptr || szFullPath == nullptr) return E_INVALIDARG;
  TLIBATTR* attr = nullptr;
  HRESULT hr = ptlib->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  // Copied because the attribute block belongs to the library and may not be read after
  // ReleaseTLibAttr.
  const TLIBATTR lib = *attr;
  ptlib->ReleaseTLibAttr(attr);

  BSTR name = nullptr;
  BSTR doc = nullptr;
  hr = ptlib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  // The length comes from the BSTR itself and not from a search for a terminator. Both strings are
  // copied so the BSTRs can be freed before the registry work with its early returns.
  const std::u16string libName(name != nullptr ? name : u"", SysStringLen(name));
  const std::u16string libDoc(doc != nullptr ? doc : u"", SysStringLen(doc));
  SysFreeString(name);
  SysFreeString(doc);

  const std::u16string libId = GuidText(lib.guid);
  // Both parts are hexadecimal, so version 1.10 is registered as "1.a".
  const std::u16string version = Hex(lib.wMajorVerNum) + u"." + Hex(lib.wMinorVerNum);
  const std::u16string base = u"TypeLib\\" + libId + u"\\" + version;
  const char16_t* platform = lib.syskind == SYS_WIN64 ? u"win64" : u"win32";
  // The key's default value is the description, or the library's name when it has no description.
  // The writes that follow are skipped once one has failed.
  LONG e = WriteString(base, nullptr, libDoc.empty() ? libName : libDoc);
  if (e == ERROR_SUCCESS) e = WriteString(base + u"\\FLAGS", nullptr, Hex(lib.wLibFlags));
  if (e == ERROR_SUCCESS) {
    const std::u16string helpDir =
        szHelpDir != nullptr ? std::u16string(szHelpDir, ZmrHostWcslen(szHelpDir)) : u"";
    e = WriteString(base + u"\\HELPDIR", nullptr, helpDir);
  }
  if (e == ERROR_SUCCESS) {
    // The file path sits below locale and platform, for example TypeLib\{guid}\1.0\409\win64, so
    // one version can be registered for several of each.
    e = WriteString(base + u"\\" + Hex(lib.lcid) + u"\\" + platform, nullptr,
                    std::u16string(szFullPath, ZmrHostWcslen(szFullPath)));
  }
  if (e != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;

  // Interfaces that automation marshals: dispatch interfaces and dual or oleautomation ones.
  const UINT count = ptlib->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    ITypeInfo* info = nullptr;
    // A type that cannot be read is passed over and does not fail the registration.
    if (FAILED(ptlib->GetTypeInfo(i, &info))) continue;
    TYPEATTR* ta = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&ta))) {
      const bool marshalled = ta->typekind == TKIND_DISPATCH ||
                              (ta->typekind == TKIND_INTERFACE &&
                               (ta->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)) != 0);
      // The kind test and this copy must come before ReleaseTypeAttr, after which ta is no longer
      // valid.
      const GUID iid = ta->guid;
      info->ReleaseTypeAttr(ta);
      BSTR typeName = nullptr;
      if (marshalled &&
          SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &typeName, nullptr, nullptr, nullptr))) {
        const std::u16string key = u"Interface\\" + GuidText(iid);
        // Names the automation marshaller as proxy for the interface; it works from the type
        // library given in the TypeLib subkey.
        const std::u16string proxy = GuidText(CLSID_PSOAInterface);
        e = WriteString(key, nullptr, std::u16string(typeName, SysStringLen(typeName)));
        if (e == ERROR_SUCCESS) e = WriteString(key + u"\\ProxyStubClsid", nullptr, proxy);
        if (e == ERROR_SUCCESS) e = WriteString(key + u"\\ProxyStubClsid32", nullptr, proxy);
        if (e == ERROR_SUCCESS) e = WriteString(key + u"\\TypeLib", nullptr, libId);
        if (e == ERROR_SUCCESS) e = WriteString(key + u"\\TypeLib", u"Version", version);
        SysFreeString(typeName);
      }
    }
    info->Release();
    // Checked after info is released, so a failed write does not leak the type.
    if (e != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
  }
  return S_OK;
}

// Reverses RegisterTypeLib from the bottom up: matching interfaces, the platform key, then the
// locale, version and library keys as far as nothing else is registered below them.
HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                          SYSKIND syskind) {
  const std::u16string libId = GuidText(libID);
  const std::u16string version = Hex(wVerMajor) + u"." + Hex(wVerMinor);
  const std::u16string libKey = u"TypeLib\\" + libId;
  const std::u16string base = libKey + u"\\" + version;
  const std::u16string platformKey =
      base + u"\\" + Hex(lcid) + (syskind == SYS_WIN64 ? u"\\win64" : u"\\win32");
  {
    ScopedHKEY check;
    // A registration that does not exist is reported before anything has been deleted.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, platformKey.c_str(), 0, KEY_READ, check.Receive()) !=
        ERROR_SUCCESS) {
      return TYPE_E_REGISTRYACCESS;
    }
  }
  // The interfaces that name this library and version.
  std::vector<std::u16string> interfaces;
  {
    ScopedHKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Interface", 0, KEY_READ, key.Receive()) ==
        ERROR_SUCCESS) {
      WCHAR name[256];
      for (DWORD i = 0;; ++i) {
        // The call overwrites len with the length of the name found, so it is set back to the full
        // buffer size on each round.
        DWORD len = 256;
        if (RegEnumKeyExW(key.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
          break;
        }
        const std::u16string iface = u"Interface\\" + std::u16string(name, len);
        std::u16string owner;
        std::u16string ownerVersion;
        if (ReadString(HKEY_CLASSES_ROOT, iface + u"\\TypeLib", nullptr, &owner) &&
            ReadString(HKEY_CLASSES_ROOT, iface + u"\\TypeLib", u"Version", &ownerVersion)) {
          WString a = owner, b = libId;
          // Another installer may have written the GUID in lower case. The text from GuidText is
          // upper case already, so this side alone is folded.
          for (auto& c : a) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
          if (a == b && ownerVersion == version) interfaces.push_back(iface);
        }
      }
    }
  }
  for (const auto& iface : interfaces) {
    if (DeleteTree(HKEY_CLASSES_ROOT, iface) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
  }
  LONG e = DeleteTree(HKEY_CLASSES_ROOT, platformKey);
  const std::u16string lcidKey = base + u"\\" + Hex(lcid);
  // The locale key stays while another platform is registered below it, for example win64 after
  // win32 was removed.
  if (e == ERROR_SUCCESS && !HasSubkeys(HKEY_CLASSES_ROOT, lcidKey)) {
    e = DeleteTree(HKEY_CLASSES_ROOT, lcidKey);
  }
  // The version key goes when no other locale is registered under it.
  bool otherLocale = false;
  {
    ScopedHKEY key;
    if (e == ERROR_SUCCESS && RegOpenKeyExW(HKEY_CLASSES_ROOT, base.c_str(), 0, KEY_READ,
                                            key.Receive()) == ERROR_SUCCESS) {
      WCHAR name[256];
      for (DWORD i = 0;; ++i) {
        DWORD len = 256;
        if (RegEnumKeyExW(key.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
          break;
        }
        const std::u16string sub(name, len);
        // RegisterTypeLib puts these two next to the locale keys, so they do not count as a
        // remaining registration.
        if (sub != u"FLAGS" && sub != u"HELPDIR") otherLocale = true;
      }
    }
  }
  if (e == ERROR_SUCCESS && !otherLocale) e = DeleteTree(HKEY_CLASSES_ROOT, base);
  // Another registered version of the library keeps this key in place.
  if (e == ERROR_SUCCESS && !HasSubkeys(HKEY_CLASSES_ROOT, libKey)) {
    e = DeleteTree(HKEY_CLASSES_ROOT, libKey);
  }
  return e == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

LCID GetThreadLocale() { return tlsLocale; }

BOOL SetThreadLocale(LCID locale) {
  tlsLocale = locale;
  return TRUE;
}
