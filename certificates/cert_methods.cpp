/*
 * Answers a script's certificate calls with a BSTR and leaves the outcome in the shared
 * SignState.nLastError. The two selections find a context and pass it to CompleteSelection, which
 * stores the serial for later signing and returns the certificate as Base64. The other three
 * decode a certificate supplied by the caller and read one text from it, leaving the remembered
 * serial alone. The text helpers return negative codes, which are negated before they are stored.
 */
#include "certificates/cert_methods.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "certificates/cert_info.h"
#include "certificates/selection.h"
#include "certificates/serial.h"
#include "encoding/base64.h"
#include "encoding/text_conv.h"
#include "interface/error_codes.h"
#include "interface/method_frame.h"
#include "interface/sign_state.h"

namespace {

constexpr DWORD kCertEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Size of the Base64 text with its terminator. At four characters per three bytes, 3,069 bytes of
// DER give 4,092 characters and fit; one byte more gives 4,096 and leaves no room for the
// terminator.
constexpr std::int32_t kCertTextSize = 4096;
constexpr std::size_t kMaxCertText = 10240;
constexpr std::size_t kMaxAttrName = 512;
// Zmr_GetCertSubjectInfo reads certificates of at most this many DER bytes. The decoder writes
// whole groups of three bytes, padding included, so its buffer holds two bytes more.
constexpr std::int32_t kMaxInfoDer = 2048;

// Turns the cert argument of Zmr_GetCertSubject and Zmr_GetSerialNumber into a context; returns
// 0 or the code of the failure.
std::int32_t DecodeCertArgument(BSTR cert, ScopedPCCERT_CONTEXT& context) {
  if (cert == nullptr) return ZMR_E_MISSING;
  std::unique_ptr<char[]> text = BstrToAnsi(cert);
  if (text == nullptr) return ZMR_E_MISSING;
  const std::size_t length = std::strlen(text.get());
  if (length == 0) return ZMR_E_MISSING;
  if (length > kMaxCertText) return ZMR_E_TOO_LONG;
  // 0.8 bytes per character covers the decoder's three bytes per four characters.
  const auto capacity = static_cast<std::int32_t>(static_cast<double>(length) * 0.8);
  // The nothrow form turns a failed allocation into an error code instead of an exception.
  std::unique_ptr<unsigned char[]> der(new (std::nothrow) unsigned char[capacity + 1]);
  if (der == nullptr) return ZMR_E_NO_MEMORY;
  const std::int32_t size =
      Base64Decode(der.get(), capacity, text.get(), static_cast<std::int32_t>(length));
  if (size <= 0) return ZMR_E_BASE64_IN;
  PCCERT_CONTEXT made =
      CertCreateCertificateContext(X509_ASN_ENCODING, der.get(), static_cast<DWORD>(size));
  if (made == nullptr) return ZMR_E_NOT_CERT;
  // The platform's context holds its own copy of the encoded bytes, so der may be freed when this
  // function returns.
  context = ScopedPCCERT_CONTEXT(made);
  return ZMR_OK;
}

}  // namespace

// The order decides what a failure leaves behind. The serial is read and measured before SignState
// is touched, so a failure up to that point keeps the earlier selection. A later failure in
// encoding or widening returns null with the new serial already in place.
ScopedBstr CompleteSelection(ScopedPCCERT_CONTEXT context) {
  auto fail = [](std::int32_t code) {
    SignState.nLastError = code;
    return ScopedBstr();
  };
  std::string hex;
  const std::int32_t length = GetSerialHexString(context.Get(), hex);
  if (length < 0) return fail(-length);
  // A serial hex that the remembered text cannot hold would leave nothing remembered while the
  // page is told the selection worked.
  if (length >= SignStateRecord::kSerialHexSize) return fail(ZMR_E_TOO_LARGE);
  // Clearing the whole field first keeps the tail of a longer earlier serial from remaining behind
  // a shorter one.
  std::memset(SignState.szSerialHex, 0, sizeof SignState.szSerialHex);
  SignState.nSerialLen =
      GetSerialHex(context.Get(), SignState.szSerialHex, SignStateRecord::kSerialHexSize);
  RememberChosenCert(context.Get());

  const DWORD size = context.Get()->cbCertEncoded;
  char text[kCertTextSize] = {};
  // The encoder reads a length of 0 as "up to the first NUL", which DER has no business with.
  const std::int32_t written = (size == 0 || size >= static_cast<DWORD>(kCertTextSize))
                                   ? -2
                                   : Base64Encode(text, kCertTextSize, context.Get()->pbCertEncoded,
                                                  static_cast<std::int32_t>(size));
  // The -2 chosen above for an unusable size and the encoder's own negative results end in the
  // same code.
  if (written < 0) return fail(ZMR_E_BASE64_OUT);
  // Base64 is plain ASCII, one wide unit per character, so the same number of units is enough.
  WCHAR wide[kCertTextSize];
  ScopedBstr result(WidenUtf8(text, wide, kCertTextSize));
  if (result.Get() == nullptr) return fail(ZMR_E_WIDEN);
  SignState.nLastError = ZMR_OK;
  return result;
}

