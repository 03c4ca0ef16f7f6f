// The control's persistence: IPersistStreamInit and IPersistStorage over the 12-byte form
// (version 0x800, cx, cy), and ISpecifyPropertyPages for the two persisted properties.
#include "hosting/control.h"

#include "interface/identifiers.h"

namespace {

// Save writes this value and Load takes it as the upper limit: 0x800 and anything lower are read
// with the same layout, 0x801 fails.
constexpr DWORD kPersistVersion = 0x00000800;

}  // namespace

HRESULT Czemriktamctrl::GetClassID(CLSID* pClassID) {
  if (pClassID == nullptr) return E_POINTER;
  *pClassID = kCLSID_zemriktamctrl;
  return S_OK;
}

HRESULT Czemriktamctrl::IsDirty() { return m_bRequiresSave ? S_OK : S_FALSE; }

// Both parts are read and checked before a member changes, so a failed or short read leaves the
// extent and the dirty flag as they were.
HRESULT Czemriktamctrl::Load(LPSTREAM pStm) {
  if (pStm == nullptr) return E_POINTER;
  DWORD version = 0;
  ULONG read = 0;
  HRESULT hr = pStm->Read(&version, sizeof version, &read);
  if (FAILED(hr)) return hr;
  // A short stream is refused like a newer version: nothing is taken from it.
  if (read != sizeof version || version > kPersistVersion) return E_FAIL;
  ULONG extent[2] = {0, 0};
  hr = pStm->Read(extent, sizeof extent, &read);
  if (FAILED(hr)) return hr;
  if (read != sizeof extent) return E_FAIL;
  m_sizeExtent.cx = static_cast<LONG>(extent[0]);
  m_sizeExtent.cy = static_cast<LONG>(extent[1]);
  m_bRequiresSave = false;
  FireViewChange();
  return S_OK;
}

// Writes the fields one at a time in the order Load reads them. A failed write may leave a partial
// stream, but the dirty flag is then untouched, because it is cleared only after the loop.
HRESULT Czemriktamctrl::Save(LPSTREAM pStm, BOOL fClearDirty) {
  if (pStm == nullptr) return E_POINTER;
  const DWORD data[3] = {kPersistVersion, static_cast<DWORD>(m_sizeExtent.cx),
                         static_cast<DWORD>(m_sizeExtent.cy)};
  for (const DWORD& field : data) {
    const HRESULT hr = pStm->Write(&field, sizeof field, nullptr);
    if (FAILED(hr)) return hr;
  }
  if (fClearDirty) m_bRequiresSave = false;
  return S_OK;
}

HRESULT Czemriktamctrl::GetSizeMax(ULARGE_INTEGER* pCbSize) {
  if (pCbSize == nullptr) return E_POINTER;
  // Must stay equal to what Save writes: 3 * 4 = 12 bytes.
  pCbSize->QuadPart = 3 * sizeof(DWORD);
  return S_OK;
}

HRESULT Czemriktamctrl::InitNew() {
  m_bRequiresSave = false;
  return S_OK;
}

HRESULT Czemriktamctrl::InitNew(IStorage*) { return InitNew(); }

HRESULT Czemriktamctrl::Load(IStorage* pStg) {
  if (pStg == nullptr) return E_POINTER;
  ComPtr<IStream> stream;
  // The stream name has to match the one Save creates; structured storage requires exclusive
  // sharing when a stream is opened.
  const HRESULT hr = pStg->OpenStream(ZW("Contents"), nullptr, STGM_DIRECT | STGM_SHARE_EXCLUSIVE,
                                      0, stream.Receive());
  if (FAILED(hr)) return hr;
  return Load(stream.Get());
}

HRESULT Czemriktamctrl::Save(IStorage* pStgSave, BOOL) {
  if (pStgSave == nullptr) return E_POINTER;
  ComPtr<IStream> stream;
  // STGM_CREATE replaces a stream of this name left by an earlier save.
  const HRESULT hr = pStgSave->CreateStream(
      ZW("Contents"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, stream.Receive());
  if (FAILED(hr)) return hr;
  return Save(stream.Get(), TRUE);
}

HRESULT Czemriktamctrl::SaveCompleted(IStorage*) { return S_OK; }

// The storage methods above hold their stream only in a local pointer, so there is nothing to let
// go of here.
HRESULT Czemriktamctrl::HandsOffStorage() { return S_OK; }

HRESULT Czemriktamctrl::GetPages(CAUUID* pPages) {
  if (pPages == nullptr) return E_POINTER;
  // Both properties ("_cx", "_cy") name no page.
  pPages->cElems = 0;
  pPages->pElems = nullptr;
  return S_OK;
}
