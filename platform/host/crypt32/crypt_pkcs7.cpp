// Reading SignedData through OpenSSL's PKCS #7 structures, or its CMS ones for what PKCS #7 v1.5
// cannot hold (signers named by subject key identifier), and the flat CMSG_SIGNER_INFO block.
#include "platform/host/crypt32/crypt_pkcs7.h"

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>

// This file reads OpenSSL's structures only; the CryptoAPI macro of that name would rewrite the
// type in OpenSSL's stack macros.
#undef PKCS7_SIGNER_INFO

namespace hostcrypt {

namespace {

// Turns an encoded signed message into plain owned bytes and strings, and turns one parsed signer
// back into a flat record with internal pointers. Parsing tries the PKCS #7 decoder first and goes
// to the CMS one only when that cannot decode the input; both fill a local message and move it to
// the caller only on success, so a failure leaves the output untouched. Flattening runs the same
// code twice, first with a null base to measure and then with a real one to write, so both passes
// must reserve the same pieces in the same order.
struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};

std::string ObjectText(const ASN1_OBJECT* obj) {
  if (obj == nullptr) return std::string();
  char small[128];
  // The last argument 1 asks for dotted numbers rather than a name. The result is the full text
  // length without the terminator, even when the buffer was too short.
  int n = OBJ_obj2txt(small, sizeof(small), obj, 1);
  if (n <= 0) return std::string();
  // A length of 127 still fits with its terminator; 128 or more takes the second call with a
  // buffer of the exact size.
  if (static_cast<size_t>(n) < sizeof(small)) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  OBJ_obj2txt(big.data(), n + 1, obj, 1);
  big.resize(static_cast<size_t>(n));
  return big;
}

template <typename T>
Bytes ToDer(T* object, int (*encode)(T*, unsigned char**)) {
  if (object == nullptr) return Bytes();
  // A null output makes the encoder return only the length. An absent object and a failed encoding
  // both end as empty bytes.
  int n = encode(object, nullptr);
  if (n <= 0) return Bytes();
  Bytes out(static_cast<size_t>(n));
  // The encoder advances the pointer it is given, so it gets a copy of the start address.
  unsigned char* p = out.data();
  encode(object, &p);
  return out;
}

// These wrappers give the encoders the one non-const signature from which ToDer can deduce its
// type, whatever constness the library declares.
int TypeToDer(ASN1_TYPE* t, unsigned char** p) { return i2d_ASN1_TYPE(t, p); }
int IntegerToDer(ASN1_INTEGER* i, unsigned char** p) { return i2d_ASN1_INTEGER(i, p); }
int NameToDer(X509_NAME* n, unsigned char** p) { return i2d_X509_NAME(n, p); }
int CertToDer(X509* x, unsigned char** p) { return i2d_X509(x, p); }

// The content octets of one DER element.
Bytes ContentOctets(const Bytes& element) {
  if (element.size() < 2) return Bytes();
  // From 0x80 up, the low seven bits count further length octets: 02 03 01 00 01 has a header of 2
  // and leaves 01 00 01, while a length of 82 01 00 makes the header 4.
  size_t header = element[1] < 0x80 ? 2 : 2 + (element[1] & 0x7F);
  if (header > element.size()) return Bytes();
  return Bytes(element.begin() + static_cast<long>(header), element.end());
}

void ReadAlgorithm(const X509_ALGOR* alg, std::string* oid, Bytes* params) {
  // The outputs keep their values, which are empty for a fresh signer.
  if (alg == nullptr) return;
  *oid = ObjectText(alg->algorithm);
  *params = ToDer(alg->parameter, TypeToDer);
}

void ReadAttribute(X509_ATTRIBUTE* attr, std::vector<ParsedAttribute>* out) {
  ParsedAttribute parsed;
  parsed.oid = ObjectText(X509_ATTRIBUTE_get0_object(attr));
  for (int v = 0; v < X509_ATTRIBUTE_count(attr); ++v)
    parsed.values.push_back(ToDer(X509_ATTRIBUTE_get0_type(attr, v), TypeToDer));
  out->push_back(std::move(parsed));
}

void ReadAttributes(STACK_OF(X509_ATTRIBUTE) * attrs, std::vector<ParsedAttribute>* out) {
  // For a null stack the count is -1, so absent attributes simply add nothing.
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
    X509_ATTRIBUTE* attr = sk_X509_ATTRIBUTE_value(attrs, i);
    ParsedAttribute parsed;
    parsed.oid = ObjectText(X509_ATTRIBUTE_get0_object(attr));
    for (int v = 0; v < X509_ATTRIBUTE_count(attr); ++v)
      parsed.values.push_back(ToDer(X509_ATTRIBUTE_get0_type(attr, v), TypeToDer));
    out->push_back(std::move(parsed));
  }
}