HRESULT Zmr_SelectCertByDn(BSTR oid, BSTR dn, VARIANT* ret) {
  return RunBstrMethod(ret, [oid, dn]() -> ScopedBstr {
    ScopedPCCERT_CONTEXT chosen = SelectCertByFilter(oid, dn);
    // Nothing is written to nLastError here, because SelectCertByFilter has already recorded why
    // there is no choice; setting a code would overwrite that reason.
    if (!chosen) return ScopedBstr();
    return CompleteSelection(std::move(chosen));
  });
}

HRESULT Zmr_SelectCertBySn(BSTR sn, VARIANT* ret) {
  return RunBstrMethod(ret, [sn]() -> ScopedBstr {
    ScopedPCCERT_CONTEXT found = FindCertBySerial(sn);
    if (!found) {
      // The search result carries no reason, so every empty result gets this one code.
      SignState.nLastError = ZMR_E_NO_CERT;
      return ScopedBstr();
    }
    return CompleteSelection(std::move(found));
  });
}

HRESULT Zmr_GetCertSubject(BSTR cert, VARIANT* ret) {
  return RunBstrMethod(ret, [cert]() -> ScopedBstr {
    ScopedPCCERT_CONTEXT context;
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
    // An empty subject still gives a non-null, empty BSTR, so null here can only mean that the
    // allocation failed.
    ScopedBstr result(SysAllocStringLen(subject.data(), static_cast<UINT>(subject.size())));
    SignState.nLastError = result.Get() != nullptr ? ZMR_OK : ZMR_E_NO_MEMORY;
    return result;
  });
}

HRESULT Zmr_GetSerialNumber(BSTR cert, VARIANT* ret) {
  return RunBstrMethod(ret, [cert]() -> ScopedBstr {
    ScopedPCCERT_CONTEXT context;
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
    // Sized from the hex itself, with 256 units as the minimum: 40 digits get 256, 300 digits get
    // 301. The limit on the remembered serial does not apply, since nothing is stored.
    std::vector<WCHAR> wide(std::max<std::size_t>(hex.size() + 1, 256));
    ScopedBstr result(WidenUtf8(hex.c_str(), wide.data(), static_cast<int>(wide.size())));
    SignState.nLastError = result.Get() != nullptr ? ZMR_OK : ZMR_E_WIDEN;
    return result;
  });
}

// Both arguments are converted and measured before any decoding. Whether the attribute name is a
// known one is checked last, inside GetSubjectAttrString, so a bad certificate is reported ahead
// of an unknown name.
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
    // A certificate of 2,048 bytes takes 683 groups of three, so the decoder writes 2,049 bytes,
    // which fit in these 2,050. The check below still refuses a decoded size of 2,049 or 2,050.
    unsigned char der[kMaxInfoDer + 2];
    const std::int32_t size = Base64Decode(der, static_cast<std::int32_t>(sizeof der), text.get(),
                                           static_cast<std::int32_t>(length));
    if (size <= 0 || size > kMaxInfoDer) return fail(ZMR_E_BASE64_IN);
    ScopedPCCERT_CONTEXT context(
        CertCreateCertificateContext(kCertEncoding, der, static_cast<DWORD>(size)));
    if (context.Get() == nullptr) return fail(ZMR_E_NOT_CERT);
    WString value;
    const std::int32_t found = GetSubjectAttrString(context.Get(), name.get(), value);
    if (found < 0) return fail(-found);
    // Set before the test for an empty value: a missing attribute and a failure both answer a null
    // BSTR, and only nLastError tells them apart.
    SignState.nLastError = ZMR_OK;
    if (found == 0) return ScopedBstr();
    ScopedBstr result(SysAllocStringLen(value.data(), static_cast<UINT>(value.size())));
    if (result.Get() == nullptr) SignState.nLastError = ZMR_E_NO_MEMORY;
    return result;
  });
}
