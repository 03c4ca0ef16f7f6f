// The walk over a certificate store and the opening of the user's "MY" store.
#pragma once

#include <utility>

#include "platform/scoped_handle.h"
#include "platform/win.h"

// Walks a store, holding the context in hand: each step passes it back to the platform, which
// releases it, and whatever is still held when the walk ends is freed.
class StoreWalk {
 public:
  explicit StoreWalk(HCERTSTORE store) : m_store(store) {}
  StoreWalk(const StoreWalk&) = delete;
  StoreWalk& operator=(const StoreWalk&) = delete;

  // The next certificate in store order; null at the end.
  PCCERT_CONTEXT Next() {
    m_current.Reset(CertEnumCertificatesInStore(m_store, m_current.Release()));
    return m_current.Get();
  }
  // The next certificate whose subject contains text, ignoring case (CERT_FIND_SUBJECT_STR_W);
  // null at the end.
  PCCERT_CONTEXT NextWithSubject(const WCHAR* text) {
    m_current.Reset(CertFindCertificateInStore(m_store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                               CERT_FIND_SUBJECT_STR_W, text, m_current.Release()));
    return m_current.Get();
  }
  // The next certificate with the issuer and the serial number of info (CERT_FIND_SUBJECT_CERT);
  // null at the end.
  PCCERT_CONTEXT NextWithIssuerAndSerial(const CERT_INFO* info) {
    m_current.Reset(CertFindCertificateInStore(m_store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                               CERT_FIND_SUBJECT_CERT, info, m_current.Release()));
    return m_current.Get();
  }
  // Ends the walk and hands the context in hand to the caller.
  ScopedPCCERT_CONTEXT Keep() { return std::move(m_current); }

 private:
  HCERTSTORE m_store;
  ScopedPCCERT_CONTEXT m_current;
};

// Opens the current user's "MY" system store. Returns an empty owner when it cannot be opened
// (the platform's reason is in the thread's last error); records no code.
ScopedHCERTSTORE OpenMyStore();
