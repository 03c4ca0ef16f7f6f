// The certificates of a store folder as a scan keeps them, and the folder's index: per file name,
// the status of the file when it was read, the certificate it held and that certificate's serial
// number, so that a new process takes an unchanged file from the index after one stat. The index
// is only a hint: an entry stands for its file exactly while the file keeps that status, as in
// the per-process cache; an index that cannot be read in full is ignored, and a certificate of it
// that does not decode is taken from its file, as a process without the index would take it.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/base/file_stamp.h"
#include "platform/host/crypt32/cert_internal.h"

namespace zmr_host {

class IndexFile;

// A certificate of a store folder. Read from its file it is decoded at once, which tells that it
// is one; taken from the index it is read and decoded when first needed: a process that selects
// one certificate of a large store by its serial reads and decodes that one.
class FolderCert {
 public:
  explicit FolderCert(std::shared_ptr<const CertData> data);
  // The entry of index for the file name of dir, whose status was stamp; serial points into the
  // index's table.
  FolderCert(std::shared_ptr<const IndexFile> index, std::uint64_t derOffset, size_t derSize,
             const BYTE* serial, size_t serialSize, const FileStamp& stamp,
             std::shared_ptr<const std::string> dir, std::string name);
  FolderCert(const FolderCert&) = delete;
  FolderCert& operator=(const FolderCert&) = delete;

  // The serial number's content octets, most significant first, as the DER holds them.
  const BYTE* SerialBytes() const { return serial_; }
  size_t SerialSize() const { return serialSize_; }

  // The certificate if it has been decoded (one read from its file always has); null before.
  const CertData* Decoded() const {
    return index_ == nullptr || decoded_.load(std::memory_order_acquire) ? data_.get() : nullptr;
  }
  // The bytes the index holds for it, read into *scratch; null when they cannot be read or it did
  // not come from the index.
  const BYTE* IndexedDer(std::vector<BYTE>* scratch) const;
  size_t IndexedSize() const { return derSize_; }

  // The decoded certificate; null when neither the index nor the file holds it any more.
  // Throws std::bad_alloc.
  const CertData* Data() const;

 private:
  std::shared_ptr<const CertData> Decode() const;

  const BYTE* serial_ = nullptr;
  size_t serialSize_ = 0;
  std::shared_ptr<const IndexFile> index_;  // null for a certificate read from its file
  std::uint64_t derOffset_ = 0;
  size_t derSize_ = 0;
  FileStamp stamp_;
  std::shared_ptr<const std::string> dir_;
  std::string name_;
  mutable std::once_flag once_;
  mutable std::shared_ptr<const CertData> data_;
  mutable std::atomic<bool> decoded_{false};  // data_ is final
};

using CachedFile = FileCacheEntry<std::shared_ptr<const FolderCert>>;  // null: no certificate

// Whether a folder entry of this name is a certificate file of the store: *.cer or *.crt, any
// case, not hidden.
bool CertExtension(const std::string& name);

// Decodes the bytes of a store file, DER or PEM, as the certificate of path; null when they are
// no certificate.
std::shared_ptr<CertData> DecodeFileBytes(const std::string& path, const std::string& bytes);

// What the index says of the folder itself: when complete, its entries are every certificate file
// the folder held while it had this status, which it had since well before it was listed, so
// that while the folder keeps it (any entry added, removed or renamed changes it) its list of
// names need not be read again.
struct FolderListing {
  bool complete = false;
  FileStamp stamp;
  bool operator==(const FolderListing& o) const {
    return complete == o.complete && (!complete || stamp == o.stamp);
  }
};

// Fills files and *listing from the index at path, the certificates named as files of dir; an
// index that cannot be read in full adds nothing.
void LoadIndex(const std::string& path, const std::string& dir,
               std::map<std::string, CachedFile>* files, FolderListing* listing);

// Writes the settled entries to a new file and puts it in the place of the index at once.
void SaveIndex(const std::string& path, const std::map<std::string, CachedFile>& files,
               const FolderListing& listing);

}  // namespace zmr_host
