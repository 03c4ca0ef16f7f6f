// Certificates and keys on PKCS #11 tokens, for the host's "MY" store and key provider. The
// modules are those registered with p11-kit (through its proxy module), those listed one path
// a line in <root>/pkcs11-modules, and NSS's own module over the user's NSS database. A token key
// is named by an RFC 7512 pkcs11: URI as its container, under the provider name below.
// Not part of the seam: only platform/host/ includes this header.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win.h"

namespace zmr_token {

// The provider name that key-provider records of token keys carry.
inline constexpr char16_t kProviderName[] = u"Zemrik PKCS#11 Token Provider";
bool IsTokenProvider(LPCWSTR name);

// A certificate on a token that also holds its key (the same CKA_ID).
struct TokenCertificate {
  std::vector<BYTE> der;
  std::u16string container;  // pkcs11: URI of the private key
  std::string label;         // the token's label
};

// The certificates with a key on every present token, by module, slot and object order. A token
// reached through two modules is listed once. Never fails: what cannot be read is left out.
std::vector<TokenCertificate> ListCertificates();

// The token's label named in a container URI; empty when there is none.
std::string TokenLabelOf(const std::u16string& container);

// A session on the token that holds one key.
class TokenKey;

// Opens a session on the token that the container names. Returns 0 or the error:
// SCARD_E_NO_SMARTCARD when no present token matches, NTE_BAD_KEYSET when it holds no such key.
DWORD OpenKey(const std::u16string& container, DWORD flags, std::shared_ptr<TokenKey>* out);

// The public key of the token key, from its certificate; never null for an open key.
EVP_PKEY* PublicKey(const TokenKey& key);

// Signs with PKCS #1 v1.5: the data itself when the token hashes it (CKM_SHA1_RSA_PKCS for
// SHA-1), else the DigestInfo of the digest (CKM_RSA_PKCS). data may be null when it was not
// kept. Logs in first when the token asks for it. The signature is most significant octet first.
DWORD Sign(TokenKey& key, const EVP_MD* md, const BYTE* digest, size_t digestLen,
           const std::vector<BYTE>* data, std::vector<BYTE>* signature);

// How much hashed data a hash object keeps for a token that hashes itself.
inline constexpr size_t kMaxKeptData = 1 << 20;

}  // namespace zmr_token
