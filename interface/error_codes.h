// The complete table of our error codes. Internal functions return -code on failure;
// methods record the code in SignState.nLastError (and the signing methods also answer it).
#pragma once

#include <cstdint>

enum ZmrError : std::int32_t {
  ZMR_OK = 0,
  ZMR_E_ARGUMENT = 1,        // a Base64 or DER building step got no input or output
  ZMR_E_AREA = 2,            // a piece of output does not fit its working buffer
  ZMR_E_ENCODE_SIGNER = 3,   // the platform cannot encode the SignerInfo
  ZMR_E_FILE_OPEN = 1000,    // the file cannot be opened for reading
  ZMR_E_MISSING = 1001,      // a required argument is missing or empty
  ZMR_E_STORE_OPEN = 1002,   // the "MY" store cannot be opened
  ZMR_E_TOO_LARGE = 1003,    // a result is larger than the buffer meant for it
  ZMR_E_NO_CERT = 1004,      // no certificate
  ZMR_E_CANCELLED = 1005,    // the selection dialog ended without a choice
  ZMR_E_MSG_SIGN = 1007,     // the platform's message signer fails
  ZMR_E_SIGN_HASH = 1008,    // the key's provider refuses to sign the hash
  ZMR_E_WIDEN = 1009,        // widening a result text to UTF-16 yields no characters
  ZMR_E_BASE64_OUT = 1010,   // the Base64 text of a result cannot be made
  ZMR_E_BASE64_IN = 1011,    // the Base64 text given cannot be decoded
  ZMR_E_TOO_LONG = 1012,     // an argument is too long
  ZMR_E_FILE_EMPTY = 1013,   // the file is empty
  ZMR_E_NO_MEMORY = 1015,    // memory cannot be allocated
  ZMR_E_NOT_CERT = 1016,     // the decoded bytes are not a certificate
  ZMR_E_NAME = 1017,         // the subject name or attribute cannot be rendered
  ZMR_E_ATTR_NAME = 1019,    // the attribute name is none of CN, O, OU, C
  ZMR_E_NO_KEY = 1023,       // the certificate's private key cannot be reached
  ZMR_E_WORK_BUFFER = 2001,  // a working buffer cannot be allocated, or no encoded bytes
  ZMR_E_SIG_BASE64 = 2002,   // the Base64 text of the signature cannot be made
  ZMR_E_NOT_PKCS7 = 2004,    // the decoded bytes yield no certificate store
  ZMR_E_SIGN_TEXT = 2005,    // the text to sign is missing or too long (Zmr_Sign_Ex)
  ZMR_E_NO_KEYPROV = 2008,   // the certificate has no key-provider property
  ZMR_E_PROVIDER = 2009,     // the key container or provider cannot be opened
  ZMR_E_HASH_CREATE = 2010,  // the hash object cannot be created
  ZMR_E_HASH_DATA = 2011,    // the data cannot be hashed
  ZMR_E_HASH_VALUE = 2012,   // the hash value cannot be read
  ZMR_E_VERIFY = 2016,       // the signed message cannot be verified
  ZMR_E_MSG_NO_CERT = 2017,  // the message carries no certificate
  ZMR_E_DIGEST_READ = 2018,  // the encrypted digest cannot be read from the message
  ZMR_E_DECODER = 2019,      // the message decoder cannot be opened or refuses the message
};
