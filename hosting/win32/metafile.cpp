// The metafile picture of the control, drawn through the draw operation into a metafile
// context.
#include "hosting/control.h"

// On success the caller owns the medium: with pUnkForRelease null, ReleaseStgMedium frees both the
// memory and the metafile in it. On failure the medium is not touched.
HRESULT ZmrRenderMetafile(Czemriktamctrl* control, SIZEL extent, STGMEDIUM* medium) {
  HDC screen = GetDC(nullptr);
  // HIMETRIC to pixels of the screen: 2540 HIMETRIC per inch.
  const int width = MulDiv(extent.cx, GetDeviceCaps(screen, LOGPIXELSX), 2540);
  // An extent of 5080 at 96 pixels per inch gives 192.
  const int height = MulDiv(extent.cy, GetDeviceCaps(screen, LOGPIXELSY), 2540);
  ReleaseDC(nullptr, screen);
  HDC dc = CreateMetaFileW(nullptr);
  if (dc == nullptr) return E_OUTOFMEMORY;
  SetWindowOrgEx(dc, 0, 0, nullptr);
  SetWindowExtEx(dc, width, height, nullptr);
  const RECT bounds{0, 0, width, height};
  control->OnDraw(dc, bounds);
  HMETAFILE metafile = CloseMetaFile(dc);
  if (metafile == nullptr) return E_OUTOFMEMORY;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof(METAFILEPICT));
  auto* picture = memory != nullptr ? static_cast<METAFILEPICT*>(GlobalLock(memory)) : nullptr;
  if (picture == nullptr) {
    if (memory != nullptr) GlobalFree(memory);
    // The memory does not hold the metafile yet, so it needs its own release.
    DeleteMetaFile(metafile);
    return E_OUTOFMEMORY;
  }
  picture->mm = MM_ANISOTROPIC;
  // The extents are in HIMETRIC, as MM_ANISOTROPIC expects here, not in pixels.
  picture->xExt = extent.cx;
  picture->yExt = extent.cy;
  picture->hMF = metafile;
  GlobalUnlock(memory);
  medium->tymed = TYMED_MFPICT;
  medium->hMetaFilePict = memory;
  medium->pUnkForRelease = nullptr;
  return S_OK;
}
