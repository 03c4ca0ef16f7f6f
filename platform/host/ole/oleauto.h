// Host stand-ins for OLE Automation strings and variants.
//
// BSTR: UTF-16 units with a 32-bit byte-length prefix in front of the first unit and a NUL unit
// after the last, allocated by the SysAlloc* functions and freed by SysFreeString; a null BSTR is
// an empty string. VARIANT: the tagged union of the types we pass (VT_EMPTY, VT_NULL,
// VT_I2, VT_I4, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT, VT_R4, VT_R8, VT_BOOL,
// VT_BSTR, VT_UNKNOWN, VT_DISPATCH, VT_ERROR); arrays and by-reference variants are not provided.
#pragma once

#include "platform/host/base/win_base.h"

using BSTR = OLECHAR*;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using SCODE = LONG;
#define VARIANT_TRUE static_cast<VARIANT_BOOL>(-1)
#define VARIANT_FALSE static_cast<VARIANT_BOOL>(0)

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_USERDEFINED = 29,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

struct IUnknown;
struct IDispatch;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DOUBLE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    void* byref;
    struct {
      void* pvRecord;
      void* pRecInfo;
    } rec;
  };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

#define V_VT(v) ((v)->vt)
#define V_I4(v) ((v)->lVal)
#define V_BSTR(v) ((v)->bstrVal)

// Allocates a BSTR of len units copied from text (or zero-filled when text is null), plus a NUL.
// Returns null when memory runs out.
BSTR SysAllocStringLen(const OLECHAR* text, UINT len);
// Allocates a BSTR copy of a NUL-terminated text; null text gives null.
BSTR SysAllocString(const OLECHAR* text);
// Allocates a BSTR of len bytes copied from bytes (zero-filled when null), plus a NUL unit.
BSTR SysAllocStringByteLen(const char* bytes, UINT len);
// Frees a BSTR made by the SysAlloc* functions; null is allowed.
void SysFreeString(BSTR text);
// Length in units (from the prefix, not the first NUL); 0 for null.
UINT SysStringLen(BSTR text);
// Length in bytes; 0 for null.
UINT SysStringByteLen(BSTR text);

// Sets vt to VT_EMPTY; nothing else is read or freed.
void VariantInit(VARIANT* v);
// Frees what the variant owns (BSTR, interface reference) and sets it to VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// Clears dest, then makes it a deep copy of src (new BSTR, AddRef on interfaces).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
