// One owner for every platform handle we hold: ScopedHandle<Traits>, where the traits name the
// handle type, its empty value and the call that gives it back. The aliases below are the handles
// our code owns; a new kind of handle gets a traits struct here, not a wrapper class of its own.
#pragma once

#include "platform/win.h"

template <typename Traits>
class ScopedHandle {
 public:
  using Handle = typename Traits::Handle;

  ScopedHandle() = default;
  // Takes ownership of handle (the empty value is allowed).
  explicit ScopedHandle(Handle handle) : m_handle(handle) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : m_handle(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  Handle Get() const { return m_handle; }
  // For the handles that are pointers to a structure (a certificate context).
  Handle operator->() const { return m_handle; }
  explicit operator bool() const { return m_handle != Traits::Empty(); }
  // Gives up ownership; the caller closes the result.
  Handle Release() {
    Handle handle = m_handle;
    m_handle = Traits::Empty();
    return handle;
  }
  // Closes the handle held and takes handle in its place.
  void Reset(Handle handle = Traits::Empty()) {
    if (m_handle != Traits::Empty() && m_handle != handle) Traits::Close(m_handle);
    m_handle = handle;
  }
  // Closes the handle held and returns the slot for an out-parameter to fill.
  Handle* Receive() {
    Reset();
    return &m_handle;
  }

 private:
  Handle m_handle = Traits::Empty();
};

struct CertStoreTraits {
  using Handle = HCERTSTORE;
  static Handle Empty() { return nullptr; }
  // Contexts taken from the store stay valid after it is closed.
  static void Close(Handle h) { CertCloseStore(h, CERT_CLOSE_STORE_CHECK_FLAG); }
};

struct CertContextTraits {
  using Handle = PCCERT_CONTEXT;
  static Handle Empty() { return nullptr; }
  static void Close(Handle h) { CertFreeCertificateContext(h); }
};

struct CryptProvTraits {
  using Handle = HCRYPTPROV;
  static Handle Empty() { return 0; }
  static void Close(Handle h) { CryptReleaseContext(h, 0); }
};

struct CryptHashTraits {
  using Handle = HCRYPTHASH;
  static Handle Empty() { return 0; }
  static void Close(Handle h) { CryptDestroyHash(h); }
};

struct CryptMsgTraits {
  using Handle = HCRYPTMSG;
  static Handle Empty() { return nullptr; }
  static void Close(Handle h) { CryptMsgClose(h); }
};

struct RegKeyTraits {
  using Handle = HKEY;
  static Handle Empty() { return nullptr; }
  static void Close(Handle h) { RegCloseKey(h); }
};

using ScopedHCERTSTORE = ScopedHandle<CertStoreTraits>;
using ScopedPCCERT_CONTEXT = ScopedHandle<CertContextTraits>;
using ScopedHCRYPTPROV = ScopedHandle<CryptProvTraits>;
using ScopedHCRYPTHASH = ScopedHandle<CryptHashTraits>;
using ScopedHCRYPTMSG = ScopedHandle<CryptMsgTraits>;
using ScopedHKEY = ScopedHandle<RegKeyTraits>;
