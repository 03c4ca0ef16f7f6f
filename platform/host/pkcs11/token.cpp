// Token certificates and keys over the modules of modules.h. A token's objects are read in a
// fresh read-only session; a key is used through the session that its TokenKey holds.
//
// A certificate is listed when the token holds a key with its CKA_ID: a private key, or, while
// nobody is logged in and the token hides its private objects, the public key of the pair.
// Tokens of p11-kit's trust module hold only trust anchors and are passed over.
// OpenSSL first: wincrypt.h defines PKCS7_SIGNER_INFO, a name OpenSSL's headers use.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/host/pkcs11/token.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/host/pkcs11/modules.h"
#include "platform/host/pkcs11/pinentry.h"

namespace zmr_token {

namespace {

using Bytes = std::vector<BYTE>;

// A fixed-width, blank-padded field of the token information as text.
std::string Field(const CK_UTF8CHAR* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  size_t end = s.find_last_not_of(std::string(" \0", 2));
  return end == std::string::npos ? "" : s.substr(0, end + 1);
}

struct TokenId {
  std::string label, manufacturer, model, serial;
  bool operator<(const TokenId& o) const {
    return std::tie(label, manufacturer, model, serial) <
           std::tie(o.label, o.manufacturer, o.model, o.serial);
  }
};

TokenId IdOf(const CK_TOKEN_INFO& t) {
  return TokenId{Field(t.label, 32), Field(t.manufacturerID, 32), Field(t.model, 16),
                 Field(t.serialNumber, 16)};
}

// RFC 7512: every octet but the unreserved ones percent-encoded; '/' kept in a module path.
std::string Encode(const std::string& v, bool keepSlash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : v) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
        (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Decode(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
      out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

std::u16string BuildUri(const TokenId& t, const Bytes& id, const std::string& module) {
  std::string uri =
      "pkcs11:token=" + Encode(t.label, false) + ";manufacturer=" + Encode(t.manufacturer, false) +
      ";model=" + Encode(t.model, false) + ";serial=" + Encode(t.serial, false) + ";id=";
  for (BYTE b : id) {
    static const char kHex[] = "0123456789ABCDEF";
    uri += '%';
    uri += kHex[b >> 4];
    uri += kHex[b & 15];
  }
  uri += ";type=private?module-path=" + Encode(module, true);
  return std::u16string(uri.begin(), uri.end());
}

// The attributes of a pkcs11: URI, decoded; false when it is none.
bool ParseUri(const std::u16string& text, std::map<std::string, std::string>* out) {
  std::string uri;
  for (char16_t c : text) {
    if (c >= 0x80) return false;
    uri += static_cast<char>(c);
  }
  if (uri.rfind("pkcs11:", 0) != 0) return false;
  uri = uri.substr(7);
  size_t q = uri.find('?');
  auto split = [&](const std::string& part, char sep) {
    size_t at = 0;
    while (at <= part.size()) {
      size_t end = part.find(sep, at);
      if (end == std::string::npos) end = part.size();
      std::string item = part.substr(at, end - at);
      size_t eq = item.find('=');
      if (eq != std::string::npos) (*out)[item.substr(0, eq)] = Decode(item.substr(eq + 1));
      at = end + 1;
    }
  };
  split(uri.substr(0, q), ';');
  if (q != std::string::npos) split(uri.substr(q + 1), '&');
  return true;
}

DWORD Map(CK_RV rv) {
  switch (rv) {
    case CKR_OK:
      return 0;
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
      return SCARD_W_WRONG_CHV;
    case CKR_PIN_LOCKED:
      return SCARD_W_CHV_BLOCKED;
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_SESSION_CLOSED:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SLOT_ID_INVALID:
      return SCARD_W_REMOVED_CARD;
    case CKR_USER_NOT_LOGGED_IN:
    case CKR_PIN_EXPIRED:
    case CKR_USER_PIN_NOT_INITIALIZED:
      return SCARD_W_CARD_NOT_AUTHENTICATED;
    case CKR_CANCEL:
    case CKR_FUNCTION_CANCELED:
      return SCARD_W_CANCELLED_BY_USER;
    case CKR_HOST_MEMORY:
    case CKR_DEVICE_MEMORY:
      return NTE_NO_MEMORY;
    default:
      return NTE_FAIL;
  }
}

// A read-only session, closed when it goes.
class Session {
 public:
  Session(ModulePtr m, CK_SLOT_ID slot) : m_(std::move(m)) {
    rv_ = m_->f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h_);
    if (rv_ != CKR_OK) h_ = 0;
  }
  ~Session() {
    if (h_ != 0) m_->f->C_CloseSession(h_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  CK_SESSION_HANDLE Release() {
    CK_SESSION_HANDLE h = h_;
    h_ = 0;
    return h;
  }
  CK_SESSION_HANDLE handle() const { return h_; }
  CK_RV rv() const { return rv_; }

 private:
  ModulePtr m_;
  CK_SESSION_HANDLE h_ = 0;
  CK_RV rv_ = CKR_OK;
};

std::vector<CK_SLOT_ID> Slots(const Module& m) {
  CK_ULONG n = 0;
  if (m.f->C_GetSlotList(CK_TRUE, nullptr, &n) != CKR_OK || n == 0) return {};
  std::vector<CK_SLOT_ID> slots(n);
  if (m.f->C_GetSlotList(CK_TRUE, slots.data(), &n) != CKR_OK) return {};
  slots.resize(std::min<size_t>(n, slots.size()));
  return slots;
}

// Objects matching the template (every object for an empty one), in the token's order; at most
// a few thousand.
std::vector<CK_OBJECT_HANDLE> Find(const Module& m, CK_SESSION_HANDLE s,
                                   std::vector<CK_ATTRIBUTE> tmpl) {
  std::vector<CK_OBJECT_HANDLE> out;
  CK_ATTRIBUTE none{};  // some modules refuse a null template even with a count of 0
  if (m.f->C_FindObjectsInit(s, tmpl.empty() ? &none : tmpl.data(),
                             static_cast<CK_ULONG>(tmpl.size())) != CKR_OK)
    return out;
  CK_OBJECT_HANDLE batch[64];
  CK_ULONG n = 0;
  while (out.size() < 16384 && m.f->C_FindObjects(s, batch, 64, &n) == CKR_OK && n > 0)
    out.insert(out.end(), batch, batch + n);
  m.f->C_FindObjectsFinal(s);
  return out;
}

bool Attr(const Module& m, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type,
          Bytes* out) {
  CK_ATTRIBUTE a{type, nullptr, 0};
  if (m.f->C_GetAttributeValue(s, o, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
    return false;
  out->assign(a.ulValueLen, 0);
  a.pValue = out->data();
  if (m.f->C_GetAttributeValue(s, o, &a, 1) != CKR_OK) return false;
  out->resize(a.ulValueLen);
  return true;
}

// The certificate objects and the key CKA_IDs of one token, from one search of all its objects: a
// module checks every object against a template anyway, so one search costs about what each
// templated search does, and softhsm reads its object files again for each.
struct TokenObjects {
  std::vector<std::pair<CK_OBJECT_HANDLE, std::string>> certs;  // with their CKA_ID, in order
  std::set<std::string> privateIds, publicIds;                  // CKA_IDs as strings of their bytes
};

// Class and CKA_ID in one call; a module that fails the pair, as some do for an attribute an
// object lacks, is asked for each alone.
bool ClassAndId(const Module& m, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_OBJECT_CLASS* cls,
                std::string* id) {
  BYTE idBuf[128];
  CK_ATTRIBUTE a[2] = {{CKA_CLASS, cls, sizeof *cls}, {CKA_ID, idBuf, sizeof idBuf}};
  const CK_RV rv = m.f->C_GetAttributeValue(s, o, a, 2);
  if (rv == CKR_OK && a[1].ulValueLen != CK_UNAVAILABLE_INFORMATION) {
    id->assign(reinterpret_cast<const char*>(idBuf), a[1].ulValueLen);
    return true;
  }
  // The class came back and is none we list: whatever failed does not matter.
  if (a[0].ulValueLen == sizeof *cls && *cls != CKO_CERTIFICATE && *cls != CKO_PUBLIC_KEY &&
      *cls != CKO_PRIVATE_KEY)
    return true;
  Bytes c, v;
  if (!Attr(m, s, o, CKA_CLASS, &c) || c.size() != sizeof *cls || !Attr(m, s, o, CKA_ID, &v))
    return false;
  std::memcpy(cls, c.data(), sizeof *cls);
  id->assign(v.begin(), v.end());
  return true;
}

TokenObjects ReadObjects(const Module& m, CK_SESSION_HANDLE s) {
  TokenObjects out;
  for (CK_OBJECT_HANDLE o : Find(m, s, {})) {
    CK_OBJECT_CLASS cls = ~0UL;
    std::string id;
    if (!ClassAndId(m, s, o, &cls, &id) || id.empty()) continue;
    if (cls == CKO_CERTIFICATE)
      out.certs.emplace_back(o, std::move(id));
    else if (cls == CKO_PRIVATE_KEY)
      out.privateIds.insert(std::move(id));
    else if (cls == CKO_PUBLIC_KEY)
      out.publicIds.insert(std::move(id));
  }
  return out;
}

// The DER of an X.509 certificate object, type and value in one call while the value fits the
// buffer.
bool X509Value(const Module& m, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, Bytes* der) {
  CK_CERTIFICATE_TYPE type = ~0UL;
  der->resize(4096);
  CK_ATTRIBUTE a[2] = {{CKA_CERTIFICATE_TYPE, &type, sizeof type},
                       {CKA_VALUE, der->data(), static_cast<CK_ULONG>(der->size())}};
  CK_RV rv = m.f->C_GetAttributeValue(s, o, a, 2);
  if (rv == CKR_BUFFER_TOO_SMALL || (rv != CKR_OK && a[0].ulValueLen == sizeof type)) {
    Bytes t;
    if (!Attr(m, s, o, CKA_CERTIFICATE_TYPE, &t) || t.size() != sizeof type ||
        !Attr(m, s, o, CKA_VALUE, der))
      return false;
    std::memcpy(&type, t.data(), sizeof type);
  } else if (rv != CKR_OK || a[1].ulValueLen == CK_UNAVAILABLE_INFORMATION) {
    return false;
  } else {
    der->resize(a[1].ulValueLen);
  }
  return type == CKC_X_509 && !der->empty();
}

bool LoggedIn(const Module& m, CK_SESSION_HANDLE s) {
  CK_SESSION_INFO si{};
  return m.f->C_GetSessionInfo(s, &si) == CKR_OK &&
         (si.state == CKS_RO_USER_FUNCTIONS || si.state == CKS_RW_USER_FUNCTIONS);
}

bool TrustOnly(const TokenId& t) { return t.model == "p11-kit-trust"; }

CK_OBJECT_CLASS kCertClass = CKO_CERTIFICATE;
CK_CERTIFICATE_TYPE kX509 = CKC_X_509;

std::vector<CK_ATTRIBUTE> CertTemplate() {
  return {{CKA_CLASS, &kCertClass, sizeof kCertClass},
          {CKA_CERTIFICATE_TYPE, &kX509, sizeof kX509}};
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

std::string SubjectText(X509* x) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return "";
  X509_NAME_print_ex(bio, X509_get_subject_name(x), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* p = nullptr;
  long n = BIO_get_mem_data(bio, &p);
  std::string s(p, static_cast<size_t>(n > 0 ? n : 0));
  BIO_free(bio);
  return s;
}

bool DigestInfo(const EVP_MD* md, const BYTE* digest, size_t len, Bytes* out) {
  X509_SIG* sig = X509_SIG_new();
  if (sig == nullptr) return false;
  X509_ALGOR* alg = nullptr;
  ASN1_OCTET_STRING* value = nullptr;
  X509_SIG_getm(sig, &alg, &value);
  unsigned char* der = nullptr;
  int n = -1;
  if (X509_ALGOR_set0(alg, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) == 1 &&
      ASN1_OCTET_STRING_set(value, digest, static_cast<int>(len)) == 1)
    n = i2d_X509_SIG(sig, &der);
  X509_SIG_free(sig);
  if (n <= 0) return false;
  out->assign(der, der + n);
  OPENSSL_free(der);
  return true;
}

}  // namespace

class TokenKey {
 public:
  ~TokenKey() {
    if (session != 0) module->f->C_CloseSession(session);
  }
  ModulePtr module;
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE session = 0;
  Bytes id;
  TokenId token;
  std::unique_ptr<X509, X509Free> cert;
  std::string subject;
  bool silent = false;
  bool hashesSha1 = false;
  std::mutex mutex;
};

bool IsTokenProvider(LPCWSTR name) {
  return name != nullptr && std::u16string(name) == kProviderName;
}

std::vector<TokenCertificate> ListCertificates() {
  std::vector<TokenCertificate> out;
  std::set<TokenId> seen;
  for (const ModulePtr& m : CurrentModules()) {
    for (CK_SLOT_ID slot : Slots(*m)) {
      CK_TOKEN_INFO ti{};
      if (m->f->C_GetTokenInfo(slot, &ti) != CKR_OK) continue;
      TokenId t = IdOf(ti);
      if (TrustOnly(t) || !seen.insert(t).second) continue;
      Session s(m, slot);
      if (s.handle() == 0) continue;
      // No object list is kept from one open to the next: no field of the token information
      // tells that objects came or went (softhsm's, for one, moves no counter when another
      // process writes a certificate), so every open searches again.
      TokenObjects objects = ReadObjects(*m, s.handle());
      std::set<std::string>& ids = objects.privateIds;
      if ((ti.flags & CKF_LOGIN_REQUIRED) != 0 && !LoggedIn(*m, s.handle()))
        ids.insert(objects.publicIds.begin(), objects.publicIds.end());
      if (ids.empty()) continue;
      for (const auto& [o, id] : objects.certs) {
        Bytes der;
        if (ids.count(id) == 0 || !X509Value(*m, s.handle(), o, &der)) continue;
        out.push_back(TokenCertificate{std::move(der),
                                       BuildUri(t, Bytes(id.begin(), id.end()), m->name), t.label});
      }
    }
  }
  return out;
}

std::string TokenLabelOf(const std::u16string& container) {
  std::map<std::string, std::string> attrs;
  if (!ParseUri(container, &attrs)) return "";
  return attrs["token"];
}

DWORD OpenKey(const std::u16string& container, DWORD flags, std::shared_ptr<TokenKey>* out) {
  std::map<std::string, std::string> attrs;
  if (!ParseUri(container, &attrs) || attrs.count("id") == 0 || attrs["id"].empty())
    return NTE_BAD_KEYSET;
  Bytes id(attrs["id"].begin(), attrs["id"].end());
  // The module that listed the key first; the token may since be reached through another.
  std::vector<ModulePtr> modules = CurrentModules();
  std::stable_partition(modules.begin(), modules.end(),
                        [&](const ModulePtr& m) { return m->name == attrs["module-path"]; });
  bool tokenFound = false;
  for (const ModulePtr& m : modules) {
    for (CK_SLOT_ID slot : Slots(*m)) {
      CK_TOKEN_INFO ti{};
      if (m->f->C_GetTokenInfo(slot, &ti) != CKR_OK) continue;
      TokenId t = IdOf(ti);
      auto differs = [&](const char* name, const std::string& value) {
        auto it = attrs.find(name);
        return it != attrs.end() && it->second != value;
      };
      if (differs("token", t.label) || differs("manufacturer", t.manufacturer) ||
          differs("model", t.model) || differs("serial", t.serial))
        continue;
      tokenFound = true;
      Session s(m, slot);
      if (s.handle() == 0) continue;
      std::vector<CK_ATTRIBUTE> tmpl = CertTemplate();
      tmpl.push_back({CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())});
      std::unique_ptr<X509, X509Free> cert;
      for (CK_OBJECT_HANDLE o : Find(*m, s.handle(), tmpl)) {
        Bytes der;
        if (!Attr(*m, s.handle(), o, CKA_VALUE, &der)) continue;
        const unsigned char* p = der.data();
        cert.reset(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        if (cert) break;
      }
      if (!cert || X509_get0_pubkey(cert.get()) == nullptr) continue;
      auto key = std::make_shared<TokenKey>();
      key->module = m;
      key->slot = slot;
      key->id = id;
      key->token = t;
      key->subject = SubjectText(cert.get());
      key->cert = std::move(cert);
      key->silent = (flags & CRYPT_SILENT) != 0;
      CK_ULONG n = 0;
      if (m->f->C_GetMechanismList(slot, nullptr, &n) == CKR_OK && n > 0) {
        std::vector<CK_MECHANISM_TYPE> mechs(n);
        if (m->f->C_GetMechanismList(slot, mechs.data(), &n) == CKR_OK)
          key->hashesSha1 = std::find(mechs.begin(), mechs.begin() + static_cast<long>(n),
                                      CKM_SHA1_RSA_PKCS) != mechs.begin() + static_cast<long>(n);
      }
      key->session = s.Release();
      *out = std::move(key);
      return 0;
    }
  }
  return tokenFound ? NTE_BAD_KEYSET : SCARD_E_NO_SMARTCARD;
}

EVP_PKEY* PublicKey(const TokenKey& key) { return X509_get0_pubkey(key.cert.get()); }

namespace {

// Logs the session in as user (or for one operation, CKU_CONTEXT_SPECIFIC), asking for the PIN
// unless the token has its own way to take it. The PIN is wiped as soon as C_Login returns.
DWORD Login(TokenKey& key, const CK_TOKEN_INFO& ti, CK_USER_TYPE user) {
  const CK_FUNCTION_LIST* f = key.module->f;
  if ((ti.flags & CKF_USER_PIN_LOCKED) != 0) return SCARD_W_CHV_BLOCKED;
  CK_RV rv = CKR_OK;
  if ((ti.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0) {
    rv = f->C_Login(key.session, user, nullptr, 0);
  } else {
    if (key.silent) return NTE_SILENT_CONTEXT;
    PinPrompt prompt;
    prompt.description = "Enter the PIN of the token \"" + key.token.label +
                         "\" to sign with the certificate\n" + key.subject;
    if ((ti.flags & CKF_USER_PIN_FINAL_TRY) != 0)
      prompt.error = "Last try: one more wrong PIN locks the token.";
    else if ((ti.flags & CKF_USER_PIN_COUNT_LOW) != 0)
      prompt.error = "A wrong PIN was entered before: only a few tries remain.";
    Secret pin;
    PinAnswer answer = AskPin(prompt, &pin);
    if (answer == PinAnswer::kCancelled) return SCARD_W_CANCELLED_BY_USER;
    if (answer != PinAnswer::kGiven) return SCARD_W_CARD_NOT_AUTHENTICATED;
    rv = f->C_Login(key.session, user, pin.data(), static_cast<CK_ULONG>(pin.size()));
    pin.Wipe();
  }
  return rv == CKR_USER_ALREADY_LOGGED_IN ? 0 : Map(rv);
}

}  // namespace

DWORD Sign(TokenKey& key, const EVP_MD* md, const BYTE* digest, size_t digestLen,
           const std::vector<BYTE>* data, std::vector<BYTE>* signature) {
  std::lock_guard<std::mutex> lock(key.mutex);
  const CK_FUNCTION_LIST* f = key.module->f;
  CK_SESSION_INFO si{};
  CK_RV rv = f->C_GetSessionInfo(key.session, &si);
  if (rv != CKR_OK) return Map(rv);
  CK_TOKEN_INFO ti{};
  rv = f->C_GetTokenInfo(key.slot, &ti);
  if (rv != CKR_OK) return Map(rv);
  bool user = si.state == CKS_RO_USER_FUNCTIONS || si.state == CKS_RW_USER_FUNCTIONS;
  if (!user && (ti.flags & CKF_LOGIN_REQUIRED) != 0) {
    DWORD err = Login(key, ti, CKU_USER);
    if (err != 0) return err;
    user = true;
  }
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  auto findKey = [&] {
    return Find(*key.module, key.session,
                {{CKA_CLASS, &cls, sizeof cls},
                 {CKA_ID, key.id.data(), static_cast<CK_ULONG>(key.id.size())}});
  };
  std::vector<CK_OBJECT_HANDLE> keys = findKey();
  // Some tokens hide their private keys until login without saying that they need one.
  if (keys.empty() && !user) {
    DWORD err = Login(key, ti, CKU_USER);
    if (err != 0) return err;
    keys = findKey();
  }
  if (keys.empty()) return NTE_NO_KEY;
  Bytes always;
  bool alwaysAuthenticate =
      Attr(*key.module, key.session, keys.front(), CKA_ALWAYS_AUTHENTICATE, &always) &&
      !always.empty() && always[0] != 0;

  Bytes input;
  CK_MECHANISM mech{CKM_RSA_PKCS, nullptr, 0};
  if (key.hashesSha1 && data != nullptr && EVP_MD_get_type(md) == NID_sha1) {
    mech.mechanism = CKM_SHA1_RSA_PKCS;
    input = *data;
  } else if (!DigestInfo(md, digest, digestLen, &input)) {
    return NTE_BAD_HASH;
  }
  rv = f->C_SignInit(key.session, &mech, keys.front());
  if (rv != CKR_OK) return Map(rv);
  if (alwaysAuthenticate) {
    DWORD err = Login(key, ti, CKU_CONTEXT_SPECIFIC);
    if (err != 0) return err;
  }
  int size = EVP_PKEY_get_size(PublicKey(key));
  CK_ULONG length = static_cast<CK_ULONG>(size > 0 ? size : 512);
  signature->assign(length, 0);
  rv = f->C_Sign(key.session, input.data(), static_cast<CK_ULONG>(input.size()), signature->data(),
                 &length);
  if (rv == CKR_BUFFER_TOO_SMALL) {
    signature->assign(length, 0);
    rv = f->C_Sign(key.session, input.data(), static_cast<CK_ULONG>(input.size()),
                   signature->data(), &length);
  }
  if (rv != CKR_OK) return Map(rv);
  signature->resize(length);
  return 0;
}

}  // namespace zmr_token
