// Certificate names as text: CertNameToStrW and CertGetNameStringW. Attribute values are decoded
// by their string type (UTF8String, PrintableString, IA5String, T61String read as UTF-8 when it
// is valid UTF-8 and as Latin-1 otherwise, BMPString, UniversalString); an OCTET STRING or any
// other type is written as '#' and the upper-case hex of its octets. Names outside the subject
// (alternative-name extensions) are not consulted.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/host/crypt32/cert_internal.h"
#include "platform/host/base/fault.h"
#include "platform/host/base/utf.h"

namespace zmr_host {
namespace {

struct KeyName {
  const char* oid;
  const char16_t* key;
};

// Windows' X.500 key names.
const KeyName kKeyNames[] = {
    {"2.5.4.3", u"CN"},
    {"2.5.4.7", u"L"},
    {"2.5.4.10", u"O"},
    {"2.5.4.11", u"OU"},
    {"1.2.840.113549.1.9.1", u"E"},
    {"2.5.4.6", u"C"},
    {"2.5.4.8", u"S"},
    {"2.5.4.9", u"STREET"},
    {"2.5.4.12", u"T"},
    {"2.5.4.42", u"G"},
    {"2.5.4.43", u"I"},
    {"2.5.4.4", u"SN"},
    {"0.9.2342.19200300.100.1.25", u"DC"},
    {"2.5.4.5", u"SERIALNUMBER"},
    {"2.5.4.13", u"Description"},
    {"2.5.4.17", u"PostalCode"},
    {"2.5.4.18", u"POBox"},
    {"2.5.4.20", u"Phone"},
    {"2.5.4.24", u"X21Address"},
    {"2.5.4.46", u"dnQualifier"},
    {"1.2.840.113549.1.9.2", u"UnstructuredName"},
    {"1.2.840.113549.1.9.8", u"UnstructuredAddress"},
    {"0.9.2342.19200300.100.1.1", u"UID"},
};

std::u16string Latin1(const BYTE* p, size_t n) {
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char16_t>(p[i]);
  return s;
}

std::u16string Hex(const BYTE* p, size_t n) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string s = u"#";
  for (size_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 0xF];
  }
  return s;
}

void DecodeValue(const DerItem& v, NameAttr* a) {
  switch (v.tag) {
    case 0x0C:  // UTF8String
      a->value = ZmrHostUtf16(std::string(reinterpret_cast<const char*>(v.content), v.contentLen));
      break;
    case 0x12:  // NumericString
    case 0x13:  // PrintableString
    case 0x16:  // IA5String
    case 0x1A:  // VisibleString
      a->value = Latin1(v.content, v.contentLen);
      break;
    case 0x14:  // T61String
      a->value =
          ZmrIsUtf8(v.content, v.contentLen)
              ? ZmrHostUtf16(std::string(reinterpret_cast<const char*>(v.content), v.contentLen))
              : Latin1(v.content, v.contentLen);
      break;
    case 0x1E:  // BMPString: UTF-16 big-endian
      for (size_t i = 0; i + 1 < v.contentLen; i += 2)
        a->value += static_cast<char16_t>((v.content[i] << 8) | v.content[i + 1]);
      break;
    case 0x1C:  // UniversalString: UTF-32 big-endian
      for (size_t i = 0; i + 3 < v.contentLen; i += 4) {
        char32_t c = (static_cast<char32_t>(v.content[i]) << 24) | (v.content[i + 1] << 16) |
                     (v.content[i + 2] << 8) | v.content[i + 3];
        if (c >= 0x10000 && c <= 0x10FFFF) {
          WCHAR units[2];
          a->value.append(units, static_cast<size_t>(ZmrPutUtf16(c, units)));
        } else {
          a->value += c <= 0xFFFF ? static_cast<char16_t>(c) : u'\uFFFD';
        }
      }
      break;
    case 0x04:  // OCTET STRING: its octets in hex
      a->value = Hex(v.content, v.contentLen);
      a->hex = true;
      break;
    default:  // anything else: the whole encoding in hex
      a->value = Hex(v.whole, v.wholeLen);
      a->hex = true;
      break;
  }
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Quoting as Windows documents it: a value that is empty, has white space at either end, or holds
// one of , + = " newline < > # ; is put in double quotes, with any " inside doubled.
std::u16string Quote(const std::u16string& v) {
  bool need = v.empty() || IsSpace(v.front()) || IsSpace(v.back()) ||
              v.find_first_of(u",+=\"\n<>#;") != std::u16string::npos;
  if (!need) return v;
  std::u16string q = u"\"";
  for (char16_t c : v) {
    if (c == u'"') q += u'"';
    q += c;
  }
  return q + u"\"";
}

}  // namespace

