// Owning wrappers for certificate stores and contexts, and the opening of the user's "MY" store.
#pragma once

#include "platform/win.h"

// Owns a store handle and closes it with CERT_CLOSE_STORE_CHECK_FLAG. Contexts taken from the
// store stay valid after it is closed.
class ScopedCertStore {
 public:
  ScopedCertStore() = default;
  explicit ScopedCertStore(HCERTSTORE store) : m_store(store) {}
  ~ScopedCertStore() {
    if (m_store != nullptr) CertCloseStore(m_store, CERT_CLOSE_STORE_CHECK_FLAG);
  }
  ScopedCertStore(const ScopedCertStore&) = delete;
  ScopedCertStore& operator=(const ScopedCertStore&) = delete;

  HCERTSTORE Get() const { return m_store; }

 private:
  HCERTSTORE m_store = nullptr;
};

// Owns one certificate context and frees it unless released.
class ScopedCertContext {
 public:
  ScopedCertContext() = default;
  explicit ScopedCertContext(PCCERT_CONTEXT context) : m_context(context) {}
  ~ScopedCertContext() { Reset(); }
  ScopedCertContext(ScopedCertContext&& other) noexcept : m_context(other.Release()) {}
  ScopedCertContext& operator=(ScopedCertContext&& other) noexcept {
    if (this != &other) {
      Reset();
      m_context = other.Release();
    }
    return *this;
  }
  ScopedCertContext(const ScopedCertContext&) = delete;
  ScopedCertContext& operator=(const ScopedCertContext&) = delete;

  PCCERT_CONTEXT Get() const { return m_context; }
  // Gives up ownership; the caller frees the result.
  PCCERT_CONTEXT Release() {
    PCCERT_CONTEXT context = m_context;
    m_context = nullptr;
    return context;
  }
  void Reset() {
    if (m_context != nullptr) CertFreeCertificateContext(m_context);
    m_context = nullptr;
  }

 private:
  PCCERT_CONTEXT m_context = nullptr;
};

// Walks a store, holding the context in hand: each step passes it back to the platform, which
// releases it, and whatever is still held when the walk ends is freed.
class StoreWalk {
 public:
  explicit StoreWalk(HCERTSTORE store) : m_store(store) {}
  ~StoreWalk() {
    if (m_current != nullptr) CertFreeCertificateContext(m_current);
  }
  StoreWalk(const StoreWalk&) = delete;
  StoreWalk& operator=(const StoreWalk&) = delete;

  // The next certificate in store order; null at the end.
  PCCERT_CONTEXT Next() {
    m_current = CertEnumCertificatesInStore(m_store, m_current);
    return m_current;
  }
  // The next certificate whose subject contains text, ignoring case (CERT_FIND_SUBJECT_STR_W);
  // null at the end.
  PCCERT_CONTEXT NextWithSubject(const WCHAR* text) {
    m_current = CertFindCertificateInStore(m_store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                           CERT_FIND_SUBJECT_STR_W, text, m_current);
    return m_current;
  }
  // Ends the walk and hands the context in hand to the caller, who frees it.
  PCCERT_CONTEXT Keep() {
    PCCERT_CONTEXT context = m_current;
    m_current = nullptr;
    return context;
  }

 private:
  HCERTSTORE m_store;
  PCCERT_CONTEXT m_current = nullptr;
};

// Opens the current user's "MY" system store. Returns an empty wrapper when it cannot be opened
// (the platform's reason is in the thread's last error); records no code.
ScopedCertStore OpenMyStore();
