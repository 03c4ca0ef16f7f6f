// The host's module files: registry scripts compiled in from resources/*.rgs, and the type
// library zemrik_tam_acxLib described by the method table of Izemriktamctrl. The library offers
// what registration, the control's IDispatch and IProvideClassInfo ask of it; its dispatcher
// converts arguments by the platform's rules for the types the methods declare (BSTR, LONG).
// Left out: type compilers (GetTypeComp), the IDispatch base interface's description, and
// by-reference arguments other than BSTR, LONG and VARIANT.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <string>

#include "hosting/control.h"
#include "hosting/module_files.h"
#include "hosting/registry_scripts_data.h"
#include "interface/dispatch_table.h"
#include "interface/identifiers.h"
#include "platform/com_ptr.h"
#include "platform/scoped_handle.h"

namespace {

const WCHAR kLibName[] = u"zemrik_tam_acxLib";
const WCHAR kLibDoc[] = u"zemrik_tam_acx 1.0 类型库";
const WCHAR kInterfaceName[] = u"Izemriktamctrl";
const WCHAR kInterfaceDoc[] = u"Izemriktamctrl 接口";
const WCHAR kCoclassName[] = u"zemriktamctrl";
const WCHAR kCoclassDoc[] = u"zemriktamctrl Class";

// Widens byte by byte; the cast through unsigned char keeps a byte above 0x7F from being
// sign-extended. The caller frees the string, and null means that allocation failed.
BSTR AsciiBstr(const char* text) {
  WString wide;
  while (*text != 0) wide += static_cast<WCHAR>(static_cast<unsigned char>(*text++));
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// Compares a table name with a caller's wide name, ignoring ASCII case. Both must end together:
// "zmr_sign" equals "Zmr_Sign", but "Zmr_Sign" against "Zmr_Sign_Ex" stops with one string
// unfinished and fails.
bool SameAscii(const char* a, const WCHAR* b) {
  auto fold = [](unsigned c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
  std::size_t i = 0;
  for (; a[i] != 0 && b[i] != 0; ++i) {
    if (b[i] > 0x7F || fold(static_cast<unsigned char>(a[i])) != fold(b[i])) return false;
  }
  return a[i] == 0 && b[i] == 0;
}

// The same comparison for two wide strings. Only A to Z are folded, so characters outside ASCII
// must match exactly.
bool SameWide(const WCHAR* a, const WCHAR* b) {
  auto fold = [](WCHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c + 32) : c; };
  std::size_t i = 0;
  for (; a[i] != 0 && b[i] != 0; ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return a[i] == 0 && b[i] == 0;
}

// Linear search that returns the first match; a null name finds nothing. The result points into
// the static table and is not to be freed.
const ZmrMethodInfo* MethodByName(const WCHAR* name) {
  for (const ZmrMethodInfo& m : kZmrMethods) {
    if (name != nullptr && SameAscii(m.name, name)) return &m;
  }
  return nullptr;
}

// Relies on kZmrMethods being ordered by dispatch id without gaps from 1: id 3 is entry 2. Zero,
// negative ids and ids past the count give null.
const ZmrMethodInfo* MethodById(MEMBERID id) {
  return id >= 1 && id <= static_cast<MEMBERID>(kZmrMethodCount) ? &kZmrMethods[id - 1] : nullptr;
}

// ---- argument conversion (the platform's VariantChangeType rules for BSTR and LONG) ----

// Round half to even, as the platform rounds floating values to integers.
bool DoubleToLong(double d, LONG* out) {
  // NaN compares false with both limits below, so it would slip through to a cast with an
  // undefined result.
  if (std::isnan(d)) return false;
  const double r = std::nearbyint(d);  // default rounding mode: to nearest, ties to even
  // The range is tested after rounding: 2147483647.4 becomes 2147483647 and passes, while
  // 2147483647.5 rounds up to 2147483648 and is refused. Infinities fail here too.
  if (r < static_cast<double>(std::numeric_limits<LONG>::min()) ||
      r > static_cast<double>(std::numeric_limits<LONG>::max())) {
    return false;
  }
  *out = static_cast<LONG>(r);
  return true;
}

// Accepts a decimal number or a &H hexadecimal one, with blanks or tabs around it: " 12 " gives
// 12, "1e3" gives 1000, "2.5" gives 2 and "&HFF" gives 255. Text that is no number is a type
// mismatch, a number out of range an overflow; out is written only on success.
HRESULT StringToLong(BSTR text, LONG* out) {
  if (text == nullptr) return DISP_E_TYPEMISMATCH;
  std::string ascii;
  // The BSTR's own length is used, so an embedded null is copied as a character and rejected by
  // the checks below instead of cutting the text short.
  for (UINT i = 0; i < SysStringLen(text); ++i) {
    if (text[i] > 0x7F) return DISP_E_TYPEMISMATCH;
    ascii += static_cast<char>(text[i]);
  }
  const std::size_t first = ascii.find_first_not_of(" \t");
  if (first == std::string::npos) return DISP_E_TYPEMISMATCH;
  const std::size_t last = ascii.find_last_not_of(" \t");
  ascii = ascii.substr(first, last - first + 1);
  if (ascii.size() > 2 && ascii[0] == '&' && (ascii[1] == 'H' || ascii[1] == 'h')) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(ascii.c_str() + 2, &end, 16);
    if (*end != 0) return DISP_E_TYPEMISMATCH;
    // Hexadecimal text gives a 32-bit pattern, not a magnitude: &HFFFFFFFF is accepted and becomes
    // -1, while &H100000000 overflows.
    if (v > 0xFFFFFFFFull) return DISP_E_OVERFLOW;
    *out = static_cast<LONG>(static_cast<std::uint32_t>(v));
    return S_OK;
  }
  // strtod alone would also take "inf", "nan" and "0x10"; limiting the characters first keeps
  // those out.
  for (char c : ascii) {
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) {
      return DISP_E_TYPEMISMATCH;
    }
  }
  char* end = nullptr;
  const double d = std::strtod(ascii.c_str(), &end);
  // Something must have been read and nothing left over: "+" reads nothing, and "1-2" stops at
  // "-2".
  if (end == ascii.c_str() || *end != 0) return DISP_E_TYPEMISMATCH;
  return DoubleToLong(d, out) ? S_OK : DISP_E_OVERFLOW;
}

// Follows one level of VARIANT reference, as script engines pass variables. A reference with a
// null pointer is returned unchanged for NullReference to catch, so callers test the result before
// reading it.
const VARIANT* Deref(const VARIANT* v) {
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->byref != nullptr) {
    return static_cast<const VARIANT*>(v->byref);
  }
  return v;
}

