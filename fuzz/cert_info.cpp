// Certificate texts into Zmr_GetCertSubject, Zmr_GetCertSubjectInfo and Zmr_GetSerialNumber. The
// input's first line is the attribute name; the rest is the certificate, given once as the text
// itself and once as the Base64 text of its bytes (so mutations reach the DER reader directly).
// Beyond the shared answer properties:
//  - the attribute name decides 1019 alone: a known name never gives it, an unknown one gives it
//    for every certificate that the other two methods accept;
//  - a serial number is lower-case hex of even length;
//  - the three methods agree on which certificates they accept.
#include <cctype>

#include "fuzz/fuzz_support.h"

namespace {

bool KnownAttribute(const std::string& name) {
  std::string upper;
  for (char c : name) {
    if (c == 0) break;  // the method sees the text up to its first NUL
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return upper == "CN" || upper == "O" || upper == "OU" || upper == "C";
}

bool IsSerialHex(const WString& text) {
  if (text.empty() || text.size() % 2 != 0) return false;
  for (WCHAR c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void Describe(const WString& certText, const std::string& attribute) {
  FuzzWorld& world = FuzzWorld::Get();
  ScopedBstr cert = BstrOf(certText);
  ScopedBstr name = BstrOf(WidenUtf8Text(attribute));
  const MethodAnswer subject = world.Ask(
      [&](Izemriktamctrl* z, VARIANT* ret) { return z->Zmr_GetCertSubject(cert.Get(), ret); });
  CheckAnswer(5, subject);
  const MethodAnswer serial = world.Ask(
      [&](Izemriktamctrl* z, VARIANT* ret) { return z->Zmr_GetSerialNumber(cert.Get(), ret); });
  CheckAnswer(12, serial);
  const MethodAnswer info = world.Ask([&](Izemriktamctrl* z, VARIANT* ret) {
    return z->Zmr_GetCertSubjectInfo(cert.Get(), name.Get(), ret);
  });
  CheckAnswer(15, info);

  if (serial.lastError == 0) Check(IsSerialHex(serial.text), "serial hex form");
  // Acceptance of the certificate itself (1011, 1016) does not depend on the method, except
  // that Zmr_GetCertSubjectInfo takes no certificate over 2048 bytes.
  const bool subjectAccepts = subject.lastError != 1011 && subject.lastError != 1016;
  const bool serialAccepts = serial.lastError != 1011 && serial.lastError != 1016;
  Check(subjectAccepts == serialAccepts, "subject and serial disagree on the certificate");
  if (info.lastError == 1016) Check(!subjectAccepts, "only the attribute method refused it");
  if (KnownAttribute(attribute) || attribute.size() > 512) {
    Check(info.lastError != 1019, "a known attribute name gave 1019");
  } else if (subject.lastError == 0 && serial.lastError == 0 && info.lastError != 1011) {
    Check(info.lastError == 1019, "an unknown attribute name of an accepted certificate");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  FuzzBytes in(data, size);
  const std::string attribute = in.Line();
  const std::string cert = in.Rest();
  Describe(WidenUtf8Text(cert), attribute);
  Describe(Base64Of(cert.data(), cert.size()), attribute);
  return 0;
}