char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
  return c;
}

bool DecodeName(const BYTE* p, size_t n, std::vector<NameAttr>* out) {
  out->clear();
  if (p == nullptr) return false;
  DerReader top(p, n);
  DerItem name;
  if (!top.Next(&name) || name.tag != 0x30 || !top.AtEnd()) return false;
  DerReader rdns(name);
  DerItem rdn;
  size_t index = 0;
  while (rdns.Next(&rdn)) {
    if (rdn.tag != 0x31) return false;
    DerReader attrs(rdn);
    DerItem atv;
    while (attrs.Next(&atv)) {
      if (atv.tag != 0x30) return false;
      DerReader parts(atv);
      DerItem type, value;
      if (!parts.Next(&type) || type.tag != 0x06 || !parts.Next(&value) || !parts.AtEnd())
        return false;
      NameAttr a;
      a.oid = OidToString(type.content, type.contentLen);
      if (a.oid.empty()) return false;
      a.rdn = index;
      DecodeValue(value, &a);
      out->push_back(std::move(a));
    }
    if (!attrs.AtEnd()) return false;
    ++index;
  }
  return rdns.AtEnd();
}

bool FormatName(const BYTE* p, size_t n, DWORD dwStrType, std::u16string* out) {
  DWORD type = dwStrType & 0xFFFF;
  if (type != CERT_SIMPLE_NAME_STR && type != CERT_OID_NAME_STR && type != CERT_X500_NAME_STR)
    return false;
  std::vector<NameAttr> attrs;
  if (!DecodeName(p, n, &attrs)) return false;
  // Group by RDN, then order the RDNs.
  std::vector<std::vector<const NameAttr*>> rdns;
  for (const auto& a : attrs) {
    if (rdns.size() <= a.rdn) rdns.resize(a.rdn + 1);
    rdns[a.rdn].push_back(&a);
  }
  if (dwStrType & CERT_NAME_STR_REVERSE_FLAG) std::reverse(rdns.begin(), rdns.end());
  const char16_t* rdnSep = (dwStrType & CERT_NAME_STR_SEMICOLON_FLAG) ? u"; "
                           : (dwStrType & CERT_NAME_STR_CRLF_FLAG)    ? u"\r\n"
                                                                      : u", ";
  const char16_t* attrSep = (dwStrType & CERT_NAME_STR_NO_PLUS_FLAG) ? u" " : u" + ";
  bool quote = !(dwStrType & CERT_NAME_STR_NO_QUOTING_FLAG);
  out->clear();
  bool firstRdn = true;
  for (const auto& rdn : rdns) {
    if (rdn.empty()) continue;
    if (!firstRdn) *out += rdnSep;
    firstRdn = false;
    for (size_t i = 0; i < rdn.size(); ++i) {
      const NameAttr& a = *rdn[i];
      if (i > 0) *out += attrSep;
      if (type != CERT_SIMPLE_NAME_STR) {
        const char16_t* key = nullptr;
        if (type == CERT_X500_NAME_STR)
          for (const auto& k : kKeyNames)
            if (a.oid == k.oid) key = k.key;
        if (key != nullptr) {
          *out += key;
        } else {
          if (type == CERT_X500_NAME_STR) *out += u"OID.";
          for (char c : a.oid) *out += static_cast<char16_t>(c);
        }
        *out += u'=';
      }
      *out += (quote && !a.hex) ? Quote(a.value) : a.value;
    }
  }
  return true;
}

namespace {

// A selection over a whole store formats every subject each time: the text of each name's bytes
// is kept, for as many names as a large store holds.
bool FormatNameCached(const BYTE* p, size_t n, DWORD dwStrType, std::u16string* out) {
  static std::mutex mutex;
  static auto* cache = new std::unordered_map<std::string, std::u16string>;
  constexpr size_t kCapacity = 16384;
  std::string key(reinterpret_cast<const char*>(&dwStrType), sizeof dwStrType);
  key.append(reinterpret_cast<const char*>(p), n);
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache->find(key);
    if (it != cache->end()) {
      *out = it->second;
      return true;
    }
  }
  if (!FormatName(p, n, dwStrType, out)) return false;
  std::lock_guard<std::mutex> lock(mutex);
  if (cache->size() >= kCapacity) cache->clear();
  cache->emplace(std::move(key), *out);
  return true;
}

// Copies text into a caller's buffer of csz units: cut to fit with its terminator. Returns the
// units written with the terminator, or the size needed when there is no buffer.
DWORD PutString(std::u16string_view text, LPWSTR psz, DWORD csz) {
  if (psz == nullptr || csz == 0) return static_cast<DWORD>(text.size() + 1);
  size_t n = text.size() < csz - 1 ? text.size() : csz - 1;
  std::memcpy(psz, text.data(), n * sizeof(WCHAR));
  psz[n] = 0;
  return static_cast<DWORD>(n + 1);
}

}  // namespace
}  // namespace zmr_host