DWORD ReadSigner(PKCS7_SIGNER_INFO* si, ParsedSigner* out) {
  if (si == nullptr || si->issuer_and_serial == nullptr) return CRYPT_E_ASN1_ERROR;
  out->version = static_cast<DWORD>(ASN1_INTEGER_get(si->version));
  out->issuer = ToDer(si->issuer_and_serial->issuer, NameToDer);
  // Kept most significant octet first, with any leading zero octet of the INTEGER; the reversal
  // for callers happens in LayOutSignerInfo.
  out->serial = ContentOctets(ToDer(si->issuer_and_serial->serial, IntegerToDer));
  ReadAlgorithm(si->digest_alg, &out->digestOid, &out->digestParams);
  ReadAlgorithm(si->digest_enc_alg, &out->encryptionOid, &out->encryptionParams);
  if (si->enc_digest != nullptr)
    out->encryptedDigest.assign(si->enc_digest->data,
                                si->enc_digest->data + si->enc_digest->length);
  out->hasAuthAttrs = sk_X509_ATTRIBUTE_num(si->auth_attr) > 0;
  if (out->hasAuthAttrs) {
    ReadAttributes(si->auth_attr, &out->authAttrs);
    // The signature covers the attributes re-tagged as a SET OF, in the order received
    // (RFC 2315 9.3); PKCS7_ATTR_VERIFY writes exactly that.
    unsigned char* der = nullptr;
    // With der null the library allocates the output itself, hence the OPENSSL_free once the bytes
    // are copied.
    int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &der,
                          ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    if (n <= 0) return CRYPT_E_ASN1_ERROR;
    out->authAttrsDer.assign(der, der + n);
    OPENSSL_free(der);
  }
  ReadAttributes(si->unauth_attr, &out->unauthAttrs);
  return 0;
}

struct CmsFree {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};

int AttributeToDer(X509_ATTRIBUTE* a, unsigned char** p) { return i2d_X509_ATTRIBUTE(a, p); }

// The Name CryptoAPI gives for a signer named by key identifier.
Bytes KeyIdName(const Bytes& keyId) {
  // Name ::= SEQUENCE OF RelativeDistinguishedName, the one RDN a SET OF one
  // AttributeTypeAndValue { type, value OCTET STRING } (RFC 5280 4.1.2.4).
  Bytes name;
  DerWriter writer(&name);
  {
    // The inner scope ends these three writers, innermost first, before the name is returned.
    DerWriter rdnSequence(writer, 0x30);
    DerWriter rdn(rdnSequence, 0x31);
    DerWriter atv(rdn, 0x30);
    AddOid(atv, szOID_KEYID_RDN);
    atv.AddElement(0x04, keyId.data(), keyId.size());
  }
  return name;
}

// Length of the header of the element at data (BER: the indefinite form too); 0 when cut off.
size_t HeaderLength(const BYTE* data, size_t length) {
  // Low five bits all set mean a tag number that continues in further octets, which is not handled
  // here.
  if (length < 2 || (data[0] & 0x1F) == 0x1F) return 0;
  // 0x80, the indefinite form, has no length octets after it, so its header is 2; 30 82 05 10
  // gives 4.
  const size_t header = data[1] <= 0x80 ? 2 : 2 + (data[1] & 0x7F);
  return header <= length ? header : 0;
}

// SignedData's version: ContentInfo { contentType, [0] { SignedData { version, ... } } }.
DWORD SignedDataVersion(const BYTE* data, size_t length) {
  // Walks the raw bytes: past the outer header, over the whole type identifier, then into two
  // nested headers. With 30 80, an 11-byte identifier, A0 80, 30 80, 02 01 03, the position goes
  // 2, 13, 15, 17 and the result is 3. A result of 0 means no version was found and does not fail
  // the parse.
  size_t at = HeaderLength(data, length);
  if (at == 0) return 0;
  const size_t oid = DerElementLength(data + at, length - at);
  if (oid == 0) return 0;
  at += oid;
  for (int level = 0; level < 2; ++level) {
    const size_t header = HeaderLength(data + at, length - at);
    if (header == 0) return 0;
    at += header;
  }
  if (length - at < 3 || data[at] != 0x02 || data[at + 1] != 1) return 0;
  return data[at + 2];
}

