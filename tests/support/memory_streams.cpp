// A stream's bytes are shared by its clones and by every stream opened on the same storage
// element, as a storage's streams are on Windows.
#include "tests/support/memory_streams.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/base/utf.h"

namespace {

using Bytes = std::shared_ptr<std::vector<BYTE>>;

// Reference counting shared by the stand-in objects (single interface each).
template <typename Interface>
class RefCounted : public Interface {
 public:
  // Release deletes through a RefCounted pointer, so this destructor must be virtual for the
  // members of the derived class to be destroyed too.
  virtual ~RefCounted() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_ref; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is copied out first because m_ref no longer exists once the object has deleted
    // itself.
    const ULONG n = --m_ref;
    if (n == 0) delete this;
    return n;
  }

 protected:
  // Common body of each class's QueryInterface: the class passes the ids it answers to, and the
  // same pointer serves for all of them because each is the Interface itself or one of its bases.
  // A match adds a reference that the caller must release; no match nulls the output.
  HRESULT Answer(REFIID riid, void** ppv, std::initializer_list<const IID*> iids) {
    if (ppv == nullptr) return E_POINTER;
    for (const IID* iid : iids) {
      if (IsEqualGUID(riid, *iid)) {
        *ppv = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
      }
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

 private:
  // Starts at 1, so a new object already carries its creator's reference; the functions below hand
  // that reference out through their out parameter without calling AddRef. The count is a plain
  // integer, not an atomic one, so an object must not be shared between threads.
  ULONG m_ref = 1;
};

// Returns a copy from the COM task allocator, as the receiver of a STATSTG frees pwcsName with
// CoTaskMemFree. One extra OLECHAR holds the terminator: the name "ab" takes three. Null means the
// allocation failed, which both Stat callers turn into E_OUTOFMEMORY.
LPOLESTR CopyName(const std::u16string& name) {
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
  if (out != nullptr) {
    std::memcpy(out, name.data(), name.size() * sizeof(OLECHAR));
    out[name.size()] = 0;
  }
  return out;
}

// A cursor over a shared byte vector: the contents belong to all holders of the vector, while the
// position belongs to this object alone. A write or resize through one stream is therefore seen at
// once by the others on the same vector.
class MemoryStream : public RefCounted<IStream> {
 public:
  explicit MemoryStream(Bytes bytes, std::u16string name = u"")
      : m_bytes(std::move(bytes)), m_name(std::move(name)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, ppv, {&IID_IUnknown, &IID_ISequentialStream, &IID_IStream});
  }
  // Reading at or past the end is not an error: it returns S_OK with a count of 0, so callers must
  // look at the count. With 10 bytes, position 8 and cb 5, n is 2 and the position becomes 10.
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
    const std::size_t size = m_bytes->size();
    const std::size_t n = m_pos >= size ? 0 : std::min<std::size_t>(cb, size - m_pos);
    if (n != 0) std::memcpy(pv, m_bytes->data() + m_pos, n);
    m_pos += n;
    if (pcbRead != nullptr) *pcbRead = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
    // Growth comes before the copy, and data() is taken afterwards, because resize may move the
    // buffer. If the position was past the end, the gap is filled with zeros: 4 bytes, position 6
    // and cb 2 give 8 bytes, with bytes 4 and 5 zero.
    if (m_pos + cb > m_bytes->size()) m_bytes->resize(m_pos + cb);
    if (cb != 0) std::memcpy(m_bytes->data() + m_pos, pv, cb);
    m_pos += cb;
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* newPos) override {
    LONGLONG base = 0;
    switch (origin) {
      case STREAM_SEEK_SET:
        base = 0;
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<LONGLONG>(m_pos);
        break;
      case STREAM_SEEK_END:
        base = static_cast<LONGLONG>(m_bytes->size());
        break;
      default:
        return STG_E_INVALIDFUNCTION;
    }
    // The target may lie past the end; the vector is not grown here, only by a later write. A
    // target before the start is refused and leaves the position as it was.
    const LONGLONG target = base + move.QuadPart;
    if (target < 0) return STG_E_INVALIDFUNCTION;
    m_pos = static_cast<std::size_t>(target);
    if (newPos != nullptr) newPos->QuadPart = static_cast<ULONGLONG>(target);
    return S_OK;
  }
  // The position is left alone, so after a cut it can lie past the end, where Read returns
  // nothing. Sizes above 0x7FFFFFFF are refused before any allocation is tried.
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > 0x7FFFFFFFu) return STG_E_MEDIUMFULL;
    m_bytes->resize(static_cast<std::size_t>(size.QuadPart));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) override {
    if (dest == nullptr) return STG_E_INVALIDPOINTER;
    const std::size_t size = m_bytes->size();
    // A cb larger than what remains, such as the largest 64-bit value, simply means "to the end".
    // The comparison is made in 64 bits, before narrowing to size_t.
    const std::size_t n =
        m_pos >= size ? 0
                      : static_cast<std::size_t>(std::min<ULONGLONG>(cb.QuadPart, size - m_pos));
    // The data goes through a separate buffer because dest may be a stream on the same vector,
    // whose Write could resize it and invalidate pointers into it.
    std::vector<BYTE> chunk(m_bytes->begin() + static_cast<std::ptrdiff_t>(m_pos),
                            m_bytes->begin() + static_cast<std::ptrdiff_t>(m_pos + n));
    // The source moves on before the write, so it has advanced by n even when dest reports a
    // failure; that failure is the result returned.
    m_pos += n;
    ULONG written = 0;
    const HRESULT hr = dest->Write(chunk.data(), static_cast<ULONG>(n), &written);
    if (pcbRead != nullptr) pcbRead->QuadPart = n;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = written;
    return hr;
  }
  // Writes go straight into the shared vector, so there is nothing pending to commit, and Revert
  // undoes nothing.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flag) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = m_bytes->size();
    stat->grfMode = STGM_READWRITE;
    // The name is allocated only when asked for, and then the caller owns it. With STATFLAG_NONAME
    // pwcsName stays null from the reset above.
    if (flag != STATFLAG_NONAME) {
      stat->pwcsName = CopyName(m_name);
      if (stat->pwcsName == nullptr) return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
    if (out == nullptr) return STG_E_INVALIDPOINTER;
    // The clone shares the bytes but gets its own position, which starts at this stream's current
    // one and moves separately from then on.
    auto* clone = new MemoryStream(m_bytes, m_name);
    clone->m_pos = m_pos;
    *out = clone;
    return S_OK;
  }

 private:
  // Never null: each creator passes a live vector, so the methods use it unchecked. Shared
  // ownership keeps the bytes alive after their element is destroyed or replaced.
  Bytes m_bytes;
  std::u16string m_name;
  std::size_t m_pos = 0;
};

