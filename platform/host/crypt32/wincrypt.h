// platform/host/crypt32: certificate stores (cert_store.cpp), contexts and their properties
// (cert_context.cpp), names as text (cert_name.cpp), X.509 decoding over our DER reader
// (x509_decode.cpp, der_reader.cpp), the .keyprov records (keyprov.cpp), PKCS#7 messages:
// signing, decoding, verifying, their certificates (crypt_sign_message.cpp, crypt_msg.cpp,
// crypt_verify.cpp, msg_certs.cpp) and structure encoding (crypt_encode.cpp). Left out: chains,
// revocation, CRLs and CTLs, stores other than the current user's, and writing to system stores.
//
// This header declares the CryptoAPI our code calls, crypt32's and advapi32's halves together as
// Windows declares them: key containers, SHA-1 hashing and RSA signing come from advapi32/.
// Implemented over OpenSSL 3. Names, structure layouts (field names and order) and conventions
// follow Microsoft's documentation: BOOL results with the reason in the thread's last error,
// two-call size queries, reference-counted contexts that outlive their store. Only the
// functions, types and values we use are provided.
#pragma once

#include "platform/host/base/win_base.h"

// ---- Handles and basic types ----
using HCRYPTPROV = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using HCRYPTPROV_LEGACY = ULONG_PTR;
using HCRYPTPROV_OR_NCRYPT_KEY_HANDLE = ULONG_PTR;
using HCERTSTORE = void*;
using HCRYPTMSG = void*;
using ALG_ID = unsigned int;

// A counted pointer that carries no ownership. In a decoded CERT_INFO the name, parameter, key and
// extension blobs point straight into the certificate's own DER with const cast away, so writing
// through pbData would alter the encoding, and the blobs die with the buffer they point into.
struct CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using CRYPT_INTEGER_BLOB = CRYPTOAPI_BLOB;
using PCRYPT_INTEGER_BLOB = CRYPTOAPI_BLOB*;
using CRYPT_UINT_BLOB = CRYPTOAPI_BLOB;
using CRYPT_OBJID_BLOB = CRYPTOAPI_BLOB;
using CERT_NAME_BLOB = CRYPTOAPI_BLOB;
using PCERT_NAME_BLOB = CRYPTOAPI_BLOB*;
using CERT_RDN_VALUE_BLOB = CRYPTOAPI_BLOB;
using CRYPT_DATA_BLOB = CRYPTOAPI_BLOB;
using PCRYPT_DATA_BLOB = CRYPTOAPI_BLOB*;
using CRYPT_HASH_BLOB = CRYPTOAPI_BLOB;
using CRYPT_DER_BLOB = CRYPTOAPI_BLOB;
using CRYPT_ATTR_BLOB = CRYPTOAPI_BLOB;
using PCRYPT_ATTR_BLOB = CRYPTOAPI_BLOB*;

// A DER BIT STRING with its leading count octet split off. Content 05 A0 becomes cUnusedBits 5,
// cbData 1 and pbData at the A0 byte. The decoder refuses empty content and a count above 7, so
// cbData may be 0 but cUnusedBits stays within 0 to 7.
struct CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  DWORD cUnusedBits;
};

struct CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;
  // The whole encoded element, tag and length included: an explicit NULL gives cbData 2 (05 00).
  // When the parameters are absent the decoder leaves the blob zeroed, so absent and NULL stay
  // distinguishable.
  CRYPT_OBJID_BLOB Parameters;
};
using PCRYPT_ALGORITHM_IDENTIFIER = CRYPT_ALGORITHM_IDENTIFIER*;

struct CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
};
using PCERT_PUBLIC_KEY_INFO = CERT_PUBLIC_KEY_INFO*;

// One 64-bit count of 100 ns ticks since 1601, split in two. The Unix epoch is 116444736000000000
// ticks, 0x019DB1DED53E8000, hence dwHighDateTime 0x019DB1DE and dwLowDateTime 0xD53E8000. Compare
// the high half first, or join the halves before doing arithmetic.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct CERT_EXTENSION {
  // Points into a string held beside the CERT_INFO. The decoder sets these pointers after its last
  // extension is read, because growing the string vector may move short strings and leave earlier
  // pointers dangling.
  LPSTR pszObjId;
  // FALSE when the encoding leaves the flag out, which is DER's way of writing the default.
  BOOL fCritical;
  // The content of the extension's OCTET STRING without its own tag and length, unlike
  // Algorithm.Parameters. For a key usage extension it starts at the inner BIT STRING, for example
  // 03 02 05 A0.
  CRYPT_OBJID_BLOB Value;
};
using PCERT_EXTENSION = CERT_EXTENSION*;

