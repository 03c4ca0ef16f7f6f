#include "messages/file_digest.h"

#include <cstring>
#include <memory>
#include <new>

#include "encoding/base64.h"
#include "encoding/text_conv.h"
#include "interface/method_frame.h"
#include "platform/scoped_handle.h"
#include "platform/try_allocate.h"

namespace {

constexpr std::int32_t kDigestBufferSize = 128;  // raw digest; SHA-1 needs 20
constexpr std::int32_t kTextBufferSize = 256;    // its Base64 text and terminator
constexpr int kWideBufferUnits = 256;

// Fills the chunk as far as the file allows, so that a short read is followed by more reads and
// never taken for the end. Returns the bytes in the chunk (fewer than its size only at the end),
// or -1000 when a read fails.
std::int32_t FillChunk(FileReader& file, BYTE* chunk) {
  std::int32_t filled = 0;
  while (filled < kDigestChunkSize) {
    std::size_t got =
        file.Read(chunk + filled, static_cast<std::size_t>(kDigestChunkSize - filled));
    if (got == 0) break;
    filled += static_cast<std::int32_t>(got);
  }
  if (file.Failed()) return -ZMR_E_FILE_OPEN;
  return filled;
}

}  // namespace

std::int32_t DigestFileSha1(FileReader& file, BYTE* output, std::int32_t outputSize) {
  std::unique_ptr<unsigned char[]> chunk = TryAllocate(kDigestChunkSize);
  if (!chunk) return -ZMR_E_NO_MEMORY;

  // The first chunk is read before any provider is opened, so that an empty file is reported as
  // such whatever the provider would do.
  std::int32_t filled = FillChunk(file, chunk.get());
  if (filled < 0) return filled;
  if (filled == 0) return -ZMR_E_FILE_EMPTY;

  ScopedHCRYPTPROV provider;
  if (!CryptAcquireContextW(provider.Receive(), nullptr, nullptr, PROV_RSA_FULL, 0)) {
    provider.Release();  // a failed call hands us nothing to release
    // The current user may have no default container yet: create it.
    if (!CryptAcquireContextW(provider.Receive(), nullptr, nullptr, PROV_RSA_FULL,
                              CRYPT_NEWKEYSET)) {
      provider.Release();
      return -ZMR_E_PROVIDER;
    }
  }

  ScopedHCRYPTHASH hash;
  if (!CryptCreateHash(provider.Get(), CALG_SHA1, 0, 0, hash.Receive())) {
    hash.Release();
    return -ZMR_E_HASH_CREATE;
  }

  while (filled > 0) {
    if (!CryptHashData(hash.Get(), chunk.get(), static_cast<DWORD>(filled), 0)) {
      return -ZMR_E_HASH_DATA;
    }
    if (filled < kDigestChunkSize) break;  // that chunk ended at the end of the file
    filled = FillChunk(file, chunk.get());
    if (filled < 0) return filled;
  }

  DWORD length = 0;
  if (!CryptGetHashParam(hash.Get(), HP_HASHVAL, nullptr, &length, 0)) return -ZMR_E_HASH_VALUE;
  std::unique_ptr<unsigned char[]> value = TryAllocate(length);
  if (!value) return -ZMR_E_NO_MEMORY;
  if (!CryptGetHashParam(hash.Get(), HP_HASHVAL, value.get(), &length, 0)) {
    return -ZMR_E_HASH_VALUE;
  }
  if (length > static_cast<DWORD>(outputSize)) return -ZMR_E_TOO_LARGE;

  std::memset(output, 0, static_cast<std::size_t>(outputSize));
  std::memcpy(output, value.get(), length);
  SignState.nLastError = ZMR_OK;
  return static_cast<std::int32_t>(length);
}

HRESULT Zmr_CreatHash(BSTR filename, VARIANT* ret) {
  return RunBstrMethod(ret, [filename]() -> ScopedBstr {
    ScopedBstr result;
    if (filename == nullptr || filename[0] == 0) {
      SignState.nLastError = ZMR_E_MISSING;
      return result;
    }
    // A NUL unit inside the name would cut it to the name of another file.
    UINT units = SysStringLen(filename);
    for (UINT i = 0; i < units; ++i) {
      if (filename[i] == 0) {
        SignState.nLastError = ZMR_E_FILE_OPEN;
        return result;
      }
    }

    FileReader file;
    if (file.Open(filename) != FileReader::OpenStatus::ok) {
      SignState.nLastError = ZMR_E_FILE_OPEN;
      return result;
    }

    BYTE digest[kDigestBufferSize] = {};
    std::int32_t length = DigestFileSha1(file, digest, kDigestBufferSize);
    file.Close();
    if (length < 0) {
      SignState.nLastError = -length;
      return result;
    }

    char text[kTextBufferSize] = {};
    if (Base64Encode(text, kTextBufferSize, digest, length) < 0) {
      SignState.nLastError = ZMR_E_BASE64_OUT;
      return result;
    }
    WCHAR wide[kWideBufferUnits] = {};
    result.Reset(WidenUtf8(text, wide, kWideBufferUnits));
    if (result.Get() == nullptr) {
      SignState.nLastError = ZMR_E_WIDEN;
      return result;
    }
    SignState.nLastError = ZMR_OK;
    return result;
  });
}
