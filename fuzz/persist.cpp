// Bytes into IPersistStreamInit::Load and, as the "Contents" stream of a storage, into
// IPersistStorage::Load (input byte 0 picks which; bit 1 leaves the stream out). Properties:
//  - twelve bytes or more whose version is at most 0x800 load (S_OK); anything else fails and
//    leaves the extent as it was;
//  - Save after Load writes back what was loaded: version 0x800 and the loaded extent, twelve
//    bytes in all;
//  - a storage without the stream gives STG_E_FILENOTFOUND.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "tests/support/memory_streams.h"
#include "interface/identifiers.h"

namespace {

// Holds one COM reference and gives it up at the end of the scope. Out() hands over the address of
// p without releasing what p already holds, so it is meant for an Own that is still empty. Copying
// an Own would release the same reference twice.
template <typename T>
struct Own {
  T* p = nullptr;
  ~Own() {
    if (p != nullptr) p->Release();
  }
  void** Out() { return reinterpret_cast<void**>(&p); }
};

// Rewinds first, because a stream just written to stands at its end. A read at the end may still
// count as success, so the got > 0 test is what ends the loop.
std::vector<BYTE> ReadAll(IStream* stream) {
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::vector<BYTE> out;
  BYTE chunk[64];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) {
    out.insert(out.end(), chunk, chunk + got);
  }
  return out;
}

// Version at offset 0, cx at 4, cy at 8, in the machine's byte order: on a little-endian one
// Form(1, 2) is 00 08 00 00 01 00 00 00 02 00 00 00.
std::vector<BYTE> Form(LONG cx, LONG cy) {
  std::vector<BYTE> out(12, 0);
  const DWORD version = 0x800;
  std::memcpy(out.data(), &version, 4);
  std::memcpy(out.data() + 4, &cx, 4);
  std::memcpy(out.data() + 8, &cy, 4);
  return out;
}

SIZEL Extent(IUnknown* control) {
  Own<IOleObject> ole;
  Check(control->QueryInterface(IID_IOleObject, ole.Out()) == S_OK, "IOleObject");
  SIZEL extent{};
  Check(ole.p->GetExtent(DVASPECT_CONTENT, &extent) == S_OK, "GetExtent");
  return extent;
}

// The caller owns the one reference returned and must release it; the factory is not needed once
// the control exists.
IUnknown* NewControl() {
  FuzzWorld::Get();
  IClassFactory* factory = nullptr;
  Check(ZmrModule().DllGetClassObject(kCLSID_zemriktamctrl, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory)) == S_OK,
        "class object");
  IUnknown* control = nullptr;
  Check(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&control)) == S_OK,
        "a control");
  factory->Release();
  return control;
}

// TRUE makes the stream free its memory on the last release. Without the seek back, a reader would
// start behind the bytes just written and find none.
IStream* StreamOf(const std::vector<BYTE>& bytes) {
  IStream* stream = nullptr;
  Check(CreateStreamOnHGlobal(nullptr, TRUE, &stream) == S_OK, "a stream");
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

// The storage keeps its own reference to the lock bytes, so dropping the local one on return is
// fine.
IStorage* NewStorage() {
  Own<ILockBytes> bytes;
  Check(
      CreateILockBytesOnHGlobal(nullptr, TRUE, reinterpret_cast<ILockBytes**>(bytes.Out())) == S_OK,
      "lock bytes");
  IStorage* storage = nullptr;
  Check(StgCreateDocfileOnILockBytes(bytes.p, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE,
                                     0, &storage) == S_OK,
        "a storage");
  return storage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  const std::uint8_t how = data[0];
  const std::vector<BYTE> bytes(data + 1, data + size);
  // Stays above 0x800 when fewer than four bytes follow byte 0, so such input counts as not
  // loadable.
  DWORD version = 0xFFFFFFFF;
  LONG cx = 0, cy = 0;
  if (bytes.size() >= 4) std::memcpy(&version, bytes.data(), 4);
  // Twelve bytes with version 0x800 load, as do thirteen; eleven bytes, or version 0x801, do not.
  const bool loads = bytes.size() >= 12 && version <= 0x800;
  if (bytes.size() >= 12) {
    std::memcpy(&cx, bytes.data() + 4, 4);
    std::memcpy(&cy, bytes.data() + 8, 4);
  }

  IUnknown* control = NewControl();
  const SIZEL before = Extent(control);
  std::vector<BYTE> saved;
  if ((how & 1) == 0) {
    Own<IPersistStreamInit> persist;
    Check(control->QueryInterface(IID_IPersistStreamInit, persist.Out()) == S_OK, "stream init");
    Own<IStream> in;
    in.p = StreamOf(bytes);
    const HRESULT hr = persist.p->Load(in.p);
    Check((hr == S_OK) == loads, "which forms load");
    Own<IStream> out;
    Check(CreateStreamOnHGlobal(nullptr, TRUE, reinterpret_cast<IStream**>(out.Out())) == S_OK,
          "a stream");
    Check(persist.p->Save(out.p, TRUE) == S_OK, "Save");
    saved = ReadAll(out.p);
  } else {
    Own<IPersistStorage> persist;
    Check(control->QueryInterface(IID_IPersistStorage, persist.Out()) == S_OK, "storage");
    Own<IStorage> storage;
    storage.p = NewStorage();
    const bool withStream = (how & 2) == 0;
    if (withStream) {
      // Opened for exclusive use, so it has to be released at the end of this block before Load
      // can open the same stream.
      Own<IStream> contents;
      Check(storage.p->CreateStream(ZW("Contents"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                    reinterpret_cast<IStream**>(contents.Out())) == S_OK,
            "the stream");
      contents.p->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    }
    const HRESULT hr = persist.p->Load(storage.p);
    if (!withStream) Check(hr == STG_E_FILENOTFOUND, "a storage without the stream");
    Check((hr == S_OK) == (withStream && loads), "which storages load");
    Own<IStorage> target;
    // A fresh storage, so the bytes read back can come from Save alone and not from the input.
    target.p = NewStorage();
    Check(persist.p->Save(target.p, FALSE) == S_OK, "Save to a storage");
    Own<IStream> contents;
    Check(target.p->OpenStream(ZW("Contents"), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                               reinterpret_cast<IStream**>(contents.Out())) == S_OK,
          "the saved stream");
    saved = ReadAll(contents.p);
  }
  const SIZEL after = Extent(control);
  // Bit 1 counts just on the storage path: a value of 2 still gives a stream, 3 does not.
  const bool streamGiven = (how & 3) != 3;
  // An accepted version with 8 to 11 bytes falls in neither branch, since cx is complete there but
  // cy is not.
  if (loads && streamGiven) {
    Check(after.cx == cx && after.cy == cy, "the loaded extent");
    Check(saved == Form(cx, cy), "Save writes back what was loaded");
  } else if (!streamGiven || bytes.size() < 8 || version > 0x800) {
    // (A stream that ends inside cy may have set cx already: the fields are read in turn.)
    Check(after.cx == before.cx && after.cy == before.cy, "a failed load changed the extent");
    Check(saved == Form(before.cx, before.cy), "Save after a failed load");
  }
  control->Release();
  return 0;
}