// The decoded certificate. SerialNumber is least significant byte first; Issuer and Subject are
// the DER encodings of the names.
struct CERT_INFO {
  // Zero-based as encoded: a v3 certificate holds 2, and a certificate without the version field
  // holds 0, meaning v1.
  DWORD dwVersion;
  // Points at a reversed copy rather than into the DER: serial content 12 34 56 is held as 56 34
  // 12. Reverse it again before encoding or printing it.
  CRYPT_INTEGER_BLOB SerialNumber;
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  // Filled from the DER times by the strict walk, or from OpenSSL's parsed times when the strict
  // walk refuses the certificate. On that second path a time that cannot be converted leaves both
  // halves 0.
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  // Zeroed when the certificate has no such field, as is SubjectUniqueId, so test cbData before
  // using it.
  CRYPT_BIT_BLOB IssuerUniqueId;
  CRYPT_BIT_BLOB SubjectUniqueId;
  DWORD cExtension;
  // Null when cExtension is 0.
  PCERT_EXTENSION rgExtension;
};
using PCERT_INFO = CERT_INFO*;

// Handed out as a pointer to const and counted by reference: each context obtained or duplicated
// is given back once through CertFreeCertificateContext, and pCertInfo and pbCertEncoded must not
// be used after the last release.
struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// Declared without a body: CRLs are left out, and the type is here so that CRYPT_SIGN_MESSAGE_PARA
// keeps its pointer fields. Callers leave cMsgCrl 0 and rgpMsgCrl null.
struct CRL_CONTEXT;
using PCCRL_CONTEXT = const CRL_CONTEXT*;

struct CRYPT_KEY_PROV_PARAM {
  DWORD dwParam;
  BYTE* pbData;
  DWORD cbData;
  DWORD dwFlags;
};
using PCRYPT_KEY_PROV_PARAM = CRYPT_KEY_PROV_PARAM*;

// As a certificate property this comes back as one block: the structure first, then the strings
// and parameters its pointers refer to. The buffer must be aligned for the structure, and a
// bytewise copy of it would still point into the old buffer.
struct CRYPT_KEY_PROV_INFO {
  LPWSTR pwszContainerName;
  LPWSTR pwszProvName;
  DWORD dwProvType;
  DWORD dwFlags;
  DWORD cProvParam;
  PCRYPT_KEY_PROV_PARAM rgProvParam;
  // AT_KEYEXCHANGE or AT_SIGNATURE: which of the container's key pairs belongs to the certificate.
  DWORD dwKeySpec;
};
using PCRYPT_KEY_PROV_INFO = CRYPT_KEY_PROV_INFO*;

// One attribute may hold several values, and each blob in rgValue is a complete encoded element,
// not bare content.
struct CRYPT_ATTRIBUTE {
  LPSTR pszObjId;
  DWORD cValue;
  PCRYPT_ATTR_BLOB rgValue;
};
using PCRYPT_ATTRIBUTE = CRYPT_ATTRIBUTE*;

struct CRYPT_ATTRIBUTES {
  DWORD cAttr;
  PCRYPT_ATTRIBUTE rgAttr;
};

// Issuer and SerialNumber together name the signer's certificate. They take the same forms as in
// CERT_INFO, so the two can be compared blob by blob.
struct CMSG_SIGNER_INFO {
  DWORD dwVersion;
  CERT_NAME_BLOB Issuer;
  CRYPT_INTEGER_BLOB SerialNumber;
  CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
  CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
  CRYPT_DATA_BLOB EncryptedHash;
  // When this set is present the signature covers the encoded attributes instead of the content,
  // and the messageDigest attribute ties the content to them. Checking one without the other
  // proves nothing about the content.
  CRYPT_ATTRIBUTES AuthAttrs;
  CRYPT_ATTRIBUTES UnauthAttrs;
};
using PCMSG_SIGNER_INFO = CMSG_SIGNER_INFO*;

