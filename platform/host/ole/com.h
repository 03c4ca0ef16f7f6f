// platform/host/ole: what ole32 and oleaut32 give our code on Windows: the COM runtime (this
// header, com_runtime.cpp), OLE Automation strings and variants (oleauto.h), the control and
// container interfaces (ole_control.h), what OLE reads from the registry for a class
// (ole_registry.cpp) and the client site's document URL (site_origin.cpp). Left out: what only
// tests call (the memory streams and storages of tests/support/), marshalling and the rest below.
//
// The COM and OLE Automation names the COM server calls: the interfaces with
// Windows' slot order and identifiers, the structures they pass, and the runtime functions of
// com_runtime.cpp (class creation through the registry, GUID text, task memory, type-library
// registration) and ole_registry.cpp. The memory streams and storages that a container hands to
// a control are the tests' (tests/support/memory_streams.h).
//
// Provided: what an in-process server and a script host need. Left out: marshalling, apartments
// (CoInitializeEx only counts), out-of-process servers, monikers, and the binary type-library
// format (an in-process server hands its library over as an ITypeLib object instead).
#pragma once

#include "platform/host/ole/oleauto.h"
#include "platform/host/ole/unknwn.h"
#include "platform/host/base/win_base.h"
#include "platform/host/advapi32/winreg.h"
#include "platform/host/user32/winuser.h"
#include "platform/host/user32/winuser_window.h"

// ---- identifiers, as Microsoft documents them -------------------------------------------------

// The OLE identifiers all share the tail C000-000000000046.
#define ZMR_OLE_IID(d1)                                                    \
  IID {                                                                    \
    d1, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } \
  }

