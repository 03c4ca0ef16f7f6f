// Shared by the host certificate stand-ins: the DER reader, the decoded certificate that contexts
// share, and the internal calls that fill memory stores. Not part of the platform seam.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/base/win_base.h"
#include "platform/host/crypt32/wincrypt.h"

namespace zmr_host {

// One DER element: tag byte, content, and the whole encoding.
struct DerItem {
  BYTE tag = 0;
  const BYTE* content = nullptr;
  size_t contentLen = 0;
  const BYTE* whole = nullptr;
  size_t wholeLen = 0;
};

// Reads definite-length DER elements one after another (one-byte tags, as X.509 uses).
class DerReader {
 public:
  DerReader(const BYTE* p, size_t n) : p_(p), end_(p + n) {}
  explicit DerReader(const DerItem& item) : DerReader(item.content, item.contentLen) {}
  bool Next(DerItem* item);
  bool Peek(BYTE* tag) const;
  bool AtEnd() const { return p_ == end_; }

 private:
  const BYTE* p_;
  const BYTE* end_;
};

// The dotted form of an OBJECT IDENTIFIER's content octets; empty when malformed.
std::string OidToString(const BYTE* p, size_t n);

// A decoded certificate, immutable once built; CERT_INFO points into its own storage.
struct CertData {
  std::vector<BYTE> der;
  CERT_INFO info{};
  std::vector<BYTE> serialLe;
  std::string sigAlgOid, spkAlgOid;
  std::vector<std::string> extOids;
  std::vector<CERT_EXTENSION> extensions;
  std::string sourcePath;  // the store file it came from, empty otherwise
};

// Decodes DER bytes that must be exactly one X.509 certificate; null when they are not.
std::shared_ptr<CertData> DecodeCertificate(const BYTE* der, size_t n, DWORD* error);

struct Store;

// The host's certificate context. CERT_CONTEXT comes first so that a PCCERT_CONTEXT is the object.
struct Context {
  CERT_CONTEXT cert{};
  std::uint32_t magic = 0;
  std::atomic<int> refs{1};
  std::shared_ptr<const CertData> data;
  Store* store = nullptr;  // holds a reference on the store while the context lives
  size_t index = 0;        // position in the store
};

constexpr std::uint32_t kContextMagic = 0x43455254;  // "CERT"

// The context behind a PCCERT_CONTEXT that this layer made; null for anything else.
Context* ContextOf(PCCERT_CONTEXT p);
// A new context over data with one reference, in store (which it references) or in none.
Context* NewContext(std::shared_ptr<const CertData> data, Store* store, size_t index);

// Store references held by contexts (defined with the stores).
void RetainStore(Store* store);
void ReleaseStore(Store* store);

// A new memory store; CertCloseStore releases it.
HCERTSTORE NewMemoryStore();
// Appends a certificate to a memory store; false with the reason in *error when the bytes are
// not one certificate.
bool AddEncodedToMemoryStore(HCERTSTORE store, const BYTE* der, size_t n, DWORD* error);

// One attribute of a name: its OID and its value as text (unquoted).
struct NameAttr {
  std::string oid;
  std::u16string value;
  bool hex = false;  // the value is an octet string or an unknown type, written as #HEX
  size_t rdn = 0;    // index of its RDN in encoded order
};
// Decodes a DER Name into its attributes in encoded order; false when it is not a Name.
bool DecodeName(const BYTE* p, size_t n, std::vector<NameAttr>* out);
// The name as CertNameToStrW writes it for dwStrType (type and flags); false when it is not a
// Name or the type is unknown.
bool FormatName(const BYTE* p, size_t n, DWORD dwStrType, std::u16string* out);
// Case folding for the case-insensitive subject search (ASCII, Latin-1, Greek, Cyrillic).
char16_t FoldCase(char16_t c);

// Which file a cached decoding came from. A replaced file (another inode) or a rewritten one
// (size, times) is another file.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};
FileStamp StampOf(const struct stat& st);

// A file's bytes with the status of the descriptor they were read through, and a moment taken
// before the file was opened.
struct FileSnapshot {
  FileStamp stamp;
  timespec readAt{};
  std::string bytes;
};
// Reads a regular file of at most limit bytes; false with errno-style *err otherwise (ENOENT when
// it is missing, EINVAL when it is no regular file or too big).
bool ReadSnapshot(const std::string& path, size_t limit, FileSnapshot* out, int* err);

// Whether a file read at readAt can be trusted by its status alone from now on: its times lie
// well before the read, so any later change moves its change time. A younger file may be
// rewritten within one tick of the file system's clock, leaving every time as it was.
bool SettledAt(const FileStamp& stamp, const timespec& readAt);

// A cached decoding of one file: reused while the file keeps its stamp, and while the file is
// young only when its bytes are still the same.
template <typename T>
struct FileCacheEntry {
  FileStamp stamp;
  bool settled = false;
  std::string bytes;  // kept only until the file settles
  T value{};

  // Whether the status just taken confirms the entry without a read.
  bool ConfirmedBy(const struct stat& st) const { return settled && stamp == StampOf(st); }
  // Whether the entry still describes the file just read.
  bool Matches(const FileSnapshot& snap) const {
    return stamp == snap.stamp && (settled || bytes == snap.bytes);
  }
  // Takes the stamp of a read; the bytes go once they are no longer needed.
  void Record(FileSnapshot&& snap) {
    stamp = snap.stamp;
    settled = SettledAt(stamp, snap.readAt);
    if (settled)
      std::string().swap(bytes);
    else
      bytes = std::move(snap.bytes);
  }
};

}  // namespace zmr_host
