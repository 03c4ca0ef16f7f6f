// Certificate text: a certificate as Base64, its subject as text, one subject attribute.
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
