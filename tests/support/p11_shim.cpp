// A PKCS #11 module for tests: passes every call on to softhsm's module (ZMR_SHIM_TARGET) and adds
// what softhsm lacks. ZMR_SHIM_TRIES=N: the token counts wrong PINs in the file
// ZMR_SHIM_COUNTER_FILE and locks after N of them, reporting the count-low and final-try flags on
// the way. ZMR_SHIM_PINPAD_PIN=P: the token has a
// protected authentication path and, asked to log in without a PIN, enters P itself.
// ZMR_SHIM_REMOVED_FILE=F: while F exists the token is gone for every open session.
// ZMR_SHIM_ABSENT_FILE=F: while F exists no slot holds a token, as when a card is out of its
// reader.
// Built with ZMR_SHIM_BROKEN it is a module whose initialisation always fails.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/pkcs11/pkcs11.h"

namespace {

CK_FUNCTION_LIST gList;
CK_FUNCTION_LIST* gReal = nullptr;
int Tries() {
  const char* v = std::getenv("ZMR_SHIM_TRIES");
  return v != nullptr && std::getenv("ZMR_SHIM_COUNTER_FILE") != nullptr ? std::atoi(v) : 0;
}

// The wrong PINs so far, kept where a real token keeps them: outside the process.
int Failures() {
  FILE* f = std::fopen(std::getenv("ZMR_SHIM_COUNTER_FILE"), "r");
  int n = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%d", &n) != 1) n = 0;
    std::fclose(f);
  }
  return n;
}
void SetFailures(int n) {
  FILE* f = std::fopen(std::getenv("ZMR_SHIM_COUNTER_FILE"), "w");
  if (f == nullptr) return;
  std::fprintf(f, "%d\n", n);
  std::fclose(f);
}
const char* PinpadPin() {
  const char* v = std::getenv("ZMR_SHIM_PINPAD_PIN");
  return v != nullptr && *v != 0 ? v : nullptr;
}
bool Removed() {
  const char* v = std::getenv("ZMR_SHIM_REMOVED_FILE");
  return v != nullptr && access(v, F_OK) == 0;
}

bool Absent() {
  const char* v = std::getenv("ZMR_SHIM_ABSENT_FILE");
  return v != nullptr && access(v, F_OK) == 0;
}

CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count) {
  if (tokenPresent == 0 || !Absent()) return gReal->C_GetSlotList(tokenPresent, list, count);
  *count = 0;
  return CKR_OK;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  if (Absent()) return CKR_TOKEN_NOT_PRESENT;
  CK_RV rv = gReal->C_GetTokenInfo(slot, info);
  if (rv != CKR_OK) return rv;
  if (int tries = Tries(); tries > 0) {
    info->flags &= ~(CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED);
    int failures = Failures();
    int left = tries - failures;
    if (left <= 0)
      info->flags |= CKF_USER_PIN_LOCKED;
    else if (left == 1)
      info->flags |= CKF_USER_PIN_FINAL_TRY;
    else if (failures > 0)
      info->flags |= CKF_USER_PIN_COUNT_LOW;
  }
  if (PinpadPin() != nullptr) info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
  return CKR_OK;
}

CK_RV Login(CK_SESSION_HANDLE s, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG len) {
  int tries = Tries();
  if (tries > 0 && Failures() >= tries) return CKR_PIN_LOCKED;
  if (pin == nullptr && PinpadPin() != nullptr) {
    pin = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(PinpadPin()));
    len = std::strlen(PinpadPin());
  }
  CK_RV rv = gReal->C_Login(s, user, pin, len);
  if (tries > 0 && rv == CKR_PIN_INCORRECT) SetFailures(Failures() + 1);
  if (tries > 0 && rv == CKR_OK) SetFailures(0);
  return rv;
}

CK_RV Initialize(void* args) {
#ifdef ZMR_SHIM_BROKEN
  (void)args;
  return CKR_DEVICE_ERROR;
#else
  return gReal->C_Initialize(args);
#endif
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE s, CK_SESSION_INFO* info) {
  return Removed() ? CKR_DEVICE_REMOVED : gReal->C_GetSessionInfo(s, info);
}

CK_RV Sign(CK_SESSION_HANDLE s, CK_BYTE* data, CK_ULONG n, CK_BYTE* sig, CK_ULONG* sigLen) {
  return Removed() ? CKR_DEVICE_REMOVED : gReal->C_Sign(s, data, n, sig, sigLen);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** out) {
  if (gReal == nullptr) {
    const char* target = std::getenv("ZMR_SHIM_TARGET");
    void* h = dlopen(target != nullptr ? target : "libsofthsm2.so", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return CKR_DEVICE_ERROR;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(h, "C_GetFunctionList"));
    if (get == nullptr || get(&gReal) != CKR_OK || gReal == nullptr) return CKR_DEVICE_ERROR;
    gList = *gReal;
    gList.C_Initialize = Initialize;
    gList.C_GetSlotList = GetSlotList;
    gList.C_GetTokenInfo = GetTokenInfo;
    gList.C_Login = Login;
    gList.C_GetSessionInfo = GetSessionInfo;
    gList.C_Sign = Sign;
  }
  *out = &gList;
  return CKR_OK;
}