// The parameters of CryptSignMessage, without the optional CMS fields.
struct CRYPT_SIGN_MESSAGE_PARA {
  // Set to sizeof the structure by the caller. Start from a zeroed structure so that unused counts
  // and pointers read as absent.
  DWORD cbSize;
  DWORD dwMsgEncodingType;
  PCCERT_CONTEXT pSigningCert;
  CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
  void* pvHashAuxInfo;
  // The certificates to embed in the message. The signer's own is not added on account of
  // pSigningCert, so list it here when receivers need it.
  DWORD cMsgCert;
  PCCERT_CONTEXT* rgpMsgCert;
  DWORD cMsgCrl;
  PCCRL_CONTEXT* rgpMsgCrl;
  DWORD cAuthAttr;
  PCRYPT_ATTRIBUTE rgAuthAttr;
  DWORD cUnauthAttr;
  PCRYPT_ATTRIBUTE rgUnauthAttr;
  DWORD dwFlags;
  DWORD dwInnerContentType;
};
using PCRYPT_SIGN_MESSAGE_PARA = CRYPT_SIGN_MESSAGE_PARA*;

using PFN_CRYPT_GET_SIGNER_CERTIFICATE = PCCERT_CONTEXT (*)(void* pvGetArg,
                                                            DWORD dwCertEncodingType,
                                                            PCERT_INFO pSignerId,
                                                            HCERTSTORE hMsgCertStore);

struct CRYPT_VERIFY_MESSAGE_PARA {
  DWORD cbSize;
  DWORD dwMsgAndCertEncodingType;
  HCRYPTPROV_LEGACY hCryptProv;
  // Chooses the signer's certificate from the message's store. The context it returns is passed on
  // as a counted reference, so a callback that returns one it keeps must duplicate it first.
  PFN_CRYPT_GET_SIGNER_CERTIFICATE pfnGetSignerCertificate;
  void* pvGetArg;
};
using PCRYPT_VERIFY_MESSAGE_PARA = CRYPT_VERIFY_MESSAGE_PARA*;

// Declared without a body because messages are decoded in memory rather than streamed; callers
// pass a null pStreamInfo.
struct CMSG_STREAM_INFO;
using PCMSG_STREAM_INFO = CMSG_STREAM_INFO*;

// ---- Values ----
#define X509_ASN_ENCODING 0x00000001
// Sits in the high half so that it can be combined with the certificate encoding: both together
// are 0x00010001.
#define PKCS_7_ASN_ENCODING 0x00010000

// A small integer dressed as a string pointer. Compare it by pointer value and never read through
// it. The reinterpret_cast also keeps it out of constant expressions and case labels.
#define CERT_STORE_PROV_MEMORY (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(2)))
#define CERT_STORE_PROV_SYSTEM_W (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(10)))
// Belongs in dwFlags of CertOpenStore. It has the same number as PKCS_7_ASN_ENCODING, and both
// parameters are DWORD, so the compiler does not notice swapped arguments.
#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000
#define CERT_STORE_READONLY_FLAG 0x00008000
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000
#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002

#define CERT_SIMPLE_NAME_STR 1
#define CERT_OID_NAME_STR 2
#define CERT_X500_NAME_STR 3
// The flags live in the high bits and are combined with one of the three formats above:
// CERT_X500_NAME_STR with CERT_NAME_STR_REVERSE_FLAG is 0x02000003. Mask the flags off before
// comparing the format.
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000
#define CERT_NAME_STR_CRLF_FLAG 0x08000000
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000

#define CERT_NAME_EMAIL_TYPE 1
#define CERT_NAME_RDN_TYPE 2
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_ISSUER_FLAG 0x1