DWORD ReadCmsSigner(CMS_SignerInfo* si, ParsedSigner* out) {
  // These start as null because only the form the signer uses is filled in; the test on keyId
  // below depends on it. The pointers belong to the signer structure and must not be freed.
  ASN1_OCTET_STRING* keyId = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  if (si == nullptr || CMS_SignerInfo_get0_signer_id(si, &keyId, &issuer, &serial) != 1)
    return CRYPT_E_ASN1_ERROR;
  if (keyId != nullptr) {
    // RFC 5652 5.3: version 3 goes with a subject key identifier.
    out->version = 3;
    out->keyId.assign(keyId->data, keyId->data + keyId->length);
    out->issuer = KeyIdName(out->keyId);
  } else {
    // The version follows from the form of the identifier and is not read from the message.
    out->version = 1;
    out->issuer = ToDer(issuer, NameToDer);
    out->serial = ContentOctets(ToDer(serial, IntegerToDer));
  }
  X509_ALGOR* digest = nullptr;
  X509_ALGOR* signature = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, &signature);
  ReadAlgorithm(digest, &out->digestOid, &out->digestParams);
  ReadAlgorithm(signature, &out->encryptionOid, &out->encryptionParams);
  if (ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si))
    out->encryptedDigest.assign(value->data, value->data + value->length);
  const int signedCount = CMS_signed_get_attr_count(si);
  out->hasAuthAttrs = signedCount > 0;
  if (out->hasAuthAttrs) {
    // The signature covers the attributes as a SET OF in the order received (RFC 5652 5.4).
    Bytes members;
    for (int i = 0; i < signedCount; ++i) {
      X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, i);
      ReadAttribute(attr, &out->authAttrs);
      const Bytes der = ToDer(attr, AttributeToDer);
      // Skipping an attribute would change the bytes the signature is checked against, so the
      // whole signer is refused.
      if (der.empty()) return CRYPT_E_ASN1_ERROR;
      members.insert(members.end(), der.begin(), der.end());
    }
    // The members are joined unsorted under one SET OF tag: attributes of 24 and 35 bytes give 31
    // 3B followed by 59 bytes.
    DerWriter(&out->authAttrsDer).AddElement(0x31, members.data(), members.size());
  }
  for (int i = 0; i < CMS_unsigned_get_attr_count(si); ++i)
    ReadAttribute(CMS_unsigned_get_attr(si, i), &out->unauthAttrs);
  return 0;
}

DWORD ParseCmsMessage(const BYTE* data, size_t length, ParsedMessage* out) {
  // Decoding advances p, so data keeps the start for the version walk later.
  const unsigned char* p = data;
  // The decoder takes a long, which can be 32 bits wide, so the length is capped at its largest
  // positive value there.
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_ContentInfo(
      nullptr, &p, static_cast<long>(length > 0x7FFFFFFF ? 0x7FFFFFFF : length)));
  if (!cms) return CRYPT_E_ASN1_ERROR;
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return CRYPT_E_INVALID_MSG_TYPE;
  ParsedMessage msg;
  msg.version = SignedDataVersion(data, length);
  msg.contentOid = ObjectText(CMS_get0_eContentType(cms.get()));
  ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
  // Both levels can be null; a detached signature leaves hasContent false, which tells it from
  // content that is present but empty.
  if (content != nullptr && *content != nullptr) {
    msg.hasContent = true;
    msg.content.assign((*content)->data, (*content)->data + (*content)->length);
  }
  // This call returns a new stack with its own references, so both are released below. A message
  // without certificates gives null, which the loop and the release accept.
  STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
  for (int i = 0; i < sk_X509_num(certs); ++i)
    msg.certificates.push_back(ToDer(sk_X509_value(certs, i), CertToDer));
  sk_X509_pop_free(certs, X509_free);
  // Unlike the certificates, this stack still belongs to the message and is not freed.
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
    ParsedSigner signer;
    DWORD err = ReadCmsSigner(sk_CMS_SignerInfo_value(signers, i), &signer);
    // One unreadable signer fails the whole message, so callers do not get a partial list.
    if (err != 0) return err;
    msg.signers.push_back(std::move(signer));
  }
  *out = std::move(msg);
  return 0;
}

