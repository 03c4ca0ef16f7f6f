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
#include "platform/serial_lookup.h"

namespace {

// The buffer a serial hex is first formatted into; longer ones are fetched again, whole.
constexpr std::int32_t kHexSlot = 256;

// The value of a lower-case hex digit, or -1: serial hex holds no other character.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Leading digits of a serial hex, held as the bytes they fall in, so that the store compares a
// certificate's serial bytes where they lie instead of writing its text. Any digit matches the
// first `skip` ones.
class SerialPrefix {
 public:
  // False when text holds a character that no serial hex does: nothing matches then.
  bool Assign(const char* text, std::size_t m, std::size_t skip) {
    const std::size_t digits = skip + m;
    m_bytes.assign((digits + 1) / 2, 0);
    m_masks.assign(m_bytes.size(), 0xFF);
    for (std::size_t i = 0; i < m; ++i) {
      const int v = DigitValue(text[i]);
      if (v < 0) return false;
      const std::size_t at = skip + i;
      m_bytes[at / 2] |= static_cast<BYTE>(at % 2 == 0 ? v << 4 : v);
    }
    for (std::size_t at = 0; at < skip; ++at) {
      m_masks[at / 2] &= static_cast<BYTE>(at % 2 == 0 ? 0x0F : 0xF0);
    }
    if (digits % 2 != 0) m_masks.back() &= 0xF0;
    return true;
  }

  // The serials whose hex begins with these digits; a serial too short for them is not one.
  ZmrSerialPattern Pattern() const {
    return {m_bytes.data(), m_masks.data(), static_cast<DWORD>(m_bytes.size())};
  }

 private:
  std::vector<BYTE> m_bytes;
  std::vector<BYTE> m_masks;
};

// What a serial hex can be read back from: every byte written, so even length and lower case;
// nothing else names a whole serial.
bool SerialOfHex(const std::string& hex, std::vector<BYTE>* littleEndian) {
  if (hex.empty() || hex.size() % 2 != 0) return false;
  littleEndian->resize(hex.size() / 2);
  for (std::size_t i = 0; i < littleEndian->size(); ++i) {
    const int high = DigitValue(hex[2 * i]);
    const int low = DigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*littleEndian)[littleEndian->size() - 1 - i] = static_cast<BYTE>(high << 4 | low);
  }
  return true;
}

bool SameSerial(const CRYPT_INTEGER_BLOB& serial, const std::vector<BYTE>& littleEndian) {
  return serial.pbData != nullptr && serial.cbData == littleEndian.size() &&
         std::memcmp(serial.pbData, littleEndian.data(), littleEndian.size()) == 0;
}

// The certificate last chosen: its encoding tells it from others with its serial, and its serial
// (least significant byte first) tells whether the remembered text is still its own.
struct ChosenCert {
  std::vector<BYTE> der;
  std::vector<BYTE> serial;
  std::vector<BYTE> issuer;
};
ChosenCert& Chosen() {
  static ChosenCert chosen;
  return chosen;
}

bool SameEncoding(PCCERT_CONTEXT context, const std::vector<BYTE>& der) {
  return context->cbCertEncoded == der.size() &&
         std::equal(der.begin(), der.end(), context->pbCertEncoded);
}

// Serials that GetSerialHex cannot write name no certificate.
bool Readable(const CRYPT_INTEGER_BLOB& serial) {
  return serial.cbData != 0 && serial.pbData != nullptr && serial.cbData <= (INT32_MAX - 1) / 2;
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
  // The text is a leading part of the serial hex, or of the serial hex less its first digit.
  const std::size_t m = std::strlen(wanted.get());
  SerialPrefix leading;
  SerialPrefix afterFirst;
  if (!leading.Assign(wanted.get(), m, 0) || !afterFirst.Assign(wanted.get(), m, 1)) {
    return ScopedPCCERT_CONTEXT();
  }
  // The first match in store order: the store answers it at once where it can.
  const ZmrSerialPattern patterns[] = {leading.Pattern(), afterFirst.Pattern()};
  return ScopedPCCERT_CONTEXT(ZmrFindCertificateBySerialPrefix(store.Get(), patterns, 2));
}

void RememberChosenCert(PCCERT_CONTEXT chosen) {
  ChosenCert& remembered = Chosen();
  remembered.der.clear();
  remembered.serial.clear();
  remembered.issuer.clear();
  if (chosen == nullptr || chosen->pbCertEncoded == nullptr || chosen->pCertInfo == nullptr) return;
  const CRYPT_INTEGER_BLOB& serial = chosen->pCertInfo->SerialNumber;
  if (!Readable(serial)) return;
  remembered.der.assign(chosen->pbCertEncoded, chosen->pbCertEncoded + chosen->cbCertEncoded);
  remembered.serial.assign(serial.pbData, serial.pbData + serial.cbData);
  const CERT_NAME_BLOB& issuer = chosen->pCertInfo->Issuer;
  if (issuer.pbData != nullptr) {
    remembered.issuer.assign(issuer.pbData, issuer.pbData + issuer.cbData);
  }
}

ScopedPCCERT_CONTEXT FindRememberedCert(const std::string& serialHex) {
  if (serialHex.empty()) return ScopedPCCERT_CONTEXT();
  ScopedHCERTSTORE store = OpenMyStore();
  if (!store) {
    SignState.nLastError = ZMR_E_STORE_OPEN;
    return ScopedPCCERT_CONTEXT();
  }
  std::vector<BYTE> wanted;
  if (!SerialOfHex(serialHex, &wanted)) return ScopedPCCERT_CONTEXT();
  // The chosen certificate counts only while the remembered serial is still its own.
  const ChosenCert& chosen = Chosen();
  StoreWalk walk(store.Get());
  if (!chosen.der.empty() && chosen.serial == wanted) {
    // Its issuer and serial lead to it without a walk over the store; the first certificate with
    // its very bytes is the one a walk would meet.
    CERT_INFO key{};
    key.SerialNumber = {static_cast<DWORD>(wanted.size()), wanted.data()};
    key.Issuer = {static_cast<DWORD>(chosen.issuer.size()),
                  const_cast<BYTE*>(chosen.issuer.data())};
    while (PCCERT_CONTEXT candidate = walk.NextWithIssuerAndSerial(&key)) {
      if (SameEncoding(candidate, chosen.der)) return walk.Keep();
    }
    return ScopedPCCERT_CONTEXT();
  }
  while (PCCERT_CONTEXT candidate = walk.Next()) {
    if (candidate->pCertInfo == nullptr || !SameSerial(candidate->pCertInfo->SerialNumber, wanted))
      continue;
    return walk.Keep();
  }
  return ScopedPCCERT_CONTEXT();
}
