// Serial numbers: the serial hex that names a certificate between calls and the lookup of a
// certificate in the user's "MY" store by it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/scoped_handle.h"
#include "platform/win.h"

// Writes the serial hex of context into buffer: the serial's bytes most significant first, two
// lower-case hex digits each, every byte written (a leading zero byte too), NUL-terminated. The
// buffer is zero-filled first and receives the text only when 2n + 1 bytes fit in capacity;
// otherwise it stays empty. Returns 2n whether or not the text was copied; -1001 when context or
// buffer is null or the serial number has no bytes; -1015 when memory runs out.
std::int32_t GetSerialHex(PCCERT_CONTEXT context, char* buffer, std::int32_t capacity);

// The whole serial hex of context into hex, however long. Returns its length, or -1001 / -1015
// as GetSerialHex does (hex is then empty).
std::int32_t GetSerialHexString(PCCERT_CONTEXT context, std::string& hex);

// The first certificate of the user's "MY" store, in store order, whose serial hex begins with
// text, or whose serial hex without its first character begins with text (byte for byte, so
// upper-case digits never match); it stays valid after the store is closed. Returns an empty
// owner for a null or empty text and when nothing matches, recording no code; records 1002 in
// SignState when the store cannot be opened.
ScopedPCCERT_CONTEXT FindCertBySerial(BSTR text);

// Remembers chosen (borrowed, not kept) as the certificate of the next signing, beside its
// serial hex in SignState: two certificates of the store may share a serial.
void RememberChosenCert(PCCERT_CONTEXT chosen);

// The remembered certificate again, for a signing: the first certificate of the user's "MY"
// store whose whole serial hex equals serialHex and, when the certificate remembered with that
// serial is known, that very certificate. Unlike FindCertBySerial no leading part and no missing
// first digit matches: those rules serve what callers type, not what the control chose. An empty
// owner when none is there; records 1002 in SignState when the store cannot be opened.
ScopedPCCERT_CONTEXT FindRememberedCert(const std::string& serialHex);
