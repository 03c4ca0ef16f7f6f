// The three signing methods and the platform message signer they may use. Each method signs the
// UTF-8 form of its text with the certificate remembered by a selection method (or, when none is
// remembered, the one the selection finds now), leaves the Base64 result in szSignData and the
// signer's certificate in szSignCert, and answers VT_I4 with its code, which is also recorded in
// nLastError. Every method returns S_OK (E_POINTER only for a null ret).
#pragma once

#include <cstdint>

#include "platform/win.h"

// Signs length bytes of data with cert's private key through the platform's message signer: a
// PKCS#7 SignedData (detached when detached is not 0) with the digest identifier of hashChoice
// (0 sha1WithRSAEncryption, 1 MD5), no attributes, carrying cert. All capacity bytes of output
// are zeroed, then the message is copied there.
// Returns the message length; -1001 for a null data, certificate or output, a negative length
// or an unknown hashChoice; -1012 for an attached message of more than 102400 bytes of data;
// -1023 when the private key cannot be reached; -1007 when the signer fails; -1015 when memory
// runs out; -1003 when the message exceeds capacity.
std::int32_t SignMessage(const BYTE* data, PCCERT_CONTEXT cert, LONG detached, std::int32_t length,
                         std::int32_t hashChoice, BYTE* output, std::int32_t capacity);

// DISPID 3: a PKCS#7 SignedData message of the text, detached when detached is not 0, built by
// our own encoder from a SignRaw signature; szSignData receives its Base64.
HRESULT Zmr_P7_Sign(BSTR message, LONG detached, VARIANT* ret);
// DISPID 4: the bare signature, taken from a detached message of the platform's message signer;
// szSignData receives its Base64. Not limited to 2048-bit keys.
HRESULT Zmr_Sign(BSTR message, VARIANT* ret);
// DISPID 11: the bare signature made by SignRaw; szSignData receives its Base64.
HRESULT Zmr_Sign_Ex(BSTR data, VARIANT* ret);
