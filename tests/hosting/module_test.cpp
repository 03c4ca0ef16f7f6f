// The module object and its class object: registration entries, removal, the lock count, the
// cached class object and the aggregation rule.
#include "hosting/module.h"

#include <gtest/gtest.h>

#include "hosting/control.h"
#include "interface/identifiers.h"
#include "platform/host/base/fault.h"
#include "tests/hosting/hosting_test_util.h"
#include "tests/support/test_home.h"

namespace {

const std::string kClsid = "{521261C1-2153-4641-BD4E-E7235ABE9DD0}";
const std::string kAppId = "{04CFD309-89B2-42CD-A3CD-65F9FE87040A}";
const std::string kLibId = "{392C55C0-E98C-4AC2-A47F-41FD3914A18C}";

// A null module handle means the running program. The module code is expected to register this
// same path, so the tests compare against it.
std::string ThisModulePath() {
  WCHAR path[4096];
  const DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  return U8(path, n);
}

// One expected registry value. The marks "#" and "*" are not registry text;
// RegistrationWritesEveryEntry resolves them before it compares.
struct Entry {
  std::string key;
  std::string name;  // "" for the default value
  std::string data;  // "*" for the module path, "*, 102" for the path and ", 102"
};

// The entries that registration writes under HKEY_CLASSES_ROOT, as the registration table lists
// them; "#" marks a key that holds no value.
std::vector<Entry> ExpectedEntries() {
  const std::string c = "CLSID\\" + kClsid;
  return {
      {"AppID\\" + kAppId, "", "zemrik_tam_acx"},
      {"AppID\\zemrik_tam_acx.DLL", "AppID", kAppId},
      {"zemrik_tam_acx.zemriktamctrl.1", "", "zemriktamctrl Class"},
      {"zemrik_tam_acx.zemriktamctrl.1\\CLSID", "", kClsid},
      {"zemrik_tam_acx.zemriktamctrl", "", "zemriktamctrl Class"},
      {"zemrik_tam_acx.zemriktamctrl\\CLSID", "", kClsid},
      {"zemrik_tam_acx.zemriktamctrl\\CurVer", "", "zemrik_tam_acx.zemriktamctrl.1"},
      {c, "", "zemriktamctrl Class"},
      {c, "AppID", kAppId},
      {c + "\\ProgID", "", "zemrik_tam_acx.zemriktamctrl.1"},
      {c + "\\VersionIndependentProgID", "", "zemrik_tam_acx.zemriktamctrl"},
      {c + "\\Programmable", "#", ""},
      {c + "\\InprocServer32", "", "*"},
      {c + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {c + "\\Control", "#", ""},
      {c + "\\ToolboxBitmap32", "", "*, 102"},
      {c + "\\MiscStatus", "", "0"},
      {c + "\\MiscStatus\\1", "", "131473"},
      {c + "\\TypeLib", "", kLibId},
      {c + "\\Version", "", "1.0"},
  };
}

// Google Test builds a new fixture for each test, so each starts with its own TestHome, whose root
// holds the registry file. The ModuleLockTest cases register nothing and do without it.
class ModuleTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a fault still armed cannot reach the next test.
  void TearDown() override { ZmrClearFaults(); }
  TestHome home;
};

TEST_F(ModuleTest, RegistrationWritesEveryEntry) {
  ASSERT_EQ(ZmrModule().DllRegisterServer(), S_OK);
  const std::string module = ThisModulePath();
  for (const Entry& e : ExpectedEntries()) {
    SCOPED_TRACE(e.key + " / " + e.name);
    // A key without a value can only be checked for being there; reading a value from it would
    // fail.
    if (e.name == "#") {
      EXPECT_TRUE(KeyExists(e.key));
      continue;
    }
    std::string value;
    ASSERT_TRUE(ReadValue(e.key, e.name, &value));
    std::string expected = e.data;
    // The path is known only at run time, so the marks are replaced here. Only these two exact
    // texts are replaced; other data is compared as written.
    if (expected == "*") expected = module;
    if (expected == "*, 102") expected = module + ", 102";
    EXPECT_EQ(value, expected);
  }
  // The type library's usual entries.
  std::string value;
  // These entries are not part of ExpectedEntries, so the tests for registration and removal each
  // check them on their own.
  ASSERT_TRUE(ReadValue("TypeLib\\" + kLibId + "\\1.0", "", &value));
  EXPECT_EQ(value, "zemrik_tam_acx 1.0 类型库");
  ASSERT_TRUE(ReadValue("TypeLib\\" + kLibId + "\\1.0\\0\\win32", "", &value));
  EXPECT_EQ(value, module);
  ASSERT_TRUE(ReadValue("TypeLib\\" + kLibId + "\\1.0\\HELPDIR", "", &value));
  // The directory of the module without the closing slash: a module at /a/b.so gives /a.
  EXPECT_EQ(value, module.substr(0, module.rfind('/')));
  const std::string iface = "Interface\\{5A5527FB-AF55-44C1-B322-A3EB63D60DF2}";
  ASSERT_TRUE(ReadValue(iface, "", &value));
  EXPECT_EQ(value, "Izemriktamctrl");
  ASSERT_TRUE(ReadValue(iface + "\\TypeLib", "", &value));
  EXPECT_EQ(value, kLibId);
  ASSERT_TRUE(ReadValue(iface + "\\ProxyStubClsid32", "", &value));
  EXPECT_EQ(value, "{00020424-0000-0000-C000-000000000046}");
}

TEST_F(ModuleTest, ProgIdAndCurVerLeadToTheControl) {
  ASSERT_EQ(ZmrModule().DllRegisterServer(), S_OK);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(ZW("zemrik_tam_acx.zemriktamctrl"), &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, kCLSID_zemriktamctrl));
  std::string curVer;
  // Follows the version-independent name in two steps: CurVer gives the versioned ProgID, which
  // must then resolve to the same class.
  ASSERT_TRUE(ReadValue("zemrik_tam_acx.zemriktamctrl\\CurVer", "", &curVer));
  ASSERT_EQ(CLSIDFromProgID(W(curVer).c_str(), &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, kCLSID_zemriktamctrl));
  EXPECT_EQ(CLSIDFromProgID(ZW("zemrik_tam_acx.nothing"), &clsid), CO_E_CLASSSTRING);
}