// A by-reference argument whose pointer is null names no value: refused as the platform's
// dispatcher refuses it, before anything reads through it.
bool NullReference(const VARIANT* v) { return (v->vt & VT_BYREF) != 0 && v->byref == nullptr; }

// Converts an argument to LONG. Narrow integers widen, wider ones are range-checked, floating
// values are rounded and strings are parsed. By reference, only LONG and BSTR are read once an
// outer VARIANT has been followed.
HRESULT ToLong(const VARIANT* arg, LONG* out) {
  const VARIANT* v = Deref(arg);
  if (NullReference(v)) return DISP_E_TYPEMISMATCH;
  switch (v->vt) {
    // An empty VARIANT counts as zero; ToBstr turns the same argument into an empty string.
    case VT_EMPTY:
      *out = 0;
      return S_OK;
    case VT_I1:
      *out = v->cVal;
      return S_OK;
    case VT_UI1:
      *out = v->bVal;
      return S_OK;
    case VT_I2:
      *out = v->iVal;
      return S_OK;
    case VT_UI2:
      *out = v->uiVal;
      return S_OK;
    case VT_I4:
    case VT_INT:
      *out = v->lVal;
      return S_OK;
    case VT_BYREF | VT_I4:
      *out = *static_cast<const LONG*>(v->byref);
      return S_OK;
    case VT_UI4:
    case VT_UINT:
      // Unsigned values above 2147483647 are refused, not wrapped: 0x80000000 is an overflow here,
      // although the text &H80000000 is accepted as a bit pattern.
      if (v->ulVal > 0x7FFFFFFFu) return DISP_E_OVERFLOW;
      *out = static_cast<LONG>(v->ulVal);
      return S_OK;
    case VT_I8:
      if (v->llVal < std::numeric_limits<LONG>::min() ||
          v->llVal > std::numeric_limits<LONG>::max()) {
        return DISP_E_OVERFLOW;
      }
      *out = static_cast<LONG>(v->llVal);
      return S_OK;
    case VT_UI8:
      if (v->ullVal > 0x7FFFFFFFu) return DISP_E_OVERFLOW;
      *out = static_cast<LONG>(v->ullVal);
      return S_OK;
    case VT_R4:
      return DoubleToLong(v->fltVal, out) ? S_OK : DISP_E_OVERFLOW;
    case VT_R8:
      return DoubleToLong(v->dblVal, out) ? S_OK : DISP_E_OVERFLOW;
    // Any nonzero boolean becomes -1, the numeric value of VARIANT_TRUE.
    case VT_BOOL:
      *out = v->boolVal != 0 ? -1 : 0;
      return S_OK;
    case VT_BSTR:
      return StringToLong(v->bstrVal, out);
    case VT_BYREF | VT_BSTR:
      return StringToLong(*static_cast<BSTR*>(v->byref), out);
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// A new BSTR for the argument (null stays null); the caller frees it.
HRESULT ToBstr(const VARIANT* arg, BSTR* out) {
  const VARIANT* v = Deref(arg);
  char buf[64];
  *out = nullptr;
  if (NullReference(v)) return DISP_E_TYPEMISMATCH;
  switch (v->vt) {
    case VT_EMPTY:
      *out = SysAllocStringLen(u"", 0);
      break;
    case VT_BSTR:
    case VT_BYREF | VT_BSTR: {
      BSTR src = v->vt == VT_BSTR ? v->bstrVal : *static_cast<BSTR*>(v->byref);
      // Returns early because a null result at the end of this function is reported as out of
      // memory.
      if (src == nullptr) return S_OK;
      *out = SysAllocStringLen(src, SysStringLen(src));
      break;
    }
    case VT_BOOL:
      *out = AsciiBstr(v->boolVal != 0 ? "True" : "False");
      break;
    case VT_R4:
    case VT_R8:
      // Fifteen significant digits without trailing zeros: 0.1 gives "0.1", 2.0 gives "2" and 1e20
      // gives "1e+20".
      std::snprintf(buf, sizeof buf, "%.15g", v->vt == VT_R4 ? v->fltVal : v->dblVal);
      *out = AsciiBstr(buf);
      break;
    case VT_UI4:
    case VT_UINT:
      std::snprintf(buf, sizeof buf, "%u", v->ulVal);
      *out = AsciiBstr(buf);
      break;
    case VT_UI8:
      std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v->ullVal));
      *out = AsciiBstr(buf);
      break;
    case VT_I8:
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v->llVal));
      *out = AsciiBstr(buf);
      break;
    // The remaining integer types go through ToLong and are printed in decimal, so a VT_I2 of 7
    // gives "7". What ToLong cannot convert is a type mismatch here as well.
    default: {
      LONG n = 0;
      if (v->vt == VT_BOOL || FAILED(ToLong(v, &n))) return DISP_E_TYPEMISMATCH;
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(n));
      *out = AsciiBstr(buf);
      break;
    }
  }
  // The paths that reach this point have each tried to allocate a string, so null can only mean
  // that the allocation failed.
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Maps a dispatch id to the typed call. b holds the string arguments by parameter position and l
// the one LONG argument; the caller keeps ownership of the strings. The cases must agree with the
// ids and parameter types in kZmrMethods, because Invoke converts by that table.
HRESULT CallMethod(Izemriktamctrl* c, DISPID id, BSTR* b, LONG l, VARIANT* ret) {
  switch (id) {
    case 1:
      return c->Zmr_SelectCertByDn(b[0], b[1], ret);
    case 2:
      return c->Zmr_SelectCertBySn(b[0], ret);
    case 3:
      // The second parameter is the LONG, so it arrives in l and b[1] stays null.
      return c->Zmr_P7_Sign(b[0], l, ret);
    case 4:
      return c->Zmr_Sign(b[0], ret);
    case 5:
      return c->Zmr_GetCertSubject(b[0], ret);
    case 6:
      return c->Zmr_GetSignData(ret);
    case 7:
      return c->Zmr_P7_GetCert(b[0], ret);
    case 8:
      return c->Zmr_CreatHash(b[0], ret);
    case 9:
      return c->Zmr_GetSignCert(ret);
    case 10:
      return c->Zmr_GetLastError(ret);
    case 11:
      return c->Zmr_Sign_Ex(b[0], ret);
    case 12:
      return c->Zmr_GetSerialNumber(b[0], ret);
    case 13:
      return c->Zmr_GetVersion(ret);
    case 14:
      return c->Zmr_P7_GetOriData(b[0], ret);
    case 15:
      return c->Zmr_GetCertSubjectInfo(b[0], b[1], ret);
    case 16:
      return c->Zmr_GetVersion_ex(ret);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// Declared ahead because two HostTypeInfo methods hand out the library, which in turn contains the
// HostTypeInfo objects.
class HostTypeLib;
HostTypeLib& Library();

// One type of the library: the dispatch view of Izemriktamctrl (index 0) or the coclass
// zemriktamctrl (index 1). Static objects: references are counted but never free them.
class HostTypeInfo final : public ITypeInfo {
 public:
  explicit HostTypeInfo(bool coclass) : m_coclass(coclass) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ITypeInfo)) {
      *ppv = static_cast<ITypeInfo*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The constant counts never reach zero, so a caller watching the result of Release does not take
  // the object for destroyed.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // The caller owns the block until it passes it to ReleaseTypeAttr, which frees it with the
  // matching allocator.
  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** out) override {
    if (out == nullptr) return E_INVALIDARG;
    auto* attr = static_cast<TYPEATTR*>(CoTaskMemAlloc(sizeof(TYPEATTR)));
    if (attr == nullptr) return E_OUTOFMEMORY;
    *attr = TYPEATTR{};
    attr->guid = m_coclass ? kCLSID_zemriktamctrl : kIID_Izemriktamctrl;
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->typekind = m_coclass ? TKIND_COCLASS : TKIND_DISPATCH;
    attr->cFuncs = m_coclass ? 0 : static_cast<WORD>(kZmrMethodCount);
    attr->cImplTypes = 1;
    // Seven inherited slots: three from IUnknown and four from IDispatch.
    attr->cbSizeVft = m_coclass ? 0 : static_cast<WORD>(7 * sizeof(void*));
    attr->cbAlignment = static_cast<WORD>(sizeof(void*));
    attr->wTypeFlags = m_coclass ? (TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL)
                                 : (TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE |
                                    TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
    attr->wMajorVerNum = 1;
    attr->wMinorVerNum = 0;
    *out = attr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  // index counts from zero, whereas the memid in the result is the dispatch id: index 0 describes
  // the method with id 1. A single ReleaseFuncDesc frees the description together with its
  // parameters.
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (m_coclass || index >= kZmrMethodCount) return TYPE_E_ELEMENTNOTFOUND;
    const ZmrMethodInfo& m = kZmrMethods[index];
    // One block: the description followed by its parameters.
    auto* desc = static_cast<FUNCDESC*>(CoTaskMemAlloc(sizeof(FUNCDESC) + 2 * sizeof(ELEMDESC)));
    if (desc == nullptr) return E_OUTOFMEMORY;
    *desc = FUNCDESC{};
    auto* params = reinterpret_cast<ELEMDESC*>(desc + 1);
    // Both parameter slots are filled whatever the method takes; cParams below tells the caller
    // how many count. A method with more than two parameters would need a larger block.
    for (std::size_t i = 0; i < 2; ++i) {
      params[i] = ELEMDESC{};
      params[i].tdesc.vt = m.params[i].type == ZmrParamType::Long ? VT_I4 : VT_BSTR;
      params[i].paramdesc.wParamFlags = PARAMFLAG_FIN;
    }
    desc->memid = m.dispid;
    desc->lprgelemdescParam = m.paramCount != 0 ? params : nullptr;
    desc->funckind = FUNC_DISPATCH;
    desc->invkind = INVOKE_FUNC;
    desc->callconv = CC_STDCALL;
    desc->cParams = static_cast<SHORT>(m.paramCount);
    // The methods follow the seven inherited slots. With 8-byte pointers index 0 lies at 56 and
    // index 2 at 72; with 4-byte pointers they lie at 28 and 36.
    desc->oVft = static_cast<SHORT>((7 + index) * sizeof(void*));
    desc->elemdescFunc.tdesc.vt = VT_VARIANT;  // the [out, retval] VARIANT*
    *out = desc;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC** out) override {
    if (out != nullptr) *out = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  // Returns the method name followed by its parameter names, at most max of them: a method with
  // two parameters gives three names, or just its own when max is 1. The caller frees the strings.
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* names, UINT max, UINT* count) override {
    if (names == nullptr || count == nullptr) return E_INVALIDARG;
    *count = 0;
    const ZmrMethodInfo* m = m_coclass ? nullptr : MethodById(memid);
    if (m == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    const char* all[3] = {m->name, m->params[0].name, m->params[1].name};
    for (UINT i = 0; i < 1 + m->paramCount && i < max; ++i) {
      names[i] = AsciiBstr(all[i]);
      *count = i + 1;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* out) override {
    if (out == nullptr) return E_INVALIDARG;
    // Only the coclass lists an implemented type, and just one. The handle returned is meaningful
    // only to GetRefTypeInfo.
    if (!m_coclass || index != 0) return TYPE_E_ELEMENTNOTFOUND;
    *out = 0;  // the library's type 0, Izemriktamctrl
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* out) override {
    if (out == nullptr) return E_INVALIDARG;
    if (!m_coclass || index != 0) return TYPE_E_ELEMENTNOTFOUND;
    *out = IMPLTYPEFLAG_FDEFAULT;
    return S_OK;
  }
  // names[0] is the method and the rest are its parameters, whose ids are their positions from
  // zero. An unknown parameter keeps MEMBERID_NIL and makes the call fail, but the ids that were
  // found remain filled in.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) ids[i] = MEMBERID_NIL;
    const ZmrMethodInfo* m = m_coclass ? nullptr : MethodByName(names[0]);
    if (m == nullptr) return DISP_E_UNKNOWNNAME;
    ids[0] = m->dispid;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
      for (std::size_t p = 0; p < m->paramCount; ++p) {
        if (names[i] != nullptr && SameAscii(m->params[p].name, names[i])) {
          ids[i] = static_cast<MEMBERID>(p);
        }
      }
      if (ids[i] == MEMBERID_NIL) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  // Checks the call against the method table, converts the arguments, makes the call and hands
  // over the result. instance must really be an Izemriktamctrl pointer, because it arrives as
  // void* and is cast without a check.
  HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* argErr) override {
    if (instance == nullptr || params == nullptr) return E_INVALIDARG;
    const ZmrMethodInfo* m = m_coclass ? nullptr : MethodById(memid);
    // Only the method bit is tested, so a call flagged as both method and property get, as scripts
    // often send, is accepted; a pure property get is not.
    if (m == nullptr || (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    // The count must match exactly, as the table describes no optional parameters. It also keeps
    // the slot computation below within rgvarg.
    if (params->cArgs != m->paramCount) return DISP_E_BADPARAMCOUNT;
    if (params->cArgs != 0 && params->rgvarg == nullptr) return E_INVALIDARG;
    BSTR bstrs[2] = {nullptr, nullptr};
    LONG number = 0;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < m->paramCount && SUCCEEDED(hr); ++i) {
      // With two arguments, parameter 0 is read from slot 1 and parameter 1 from slot 0.
      const UINT slot = params->cArgs - 1 - i;  // arguments arrive last one first
      const VARIANT* arg = &params->rgvarg[slot];
      hr = m->params[i].type == ZmrParamType::Long ? ToLong(arg, &number) : ToBstr(arg, &bstrs[i]);
      // Reports the index within rgvarg, not the parameter position. Running out of memory is not
      // the argument's fault, so no index is given then.
      if (FAILED(hr) && argErr != nullptr && hr != E_OUTOFMEMORY) *argErr = slot;
    }
    if (SUCCEEDED(hr)) {
      VARIANT ret;
      VariantInit(&ret);
      hr = CallMethod(static_cast<Izemriktamctrl*>(instance), m->dispid, bstrs, number, &ret);
      // The method's own error goes into scode, while the caller sees DISP_E_EXCEPTION. Without an
      // EXCEPINFO the original code is lost.
      if (FAILED(hr)) {
        if (excep != nullptr) {
          *excep = EXCEPINFO{};
          excep->scode = hr;
        }
        hr = DISP_E_EXCEPTION;
        VariantClear(&ret);
      } else if (result != nullptr) {
        *result = ret;  // ownership moves to the caller
      } else {
        VariantClear(&ret);
      }
    }
    // Reached after a failed conversion as well, when one string may already exist. SysFreeString
    // ignores null, and the returns above come before any string is allocated.
    SysFreeString(bstrs[0]);
    SysFreeString(bstrs[1]);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* context,
                                             BSTR* helpFile) override {
    if (context != nullptr) *context = 0;
    if (helpFile != nullptr) *helpFile = nullptr;
    // MEMBERID_NIL asks about the type itself; other ids name a method, which the coclass does not
    // have. The caller frees the strings returned.
    if (memid == MEMBERID_NIL) {
      if (name != nullptr) *name = SysAllocString(m_coclass ? kCoclassName : kInterfaceName);
      if (doc != nullptr) *doc = SysAllocString(m_coclass ? kCoclassDoc : kInterfaceDoc);
      return S_OK;
    }
    const ZmrMethodInfo* m = m_coclass ? nullptr : MethodById(memid);
    if (m == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    if (name != nullptr) *name = AsciiBstr(m->name);
    if (doc != nullptr) *doc = AsciiBstr(m->helpString);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override {
    return TYPE_E_BADMODULEKIND;
  }
  // Defined after HostTypeLib, since the body needs the complete class.
  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) override;
  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID* out) override {
    if (out != nullptr) *out = nullptr;
    return TYPE_E_BADMODULEKIND;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, PVOID* out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    // Only the coclass can be created. The object comes through COM activation, so the class has
    // to be registered for this to succeed.
    if (!m_coclass) return TYPE_E_WRONGTYPEKIND;
    return CoCreateInstance(kCLSID_zemriktamctrl, outer, CLSCTX_INPROC_SERVER, riid, out);
  }
  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) override { CoTaskMemFree(attr); }
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) override { CoTaskMemFree(desc); }
  void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* desc) override { CoTaskMemFree(desc); }

 private:
  // Decides which of the two types this object describes; it is set once by the constructor.
  bool m_coclass;
};

