/*
 * Creates the control's class object and, through a stored creator function, its instances; the
 * factory's reference count and LockServer both act on the same module lock.
 */
#include "hosting/class_factory.h"

#include <new>

HRESULT CZmrClassFactory::Create(Czemrik_tam_acxModule* module, ZmrInstanceCreator creator,
                                 REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  auto* factory = new (std::nothrow) CZmrClassFactory(module, creator);
  if (factory == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  // A failed query has added no reference, so the count is still 0 and the factory is deleted
  // directly instead of through Release.
  if (FAILED(hr)) delete factory;
  return hr;
}

HRESULT CZmrClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CZmrClassFactory::AddRef() {
  const ULONG count = ++m_ref;
  // Only the step from 1 to 2 locks: going on to 3 takes no second lock, so the one Unlock on the
  // way back to 1 balances it.
  if (count == 2) m_module->Lock();
  return count;
}

ULONG CZmrClassFactory::Release() {
  const ULONG count = --m_ref;
  if (count == 0) {
    delete this;
  } else if (count == 1) {
    m_module->Unlock();
  }
  return count;
}

HRESULT CZmrClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (pUnkOuter != nullptr && !IsEqualGUID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  return m_creator(m_module, pUnkOuter, riid, ppvObject);
}

HRESULT CZmrClassFactory::LockServer(BOOL fLock) {
  if (fLock) {
    m_module->Lock();
  } else {
    m_module->Unlock();
  }
  return S_OK;
}