// Also the value callers pass for the reserved riid of IDispatch::GetIDsOfNames and Invoke. Being
// inline constexpr, each identifier is one object across the program, so it can be bound to a
// REFIID from different sources.
inline constexpr IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr CLSID CLSID_NULL = IID_NULL;
#define GUID_NULL IID_NULL
// The macro supplies all but the first field: 0x00000001 stands for
// {00000001-0000-0000-C000-000000000046}. An identifier with another tail must be written out in
// full, as those further down are.
inline constexpr IID IID_IClassFactory = ZMR_OLE_IID(0x00000001);
inline constexpr IID IID_IMalloc = ZMR_OLE_IID(0x00000002);
inline constexpr IID IID_IStorage = ZMR_OLE_IID(0x0000000B);
inline constexpr IID IID_IStream = ZMR_OLE_IID(0x0000000C);
inline constexpr IID IID_ILockBytes = ZMR_OLE_IID(0x0000000A);
inline constexpr IID IID_IMoniker = ZMR_OLE_IID(0x0000000F);
inline constexpr IID IID_IEnumFORMATETC = ZMR_OLE_IID(0x00000103);
inline constexpr IID IID_IEnumOLEVERB = ZMR_OLE_IID(0x00000104);
inline constexpr IID IID_IEnumSTATDATA = ZMR_OLE_IID(0x00000105);
inline constexpr IID IID_IPersistStream = ZMR_OLE_IID(0x00000109);
inline constexpr IID IID_IPersistStorage = ZMR_OLE_IID(0x0000010A);
inline constexpr IID IID_IPersist = ZMR_OLE_IID(0x0000010C);
inline constexpr IID IID_IViewObject = ZMR_OLE_IID(0x0000010D);
inline constexpr IID IID_IDataObject = ZMR_OLE_IID(0x0000010E);
inline constexpr IID IID_IAdviseSink = ZMR_OLE_IID(0x0000010F);
inline constexpr IID IID_IOleObject = ZMR_OLE_IID(0x00000112);
inline constexpr IID IID_IOleInPlaceObject = ZMR_OLE_IID(0x00000113);
inline constexpr IID IID_IOleWindow = ZMR_OLE_IID(0x00000114);
inline constexpr IID IID_IOleInPlaceUIWindow = ZMR_OLE_IID(0x00000115);
inline constexpr IID IID_IOleInPlaceFrame = ZMR_OLE_IID(0x00000116);
inline constexpr IID IID_IOleInPlaceActiveObject = ZMR_OLE_IID(0x00000117);
inline constexpr IID IID_IOleClientSite = ZMR_OLE_IID(0x00000118);
inline constexpr IID IID_IOleInPlaceSite = ZMR_OLE_IID(0x00000119);
inline constexpr IID IID_IOleContainer = ZMR_OLE_IID(0x0000011B);
inline constexpr IID IID_IViewObject2 = ZMR_OLE_IID(0x00000127);
inline constexpr IID IID_IGlobalInterfaceTable = ZMR_OLE_IID(0x00000146);
inline constexpr CLSID CLSID_StdGlobalInterfaceTable = ZMR_OLE_IID(0x00000323);
inline constexpr IID IID_IDispatch = ZMR_OLE_IID(0x00020400);
inline constexpr IID IID_ITypeInfo = ZMR_OLE_IID(0x00020401);
inline constexpr IID IID_ITypeLib = ZMR_OLE_IID(0x00020402);
inline constexpr IID IID_ITypeComp = ZMR_OLE_IID(0x00020403);
// {00020424-0000-0000-C000-000000000046}: the automation proxy of oleautomation interfaces.
inline constexpr CLSID CLSID_PSOAInterface = ZMR_OLE_IID(0x00020424);
// From here the identifiers do not share the OLE tail. One wrong digit still compiles and shows up
// as a QueryInterface that answers E_NOINTERFACE.
inline constexpr IID IID_ISequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IPersistStreamInit = {
    0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
inline constexpr IID IID_IPersistPropertyBag = {
    0x37D84F60, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
inline constexpr IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_IProvideClassInfo = {
    0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IOleControl = {
    0xB196B288, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IOleControlSite = {
    0xB196B289, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_ISpecifyPropertyPages = {
    0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyNotifySink = {
    0x9BFBBC02, 0xEFF1, 0x101A, {0x84, 0xED, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IProvideClassInfo2 = {
    0xA6BC3AC0, 0xDBAA, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
inline constexpr IID IID_IOleInPlaceObjectWindowless = {
    0x1C2056CC, 0x5EF4, 0x101B, {0x8B, 0xC8, 0x00, 0xAA, 0x00, 0x3E, 0x3B, 0x29}};
inline constexpr IID IID_IOleInPlaceSiteEx = {
    0x9C2CAD80, 0x3424, 0x11CF, {0xB6, 0x70, 0x00, 0xAA, 0x00, 0x4C, 0xD6, 0xD8}};
inline constexpr IID IID_IOleInPlaceSiteWindowless = {
    0x922EADA0, 0x3424, 0x11CF, {0xB6, 0x70, 0x00, 0xAA, 0x00, 0x4C, 0xD6, 0xD8}};
inline constexpr IID IID_IViewObjectEx = {
    0x3AF24292, 0x0C96, 0x11CE, {0xA0, 0xCF, 0x00, 0xAA, 0x00, 0x60, 0x0A, 0xB8}};
inline constexpr IID IID_IQuickActivate = {
    0xCF51ED10, 0x62FE, 0x11CF, {0xBF, 0x86, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0x36}};
inline constexpr IID IID_IObjectSafety = {
    0xCB5BDC81, 0x93C1, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};

// ---- result codes -----------------------------------------------------------------------------

#define CO_E_NOTINITIALIZED MAKE_HRESULT_U(0x800401F0u)
// What CLSIDFromString gives for text that is not in the braced form.
#define CO_E_CLASSSTRING MAKE_HRESULT_U(0x800401F3u)
#define CO_E_DLLNOTFOUND MAKE_HRESULT_U(0x800401F8u)
#define CO_E_ERRORINDLL MAKE_HRESULT_U(0x800401F9u)
#define REGDB_E_READREGDB MAKE_HRESULT_U(0x80040150u)
#define REGDB_E_WRITEREGDB MAKE_HRESULT_U(0x80040151u)
#define REGDB_E_IIDNOTREG MAKE_HRESULT_U(0x80040155u)
#define OLE_E_NOCONNECTION MAKE_HRESULT_U(0x80040004u)
#define OLE_E_ADVISENOTSUPPORTED MAKE_HRESULT_U(0x80040003u)
#define OLE_E_NOTRUNNING MAKE_HRESULT_U(0x80040005u)
#define OLE_E_INVALIDRECT MAKE_HRESULT_U(0x8004000Du)
#define OLE_E_NOEXTENT MAKE_HRESULT_U(0x80040007u)
#define OLE_E_BLANK MAKE_HRESULT_U(0x80040007u)
// The top bit is clear, so SUCCEEDED is true for this code. A caller that cares must compare
// against it by name before treating the result as plain success.
#define OLE_S_USEREG MAKE_HRESULT_U(0x00040000u)
#define OLEOBJ_S_INVALIDVERB MAKE_HRESULT_U(0x00040180u)
#define OLEOBJ_E_NOVERBS MAKE_HRESULT_U(0x80040180u)
#define OLEOBJ_E_INVALIDVERB MAKE_HRESULT_U(0x80040181u)
#define DV_E_FORMATETC MAKE_HRESULT_U(0x80040064u)
#define DV_E_LINDEX MAKE_HRESULT_U(0x80040068u)
#define DV_E_TYMED MAKE_HRESULT_U(0x80040069u)
#define DV_E_DVASPECT MAKE_HRESULT_U(0x8004006Bu)
// Another success code, as are OLEOBJ_S_INVALIDVERB and STG_S_CONVERTED: FAILED does not catch
// them.
#define DATA_S_SAMEFORMATETC MAKE_HRESULT_U(0x00040130u)
#define VIEW_E_DRAW MAKE_HRESULT_U(0x80040140u)
#define STG_E_INVALIDFUNCTION MAKE_HRESULT_U(0x80030001u)
#define STG_E_FILENOTFOUND MAKE_HRESULT_U(0x80030002u)
#define STG_E_INVALIDPOINTER MAKE_HRESULT_U(0x80030009u)
#define STG_E_INVALIDPARAMETER MAKE_HRESULT_U(0x80030057u)
#define STG_E_FILEALREADYEXISTS MAKE_HRESULT_U(0x80030050u)
#define STG_E_ACCESSDENIED MAKE_HRESULT_U(0x80030005u)
#define STG_E_MEDIUMFULL MAKE_HRESULT_U(0x80030070u)
#define STG_E_READFAULT MAKE_HRESULT_U(0x8003001Eu)
#define STG_E_UNIMPLEMENTEDFUNCTION MAKE_HRESULT_U(0x800300FEu)
#define STG_E_INVALIDFLAG MAKE_HRESULT_U(0x800300FFu)
#define STG_S_CONVERTED MAKE_HRESULT_U(0x00030200u)
// UnRegisterTypeLib uses this for a version that is not registered, so an uninstall run twice
// meets it without any real access trouble.
#define TYPE_E_REGISTRYACCESS MAKE_HRESULT_U(0x8002801Cu)
#define TYPE_E_LIBNOTREGISTERED MAKE_HRESULT_U(0x8002801Du)
#define TYPE_E_WRONGTYPEKIND MAKE_HRESULT_U(0x8002802Au)
#define TYPE_E_ELEMENTNOTFOUND MAKE_HRESULT_U(0x8002802Bu)
#define TYPE_E_BADMODULEKIND MAKE_HRESULT_U(0x800288BDu)
#define TYPE_E_CANTLOADLIBRARY MAKE_HRESULT_U(0x80029C4Au)

// ---- automation -------------------------------------------------------------------------------

struct ITypeInfo;
// The type descriptions refer to one another, so the names are declared ahead of the interfaces
// that take pointers to them.
struct ITypeLib;
struct ITypeComp;

// Bits, not alternatives. Script hosts may ask for a method or a property in one call, giving 0x3,
// so test wFlags with a mask instead of equality.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
// Names the new value in a property put: it goes in rgdispidNamedArgs[0], with the value itself in
// rgvarg[0].
#define DISPID_PROPERTYPUT (-3)
#define DISPID_AMBIENT_USERMODE (-709)
// Passed as a memid, this asks about the type itself instead of one of its members.
#define MEMBERID_NIL DISPID_UNKNOWN
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_NEUTRAL 0x0000

// Named arguments fill the front of rgvarg and positional ones follow in reverse. For f(a, b),
// rgvarg[0] is b and rgvarg[1] is a, so positional argument i is at rgvarg[cArgs - 1 - i]. For
// item(i) = v, cArgs is 2, cNamedArgs is 1, rgvarg[0] is v and rgvarg[1] is i.
struct DISPPARAMS {
  VARIANTARG* rgvarg;  // arguments, last one first
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

// Meaningful when Invoke returned DISP_E_EXCEPTION. The error is in wCode or in scode, with the
// other 0, and the caller frees the three strings.
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  // When not null, call it before reading the strings: the object has postponed filling them in.
  // An object that fills them at once must store null here, not leave it unset.
  HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// The declaration order is the binary contract. After IUnknown's three slots (0 to 2) these
// methods take slots 3 to 6, so inserting, reordering or overloading a virtual method breaks
// callers that were built against the layout.
struct IDispatch : IUnknown {
  // Answers 0 or 1: whether the object offers type information at all.
  virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  // rgszNames[0] is the member and the remaining names are its parameters, so cNames above 1 does
  // not mean several members. A name that is not known gets DISPID_UNKNOWN in its place.
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                DISPID* rgDispId) = 0;
  // pVarResult, pExcepInfo and puArgErr may be null when the caller has no use for them, so check
  // before writing. *puArgErr is an index into rgvarg and thus counts from the last argument.
  virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                         DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                         UINT* puArgErr) = 0;

 protected:
  // Protected and not virtual on purpose: a virtual destructor would add entries to the vtable and
  // shift the slots, and a public one would permit delete through the interface, bypassing
  // Release.
  ~IDispatch() = default;
};

using HREFTYPE = DWORD;

// The unnumbered names count up from 0, so TKIND_DISPATCH is 4 and TKIND_COCLASS is 5. The values
// reach callers in TYPEATTR, so new names cannot be put in between.
enum TYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD,
  TKIND_MODULE,
  TKIND_INTERFACE,
  TKIND_DISPATCH,
  TKIND_COCLASS,
  TKIND_ALIAS,
  TKIND_UNION,
  TKIND_MAX
};
enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32, SYS_MAC, SYS_WIN64 };
// Uses the same values as the DISPATCH_ flags, so an invkind can be masked directly with Invoke's
// wFlags.
enum INVOKEKIND {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8
};
// Tells how a member is reached: FUNC_DISPATCH goes through IDispatch::Invoke, while for the
// virtual kinds oVft gives the vtable position.
enum FUNCKIND { FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
enum CALLCONV { CC_FASTCALL = 0, CC_CDECL = 1, CC_PASCAL = 2, CC_MACPASCAL = 3, CC_STDCALL = 4 };
enum VARKIND { VAR_PERINSTANCE = 0, VAR_STATIC, VAR_CONST, VAR_DISPATCH };

#define TYPEFLAG_FAPPOBJECT 0x1
#define TYPEFLAG_FCANCREATE 0x2
#define TYPEFLAG_FCONTROL 0x20
// A dual interface describes itself as TKIND_DISPATCH with this flag set, so looking at typekind
// alone does not tell it from a pure dispatch interface.
#define TYPEFLAG_FDUAL 0x40
#define TYPEFLAG_FNONEXTENSIBLE 0x80
#define TYPEFLAG_FOLEAUTOMATION 0x100
#define TYPEFLAG_FDISPATCHABLE 0x1000
#define IMPLTYPEFLAG_FDEFAULT 0x1
// Marks an interface the class calls instead of implements. Together with IMPLTYPEFLAG_FDEFAULT,
// 0x3 in all, it denotes the default event interface.
#define IMPLTYPEFLAG_FSOURCE 0x2
#define PARAMFLAG_NONE 0x0
#define PARAMFLAG_FIN 0x1
#define PARAMFLAG_FOUT 0x2
// Accompanies PARAMFLAG_FOUT on the parameter that becomes the script's return value, giving 0xA.
#define PARAMFLAG_FRETVAL 0x8
#define LIBFLAG_FHASDISKIMAGE 0x8

struct ARRAYDESC;
// vt selects the union member: VT_PTR and VT_SAFEARRAY use lptdesc, VT_CARRAY uses lpadesc and
// VT_USERDEFINED uses hreftype. For simple types the union holds nothing. A BSTR* is VT_PTR whose
// lptdesc leads to a second TYPEDESC with VT_BSTR.
struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;
    ARRAYDESC* lpadesc;
    HREFTYPE hreftype;
  };
  VARTYPE vt;
};
struct IDLDESC {
  ULONG_PTR dwReserved;
  USHORT wIDLFlags;
};
struct PARAMDESCEX;
struct PARAMDESC {
  PARAMDESCEX* pparamdescex;
  USHORT wParamFlags;
};
struct ELEMDESC {
  TYPEDESC tdesc;
  // Two views of the same storage. Both structures are a pointer-sized field followed by a USHORT,
  // so wIDLFlags and wParamFlags fall on the same bytes.
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
};
// Lent by GetTypeAttr and returned through ReleaseTypeAttr of the same ITypeInfo. Copy what must
// outlast that call.
struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  // The bound for GetFuncDesc, whose index runs from 0 to cFuncs - 1; cVars and cImplTypes bound
  // GetVarDesc and GetRefTypeOfImplType in the same way.
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  // In bytes, not slots: the seven entries of IDispatch make 56 with 8-byte pointers.
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
};
struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  // An array of cParams entries in declaration order, the reverse of the order in DISPPARAMS. The
  // return type is not among them but in elemdescFunc.
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  // A byte offset into the vtable, so it depends on the pointer size: slot 7 is at 56 with 8-byte
  // pointers and at 28 with 4-byte ones.
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};
struct VARDESC {
  MEMBERID memid;
  LPOLESTR lpstrSchema;
  // varkind decides which is valid: lpvarValue for VAR_CONST, oInst for VAR_PERINSTANCE. Reading
  // lpvarValue for a field would treat its offset as a pointer.
  union {
    ULONG oInst;
    VARIANT* lpvarValue;
  };
  ELEMDESC elemdescVar;
  WORD wVarFlags;
  VARKIND varkind;
};
// The guid and the version numbers together form the registry key a library is registered under,
// so changing either makes it a different registration.
struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

// Describes one type. Descriptions it hands out are borrowed and go back through the matching
// Release method, whereas interface pointers are counted and strings belong to the caller.
struct ITypeInfo : IUnknown {
  virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** ppTComp) = 0;
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
  virtual HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) = 0;
  // rgBstrNames[0] receives the member's name and the rest its parameters' names. *pcNames says
  // how many were written, and those are the strings to free.
  virtual HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
  // The first of two steps: the HREFTYPE has meaning for this ITypeInfo alone and is turned into a
  // description by its GetRefTypeInfo.
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
  virtual HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
  // Calls through pvInstance's vtable as this description lays it out. The pointer must be to
  // exactly the described interface, since nothing in a void pointer can reveal a mismatch.
  virtual HRESULT Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
  // Callers pass null for the texts they do not want, so an implementation checks each out pointer
  // before writing.
  virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                   DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName,
                              BSTR* pBstrName, WORD* pwOrdinal) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) = 0;
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) = 0;
  virtual HRESULT GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
  // Returns nothing, so a cleanup path can call it without disturbing the result code it is about
  // to return.
  virtual void ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
  virtual void ReleaseVarDesc(VARDESC* pVarDesc) = 0;

 protected:
  ~ITypeInfo() = default;
};