#define CERT_COMPARE_SHIFT 16
#define CERT_COMPARE_ANY 0
#define CERT_COMPARE_NAME_STR_A 7
#define CERT_COMPARE_NAME_STR_W 8
#define CERT_INFO_SUBJECT_FLAG 7
#define CERT_COMPARE_SUBJECT_CERT 11
#define CERT_FIND_ANY 0
// A find type holds the comparison in its high half and the compared field in its low half: 11
// shifted by 16 gives 0x000B0000.
#define CERT_FIND_SUBJECT_CERT (CERT_COMPARE_SUBJECT_CERT << CERT_COMPARE_SHIFT)
// Comparison 8 with field 7 gives 0x00080007.
#define CERT_FIND_SUBJECT_STR_W \
  ((CERT_COMPARE_NAME_STR_W << CERT_COMPARE_SHIFT) | CERT_INFO_SUBJECT_FLAG)

#define CERT_KEY_PROV_INFO_PROP_ID 2

// The masks match the first content byte of the key usage BIT STRING, whose first named bit is the
// highest. A byte of 0xA0 therefore means digital signature and key encipherment.
#define CERT_DIGITAL_SIGNATURE_KEY_USAGE 0x80
#define CERT_NON_REPUDIATION_KEY_USAGE 0x40
#define CERT_KEY_ENCIPHERMENT_KEY_USAGE 0x20
#define CERT_DATA_ENCIPHERMENT_KEY_USAGE 0x10
#define CERT_KEY_AGREEMENT_KEY_USAGE 0x08
#define CERT_KEY_CERT_SIGN_KEY_USAGE 0x04
#define CERT_CRL_SIGN_KEY_USAGE 0x02

#define CALG_MD5 0x00008003
#define CALG_SHA1 0x00008004
#define HP_ALGID 0x0001
#define HP_HASHVAL 0x0002
#define HP_HASHSIZE 0x0004

#define PROV_RSA_FULL 1
#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2
#define CRYPT_VERIFYCONTEXT 0xF0000000
#define CRYPT_NEWKEYSET 0x00000008
#define CRYPT_DELETEKEYSET 0x00000010
#define CRYPT_SILENT 0x00000040
#define CRYPT_ACQUIRE_CACHE_FLAG 0x00000001
// Equal to CRYPT_SILENT, but most numbers differ in meaning between CryptAcquireContextW and
// CryptAcquireCertificatePrivateKey: 0x8 is CRYPT_NEWKEYSET for the first and
// CRYPT_ACQUIRE_NO_HEALING for the second.
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040
#define CRYPT_ACQUIRE_USE_PROV_INFO_FLAG 0x00000002
#define CRYPT_ACQUIRE_COMPARE_KEY_FLAG 0x00000004
#define CRYPT_ACQUIRE_NO_HEALING 0x00000008
#define CERT_SET_KEY_CONTEXT_PROP_ID 0x00000001

// The host's one software provider answers for its own name and for a null name.
#define MS_DEF_PROV_W u"Microsoft Base Cryptographic Provider v1.0"
// The u prefix makes 16-bit units whatever the platform's wchar_t is; an L literal would be 32-bit
// on Linux.
#define MS_ENHANCED_PROV_W u"Microsoft Enhanced Cryptographic Provider v1.0"

#define CMSG_SIGNED 2
#define CMSG_TYPE_PARAM 1
#define CMSG_CONTENT_PARAM 2
#define CMSG_SIGNER_COUNT_PARAM 5
#define CMSG_SIGNER_INFO_PARAM 6
#define CMSG_CERT_COUNT_PARAM 11
#define CMSG_CERT_PARAM 12
#define CMSG_ENCRYPTED_DIGEST 27

#define PKCS7_SIGNER_INFO (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(500)))

#define szOID_RSA_RSA "1.2.840.113549.1.1.1"
#define szOID_RSA_SHA1RSA "1.2.840.113549.1.1.5"
#define szOID_RSA_MD5 "1.2.840.113549.2.5"
#define szOID_OIWSEC_sha1 "1.3.14.3.2.26"
#define szOID_RSA_data "1.2.840.113549.1.7.1"
#define szOID_RSA_signedData "1.2.840.113549.1.7.2"
#define szOID_COMMON_NAME "2.5.4.3"
#define szOID_COUNTRY_NAME "2.5.4.6"
#define szOID_ORGANIZATION_NAME "2.5.4.10"
#define szOID_ORGANIZATIONAL_UNIT_NAME "2.5.4.11"
// Dotted text, compared as a string with what the decoder produces. The encoded form 55 1D 0F
// yields it because 0x55 is 85, which is 2 times 40 plus 5, followed by 29 and 15.
#define szOID_KEY_USAGE "2.5.29.15"
#define szOID_RSA_contentType "1.2.840.113549.1.9.3"
#define szOID_RSA_messageDigest "1.2.840.113549.1.9.4"
#define szOID_KEYID_RDN "1.3.6.1.4.1.311.10.7.1"
#define szOID_RSA_signingTime "1.2.840.113549.1.9.5"
#define szOID_NIST_sha256 "2.16.840.1.101.3.4.2.1"

