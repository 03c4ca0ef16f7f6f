// Helpers shared by the host's crypto stand-ins: digests by identifier, RSA over a digest, the
// two-call size convention and DER writing.
#include "platform/host/advapi32/crypt_internal.h"

#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

namespace hostcrypt {

namespace {

struct DigestOid {
  const char* oid;
  const EVP_MD* (*md)();
};

// Digest identifiers, and the signature identifiers that CryptoAPI also writes in the digest
// field (sha1WithRSAEncryption above all).
const DigestOid kDigestOids[] = {
    {"1.3.14.3.2.26", EVP_sha1},
    {"1.2.840.113549.1.1.5", EVP_sha1},
    {"1.2.840.113549.2.5", EVP_md5},
    {"1.2.840.113549.1.1.4", EVP_md5},
    {"2.16.840.1.101.3.4.2.1", EVP_sha256},
    {"1.2.840.113549.1.1.11", EVP_sha256},
    {"2.16.840.1.101.3.4.2.2", EVP_sha384},
    {"1.2.840.113549.1.1.12", EVP_sha384},
    {"2.16.840.1.101.3.4.2.3", EVP_sha512},
    {"1.2.840.113549.1.1.13", EVP_sha512},
};

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

}  // namespace

const EVP_MD* DigestForOid(const char* oid) {
  if (oid == nullptr) return nullptr;
  for (const auto& d : kDigestOids)
    if (std::strcmp(d.oid, oid) == 0) return d.md();
  return nullptr;
}

DWORD SignDigest(EVP_PKEY* key, const EVP_MD* md, const BYTE* digest, size_t digestLen,
                 Bytes* signature) {
  if (key == nullptr || EVP_PKEY_is_a(key, "RSA") != 1) return NTE_BAD_KEY;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)
    return NTE_BAD_KEY;
  // One call: an RSA signature is never longer than the key's size.
  int size = EVP_PKEY_get_size(key);
  if (size <= 0) return NTE_BAD_KEY;
  size_t length = static_cast<size_t>(size);
  signature->assign(length, 0);
  if (EVP_PKEY_sign(ctx.get(), signature->data(), &length, digest, digestLen) != 1)
    return NTE_BAD_KEY;
  // The value is as long as the modulus; OpenSSL pads it to that length already.
  signature->resize(length);
  return 0;
}

DWORD VerifyDigest(EVP_PKEY* key, const EVP_MD* md, const BYTE* digest, size_t digestLen,
                   const BYTE* signature, size_t signatureLen) {
  if (key != nullptr && EVP_PKEY_is_a(key, "EC") == 1) {
    // ECDSA-Sig-Value (DER) over the digest itself, whichever digest it is.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
        EVP_PKEY_verify(ctx.get(), signature, signatureLen, digest, digestLen) != 1)
      return NTE_BAD_SIGNATURE;
    return 0;
  }
  if (key == nullptr || EVP_PKEY_is_a(key, "RSA") != 1) return NTE_BAD_ALGID;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)
    return NTE_BAD_SIGNATURE;
  if (EVP_PKEY_verify(ctx.get(), signature, signatureLen, digest, digestLen) != 1)
    return NTE_BAD_SIGNATURE;
  return 0;
}

bool DigestBlocks(const EVP_MD* md, const std::vector<std::pair<const BYTE*, size_t>>& blocks,
                  Bytes* digest) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  for (const auto& block : blocks)
    if (block.second > 0 && EVP_DigestUpdate(ctx.get(), block.first, block.second) != 1)
      return false;
  digest->assign(EVP_MAX_MD_SIZE, 0);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest->data(), &length) != 1) return false;
  digest->resize(length);
  return true;
}

BOOL CopyOut(const void* data, size_t length, BYTE* out, DWORD* size) {
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (length > 0xFFFFFFFFu) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  if (out == nullptr) {
    *size = static_cast<DWORD>(length);
    return TRUE;
  }
  if (*size < length) {
    *size = static_cast<DWORD>(length);
    return Fail(ERROR_MORE_DATA);
  }
  if (length > 0) std::memcpy(out, data, length);
  *size = static_cast<DWORD>(length);
  return TRUE;
}

void DerAppendLength(Bytes& out, size_t length) {
  // X.690 8.1.3: short form below 128, else 0x80 + count and the big-endian octets.
  if (length < 0x80) {
    out.push_back(static_cast<BYTE>(length));
    return;
  }
  BYTE octets[sizeof(size_t)];
  int count = 0;
  for (size_t n = length; n != 0; n >>= 8) octets[count++] = static_cast<BYTE>(n & 0xFF);
  out.push_back(static_cast<BYTE>(0x80 | count));
  while (count > 0) out.push_back(octets[--count]);
}

void DerAppendTlv(Bytes& out, BYTE tag, const BYTE* content, size_t length) {
  out.push_back(tag);
  DerAppendLength(out, length);
  if (length > 0) out.insert(out.end(), content, content + length);
}

bool DerAppendOid(Bytes& out, const char* dotted) {
  if (dotted == nullptr || *dotted == '\0') return false;
  // Numeric form only: a name such as "sha1" is not an identifier here, as in CryptoAPI.
  ASN1_OBJECT* obj = OBJ_txt2obj(dotted, 1);
  if (obj == nullptr) return false;
  int length = i2d_ASN1_OBJECT(obj, nullptr);
  bool ok = length > 0;
  if (ok) {
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(length));
    unsigned char* p = out.data() + at;
    ok = i2d_ASN1_OBJECT(obj, &p) == length;
    if (!ok) out.resize(at);
  }
  ASN1_OBJECT_free(obj);
  return ok;
}

size_t DerElementLength(const BYTE* data, size_t length) {
  if (data == nullptr || length < 2) return 0;
  // Single-octet tags only: every element the stand-ins take as a blob has one.
  if ((data[0] & 0x1F) == 0x1F) return 0;
  size_t header = 2;
  size_t content = data[1];
  if (content == 0x80) return 0;  // indefinite length is not DER
  if (content > 0x80) {
    size_t count = content & 0x7F;
    if (count > sizeof(DWORD) || length < 2 + count) return 0;
    content = 0;
    for (size_t i = 0; i < count; ++i) content = (content << 8) | data[2 + i];
    header += count;
  }
  if (content > length - header) return 0;
  return header + content;
}

Bytes DerSetOf(BYTE tag, std::vector<Bytes> members) {
  // X.690 11.6: the members of a SET OF in ascending order of their encodings, the shorter one
  // padded with trailing zero octets for the comparison.
  std::sort(members.begin(), members.end(), [](const Bytes& a, const Bytes& b) {
    size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      BYTE x = i < a.size() ? a[i] : 0;
      BYTE y = i < b.size() ? b[i] : 0;
      if (x != y) return x < y;
    }
    return false;
  });
  Bytes content;
  for (const auto& m : members) content.insert(content.end(), m.begin(), m.end());
  Bytes out;
  DerAppendTlv(out, tag, content);
  return out;
}

}  // namespace hostcrypt
