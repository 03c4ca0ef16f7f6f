// The bare RSA signature: SHA-1 over a byte string, signed with the private key that a
// certificate's key-provider property names, through the platform's hash-signing call.
#pragma once

#include <cstdint>

#include "platform/win.h"

// Signs the n bytes at data with the key container of cert (which stays the caller's) and
// writes the signature, most significant octet first, into output; the bytes after it up to
// capacity are zeroed.
// Returns the signature length L > 0; -1001 for a null cert, data or output (or n < 0); -2008
// when the key-provider property is missing or unreadable; -1015 when memory runs out; -2009
// when the key container cannot be opened or holds another key than the certificate's; -2010 when
// no SHA-1 hash object can be made; -2011 when hashing fails; -1008 when the provider fails to
// sign; -1003 when L exceeds capacity (output is then left as it was). Every platform object
// obtained is released before returning.
std::int32_t SignRaw(PCCERT_CONTEXT cert, const BYTE* data, std::int32_t n, BYTE* output,
                     std::int32_t capacity);

// Whether the key of kind keySpec in prov is the one whose public half cert carries. A container
// that holds another key (a damaged or hand-edited store) would sign what no verifier accepts.
bool KeyBelongsToCert(HCRYPTPROV prov, DWORD keySpec, PCCERT_CONTEXT cert);
