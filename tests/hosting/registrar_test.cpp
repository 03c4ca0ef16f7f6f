// The registrar over the host registry: registration, removal rules, replacements, and scripts
// that must be refused before anything is written.
#include "hosting/registrar.h"

#include <gtest/gtest.h>

#include <cctype>

#include "platform/host/base/fault.h"
#include "tests/hosting/hosting_test_util.h"
#include "tests/support/test_home.h"

namespace {

class RegistrarTest : public ::testing::Test {
 protected:
  // The file in the test home that holds the registry's content as text, so a test can compare the
  // whole registry before and after a call.
  std::string RegistryFile() const { return home.Root() + "/registry.txt"; }
  TestHome home;
};

struct MalformedCase {
  const char* what;
  const char* script;
};

// Most scripts open with a valid entry before the mistake, so code that wrote while still parsing
// would leave a key behind. The number 4294967296 is 2^32, one more than a DWORD holds, and '123'
// has three hex digits, which do not make whole bytes.
const MalformedCase kMalformed[] = {
    {"unterminated text", "HKCR { 'good' = s 'x' \n 'bad = s 'y' }"},
    {"missing closing brace", "HKCR { a = s 'x' { b = s 'y' }"},
    {"unknown root", "HKXX { a = s 'x' }"},
    {"unknown value type", "HKCR { a = s 'x' b = q 'y' }"},
    {"value without text", "HKCR { a = s }"},
    {"val outside a key", "HKCR { val v = s 'x' }"},
    {"unknown replacement", "HKCR { a = s '%NOPE%' }"},
    {"unclosed replacement", "HKCR { a = s '%MODULE' }"},
    {"bad number", "HKCR { a = d '12x' }"},
    {"number above 32 bits", "HKCR { a = d '4294967296' }"},
    {"odd binary", "HKCR { a = b '123' }"},
    {"backslash in a key name", "HKCR { 'a\\b' = s 'x' }"},
    {"brace where a name goes", "HKCR { { } }"},
    {"text after the last block", "HKCR { a = s 'x' } trailing"},
};

class MalformedScriptTest : public RegistrarTest,
                            public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedScriptTest, FailsAndWritesNothing) {
  // Something is already registered; a refused script leaves it byte for byte.
  ZmrRegistrar setup;
  // The comparison needs content to start from: with an empty registry, a refused script that
  // wiped the file could pass unnoticed.
  ASSERT_EQ(setup.RegisterScript("HKCR { Existing = s 'kept' }"), S_OK);
  const std::string before = ReadText(RegistryFile());
  // Unregistering has to parse the whole script first as well, or a mistake near its end would
  // leave half of the keys removed.
  for (bool doRegister : {true, false}) {
    SCOPED_TRACE(doRegister ? "register" : "unregister");
    ZmrRegistrar registrar;
    // MODULE is defined so that '%NOPE%' fails for its unknown name and '%MODULE' only for its
    // missing closing percent sign.
    ASSERT_EQ(registrar.AddReplacement(ZW("MODULE"), ZW("/x")), S_OK);
    const HRESULT hr = doRegister ? registrar.RegisterScript(GetParam().script)
                                  : registrar.UnregisterScript(GetParam().script);
    EXPECT_EQ(hr, kZmrRegistrarSyntaxError);
    EXPECT_EQ(ReadText(RegistryFile()), before);
  }
  // These are the keys that the valid openings of the scripts would have created: "good" in the
  // first case, "a" in most others.
  EXPECT_FALSE(KeyExists("a"));
  EXPECT_FALSE(KeyExists("good"));
}

// GoogleTest finds this overload through the argument's type and prints the description instead of
// the struct's raw bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.what; }

INSTANTIATE_TEST_SUITE_P(Scripts, MalformedScriptTest, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p != 0; ++p) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "bad number" becomes "bad_number". Two
                             // descriptions that differ only in punctuation would collide. The
                             // cast is needed because isalnum is undefined for a negative char.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST_F(RegistrarTest, ReplacementsQuotesAndValueTypes) {
  ZmrRegistrar registrar;
  // %MODULE% arrives with its single quotes doubled, as the module prepares it.
  ASSERT_EQ(registrar.AddReplacement(ZW("Module"), ZW("/tmp/it''s/lib.so")), S_OK);
  // The name was added as "Module" and is used as %module%, so lookup ignores case. Inside quotes
  // '' stands for one quote and %% for one percent sign, and a d value may be written in hex.
  ASSERT_EQ(registrar.RegisterScript("HKCR\n{\n  'Key A' = s '%module%, 102'\n  {\n"
                                     "    val Named = s '100%% sure'\n    Sub = d '0x10'\n"
                                     "    Bin = b '00ff'\n  }\n  {BRACED-NAME} = s 'b'\n}\n"),
            S_OK);
  std::string value;
  ASSERT_TRUE(ReadValue("Key A", "", &value));
  EXPECT_EQ(value, "/tmp/it's/lib.so, 102");
  ASSERT_TRUE(ReadValue("Key A", "Named", &value));
  EXPECT_EQ(value, "100% sure");
  // A brace directly followed by a name starts a key name here, while a brace standing alone opens
  // a block.
  EXPECT_TRUE(KeyExists("{BRACED-NAME}"));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, ZW("Key A\\Sub"), 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, number = 0, size = sizeof number;
  // The null value name asks for the key's default value, which is where "Sub = d '0x10'" puts its
  // number. The size goes in as the room available, so it must be set before the call.
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(number, 16u);
  RegCloseKey(key);
}

