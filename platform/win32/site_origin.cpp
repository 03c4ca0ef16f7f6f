// The document URL of a control's client site, through the documented OLE and MSHTML calls.
#include "platform/site_origin.h"

#include <exdisp.h>
#include <mshtml.h>
#include <servprov.h>
#include <shlguid.h>

#include "platform/com_ptr.h"

namespace {

bool TakeText(const WCHAR* text, WString* url) {
  if (text == nullptr || text[0] == 0) return false;
  *url = text;
  return true;
}

// The display name of the container's moniker: for a page, its URL.
bool UrlFromMoniker(IOleClientSite* site, WString* url) {
  ComPtr<IMoniker> moniker;
  if (FAILED(
          site->GetMoniker(OLEGETMONIKER_ONLYIFTHERE, OLEWHICHMK_CONTAINER, moniker.Receive())) ||
      moniker.Get() == nullptr)
    return false;
  ComPtr<IBindCtx> bindCtx;
  if (FAILED(CreateBindCtx(0, bindCtx.Receive()))) return false;
  LPOLESTR name = nullptr;
  if (FAILED(moniker->GetDisplayName(bindCtx.Get(), nullptr, &name))) return false;
  const bool found = TakeText(name, url);
  CoTaskMemFree(name);
  return found;
}

bool UrlFromDocument(IUnknown* unknown, WString* url) {
  ComPtr<IHTMLDocument2> document;
  if (unknown == nullptr ||
      FAILED(unknown->QueryInterface(IID_IHTMLDocument2, document.ReceiveVoid())))
    return false;
  BSTR text = nullptr;
  if (FAILED(document->get_URL(&text))) return false;
  const bool found = TakeText(text, url);
  SysFreeString(text);
  return found;
}

// The HTML document that contains the control's site.
bool UrlFromContainer(IOleClientSite* site, WString* url) {
  ComPtr<IOleContainer> container;
  if (FAILED(site->GetContainer(container.Receive()))) return false;
  return UrlFromDocument(container.Get(), url);
}

// The browser that the site serves, for containers that answer only through services.
bool UrlFromBrowser(IUnknown* site, WString* url) {
  ComPtr<IServiceProvider> services;
  if (FAILED(site->QueryInterface(IID_IServiceProvider, services.ReceiveVoid()))) return false;
  ComPtr<IWebBrowser2> browser;
  if (FAILED(services->QueryService(SID_SWebBrowserApp, IID_IWebBrowser2, browser.ReceiveVoid())))
    return false;
  BSTR text = nullptr;
  if (FAILED(browser->get_LocationURL(&text))) return false;
  const bool found = TakeText(text, url);
  SysFreeString(text);
  return found;
}

}  // namespace

bool ZmrClientSiteDocumentUrl(IUnknown* clientSite, WString* url) {
  url->clear();
  if (clientSite == nullptr) return false;
  ComPtr<IOleClientSite> site;
  if (SUCCEEDED(clientSite->QueryInterface(IID_IOleClientSite, site.ReceiveVoid())) &&
      (UrlFromMoniker(site.Get(), url) || UrlFromContainer(site.Get(), url)))
    return true;
  return UrlFromBrowser(clientSite, url);
}
