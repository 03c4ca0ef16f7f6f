// The host's type library against its one definition, resources/zemrik_tam_acx.idl: every name,
// DISPID, parameter, type and help string that the dispatcher and registration read from it.
#include <gtest/gtest.h>

#include <regex>

#include "hosting/module.h"
#include "hosting/module_files.h"
#include "interface/identifiers.h"
#include "tests/hosting/hosting_test_util.h"
#include "tests/support/test_home.h"
#include "platform/module_instance.h"

namespace {

// One method as the IDL declares it. Return parameters are left out, which matches the type
// library, where they do not count as parameters either.
struct IdlMethod {
  int id;
  std::string help;
  std::string name;
  std::vector<std::pair<std::string, std::string>> params;  // type, name ([in] only)
};

std::string Idl() { return ReadText(ZMR_IDL_PATH); }

// Reads the methods in the order of the IDL, which the tests rely on when they pair them by index.
// A declaration that does not fit the pattern is skipped without an error, so callers have to
// check the number found.
std::vector<IdlMethod> IdlMethods() {
  std::vector<IdlMethod> methods;
  const std::string idl = Idl();
  // The groups are id, help string, name and parameter list. The list ends at the first closing
  // parenthesis, so a parameter attribute containing parentheses would break the match.
  const std::regex method(
      R"re(\[id\((\d+)\), helpstring\("([^"]*)"\)\] HRESULT (\w+)\(([^)]*)\);)re");
  const std::regex param(R"re(\[in\] (\w+) (\w+))re");
  for (auto it = std::sregex_iterator(idl.begin(), idl.end(), method); it != std::sregex_iterator();
       ++it) {
    IdlMethod m{std::stoi((*it)[1]), (*it)[2], (*it)[3], {}};
    // Kept in a named string because the inner iterator points into it for as long as the loop
    // runs; a temporary would be gone after the first step.
    const std::string params = (*it)[4];
    for (auto p = std::sregex_iterator(params.begin(), params.end(), param);
         p != std::sregex_iterator(); ++p) {
      m.params.emplace_back((*p)[1], (*p)[2]);
    }
    methods.push_back(m);
  }
  return methods;
}

// Where a declaration begins: the keyword at the start of a line (comments mention names too).
std::size_t IdlDeclaration(const std::string& idl, const std::string& keyword) {
  // The colon or brace after the keyword picks the definition itself: a mere mention, or a longer
  // name with the same beginning, does not match. The keyword goes into the pattern unescaped, so
  // it must not contain regex characters.
  const std::regex line("(^|\n)[ \t]*" + keyword + "[ \t]*[:{]");
  std::smatch m;
  if (!std::regex_search(idl, m, line)) return std::string::npos;
  return static_cast<std::size_t>(m.position(0));
}

// The help string of the attribute block before a declaration.
std::string IdlHelpBefore(const std::string& keyword) {
  const std::string idl = Idl();
  const std::size_t at = IdlDeclaration(idl, keyword);
  // Attributes stand before the declaration, so the nearest help string looking backwards belongs
  // to it. This holds only if its attribute block has one; otherwise an earlier block's text would
  // be found.
  const std::size_t help = idl.rfind("helpstring(\"", at);
  // 12 is the length of helpstring(" including the parenthesis and the quote.
  const std::size_t start = help + 12;
  return idl.substr(start, idl.find('"', start) - start);
}

std::string IdlUuidBefore(const std::string& keyword) {
  const std::string idl = Idl();
  const std::size_t at = IdlDeclaration(idl, keyword);
  const std::size_t uuid = idl.rfind("uuid(", at);
  std::string text = "{";
  // Skips the 5 characters of "uuid(" and takes the 36 of a GUID's text. The braces around it
  // match the form GuidText returns, and since both are compared as text, the case of the hex
  // digits counts too.
  text.append(idl, uuid + 5, 36);
  text += '}';
  return text;
}

class TypeLibraryTest : public ::testing::Test {
 protected:
  // Loads the type library from the module this code runs in, so nothing has to be registered. A
  // failed ASSERT here keeps the test body from running, so the tests can use lib and info without
  // checking them.
  void SetUp() override {
    WCHAR path[1024];
    const DWORD n = GetModuleFileNameW(ZmrModuleInstance(), path, 1024);
    ASSERT_GT(n, 0u);
    ASSERT_EQ(ZmrLoadModuleTypeLib(path, lib.Receive()), S_OK);
    ASSERT_EQ(lib->GetTypeInfoOfGuid(kIID_Izemriktamctrl, info.Receive()), S_OK);
  }
  ComPtr<ITypeLib> lib;
  ComPtr<ITypeInfo> info;
};