struct ITypeLib : IUnknown {
  // Returns the count itself and not an HRESULT, in contrast to IDispatch::GetTypeInfoCount;
  // wrapping it in FAILED would be meaningless.
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
  virtual HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** ppTComp) = 0;
  // An index of -1 asks about the library itself, whose name and help string are found this way.
  virtual HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                   DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
  virtual HRESULT IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) = 0;
  // *pcFound is read as well as written: on entry it holds the room in ppTInfo and rgMemId, on
  // return the number of matches, each an interface pointer to release.
  virtual HRESULT FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo,
                           MEMBERID* rgMemId, USHORT* pcFound) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;

 protected:
  ~ITypeLib() = default;
};

struct ISupportErrorInfo : IUnknown {
  // S_OK for yes and S_FALSE for no. Both pass SUCCEEDED, so compare with S_OK.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

struct IProvideClassInfo : IUnknown {
  virtual HRESULT GetClassInfo(ITypeInfo** ppTI) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

#define GUIDKIND_DEFAULT_SOURCE_DISP_IID 1
// Adds GetGUID in slot 4 behind GetClassInfo in slot 3. An object may therefore answer both
// identifiers with one pointer.
struct IProvideClassInfo2 : IProvideClassInfo {
  virtual HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};

#define INTERFACESAFE_FOR_UNTRUSTED_CALLER 0x00000001
#define INTERFACESAFE_FOR_UNTRUSTED_DATA 0x00000002
struct IObjectSafety : IUnknown {
  virtual HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions,
                                            DWORD* pdwEnabledOptions) = 0;
  // The mask selects which options to change and the second value gives their new state. A mask of
  // 0x3 with 0x1 turns the first on and the second off, while a mask of 0x1 leaves the second as
  // it was.
  virtual HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask,
                                            DWORD dwEnabledOptions) = 0;

