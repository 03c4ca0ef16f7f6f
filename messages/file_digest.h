// The SHA-1 digest of a file, computed by the platform's default cryptographic provider.
#pragma once

#include <cstdint>

#include "platform/file_reader.h"
#include "platform/win.h"

// The bytes read from the file at a time; one buffer of this size is reused for the whole file.
constexpr std::int32_t kDigestChunkSize = 1 << 20;

// Digests everything that can be read from an open file, from its current position to its end,
// in chunks of kDigestChunkSize bytes given one after the other to one SHA-1 hash object of the
// default PROV_RSA_FULL provider (its default container is created when it does not exist yet).
// On success zero-fills output (outputSize bytes), copies the digest to its start, sets
// nLastError to 0 and returns the digest length (20). Failures: -1013 when nothing can be read
// (an empty file), -1000 when a read fails, -1015 when memory runs out, -2009 no provider
// context, -2010 no hash object, -2011 hashing fails, -2012 the value cannot be read, -1003 the
// digest is larger than outputSize; output is then left as it was. Everything it obtains is
// released before it returns; the file stays open.
std::int32_t DigestFileSha1(FileReader& file, BYTE* output, std::int32_t outputSize);

// Scripting method: ret is VT_BSTR with the Base64 text of the SHA-1 digest of the file named by
// filename (opened by its UTF-16 name; a relative name is resolved against the current
// directory), or a null BSTR on failure with the code in nLastError: 1001 for a null or empty
// name, 1000 when the file cannot be opened or read, is not a regular file, or the name holds a
// NUL unit before its end, 1013 for an empty file, and the codes of DigestFileSha1. Success sets
// nLastError to 0. Always returns S_OK.
HRESULT Zmr_CreatHash(BSTR filename, VARIANT* ret);
