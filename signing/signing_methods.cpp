#include "signing/signing_methods.h"

#include <cstring>
#include <memory>
#include <new>

#include "certificates/cert_info.h"
#include "certificates/selection.h"
#include "certificates/serial.h"
#include "encoding/base64.h"
#include "encoding/text_conv.h"
#include "interface/method_frame.h"
#include "platform/scoped_handle.h"
#include "platform/try_allocate.h"
#include "signing/pkcs7_encoder.h"
#include "signing/sign_raw.h"

namespace {

constexpr std::int32_t kSignatureSize = 256;  // keys of up to 2048 bits
constexpr int kMaxUtf8WithTerminator = 102400;
constexpr std::int32_t kSignCertSize = SignStateRecord::anBufSize[0];
constexpr std::int32_t kDerSize = SignStateRecord::anBufSize[1];
constexpr std::int32_t kSignDataSize = SignStateRecord::anBufSize[2];

// The text to sign: n bytes of UTF-8 with the terminator; the first n - 1 are signed.
struct Utf8Text {
  std::unique_ptr<char[]> bytes;
  int n = 0;
  const BYTE* Data() const { return reinterpret_cast<const BYTE*>(bytes.get()); }
  std::int32_t SignedLength() const { return n - 1; }
};

// Allocates, zeroes and fills text with the UTF-8 form of source, whose length query gave n.
// False when memory runs out; a second pass that disagrees with the first leaves text empty.
bool ConvertText(BSTR source, int n, Utf8Text* text) {
  text->bytes.reset(new (std::nothrow) char[static_cast<std::size_t>(n)]);
  if (!text->bytes) return false;
  std::memset(text->bytes.get(), 0, static_cast<std::size_t>(n));
  text->n = BstrToUtf8(source, text->bytes.get(), n) == n ? n : 0;
  return true;
}

// The certificate of this one call: the remembered selection when there is one, else whatever
// the selection of the whole store yields now (never remembered). On null, *code says why.
ScopedPCCERT_CONTEXT ChooseSigningCert(std::int32_t* code) {
  if (SignState.HasRememberedSerial()) {
    // Our own terminator: the lookup never reads past the 1024 bytes of the record.
    char serial[SignStateRecord::kSerialHexSize + 1] = {};
    std::memcpy(serial, SignState.szSerialHex, SignStateRecord::kSerialHexSize);
    ScopedPCCERT_CONTEXT cert = FindRememberedCert(serial);
    if (!cert) *code = ZMR_E_NO_CERT;
    return cert;
  }
  // The selection records its own reason; start from 0 to tell whether it recorded one.
  SignState.nLastError = ZMR_OK;
  ScopedPCCERT_CONTEXT cert = SelectSignerCert();
  if (!cert) *code = SignState.nLastError != ZMR_OK ? SignState.nLastError : ZMR_E_NO_CERT;
  return cert;
}

// The start of Zmr_P7_Sign and Zmr_Sign: the message as UTF-8 (1001 when missing or empty, 1012
// when too long, 1015 when memory runs out), then the certificate of this call. Returns 0 or the
// code the method answers.
std::int32_t PrepareSigning(BSTR message, Utf8Text* text, ScopedPCCERT_CONTEXT* cert) {
  const int n = BstrToUtf8(message, nullptr, 0);
  if (n == 0) return ZMR_E_MISSING;
  if (n > kMaxUtf8WithTerminator) return ZMR_E_TOO_LONG;
  if (!ConvertText(message, n, text)) return ZMR_E_NO_MEMORY;
  if (text->n == 0) return ZMR_E_MISSING;
  std::int32_t code = ZMR_OK;
  *cert = ChooseSigningCert(&code);
  return *cert ? ZMR_OK : code;
}

// After a success: the remembered certificate has served its one signing, and the scratch
// message is wiped.
void FinishSuccessfulSigning() {
  std::memset(SignState.szSerialHex, 0, SignStateRecord::kSerialHexSize);
  std::memset(SignState.abDer, 0, kDerSize);
}

// The first signer's encrypted digest as the message stores it (most significant octet first).
struct EncryptedDigest {
  std::unique_ptr<unsigned char[]> storage;
  const BYTE* data = nullptr;
  DWORD size = 0;
};

// Reads CMSG_ENCRYPTED_DIGEST; where the platform refuses that parameter (some implementations
// of the CryptoAPI lack it), the EncryptedHash of CMSG_SIGNER_INFO_PARAM is the same value.
// Returns 0, ZMR_E_NO_MEMORY or ZMR_E_DIGEST_READ.
std::int32_t ReadEncryptedDigest(HCRYPTMSG msg, EncryptedDigest* digest) {
  DWORD size = 0;
  if (CryptMsgGetParam(msg, CMSG_ENCRYPTED_DIGEST, 0, nullptr, &size)) {
    digest->storage = TryAllocate(size);
    if (!digest->storage) return ZMR_E_NO_MEMORY;
    if (!CryptMsgGetParam(msg, CMSG_ENCRYPTED_DIGEST, 0, digest->storage.get(), &size)) {
      return ZMR_E_DIGEST_READ;
    }
    digest->data = digest->storage.get();
    digest->size = size;
  } else {
    size = 0;
    if (!CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) return ZMR_E_DIGEST_READ;
    digest->storage = TryAllocate(size);
    if (!digest->storage) return ZMR_E_NO_MEMORY;
    if (!CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, digest->storage.get(), &size)) {
      return ZMR_E_DIGEST_READ;
    }
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(digest->storage.get());
    digest->data = signer->EncryptedHash.pbData;
    digest->size = signer->EncryptedHash.cbData;
  }
  // An empty digest is no signature; Base64Encode would also read a length of 0 as "up to NUL".
  if (digest->data == nullptr || digest->size == 0) return ZMR_E_DIGEST_READ;
  return ZMR_OK;
}

}  // namespace

