/*
 * Turns a certificate context into text: its DER as Base64, its whole subject, or one attribute of
 * the subject. The functions keep no state and only borrow the context. The buffer versions write
 * into the caller's memory, while the string versions size their own storage, so long values come
 * back whole. Both attribute functions go through ReadSubjectAttr. A negative result is an error
 * code with its sign turned, and zero or more is a length without the terminator.
 */
#include "certificates/cert_info.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "encoding/base64.h"
#include "interface/error_codes.h"

namespace {

constexpr DWORD kNameEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr std::int32_t kSubjectUnits = 1024;
constexpr std::int32_t kAttrReadUnits = 512;

struct AttrName {
  const char* name;
  const char* oid;
};
// The accepted attribute names. A name outside this table ends in ZMR_E_ATTR_NAME before the
// platform is asked.
constexpr AttrName kAttrNames[] = {
    {"CN", szOID_COMMON_NAME},
    {"O", szOID_ORGANIZATION_NAME},
    {"OU", szOID_ORGANIZATIONAL_UNIT_NAME},
    {"C", szOID_COUNTRY_NAME},
};

// Folds only a to z, so the result does not depend on the locale. The loop stops at the end of the
// shorter string, and the last line then requires both to have ended: "cn" equals "CN", but "O"
// does not equal "OU".
bool EqualsAsciiNoCase(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
    char y = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 32) : *b;
    if (x != y) return false;
  }
  return *a == 0 && *b == 0;
}

const char* AttrOid(const char* name) {
  for (const AttrName& entry : kAttrNames) {
    if (EqualsAsciiNoCase(name, entry.name)) return entry.oid;
  }
  return nullptr;
}

// Reads the attribute's whole value into text (NUL-terminated); returns its length or -code.
std::int32_t ReadSubjectAttr(PCCERT_CONTEXT context, const char* name, std::vector<WCHAR>& text) {
  if (context == nullptr || name == nullptr) return -ZMR_E_MISSING;
  const char* oid = AttrOid(name);
  if (oid == nullptr) return -ZMR_E_ATTR_NAME;
  void* type = const_cast<char*>(oid);
  const DWORD needed = CertGetNameStringW(context, CERT_NAME_ATTR_TYPE, 0, type, nullptr, 0);
  // The platform counts the terminator, so an attribute the subject lacks gives 1 here and a final
  // length of 0. That keeps absence apart from failure.
  if (needed == 0) return -ZMR_E_NAME;
  // Holds the measured size but at least 512 units: a 12-character value needs 13 and gets 512, a
  // value needing 700 gets 700.
  text.assign(std::max<DWORD>(needed, kAttrReadUnits), 0);
  const DWORD got = CertGetNameStringW(context, CERT_NAME_ATTR_TYPE, 0, type, text.data(),
                                       static_cast<DWORD>(text.size()));
  if (got == 0) return -ZMR_E_NAME;
  text.back() = 0;
  return static_cast<std::int32_t>(std::char_traits<WCHAR>::length(text.data()));
}

}  // namespace

std::int32_t CertToBase64(PCCERT_CONTEXT context, char* buffer, std::int32_t capacity) {
  if (context == nullptr || buffer == nullptr) return -ZMR_E_MISSING;
  if (capacity > 0) std::memset(buffer, 0, static_cast<std::size_t>(capacity));
  const DWORD size = context->cbCertEncoded;
  // A zero length must not reach the encoder, which would read it as "up to the first NUL".
  if (size == 0 || context->pbCertEncoded == nullptr) return -ZMR_E_WORK_BUFFER;
  // A first, coarse test with the factor 1.33: lengths just under the limit pass it and are
  // refused by the encoder itself.
  const auto guard = static_cast<double>(static_cast<std::uint32_t>(size)) * 1.33;
  // For 1,000 bytes of DER the guard is 1330, so a capacity of 1330 is refused and 1331 goes on to
  // the encoder. Zero and negative capacities fail here too.
  if (!(static_cast<double>(capacity) > static_cast<double>(static_cast<std::uint64_t>(guard)))) {
    return -ZMR_E_TOO_LARGE;
  }
  return Base64Encode(buffer, capacity, context->pbCertEncoded, static_cast<std::int32_t>(size));
}

std::int32_t GetSubjectDn(PCCERT_CONTEXT context, WCHAR* buffer, std::int32_t capacity) {
  if (context == nullptr || buffer == nullptr || context->pCertInfo == nullptr) {
    return -ZMR_E_MISSING;
  }
  if (capacity > 0) std::memset(buffer, 0, static_cast<std::size_t>(capacity));
  CERT_NAME_BLOB* subject = &context->pCertInfo->Subject;
  const DWORD needed = CertNameToStrW(kNameEncoding, subject, CERT_X500_NAME_STR, nullptr, 0);
  if (needed == 0) return -ZMR_E_NAME;
  // The platform counts in UTF-16 units, the caller in bytes. A capacity below one unit gives 0,
  // which skips the write and still returns the length.
  const DWORD units = capacity > 0 ? static_cast<DWORD>(capacity) / sizeof(WCHAR) : 0;
  if (units > 0 && CertNameToStrW(kNameEncoding, subject, CERT_X500_NAME_STR, buffer, units) == 0) {
    return -ZMR_E_NAME;
  }
  // The measured size includes the terminator, hence the minus one. It is the full length even
  // when the buffer received less.
  return static_cast<std::int32_t>(needed - 1);
}

std::int32_t GetSubjectDnString(PCCERT_CONTEXT context, WString& text) {
  text.clear();
  std::vector<WCHAR> buffer(kSubjectUnits);
  std::int32_t length = GetSubjectDn(context, buffer.data(), kSubjectUnits * sizeof(WCHAR));
  if (length < 0) return length;
  // The length excludes the terminator: 1023 units fit the first buffer, while 1024 need 1025 and
  // take a second pass with a buffer of exactly that size.
  if (length >= kSubjectUnits) {
    buffer.assign(static_cast<std::size_t>(length) + 1, 0);
    length = GetSubjectDn(context, buffer.data(),
                          static_cast<std::int32_t>(buffer.size() * sizeof(WCHAR)));
    if (length < 0) return length;
  }
  buffer.back() = 0;
  text.assign(buffer.data());
  return static_cast<std::int32_t>(text.size());
}

std::int32_t GetSubjectAttr(PCCERT_CONTEXT context, const char* name, WCHAR* buffer,
                            std::int32_t capacity) {
  std::vector<WCHAR> text;
  const std::int32_t length = ReadSubjectAttr(context, name, text);
  if (length < 0) return length;
  // The value is read whole first, so the length is known even when the copy is skipped. A value
  // of 5 units needs 12 bytes; with a capacity of 10 the caller gets 5 and an untouched buffer.
  const std::size_t bytes = (static_cast<std::size_t>(length) + 1) * sizeof(WCHAR);
  if (buffer != nullptr && capacity > 0 && bytes <= static_cast<std::size_t>(capacity)) {
    std::memset(buffer, 0, static_cast<std::size_t>(capacity));
    std::memcpy(buffer, text.data(), bytes);
  }
  return length;
}

std::int32_t GetSubjectAttrString(PCCERT_CONTEXT context, const char* name, WString& value) {
  value.clear();
  std::vector<WCHAR> text;
  const std::int32_t length = ReadSubjectAttr(context, name, text);
  if (length < 0) return length;
  value.assign(text.data(), static_cast<std::size_t>(length));
  return length;
}