// Lays out pieces one after another, each aligned; measures only while base is null.
class Layout {
 public:
  // Offsets are aligned relative to base, so base itself must be aligned for the strictest type
  // placed.
  explicit Layout(BYTE* base) : base_(base) {}
  BYTE* Take(size_t size, size_t align) {
    // Rounds up to the next multiple: offset 13 with alignment 8 gives 20 / 8 * 8 = 16.
    offset_ = (offset_ + align - 1) / align * align;
    BYTE* at = base_ != nullptr ? base_ + offset_ : nullptr;
    // Advances in the measuring pass too; that is what makes the two sizes agree.
    offset_ += size;
    return at;
  }
  size_t Size() const { return offset_; }

 private:
  BYTE* base_;
  size_t offset_ = 0;
};

CRYPTOAPI_BLOB PutBytes(Layout& layout, const Bytes& bytes) {
  CRYPTOAPI_BLOB blob{static_cast<DWORD>(bytes.size()), nullptr};
  BYTE* at = layout.Take(bytes.size(), 1);
  // Empty bytes give length 0 and a null pointer, not a pointer to whatever comes next in the
  // block.
  if (at != nullptr && !bytes.empty()) {
    std::memcpy(at, bytes.data(), bytes.size());
    blob.pbData = at;
  }
  return blob;
}

LPSTR PutString(Layout& layout, const std::string& text) {
  // The terminator is counted and copied, so an empty string still takes one byte and has a valid
  // address when writing.
  BYTE* at = layout.Take(text.size() + 1, 1);
  if (at != nullptr) std::memcpy(at, text.c_str(), text.size() + 1);
  return reinterpret_cast<LPSTR>(at);
}

CRYPT_ATTRIBUTES PutAttributes(Layout& layout, const std::vector<ParsedAttribute>& attrs) {
  CRYPT_ATTRIBUTES out{static_cast<DWORD>(attrs.size()), nullptr};
  if (attrs.empty()) return out;
  // The array must be contiguous, so it is reserved whole before the values and strings of its
  // elements.
  auto* array = reinterpret_cast<CRYPT_ATTRIBUTE*>(
      layout.Take(sizeof(CRYPT_ATTRIBUTE) * attrs.size(), alignof(CRYPT_ATTRIBUTE)));
  out.rgAttr = array;
  for (size_t i = 0; i < attrs.size(); ++i) {
    const auto& values = attrs[i].values;
    // Aligned again for each attribute, since the bytes and string of the one before can end at an
    // odd offset.
    auto* blobs = reinterpret_cast<CRYPT_ATTR_BLOB*>(
        layout.Take(sizeof(CRYPT_ATTR_BLOB) * values.size(), alignof(CRYPT_ATTR_BLOB)));
    for (size_t v = 0; v < values.size(); ++v) {
      // Called in both passes because it reserves the space; only the store into the array depends
      // on having a buffer.
      CRYPT_ATTR_BLOB blob = PutBytes(layout, values[v]);
      if (blobs != nullptr) blobs[v] = blob;
    }
    LPSTR oid = PutString(layout, attrs[i].oid);
    if (array != nullptr)
      array[i] =
          CRYPT_ATTRIBUTE{oid, static_cast<DWORD>(values.size()), values.empty() ? nullptr : blobs};
  }
  return out;
}

}  // namespace