// Declared ahead because a storage holds references to its children, which are of the same type.
struct StorageData;
using StorageRef = std::shared_ptr<StorageData>;

// Element names compare without regard to case, as compound files compare them.
struct NameLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    // Only a to z are folded; other letters compare by code unit. "Data" and "DATA" are thus one
    // key, as neither is less than the other.
    auto fold = [](char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char16_t x, char16_t y) { return fold(x) < fold(y); });
  }
};

// The contents of one storage level, apart from the MemoryStorage objects that open it. A name may
// be in streams or in storages but not both, which the create and rename methods check, since the
// maps cannot.
struct StorageData {
  std::map<std::u16string, Bytes, NameLess> streams;
  std::map<std::u16string, StorageRef, NameLess> storages;
  CLSID clsid = CLSID_NULL;
  DWORD stateBits = 0;
};

std::u16string Name(const OLECHAR* name) { return std::u16string(name, ZmrHostWcslen(name)); }

// Deep copy: each stream gets a new vector and each substorage a new tree, so later writes on
// either side don't show on the other. Elements already in the target stay unless the source has
// one of the same name and kind; such a substorage is replaced whole, not merged.
void CopyData(const StorageData& from, StorageData* to) {
  for (const auto& [name, bytes] : from.streams) {
    to->streams[name] = std::make_shared<std::vector<BYTE>>(*bytes);
  }
  for (const auto& [name, sub] : from.storages) {
    auto copy = std::make_shared<StorageData>();
    CopyData(*sub, copy.get());
    to->storages[name] = copy;
  }
  to->clsid = from.clsid;
}

// A handle on a StorageData. Handles opened on the same element share it, so a change through one
// shows in the others, and the data outlives the handle as long as its parent or another handle
// holds it.
class MemoryStorage : public RefCounted<IStorage> {
 public:
  MemoryStorage(StorageRef data, std::u16string name)
      : m_data(std::move(data)), m_name(std::move(name)) {}

