#include "messages/message_reader.h"

#include <cstring>
#include <memory>
#include <new>

#include "certificates/cert_handles.h"
#include "certificates/cert_info.h"
#include "encoding/base64.h"
#include "encoding/text_conv.h"
#include "interface/method_frame.h"

namespace {

constexpr std::int32_t kCertTextSize = SignStateRecord::anBufSize[0];  // 4096
constexpr int kCertWideUnits = 4096;

static_assert(kMaxSignedMessageText == SignStateRecord::anBufSize[2],
              "the message text limit is the size of the signing result buffer");

// The message text in its ANSI form, checked against the length limit. Records 1001 or 1012 and
// returns null when it cannot be used.
std::unique_ptr<char[]> MessageText(BSTR signedmsg, std::int32_t* length) {
  std::unique_ptr<char[]> text = BstrToAnsi(signedmsg);
  if (!text) {
    SignState.nLastError = ZMR_E_MISSING;
    return nullptr;
  }
  std::size_t n = std::strlen(text.get());
  if (n > static_cast<std::size_t>(kMaxSignedMessageText)) {
    SignState.nLastError = ZMR_E_TOO_LONG;
    return nullptr;
  }
  *length = static_cast<std::int32_t>(n);
  return text;
}

}  // namespace

HRESULT Zmr_P7_GetCert(BSTR signedmsg, VARIANT* ret) {
  return RunBstrMethod(ret, [signedmsg]() -> ScopedBstr {
    ScopedBstr result;
    std::int32_t length = 0;
    std::unique_ptr<char[]> text = MessageText(signedmsg, &length);
    if (!text) return result;

    // 0.8 bytes per character covers the decoder's 3 bytes for every 4 characters.
    auto capacity = static_cast<std::int32_t>(static_cast<double>(length) * 0.8);
    std::unique_ptr<unsigned char[]> der(new (std::nothrow) unsigned char[capacity + 1]);
    if (!der) {
      SignState.nLastError = ZMR_E_NO_MEMORY;
      return result;
    }
    std::int32_t derLength = Base64Decode(der.get(), capacity, text.get(), length);
    if (derLength <= 0) {
      SignState.nLastError = ZMR_E_BASE64_IN;
      return result;
    }

    ScopedHCERTSTORE store(CryptGetMessageCertificates(PKCS_7_ASN_ENCODING, 0, 0, der.get(),
                                                       static_cast<DWORD>(derLength)));
    if (store.Get() == nullptr) {
      SignState.nLastError = ZMR_E_NOT_PKCS7;
      return result;
    }
    // The first certificate in the store's order; only it is considered.
    ScopedPCCERT_CONTEXT cert(CertEnumCertificatesInStore(store.Get(), nullptr));
    if (cert.Get() == nullptr) {
      SignState.nLastError = ZMR_E_MSG_NO_CERT;
      return result;
    }

    char certText[kCertTextSize];
    std::int32_t written = CertToBase64(cert.Get(), certText, kCertTextSize);
    if (written < 0) {
      SignState.nLastError = -written;
      return result;
    }
    WCHAR wide[kCertWideUnits] = {};
    result.Reset(WidenUtf8(certText, wide, kCertWideUnits));
    // Success leaves the last error as it was: a page may still read an earlier call's code.
    if (result.Get() == nullptr) SignState.nLastError = ZMR_E_WIDEN;
    return result;
  });
}

HRESULT Zmr_P7_GetOriData(BSTR signedmsg, VARIANT* ret) {
  return RunBstrMethod(ret, [signedmsg]() -> ScopedBstr {
    ScopedBstr result;
    // cbSize is the structure's own size: 20 bytes on 32-bit Windows, 40 on 64-bit.
    CRYPT_VERIFY_MESSAGE_PARA para;
    std::memset(&para, 0, sizeof(para));
    para.cbSize = sizeof(CRYPT_VERIFY_MESSAGE_PARA);
    para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.hCryptProv = 0;
    para.pfnGetSignerCertificate = nullptr;  // the signer is looked up in the message itself
    para.pvGetArg = nullptr;

    std::int32_t length = 0;
    std::unique_ptr<char[]> text = MessageText(signedmsg, &length);
    if (!text) return result;

    std::unique_ptr<unsigned char[]> decoded(new (std::nothrow) unsigned char[length + 1]());
    if (!decoded) {
      SignState.nLastError = ZMR_E_NO_MEMORY;
      return result;
    }
    std::int32_t derLength = Base64Decode(decoded.get(), length, text.get(), length);
    if (derLength <= 0) {
      SignState.nLastError = ZMR_E_BASE64_IN;
      return result;
    }
    // The platform is given exactly the decoded bytes, nothing of the padding behind them.
    std::unique_ptr<BYTE[]> message(new (std::nothrow) BYTE[derLength]);
    if (!message) {
      SignState.nLastError = ZMR_E_NO_MEMORY;
      return result;
    }
    std::memcpy(message.get(), decoded.get(), static_cast<std::size_t>(derLength));

    DWORD contentSize = 0;
    if (!CryptVerifyMessageSignature(&para, 0, message.get(), static_cast<DWORD>(derLength),
                                     nullptr, &contentSize, nullptr)) {
      SignState.nLastError = ZMR_E_VERIFY;
      return result;
    }
    // One byte more than the content, zeroed, so that it always ends with a NUL.
    std::unique_ptr<BYTE[]> content;
    if (contentSize > 0) {
      content.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(contentSize) + 1]());
      if (!content) {
        SignState.nLastError = ZMR_E_NO_MEMORY;
        return result;
      }
    }
    DWORD filled = contentSize;
    if (!CryptVerifyMessageSignature(&para, 0, message.get(), static_cast<DWORD>(derLength),
                                     content.get(), &filled, nullptr)) {
      SignState.nLastError = ZMR_E_VERIFY;
      return result;
    }

    if (!content) {
      result.Reset(SysAllocStringLen(nullptr, 0));
    } else {
      // Read as a NUL-terminated UTF-8 text: bytes after a NUL are not part of it.
      const char* utf8 = reinterpret_cast<const char*>(content.get());
      int units = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
      if (units <= 0) {
        SignState.nLastError = ZMR_E_WIDEN;
        return result;
      }
      std::unique_ptr<WCHAR[]> wide(new (std::nothrow) WCHAR[units]);
      if (!wide) {
        SignState.nLastError = ZMR_E_NO_MEMORY;
        return result;
      }
      int converted = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.get(), units);
      if (converted <= 0) {
        SignState.nLastError = ZMR_E_WIDEN;
        return result;
      }
      result.Reset(SysAllocStringLen(wide.get(), static_cast<UINT>(converted - 1)));
    }
    if (result.Get() == nullptr) {
      SignState.nLastError = ZMR_E_NO_MEMORY;
      return result;
    }
    SignState.nLastError = ZMR_OK;
    return result;
  });
}