// Holds the two type descriptions by value, so they live exactly as long as the library. Index 0
// is the interface and 1 the coclass; the index-based methods here and GetContainingTypeLib must
// agree on that order.
class HostTypeLib final : public ITypeLib {
 public:
  HostTypeInfo interfaceInfo{false};
  HostTypeInfo coclassInfo{true};

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ITypeLib)) {
      *ppv = static_cast<ITypeLib*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return 2; }
  // The pointer goes out without AddRef because the counts are constant, and a caller's Release
  // has no effect on the object.
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = index == 0 ? &interfaceInfo : index == 1 ? &coclassInfo : nullptr;
    return *out != nullptr ? S_OK : TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* out) override {
    if (out == nullptr) return E_INVALIDARG;
    if (index > 1) return TYPE_E_ELEMENTNOTFOUND;
    *out = index == 0 ? TKIND_DISPATCH : TKIND_COCLASS;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = IsEqualGUID(guid, kIID_Izemriktamctrl)    ? &interfaceInfo
           : IsEqualGUID(guid, kCLSID_zemriktamctrl) ? &coclassInfo
                                                     : nullptr;
    return *out != nullptr ? S_OK : TYPE_E_ELEMENTNOTFOUND;
  }
  // Describes version 1.0 for the neutral locale. The caller returns the block through
  // ReleaseTLibAttr.
  HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** out) override {
    if (out == nullptr) return E_INVALIDARG;
    auto* attr = static_cast<TLIBATTR*>(CoTaskMemAlloc(sizeof(TLIBATTR)));
    if (attr == nullptr) return E_OUTOFMEMORY;
    *attr = TLIBATTR{kLIBID_zemrik_tam_acxLib, 0, SYS_WIN32, 1, 0, 0};
    *out = attr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* context,
                                             BSTR* helpFile) override {
    // Index -1 stands for the library itself. Other negative values turn into large unsigned ones
    // below, so -2 becomes 4294967294 and GetTypeInfo refuses it.
    if (index == -1) {
      if (context != nullptr) *context = 0;
      if (helpFile != nullptr) *helpFile = nullptr;
      if (name != nullptr) *name = SysAllocString(kLibName);
      if (doc != nullptr) *doc = SysAllocString(kLibDoc);
      return S_OK;
    }
    ComPtr<ITypeInfo> info;
    const HRESULT hr = GetTypeInfo(static_cast<UINT>(index), info.Receive());
    if (FAILED(hr)) return hr;
    return info->GetDocumentation(MEMBERID_NIL, name, doc, context, helpFile);
  }
  // Covers the library, its two types and the method names; parameter names are not looked up.
  // Case is ignored, and found follows the comparison while the call itself succeeds.
  HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG, BOOL* found) override {
    if (name == nullptr || found == nullptr) return E_INVALIDARG;
    *found = SameWide(name, kLibName) || SameWide(name, kInterfaceName) ||
             SameWide(name, kCoclassName) || MethodByName(name) != nullptr;
    return S_OK;
  }
  // On entry count is the capacity of both arrays, on return the number of matches stored. No
  // match is still S_OK, with a count of zero.
  HRESULT STDMETHODCALLTYPE FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* ids,
                                     USHORT* count) override {
    if (name == nullptr || infos == nullptr || ids == nullptr || count == nullptr) {
      return E_INVALIDARG;
    }
    USHORT n = 0;
    auto add = [&](ITypeInfo* info, MEMBERID id) {
      // Matches beyond the caller's capacity are dropped, so the arrays are not overrun.
      if (n < *count) {
        infos[n] = info;
        ids[n] = id;
        ++n;
      }
    };
    if (SameWide(name, kInterfaceName)) add(&interfaceInfo, MEMBERID_NIL);
    if (SameWide(name, kCoclassName)) add(&coclassInfo, MEMBERID_NIL);
    // Methods belong to the interface, so a match there carries a dispatch id; the two type
    // matches above carry MEMBERID_NIL.
    if (const ZmrMethodInfo* m = MethodByName(name)) add(&interfaceInfo, m->dispid);
    *count = n;
    return S_OK;
  }
  void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) override { CoTaskMemFree(attr); }
};

