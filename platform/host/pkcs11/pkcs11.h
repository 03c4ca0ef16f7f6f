// The part of the PKCS #11 interface (Cryptoki, OASIS PKCS #11 v2.40) that the host's token support
// calls: the types, the function list in its standard order, and the constants we use. Functions
// we never call keep their place in the list as untyped slots. Linux modules use the platform's
// natural alignment and `unsigned long` for CK_ULONG.
#pragma once

extern "C" {

using CK_BYTE = unsigned char;
using CK_CHAR = unsigned char;
using CK_UTF8CHAR = unsigned char;
using CK_BBOOL = unsigned char;
using CK_ULONG = unsigned long;
using CK_FLAGS = CK_ULONG;
using CK_RV = CK_ULONG;
using CK_SLOT_ID = CK_ULONG;
using CK_SESSION_HANDLE = CK_ULONG;
using CK_OBJECT_HANDLE = CK_ULONG;
using CK_OBJECT_CLASS = CK_ULONG;
using CK_ATTRIBUTE_TYPE = CK_ULONG;
using CK_MECHANISM_TYPE = CK_ULONG;
using CK_USER_TYPE = CK_ULONG;
using CK_STATE = CK_ULONG;
using CK_CERTIFICATE_TYPE = CK_ULONG;
using CK_KEY_TYPE = CK_ULONG;

// Two bytes, so structures that start with a version have padding before their first wider member.
struct CK_VERSION {
  CK_BYTE major;
  CK_BYTE minor;
};

// With 8-byte CK_ULONG, the version and manufacturerID end at byte 34 and flags starts at 40.
// Packing the structure would shift every field from there on.
struct CK_INFO {
  CK_VERSION cryptokiVersion;
  CK_UTF8CHAR manufacturerID[32];
  CK_FLAGS flags;
  CK_UTF8CHAR libraryDescription[32];
  CK_VERSION libraryVersion;
};

struct CK_SLOT_INFO {
  // Text fields here and in the other info structures are padded with blanks and have no NUL; read
  // them by array size and trim the end.
  CK_UTF8CHAR slotDescription[64];
  CK_UTF8CHAR manufacturerID[32];
  CK_FLAGS flags;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
};

// The module fills this through a pointer, so field order and sizes are a binary contract: the
// four texts take 32 + 32 + 16 + 16 = 96 bytes, which puts flags at offset 96.
struct CK_TOKEN_INFO {
  CK_UTF8CHAR label[32];
  CK_UTF8CHAR manufacturerID[32];
  CK_UTF8CHAR model[16];
  CK_CHAR serialNumber[16];
  CK_FLAGS flags;
  // A count or memory size may be CK_UNAVAILABLE_INFORMATION, which must not be taken for a real
  // number.
  CK_ULONG ulMaxSessionCount;
  CK_ULONG ulSessionCount;
  CK_ULONG ulMaxRwSessionCount;
  CK_ULONG ulRwSessionCount;
  CK_ULONG ulMaxPinLen;
  CK_ULONG ulMinPinLen;
  CK_ULONG ulTotalPublicMemory;
  CK_ULONG ulFreePublicMemory;
  CK_ULONG ulTotalPrivateMemory;
  CK_ULONG ulFreePrivateMemory;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
  CK_CHAR utcTime[16];
};

struct CK_SESSION_INFO {
  CK_SLOT_ID slotID;
  CK_STATE state;
  CK_FLAGS flags;
  CK_ULONG ulDeviceError;
};

// One entry of a template. In a search, pValue and ulValueLen give the value to match; in
// C_GetAttributeValue, pValue is the caller's buffer and ulValueLen goes in as its size and comes
// back as the value's length. A null pValue asks for the length alone.
struct CK_ATTRIBUTE {
  CK_ATTRIBUTE_TYPE type;
  void* pValue;
  CK_ULONG ulValueLen;
};

// A mechanism without parameters, such as CKM_RSA_PKCS, has a null pParameter and length 0.
struct CK_MECHANISM {
  CK_MECHANISM_TYPE mechanism;
  void* pParameter;
  CK_ULONG ulParameterLen;
};

// The mutex callbacks are given all together or all left null. Load() in modules.cpp leaves them
// null and sets CKF_OS_LOCKING_OK, so the module locks with the system's own primitives; pReserved
// carries NSS's parameter string, or null for other modules.
struct CK_C_INITIALIZE_ARGS {
  CK_RV (*CreateMutex)(void** mutex);
  CK_RV (*DestroyMutex)(void* mutex);
  CK_RV (*LockMutex)(void* mutex);
  CK_RV (*UnlockMutex)(void* mutex);
  CK_FLAGS flags;
  void* pReserved;
};

struct CK_FUNCTION_LIST;
using CK_UNUSED_SLOT = void (*)();

// The table belongs to the module and is reached through its exported C_GetFunctionList. Calls go
// by position, so a slot added, dropped or moved makes later calls land in the wrong function.
struct CK_FUNCTION_LIST {
  CK_VERSION version;
  // Takes a CK_C_INITIALIZE_ARGS through the untyped pointer.
  CK_RV (*C_Initialize)(void* initArgs);
  CK_RV (*C_Finalize)(void* reserved);
  CK_RV (*C_GetInfo)(CK_INFO* info);
  CK_RV (*C_GetFunctionList)(CK_FUNCTION_LIST** list);
  // Called with null slots it only sets count; a second call with an array fills it, count then
  // being the capacity on entry.
  CK_RV (*C_GetSlotList)(CK_BBOOL tokenPresent, CK_SLOT_ID* slots, CK_ULONG* count);
  CK_RV (*C_GetSlotInfo)(CK_SLOT_ID slot, CK_SLOT_INFO* info);
  CK_RV (*C_GetTokenInfo)(CK_SLOT_ID slot, CK_TOKEN_INFO* info);
  CK_RV (*C_GetMechanismList)(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count);
  // Four pointers, not one: with 8-byte pointers the table starts at offset 8, these are slots 8
  // to 11, and C_OpenSession lands at 8 + 12 * 8 = 104.
  CK_UNUSED_SLOT C_GetMechanismInfo, C_InitToken, C_InitPIN, C_SetPIN;
  CK_RV(*C_OpenSession)
  (CK_SLOT_ID slot, CK_FLAGS flags, void* application, void* notify, CK_SESSION_HANDLE* session);
  CK_RV (*C_CloseSession)(CK_SESSION_HANDLE session);
  CK_UNUSED_SLOT C_CloseAllSessions;
  CK_RV (*C_GetSessionInfo)(CK_SESSION_HANDLE session, CK_SESSION_INFO* info);
  CK_UNUSED_SLOT C_GetOperationState, C_SetOperationState;
  // A null pin with length 0 leaves the PIN entry to the token's own keypad or reader. The pin is
  // counted, not NUL-terminated.
  CK_RV (*C_Login)(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG pinLen);
  CK_RV (*C_Logout)(CK_SESSION_HANDLE session);
  CK_UNUSED_SLOT C_CreateObject, C_CopyObject, C_DestroyObject, C_GetObjectSize;
  CK_RV(*C_GetAttributeValue)
  (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attrs, CK_ULONG count);
  CK_UNUSED_SLOT C_SetAttributeValue;
  // Starts a search that C_FindObjects reads in batches until count is 0. C_FindObjectsFinal must
  // end it before the session can start another.
  CK_RV (*C_FindObjectsInit)(CK_SESSION_HANDLE session, CK_ATTRIBUTE* attrs, CK_ULONG count);
  CK_RV(*C_FindObjects)
  (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG max, CK_ULONG* count);
  CK_RV (*C_FindObjectsFinal)(CK_SESSION_HANDLE session);
  CK_UNUSED_SLOT C_EncryptInit, C_Encrypt, C_EncryptUpdate, C_EncryptFinal;
  CK_UNUSED_SLOT C_DecryptInit, C_Decrypt, C_DecryptUpdate, C_DecryptFinal;
  CK_UNUSED_SLOT C_DigestInit, C_Digest, C_DigestUpdate, C_DigestKey, C_DigestFinal;
  CK_RV (*C_SignInit)(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
  // Needs a successful C_SignInit first. A null signature returns the length and keeps the
  // operation active, as CKR_BUFFER_TOO_SMALL does; other outcomes end it.
  CK_RV(*C_Sign)
  (CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLen, CK_BYTE* signature,
   CK_ULONG* signatureLen);
  CK_UNUSED_SLOT C_SignUpdate, C_SignFinal, C_SignRecoverInit, C_SignRecover;
  CK_UNUSED_SLOT C_VerifyInit, C_Verify, C_VerifyUpdate, C_VerifyFinal, C_VerifyRecoverInit,
      C_VerifyRecover;
  CK_UNUSED_SLOT C_DigestEncryptUpdate, C_DecryptDigestUpdate, C_SignEncryptUpdate,
      C_DecryptVerifyUpdate;
  CK_UNUSED_SLOT C_GenerateKey, C_GenerateKeyPair, C_WrapKey, C_UnwrapKey, C_DeriveKey;
  CK_UNUSED_SLOT C_SeedRandom, C_GenerateRandom, C_GetFunctionStatus, C_CancelFunction;
  CK_UNUSED_SLOT C_WaitForSlotEvent;
};

using CK_C_GetFunctionList = CK_RV (*)(CK_FUNCTION_LIST** list);

}  // extern "C"

constexpr CK_BBOOL CK_TRUE = 1;
constexpr CK_BBOOL CK_FALSE = 0;
// Also stands in ulValueLen after C_GetAttributeValue when an attribute is missing or may not be
// read, so check for it before using the length as a size.
constexpr CK_ULONG CK_UNAVAILABLE_INFORMATION = ~0UL;

constexpr CK_RV CKR_OK = 0x000;
constexpr CK_RV CKR_CANCEL = 0x001;
constexpr CK_RV CKR_HOST_MEMORY = 0x002;
constexpr CK_RV CKR_SLOT_ID_INVALID = 0x003;
constexpr CK_RV CKR_ARGUMENTS_BAD = 0x007;
constexpr CK_RV CKR_DEVICE_ERROR = 0x030;
constexpr CK_RV CKR_DEVICE_MEMORY = 0x031;
constexpr CK_RV CKR_DEVICE_REMOVED = 0x032;
constexpr CK_RV CKR_FUNCTION_CANCELED = 0x050;
constexpr CK_RV CKR_PIN_INCORRECT = 0x0A0;
constexpr CK_RV CKR_PIN_INVALID = 0x0A1;
constexpr CK_RV CKR_PIN_LEN_RANGE = 0x0A2;
constexpr CK_RV CKR_PIN_EXPIRED = 0x0A3;
constexpr CK_RV CKR_PIN_LOCKED = 0x0A4;
constexpr CK_RV CKR_SESSION_CLOSED = 0x0B0;
constexpr CK_RV CKR_SESSION_HANDLE_INVALID = 0x0B3;
constexpr CK_RV CKR_TOKEN_NOT_PRESENT = 0x0E0;
constexpr CK_RV CKR_TOKEN_NOT_RECOGNIZED = 0x0E1;
// Login belongs to the application and token, not to one session, so another session's login can
// cause this.
constexpr CK_RV CKR_USER_ALREADY_LOGGED_IN = 0x100;
constexpr CK_RV CKR_USER_NOT_LOGGED_IN = 0x101;
constexpr CK_RV CKR_USER_PIN_NOT_INITIALIZED = 0x102;
constexpr CK_RV CKR_BUFFER_TOO_SMALL = 0x150;
// Load() accepts this as usable but does not list the module for finalising, since someone else
// initialised it.
constexpr CK_RV CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191;

// CK_C_INITIALIZE_ARGS flags
constexpr CK_FLAGS CKF_OS_LOCKING_OK = 0x002;
// CK_SLOT_INFO flags
constexpr CK_FLAGS CKF_TOKEN_PRESENT = 0x001;
// CK_TOKEN_INFO flags
constexpr CK_FLAGS CKF_LOGIN_REQUIRED = 0x004;
// The PIN is entered on the device, so C_Login gets a null pin.
constexpr CK_FLAGS CKF_PROTECTED_AUTHENTICATION_PATH = 0x100;
constexpr CK_FLAGS CKF_USER_PIN_COUNT_LOW = 0x10000;
// One more wrong PIN locks the token.
constexpr CK_FLAGS CKF_USER_PIN_FINAL_TRY = 0x20000;
constexpr CK_FLAGS CKF_USER_PIN_LOCKED = 0x40000;
// C_OpenSession flags
constexpr CK_FLAGS CKF_SERIAL_SESSION = 0x004;

// These two are the states with the normal user logged in, read-only and read-write.
constexpr CK_STATE CKS_RO_USER_FUNCTIONS = 1;
constexpr CK_STATE CKS_RW_USER_FUNCTIONS = 3;

constexpr CK_USER_TYPE CKU_USER = 1;
// Logs in again for a single operation, after C_SignInit, when the key has
// CKA_ALWAYS_AUTHENTICATE.
constexpr CK_USER_TYPE CKU_CONTEXT_SPECIFIC = 2;

constexpr CK_OBJECT_CLASS CKO_CERTIFICATE = 1;
constexpr CK_OBJECT_CLASS CKO_PUBLIC_KEY = 2;
constexpr CK_OBJECT_CLASS CKO_PRIVATE_KEY = 3;
constexpr CK_CERTIFICATE_TYPE CKC_X_509 = 0;
constexpr CK_KEY_TYPE CKK_RSA = 0;

constexpr CK_ATTRIBUTE_TYPE CKA_CLASS = 0x000;
constexpr CK_ATTRIBUTE_TYPE CKA_LABEL = 0x003;
constexpr CK_ATTRIBUTE_TYPE CKA_VALUE = 0x011;
constexpr CK_ATTRIBUTE_TYPE CKA_CERTIFICATE_TYPE = 0x080;
constexpr CK_ATTRIBUTE_TYPE CKA_KEY_TYPE = 0x100;
// By convention the same bytes on a certificate and its private key, which is how the two are
// paired.
constexpr CK_ATTRIBUTE_TYPE CKA_ID = 0x102;
constexpr CK_ATTRIBUTE_TYPE CKA_ALWAYS_AUTHENTICATE = 0x202;

// Pads and signs the input as given, so the caller supplies the encoded DigestInfo;
// CKM_SHA1_RSA_PKCS takes the message and hashes it itself.
constexpr CK_MECHANISM_TYPE CKM_RSA_PKCS = 0x001;
constexpr CK_MECHANISM_TYPE CKM_SHA1_RSA_PKCS = 0x006;