 protected:
  ~IObjectSafety() = default;
};

// ---- class objects ----------------------------------------------------------------------------

struct IClassFactory : IUnknown {
  // With a non-null pUnkOuter the object is being aggregated, and riid must then be IID_IUnknown
  // so that the outer object gets the inner one's own IUnknown. A class that does not support this
  // answers CLASS_E_NOAGGREGATION.
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  // Each call with TRUE needs one with FALSE; the count keeps the server loaded while no objects
  // exist.
  virtual HRESULT LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

struct IGlobalInterfaceTable : IUnknown {
  // The table holds its own reference from here until RevokeInterfaceFromGlobal, so a forgotten
  // cookie keeps the object alive.
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) = 0;
  virtual HRESULT RevokeInterfaceFromGlobal(DWORD dwCookie) = 0;
  // Can be called repeatedly with one cookie; each pointer obtained carries a reference to
  // release.
  virtual HRESULT GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) = 0;

 protected:
  ~IGlobalInterfaceTable() = default;
};

// ---- streams and storages ---------------------------------------------------------------------

union LARGE_INTEGER {
  // On a little-endian machine the halves overlay QuadPart in this order: a value of 0x100000002
  // reads as LowPart 2 and HighPart 1. HighPart carries the sign, so -1 gives LowPart 0xFFFFFFFF
  // and HighPart -1.
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

#define STREAM_SEEK_SET 0
// A move of 0 from here changes nothing and reports the current position.
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2
// Zero, as is STGM_DIRECT, so masking with it proves nothing. The access mode is one of three
// values in the low bits, combined with a sharing mode: STGM_CREATE, STGM_READWRITE and
// STGM_SHARE_EXCLUSIVE make 0x1012.
#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L
#define STGM_SHARE_DENY_NONE 0x00000040L
#define STGM_SHARE_EXCLUSIVE 0x00000010L
#define STGM_CREATE 0x00001000L
#define STGM_DIRECT 0x00000000L
#define STGTY_STORAGE 1
#define STGTY_STREAM 2
#define STATFLAG_DEFAULT 0
// Leaves pwcsName unfilled, which spares the caller an allocation to free.
#define STATFLAG_NONAME 1
#define STGC_DEFAULT 0

struct STATSTG {
  // Allocated by the callee with task memory; the caller releases it with CoTaskMemFree.
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

struct ISequentialStream : IUnknown {
  // Reaching the end is no failure: fewer bytes come back with a success code, S_OK or S_FALSE.
  // Judge by *pcbRead, or a truncated stream passes for a complete one.
  virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

