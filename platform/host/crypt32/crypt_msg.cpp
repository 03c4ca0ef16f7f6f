// The message decoder for signed messages: CryptMsgOpenToDecode, CryptMsgUpdate,
// CryptMsgGetParam and CryptMsgClose. The message is taken whole (one or more updates, the last
// one final) and read when it is complete; streaming callbacks, detached-content updates and
// message types other than signed data are not provided.
#include "platform/host/crypt32/crypt_pkcs7.h"
#include "platform/host/base/fault.h"

using namespace hostcrypt;

namespace {

// Decodes a signed message behind a numeric handle: opening puts an empty state in a shared table,
// updates append bytes to it, and the final update parses them once into owned fields that the
// getter copies out. The final flag only goes from false to true; until then parameters are
// refused, and afterwards further updates are. A failed parse is remembered, so the handle stays
// valid but yields no parameters until it is closed.
struct MsgState {
  Bytes pending;
  bool final = false;
  DWORD error = 0;  // why the final update failed
  ParsedMessage msg;
};

HandleTable<MsgState>& Messages() {
  static HandleTable<MsgState> table(0x7C30000);
  return table;
}

ULONG_PTR HandleValue(HCRYPTMSG h) { return reinterpret_cast<ULONG_PTR>(h); }

BOOL GetDword(DWORD value, void* pvData, DWORD* pcbData) {
  return CopyOut(&value, sizeof(value), static_cast<BYTE*>(pvData), pcbData);
}

}  // namespace

HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                               HCRYPTPROV_LEGACY hCryptProv, PCERT_INFO pRecipientInfo,
                               PCMSG_STREAM_INFO pStreamInfo) {
  DWORD fault = 0;
  if (ZmrFaultFires("CryptMsgOpenToDecode", &fault)) {
    SetLastError(fault != 0 ? fault : CRYPT_E_INVALID_MSG_TYPE);
    return nullptr;
  }
  // Only the PKCS #7 bit is tested, so other encoding bits may be set beside it. The provider and
  // recipient arguments are not looked at.
  if ((dwMsgEncodingType & PKCS_7_ASN_ENCODING) == 0 || dwFlags != 0 || pStreamInfo != nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  // 0 asks the decoder to find the type from the message itself.
  if (dwMsgType != 0 && dwMsgType != CMSG_SIGNED) {
    SetLastError(CRYPT_E_INVALID_MSG_TYPE);
    return nullptr;
  }
  return reinterpret_cast<HCRYPTMSG>(Messages().Add(std::make_shared<MsgState>()));
}

BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal) {
  DWORD fault = 0;
  if (ZmrFaultFires("CryptMsgUpdate", &fault))
    return Fail(fault != 0 ? fault : CRYPT_E_ASN1_BADTAG);
  auto m = Messages().Find(HandleValue(hCryptMsg));
  if (!m) return Fail(ERROR_INVALID_HANDLE);
  if (m->final) return Fail(CRYPT_E_MSG_ERROR);
  // A null pointer with length 0 passes, so a caller can finish with an empty final update.
  if (cbData > 0 && pbData == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  if (cbData > 0) m->pending.insert(m->pending.end(), pbData, pbData + cbData);
  if (!fFinal) return TRUE;
  // Set before parsing so that a failed parse also ends the message: a retry on this handle gets
  // CRYPT_E_MSG_ERROR.
  m->final = true;
  m->error = ParseSignedMessage(m->pending.data(), m->pending.size(), &m->msg);
  // Swapping with a temporary releases the buffer, which clear() need not do. The parsed message
  // holds its own copies, so nothing points into it.
  Bytes().swap(m->pending);
  if (m->error != 0) return Fail(m->error);
  return TRUE;
}

BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData,
                      DWORD* pcbData) {
  DWORD fault = 0;
  if (ZmrFaultFires("CryptMsgGetParam", &fault))
    return Fail(fault != 0 ? fault : CRYPT_E_INVALID_INDEX);
  auto m = Messages().Find(HandleValue(hCryptMsg));
  if (!m) return Fail(ERROR_INVALID_HANDLE);
  if (pcbData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!m->final) return Fail(CRYPT_E_STREAM_MSG_NOT_READY);
  // The parser's own code was returned by the final update; later queries get this general one.
  if (m->error != 0) return Fail(CRYPT_E_MSG_ERROR);
  const ParsedMessage& msg = m->msg;
  auto* out = static_cast<BYTE*>(pvData);
  switch (dwParamType) {
    case CMSG_TYPE_PARAM:
      // A constant is enough here, because the parser accepts no type but signed data.
      return GetDword(CMSG_SIGNED, pvData, pcbData);
    case CMSG_CONTENT_PARAM:
      return CopyOut(msg.content.data(), msg.content.size(), out, pcbData);
    case CMSG_SIGNER_COUNT_PARAM:
      return GetDword(static_cast<DWORD>(msg.signers.size()), pvData, pcbData);
    case CMSG_CERT_COUNT_PARAM:
      return GetDword(static_cast<DWORD>(msg.certificates.size()), pvData, pcbData);
    case CMSG_CERT_PARAM:
      // The index is unsigned, so this one test covers an empty list too; with two certificates, 0
      // and 1 pass.
      if (dwIndex >= msg.certificates.size()) return Fail(CRYPT_E_INVALID_INDEX);
      return CopyOut(msg.certificates[dwIndex].data(), msg.certificates[dwIndex].size(), out,
                     pcbData);
    case CMSG_ENCRYPTED_DIGEST:
      if (dwIndex >= msg.signers.size()) return Fail(CRYPT_E_INVALID_INDEX);
      return CopyOut(msg.signers[dwIndex].encryptedDigest.data(),
                     msg.signers[dwIndex].encryptedDigest.size(), out, pcbData);
    case CMSG_SIGNER_INFO_PARAM: {
      if (dwIndex >= msg.signers.size()) return Fail(CRYPT_E_INVALID_INDEX);
      // The record and everything it points to in the caller's one buffer.
      size_t size = LayOutSignerInfo(msg.signers[dwIndex], nullptr);
      // Without a large enough buffer the source is null, so this path relies on CopyOut not
      // reading it.
      if (out == nullptr || *pcbData < size) return CopyOut(nullptr, size, out, pcbData);
      // Written straight into the caller's buffer because the record holds absolute pointers into
      // its own block; building it elsewhere and copying would leave them pointing at the old
      // place.
      LayOutSignerInfo(msg.signers[dwIndex], out);
      *pcbData = static_cast<DWORD>(size);
      return TRUE;
    }
    default:
      return Fail(CRYPT_E_INVALID_MSG_TYPE);
  }
}

BOOL CryptMsgClose(HCRYPTMSG hCryptMsg) {
  // Closing nothing succeeds, as documented. The message goes away even when a fault is armed.
  if (hCryptMsg == nullptr) return TRUE;
  // Removal comes before the fault check, so an injected failure does not keep the table entry. A
  // second close of the same handle finds nothing and fails.
  auto m = Messages().Remove(HandleValue(hCryptMsg));
  DWORD fault = 0;
  if (ZmrFaultFires("CryptMsgClose", &fault))
    return Fail(fault != 0 ? fault : ERROR_INVALID_HANDLE);
  if (!m) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}