// Errors the stand-ins report through the thread's last error (HRESULT values as DWORDs).
#define NTE_BAD_UID 0x80090001u
// These values exceed the range of a signed 32-bit integer. The u suffix keeps comparisons with
// the DWORD last error unsigned.
#define NTE_BAD_HASH 0x80090002u
#define NTE_BAD_KEY 0x80090003u
#define NTE_BAD_LEN 0x80090004u
#define NTE_BAD_DATA 0x80090005u
#define NTE_BAD_SIGNATURE 0x80090006u
#define NTE_BAD_ALGID 0x80090008u
#define NTE_BAD_FLAGS 0x80090009u
#define NTE_BAD_TYPE 0x8009000Au
#define NTE_BAD_HASH_STATE 0x8009000Cu
#define NTE_NO_KEY 0x8009000Du
#define NTE_NO_MEMORY 0x8009000Eu
#define NTE_EXISTS 0x8009000Fu
#define NTE_PERM 0x80090010u
#define NTE_BAD_PUBLIC_KEY 0x80090015u
#define NTE_BAD_KEYSET 0x80090016u
#define NTE_PROV_TYPE_NOT_DEF 0x80090017u
#define NTE_KEYSET_NOT_DEF 0x80090019u
#define NTE_KEYSET_ENTRY_BAD 0x8009001Au
#define NTE_PROV_TYPE_NO_MATCH 0x8009001Bu
#define NTE_PROV_DLL_NOT_FOUND 0x8009001Eu
#define NTE_BAD_KEYSET_PARAM 0x8009001Fu
#define NTE_FAIL 0x80090020u
#define NTE_SILENT_CONTEXT 0x80090022u
// Smart-card errors, which token keys report.
#define SCARD_E_NO_SMARTCARD 0x8010000Cu
#define SCARD_W_REMOVED_CARD 0x80100069u
#define SCARD_W_WRONG_CHV 0x8010006Bu
#define SCARD_W_CHV_BLOCKED 0x8010006Cu
#define SCARD_W_CANCELLED_BY_USER 0x8010006Eu
#define SCARD_W_CARD_NOT_AUTHENTICATED 0x8010006Fu
#define CRYPT_E_MSG_ERROR 0x80091001u
#define CRYPT_E_UNKNOWN_ALGO 0x80091002u
#define CRYPT_E_INVALID_MSG_TYPE 0x80091004u
#define CRYPT_E_HASH_VALUE 0x80091007u
#define CRYPT_E_INVALID_INDEX 0x80091008u
#define CRYPT_E_SIGNER_NOT_FOUND 0x8009100Eu
#define CRYPT_E_AUTH_ATTR_MISSING 0x8009100Fu
#define CRYPT_E_STREAM_MSG_NOT_READY 0x80091010u
#define CRYPT_E_BAD_ENCODE 0x80092002u
#define CRYPT_E_NOT_FOUND 0x80092004u
#define CRYPT_E_NO_MATCH 0x80092009u
#define CRYPT_E_UNEXPECTED_MSG_TYPE 0x8009200Au
#define CRYPT_E_NO_KEY_PROPERTY 0x8009200Bu
#define CRYPT_E_PENDING_CLOSE 0x8009200Fu
#define CRYPT_E_BAD_MSG 0x8009200Du
#define CRYPT_E_NO_SIGNER 0x8009200Eu
#define CRYPT_E_ASN1_ERROR 0x80093100u
#define CRYPT_E_ASN1_EOD 0x80093102u
// The certificate decoder sets this before looking at its input, so null, empty, oversized and
// malformed certificates alike report it.
#define CRYPT_E_ASN1_BADTAG 0x8009310Bu