TEST_F(RegistrarTest, RemovalKeepsNoRemoveAndForeignSubkeys) {
  // One script holds the three kinds of key: NoRemove, plain and ForceRemove. Each has a child of
  // its own, so removal of content and removal of the key can be told apart.
  const char* script =
      "HKCR { NoRemove Shared { Mine = s 'x' { val V = s 'v' } } "
      "Owned = s 'o' { Child = s 'c' } ForceRemove Forced { Inner = s 'i' } }";
  ZmrRegistrar registrar;
  ASSERT_EQ(registrar.RegisterScript(script), S_OK);
  // Others add to what the script wrote.
  ZmrRegistrar other;
  // Written through a second script, these subkeys are unknown to the first one, which is what
  // makes them foreign when it is unregistered.
  ASSERT_EQ(other.RegisterScript("HKCR { Shared { Theirs = s 't' } Owned { Foreign = s 'f' } "
                                 "Forced { Extra = s 'e' } }"),
            S_OK);
  ASSERT_EQ(registrar.UnregisterScript(script), S_OK);
  EXPECT_TRUE(KeyExists("Shared"));  // NoRemove: only its content goes
  EXPECT_FALSE(KeyExists("Shared\\Mine"));
  EXPECT_TRUE(KeyExists("Shared\\Theirs"));  // not the script's
  EXPECT_FALSE(KeyExists("Owned\\Child"));
  EXPECT_TRUE(KeyExists("Owned\\Foreign"));  // so Owned stays for it
  EXPECT_FALSE(KeyExists("Forced\\Inner"));  // what the script wrote goes,
  EXPECT_TRUE(KeyExists("Forced\\Extra"));   // what others added stays, and with it the key
  // Without the foreign subkey the key itself goes.
  ZmrRegistrar cleanup;
  // Only Foreign was left under Owned. This script names both, so the child goes first and Owned,
  // now empty, follows.
  ASSERT_EQ(cleanup.UnregisterScript("HKCR { Owned { Foreign = s 'f' } }"), S_OK);
  EXPECT_FALSE(KeyExists("Owned"));
}

TEST_F(RegistrarTest, ForceRemoveRebuildsOnRegister) {
  ZmrRegistrar registrar;
  ASSERT_EQ(registrar.RegisterScript("HKCR { ForceRemove K = s '1' { A = s 'a' } }"), S_OK);
  ASSERT_EQ(registrar.RegisterScript("HKCR { K { Stale = s 's' } }"), S_OK);
  // Registering with ForceRemove deletes K with everything below it before writing, so Stale goes
  // although this script does not name it. Unregistering is milder: there a foreign subkey
  // survives.
  ASSERT_EQ(registrar.RegisterScript("HKCR { ForceRemove K = s '2' { A = s 'a' } }"), S_OK);
  EXPECT_FALSE(KeyExists("K\\Stale"));
  std::string value;
  ASSERT_TRUE(ReadValue("K", "", &value));
  EXPECT_EQ(value, "2");
}

TEST_F(RegistrarTest, RegistryFailureIsReturnedAsWin32Result) {
  ZmrRegistrar registrar;
  // The last argument lets one call through before the error: First is created and Second meets
  // the failure.
  ZmrFailNextCall("RegCreateKeyExW", ERROR_ACCESS_DENIED, 1);
  // A Win32 error code goes into the low 16 bits of 0x80070000. ERROR_ACCESS_DENIED is 5, which
  // gives 0x80070005.
  EXPECT_EQ(registrar.RegisterScript("HKCR { First = s '1' Second = s '2' }"),
            static_cast<HRESULT>(0x80070005u));
  ZmrClearFaults();
  EXPECT_TRUE(KeyExists("First"));  // what was written before the failure stays
  EXPECT_FALSE(KeyExists("Second"));
}

}  // namespace