std::int32_t SignMessage(const BYTE* data, PCCERT_CONTEXT cert, LONG detached, std::int32_t length,
                         std::int32_t hashChoice, BYTE* output, std::int32_t capacity) {
  if (data == nullptr || cert == nullptr) return -1001;
  if (detached == 0 && length > kMaxUtf8WithTerminator) return -1012;
  if (output == nullptr || length < 0 || capacity < 0) return -1001;
  char sha1Rsa[] = szOID_RSA_SHA1RSA;
  char md5[] = szOID_RSA_MD5;
  char* hashOid = hashChoice == 0 ? sha1Rsa : hashChoice == 1 ? md5 : nullptr;
  if (hashOid == nullptr) return -1001;

  // The key is only proved reachable, and the certificate's, here; CryptSignMessage finds it
  // again from the certificate.
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
  DWORD keySpec = 0;
  BOOL callerFree = FALSE;
  if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &handle, &keySpec, &callerFree)) {
    return -1023;
  }
  // Ours to release when the platform says so (always, without the cache flags we never pass).
  ScopedHCRYPTPROV key(callerFree ? static_cast<HCRYPTPROV>(handle) : 0);
  if (!KeyBelongsToCert(static_cast<HCRYPTPROV>(handle), keySpec, cert)) return -1023;

  // sizeof, not a constant: the structure (without the CMS fields) is 68 bytes on 32-bit
  // Windows and 120 on 64-bit, and the signer refuses a size it does not know.
  static_assert(sizeof(void*) != 4 || sizeof(CRYPT_SIGN_MESSAGE_PARA) == 68);
  PCCERT_CONTEXT messageCerts[1] = {cert};
  CRYPT_SIGN_MESSAGE_PARA para{};
  para.cbSize = sizeof(CRYPT_SIGN_MESSAGE_PARA);
  para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.pSigningCert = cert;
  para.HashAlgorithm.pszObjId = hashOid;
  para.pvHashAuxInfo = nullptr;
  para.cMsgCert = 1;
  para.rgpMsgCert = messageCerts;
  para.cMsgCrl = 0;
  para.cAuthAttr = 0;
  para.cUnauthAttr = 0;
  para.dwFlags = 0;
  para.dwInnerContentType = 0;

  const BYTE* blocks[1] = {data};
  DWORD blockSizes[1] = {static_cast<DWORD>(length)};
  const BOOL fDetached = detached != 0 ? TRUE : FALSE;
  DWORD size = 0;
  if (!CryptSignMessage(&para, fDetached, 1, blocks, blockSizes, nullptr, &size)) return -1007;
  auto message = TryAllocate(size);
  if (!message) return -1015;
  if (!CryptSignMessage(&para, fDetached, 1, blocks, blockSizes, message.get(), &size)) {
    return -1007;
  }
  std::memset(output, 0, static_cast<std::size_t>(capacity));
  if (static_cast<std::int64_t>(size) > capacity) return -1003;
  std::memcpy(output, message.get(), size);
  return static_cast<std::int32_t>(size);
}