TEST_F(ModuleTest, RegisteringTwiceGivesTheSameEntries) {
  ASSERT_EQ(ZmrModule().DllRegisterServer(), S_OK);
  // Comparing the whole file covers the order of the entries and any surplus ones, not just the
  // values that ExpectedEntries lists.
  const std::string once = ReadText(home.Root() + "/registry.txt");
  ASSERT_EQ(ZmrModule().DllRegisterServer(), S_OK);
  EXPECT_EQ(ReadText(home.Root() + "/registry.txt"), once);
}

TEST_F(ModuleTest, UnregisteringRemovesWhatTheScriptsWrote) {
  ASSERT_EQ(ZmrModule().DllRegisterServer(), S_OK);
  ASSERT_EQ(ZmrModule().DllUnregisterServer(), S_OK);
  // Only the keys matter here. A key listed with several values is simply looked up more than
  // once.
  for (const Entry& e : ExpectedEntries()) {
    SCOPED_TRACE(e.key);
    EXPECT_FALSE(KeyExists(e.key));
  }
  EXPECT_FALSE(KeyExists("TypeLib\\" + kLibId));
  EXPECT_FALSE(KeyExists("Interface\\{5A5527FB-AF55-44C1-B322-A3EB63D60DF2}"));
  // The parent keys are shared with other components, so removal must stop below them.
  EXPECT_TRUE(KeyExists("CLSID"));
  EXPECT_TRUE(KeyExists("AppID"));
}