  StorageData& Data() { return *m_data; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, ppv, {&IID_IUnknown, &IID_IStorage});
  }
  HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR* name, DWORD mode, DWORD, DWORD,
                                         IStream** out) override {
    if (name == nullptr || out == nullptr) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    const std::u16string key = Name(name);
    // Both maps are checked, as a stream and a storage may not share a name. Without STGM_CREATE a
    // taken name is an error that changes nothing; with it, a storage of that name is dropped
    // here.
    if (m_data->storages.count(key) != 0 || m_data->streams.count(key) != 0) {
      if ((mode & STGM_CREATE) == 0) return STG_E_FILEALREADYEXISTS;
      m_data->storages.erase(key);
    }
    auto bytes = std::make_shared<std::vector<BYTE>>();
    // An existing stream is replaced by a new vector rather than emptied, so streams still open on
    // the old one keep the old bytes and don't see the new ones.
    m_data->streams[key] = bytes;
    *out = new MemoryStream(bytes, key);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR* name, void*, DWORD, DWORD,
                                       IStream** out) override {
    if (name == nullptr || out == nullptr) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    // The new stream starts at position 0 on the element's own bytes and takes the stored spelling
    // of the name: create "Data", open "DATA", and Stat reports "Data".
    auto it = m_data->streams.find(Name(name));
    if (it == m_data->streams.end()) return STG_E_FILENOTFOUND;
    *out = new MemoryStream(it->second, it->first);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR* name, DWORD mode, DWORD, DWORD,
                                          IStorage** out) override {
    if (name == nullptr || out == nullptr) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    const std::u16string key = Name(name);
    // Mirrors CreateStream: with STGM_CREATE a stream of that name is removed, and a storage of
    // that name is swapped for an empty one while handles on the old one keep its contents.
    if (m_data->storages.count(key) != 0 || m_data->streams.count(key) != 0) {
      if ((mode & STGM_CREATE) == 0) return STG_E_FILEALREADYEXISTS;
      m_data->streams.erase(key);
    }
    auto sub = std::make_shared<StorageData>();
    m_data->storages[key] = sub;
    *out = new MemoryStorage(sub, key);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR* name, IStorage*, DWORD, SNB, DWORD,
                                        IStorage** out) override {
    if (name == nullptr || out == nullptr) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    auto it = m_data->storages.find(Name(name));
    if (it == m_data->storages.end()) return STG_E_FILENOTFOUND;
    *out = new MemoryStorage(it->second, it->first);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(DWORD, const IID*, SNB, IStorage* dest) override {
    // The copy works on StorageData directly, so dest must be a MemoryStorage; the cast gives null
    // for a null pointer or another implementation. The exclusion arguments are ignored and the
    // whole tree is copied.
    auto* target = dynamic_cast<MemoryStorage*>(dest);
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    CopyData(*m_data, &target->Data());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*,
                                          DWORD) override {
    return STG_E_UNIMPLEMENTEDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** out) override {
    if (out != nullptr) *out = nullptr;
    return STG_E_UNIMPLEMENTEDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR* name) override {
    if (name == nullptr) return STG_E_INVALIDPOINTER;
    const std::u16string key = Name(name);
    // The name can be in either map, so both are tried and the number of removals added up; 0
    // means it was in neither. Streams and storages already open on the element keep working on
    // their data.
    if (m_data->streams.erase(key) + m_data->storages.erase(key) == 0) return STG_E_FILENOTFOUND;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override {
    if (oldName == nullptr || newName == nullptr) return STG_E_INVALIDPOINTER;
    const std::u16string from = Name(oldName);
    const std::u16string to = Name(newName);
    if (m_data->streams.count(to) != 0 || m_data->storages.count(to) != 0) {
      return STG_E_FILEALREADYEXISTS;
    }
    if (auto it = m_data->streams.find(from); it != m_data->streams.end()) {
      // The reference is taken before the erase, which ends the iterator and could otherwise free
      // the bytes. The same vector is filed under the new name, so open streams stay connected to
      // the element, though they go on reporting the old name.
      Bytes bytes = it->second;
      m_data->streams.erase(it);
      m_data->streams[to] = bytes;
      return S_OK;
    }
    if (auto it = m_data->storages.find(from); it != m_data->storages.end()) {
      StorageRef sub = it->second;
      m_data->storages.erase(it);
      m_data->storages[to] = sub;
      return S_OK;
    }
    return STG_E_FILENOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*,
                                            const FILETIME*) override {
    return S_OK;  // the memory storage keeps no times
  }
  HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) override {
    m_data->clsid = clsid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetStateBits(DWORD bits, DWORD mask) override {
    // Only the bits set in mask change. State 5 with bits 2 and mask 3 keeps 4, takes 2 and
    // becomes 6.
    m_data->stateBits = (m_data->stateBits & ~mask) | (bits & mask);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flag) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STORAGE;
    stat->grfMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    stat->clsid = m_data->clsid;
    stat->grfStateBits = m_data->stateBits;
    if (flag != STATFLAG_NONAME) {
      stat->pwcsName = CopyName(m_name);
      if (stat->pwcsName == nullptr) return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  StorageRef m_data;
  std::u16string m_name;
};

// Holds two independent things: a plain byte array for ReadAt and WriteAt, and the root of a
// storage tree for the Stg functions below. The tree is not serialised into the array, so storage
// contents don't appear in ReadAt or in the size from Stat.
class MemoryLockBytes : public RefCounted<ILockBytes> {
 public:
  // The root exists from the start, so a storage can be opened on new lock bytes without being
  // created first; it is then empty.
  MemoryLockBytes() : m_storage(std::make_shared<StorageData>()) {}

  StorageRef Storage() const { return m_storage; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, ppv, {&IID_IUnknown, &IID_ILockBytes});
  }
  HRESULT STDMETHODCALLTYPE ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb,
                                   ULONG* pcbRead) override {
    if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
    const std::size_t size = m_bytes.size();
    const std::size_t pos = static_cast<std::size_t>(offset.QuadPart);
    // A read that crosses the end is cut short and still succeeds, as in MemoryStream::Read.
    const std::size_t n = pos >= size ? 0 : std::min<std::size_t>(cb, size - pos);
    if (n != 0) std::memcpy(pv, m_bytes.data() + pos, n);
    if (pcbRead != nullptr) *pcbRead = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE WriteAt(ULARGE_INTEGER offset, const void* pv, ULONG cb,
                                    ULONG* pcbWritten) override {
    if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
    const std::size_t pos = static_cast<std::size_t>(offset.QuadPart);
    // Writing past the end grows the array and leaves zeros in the gap.
    if (pos + cb > m_bytes.size()) m_bytes.resize(pos + cb);
    if (cb != 0) std::memcpy(m_bytes.data() + pos, pv, cb);
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Flush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER cb) override {
    m_bytes.resize(static_cast<std::size_t>(cb.QuadPart));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = 3;  // STGTY_LOCKBYTES
    stat->cbSize.QuadPart = m_bytes.size();
    return S_OK;
  }

 private:
  std::vector<BYTE> m_bytes;
  StorageRef m_storage;
};

}  // namespace

