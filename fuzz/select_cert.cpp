// Serial and attribute texts into Zmr_SelectCertBySn and Zmr_SelectCertByDn over the store
// fixture, every dialog answered by Cancel. Input: the first line is the serial text, the second
// the oid, the rest the dn (all UTF-8). Beyond the shared answer properties, each answer is the
// one the store predicts:
//  - by serial: the first certificate, in store order, whose serial hex begins with the text or
//    continues with it from its second digit; 1004 when there is none;
//  - by attribute: the certificates whose whole subject text holds oid=dn, or all of them
//    without an oid; none gives 1004, one is the answer, two or more show the dialog with as
//    many lines, and its Cancel gives 1005.
#include "fuzz/fuzz_support.h"

namespace {

// The text as the methods compare it: up to its first NUL; false when it cannot be modelled.
WString UpToNul(const WString& text) { return text.substr(0, text.find(WCHAR(0))); }

bool Ascii(const WString& text) {
  for (WCHAR c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

const StoreCert* ExpectedBySerial(const std::vector<StoreCert>& store, const WString& sn) {
  const WString text = UpToNul(sn);
  if (text.empty() || !Ascii(text)) return nullptr;  // no hex digit is outside ASCII
  const std::string t(text.begin(), text.end());
  for (const StoreCert& c : store) {
    const std::string& hex = c.serialHex;
    if (hex.size() >= 256) continue;
    if (hex.compare(0, t.size(), t) == 0 && hex.size() >= t.size()) return &c;
    if (hex.size() >= t.size() + 1 && hex.compare(1, t.size(), t) == 0) return &c;
  }
  return nullptr;
}

void BySerial(const WString& sn) {
  FuzzWorld& world = FuzzWorld::Get();
  const std::vector<StoreCert>& store = world.Store();
  ScopedBstr text = BstrOf(sn);
  const MethodAnswer a = world.Ask(
      [&](Izemriktamctrl* z, VARIANT* ret) { return z->Zmr_SelectCertBySn(text.Get(), ret); });
  CheckAnswer(2, a);
  const StoreCert* expected = ExpectedBySerial(store, sn);
  if (expected == nullptr) {
    // Non-ASCII texts are converted through the code page first: they may match nothing only.
    Check(a.lastError == 1004, "a serial text that matches nothing selected something");
  } else {
    Check(a.lastError == 0 && a.text == expected->base64, "not the first matching certificate");
  }
}

void ByAttribute(const WString& oid, const WString& dn) {
  FuzzWorld& world = FuzzWorld::Get();
  const std::vector<StoreCert>& store = world.Store();
  ScopedBstr oidText = BstrOf(oid);
  ScopedBstr dnText = BstrOf(dn);
  std::vector<std::vector<std::u16string>> dialogs;
  const MethodAnswer a = world.Ask(
      [&](Izemriktamctrl* z, VARIANT* ret) {
        return z->Zmr_SelectCertByDn(oidText.Get(), dnText.Get(), ret);
      },
      &dialogs);
  CheckAnswer(1, a);
  Check(dialogs.size() <= 1, "more than one dialog for one selection");
  if (a.lastError == 1005) Check(dialogs.size() == 1, "1005 without a dialog");
  if (!dialogs.empty()) Check(a.lastError == 1005, "a cancelled dialog did not give 1005");

  // Embedded NULs and patterns near the buffer's size are left to the properties above.
  if (oid.find(WCHAR(0)) != WString::npos || dn.find(WCHAR(0)) != WString::npos) return;
  if (oid.size() + dn.size() + 2 > 511) return;
  std::vector<const StoreCert*> matches;
  if (oid.empty()) {
    for (const StoreCert& c : store) matches.push_back(&c);
  } else if (dn.empty()) {
    Check(a.lastError == 1001 && dialogs.empty(), "an oid without a dn");
    return;
  } else {
    const WString pattern = oid + u'=' + dn;
    for (const StoreCert& c : store) {
      if (c.subject.find(pattern) != WString::npos) matches.push_back(&c);
    }
  }
  if (matches.empty()) {
    Check(a.lastError == 1004 && dialogs.empty(), "no candidate must give 1004");
  } else if (matches.size() == 1) {
    Check(a.lastError == 0 && a.text == matches[0]->base64, "the one candidate is the answer");
  } else {
    Check(dialogs.size() == 1 && dialogs[0].size() == matches.size(),
          "the dialog lists every candidate");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  FuzzBytes in(data, size);
  const WString sn = WidenUtf8Text(in.Line());
  const WString oid = WidenUtf8Text(in.Line());
  const WString dn = WidenUtf8Text(in.Rest());
  BySerial(sn);
  ByAttribute(oid, dn);
  return 0;
}
