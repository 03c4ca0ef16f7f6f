// Shared by the host's provider, hashing, signing and message stand-ins: provider and key
// container state, handle tables, digest algorithms by identifier, RSA PKCS #1 v1.5 over a
// digest, the two-call size convention, and a few DER writing helpers. Not part of the seam: only
// platform/host/ includes this header.
#pragma once

// OpenSSL first: the CryptoAPI name PKCS7_SIGNER_INFO is a macro that would rewrite OpenSSL's
// type of that name in its headers.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "platform/der_writer.h"
#include "platform/win.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zmr_token {
class TokenKey;
}

namespace hostcrypt {

using Bytes = std::vector<BYTE>;
using KeyPtr = std::shared_ptr<EVP_PKEY>;

// One acquired provider context. The key is shared with the hash objects made on the context,
// so that a hash stays usable after its context is released, and with the other contexts on the
// same unchanged container file. Shared keys are only read, never modified.
struct ProvState {
  KeyPtr key;                                  // null for a keyless (CRYPT_VERIFYCONTEXT) context
  std::shared_ptr<zmr_token::TokenKey> token;  // a key on a PKCS #11 token instead
  std::u16string container;
};
using ProvPtr = std::shared_ptr<ProvState>;

// Live objects by handle value. Values count up from a per-table base and are never reused, so
// a stale or made-up handle finds nothing instead of being followed.
template <typename T>
class HandleTable {
 public:
  explicit HandleTable(ULONG_PTR base) : next_(base) {}
  ULONG_PTR Add(std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ += 2;
    map_.emplace(next_, std::move(object));
    return next_;
  }
  std::shared_ptr<T> Find(ULONG_PTR handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = map_.find(handle);
    return it == map_.end() ? nullptr : it->second;
  }
  std::shared_ptr<T> Remove(ULONG_PTR handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = map_.find(handle);
    if (it == map_.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    map_.erase(it);
    return object;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<ULONG_PTR, std::shared_ptr<T>> map_;
  ULONG_PTR next_;
};

// Opens a context as CryptAcquireContextW does, without the fault hook. Returns 0 or the error
// for the thread's last error; on success *out holds the context.
DWORD OpenProvider(LPCWSTR container, LPCWSTR provider, DWORD provType, DWORD flags, ProvPtr* out);

// The name of the default key container: the user's login name, as Windows names it.
std::u16string DefaultContainerName();

// The provider contexts handed out by CryptAcquireContextW and CryptAcquireCertificatePrivateKey.
HandleTable<ProvState>& Providers();

// The private key of a certificate, reached through its key-provider property and the container
// that the property names. Returns 0 or the error; *keySpec receives the property's key kind.
DWORD OpenCertificateKey(PCCERT_CONTEXT cert, DWORD acquireFlags, ProvPtr* out, DWORD* keySpec);

// Signs a digest with the context's key, wherever it lives; data, when given, is what was hashed
// (a token may hash it itself). The result is most significant octet first.
DWORD SignWithContext(const ProvState& prov, const EVP_MD* md, const BYTE* digest, size_t digestLen,
                      const Bytes* data, Bytes* signature);
// The public half of the context's key, null for a keyless context.
EVP_PKEY* ContextPublicKey(const ProvState& prov);

// The digest for an AlgorithmIdentifier of a digest, or of an RSA signature with a digest
// (sha1WithRSAEncryption counts as SHA-1, as CryptoAPI writes it). Null when unknown.
const EVP_MD* DigestForOid(const char* oid);

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// RSA PKCS #1 v1.5 signature of a digest, with the digest algorithm's DigestInfo; the result is
// most significant octet first. Returns 0 or the error.
DWORD SignDigest(EVP_PKEY* key, const EVP_MD* md, const BYTE* digest, size_t digestLen,
                 Bytes* signature);
// The same in two steps, so that a context made once can sign again: a context for md, null for
// a key that is no RSA key or that OpenSSL refuses; then a signature with it.
PkeyCtxPtr NewSigningContext(EVP_PKEY* key, const EVP_MD* md);
DWORD SignDigestWith(EVP_PKEY_CTX* ctx, const BYTE* digest, size_t digestLen, Bytes* signature);
// Verifies such a signature (most significant octet first), or with an EC key an ECDSA signature
// (DER ECDSA-Sig-Value) of the digest. Returns 0, NTE_BAD_SIGNATURE, or NTE_BAD_ALGID for keys
// of other kinds.
DWORD VerifyDigest(EVP_PKEY* key, const EVP_MD* md, const BYTE* digest, size_t digestLen,
                   const BYTE* signature, size_t signatureLen);
// The digest of the concatenated blocks.
bool DigestBlocks(const EVP_MD* md, const std::vector<std::pair<const BYTE*, size_t>>& blocks,
                  Bytes* digest);

// The two-call size convention: with out null, *size receives the length and the call succeeds;
// with a buffer shorter than the data, *size receives the length and the call fails with
// ERROR_MORE_DATA; else the data is copied and *size is its length.
BOOL CopyOut(const void* data, size_t length, BYTE* out, DWORD* size);

// Fails with the error: sets the thread's last error and returns FALSE.
inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// A PKCS #7 SignerInfo (RFC 2315 9.2) from its CryptoAPI record, written into parent: the serial
// number least significant octet first, empty algorithm parameters written as NULL, the attribute
// values and the issuer as complete DER elements. Returns 0 or the error (parent's bytes are then
// of no use).
DWORD AddSignerInfo(DerWriter& parent, const CMSG_SIGNER_INFO& info);
// As AddSignerInfo, the whole encoding into *out.
DWORD EncodeSignerInfo(const CMSG_SIGNER_INFO& info, Bytes* out);
// A SET OF Attribute with the given tag (0xA0 inside a SignerInfo, 0x31 where the signature
// covers the authenticated attributes), in DER order. Returns 0 or the error.
DWORD AddAttributes(DerWriter& parent, BYTE tag, const CRYPT_ATTRIBUTES& attributes);
// An AlgorithmIdentifier; empty parameters are written as NULL. Returns 0 or the error.
DWORD AddAlgorithm(DerWriter& parent, const CRYPT_ALGORITHM_IDENTIFIER& alg);
// An OBJECT IDENTIFIER from its dotted text; false when the text is no identifier.
bool AddOid(DerWriter& parent, const char* dotted);
// Length of the one DER element (definite length) at the start of data; 0 when data does not
// start with a complete one.
size_t DerElementLength(const BYTE* data, size_t length);

}  // namespace hostcrypt