DWORD ParseSignedMessage(const BYTE* data, size_t length, ParsedMessage* out) {
  if (data == nullptr || length == 0) return CRYPT_E_ASN1_EOD;
  // Checked ahead of the decoder so that input which does not start with a SEQUENCE gets the
  // bad-tag code instead of the general one.
  if (data[0] != 0x30) return CRYPT_E_ASN1_BADTAG;
  const unsigned char* p = data;
  std::unique_ptr<PKCS7, Pkcs7Free> p7(
      d2i_PKCS7(nullptr, &p, static_cast<long>(length > 0x7FFFFFFF ? 0x7FFFFFFF : length)));
  // PKCS #7 v1.5 has no room for a signer named by key identifier: CMS reads those messages.
  if (!p7) return ParseCmsMessage(data, length, out);
  if (!PKCS7_type_is_signed(p7.get())) return CRYPT_E_INVALID_MSG_TYPE;
  PKCS7_SIGNED* sd = p7->d.sign;
  // Covers a message that names the signed type but lacks its body.
  if (sd == nullptr || sd->contents == nullptr) return CRYPT_E_ASN1_ERROR;

  ParsedMessage msg;
  msg.version = static_cast<DWORD>(ASN1_INTEGER_get(sd->version));
  PKCS7* inner = sd->contents;
  msg.contentOid = ObjectText(inner->type);
  int type = OBJ_obj2nid(inner->type);
  if (type == NID_pkcs7_data) {
    // No data here means a detached signature, which is accepted with hasContent left false.
    if (inner->d.data != nullptr) {
      msg.hasContent = true;
      msg.content.assign(inner->d.data->data, inner->d.data->data + inner->d.data->length);
    }
  } else if (PKCS7_type_is_other(inner)) {
    // Content of another type is digested over the content octets of its encoding
    // (RFC 2315 9.3).
    if (inner->d.other != nullptr) {
      msg.hasContent = true;
      // Only the outer header is dropped: an inner 30 03 02 01 05 leaves 02 01 05 to digest.
      msg.content = ContentOctets(ToDer(inner->d.other, TypeToDer));
    }
  } else {
    // Nested PKCS #7 types as inner content are not read by the host.
    return CRYPT_E_INVALID_MSG_TYPE;
  }

  // Message order is kept, and it becomes the index by which CryptMsgGetParam finds a certificate.
  for (int i = 0; i < sk_X509_num(sd->cert); ++i)
    msg.certificates.push_back(ToDer(sk_X509_value(sd->cert, i), CertToDer));
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(sd->signer_info); ++i) {
    ParsedSigner signer;
    DWORD err = ReadSigner(sk_PKCS7_SIGNER_INFO_value(sd->signer_info, i), &signer);
    if (err != 0) return err;
    msg.signers.push_back(std::move(signer));
  }
  *out = std::move(msg);
  return 0;
}

size_t LayOutSignerInfo(const ParsedSigner& signer, BYTE* base) {
  Layout layout(base);
  // Taken first so that the record sits at offset 0, where the caller expects it at the start of
  // its buffer.
  auto* info = reinterpret_cast<CMSG_SIGNER_INFO*>(
      layout.Take(sizeof(CMSG_SIGNER_INFO), alignof(CMSG_SIGNER_INFO)));
  CRYPT_ATTRIBUTES auth = PutAttributes(layout, signer.authAttrs);
  CRYPT_ATTRIBUTES unauth = PutAttributes(layout, signer.unauthAttrs);
  // CryptoAPI gives the serial number least significant octet first.
  Bytes serial(signer.serial.rbegin(), signer.serial.rend());
  CERT_NAME_BLOB issuer = PutBytes(layout, signer.issuer);
  // The reversed serial is a local, so it has to be copied into the block before returning; 01 02
  // 03 is stored as 03 02 01.
  CRYPT_INTEGER_BLOB serialBlob = PutBytes(layout, serial);
  CRYPT_OBJID_BLOB digestParams = PutBytes(layout, signer.digestParams);
  CRYPT_OBJID_BLOB encParams = PutBytes(layout, signer.encryptionParams);
  CRYPT_DATA_BLOB encrypted = PutBytes(layout, signer.encryptedDigest);
  LPSTR digestOid = PutString(layout, signer.digestOid);
  LPSTR encOid = PutString(layout, signer.encryptionOid);
  // While measuring there is no record to fill, and the blobs and pointers gathered above are
  // dropped.
  if (info != nullptr) {
    info->dwVersion = signer.version;
    info->Issuer = issuer;
    info->SerialNumber = serialBlob;
    info->HashAlgorithm = CRYPT_ALGORITHM_IDENTIFIER{digestOid, digestParams};
    info->HashEncryptionAlgorithm = CRYPT_ALGORITHM_IDENTIFIER{encOid, encParams};
    info->EncryptedHash = encrypted;
    info->AuthAttrs = auth;
    info->UnauthAttrs = unauth;
  }
  return layout.Size();
}

}  // namespace hostcrypt
