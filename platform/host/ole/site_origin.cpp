// Host stand-in for the document URL of a client site. The host's COM stand-ins have no
// monikers and no HTML documents, so no host container can name a document: every site counts
// as a local program's, as the script host's and compiled clients' sites do on Windows.
#include "platform/site_origin.h"

bool ZmrClientSiteDocumentUrl(IUnknown* clientSite, WString* url) {
  url->clear();
  return false;
}
