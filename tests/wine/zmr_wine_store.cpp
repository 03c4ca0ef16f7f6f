// Puts test certificates with their private keys into the current user's "MY" store, lists and
// empties it. The Wine stage adds the keys of the same PKCS#12 files that the host store imports,
// so that both sides sign with the same keys.
//
//   zmr_wine_store list                       one line per certificate in store order:
//                                             serial hex, a tab, the subject (X.500 form)
//   zmr_wine_store add CERT.der [CONTAINER [KEY.blob]]
//                                             the certificate, recording the container as its
//                                             key provider; with a PRIVATEKEYBLOB, the container
//                                             is made with that key
//   zmr_wine_store clear                      deletes every certificate of the store
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/wine/wine_store_add.h"
#include "tests/wine/wine_tool.h"

namespace {

using winstore::OpenMy;

std::vector<BYTE> ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string SerialHex(PCCERT_CONTEXT cert) {
  static const char kHex[] = "0123456789abcdef";
  const CRYPT_INTEGER_BLOB& serial = cert->pCertInfo->SerialNumber;
  std::string out;
  for (DWORD i = serial.cbData; i-- > 0;) {  // the blob is least significant byte first
    out += kHex[serial.pbData[i] >> 4];
    out += kHex[serial.pbData[i] & 15];
  }
  return out;
}

WString Subject(PCCERT_CONTEXT cert) {
  WCHAR text[1024] = {};
  CertNameToStrW(X509_ASN_ENCODING, &cert->pCertInfo->Subject, CERT_X500_NAME_STR, text, 1024);
  return text;
}

int List() {
  HCERTSTORE my = OpenMy();
  if (my == nullptr) return Fail("cannot open MY: 0x%08lx", GetLastError());
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(my, cert)) != nullptr)
    PrintUtf8(SerialHex(cert) + "\t" + ToUtf8(Subject(cert)) + "\n");
  CertCloseStore(my, 0);
  return 0;
}

int Add(const char* certPath, const char* container, const char* keyPath) {
  std::vector<BYTE> der = ReadAll(certPath);
  if (der.empty()) return Fail("cannot read %s", certPath);
  const WString name = container != nullptr ? FromUtf8(container) : WString();
  if (keyPath != nullptr) {
    std::vector<BYTE> blob = ReadAll(keyPath);
    if (blob.empty()) return Fail("cannot read %s", keyPath);
    if (DWORD error = winstore::ImportKey(name, blob))
      return Fail("importing %s into container %s: 0x%08lx", keyPath, container, error);
  }
  if (DWORD error = winstore::AddCertificate(der, name))
    return Fail("adding %s: 0x%08lx", certPath, error);
  return 0;
}

int Clear() {
  if (DWORD error = winstore::ClearMy()) return Fail("cannot empty MY: 0x%08lx", error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) return List();
  if (argc >= 3 && argc <= 5 && std::strcmp(argv[1], "add") == 0)
    return Add(argv[2], argc > 3 ? argv[3] : nullptr, argc > 4 ? argv[4] : nullptr);
  if (argc == 2 && std::strcmp(argv[1], "clear") == 0) return Clear();
  return Fail("usage: zmr_wine_store add CERT.der [CONTAINER [KEY.blob]] | list | clear");
}