TEST_F(TypeLibraryTest, MethodsMatchTheDefinition) {
  const std::vector<IdlMethod> methods = IdlMethods();
  // Guards against a pattern that misses methods: with an empty list the loop below would pass
  // without comparing anything.
  ASSERT_EQ(methods.size(), 16u);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->cFuncs, methods.size());
  EXPECT_EQ(GuidText(attr->guid), IdlUuidBefore("interface Izemriktamctrl"));
  EXPECT_NE(attr->wTypeFlags & TYPEFLAG_FDUAL, 0);
  EXPECT_NE(attr->wTypeFlags & TYPEFLAG_FNONEXTENSIBLE, 0);
  EXPECT_NE(attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION, 0);
  // The attributes belong to the type info and must go back to it, so everything needed from them
  // is read before this line.
  info->ReleaseTypeAttr(attr);
  for (std::size_t i = 0; i < methods.size(); ++i) {
    const IdlMethod& m = methods[i];
    SCOPED_TRACE(m.name);
    FUNCDESC* desc = nullptr;
    // The same index is used for both lists, so the library has to keep its methods in the order
    // of the IDL.
    ASSERT_EQ(info->GetFuncDesc(static_cast<UINT>(i), &desc), S_OK);
    EXPECT_EQ(desc->memid, m.id);
    // Must stop the test on a mismatch, because the loop below indexes the library's parameter
    // array by the IDL's count.
    ASSERT_EQ(desc->cParams, static_cast<SHORT>(m.params.size()));
    for (std::size_t p = 0; p < m.params.size(); ++p) {
      const VARTYPE expected = m.params[p].first == "LONG" ? VT_I4 : VT_BSTR;
      EXPECT_EQ(desc->lprgelemdescParam[p].tdesc.vt, expected);
    }
    info->ReleaseFuncDesc(desc);
    // Room for the method name and two parameter names. A method with three parameters would fail
    // the count check below, and this array would have to grow.
    BSTR names[3] = {nullptr, nullptr, nullptr};
    UINT count = 0;
    ASSERT_EQ(info->GetNames(m.id, names, 3, &count), S_OK);
    ASSERT_EQ(count, 1 + m.params.size());
    EXPECT_EQ(U8(names[0]), m.name);
    for (std::size_t p = 0; p < m.params.size(); ++p)
      EXPECT_EQ(U8(names[p + 1]), m.params[p].second);
    // The caller owns the returned strings. Slots that were not filled are still null, which
    // SysFreeString accepts.
    for (BSTR& n : names) SysFreeString(n);
    BSTR name = nullptr, doc = nullptr;
    ASSERT_EQ(info->GetDocumentation(m.id, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(U8(doc), m.help);
    SysFreeString(name);
    SysFreeString(doc);
  }
}

TEST_F(TypeLibraryTest, LibraryAndClassMatchTheDefinition) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(GuidText(attr->guid), IdlUuidBefore("library zemrik_tam_acxLib"));
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->lcid, 0u);
  lib->ReleaseTLibAttr(attr);
  BSTR name = nullptr, doc = nullptr;
  // Index -1 asks for the library's own name and help string, not those of one of its types.
  ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(U8(name), "zemrik_tam_acxLib");
  EXPECT_EQ(U8(doc), IdlHelpBefore("library zemrik_tam_acxLib"));
  SysFreeString(name);
  SysFreeString(doc);
  // MEMBERID_NIL asks about the interface itself. Both strings were freed above, so the variables
  // can be filled again.
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(U8(name), "Izemriktamctrl");
  EXPECT_EQ(U8(doc), IdlHelpBefore("interface Izemriktamctrl"));
  SysFreeString(name);
  SysFreeString(doc);

  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kCLSID_zemriktamctrl, coclass.Receive()), S_OK);
  TYPEATTR* ta = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(GuidText(ta->guid), IdlUuidBefore("coclass zemriktamctrl"));
  EXPECT_NE(ta->wTypeFlags & TYPEFLAG_FCONTROL, 0);
  EXPECT_NE(ta->wTypeFlags & TYPEFLAG_FCANCREATE, 0);
  EXPECT_EQ(ta->cImplTypes, 1);
  coclass->ReleaseTypeAttr(ta);
  ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(U8(doc), IdlHelpBefore("coclass zemriktamctrl"));
  SysFreeString(name);
  SysFreeString(doc);
  INT flags = 0;
  ASSERT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
  // Equality, not a bit test: the interface must be the default one and carry no other flag, such
  // as the one for event sources.
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
  HREFTYPE ref = 0;
  // A class refers to its interface by a handle that is valid only in its own type info, so
  // coclass must also be the one to resolve it.
  ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
  ComPtr<ITypeInfo> defaultInterface;
  ASSERT_EQ(coclass->GetRefTypeInfo(ref, defaultInterface.Receive()), S_OK);
  ASSERT_EQ(defaultInterface->GetTypeAttr(&ta), S_OK);
  EXPECT_TRUE(IsEqualGUID(ta->guid, kIID_Izemriktamctrl));
  defaultInterface->ReleaseTypeAttr(ta);
}

// The fresh test home starts without a registration. The lookup has to follow the registry at each
// step: it fails, succeeds after registering, and fails again after unregistering, although the
// module with the type library is present throughout.
TEST(RegisteredTypeLibraryTest, LoadsOnlyWhenRegistered) {
  TestHome home;
  ComPtr<ITypeLib> lib;
  EXPECT_EQ(ZmrLoadRegisteredTypeLib(0, lib.Receive()), TYPE_E_LIBNOTREGISTERED);
  ASSERT_EQ(ZmrModule().DllRegisterServer(), S_OK);
  EXPECT_EQ(ZmrLoadRegisteredTypeLib(0, lib.Receive()), S_OK);
  ASSERT_EQ(ZmrModule().DllUnregisterServer(), S_OK);
  EXPECT_EQ(ZmrLoadRegisteredTypeLib(0, lib.Receive()), TYPE_E_LIBNOTREGISTERED);
}

}  // namespace
