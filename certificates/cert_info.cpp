#include "certificates/cert_info.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "certificates/cert_handles.h"
#include "certificates/serial.h"
#include "encoding/base64.h"
#include "encoding/text_conv.h"
#include "interface/error_codes.h"
#include "interface/method_frame.h"
#include "interface/sign_state.h"

namespace {

constexpr DWORD kNameEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr std::size_t kMaxCertText = 10240;
constexpr std::size_t kMaxAttrName = 512;
// Zmr_GetCertSubjectInfo reads certificates of at most this many DER bytes. The decoder writes
// whole groups of three bytes, padding included, so its buffer holds two bytes more.
constexpr std::int32_t kMaxInfoDer = 2048;
constexpr std::int32_t kSubjectUnits = 1024;
constexpr std::int32_t kAttrReadUnits = 512;

struct AttrName {
  const char* name;
  const char* oid;
};
constexpr AttrName kAttrNames[] = {
    {"CN", szOID_COMMON_NAME},
    {"O", szOID_ORGANIZATION_NAME},
    {"OU", szOID_ORGANIZATIONAL_UNIT_NAME},
    {"C", szOID_COUNTRY_NAME},
};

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
  if (needed == 0) return -ZMR_E_NAME;
  text.assign(std::max<DWORD>(needed, kAttrReadUnits), 0);
  const DWORD got = CertGetNameStringW(context, CERT_NAME_ATTR_TYPE, 0, type, text.data(),
                                       static_cast<DWORD>(text.size()));
  if (got == 0) return -ZMR_E_NAME;
  text.back() = 0;
  return static_cast<std::int32_t>(std::char_traits<WCHAR>::length(text.data()));
}

// Turns the cert argument of Zmr_GetCertSubject and Zmr_GetSerialNumber into a context; returns
// 0 or the code of the failure.
std::int32_t DecodeCertArgument(BSTR cert, ScopedCertContext& context) {
  if (cert == nullptr) return ZMR_E_MISSING;
  std::unique_ptr<char[]> text = BstrToAnsi(cert);
  if (text == nullptr) return ZMR_E_MISSING;
  const std::size_t length = std::strlen(text.get());
  if (length == 0) return ZMR_E_MISSING;
  if (length > kMaxCertText) return ZMR_E_TOO_LONG;
  // 0.8 bytes per character covers the decoder's three bytes per four characters.
  const auto capacity = static_cast<std::int32_t>(static_cast<double>(length) * 0.8);
  std::unique_ptr<unsigned char[]> der(new (std::nothrow) unsigned char[capacity + 1]);
  if (der == nullptr) return ZMR_E_NO_MEMORY;
  const std::int32_t size =
      Base64Decode(der.get(), capacity, text.get(), static_cast<std::int32_t>(length));
  if (size <= 0) return ZMR_E_BASE64_IN;
  PCCERT_CONTEXT made =
      CertCreateCertificateContext(X509_ASN_ENCODING, der.get(), static_cast<DWORD>(size));
  if (made == nullptr) return ZMR_E_NOT_CERT;
  context = ScopedCertContext(made);
  return ZMR_OK;
}

}  // namespace

std::int32_t CertToBase64(PCCERT_CONTEXT context, char* buffer, std::int32_t capacity) {
  if (context == nullptr || buffer == nullptr) return -ZMR_E_MISSING;
  if (capacity > 0) std::memset(buffer, 0, static_cast<std::size_t>(capacity));
  const DWORD size = context->cbCertEncoded;
  if (size == 0 || context->pbCertEncoded == nullptr) return -ZMR_E_WORK_BUFFER;
  // A first, coarse test with the factor 1.33: lengths just under the limit pass it and are
  // refused by the encoder itself.
  const auto guard = static_cast<double>(static_cast<std::uint32_t>(size)) * 1.33;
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
  const DWORD units = capacity > 0 ? static_cast<DWORD>(capacity) / sizeof(WCHAR) : 0;
  if (units > 0 && CertNameToStrW(kNameEncoding, subject, CERT_X500_NAME_STR, buffer, units) == 0) {
    return -ZMR_E_NAME;
  }
  return static_cast<std::int32_t>(needed - 1);
}

