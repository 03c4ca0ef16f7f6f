// Signed-message texts into Zmr_P7_GetCert and Zmr_P7_GetOriData, given once as the text itself
// and once as the Base64 text of the input's bytes. Beyond the shared answer properties:
//  - Zmr_P7_GetCert keeps the earlier code on success, and what it returns is a certificate that
//    Zmr_GetSerialNumber accepts;
//  - a message whose content verifies carries a certificate (the signer's) in it.
#include "fuzz/fuzz_support.h"

namespace {

// A code Zmr_P7_GetCert never answers, to tell "kept" from "set".
void PrimeLastError(FuzzWorld& world) {
  const MethodAnswer sn = world.Ask(
      [](Izemriktamctrl* z, VARIANT* ret) { return z->Zmr_SelectCertBySn(nullptr, ret); });
  Check(sn.lastError == 1004, "a null serial selects nothing");
}

void Read(const WString& text) {
  FuzzWorld& world = FuzzWorld::Get();
  ScopedBstr message = BstrOf(text);
  PrimeLastError(world);
  const MethodAnswer cert = world.Ask(
      [&](Izemriktamctrl* z, VARIANT* ret) { return z->Zmr_P7_GetCert(message.Get(), ret); });
  CheckAnswer(7, cert);
  Check(cert.isNull == (cert.lastError != 1004), "a certificate comes exactly with the kept code");
  if (!cert.isNull) {
    ScopedBstr certText = BstrOf(cert.text);
    const MethodAnswer serial = world.Ask([&](Izemriktamctrl* z, VARIANT* ret) {
      return z->Zmr_GetSerialNumber(certText.Get(), ret);
    });
    Check(serial.lastError == 0, "the message's certificate is one");
  }

  const MethodAnswer content = world.Ask(
      [&](Izemriktamctrl* z, VARIANT* ret) { return z->Zmr_P7_GetOriData(message.Get(), ret); });
  CheckAnswer(14, content);
  if (content.lastError == 0) {
    Check(cert.lastError != 2004 && cert.lastError != 2017,
          "a verified message has no certificate store or no certificate");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 150000) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Read(WidenUtf8Text(bytes));
  Read(Base64Of(bytes.data(), bytes.size()));
  return 0;
}