// Never destroyed: the module releases its cached type information while static objects are
// being destroyed. A static object rather than a heap one, so that unloading the library gives
// its memory back.
static_assert(std::is_trivially_destructible_v<HostTypeLib>);
// The object is built on the first call, and the language makes that initialisation safe between
// threads. Later calls return the same instance.
HostTypeLib& Library() {
  static HostTypeLib library;
  return library;
}

HRESULT HostTypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // Zero is the handle that GetRefTypeOfImplType gives out, and only the coclass can resolve it.
  if (!m_coclass || ref != 0) return TYPE_E_ELEMENTNOTFOUND;
  *out = &Library().interfaceInfo;
  return S_OK;
}

HRESULT HostTypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
  // Both outputs are optional, so a caller may ask for the index alone.
  if (lib != nullptr) *lib = &Library();
  if (index != nullptr) *index = m_coclass ? 1 : 0;
  return S_OK;
}

}  // namespace

// Knows two script ids, 101 and 103. For another id it returns false and leaves text untouched.
bool ZmrLoadRegistryScript(int id, std::string* text) {
  const char* script = id == 101   ? kZmrRegistryScript101
                       : id == 103 ? kZmrRegistryScript103
                                   : nullptr;
  if (script == nullptr) return false;
  *text = script;
  return true;
}

