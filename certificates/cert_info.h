// Certificate information: a certificate as Base64, its subject as text, one subject attribute,
// and the three methods that describe a Base64 certificate given by a page.
#pragma once

#include <cstdint>

#include "platform/win.h"

// Writes the Base64 text of the certificate's DER into buffer (NUL-terminated), after zero-filling
// all capacity bytes. Returns the number of characters; -1001 for a null context or buffer;
// -2001 when the certificate has no encoded bytes; -1003 unless capacity exceeds 1.33 times the
// DER length (a coarse guard: a little under the limit it passes and the encoder's own -2 follows).
std::int32_t CertToBase64(PCCERT_CONTEXT context, char* buffer, std::int32_t capacity);

// Formats the subject name in CERT_X500_NAME_STR form into buffer (capacity in bytes), zero-filled
// first. Returns the length of the whole text in UTF-16 units, terminator excluded; when that is
// capacity / 2 or more the buffer holds the platform's cut of it. -1001 for a null context or
// buffer; -1017 when the platform cannot format the name.
std::int32_t GetSubjectDn(PCCERT_CONTEXT context, WCHAR* buffer, std::int32_t capacity);

// The whole subject text, however long, into text. Returns its length or -1001 / -1017.
std::int32_t GetSubjectDnString(PCCERT_CONTEXT context, WString& text);

// Reads the subject attribute named "CN", "O", "OU" or "C" (any letter case). When buffer is not
// null and the value with its terminator fits capacity bytes, the buffer is zero-filled and the
// value copied; otherwise the buffer is left as it was. Returns the value's length in UTF-16
// units whether or not it was copied (0 when the subject lacks the attribute); -1001 for a null
// context or name; -1019 for another name; -1017 when the platform cannot read it.
std::int32_t GetSubjectAttr(PCCERT_CONTEXT context, const char* name, WCHAR* buffer,
                            std::int32_t capacity);

// The whole value of the named attribute into value. Returns its length or a code as
// GetSubjectAttr does.
std::int32_t GetSubjectAttrString(PCCERT_CONTEXT context, const char* name, WString& value);

// DISPID 5: the subject of a Base64 certificate (at most 10240 characters) in CERT_X500_NAME_STR
// form. ret is VT_BSTR: the text with nLastError 0, or a null BSTR with 1001, 1012, 1015, 1011,
// 1016 or 1017. S_OK always.
HRESULT Zmr_GetCertSubject(BSTR cert, VARIANT* ret);

// DISPID 12: the serial hex of a Base64 certificate. ret is VT_BSTR: the hex with nLastError 0,
// or a null BSTR with 1001, 1012, 1015, 1011, 1016 or 1009. S_OK always.
HRESULT Zmr_GetSerialNumber(BSTR cert, VARIANT* ret);

// DISPID 15: the value of the subject attribute oidname ("CN", "O", "OU", "C", any case) of a
// Base64 certificate of at most 2048 DER bytes. ret is VT_BSTR: the value with nLastError 0 (a
// null BSTR when the subject lacks it), or a null BSTR with 1001, 1012, 1011, 1016, 1019 or 1017.
// S_OK always.
HRESULT Zmr_GetCertSubjectInfo(BSTR cert, BSTR oidname, VARIANT* ret);
