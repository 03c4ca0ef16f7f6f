// The control's safety for scripting: IObjectSafety, answered only to sites the site lock trusts.
#include "hosting/control.h"

#include "hosting/site_lock.h"

namespace {

constexpr DWORD kSupportedSafety =
    INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

}  // namespace

bool Czemriktamctrl::SiteAllowsScripting() {
  return !m_spClientSite || ZmrSiteAllowsScripting(m_spClientSite.Get());
}

HRESULT Czemriktamctrl::GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions,
                                                  DWORD* pdwEnabledOptions) {
  if (pdwSupportedOptions == nullptr || pdwEnabledOptions == nullptr) return E_POINTER;
  ComPtr<IUnknown> probe;
  const HRESULT hr = QueryInterface(riid, probe.ReceiveVoid());
  if (FAILED(hr)) {
    *pdwSupportedOptions = 0;
    *pdwEnabledOptions = 0;
    return hr;
  }
  if (!SiteAllowsScripting()) {
    // A page the site lock does not trust sees a control that is safe for nothing.
    *pdwSupportedOptions = 0;
    *pdwEnabledOptions = 0;
    return E_FAIL;
  }
  *pdwSupportedOptions = kSupportedSafety;
  *pdwEnabledOptions = m_dwCurrentSafety;
  return S_OK;
}

HRESULT Czemriktamctrl::SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask,
                                                  DWORD dwEnabledOptions) {
  ComPtr<IUnknown> probe;
  const HRESULT hr = QueryInterface(riid, probe.ReceiveVoid());
  if (FAILED(hr)) return hr;
  if ((dwOptionSetMask & ~kSupportedSafety) != 0) return E_FAIL;
  if (!SiteAllowsScripting()) return E_FAIL;
  m_dwCurrentSafety = (dwOptionSetMask & dwEnabledOptions) | (~dwOptionSetMask & m_dwCurrentSafety);
  return S_OK;
}