// Succeeds only if the path names something that exists on disk, although nothing is read from it.
// On failure the output is null.
HRESULT ZmrLoadModuleTypeLib(const WCHAR* modulePath, ITypeLib** ppTLib) {
  if (ppTLib == nullptr) return E_POINTER;
  *ppTLib = nullptr;
  // The library is part of the module; the path must still name the module's file.
  struct stat st {};
  WString path(modulePath != nullptr ? modulePath : u"");
  std::string narrow;
  // The first call measures and the second converts. A length of -1 includes the terminating null,
  // so a four-letter ASCII path needs 5 bytes; stat stops at that null.
  const int size = WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size > 0) {
    narrow.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, narrow.data(), size, nullptr, nullptr);
  }
  if (narrow.empty() || ::stat(narrow.c_str(), &st) != 0) return TYPE_E_CANTLOADLIBRARY;
  *ppTLib = &Library();
  return S_OK;
}

// Only tests that the registration key exists; the library returned is the built-in one, whatever
// path the key holds. The locale argument is ignored.
HRESULT ZmrLoadRegisteredTypeLib(LCID, ITypeLib** ppTLib) {
  if (ppTLib == nullptr) return E_POINTER;
  *ppTLib = nullptr;
  // A GUID in text form takes 38 characters with braces and hyphens, plus the terminating null.
  WCHAR libId[39];
  StringFromGUID2(kLIBID_zemrik_tam_acxLib, libId, 39);
  // Version 1.0, locale 0 and win32 have to agree with what GetLibAttr reports.
  const WString key = WString(u"TypeLib\\") + libId + u"\\1.0\\0\\win32";
  ScopedHKEY handle;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, handle.Receive()) !=
      ERROR_SUCCESS) {
    return TYPE_E_LIBNOTREGISTERED;
  }
  *ppTLib = &Library();
  return S_OK;
}
