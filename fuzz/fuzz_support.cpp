/*
 * Turns raw fuzz input into typed values and text, and holds what a control method answers against
 * per-method tables. FuzzWorld::Get builds one shared control on first use, inside a temporary
 * test home, and End takes both down at exit. BeginCall and EndCall bracket a call with the dialog
 * observer, Collect copies the returned VARIANT and the last error code into a MethodAnswer, and
 * CheckAnswer judges that answer by DISPID. A broken property ends the process through Check.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "encoding/base64.h"
#include "interface/identifiers.h"
#include "tests/certificates/long_name_cert.h"
#include "tests/support/test_home.h"

// Aborts instead of returning a failure, so the fuzzing engine sees a crash and can report the
// input that caused it.
void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// Exhausted input reads as zeros, so a target may ask for more values than the input holds.
std::uint8_t FuzzBytes::Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

// Little-endian: the bytes 01 02 with nothing after them give 0x00000201, or 513.
std::uint32_t FuzzBytes::U32() {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
  return v;
}

// The newline is consumed but not returned: "CN\nabc" gives "CN" and leaves "abc" for Rest.
// Without a newline the whole remainder is the line.
std::string FuzzBytes::Line() {
  std::string out;
  while (m_pos < m_size && m_data[m_pos] != '\n') out += static_cast<char>(m_data[m_pos++]);
  if (m_pos < m_size) ++m_pos;
  return out;
}

std::string FuzzBytes::Rest() {
  std::string out(reinterpret_cast<const char*>(m_data) + std::min(m_pos, m_size),
                  m_size - std::min(m_pos, m_size));
  m_pos = m_size;
  return out;
}

// Pairs bytes low half first; an odd last byte becomes a unit of its own. Bytes 41 00 42 give the
// units 0x0041 and 0x0042. NULs and unpaired surrogates pass through unchanged.
WString FuzzBytes::RestUnits() {
  WString out;
  while (m_pos < m_size) {
    WCHAR unit = m_data[m_pos++];
    if (m_pos < m_size) unit = static_cast<WCHAR>(unit | (m_data[m_pos++] << 8));
    out += unit;
  }
  return out;
}

// Empty parts are kept, so n separators give n + 1 parts: "a||b" split at "|" gives "a", "" and
// "b". The separator must not be empty, since it would be found at start again and again.
std::vector<std::string> SplitParts(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string::npos) break;
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

WString WidenUtf8Text(const std::string& utf8) {
  // The conversion call rejects a length of 0, so empty text is answered here. The explicit length
  // below keeps embedded NULs and counts no terminator.
  if (utf8.empty()) return WString();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  WString out(static_cast<std::size_t>(std::max(n, 0)), 0);
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  }
  return out;
}

std::string NarrowToUtf8(const WString& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  }
  return out;
}

// The length is passed explicitly, so NUL units inside the text reach the method under test.
ScopedBstr BstrOf(const WString& units) {
  return ScopedBstr(SysAllocStringLen(units.data(), static_cast<UINT>(units.size())));
}

WString Base64Of(const void* bytes, std::size_t size) {
  // The extra byte is for the terminator, without which the encoder answers -2: 5 bytes need 8
  // characters and a block of 9. For size 0 the encoder measures the input with strlen, so bytes
  // must then point at a NUL, as an empty std::string's data does.
  std::vector<char> text(4 * ((size + 2) / 3) + 1);
  const std::int32_t n = Base64Encode(text.data(), static_cast<std::int32_t>(text.size()), bytes,
                                      static_cast<std::int32_t>(size));
  Check(n >= 0, "the encoder refused a buffer of its own size");
  return WString(text.begin(), text.begin() + n);
}

namespace {

// The codes each method may leave, by DISPID (Zmr_P7_GetCert also leaves the earlier code).
const std::vector<std::int32_t>& Codes(DISPID id) {
  static const std::vector<std::int32_t> kNone;
  // Indexed directly by DISPID, so row 0 is a filler and the row order matters. The other empty
  // rows belong to the accessors listed in KeepsCode.
  static const std::vector<std::vector<std::int32_t>> kCodes = {
      {},
      {0, 1001, 1002, 1004, 1005, 1009, 1010, 1012, 1015},
      {0, 1002, 1004, 1009, 1010, 1015},
      {0, 1, 2, 3, 1001, 1002, 1003, 1004, 1005, 1008, 1010, 1012, 1015, 2001, 2008, 2009, 2010,
       2011},
      {0, 1001, 1002, 1003, 1004, 1005, 1007, 1010, 1012, 1015, 1023, 2018, 2019},
      {0, 1001, 1011, 1012, 1015, 1016, 1017},
      {},
      {1, 2, 1001, 1003, 1009, 1011, 1012, 1015, 2001, 2004, 2017},
      {0, 1000, 1001, 1003, 1009, 1010, 1013, 1015, 2009, 2010, 2011, 2012},
      {},
      {},
      {0, 1001, 1002, 1003, 1004, 1005, 1008, 1015, 2001, 2002, 2005, 2008, 2009, 2010, 2011},
      {0, 1001, 1009, 1011, 1012, 1015, 1016},
      {},
      {0, 1001, 1011, 1012, 1015, 2016},
      {0, 1001, 1011, 1012, 1015, 1016, 1017, 1019},
      {},
  };
  return id >= 1 && id <= 16 ? kCodes[static_cast<std::size_t>(id)] : kNone;
}

// The methods that change no code: the five accessors.
bool KeepsCode(DISPID id) { return id == 6 || id == 9 || id == 10 || id == 13 || id == 16; }

}  // namespace

// False for an accessor whatever the code, even 0, so CheckAnswer tests KeepsCode first.
bool CodeAllowed(DISPID id, std::int32_t code) {
  const auto& codes = Codes(id);
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

VARTYPE ResultType(DISPID id) {
  switch (id) {
    case 3:
    case 4:
    case 10:
    case 11:
    case 13:
      return VT_I4;
    default:
      return id >= 1 && id <= 16 ? VT_BSTR : VT_EMPTY;
  }
}

void CheckAnswer(DISPID id, const MethodAnswer& a) {
  Check(a.hr == S_OK, "a method answered another HRESULT than S_OK");
  Check(a.vt == ResultType(id), "ret is not of the method's type");
  if (KeepsCode(id)) {
    Check(a.lastError == a.before, "an accessor changed the last error code");
  } else if (id == 7) {
    Check(CodeAllowed(id, a.lastError) || a.lastError == a.before,
          "Zmr_P7_GetCert left a code it may not answer");
    if (!a.isNull) Check(a.lastError == a.before, "Zmr_P7_GetCert changed the code on success");
  } else {
    Check(CodeAllowed(id, a.lastError), "a method left a code it may not answer");
    // One direction only: a non-null text implies code 0, but a null text may also come with code
    // 0. Methods 2 and 12 get the converse check at the end.
    if (a.vt == VT_BSTR && !a.isNull) Check(a.lastError == 0, "a result came without code 0");
    if (a.vt == VT_I4) Check(a.number == a.lastError, "a signing answer differs from its code");
  }
  if (id == 2 || id == 12) Check(a.lastError != 0 || !a.isNull, "code 0 without a result");
}

// Matches the prefixes anywhere in the text and case-sensitively, so it errs towards true:
// "/home/running" counts because it contains "/run".
bool NamesSpecialFile(const WString& text) {
  const std::string utf8 = NarrowToUtf8(text);
  for (const char* prefix : {"/dev", "/proc", "/sys", "/run"}) {
    if (utf8.find(prefix) != std::string::npos) return true;
  }
  return false;
}

// Creating and deleting a Home need this full definition, so the constructor and End belong below
// it.
struct FuzzWorld::Home {
  TestHome home;
};

namespace {

// Borrowed from the caller of BeginCall and null outside a call. The observer is registered with a
// null context, so it reaches the list through this pointer.
std::vector<std::vector<std::u16string>>* g_dialogLines = nullptr;

void ObserveDialog(const std::vector<std::u16string>& lines, void*) {
  if (g_dialogLines != nullptr) g_dialogLines->push_back(lines);
}

}  // namespace

namespace {
FuzzWorld* g_world = nullptr;
}  // namespace

FuzzWorld& FuzzWorld::Get() {
  if (g_world == nullptr) {
    g_world = new FuzzWorld();
    // Registered after the module object exists, so it runs before the module goes.
    std::atexit(&FuzzWorld::End);
  }
  return *g_world;
}

void FuzzWorld::End() {
  if (g_world == nullptr) return;
  // The control is released while the home it was created in still exists.
  if (g_world->m_control != nullptr) g_world->m_control->Release();
  delete g_world->m_home;
  delete g_world;
  g_world = nullptr;
}

FuzzWorld::FuzzWorld() : m_home(new Home()) {
  ZmrSetDialogTerminal(nullptr, nullptr);
  Check(ZmrModule().DllRegisterServer() == S_OK, "the control registers");
  IClassFactory* factory = nullptr;
  Check(ZmrModule().DllGetClassObject(kCLSID_zemriktamctrl, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory)) == S_OK,
        "the class object is served");
  Check(factory->CreateInstance(nullptr, kIID_Izemriktamctrl,
                                reinterpret_cast<void**>(&m_control)) == S_OK,
        "a control is made");
  factory->Release();
}

const std::string& FuzzWorld::Root() const { return m_home->home.Root(); }

const std::vector<StoreCert>& FuzzWorld::Store() {
  if (m_storeMade) return m_store;
  // Set before the work, so a nested call would return the partly filled list instead of adding
  // the certificates twice.
  m_storeMade = true;
  struct Entry {
    const char* subject;
    const char* serialHex;
  };
  // The serials probe the leading-zero rule of FindCertBySerial: "0a1b2c3" begins the third
  // entry's serial and also the second's once its first character is dropped, so store order
  // decides between them.
  const Entry entries[] = {
      {"/O=No Common Name Ltd/C=US", ""},
      {"/CN=Zhang \"Q\" Wei/O=Quote's Org/C=CN", "00a1b2c3"},
      {"/CN=\xE5\xBC\xA0\xE4\xB8\x89/O=\xE6\xB5\x8B\xE8\xAF\x95\xE5\x8D\x95\xE4\xBD\x8D/"
       "OU=\xE7\xAD\xBE\xE5\x90\x8D/C=CN",
       "0a1b2c3d"},
      {"/CN=Plain Signer/O=Comma, Semicolon; Plus\\+Sign/C=DE", "01"},
  };
  for (const Entry& e : entries) {
    TestCertOptions o;
    o.subject = e.subject;
    o.serialHex = e.serialHex;
    o.keyBits = 1024;
    const TestCert c = m_home->home.AddCert(o);
    // The serial is read back from the made certificate, since the first entry names none.
    m_store.push_back({c.serialHex, c.der, {}, {}});
  }
  // Last, since it carries no key usage: a common name of 600 characters, longer than the
  // subject buffer of the selection.
  const std::vector<unsigned char> longDer =
      BuildLongNameCert({{"CN", std::string(600, 'L') + "ong"}, {"O", "Long Name Org"}}, "7f01");
  WriteFileBytes(m_home->home.StoreDir() + "zzzzzz-long.cer", longDer);
  m_store.push_back({"7f01", longDer, {}, {}});

  // The expected subject is the control's own answer, so later comparisons use exactly the form it
  // produces.
  for (StoreCert& c : m_store) {
    c.base64 = Base64Of(c.der.data(), c.der.size());
    ScopedBstr text = BstrOf(c.base64);
    const MethodAnswer subject = Ask(
        [&](Izemriktamctrl* z, VARIANT* ret) { return z->Zmr_GetCertSubject(text.Get(), ret); });
    Check(subject.lastError == 0 && !subject.isNull, "a fixture certificate has a subject");
    c.subject = subject.text;
  }
  return m_store;
}

// Safe to call between a method and its check, because reading the code leaves it unchanged. A
// VT_I4 result owns no memory, so nothing is cleared.
std::int32_t FuzzWorld::LastError() {
  VARIANT ret;
  VariantInit(&ret);
  Check(m_control->Zmr_GetLastError(&ret) == S_OK && ret.vt == VT_I4, "Zmr_GetLastError");
  return ret.lVal;
}

// The list must outlive the call up to EndCall; with a null list the observed lines are dropped.
void FuzzWorld::BeginCall(std::vector<std::vector<std::u16string>>* dialogLines) {
  g_dialogLines = dialogLines;
  ZmrSetDialogObserver(&ObserveDialog, nullptr);
  ZmrProgramDialogCancel();
}

void FuzzWorld::EndCall() {
  ZmrClearDialogProgram();
  ZmrSetDialogObserver(nullptr, nullptr);
  g_dialogLines = nullptr;
}

void FuzzWorld::Collect(VARIANT* ret, MethodAnswer* answer) {
  answer->vt = ret->vt;
  if (ret->vt == VT_BSTR) {
    answer->isNull = ret->bstrVal == nullptr;
    // Copied by the BSTR's length, so embedded NULs survive, and before VariantClear frees the
    // string. isNull keeps a null BSTR apart from an empty one.
    if (!answer->isNull) answer->text.assign(ret->bstrVal, SysStringLen(ret->bstrVal));
  } else if (ret->vt == VT_I4) {
    answer->number = ret->lVal;
  }
  // Anything else is reported by CheckAnswer; it may not even be a VARIANT the platform can clear.
  if (ret->vt == VT_BSTR || ret->vt == VT_I4 || ret->vt == VT_EMPTY) VariantClear(ret);
  // Read last, by a further call on the same control, so it shows the code the method under test
  // left behind.
  answer->lastError = LastError();
}