// ---- Certificate store ----
HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                         HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags, const void* pvPara);
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
// Takes over pPrevCertContext and releases it, so a full loop frees nothing itself. A loop left
// early must free the current context, and one that is to be kept must be duplicated before the
// next call.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);
// Consumes pPrevCertContext as the enumeration does. Start with null and pass each result back to
// get the next match.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                          DWORD dwFindFlags, DWORD dwFindType,
                                          const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext);
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
// With a null pvData it reports the size needed in *pcbData, and a second call fetches the data.
// CRYPT_E_NOT_FOUND means the certificate lacks the property.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData,
                                       DWORD* pcbData);
// FALSE has two meanings: a last error of 0 says the certificate has no key usage extension,
// anything else is a failure.
BOOL CertGetIntendedKeyUsage(DWORD dwCertEncodingType, PCERT_INFO pCertInfo, BYTE* pbKeyUsage,
                             DWORD cbKeyUsage);
// Returns a count of characters including the terminating NUL rather than a BOOL. Call with a null
// psz and csz 0 to learn the size.
DWORD CertNameToStrW(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPWSTR psz,
                     DWORD csz);
// Counts the NUL as well, so a result of 1 means an empty name and not success with one character.
DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPWSTR pszNameString, DWORD cchNameString);
// Host only: forgets what this process keeps of the system stores' folders (certificates, watches,
// what their indexes said), so that the next open reads a folder as a new process would. Stores
// open now keep what they hold.
void ZmrForgetStoreFolders();

// ---- Providers, hashing, signing ----
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider,
                          DWORD dwProvType, DWORD dwFlags);
// Destroy the hashes made from the provider handle before releasing it.
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                     HCRYPTHASH* phHash);
BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                       DWORD dwFlags);
BOOL CryptDestroyHash(HCRYPTHASH hHash);
// CryptoAPI gives the RSA signature least significant byte first. PKCS#7 and OpenSSL use the
// opposite order, so reverse it when crossing over.
BOOL CryptSignHashW(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags,
                    BYTE* pbSignature, DWORD* pdwSigLen);
// *pfCallerFreeProvOrNCryptKey tells who owns the handle: release it when TRUE, and leave it alone
// when FALSE, as with a cached handle.
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                       DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey);
// The result is one block whose inner pointers refer to itself, so size it with a first call and
// do not move it bytewise.
BOOL CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey,
                              DWORD dwKeySpec, DWORD dwCertEncodingType,
                              PCERT_PUBLIC_KEY_INFO pInfo, DWORD* pcbInfo);
BOOL CertComparePublicKeyInfo(DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pPublicKey1,
                              PCERT_PUBLIC_KEY_INFO pPublicKey2);

// ---- Messages and structure encoding ----
BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA pSignPara, BOOL fDetachedSignature,
                      DWORD cToBeSigned, const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[],
                      BYTE* pbSignedBlob, DWORD* pcbSignedBlob);
HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                               HCRYPTPROV_LEGACY hCryptProv, PCERT_INFO pRecipientInfo,
                               PCMSG_STREAM_INFO pStreamInfo);
// Pass fFinal as TRUE with the last piece; the message's parameters are read after that.
BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal);
BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData,
                      DWORD* pcbData);
BOOL CryptMsgClose(HCRYPTMSG hCryptMsg);
BOOL CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo,
                       BYTE* pbEncoded, DWORD* pcbEncoded);
// Returns a new store that the caller closes with CertCloseStore.
HCERTSTORE CryptGetMessageCertificates(DWORD dwMsgAndCertEncodingType, HCRYPTPROV_LEGACY hCryptProv,
                                       DWORD dwFlags, const BYTE* pbSignedBlob, DWORD cbSignedBlob);
// Success ties the signature to the signer's certificate and says nothing of whether that
// certificate is to be believed, since chains are left out. To visit all signers, raise
// dwSignerIndex from 0 until CRYPT_E_NO_SIGNER. A context returned through ppSignerCert is the
// caller's to free.
BOOL CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
                                 const BYTE* pbSignedBlob, DWORD cbSignedBlob, BYTE* pbDecoded,
                                 DWORD* pcbDecoded, PCCERT_CONTEXT* ppSignerCert);
