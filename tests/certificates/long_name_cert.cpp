/*
 * Builds a self-signed certificate in memory and returns its DER, for subjects with values beyond
 * OpenSSL's usual attribute limits.
 */
#include "tests/certificates/long_name_cert.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

std::vector<unsigned char> BuildLongNameCert(
    const std::vector<std::pair<std::string, std::string>>& subject, const std::string& serialHex) {
  // The key is made on the first call and shared by the later ones, which saves generating it
  // again.
  static EVP_PKEY* key = EVP_RSA_gen(1024);
  if (key == nullptr) throw std::runtime_error("RSA key generation");
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), &X509_free);
  // The version field counts from 0, so 2 means X.509 v3.
  X509_set_version(x.get(), 2);
  BIGNUM* bn = nullptr;
  if (BN_hex2bn(&bn, serialHex.c_str()) == 0) throw std::runtime_error("serial");
  ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
  BN_free(bn);
  X509_set_serialNumber(x.get(), serial);
  ASN1_INTEGER_free(serial);
  X509_NAME* name = X509_get_subject_name(x.get());
  for (const auto& [type, value] : subject) {
    // A plain string type, not MBSTRING_*, stores the bytes without the table's size limits.
    if (!X509_NAME_add_entry_by_txt(name, type.c_str(), V_ASN1_UTF8STRING,
                                    reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()), -1, 0)) {
      throw std::runtime_error("name entry " + type);
    }
  }
  // The name is copied here, so this must follow the loop; issuer and subject are then equal.
  X509_set_issuer_name(x.get(), name);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400L * 365);
  X509_set_pubkey(x.get(), key);
  // Signing comes last because the signature covers the fields set above.
  if (X509_sign(x.get(), key, EVP_sha256()) <= 0) throw std::runtime_error("X509_sign");
  int size = i2d_X509(x.get(), nullptr);
  std::vector<unsigned char> der(static_cast<std::size_t>(size));
  // i2d_X509 advances the pointer it is given, so it gets a separate one and der keeps its start.
  unsigned char* p = der.data();
  i2d_X509(x.get(), &p);
  return der;
}