// The bytes live in a vector, not in a global memory block, so a caller's own handle is refused
// and only null is accepted. The caller receives the single reference to an empty stream.
HRESULT CreateStreamOnHGlobal(void* hGlobal, BOOL, LPSTREAM* ppstm) {
  if (ppstm == nullptr) return E_INVALIDARG;
  *ppstm = nullptr;
  if (hGlobal != nullptr) return E_INVALIDARG;
  *ppstm = new MemoryStream(std::make_shared<std::vector<BYTE>>());
  return S_OK;
}

// Refuses a caller's handle for the same reason as CreateStreamOnHGlobal.
HRESULT CreateILockBytesOnHGlobal(void* hGlobal, BOOL, ILockBytes** pplkbyt) {
  if (pplkbyt == nullptr) return E_INVALIDARG;
  *pplkbyt = nullptr;
  if (hGlobal != nullptr) return E_INVALIDARG;
  *pplkbyt = new MemoryLockBytes();
  return S_OK;
}

// Accepts only lock bytes made by CreateILockBytesOnHGlobal, since the tree hangs on that class;
// null or another implementation fails the cast. The existing root is cleared in place rather than
// replaced, so root storages opened earlier on the same lock bytes become empty as well.
HRESULT StgCreateDocfileOnILockBytes(ILockBytes* plkbyt, DWORD, DWORD, IStorage** ppstgOpen) {
  if (ppstgOpen == nullptr) return STG_E_INVALIDPOINTER;
  *ppstgOpen = nullptr;
  auto* bytes = dynamic_cast<MemoryLockBytes*>(plkbyt);
  if (bytes == nullptr) return STG_E_INVALIDPARAMETER;
  *bytes->Storage() = StorageData{};
  *ppstgOpen = new MemoryStorage(bytes->Storage(), u"");
  return S_OK;
}

// Like the create function but without the clearing, so it shows what earlier root storages on
// these lock bytes left behind. The returned storage shares ownership of the tree and stays usable
// after the lock bytes are released.
HRESULT StgOpenStorageOnILockBytes(ILockBytes* plkbyt, IStorage*, DWORD, SNB, DWORD,
                                   IStorage** ppstgOpen) {
  if (ppstgOpen == nullptr) return STG_E_INVALIDPOINTER;
  *ppstgOpen = nullptr;
  auto* bytes = dynamic_cast<MemoryLockBytes*>(plkbyt);
  if (bytes == nullptr) return STG_E_INVALIDPARAMETER;
  *ppstgOpen = new MemoryStorage(bytes->Storage(), u"");
  return S_OK;
}
