// The loadable library itself, as a client reaches it: through its exports, by file path, and
// through CoCreateInstance by ProgID.
#include <gtest/gtest.h>

#include <filesystem>

#include "interface/identifiers.h"
#include "tests/hosting/hosting_test_util.h"
#include "tests/support/test_home.h"

namespace {

using Entry = HRESULT (*)();
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);

// A copy of the library at path, loaded.
class Library {
 public:
  // Registration records the path the module was loaded from, so each test loads its own copy from
  // a path it chooses. Missing folders are created first, since copy_file does not make them. A
  // failed load leaves m_module null, which Loaded() reports.
  explicit Library(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(ZMR_SERVER_LIBRARY, path,
                               std::filesystem::copy_options::overwrite_existing);
    m_module = LoadLibraryW(W(path).c_str());
  }
  // Objects made by the library must be released before it is unloaded, because their code lives
  // in it. The tests declare their ComPtrs after the Library, so those are destroyed first.
  ~Library() {
    if (m_module != nullptr) FreeLibrary(m_module);
  }
  // A copy would hold the same handle and free it a second time.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  bool Loaded() const { return m_module != nullptr; }
  HRESULT Call(const char* name) const {
    auto fn = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
    // A missing export gives E_FAIL, which no test expects, so it shows up as a failed comparison
    // and not as a call through null.
    return fn != nullptr ? fn() : E_FAIL;
  }
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) const {
    auto fn = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
    return fn != nullptr ? fn(clsid, iid, out) : E_FAIL;
  }

 private:
  HMODULE m_module = nullptr;
};

class ServerLibraryTest : public ::testing::Test {
 protected:
  // COM has to be up before CoCreateInstance. TearDown runs after the test body's locals are gone,
  // so interface pointers are released before CoUninitialize.
  void SetUp() override { CoInitialize(nullptr); }
  void TearDown() override { CoUninitialize(); }
  TestHome home;
};

TEST_F(ServerLibraryTest, PathWithSingleQuoteIsRegisteredIntact) {
  // A single quote ends a text in a registrar script. Unless the module doubles it in its path,
  // the text would stop after "it" and the script would be refused.
  const std::string path = home.Root() + "/it's a dir/zemrik_tam_acx.so";
  Library library(path);
  ASSERT_TRUE(library.Loaded());
  ASSERT_EQ(library.Call("DllRegisterServer"), S_OK);
  std::string value;
  const std::string clsidKey = "CLSID\\" + GuidText(kCLSID_zemriktamctrl);
  ASSERT_TRUE(ReadValue(clsidKey + "\\InprocServer32", "", &value));
  EXPECT_EQ(value, path);
  ASSERT_TRUE(ReadValue(clsidKey + "\\ToolboxBitmap32", "", &value));
  EXPECT_EQ(value, path + ", 102");
  EXPECT_EQ(library.Call("DllUnregisterServer"), S_OK);
  EXPECT_FALSE(KeyExists(clsidKey));
}

TEST_F(ServerLibraryTest, PathOf260CharactersIsRefused) {
  // Each round adds 11 characters until the folder alone has at least 260, so the full path is
  // over the limit wherever the test home lies. Many short folder names are used because a single
  // name may not exceed 255 bytes on common Linux file systems.
  std::string dir = home.Root() + "/";
  while (dir.size() < 260) dir += "d123456789/";
  Library library(dir + "zemrik_tam_acx.so");
  ASSERT_TRUE(library.Loaded());
  // This is ERROR_INSUFFICIENT_BUFFER, 122 or 0x7A, as an HRESULT.
  EXPECT_EQ(library.Call("DllRegisterServer"), static_cast<HRESULT>(0x8007007Au));
  // Nothing was written for the first script.
  EXPECT_FALSE(KeyExists("AppID\\" + GuidText(kAPPID_zemrik_tam_acx)));
  EXPECT_FALSE(KeyExists("AppID\\zemrik_tam_acx.DLL"));
}

TEST_F(ServerLibraryTest, CreatedByProgIdAndScriptedByName) {
  Library library(home.Root() + "/lib/zemrik_tam_acx.so");
  ASSERT_EQ(library.Call("DllRegisterServer"), S_OK);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(ZW("zemrik_tam_acx.zemriktamctrl"), &clsid), S_OK);
  ComPtr<IDispatch> control;
  ASSERT_EQ(
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control.ReceiveVoid()),
      S_OK);
  // The capitals are deliberate: names are matched without regard to case, and the mixed-case
  // spelling in the next test gives the same id, 13. GetIDsOfNames takes a non-const pointer,
  // hence data() on a local string.
  WString name = ZW("ZMR_GETVERSION");
  LPOLESTR names[1] = {name.data()};
  DISPID id = 0;
  ASSERT_EQ(control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  EXPECT_EQ(id, 13);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result,
                            nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 2101);
  // CoCreateInstance loaded the registered path, which is this very copy, so the live control
  // counts here. Releasing it lets the answer change to S_OK.
  EXPECT_EQ(library.Call("DllCanUnloadNow"), S_FALSE);
  control.Reset();
  EXPECT_EQ(library.Call("DllCanUnloadNow"), S_OK);
}

TEST_F(ServerLibraryTest, LateBindingNeedsTheRegisteredTypeLibrary) {
  Library library(home.Root() + "/lib/zemrik_tam_acx.so");
  ComPtr<IClassFactory> factory;
  // Calling the export directly needs no registry entry, so the control exists while its type
  // library is still unregistered.
  ASSERT_EQ(library.GetClassObject(kCLSID_zemriktamctrl, IID_IClassFactory, factory.ReceiveVoid()),
            S_OK);
  ComPtr<IDispatch> control;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, control.ReceiveVoid()), S_OK);
  WString name = ZW("Zmr_GetVersion");
  LPOLESTR names[1] = {name.data()};
  DISPID id = 0;
  EXPECT_EQ(control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id),
            TYPE_E_LIBNOTREGISTERED);
  ITypeInfo* info = nullptr;
  EXPECT_EQ(control->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), TYPE_E_LIBNOTREGISTERED);
  ASSERT_EQ(library.Call("DllRegisterServer"), S_OK);
  // The same control now succeeds, so the earlier failure must not be remembered by the object.
  EXPECT_EQ(control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  EXPECT_EQ(id, 13);
}

}  // namespace
