// Conversions between BSTR text and the byte strings our code works on.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/win.h"

// The text of a BSTR up to its first NUL unit, as a new NUL-terminated string in the ANSI code
// page (CP_ACP). Characters the code page lacks come out as the platform's replacement.
// Returns null for a null BSTR, when the platform reports 0 bytes, or when memory runs out.
std::unique_ptr<char[]> BstrToAnsi(BSTR text);

// The UTF-8 form of a BSTR up to its first NUL unit. With out null (or outSize 0) returns the
// byte count n including the terminator (0 for a null BSTR, 1 for an empty one); otherwise
// converts into out (outSize bytes) and returns the count written, terminator included.
int BstrToUtf8(BSTR text, char* out, int outSize);

// A new BSTR of a NUL-terminated UTF-8 text, converted through the caller's UTF-16 buffer of
// capacity units. Returns null when the conversion yields no units (the caller reports 1009) or
// the BSTR cannot be allocated.
BSTR WidenUtf8(const char* text, WCHAR* buffer, int capacity);

// A new BSTR of a NUL-terminated byte string in the calling thread's ANSI code page
// (CP_THREAD_ACP). Null text gives a null BSTR; an empty text an empty (not null) BSTR; a failed
// allocation or a disagreement of the two conversion passes a null BSTR.
BSTR AnsiToBstr(const char* text);
