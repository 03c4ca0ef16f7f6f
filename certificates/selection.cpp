#include "certificates/selection.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "certificates/cert_handles.h"
#include "certificates/cert_info.h"
#include "certificates/cert_sel_dlg.h"
#include "certificates/serial.h"
#include "encoding/base64.h"
#include "encoding/text_conv.h"
#include "interface/error_codes.h"
#include "interface/method_frame.h"
#include "interface/sign_state.h"

namespace {

// The filter pattern oid=dn with its terminator must fit this many UTF-16 units.
constexpr std::size_t kPatternUnits = 512;
constexpr std::int32_t kCertTextSize = 4096;

std::size_t Units(BSTR text) {
  return text != nullptr ? std::char_traits<OLECHAR>::length(text) : 0;
}

bool IsMissing(BSTR text) {
  std::unique_ptr<char[]> ansi = BstrToAnsi(text);
  return ansi == nullptr || ansi[0] == 0;
}

// Judged per certificate: no key-usage extension, or one with the digitalSignature bit.
bool MaySign(PCCERT_CONTEXT context) {
  BYTE usage[2] = {0, 0};
  if (!CertGetIntendedKeyUsage(context->dwCertEncodingType, context->pCertInfo, usage, 2)) {
    return true;
  }
  return (usage[0] & CERT_DIGITAL_SIGNATURE_KEY_USAGE) != 0;
}

// The candidate again: among the certificates whose subject contains text (its common name, or a
// leading part of it), the first whose serial hex equals serial.
PCCERT_CONTEXT FindCandidate(HCERTSTORE store, const WCHAR* text, const std::string& serial) {
  // The subject search sees a value holding a quotation mark quoted, with that mark doubled, so
  // only the part before the first mark is sure to occur; the serial settles the rest.
  WString leading(text);
  leading.resize(std::min(leading.size(), leading.find(static_cast<WCHAR>('"'))));
  StoreWalk walk(store);
  std::string hex;
  while (PCCERT_CONTEXT context = walk.NextWithSubject(leading.c_str())) {
    if (GetSerialHexString(context, hex) < 0) continue;
    if (hex == serial) return walk.Keep();
  }
  return nullptr;
}

}  // namespace

PCCERT_CONTEXT ChooseCert(HCERTSTORE store, BSTR dn, BSTR oid) {
  if (store == nullptr) {
    SignState.nLastError = ZMR_E_STORE_OPEN;
    return nullptr;
  }
  const bool filtered = dn != nullptr && oid != nullptr;
  WString pattern;
  if (filtered) {
    pattern.assign(oid, Units(oid));
    pattern += ZW("=");
    pattern.append(dn, Units(dn));
  }

  CandidateNames names;
  std::vector<std::string> serials;
  {
    StoreWalk walk(store);
    WString subject;
    WString name;
    std::string hex;
    while (PCCERT_CONTEXT context = walk.Next()) {
      if (filtered) {
        if (GetSubjectDnString(context, subject) < 0) continue;
        if (subject.find(pattern) == WString::npos) continue;
      }
      if (!MaySign(context)) continue;
      if (GetSubjectAttrString(context, "CN", name) < 0) continue;
      const std::int32_t length = GetSerialHexString(context, hex);
      if (length < 0) {
        SignState.nLastError = -length;
        return nullptr;
      }
      names.push_back(name);
      serials.push_back(hex);
    }
  }

  if (names.empty()) {
    SignState.nLastError = ZMR_E_NO_CERT;
    return nullptr;
  }
  CCertifySelDlg dialog(&names);
  std::size_t chosen = 0;
  const WCHAR* text = names[0].c_str();
  if (names.size() > 1) {
    if (dialog.DoModal(GetActiveWindow()) != IDOK) {
      SignState.nLastError = ZMR_E_CANCELLED;
      return nullptr;
    }
    if (dialog.m_nSelected < 0 || static_cast<std::size_t>(dialog.m_nSelected) >= names.size()) {
      SignState.nLastError = ZMR_E_NO_CERT;
      return nullptr;
    }
    chosen = static_cast<std::size_t>(dialog.m_nSelected);
    text = dialog.m_szChosen;
  }
  PCCERT_CONTEXT found = FindCandidate(store, text, serials[chosen]);
  if (found == nullptr) SignState.nLastError = ZMR_E_NO_CERT;
  return found;
}

PCCERT_CONTEXT SelectSignerCert() {
  ScopedCertStore store = OpenMyStore();
  if (store.Get() == nullptr) {
    SignState.nLastError = ZMR_E_STORE_OPEN;
    return nullptr;
  }
  return ChooseCert(store.Get(), nullptr, nullptr);
}

PCCERT_CONTEXT SelectCertByFilter(BSTR oid, BSTR dn) {
  if (IsMissing(oid)) return SelectSignerCert();
  if (IsMissing(dn)) {
    SignState.nLastError = ZMR_E_MISSING;
    return nullptr;
  }
  if (Units(oid) + 1 + Units(dn) + 1 > kPatternUnits) {
    SignState.nLastError = ZMR_E_TOO_LONG;
    return nullptr;
  }
  ScopedCertStore store = OpenMyStore();
  if (store.Get() == nullptr) {
    SignState.nLastError = ZMR_E_STORE_OPEN;
    return nullptr;
  }
  return ChooseCert(store.Get(), dn, oid);
}

ScopedBstr CompleteSelection(PCCERT_CONTEXT chosen) {
  ScopedCertContext context(chosen);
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
  if (written < 0) return fail(ZMR_E_BASE64_OUT);
  WCHAR wide[kCertTextSize];
  ScopedBstr result(WidenUtf8(text, wide, kCertTextSize));
  if (result.Get() == nullptr) return fail(ZMR_E_WIDEN);
  SignState.nLastError = ZMR_OK;
  return result;
}

HRESULT Zmr_SelectCertByDn(BSTR oid, BSTR dn, VARIANT* ret) {
  return RunBstrMethod(ret, [oid, dn]() -> ScopedBstr {
    PCCERT_CONTEXT chosen = SelectCertByFilter(oid, dn);
    if (chosen == nullptr) return ScopedBstr();
    return CompleteSelection(chosen);
  });
}
