// BSTR and VARIANT stand-ins. A BSTR points just past a 32-bit byte count; the allocation holds
// the count, the units and a NUL unit.
#include "platform/win.h"

#include <cstdlib>
#include <limits>

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// Three units make 6 bytes: the block is 4 + 6 + 3 = 13 bytes and the result points 4 bytes in. A
// null src gives zeroed content of the same length.
BSTR AllocBytes(const void* src, std::size_t bytes) {
  // Keeps the count within its 32-bit prefix, with room left for the prefix and terminator.
  if (bytes > std::numeric_limits<std::uint32_t>::max() - kPrefix - 2 * sizeof(OLECHAR)) {
    return nullptr;
  }
  // Room for the prefix, the bytes, a NUL unit, and one more byte so an odd byte count still
  // ends in a whole NUL unit.
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + 3));
  if (block == nullptr) return nullptr;
  const auto count = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &count, kPrefix);
  if (src != nullptr) {
    std::memcpy(block + kPrefix, src, bytes);
  } else {
    std::memset(block + kPrefix, 0, bytes);
  }
  std::memset(block + kPrefix + bytes, 0, 3);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
  // Widened before the multiplication: with a 64-bit size_t, a len of 0x80000000 becomes 2^32
  // bytes and is refused instead of wrapping to 0.
  return AllocBytes(text, static_cast<std::size_t>(len) * sizeof(OLECHAR));
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  UINT len = 0;
  while (text[len] != 0) ++len;
  return SysAllocStringLen(text, len);
}

BSTR SysAllocStringByteLen(const char* bytes, UINT len) { return AllocBytes(bytes, len); }

void SysFreeString(BSTR text) {
  if (text == nullptr) return;
  // The allocation starts at the prefix, so text must be the exact pointer that was handed out,
  // not one moved along the string.
  std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
}

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t count = 0;
  std::memcpy(&count, reinterpret_cast<unsigned char*>(text) - kPrefix, kPrefix);
  return count;
}

// An odd byte count rounds down: 5 bytes are 2 units.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

void VariantInit(VARIANT* v) {
  if (v == nullptr) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
}

// v must have been initialised, since vt decides what is released. An unsupported type is reported
// and leaves the variant as it was.
HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  switch (v->vt) {
    case VT_BSTR:
      SysFreeString(v->bstrVal);
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      // Serves VT_DISPATCH too: both pointers share the union's storage, and IDispatch derives
      // from IUnknown.
      if (v->punkVal != nullptr) v->punkVal->Release();
      break;
    default:
      if ((v->vt & (VT_ARRAY | VT_BYREF)) == 0 && v->vt > VT_UI8 && v->vt != VT_INT &&
          v->vt != VT_UINT) {
        return DISP_E_BADVARTYPE;
      }
      break;
  }
  v->vt = VT_EMPTY;
  v->llVal = 0;
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  // Clearing dest would otherwise free the very string or reference about to be copied.
  if (dest == src) return S_OK;
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) return hr;
  // Built aside, so when the string cannot be allocated dest stays VT_EMPTY and never holds a
  // pointer that src owns.
  VARIANT copy = *src;
  if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
    // Copying by byte length keeps embedded NULs and an odd last byte.
    copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                         SysStringByteLen(src->bstrVal));
    if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
  } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal != nullptr) {
    src->punkVal->AddRef();
  }
  *dest = copy;
  return S_OK;
}
