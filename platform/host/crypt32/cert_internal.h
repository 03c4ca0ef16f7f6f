// Shared by the host certificate stand-ins: the decoded certificate that contexts share, and the
// internal calls that fill memory stores. Not part of the platform seam.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/base/file_stamp.h"
#include "platform/host/base/win_base.h"
#include "platform/host/crypt32/der_reader.h"
#include "platform/host/crypt32/wincrypt.h"

namespace zmr_host {

// The bytes of a certificate: its own, or a part of a block it shares with other certificates
// (the index of a store), which it keeps.
class DerBytes {
 public:
  void Assign(const BYTE* p, size_t n) {
    own_.assign(p, p + n);
    block_.reset();
    p_ = own_.data();
    n_ = n;
  }
  void Share(std::shared_ptr<const BYTE[]> block, const BYTE* p, size_t n) {
    own_.clear();
    block_ = std::move(block);
    p_ = p;
    n_ = n;
  }
  const BYTE* data() const { return p_; }
  size_t size() const { return n_; }

 private:
  std::vector<BYTE> own_;
  std::shared_ptr<const BYTE[]> block_;
  const BYTE* p_ = nullptr;
  size_t n_ = 0;
};

// A decoded certificate, immutable once built; CERT_INFO points into its own storage.
struct CertData {
  DerBytes der;
  CERT_INFO info{};
  std::vector<BYTE> serialLe;
  size_t serialOffset = 0;  // where the serial number's content octets lie in der
  std::string sigAlgOid, spkAlgOid;
  std::vector<std::string> extOids;
  std::vector<CERT_EXTENSION> extensions;
  std::string sourcePath;         // the store file it came from, empty otherwise
  std::u16string tokenContainer;  // the pkcs11: URI of its key when it came from a token

  // The subject in CERT_SIMPLE_NAME_STR form, case folded, made on first use; null when the
  // subject is no Name. A certificate of a store folder has its texts kept by the folder instead.
  const std::u16string* FoldedSubject() const;
  // The subject in CERT_X500_NAME_STR form, made on first use; null when the subject is no Name.
  const std::u16string* X500Subject() const;

  // The subject as one of the two texts above into *out; false when it is no Name.
  bool FormatSubject(bool folded, std::u16string* out) const;

 private:
  mutable std::once_flag foldedOnce_;
  mutable std::u16string folded_;
  mutable bool foldedOk_ = false;
  mutable std::once_flag x500Once_;
  mutable std::u16string x500_;
  mutable bool x500Ok_ = false;
};

// What a context shows of a certificate: its encoding and its CERT_INFO.
struct CertView {
  const BYTE* der = nullptr;
  DWORD derLen = 0;
  const CERT_INFO* info = nullptr;
};
inline CertView ViewOf(const CertData& data) {
  return {data.der.data(), static_cast<DWORD>(data.der.size()), &data.info};
}

// Decodes DER bytes that must be exactly one X.509 certificate; null when they are not.
std::shared_ptr<CertData> DecodeCertificate(const BYTE* der, size_t n, DWORD* error);
// The same over bytes in block, which the certificate keeps instead of a copy of its own.
std::shared_ptr<CertData> DecodeSharedCertificate(std::shared_ptr<const BYTE[]> block,
                                                  const BYTE* der, size_t n);

struct Store;

// The host's certificate context. CERT_CONTEXT comes first so that a PCCERT_CONTEXT is the object.
struct Context {
  CERT_CONTEXT cert{};
  std::uint32_t magic = 0;
  std::atomic<int> refs{1};
  // A context in a store borrows the store's certificate (the store outlives its contexts); one
  // in no store owns its own.
  std::shared_ptr<const CertData> owned;
  const CertData* data = nullptr;
  Store* store = nullptr;  // holds a reference on the store while the context lives
  size_t index = 0;        // position in the store
};

constexpr std::uint32_t kContextMagic = 0x43455254;  // "CERT"

// The context behind a PCCERT_CONTEXT that this layer made; null for anything else.
Context* ContextOf(PCCERT_CONTEXT p);
// A new context over data with one reference, in no store.
Context* NewContext(std::shared_ptr<const CertData> data);
// A new context with one reference over the certificate at index of store, which it references.
Context* NewStoreContext(const CertData* data, const CertView& view, Store* store, size_t index);
// Points a context of store that nobody else holds at another of its certificates.
inline void RebindContext(Context* c, const CertData* data, const CertView& view, size_t index) {
  c->data = data;
  c->index = index;
  c->cert.pbCertEncoded = const_cast<BYTE*>(view.der);
  c->cert.cbCertEncoded = view.derLen;
  c->cert.pCertInfo = const_cast<CERT_INFO*>(view.info);
}

// The subject of the context's certificate in CERT_X500_NAME_STR form, kept as long as the
// context's store (or certificate); false when the subject is no Name. Throws std::bad_alloc.
bool ContextX500Subject(const Context& c, std::u16string_view* text);

// Store references held by contexts (defined with the stores).
void RetainStore(Store* store);
void ReleaseStore(Store* store);

// A new memory store; CertCloseStore releases it.
HCERTSTORE NewMemoryStore();
// Appends a certificate to a memory store; false with the reason in *error when the bytes are
// not one certificate.
bool AddEncodedToMemoryStore(HCERTSTORE store, const BYTE* der, size_t n, DWORD* error);

// One attribute of a name: its OID and its value as text (unquoted).
struct NameAttr {
  std::string oid;
  std::u16string value;
  bool hex = false;  // the value is an octet string or an unknown type, written as #HEX
  size_t rdn = 0;    // index of its RDN in encoded order
};
// Decodes a DER Name into its attributes in encoded order; false when it is not a Name.
bool DecodeName(const BYTE* p, size_t n, std::vector<NameAttr>* out);
// The name as CertNameToStrW writes it for dwStrType (type and flags); false when it is not a
// Name or the type is unknown.
bool FormatName(const BYTE* p, size_t n, DWORD dwStrType, std::u16string* out);
// Appends the certificates of the tokens that hold their keys (crypt32/token_store.cpp).
void AppendTokenCertificates(std::vector<std::shared_ptr<const CertData>>* out);

// Case folding for the case-insensitive subject search (ASCII, Latin-1, Greek, Cyrillic).
char16_t FoldCase(char16_t c);

}  // namespace zmr_host
