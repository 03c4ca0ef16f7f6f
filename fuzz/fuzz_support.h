// What the fuzz targets share: property checks, a reader over the input bytes, one control over a
// throw-away host root (registered, so late-bound calls work), and a small "MY" store whose names
// are awkward on purpose: quotes, CJK, a long common name, a certificate without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "hosting/control.h"
#include "platform/scoped_bstr.h"
#include "platform/win.h"

// Aborts with the property's name when it does not hold: libFuzzer and the replay both see that.
void Check(bool ok, const char* what);

// Splits the input without copying more than needed.
class FuzzBytes {
 public:
  FuzzBytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool Empty() const { return m_pos >= m_size; }
  std::uint8_t Byte();  // 0 once exhausted
  std::uint32_t U32();
  // Up to the next '\n' (which is consumed) or the end.
  std::string Line();
  std::string Rest();
  // The rest as UTF-16 units, two bytes each, little-endian; an odd last byte is a unit of its own.
  WString RestUnits();

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

// Every part between separators (the separator itself dropped).
std::vector<std::string> SplitParts(const std::string& text, const std::string& separator);

WString WidenUtf8Text(const std::string& utf8);
std::string NarrowToUtf8(const WString& text);
// A BSTR of exactly these units, embedded NULs included.
ScopedBstr BstrOf(const WString& units);
WString Base64Of(const void* bytes, std::size_t size);

// What a method left: its HRESULT, its VARIANT and the last error code read right after it.
struct MethodAnswer {
  HRESULT hr = E_FAIL;
  VARTYPE vt = VT_EMPTY;
  bool isNull = true;
  WString text;
  LONG number = 0;
  std::int32_t lastError = -1;
  std::int32_t before = -1;  // the code before the call
};

// Properties every method shares: S_OK, the VARIANT type of its DISPID, a code of those the
// method may answer, and a text result only together with code 0.
void CheckAnswer(DISPID id, const MethodAnswer& answer);
// Whether the method of that DISPID may leave this code.
bool CodeAllowed(DISPID id, std::int32_t code);
// The documented type of each method's ret (VT_EMPTY for an unknown DISPID).
VARTYPE ResultType(DISPID id);

struct StoreCert {
  std::string serialHex;
  std::vector<unsigned char> der;
  WString base64;
  WString subject;  // as Zmr_GetCertSubject gives it
};

class FuzzWorld {
 public:
  // Made on first use and kept for the process.
  static FuzzWorld& Get();

  Izemriktamctrl* Control() const { return m_control; }
  IDispatch* Dispatch() const { return m_control; }
  const std::string& Root() const;
  // The store fixture, made on first call. Every certificate may sign (digital signature), and
  // no common name occurs in another certificate's subject, so a lookup by name finds its own.
  const std::vector<StoreCert>& Store();

  // Calls through the control with garbage in ret, answering any dialog with Cancel; the lines
  // of the dialogs shown are collected in *dialogLines (when given).
  template <typename Call>
  MethodAnswer Ask(Call&& call, std::vector<std::vector<std::u16string>>* dialogLines = nullptr) {
    VARIANT ret;
    std::memset(&ret, 0xA5, sizeof(ret));
    BeginCall(dialogLines);
    MethodAnswer answer;
    answer.before = LastError();
    answer.hr = call(m_control, &ret);
    EndCall();
    Collect(&ret, &answer);
    return answer;
  }
  // The last error code as Zmr_GetLastError gives it.
  std::int32_t LastError();

 private:
  FuzzWorld();
  // At exit: the control released and the host root removed.
  static void End();
  void BeginCall(std::vector<std::vector<std::u16string>>* dialogLines);
  void EndCall();
  void Collect(VARIANT* ret, MethodAnswer* answer);

  struct Home;
  Home* m_home;
  Izemriktamctrl* m_control = nullptr;
  bool m_storeMade = false;
  std::vector<StoreCert> m_store;
};

// True for paths that a digest must never be asked to read during a run: devices and the kernel's
// files never end (/dev/zero) or block (/dev/stdin).
bool NamesSpecialFile(const WString& text);