TEST_F(ModuleTest, ClassKeyStaysForAForeignSubkey) {
  ASSERT_EQ(ZmrModule().DllRegisterServer(), S_OK);
  HKEY key = nullptr;
  // Stands for a subkey that the registration did not write. Unregistering may take away its own
  // subkeys but has to leave the class key in place, since this one still hangs below it.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, W("CLSID\\" + kClsid + "\\Implemented").c_str(), 0,
                            nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(ZmrModule().DllUnregisterServer(), S_OK);
  EXPECT_TRUE(KeyExists("CLSID\\" + kClsid + "\\Implemented"));
  EXPECT_FALSE(KeyExists("CLSID\\" + kClsid + "\\InprocServer32"));
}

// One planned failure: the platform call to break, how many calls of it pass first, and what
// DllRegisterServer must then return.
struct FailureCase {
  const char* function;
  int skip;  // successful calls before the failing one
  HRESULT expected;
};

// Registration stops at the first failure and keeps what it wrote before.
const FailureCase kFailures[] = {
    {"RegCreateKeyExW", 0, static_cast<HRESULT>(0x80070005u)},
    {"RegSetValueExW", 3, static_cast<HRESULT>(0x80070005u)},
    {"GetModuleFileNameW", 0, HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE)},
};

TEST_F(ModuleTest, RegistryFailuresAreReturned) {
  // The rounds share one registry, and what an earlier round wrote stays in it. The check at the
  // end of the loop therefore uses a key that no round may have reached.
  for (const FailureCase& f : kFailures) {
    SCOPED_TRACE(f.function);
    // With a skip of 3, for example, three RegSetValueExW calls succeed and the fourth fails.
    ZmrFailNextCall(f.function, 0, f.skip);
    EXPECT_EQ(ZmrModule().DllRegisterServer(), f.expected);
    // Disarmed before the registry is read again, so the check below and the next round run
    // without the fault.
    ZmrClearFaults();
    // The control's script (the second step) did not run.
    EXPECT_FALSE(KeyExists("zemrik_tam_acx.zemriktamctrl"));
  }
}

TEST(ModuleLockTest, CanUnloadOnlyWithoutLocks) {
  Czemrik_tam_acxModule& module = ZmrModule();
  // The lock count belongs to the one shared module, so this also relies on earlier tests in the
  // process having released everything they took.
  ASSERT_EQ(module.DllCanUnloadNow(), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(
      module.DllGetClassObject(kCLSID_zemriktamctrl, IID_IClassFactory, factory.ReceiveVoid()),
      S_OK);
  EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE);  // a client holds the class object
  {
    ComPtr<IUnknown> control;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, control.ReceiveVoid()), S_OK);
    // With the class object let go, only the control can be the reason for the S_FALSE that
    // follows.
    factory.Reset();
    EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE);  // the control holds a lock
  }
  // The module's own cached reference must not count as a client's; otherwise the module could not
  // be unloaded once a class object had been handed out.
  EXPECT_EQ(module.DllCanUnloadNow(), S_OK);  // the class object is still cached
  ASSERT_EQ(
      module.DllGetClassObject(kCLSID_zemriktamctrl, IID_IClassFactory, factory.ReceiveVoid()),
      S_OK);
  // A server lock is kept by the module and not by the reference it was made through, so it must
  // outlast the reset on the next line.
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Reset();
  EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE);
  // Any reference to the class object can undo the lock, so a new one is fetched for it.
  ASSERT_EQ(
      module.DllGetClassObject(kCLSID_zemriktamctrl, IID_IClassFactory, factory.ReceiveVoid()),
      S_OK);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Reset();
  EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
}

