// The class object of the control: a cached class factory. The object map holds one reference;
// while a client holds another (count 2 or more) the module is locked, and when the count falls
// back to 1 the module is unlocked again.
#pragma once

#include <atomic>

#include "hosting/module.h"
#include "platform/win.h"

using ZmrInstanceCreator = HRESULT (*)(Czemrik_tam_acxModule* module, IUnknown* outer, REFIID riid,
                                       void** ppv);

class CZmrClassFactory final : public IClassFactory {
 public:
  CZmrClassFactory(Czemrik_tam_acxModule* module, ZmrInstanceCreator creator)
      : m_module(module), m_creator(creator) {}
  virtual ~CZmrClassFactory() = default;

  // Makes a class object with one reference, answering riid (IUnknown for the object map).
  static HRESULT Create(Czemrik_tam_acxModule* module, ZmrInstanceCreator creator, REFIID riid,
                        void** ppv);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // E_POINTER for a null ppv; CLASS_E_NOAGGREGATION when outer is given with an riid other than
  // IUnknown; otherwise what the creator answers.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                           void** ppvObject) override;
  // Locks (TRUE) or unlocks the module; always S_OK.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

 private:
  std::atomic<ULONG> m_ref{0};
  Czemrik_tam_acxModule* m_module;
  ZmrInstanceCreator m_creator;
};
