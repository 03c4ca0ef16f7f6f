// RegDeleteTreeW over the host registry: a key goes with everything below it; with no subkey
// named, what is below the key goes and the key stays.
#include <gtest/gtest.h>

#include "platform/win.h"
#include "tests/support/test_home.h"

namespace {

// Builds small key trees under HKEY_CURRENT_USER, deletes parts of them and probes by path what is
// left. A key counts as absent when opening it fails for any reason, and the helpers close the
// handles they open.
bool Exists(const WCHAR* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A failed ASSERT here leaves only this helper; the calling test goes on.
void Create(const WCHAR* path) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  const DWORD one = 1;
  ASSERT_EQ(
      RegSetValueExW(key, ZW("v"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
      ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(RegistryHost, DeleteTreeTakesTheSubtree) {
  TestHome home;
  Create(ZW("T"));
  // One call also makes the keys on the way, T\A and T\A\B.
  Create(ZW("T\\A\\B\\C"));
  Create(ZW("T\\A\\D"));
  Create(ZW("T\\Kept"));

  // The path is in lower case on purpose: key names match regardless of case.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, ZW("t\\a")), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(ZW("T\\A")));
  EXPECT_TRUE(Exists(ZW("T\\Kept")));
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, ZW("T\\A")), ERROR_FILE_NOT_FOUND);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, ZW("T"), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(key, nullptr), ERROR_SUCCESS);
  DWORD size = 0;
  // The value that Create put in T itself is gone as well, though T stays.
  EXPECT_EQ(RegQueryValueExW(key, ZW("v"), nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  EXPECT_TRUE(Exists(ZW("T")));
  EXPECT_FALSE(Exists(ZW("T\\Kept")));
}

}  // namespace