HRESULT Zmr_P7_Sign(BSTR message, LONG detached, VARIANT* ret) {
  return RunCodeMethod(ret, [&]() -> std::int32_t {
    BYTE signature[kSignatureSize] = {};
    Utf8Text text;
    ScopedPCCERT_CONTEXT cert;
    std::int32_t code = PrepareSigning(message, &text, &cert);
    if (code != ZMR_OK) return code;

    std::memset(SignState.abDer, 0, kDerSize);
    const std::int32_t sigLen =
        SignRaw(cert.Get(), text.Data(), text.SignedLength(), signature, kSignatureSize);
    if (sigLen < 0) return -sigLen;
    const std::int32_t derLen =
        detached != 0
            ? BuildSignedDataDetached(signature, sigLen, cert.Get(), SignState.abDer, kDerSize)
            : BuildSignedDataAttached(signature, sigLen, cert.Get(), text.Data(),
                                      text.SignedLength(), SignState.abDer, kDerSize);
    if (derLen < 0) return -derLen;

    // A certificate whose text does not fit leaves szSignCert empty; the signing goes on.
    static_cast<void>(CertToBase64(cert.Get(), SignState.szSignCert, kSignCertSize));
    std::memset(SignState.szSignData, 0, kSignDataSize);
    if (Base64Encode(SignState.szSignData, kSignDataSize, SignState.abDer, derLen) <= 0) {
      return ZMR_E_BASE64_OUT;
    }
    FinishSuccessfulSigning();
    return ZMR_OK;
  });
}

HRESULT Zmr_Sign(BSTR message, VARIANT* ret) {
  return RunCodeMethod(ret, [&]() -> std::int32_t {
    Utf8Text text;
    ScopedPCCERT_CONTEXT cert;
    std::int32_t code = PrepareSigning(message, &text, &cert);
    if (code != ZMR_OK) return code;

    // The platform's detached message only carries the signature out; it is never handed out.
    std::memset(SignState.abDer, 0, kDerSize);
    const std::int32_t derLen =
        SignMessage(text.Data(), cert.Get(), 1, text.SignedLength(), 0, SignState.abDer, kDerSize);
    if (derLen < 0) return -derLen;

    ScopedHCRYPTMSG msg(
        CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
    if (!msg) return ZMR_E_DECODER;
    if (!CryptMsgUpdate(msg.Get(), SignState.abDer, static_cast<DWORD>(derLen), TRUE)) {
      return ZMR_E_DECODER;
    }
    EncryptedDigest digest;
    code = ReadEncryptedDigest(msg.Get(), &digest);
    if (code != ZMR_OK) return code;

    static_cast<void>(CertToBase64(cert.Get(), SignState.szSignCert, kSignCertSize));
    std::memset(SignState.szSignData, 0, kSignDataSize);
    if (Base64Encode(SignState.szSignData, kSignDataSize, digest.data,
                     static_cast<std::int32_t>(digest.size)) <= 0) {
      return ZMR_E_BASE64_OUT;
    }
    FinishSuccessfulSigning();
    return ZMR_OK;
  });
}

HRESULT Zmr_Sign_Ex(BSTR data, VARIANT* ret) {
  return RunCodeMethod(ret, [&]() -> std::int32_t {
    BYTE signature[kSignatureSize] = {};
    const int n = BstrToUtf8(data, nullptr, 0);
    if (n == 0) return ZMR_E_SIGN_TEXT;
    Utf8Text text;
    if (!ConvertText(data, n, &text)) return ZMR_E_WORK_BUFFER;
    // This method tests the length only once the text is converted.
    if (n > kMaxUtf8WithTerminator || text.n == 0) return ZMR_E_SIGN_TEXT;

    std::int32_t code = ZMR_OK;
    ScopedPCCERT_CONTEXT cert = ChooseSigningCert(&code);
    if (!cert) return code;

    const std::int32_t sigLen =
        SignRaw(cert.Get(), text.Data(), text.SignedLength(), signature, kSignatureSize);
    if (sigLen < 0) return -sigLen;
    static_cast<void>(CertToBase64(cert.Get(), SignState.szSignCert, kSignCertSize));
    // Not zeroed first: the encoder ends its text with a NUL.
    if (Base64Encode(SignState.szSignData, kSignDataSize, signature, sigLen) < 0) {
      return ZMR_E_SIG_BASE64;
    }
    FinishSuccessfulSigning();
    return ZMR_OK;
  });
}
