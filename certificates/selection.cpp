#include "certificates/selection.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/cert_handles.h"
#include "certificates/cert_info.h"
#include "certificates/cert_sel_dlg.h"
#include "certificates/serial.h"
#include "encoding/text_conv.h"
#include "interface/error_codes.h"
#include "interface/method_frame.h"
#include "interface/sign_state.h"

namespace {

// The filter pattern oid=dn with its terminator must fit this many UTF-16 units.
constexpr std::size_t kPatternUnits = 512;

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

using WStringView = std::basic_string_view<WCHAR>;

// Room for the subject text at the start of a walk; a longer subject widens it for the rest.
constexpr DWORD kSubjectUnits = 512;

// The subject as the filter reads it (CERT_X500_NAME_STR), in text's storage, which serves the
// whole walk: one call when it fits, else its size and then the text. Empty when it cannot be
// read.
WStringView SubjectText(PCCERT_CONTEXT context, WString& text) {
  DWORD type = CERT_X500_NAME_STR;
  if (text.size() < kSubjectUnits) text.resize(kSubjectUnits);
  const auto room = static_cast<DWORD>(text.size());
  DWORD got = CertGetNameStringW(context, CERT_NAME_RDN_TYPE, 0, &type, text.data(), room);
  if (got >= room) {  // filled to the end: perhaps cut
    const DWORD needed = CertGetNameStringW(context, CERT_NAME_RDN_TYPE, 0, &type, nullptr, 0);
    if (needed <= 1) return {};
    if (needed > room) text.resize(needed);
    got = CertGetNameStringW(context, CERT_NAME_RDN_TYPE, 0, &type, text.data(),
                             static_cast<DWORD>(text.size()));
  }
  if (got <= 1) return {};
  return {text.data(), got - 1};
}

// The candidate again: among the certificates whose subject contains text (its common name, or a
// leading part of it), the first whose serial hex equals serial.
ScopedPCCERT_CONTEXT FindCandidate(HCERTSTORE store, const WCHAR* text, const std::string& serial) {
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
  return ScopedPCCERT_CONTEXT();
}

}  // namespace

ScopedPCCERT_CONTEXT ChooseCert(HCERTSTORE store, BSTR dn, BSTR oid) {
  if (store == nullptr) {
    SignState.nLastError = ZMR_E_STORE_OPEN;
    return ScopedPCCERT_CONTEXT();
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
      if (filtered && SubjectText(context, subject).find(pattern) == WStringView::npos) continue;
      if (!MaySign(context)) continue;
      if (GetSubjectAttrString(context, "CN", name) < 0) continue;
      const std::int32_t length = GetSerialHexString(context, hex);
      if (length < 0) {
        SignState.nLastError = -length;
        return ScopedPCCERT_CONTEXT();
      }
      names.push_back(name);
      serials.push_back(hex);
    }
  }

  if (names.empty()) {
    SignState.nLastError = ZMR_E_NO_CERT;
    return ScopedPCCERT_CONTEXT();
  }
  CCertifySelDlg dialog(&names);
  std::size_t chosen = 0;
  const WCHAR* text = names[0].c_str();
  if (names.size() > 1) {
    if (dialog.DoModal(GetActiveWindow()) != IDOK) {
      SignState.nLastError = ZMR_E_CANCELLED;
      return ScopedPCCERT_CONTEXT();
    }
    if (dialog.m_nSelected < 0 || static_cast<std::size_t>(dialog.m_nSelected) >= names.size()) {
      SignState.nLastError = ZMR_E_NO_CERT;
      return ScopedPCCERT_CONTEXT();
    }
    chosen = static_cast<std::size_t>(dialog.m_nSelected);
    text = dialog.m_szChosen;
  }
  ScopedPCCERT_CONTEXT found = FindCandidate(store, text, serials[chosen]);
  if (!found) SignState.nLastError = ZMR_E_NO_CERT;
  return found;
}

ScopedPCCERT_CONTEXT SelectSignerCert() {
  ScopedHCERTSTORE store = OpenMyStore();
  if (!store) {
    SignState.nLastError = ZMR_E_STORE_OPEN;
    return ScopedPCCERT_CONTEXT();
  }
  return ChooseCert(store.Get(), nullptr, nullptr);
}

ScopedPCCERT_CONTEXT SelectCertByFilter(BSTR oid, BSTR dn) {
  if (IsMissing(oid)) return SelectSignerCert();
  if (IsMissing(dn)) {
    SignState.nLastError = ZMR_E_MISSING;
    return ScopedPCCERT_CONTEXT();
  }
  if (Units(oid) + 1 + Units(dn) + 1 > kPatternUnits) {
    SignState.nLastError = ZMR_E_TOO_LONG;
    return ScopedPCCERT_CONTEXT();
  }
  ScopedHCERTSTORE store = OpenMyStore();
  if (!store) {
    SignState.nLastError = ZMR_E_STORE_OPEN;
    return ScopedPCCERT_CONTEXT();
  }
  return ChooseCert(store.Get(), dn, oid);
}
