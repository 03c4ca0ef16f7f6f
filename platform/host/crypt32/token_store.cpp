// The token certificates of the personal store: decoded as any store certificate, their key
// named by the token's container URI instead of a .keyprov file.
#include <new>

#include "platform/host/crypt32/cert_internal.h"
#include "platform/host/pkcs11/token.h"

namespace zmr_host {

void AppendTokenCertificates(std::vector<std::shared_ptr<const CertData>>* out) {
  std::vector<zmr_token::TokenCertificate> certs;
  try {
    certs = zmr_token::ListCertificates();
  } catch (const std::bad_alloc&) {
    return;  // the file certificates stand on their own
  }
  for (auto& t : certs) {
    DWORD err = 0;
    std::shared_ptr<CertData> data = DecodeCertificate(t.der.data(), t.der.size(), &err);
    if (!data) continue;
    data->tokenContainer = std::move(t.container);
    out->push_back(std::move(data));
  }
}

}  // namespace zmr_host
