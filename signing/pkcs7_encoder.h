// The PKCS#7 SignedData encoder (RFC 2315): wraps a signature from SignRaw and the signer's
// certificate into a ContentInfo of type signedData, detached (no content) or attached (the
// content as the inner data). The SignerInfo comes from the platform's structure encoder; the
// rest is written here in one pass, in order, into one working area. The bounds below set every
// limit of our messages.
//
// The encoder keeps no state and never touches SignState; its area is released on return.
#pragma once

#include <cstdint>

#include "platform/win.h"

// Bounds. The certificates and SignerInfos elements each get 2048 bytes, of which an element of
// n content bytes takes n + 4 whatever its header (so at most 2044 bytes of certificate or of
// SignerInfo); a detached message and its SignedData content get 4096 bytes, an attached one
// content length + 2048 bytes.
constexpr std::int32_t kCertAreaSize = 2048;
constexpr std::int32_t kSignerAreaSize = 2048;
constexpr std::int32_t kDetachedAreaSize = 4096;
constexpr std::int32_t kAttachedAreaExtra = 2048;

// Writes the signerInfos SET holding the one SignerInfo (version 1, the certificate's issuer and
// serial number, sha1WithRSAEncryption, rsaEncryption, the signature as encryptedDigest, no
// attributes) into output, an area of kSignerAreaSize bytes. The SET header is 31 81 nn below
// 256 bytes of SignerInfo, else 31 82 nn nn.
// Returns the element's length; -1 for a null signature, certificate or output (or a negative
// length); -2 when memory runs out or the element exceeds the area; -3 when the platform cannot
// encode the SignerInfo.
std::int32_t EncodeSignerInfoSet(const BYTE* signature, std::int32_t length, PCCERT_CONTEXT cert,
                                 BYTE* output);

// Builds a detached SignedData message and copies it to output (all capacity bytes are zeroed
// first). Returns the message length; -1001 for a null signature or certificate, or a message
// longer than capacity; -2001 when the working area cannot be allocated; -2 when the certificate
// exceeds 2044 bytes or a piece exceeds its bound; -3 from the SignerInfo. On failure output keeps
// what it held.
std::int32_t BuildSignedDataDetached(const BYTE* signature, std::int32_t length,
                                     PCCERT_CONTEXT cert, BYTE* output, std::int32_t capacity);

// As BuildSignedDataDetached, with the n content bytes carried inside the message as data.
// A content length of 0 or less, or a null content, gives -1001.
std::int32_t BuildSignedDataAttached(const BYTE* signature, std::int32_t length,
                                     PCCERT_CONTEXT cert, const BYTE* content, std::int32_t n,
                                     BYTE* output, std::int32_t capacity);