 protected:
  ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
  // The move is signed but the resulting position is not; a position before the start is an error.
  // plibNewPosition may be null.
  virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
  // Copies from the current position and advances both streams, so seek first when the whole
  // content is wanted.
  virtual HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                         ULARGE_INTEGER* pcbWritten) = 0;
  virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
  // The clone sees the same bytes but has a position of its own, starting where this one stands.
  virtual HRESULT Clone(IStream** ppstm) = 0;

 protected:
  ~IStream() = default;
};
using LPSTREAM = IStream*;

// Pointers to it suffice for declaring EnumElements.
struct IEnumSTATSTG;
using SNB = OLECHAR**;

// A directory-like container: names denote streams or nested storages, and each one opened is a
// counted pointer to be released by the caller.
struct IStorage : IUnknown {
  virtual HRESULT CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1,
                               DWORD reserved2, IStream** ppstm) = 0;
  virtual HRESULT OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode,
                             DWORD reserved2, IStream** ppstm) = 0;
  virtual HRESULT CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1,
                                DWORD reserved2, IStorage** ppstg) = 0;
  virtual HRESULT OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode,
                              SNB snbExclude, DWORD reserved, IStorage** ppstg) = 0;
  virtual HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude,
                         IStorage* pstgDest) = 0;
  virtual HRESULT MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest,
                                const OLECHAR* pwcsNewName, DWORD grfFlags) = 0;
  virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3,
                               IEnumSTATSTG** ppenum) = 0;
  // Removes a stream or a storage with all it contains; there is no separate call for the two
  // kinds.
  virtual HRESULT DestroyElement(const OLECHAR* pwcsName) = 0;
  virtual HRESULT RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) = 0;
  virtual HRESULT SetElementTimes(const OLECHAR* pwcsName, const FILETIME* pctime,
                                  const FILETIME* patime, const FILETIME* pmtime) = 0;
  virtual HRESULT SetClass(REFCLSID clsid) = 0;
  virtual HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) = 0;
  virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;

 protected:
  ~IStorage() = default;
};