using namespace zmr_host;

// Returns 0 (an empty string in a given buffer) when the blob is not a Name or the type unknown.
DWORD CertNameToStrW(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPWSTR psz,
                     DWORD csz) {
  DWORD err = 0;
  bool fail = ZmrFaultFires("CertNameToStrW", &err);
  std::u16string text;
  try {
    if (!fail && pName != nullptr && pName->pbData != nullptr &&
        FormatNameCached(pName->pbData, pName->cbData, dwStrType, &text))
      return PutString(text, psz, csz);
  } catch (const std::bad_alloc&) {
    err = static_cast<DWORD>(E_OUTOFMEMORY);
  }
  if (psz != nullptr && csz != 0) psz[0] = 0;
  SetLastError(err != 0 ? err : CRYPT_E_ASN1_BADTAG);
  return 0;
}

// CERT_NAME_ATTR_TYPE (first attribute of that OID in encoded order), CERT_NAME_RDN_TYPE,
// CERT_NAME_SIMPLE_DISPLAY_TYPE and CERT_NAME_EMAIL_TYPE, from the subject or (with
// CERT_NAME_ISSUER_FLAG) the issuer. Nothing found: an empty string and 1.
DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPWSTR pszNameString, DWORD cchNameString) {
  DWORD err = 0;
  if (ZmrFaultFires("CertGetNameStringW", &err) || pCertContext == nullptr ||
      pCertContext->pCertInfo == nullptr) {
    if (pszNameString != nullptr && cchNameString != 0) pszNameString[0] = 0;
    SetLastError(err != 0 ? err : static_cast<DWORD>(E_INVALIDARG));
    return 0;
  }
  try {
    const CERT_NAME_BLOB& blob = (dwFlags & CERT_NAME_ISSUER_FLAG)
                                     ? pCertContext->pCertInfo->Issuer
                                     : pCertContext->pCertInfo->Subject;
    // A selection reads every subject of the store in this form: the store's folder (or the
    // certificate) keeps each. Only then is the context looked into beyond its CERT_CONTEXT, as
    // the property calls do.
    const bool x500Subject = dwType == CERT_NAME_RDN_TYPE &&
                             (dwFlags & CERT_NAME_ISSUER_FLAG) == 0 && pvTypePara != nullptr &&
                             *static_cast<const DWORD*>(pvTypePara) == CERT_X500_NAME_STR;
    const Context* context = x500Subject ? ContextOf(pCertContext) : nullptr;
    if (context != nullptr && blob.pbData == context->data->info.Subject.pbData &&
        blob.cbData == context->data->info.Subject.cbData) {
      std::u16string_view subject;
      if (!ContextX500Subject(*context, &subject)) subject = {};
      return PutString(subject, pszNameString, cchNameString);
    }
    std::u16string text;
    std::vector<NameAttr> attrs;
    const bool decoded =
        dwType != CERT_NAME_RDN_TYPE && DecodeName(blob.pbData, blob.cbData, &attrs);
    auto first = [&](const char* oid) -> const NameAttr* {
      for (const auto& a : attrs)
        if (a.oid == oid) return &a;
      return nullptr;
    };
    switch (dwType) {
      case CERT_NAME_ATTR_TYPE:
        if (decoded && pvTypePara != nullptr)
          if (const NameAttr* a = first(static_cast<const char*>(pvTypePara))) text = a->value;
        break;
      case CERT_NAME_RDN_TYPE:
        if (pvTypePara != nullptr)
          FormatName(blob.pbData, blob.cbData, *static_cast<const DWORD*>(pvTypePara), &text);
        break;
      case CERT_NAME_SIMPLE_DISPLAY_TYPE:
        if (decoded) {
          const NameAttr* a = nullptr;
          for (const char* oid : {"2.5.4.3", "2.5.4.11", "2.5.4.10", "1.2.840.113549.1.9.1"})
            if (a == nullptr) a = first(oid);
          if (a == nullptr && !attrs.empty()) a = &attrs.front();
          if (a != nullptr) text = a->value;
        }
        break;
      case CERT_NAME_EMAIL_TYPE:
        if (decoded)
          if (const NameAttr* a = first("1.2.840.113549.1.9.1")) text = a->value;
        break;
      default:
        break;
    }
    return PutString(text, pszNameString, cchNameString);
  } catch (const std::bad_alloc&) {
    if (pszNameString != nullptr && cchNameString != 0) pszNameString[0] = 0;
    SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
    return 0;
  }
}
