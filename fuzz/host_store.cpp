// The host store's files: a certificate file (.cer or .crt, DER or PEM), its .keyprov record and
// a key container file, as the only entry of the "MY" store. Input: byte 0 picks the extension
// (bit 0) and which files are written (bit 1: no .keyprov, bit 2: no key); the rest is the three
// files' texts separated by "\n@@\n". Properties, beyond the shared answer properties:
//  - a certificate the store serves is the file's: the file's DER bytes themselves, or for a PEM
//    file one that Zmr_GetSerialNumber accepts;
//  - a signed message made with it reads back: Zmr_P7_GetCert gives that certificate;
//  - a bare signature is 1 to 256 bytes of Base64 text.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "encoding/base64.h"
#include "fuzz/fuzz_support.h"

namespace {

void Write(const std::string& path, const std::string& bytes, mode_t mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  ::chmod(path.c_str(), mode);
}

std::vector<unsigned char> Decode(const WString& text) {
  const std::string ascii(text.begin(), text.end());
  std::vector<unsigned char> out(ascii.size() / 4 * 3 + 3);
  const std::int32_t n = Base64Decode(out.data(), static_cast<std::int32_t>(out.size()),
                                      ascii.data(), static_cast<std::int32_t>(ascii.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

MethodAnswer Select(FuzzWorld& world) {
  const MethodAnswer a = world.Ask(
      [](Izemriktamctrl* z, VARIANT* ret) { return z->Zmr_SelectCertByDn(nullptr, nullptr, ret); });
  CheckAnswer(1, a);
  return a;
}

MethodAnswer SignData(FuzzWorld& world) {
  const MethodAnswer a =
      world.Ask([](Izemriktamctrl* z, VARIANT* ret) { return z->Zmr_GetSignData(ret); });
  CheckAnswer(6, a);
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 16384) return 0;
  FuzzWorld& world = FuzzWorld::Get();
  static int counter = 0;
  const std::string storeDir = world.Root() + "/stores/MY/";
  const std::string keysDir = world.Root() + "/keys/";
  std::filesystem::remove_all(storeDir);
  std::filesystem::remove_all(keysDir);
  std::filesystem::create_directories(storeDir);
  std::filesystem::create_directories(keysDir);
  ::chmod(keysDir.c_str(), 0700);

  const std::uint8_t how = data[0];
  const std::vector<std::string> parts =
      SplitParts(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), "\n@@\n");
  // A new name each run: the store keeps what it decoded per file name, size and time.
  const std::string base = storeDir + std::to_string(100000 + ++counter);
  const std::string& certFile = parts[0];
  Write(base + ((how & 1) != 0 ? ".crt" : ".cer"), certFile, 0644);
  if ((how & 2) == 0 && parts.size() > 1) Write(base + ".keyprov", parts[1], 0644);
  if ((how & 4) == 0 && parts.size() > 2) Write(keysDir + "fuzzkey.pem", parts[2], 0600);

  const MethodAnswer selected = Select(world);
  if (selected.isNull) return 0;
  const std::vector<unsigned char> der = Decode(selected.text);
  if (certFile.rfind("-----", 0) != 0 && certFile.find("-----BEGIN") == std::string::npos) {
    Check(
        der.size() <= certFile.size() && std::memcmp(der.data(), certFile.data(), der.size()) == 0,
        "the store served other bytes than the file's");
  }
  ScopedBstr certText = BstrOf(selected.text);
  const MethodAnswer serial = world.Ask(
      [&](Izemriktamctrl* z, VARIANT* ret) { return z->Zmr_GetSerialNumber(certText.Get(), ret); });
  Check(serial.lastError == 0, "the store served a certificate that cannot be described");

  ScopedBstr text = BstrOf(u"fuzz \u4E2D\u6587");
  const MethodAnswer p7 = world.Ask(
      [&](Izemriktamctrl* z, VARIANT* ret) { return z->Zmr_P7_Sign(text.Get(), 1, ret); });
  CheckAnswer(3, p7);
  if (p7.number == 0) {
    const MethodAnswer message = SignData(world);
    Check(!message.isNull, "a signing left no message");
    ScopedBstr messageText = BstrOf(message.text);
    const MethodAnswer cert = world.Ask(
        [&](Izemriktamctrl* z, VARIANT* ret) { return z->Zmr_P7_GetCert(messageText.Get(), ret); });
    Check(!cert.isNull && cert.text == selected.text, "the message carries its signer");
    Select(world);
  }
  const MethodAnswer raw =
      world.Ask([&](Izemriktamctrl* z, VARIANT* ret) { return z->Zmr_Sign_Ex(text.Get(), ret); });
  CheckAnswer(11, raw);
  if (raw.number == 0) {
    const std::size_t n = Decode(SignData(world).text).size();
    Check(n >= 1 && n <= 256, "a bare signature of 1 to 256 bytes");
  }
  return 0;
}
