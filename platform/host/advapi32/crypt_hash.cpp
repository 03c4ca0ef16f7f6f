// Hash objects of the host provider (CALG_SHA1 and CALG_MD5, no keyed hashes) and RSA signing of
// their value with the context's key (a container's, or one on a token), PKCS #1 v1.5, the
// signature least significant octet first as CryptoAPI hands it out. CRYPT_NOHASHOID and the
// X.931 format are not provided.
#include "platform/host/advapi32/crypt_internal.h"
#include "platform/host/base/fault.h"
#include "platform/host/pkcs11/token.h"

#include <algorithm>

using namespace hostcrypt;

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

struct HashState {
  ProvPtr prov;
  ALG_ID algid = 0;
  const EVP_MD* md = nullptr;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx;
  bool finished = false;  // the value was taken: no more data may be added
  Bytes value;
  // What was hashed, for a token that hashes itself; dropped past zmr_token::kMaxKeptData.
  bool keepData = false;
  Bytes data;
};

// Fetched once for the process: a digest started from EVP_sha1() looks its implementation up
// again on every start.
const EVP_MD* Fetched(const char* name, const EVP_MD* (*builtIn)()) {
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md != nullptr ? md : builtIn();
}
const EVP_MD* Sha1() {
  static const EVP_MD* const md = Fetched("SHA1", EVP_sha1);
  return md;
}
const EVP_MD* Md5() {
  static const EVP_MD* const md = Fetched("MD5", EVP_md5);
  return md;
}

HandleTable<HashState>& Hashes() {
  static HandleTable<HashState> table(0x6B20000);
  return table;
}

// Closes the hash on first use of its value, as the provider does.
bool Finish(HashState& h) {
  if (h.finished) return true;
  h.value.assign(static_cast<size_t>(EVP_MD_get_size(h.md)), 0);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(h.ctx.get(), h.value.data(), &length) != 1) return false;
  h.value.resize(length);
  h.finished = true;
  return true;
}

}  // namespace

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                     HCRYPTHASH* phHash) {
  DWORD fault = 0;
  if (ZmrFaultFires("CryptCreateHash", &fault)) return Fail(fault != 0 ? fault : NTE_BAD_ALGID);
  if (phHash == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ProvPtr prov = Providers().Find(hProv);
  if (!prov) return Fail(NTE_BAD_UID);
  if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
  const EVP_MD* md = Algid == CALG_SHA1 ? Sha1() : Algid == CALG_MD5 ? Md5() : nullptr;
  if (md == nullptr) return Fail(NTE_BAD_ALGID);
  // Plain digests take no key.
  if (hKey != 0) return Fail(NTE_BAD_KEY);
  auto h = std::make_shared<HashState>();
  h->keepData = prov->token != nullptr && Algid == CALG_SHA1;
  h->prov = std::move(prov);
  h->algid = Algid;
  h->md = md;
  h->ctx.reset(EVP_MD_CTX_new());
  if (!h->ctx || EVP_DigestInit_ex(h->ctx.get(), md, nullptr) != 1) return Fail(NTE_NO_MEMORY);
  *phHash = Hashes().Add(std::move(h));
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
  DWORD fault = 0;
  if (ZmrFaultFires("CryptHashData", &fault)) return Fail(fault != 0 ? fault : NTE_BAD_HASH);
  auto h = Hashes().Find(hHash);
  if (!h) return Fail(NTE_BAD_HASH);
  if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
  if (h->finished) return Fail(NTE_BAD_HASH_STATE);
  if (dwDataLen == 0) return TRUE;
  if (pbData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (EVP_DigestUpdate(h->ctx.get(), pbData, dwDataLen) != 1) return Fail(NTE_BAD_HASH);
  if (h->keepData) {
    if (h->data.size() + dwDataLen > zmr_token::kMaxKeptData) {
      h->keepData = false;
      Bytes().swap(h->data);
    } else {
      h->data.insert(h->data.end(), pbData, pbData + dwDataLen);
    }
  }
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                       DWORD dwFlags) {
  DWORD fault = 0;
  if (ZmrFaultFires("CryptGetHashParam", &fault)) return Fail(fault != 0 ? fault : NTE_BAD_HASH);
  auto h = Hashes().Find(hHash);
  if (!h) return Fail(NTE_BAD_HASH);
  if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
  if (pdwDataLen == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  switch (dwParam) {
    case HP_ALGID: {
      DWORD value = h->algid;
      return CopyOut(&value, sizeof(value), pbData, pdwDataLen);
    }
    case HP_HASHSIZE: {
      DWORD value = static_cast<DWORD>(EVP_MD_get_size(h->md));
      return CopyOut(&value, sizeof(value), pbData, pdwDataLen);
    }
    case HP_HASHVAL: {
      size_t size = static_cast<size_t>(EVP_MD_get_size(h->md));
      // A size query or a short buffer leaves the hash open for more data.
      if (pbData == nullptr || *pdwDataLen < size)
        return CopyOut(nullptr, size, pbData, pdwDataLen);
      if (!Finish(*h)) return Fail(NTE_BAD_HASH);
      return CopyOut(h->value.data(), h->value.size(), pbData, pdwDataLen);
    }
    default:
      return Fail(NTE_BAD_TYPE);
  }
}

BOOL CryptDestroyHash(HCRYPTHASH hHash) {
  // The object goes away even when a fault is armed, so that fault tests leak nothing.
  auto h = Hashes().Remove(hHash);
  DWORD fault = 0;
  if (ZmrFaultFires("CryptDestroyHash", &fault)) return Fail(fault != 0 ? fault : NTE_BAD_HASH);
  if (!h) return Fail(NTE_BAD_HASH);
  return TRUE;
}

BOOL CryptSignHashW(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags,
                    BYTE* pbSignature, DWORD* pdwSigLen) {
  DWORD fault = 0;
  if (ZmrFaultFires("CryptSignHashW", &fault)) return Fail(fault != 0 ? fault : NTE_BAD_KEYSET);
  auto h = Hashes().Find(hHash);
  if (!h) return Fail(NTE_BAD_HASH);
  if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
  if (dwKeySpec != AT_SIGNATURE && dwKeySpec != AT_KEYEXCHANGE) return Fail(NTE_BAD_ALGID);
  if (pdwSigLen == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  EVP_PKEY* key = ContextPublicKey(*h->prov);
  if (key == nullptr) return Fail(NTE_NO_KEY);
  size_t size = static_cast<size_t>(EVP_PKEY_get_size(key));
  if (pbSignature == nullptr || *pdwSigLen < size)
    return CopyOut(nullptr, size, pbSignature, pdwSigLen);
  if (!Finish(*h)) return Fail(NTE_BAD_HASH);
  Bytes signature;
  DWORD err = SignWithContext(*h->prov, h->md, h->value.data(), h->value.size(),
                              h->keepData ? &h->data : nullptr, &signature);
  if (err != 0) return Fail(err);
  std::reverse(signature.begin(), signature.end());
  return CopyOut(signature.data(), signature.size(), pbSignature, pdwSigLen);
}