// A byte array addressed by explicit offsets. It keeps no position, so consecutive reads do not
// advance by themselves as they do on an IStream.
struct ILockBytes : IUnknown {
  virtual HRESULT ReadAt(ULARGE_INTEGER ulOffset, void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT WriteAt(ULARGE_INTEGER ulOffset, const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER cb) = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;

 protected:
  ~ILockBytes() = default;
};

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* pClassID) = 0;

 protected:
  ~IPersist() = default;
};

struct IPersistStreamInit : IPersist {
  // S_OK means changed and S_FALSE means unchanged. Both are successes, so SUCCEEDED cannot tell
  // them apart.
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(LPSTREAM pStm) = 0;
  virtual HRESULT Save(LPSTREAM pStm, BOOL fClearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* pCbSize) = 0;
  // The alternative to Load: a container calls one of the two before using the control, and this
  // one when there is no saved state.
  virtual HRESULT InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

struct IPersistStorage : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT InitNew(IStorage* pStg) = 0;
  virtual HRESULT Load(IStorage* pStg) = 0;
  // Opens a phase in which the object must not write to its storage; SaveCompleted ends it,
  // passing a new storage when the object should move to that one.
  virtual HRESULT Save(IStorage* pStgSave, BOOL fSameAsLoad) = 0;
  virtual HRESULT SaveCompleted(IStorage* pStgNew) = 0;
  // The object must release every storage and stream pointer it holds, and stays without one until
  // SaveCompleted supplies a storage.
  virtual HRESULT HandsOffStorage() = 0;

