// What the site lock (hosting/site_lock.h) needs from the platform: the URL of the document that
// hosts a control.
#pragma once

#include <vector>

#include "platform/win.h"

// The URL of the document that contains the control, as its client site names it: the display
// name of the container's moniker (IOleClientSite::GetMoniker, OLEWHICHMK_CONTAINER), else the
// URL of the container's HTML document (IHTMLDocument2::get_URL), else the location of the
// browser that the site serves (IServiceProvider, SID_SWebBrowserApp). Returns false and leaves
// *url empty when the site names no document, or names it with an empty text. Borrows
// clientSite.
bool ZmrClientSiteDocumentUrl(IUnknown* clientSite, WString* url);
