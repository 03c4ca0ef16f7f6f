// The certificates of a store folder as a scan keeps them, and the folder's index: per file name,
// the status of the file when it was read and the certificate it held, so that a new process
// takes an unchanged file from the index after one stat. The index is only a hint: an entry
// stands for its file exactly while the file keeps that status, as in the per-process cache, and
// an index that cannot be read in full, or holds anything that is not a certificate, is ignored.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host/base/file_stamp.h"
#include "platform/host/crypt32/cert_internal.h"

namespace zmr_host {

// A certificate of a store folder. Read from its file it is decoded at once, which tells that it
// is one; taken from the index it is decoded when first needed, from the index's bytes: a process
// that selects one certificate of a large store decodes that one.
class FolderCert {
 public:
  explicit FolderCert(std::shared_ptr<const CertData> data);
  // Bytes of block that IsCertificate took, with the serial's content octets where it found them.
  // Named as the file name of dir.
  FolderCert(std::shared_ptr<const BYTE[]> block, const BYTE* der, size_t n, size_t serialOffset,
             size_t serialSize, std::shared_ptr<const std::string> dir, std::string name);
  FolderCert(const FolderCert&) = delete;
  FolderCert& operator=(const FolderCert&) = delete;

  const BYTE* Der() const { return der_; }
  size_t DerSize() const { return derSize_; }
  // The serial number's content octets, most significant first, as the DER holds them.
  const BYTE* SerialBytes() const { return der_ + serialOffset_; }
  size_t SerialSize() const { return serialSize_; }

  // The decoded certificate; null only when its bytes no longer decode as they did when they were
  // taken. Throws std::bad_alloc.
  const CertData* Data() const;

 private:
  const BYTE* der_ = nullptr;
  size_t derSize_ = 0;
  size_t serialOffset_ = 0;
  size_t serialSize_ = 0;
  std::shared_ptr<const BYTE[]> block_;
  std::shared_ptr<const std::string> dir_;
  std::string name_;
  bool lazy_ = false;
  mutable std::once_flag once_;
  mutable std::shared_ptr<const CertData> data_;
};

using CachedFile = FileCacheEntry<std::shared_ptr<const FolderCert>>;  // null: no certificate

// Fills files from the index at path, the certificates named as files of dir; an index that
// cannot be read in full or is not all certificates adds nothing.
void LoadIndex(const std::string& path, const std::string& dir,
               std::map<std::string, CachedFile>* files);

// Writes the settled entries to a new file and puts it in the place of the index at once.
void SaveIndex(const std::string& path, const std::map<std::string, CachedFile>& files);

}  // namespace zmr_host
