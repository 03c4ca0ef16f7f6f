// IDispatch::Invoke with any DISPID, flags, argument count and arguments: VT_EMPTY, VT_NULL,
// VT_ERROR, numbers, null and non-null BSTRs, VT_BYREF with and without a null pointer, null
// objects and arrays, and raw types with a zero value. Properties:
//  - the HRESULT is S_OK or one of the dispatcher's refusals;
//  - S_OK only for DISPIDs 1 to 16 with their own argument count, and then the answer has the
//    method's type and a code the method may leave;
//  - the caller's arguments are left as they were (they are all "in").
#include <cstring>

#include "fuzz/fuzz_support.h"

namespace {

// The DISPID is the index and slot 0 is a filler, so DISPID 1 reads 2 and DISPID 16 reads 0. The
// -1 given for any other DISPID can never equal a real argument count.
int DeclaredArguments(DISPID id) {
  static const int kCounts[] = {0, 2, 1, 2, 1, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 2, 0};
  return id >= 1 && id <= 16 ? kCounts[id] : -1;
}

// S_OK is deliberately not in the table, so callers accept it with a separate test.
bool Refusal(HRESULT hr) {
  const HRESULT refusals[] = {DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH,
                              DISP_E_OVERFLOW,       DISP_E_NONAMEDARGS,   DISP_E_PARAMNOTOPTIONAL,
                              DISP_E_BADVARTYPE,     DISP_E_PARAMNOTFOUND, E_INVALIDARG};
  for (HRESULT r : refusals) {
    if (hr == r) return true;
  }
  return false;
}

// Owns what one argument points to.
struct ArgStore {
  std::vector<BSTR> bstrs;
  std::vector<LONG> longs;
  std::vector<VARIANT> variants;
  // MakeArg hands out addresses of elements in these vectors, so they must never reallocate while
  // an argument is in use. An input makes at most four arguments and each adds at most one
  // element, which stays below the reserved sizes; raise them if the argument count grows.
  ArgStore() {
    longs.reserve(8);
    variants.reserve(8);
    bstrs.reserve(16);
  }
  // The BSTR inside a stored VARIANT is not in bstrs, so VariantClear frees it and each string is
  // released exactly once.
  ~ArgStore() {
    for (VARIANT& v : variants) VariantClear(&v);
    for (BSTR b : bstrs) SysFreeString(b);
  }
  // Returns the address of the slot, not the string: one kind of argument copies the BSTR out of
  // it, another passes the address itself as VT_BYREF. Ownership stays with the store in both
  // cases.
  BSTR* Bstr(const std::string& utf8) {
    const WString w = WidenUtf8Text(utf8);
    bstrs.push_back(SysAllocStringLen(w.data(), static_cast<UINT>(w.size())));
    return &bstrs.back();
  }
};

// The kind is taken modulo 20, while bit 0x80 of the same byte picks a variant within some kinds.
// For example 0x8E is 142, which gives kind 2 with the bit set, so the argument is
// DISP_E_PARAMNOTFOUND; a plain 2 reads the scode from the input instead.
VARIANT MakeArg(FuzzBytes& in, ArgStore& store) {
  VARIANT v;
  std::memset(&v, 0, sizeof v);  // every byte defined: the arguments are compared as bytes
  VariantInit(&v);
  const std::uint8_t kind = in.Byte();
  switch (kind % 20) {
    case 0:
      break;
    case 1:
      v.vt = VT_NULL;
      break;
    case 2:
      v.vt = VT_ERROR;
      v.scode = (kind & 0x80) != 0 ? DISP_E_PARAMNOTFOUND : static_cast<SCODE>(in.U32());
      break;
    case 3:
      v.vt = VT_I4;
      v.lVal = static_cast<LONG>(in.U32());
      break;
    case 4:
      v.vt = VT_I2;
      v.iVal = static_cast<SHORT>(in.U32());
      break;
    case 5:
      v.vt = VT_BOOL;
      v.boolVal = (kind & 0x80) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case 6:
      v.vt = VT_R8;
      v.dblVal = static_cast<double>(static_cast<std::int32_t>(in.U32())) * 1.5e3;
      break;
    case 7:
      v.vt = VT_BSTR;
      v.bstrVal = nullptr;
      break;
    case 8:
      v.vt = VT_BSTR;
      v.bstrVal = *store.Bstr(in.Line());
      break;
    case 9:
      v.vt = VT_BYREF | VT_BSTR;
      v.byref = store.Bstr(in.Line());
      break;
    case 10:
      v.vt = VT_BYREF | VT_BSTR;
      v.byref = nullptr;
      break;
    case 11:
      store.longs.push_back(static_cast<LONG>(in.U32()));
      v.vt = VT_BYREF | VT_I4;
      v.byref = &store.longs.back();
      break;
    case 12:
      v.vt = VT_BYREF | VT_I4;
      v.byref = nullptr;
      break;
    case 13: {
      VARIANT inner;
      VariantInit(&inner);
      inner.vt = VT_BSTR;
      const WString w = WidenUtf8Text(in.Line());
      inner.bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
      store.variants.push_back(inner);
      v.vt = VT_BYREF | VT_VARIANT;
      v.byref = &store.variants.back();
      break;
    }
    case 14:
      v.vt = VT_BYREF | VT_VARIANT;
      v.byref = nullptr;
      break;
    case 15:
      v.vt = VT_UNKNOWN;
      v.punkVal = nullptr;
      break;
    case 16:
      v.vt = VT_DISPATCH;
      v.pdispVal = nullptr;
      break;
    case 17:
      v.vt = VT_ARRAY | VT_BSTR;
      v.byref = nullptr;
      break;
    default:
      // Any type at all, with a zero value: pointers inside are null.
      v.vt = static_cast<VARTYPE>(in.U32());
      v.llVal = 0;
      break;
  }
  return v;
}

// Compares pointer values, not what they point to; the caller compares the BSTR slots separately.
bool SameArgs(const std::vector<VARIANT>& a, const std::vector<VARIANT>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(VARIANT)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  FuzzWorld& world = FuzzWorld::Get();
  // Called for its side effect: the fixture makes calls of its own, which must be over before the
  // call under test.
  world.Store();
  FuzzBytes in(data, size);
  const std::uint8_t idByte = in.Byte();
  // Bytes below 240 give -2 to 17, so the known DISPIDs and their neighbours on both sides come up
  // often: byte 10 gives 8. The remaining 16 values take any 32-bit DISPID from the input.
  const DISPID id = idByte < 240 ? idByte % 20 - 2 : static_cast<DISPID>(in.U32());
  const WORD flagTable[] = {DISPATCH_METHOD, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                            DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT, 0};
  // One byte drives several choices whose bits overlap. For example 0x1C gives flag entry 1, 28 %
  // 5 = 3 arguments, and a named argument (0x08) whose DISPID is DISPID_PROPERTYPUT (0x04).
  const std::uint8_t shape = in.Byte();
  const WORD flags = flagTable[(shape >> 4) % 5];
  const UINT argc = shape % 5;
  const bool named = (shape & 0x08) != 0 && argc > 0;
  const bool withResult = (in.Byte() & 1) == 0;

  ArgStore store;
  std::vector<VARIANT> args;
  for (UINT i = 0; i < argc; ++i) args.push_back(MakeArg(in, store));
  if (id == 8) {
    for (const BSTR b : store.bstrs) {
      if (b != nullptr && NamesSpecialFile(WString(b, SysStringLen(b)))) return 0;
    }
  }
  // A shallow snapshot, taken once all arguments exist: it shares their pointers and owns nothing,
  // so it must not be cleared.
  const std::vector<VARIANT> copy = args;
  const std::vector<BSTR> bstrsBefore = store.bstrs;
  DISPID namedIds[1] = {(shape & 0x04) != 0 ? DISPID_PROPERTYPUT : 0};
  DISPPARAMS params{args.empty() ? nullptr : args.data(), named ? namedIds : nullptr, argc,
                    named ? 1u : 0u};

  MethodAnswer answer;
  // Starts out of range, so a type mismatch that leaves it unset fails the argErr < argc check
  // below.
  UINT argErr = 0xFFFF;
  answer = world.Ask([&](Izemriktamctrl* z, VARIANT* ret) {
    IDispatch* dispatch = z;
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                            withResult ? ret : nullptr, nullptr, &argErr);
  });
  Check(answer.hr == S_OK || Refusal(answer.hr), "Invoke answered an unexpected HRESULT");
  Check(SameArgs(args, copy) && store.bstrs == bstrsBefore, "Invoke changed its arguments");
  if (id < 1 || id > 16) Check(answer.hr == DISP_E_MEMBERNOTFOUND, "an unknown DISPID");
  if (answer.hr == DISP_E_TYPEMISMATCH) Check(argErr < argc, "puArgErr names no argument");
  if (answer.hr != S_OK) {
    Check(answer.lastError == answer.before, "a refused call changed the last error code");
    return 0;
  }
  Check(static_cast<int>(argc) == DeclaredArguments(id), "S_OK with another argument count");
  if (withResult) {
    CheckAnswer(id, answer);
  } else {
    // Ask fills ret with 0xA5 bytes and Invoke was given a null result pointer, so the pattern
    // must still be there.
    Check(answer.vt == static_cast<VARTYPE>(0xA5A5), "a call without result wrote into ret");
    // CheckAnswer cannot be used without a typed ret. The unchanged code is accepted too, because
    // accessors have an empty code list.
    Check(answer.lastError == answer.before || CodeAllowed(id, answer.lastError),
          "a method left a code it may not answer");
  }
  return 0;
}