TEST(ModuleLockTest, ClassObjectIsCached) {
  ComPtr<IUnknown> first;
  ComPtr<IUnknown> second;
  ASSERT_EQ(ZmrModule().DllGetClassObject(kCLSID_zemriktamctrl, IID_IUnknown, first.ReceiveVoid()),
            S_OK);
  ASSERT_EQ(
      ZmrModule().DllGetClassObject(kCLSID_zemriktamctrl, IID_IClassFactory, second.ReceiveVoid()),
      S_OK);
  // COM promises a stable pointer only for IUnknown. The second pointer was asked for as
  // IClassFactory and may differ, so both are compared through their IUnknown.
  ComPtr<IUnknown> secondIdentity;
  ASSERT_EQ(second->QueryInterface(IID_IUnknown, secondIdentity.ReceiveVoid()), S_OK);
  EXPECT_EQ(first.Get(), secondIdentity.Get());
}

TEST(ModuleLockTest, DllGetClassObjectResults) {
  // A non-null start value shows whether a failing call clears the result.
  void* out = reinterpret_cast<void*>(1);
  // An interface identifier is passed where a class identifier belongs, so no class can match.
  EXPECT_EQ(ZmrModule().DllGetClassObject(kIID_Izemriktamctrl, IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ZmrModule().DllGetClassObject(kCLSID_zemriktamctrl, IID_IClassFactory, nullptr),
            E_POINTER);
  out = reinterpret_cast<void*>(1);
  // The class is known here, but its class object does not offer IDispatch, which gives a
  // different error from an unknown class.
  EXPECT_EQ(ZmrModule().DllGetClassObject(kCLSID_zemriktamctrl, IID_IDispatch, &out),
            E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // A module that has terminated refuses every request.
  Czemrik_tam_acxModule ended;
  // Done on a separate module object, because the shared one is still needed by other tests.
  ended.Term();
  EXPECT_EQ(ended.DllGetClassObject(kCLSID_zemriktamctrl, IID_IClassFactory, &out), E_UNEXPECTED);
}

// A minimal outer object: it only needs to be an IUnknown the control can delegate to.
class Outer final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // Answered by the outer object itself, so that the whole aggregate has a single identity.
    if (IsEqualGUID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    // Everything else comes from the aggregated control.
    return inner != nullptr ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Only counts and does not delete: the object is a local of the test.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // The control's own unknown, which does not delegate. The test owns this reference and releases
  // it by hand.
  IUnknown* inner = nullptr;
  ULONG refs = 1;
};

TEST(ModuleLockTest, AggregationRule) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(
      ZmrModule().DllGetClassObject(kCLSID_zemriktamctrl, IID_IClassFactory, factory.ReceiveVoid()),
      S_OK);
  Outer outer;
  void* out = reinterpret_cast<void*>(1);
  // An aggregated object may be created only as IUnknown, since the outer object needs the inner
  // unknown to control it; a request for another interface is refused.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IDispatch, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);

  // The result goes straight into the outer object. Until then inner is null, and requests for
  // other interfaces that reach the outer object get E_NOINTERFACE.
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  ASSERT_NE(outer.inner, nullptr);
  EXPECT_NE(outer.inner, static_cast<IUnknown*>(&outer));
  // An interface of the aggregate answers IUnknown with the outer object's identity.
  IObjectSafety* safety = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)),
            S_OK);
  // Taken after safety was obtained, so the difference checked below comes from the identity query
  // alone.
  const ULONG outerRefs = outer.refs;
  IUnknown* identity = nullptr;
  ASSERT_EQ(safety->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  EXPECT_EQ(outer.refs, outerRefs + 1);  // references go to the outer object
  // Both references are returned while the control still exists; safety belongs to the control and
  // would dangle after the inner release.
  identity->Release();
  safety->Release();
  EXPECT_EQ(ZmrModule().DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(outer.inner->Release(), 0u);  // the inner unknown owns the control's life
  // Keeps the outer object from forwarding a later query to the destroyed control.
  outer.inner = nullptr;
  // A held class object counts as a lock too, so it has to go before S_OK can show that the
  // control gave up its own.
  factory.Reset();
  EXPECT_EQ(ZmrModule().DllCanUnloadNow(), S_OK);
}

}  // namespace
