// ComPtr<T>: owns one reference to a COM interface. Copies add a reference, moves hand it over,
// and the reference is released on every path.
#pragma once

#include "platform/win.h"

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Adds a reference of its own to p (the caller keeps its reference).
  explicit ComPtr(T* p) : m_p(p) {
    if (m_p != nullptr) m_p->AddRef();
  }
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
  ComPtr(ComPtr&& other) noexcept : m_p(other.Release()) {}
  ComPtr& operator=(const ComPtr& other) {
    if (this != &other) Assign(other.m_p);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) Attach(other.Release());
    return *this;
  }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

  // Holds p with a reference of its own, releasing the one held before.
  void Assign(T* p) {
    if (p != nullptr) p->AddRef();
    Attach(p);
  }
  // Takes over the caller's reference to p, releasing the one held before.
  void Attach(T* p) {
    T* old = m_p;
    m_p = p;
    if (old != nullptr) old->Release();
  }
  // Gives up the reference; the caller releases the result.
  T* Release() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  void Reset() { Attach(nullptr); }
  // Releases the reference held and returns the slot for an out-parameter to fill.
  T** Receive() {
    Reset();
    return &m_p;
  }
  // The same slot typed for QueryInterface and the creation functions.
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
  // Hands out a new reference to *out (null when empty), as an interface's getter does.
  void CopyTo(T** out) const {
    *out = m_p;
    if (m_p != nullptr) m_p->AddRef();
  }

 private:
  T* m_p = nullptr;
};
