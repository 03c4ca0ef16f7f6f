/*
 * Holds the method table and the identifiers against the IDL text they must agree with. The
 * fixture reads the IDL before each of its tests, Block and AttributesBefore cut pieces out of it
 * by plain text search, and ParseMethods turns the interface body into records that are compared
 * with kZmrMethods entry by entry. GUID constants are formatted as text and looked for in the
 * attribute lists. Result types and the lookup by name are checked without the IDL.
 */
#include "interface/dispatch_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "interface/identifiers.h"

namespace {

// Attributes and type are stored without any white space, so "out, retval" is kept as "out,retval"
// and "VARIANT *" as "VARIANT*".
struct IdlParam {
  std::string attributes;
  std::string type;
  std::string name;
};

// params includes the closing ret parameter, which the table does not count, so it is one longer
// than paramCount.
struct IdlMethod {
  int dispid;
  std::string helpString;
  std::string name;
  std::vector<IdlParam> params;
};

std::string Squeeze(std::string s) {
  std::string out;
  for (char c : s) {
    // The cast matters because isspace is undefined for negative char values, which UTF-8 bytes
    // can be.
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

// A file that cannot be opened gives an empty string, which SetUp reports as a failure.
std::string ReadIdl() {
  std::ifstream in(ZMR_IDL_PATH, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The body of the first block "<keyword> <name> ... { ... };" after its attribute list.
std::string Block(const std::string& idl, const std::string& head) {
  const std::size_t at = idl.find(head);
  if (at == std::string::npos) return {};
  const std::size_t open = idl.find('{', at);
  // The block ends at the first "};" after its opening brace, so it must not contain a nested one.
  const std::size_t close = idl.find("};", open);
  return idl.substr(open + 1, close - open - 1);
}

// The attribute list "[ ... ]" that stands right before head.
std::string AttributesBefore(const std::string& idl, const std::string& head) {
  const std::size_t at = idl.find(head);
  if (at == std::string::npos) return {};
  // Both searches run backwards from head, so the nearest list is taken. This works as long as the
  // list has no brackets inside it.
  const std::size_t close = idl.rfind(']', at);
  const std::size_t open = idl.rfind('[', close);
  return idl.substr(open, close - open + 1);
}

std::vector<IdlMethod> ParseMethods(const std::string& body) {
  // The groups are the DISPID, the help string, the method name and the parameter text up to the
  // first ')'. A method written in another form is skipped silently; the comparison with
  // kZmrMethodCount is what reveals it.
  static const std::regex method(
      R"re(\[\s*id\((\d+)\)\s*,\s*helpstring\("([^"]*)"\)\s*\]\s*HRESULT\s+(\w+)\s*\(([^)]*)\)\s*;)re");
  // "[out, retval] VARIANT* ret" splits into "out, retval", "VARIANT*" and "ret". The type group
  // can also take in trailing blanks, which is why it goes through Squeeze.
  static const std::regex param(R"re(\[([^\]]*)\]\s*([A-Za-z_]\w*\s*\**)\s*(\w+))re");
  std::vector<IdlMethod> methods;
  for (std::sregex_iterator m(body.begin(), body.end(), method), end; m != end; ++m) {
    IdlMethod parsed{std::stoi((*m)[1]), (*m)[2], (*m)[3], {}};
    // This needs to be a named string: the iterator below and its matches point into it.
    const std::string params = (*m)[4];
    for (std::sregex_iterator p(params.begin(), params.end(), param); p != end; ++p) {
      parsed.params.push_back({Squeeze((*p)[1]), Squeeze((*p)[2]), (*p)[3]});
    }
    methods.push_back(parsed);
  }
  return methods;
}

// Gives upper-case hex, so callers pass the IDL text through Upper before searching. The 36
// characters and the terminator fit into the 40 bytes.
std::string GuidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class IdlTest : public testing::Test {
 protected:
  void SetUp() override {
    m_idl = ReadIdl();
    // A fatal failure in SetUp keeps the test body from running on an empty text.
    ASSERT_FALSE(m_idl.empty()) << "cannot read " << ZMR_IDL_PATH;
  }
  std::string m_idl;
};

TEST_F(IdlTest, DispatchTableMatchesTheInterfaceDefinition) {
  const std::vector<IdlMethod> idl =
      ParseMethods(Block(m_idl, "interface Izemriktamctrl : IDispatch"));
  // Has to be fatal, because the loop indexes idl by the table's count.
  ASSERT_EQ(idl.size(), kZmrMethodCount);
  for (std::size_t i = 0; i < kZmrMethodCount; ++i) {
    const ZmrMethodInfo& table = kZmrMethods[i];
    const IdlMethod& def = idl[i];
    SCOPED_TRACE(def.name);
    EXPECT_EQ(def.dispid, static_cast<int>(i + 1)) << "methods stand in DISPID order";
    EXPECT_EQ(table.dispid, def.dispid);
    EXPECT_EQ(std::string(table.name), def.name);
    EXPECT_EQ(std::string(table.helpString), def.helpString);
    EXPECT_EQ(def.helpString, "method " + def.name);
    // The extra one is ret. Stopping here on a mismatch also keeps params[k] in range and
    // guarantees that back() has an element.
    ASSERT_EQ(table.paramCount + 1, def.params.size());
    for (std::size_t k = 0; k < table.paramCount; ++k) {
      EXPECT_EQ(def.params[k].attributes, "in");
      EXPECT_EQ(std::string(table.params[k].name), def.params[k].name);
      // Any type other than Bstr is expected to be LONG, so a third parameter type would need a
      // case of its own here.
      EXPECT_EQ(table.params[k].type == ZmrParamType::Bstr ? "BSTR" : "LONG", def.params[k].type);
    }
    const IdlParam& ret = def.params.back();
    EXPECT_EQ(ret.attributes, "out,retval");
    EXPECT_EQ(ret.type, "VARIANT*");
    EXPECT_EQ(ret.name, "ret");
  }
}

// What each method leaves in ret, as the interface's result table gives it.
TEST(DispatchTable, ResultTypes) {
  // Entries stand in DISPID order: index 12 is DISPID 13, Zmr_GetVersion, with VT_I4. If the table
  // grows and this list does not, the new method is compared with 0, VT_EMPTY.
  const VARTYPE expected[kZmrMethodCount] = {VT_BSTR, VT_BSTR, VT_I4,   VT_I4,  VT_BSTR, VT_BSTR,
                                             VT_BSTR, VT_BSTR, VT_BSTR, VT_I4,  VT_I4,   VT_BSTR,
                                             VT_I4,   VT_BSTR, VT_BSTR, VT_BSTR};
  for (std::size_t i = 0; i < kZmrMethodCount; ++i) {
    SCOPED_TRACE(kZmrMethods[i].name);
    EXPECT_EQ(kZmrMethods[i].retType, expected[i]);
  }
}

TEST_F(IdlTest, InterfaceAttributesAndIdentifiers) {
  const std::string attrs = AttributesBefore(m_idl, "interface Izemriktamctrl : IDispatch");
  for (const char* a : {"object", "dual", "nonextensible", "oleautomation"}) {
    EXPECT_NE(attrs.find(a), std::string::npos) << a;
  }
  // The escaped bytes are two characters in UTF-8, so the IDL has to be stored in that encoding.
  EXPECT_NE(attrs.find("helpstring(\"Izemriktamctrl \xE6\x8E\xA5\xE5\x8F\xA3\")"),
            std::string::npos);
  EXPECT_NE(Upper(attrs).find("UUID(" + GuidText(kIID_Izemriktamctrl) + ")"), std::string::npos);

  const std::string lib = AttributesBefore(m_idl, "library zemrik_tam_acxLib");
  EXPECT_NE(Upper(lib).find("UUID(" + GuidText(kLIBID_zemrik_tam_acxLib) + ")"), std::string::npos);
  EXPECT_NE(lib.find("version(1.0)"), std::string::npos);

  const std::string coclass = AttributesBefore(m_idl, "coclass zemriktamctrl");
  EXPECT_NE(Upper(coclass).find("UUID(" + GuidText(kCLSID_zemriktamctrl) + ")"), std::string::npos);
  // With white space removed the body must match exactly, so a second interface in the coclass
  // would fail here.
  EXPECT_EQ(Squeeze(Block(m_idl, "coclass zemriktamctrl")), "[default]interfaceIzemriktamctrl;");
}

struct LookupCase {
  const char* name;
  DISPID dispid;  // 0 when not found
};

// "Zmr_CreatHash" is the real spelling, so the corrected one must not be found. A name one letter
// short or one too long rules out prefix matching, and "zmr_getversion" must give 13 although the
// longer name of 16 begins with it.
const LookupCase kLookups[] = {
    {"Zmr_GetVersion", 13},    {"zmr_getversion", 13},
    {"ZMR_GETVERSION_EX", 16}, {"Zmr_Sign", 4},
    {"Zmr_Sign_Ex", 11},       {"Zmr_CreatHash", 8},
    {"Zmr_CreateHash", 0},     {"Zmr_GetVersio", 0},
    {"Zmr_GetVersionX", 0},    {"", 0},
};

TEST(DispatchTable, FindsMethodsByNameIgnoringCase) {
  for (const LookupCase& c : kLookups) {
    SCOPED_TRACE(c.name);
    const ZmrMethodInfo* m = FindZmrMethod(c.name);
    if (c.dispid == 0) {
      EXPECT_EQ(m, nullptr);
    } else {
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->dispid, c.dispid);
    }
  }
  EXPECT_EQ(FindZmrMethod(nullptr), nullptr);
}

}  // namespace
