// Reading PKCS #7 and CMS SignedData (RFC 2315 9.1, RFC 5652 5) for the host's message decoder and
// verifier, and the CMSG_SIGNER_INFO record as CryptMsgGetParam hands it out.
#pragma once

#include "platform/host/advapi32/crypt_internal.h"

#include <string>
#include <vector>

namespace hostcrypt {

struct ParsedAttribute {
  std::string oid;
  std::vector<Bytes> values;  // each value's DER
};

struct ParsedSigner {
  DWORD version = 0;
  // The signer's certificate by issuer and serial number, or (version 3) by its subject key
  // identifier; for the latter, issuer holds the name CryptoAPI writes for a key identifier (one
  // attribute szOID_KEYID_RDN whose OCTET STRING is the identifier) and serial is empty.
  Bytes issuer;  // DER of the issuer Name
  Bytes serial;  // INTEGER content octets, most significant first
  Bytes keyId;   // the subject key identifier; empty for issuer and serial number
  std::string digestOid;
  Bytes digestParams;  // DER of the parameters; empty when absent
  std::string encryptionOid;
  Bytes encryptionParams;
  Bytes encryptedDigest;
  bool hasAuthAttrs = false;
  std::vector<ParsedAttribute> authAttrs;
  Bytes authAttrsDer;  // the authenticated attributes as the SET OF that the signature covers
  std::vector<ParsedAttribute> unauthAttrs;
};

struct ParsedMessage {
  DWORD version = 0;
  std::string contentOid;
  bool hasContent = false;  // false for a detached signature
  Bytes content;            // the content octets that are digested
  std::vector<Bytes> certificates;
  std::vector<ParsedSigner> signers;
};

// Parses a ContentInfo holding SignedData (BER as well as DER), PKCS #7 or CMS (RFC 5652: signers
// named by subject key identifier too). Returns 0, CRYPT_E_ASN1_BADTAG
// or CRYPT_E_ASN1_ERROR for bytes that are no such structure, CRYPT_E_INVALID_MSG_TYPE for a
// ContentInfo of another type.
DWORD ParseSignedMessage(const BYTE* data, size_t length, ParsedMessage* out);

// Lays out a CMSG_SIGNER_INFO and everything it points to in one block at base (aligned for
// pointers); with base null it only measures. Returns the block's size.
size_t LayOutSignerInfo(const ParsedSigner& signer, BYTE* base);

}  // namespace hostcrypt
