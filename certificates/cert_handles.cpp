/*
 * Opens the user's certificate store and returns an owning handle.
 */
#include "certificates/cert_handles.h"

ScopedHCERTSTORE OpenMyStore() {
  return ScopedHCERTSTORE(
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, ZW("MY")));
}
