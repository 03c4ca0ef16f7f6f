// Reading PKCS#7 SignedData messages that arrive as Base64 text: the carried certificate, and the
// content once its signature is verified. All parsing is the platform's.
#pragma once

#include <cstdint>

#include "platform/win.h"

// The longest signed-message text accepted, in characters of its ANSI form.
constexpr std::int32_t kMaxSignedMessageText = 140000;

// Scripting method: ret is VT_BSTR with the Base64 text of the first certificate that the message
// carries (in the order of the platform's message store), or a null BSTR on failure with the code
// in nLastError: 1001 null text, 1012 longer than 140000 characters (not decoded), 1015 no memory,
// 1011 not Base64 (an empty text included), 2004 not a PKCS#7 message, 2017 no certificate, the
// codes of CertToBase64 (2001, 1003, 2), 1009 the text cannot be widened. Checks neither the
// signature nor the certificate. Success leaves nLastError unchanged. Always returns S_OK.
HRESULT Zmr_P7_GetCert(BSTR signedmsg, VARIANT* ret);

// Scripting method: verifies the signature of the message's first signer against the certificate
// that the message carries and answers its content read as UTF-8, up to the first NUL byte, as a
// VT_BSTR (an empty, non-null one for empty content). Validity, chain and trust of the signer's
// certificate are not checked. Failure gives a null BSTR with the code in nLastError: 1001, 1012,
// 1015 and 1011 as for Zmr_P7_GetCert, 2016 when the message does not verify (not a signed
// message, no signer certificate in it, content changed, detached), 1009 when the content cannot
// be widened. Success sets nLastError to 0. Always returns S_OK.
HRESULT Zmr_P7_GetOriData(BSTR signedmsg, VARIANT* ret);
