#include "certificates/serial.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "certificates/cert_handles.h"
#include "encoding/text_conv.h"
#include "interface/error_codes.h"
#include "interface/sign_state.h"

namespace {

// The buffer a serial hex is first formatted into; longer ones are fetched again, whole.
constexpr std::int32_t kHexSlot = 256;

// The text names the serial when it is a leading part of the hex, or of the hex less its first
// character; a text longer than what it is compared with never matches.
bool SerialMatches(const std::string& hex, const char* text, std::size_t m) {
  if (hex.size() >= m && std::memcmp(hex.data(), text, m) == 0) return true;
  return hex.size() >= m + 1 && std::memcmp(hex.data() + 1, text, m) == 0;
}

// The encoding of the certificate last chosen, which tells it from others with its serial.
std::vector<BYTE>& ChosenCertDer() {
  static std::vector<BYTE> der;
  return der;
}

bool SameEncoding(PCCERT_CONTEXT context, const std::vector<BYTE>& der) {
  return context->cbCertEncoded == der.size() &&
         std::equal(der.begin(), der.end(), context->pbCertEncoded);
}

}  // namespace

std::int32_t GetSerialHex(PCCERT_CONTEXT context, char* buffer, std::int32_t capacity) {
  if (context == nullptr || buffer == nullptr || context->pCertInfo == nullptr) {
    return -ZMR_E_MISSING;
  }
  if (capacity > 0) std::memset(buffer, 0, static_cast<std::size_t>(capacity));
  const CRYPT_INTEGER_BLOB& serial = context->pCertInfo->SerialNumber;
  const DWORD n = serial.cbData;
  if (n == 0 || serial.pbData == nullptr) return -ZMR_E_MISSING;
  if (n > (INT32_MAX - 1) / 2) return -ZMR_E_NO_MEMORY;
  const std::size_t length = 2 * static_cast<std::size_t>(n);
  // A lookup formats every certificate of the store: serials that fit a slot need no heap.
  char local[kHexSlot];
  std::unique_ptr<char[]> heap;
  char* work = local;
  if (length + 1 > sizeof local) {
    heap.reset(new (std::nothrow) char[length + 1]);
    if (heap == nullptr) return -ZMR_E_NO_MEMORY;
    work = heap.get();
  }
  static const char kDigits[] = "0123456789abcdef";
  // The platform keeps the serial least significant byte first; the text starts with the most.
  for (DWORD i = 0; i < n; ++i) {
    const BYTE b = serial.pbData[n - 1 - i];
    work[2 * i] = kDigits[b >> 4];
    work[2 * i + 1] = kDigits[b & 0x0F];
  }
  work[length] = 0;
  if (capacity > 0 && length + 1 <= static_cast<std::size_t>(capacity)) {
    std::memcpy(buffer, work, length + 1);
  }
  return static_cast<std::int32_t>(length);
}

std::int32_t GetSerialHexString(PCCERT_CONTEXT context, std::string& hex) {
  hex.clear();
  char slot[kHexSlot];
  std::int32_t length = GetSerialHex(context, slot, kHexSlot);
  if (length < 0) return length;
  if (length < kHexSlot) {
    hex.assign(slot, static_cast<std::size_t>(length));
    return length;
  }
  std::string whole(static_cast<std::size_t>(length) + 1, '\0');
  length = GetSerialHex(context, whole.data(), static_cast<std::int32_t>(whole.size()));
  if (length < 0) return length;
  whole.resize(static_cast<std::size_t>(length));
  hex = std::move(whole);
  return length;
}

ScopedPCCERT_CONTEXT FindCertBySerial(BSTR text) {
  std::unique_ptr<char[]> wanted = BstrToAnsi(text);
  if (wanted == nullptr || wanted[0] == 0) return ScopedPCCERT_CONTEXT();
  ScopedHCERTSTORE store = OpenMyStore();
  if (!store) {
    SignState.nLastError = ZMR_E_STORE_OPEN;
    return ScopedPCCERT_CONTEXT();
  }
  const std::size_t m = std::strlen(wanted.get());
  StoreWalk walk(store.Get());
  std::string hex;
  while (PCCERT_CONTEXT candidate = walk.Next()) {
    if (GetSerialHexString(candidate, hex) < 0) continue;
    if (SerialMatches(hex, wanted.get(), m)) return walk.Keep();
  }
  return ScopedPCCERT_CONTEXT();
}

void RememberChosenCert(PCCERT_CONTEXT chosen) {
  std::vector<BYTE>& der = ChosenCertDer();
  der.clear();
  if (chosen != nullptr && chosen->pbCertEncoded != nullptr) {
    der.assign(chosen->pbCertEncoded, chosen->pbCertEncoded + chosen->cbCertEncoded);
  }
}

ScopedPCCERT_CONTEXT FindRememberedCert(const std::string& serialHex) {
  if (serialHex.empty()) return ScopedPCCERT_CONTEXT();
  ScopedHCERTSTORE store = OpenMyStore();
  if (!store) {
    SignState.nLastError = ZMR_E_STORE_OPEN;
    return ScopedPCCERT_CONTEXT();
  }
  // The chosen certificate counts only while the remembered serial is still its own.
  const std::vector<BYTE>& chosen = ChosenCertDer();
  bool knowChosen = false;
  if (!chosen.empty()) {
    ScopedPCCERT_CONTEXT context(CertCreateCertificateContext(
        X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, chosen.data(), static_cast<DWORD>(chosen.size())));
    std::string hex;
    knowChosen = context && GetSerialHexString(context.Get(), hex) >= 0 && hex == serialHex;
  }
  StoreWalk walk(store.Get());
  std::string hex;
  while (PCCERT_CONTEXT candidate = walk.Next()) {
    if (GetSerialHexString(candidate, hex) < 0 || hex != serialHex) continue;
    if (knowChosen && !SameEncoding(candidate, chosen)) continue;
    return walk.Keep();
  }
  return ScopedPCCERT_CONTEXT();
}
