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

}  // namespace

const EVP_MD* DigestForOid(const char* oid) {
  if (oid == nullptr) return nullptr;
  for (const auto& d : kDigestOids)
    if (std::strcmp(d.oid, oid) == 0) return d.md();
  return nullptr;
}

PkeyCtxPtr NewSigningContext(EVP_PKEY* key, const EVP_MD* md) {
  if (key == nullptr || EVP_PKEY_is_a(key, "RSA") != 1) return nullptr;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)
    return nullptr;
  return ctx;
}

DWORD SignDigestWith(EVP_PKEY_CTX* ctx, const BYTE* digest, size_t digestLen, Bytes* signature) {
  // One call: an RSA signature is never longer than the key's size.
  int size = EVP_PKEY_get_size(EVP_PKEY_CTX_get0_pkey(ctx));
  if (size <= 0) return NTE_BAD_KEY;
  size_t length = static_cast<size_t>(size);
  signature->assign(length, 0);
  if (EVP_PKEY_sign(ctx, signature->data(), &length, digest, digestLen) != 1) return NTE_BAD_KEY;
  // The value is as long as the modulus; OpenSSL pads it to that length already.
  signature->resize(length);
  return 0;
}

DWORD SignDigest(EVP_PKEY* key, const EVP_MD* md, const BYTE* digest, size_t digestLen,
                 Bytes* signature) {
  PkeyCtxPtr ctx = NewSigningContext(key, md);
  if (!ctx) return NTE_BAD_KEY;
  return SignDigestWith(ctx.get(), digest, digestLen, signature);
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

}  // namespace hostcrypt