 protected:
  ~IPersistStorage() = default;
};

// ---- runtime ----------------------------------------------------------------------------------

#define COINIT_APARTMENTTHREADED 0x2
// Zero, so it cannot be detected with a mask; it is the absence of COINIT_APARTMENTTHREADED.
#define COINIT_MULTITHREADED 0x0
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
// The three above plus the remote server bit 0x10. Passing it does not widen the search here,
// where in-process servers are the ones provided.
#define CLSCTX_ALL 0x17
#define REGKIND_DEFAULT 0
#define REGKIND_REGISTER 1
#define REGKIND_NONE 2

// Counts initialisations per thread: the first gives S_OK, later ones S_FALSE.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
// Balances one successful initialisation, and S_FALSE counts as one: a caller that skips it after
// S_FALSE leaves the thread's count too high.
void CoUninitialize();
// Loads the in-process server named by HKCR\CLSID\{clsid}\InprocServer32, keeps it loaded for
// the process, and asks its DllGetClassObject. Needs CoInitialize(Ex) on the thread.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                         LPVOID* ppv);
// Shorthand for getting the class object, calling CreateInstance on it once and releasing it. Use
// CoGetClassObject when making many objects of one class.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);
// HKCR\<ProgID>\CLSID, following CurVer first when the ProgID has one.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", any case; else CO_E_CLASSSTRING.
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
// Interface identifiers have the same text form as class identifiers.
HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);
// Writes the braced upper-case form (39 units with the NUL); returns 39, or 0 when cchMax is short.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The allocator for memory that changes hands across an interface: one side allocates and the
// other frees with CoTaskMemFree. Strings of type BSTR have their own pair of functions and must
// not be mixed with it.
LPVOID CoTaskMemAlloc(SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// Writes HKCR\TypeLib\{LIBID}\<major>.<minor> (help string, FLAGS, HELPDIR,
// <lcid>\win32 or win64 = fullPath) and, for each dual or dispatch interface of the library,
// HKCR\Interface\{IID} (name, ProxyStubClsid, ProxyStubClsid32, TypeLib with Version).
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
// Removes what RegisterTypeLib wrote for that version, and the library's key when no other
// version is left. TYPE_E_REGISTRYACCESS when the version is not registered.
HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                          SYSKIND syskind);

// The thread's locale (LOCALE_USER_DEFAULT's concrete value, 0x0409, until set).
LCID GetThreadLocale();
// Applies to the calling thread alone, so set it on each thread that needs it.
BOOL SetThreadLocale(LCID locale);

#include "platform/host/ole/ole_control.h"