std::int32_t GetSubjectDnString(PCCERT_CONTEXT context, WString& text) {
  text.clear();
  std::vector<WCHAR> buffer(kSubjectUnits);
  std::int32_t length = GetSubjectDn(context, buffer.data(), kSubjectUnits * sizeof(WCHAR));
  if (length < 0) return length;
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

HRESULT Zmr_GetCertSubject(BSTR cert, VARIANT* ret) {
  return RunBstrMethod(ret, [cert]() -> ScopedBstr {
    ScopedCertContext context;
    std::int32_t code = DecodeCertArgument(cert, context);
    if (code != ZMR_OK) {
      SignState.nLastError = code;
      return ScopedBstr();
    }
    WString subject;
    const std::int32_t length = GetSubjectDnString(context.Get(), subject);
    if (length < 0) {
      SignState.nLastError = -length;
      return ScopedBstr();
    }
    ScopedBstr result(SysAllocStringLen(subject.data(), static_cast<UINT>(subject.size())));
    SignState.nLastError = result.Get() != nullptr ? ZMR_OK : ZMR_E_NO_MEMORY;
    return result;
  });
}

HRESULT Zmr_GetSerialNumber(BSTR cert, VARIANT* ret) {
  return RunBstrMethod(ret, [cert]() -> ScopedBstr {
    ScopedCertContext context;
    std::int32_t code = DecodeCertArgument(cert, context);
    if (code != ZMR_OK) {
      SignState.nLastError = code;
      return ScopedBstr();
    }
    std::string hex;
    const std::int32_t length = GetSerialHexString(context.Get(), hex);
    if (length < 0) {
      SignState.nLastError = -length;
      return ScopedBstr();
    }
    std::vector<WCHAR> wide(std::max<std::size_t>(hex.size() + 1, 256));
    ScopedBstr result(WidenUtf8(hex.c_str(), wide.data(), static_cast<int>(wide.size())));
    SignState.nLastError = result.Get() != nullptr ? ZMR_OK : ZMR_E_WIDEN;
    return result;
  });
}

HRESULT Zmr_GetCertSubjectInfo(BSTR cert, BSTR oidname, VARIANT* ret) {
  return RunBstrMethod(ret, [cert, oidname]() -> ScopedBstr {
    auto fail = [](std::int32_t code) {
      SignState.nLastError = code;
      return ScopedBstr();
    };
    std::unique_ptr<char[]> text = BstrToAnsi(cert);
    if (text == nullptr) return fail(ZMR_E_MISSING);
    const std::size_t length = std::strlen(text.get());
    if (length > kMaxCertText) return fail(ZMR_E_TOO_LONG);
    std::unique_ptr<char[]> name = BstrToAnsi(oidname);
    if (name == nullptr) return fail(ZMR_E_MISSING);
    if (std::strlen(name.get()) > kMaxAttrName) return fail(ZMR_E_TOO_LONG);
    unsigned char der[kMaxInfoDer + 2];
    const std::int32_t size = Base64Decode(der, static_cast<std::int32_t>(sizeof der), text.get(),
                                           static_cast<std::int32_t>(length));
    if (size <= 0 || size > kMaxInfoDer) return fail(ZMR_E_BASE64_IN);
    ScopedCertContext context(
        CertCreateCertificateContext(kNameEncoding, der, static_cast<DWORD>(size)));
    if (context.Get() == nullptr) return fail(ZMR_E_NOT_CERT);
    WString value;
    const std::int32_t found = GetSubjectAttrString(context.Get(), name.get(), value);
    if (found < 0) return fail(-found);
    SignState.nLastError = ZMR_OK;
    if (found == 0) return ScopedBstr();
    ScopedBstr result(SysAllocStringLen(value.data(), static_cast<UINT>(value.size())));
    if (result.Get() == nullptr) SignState.nLastError = ZMR_E_NO_MEMORY;
    return result;
  });
}
