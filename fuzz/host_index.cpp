// The host store's index (<root>/cache/MY.index): whatever its bytes, the "MY" store serves the
// files of its folder. Input: the index file's bytes, with two helps, since the files' statuses
// differ from process to process: a 56-byte status in the table whose first eight bytes are
// "STAMP\0\0" and k becomes the real status of fixture path k (0 the folder, 1 to 4 its
// certificate files, then the decoys), and a table hash of 0 becomes the table's real hash. Each
// input is read as a new process reads it: the store's process cache is dropped first.
// Properties:
//  - the store serves, in name order, the certificate of each certificate file of its folder as
//    the file holds it, and nothing else: no file outside the folder, of another extension,
//    hidden, or named by the index but not there;
//  - save where an entry carries its file's real status, as only someone who has read the folder
//    can forge: then the entry stands for the file, which comes out as the entry's certificate or
//    not at all; and an index that lists the folder as complete, with the folder's real status,
//    may leave a file out;
//  - Zmr_SelectCertBySn of a serial hex, and a find by issuer and serial, give the first
//    certificate of the enumeration that matches;
//  - a new process after this one (which may have written the index anew) sees the same store.
// With ZMR_HOST_INDEX_SEEDS set to a folder, the first input also writes the seeds there: the
// index the store writes for the fixture, truncations and forged entries.

// OpenSSL's names first: our wincrypt.h defines some of them as constants.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "tests/support/store_index_bytes.h"

namespace {

constexpr char kMagic[8] = {'Z', 'M', 'R', 'I', 'D', 'X', '2', '\n'};
constexpr std::size_t kHeader = 40;  // magic, count, table bytes, certificate bytes, table hash
constexpr std::size_t kStamp = 56;   // device, inode, size, modification and change times
const std::string kMarker("STAMP\0\0", 7);

std::uint64_t Get64(const std::string& s, std::size_t at) {
  std::uint64_t v = 0;
  std::memcpy(&v, s.data() + at, sizeof v);
  return v;
}
void Set64(std::string* s, std::size_t at, std::uint64_t v) { std::memcpy(s->data() + at, &v, 8); }

// Certificates that come out the same in every process: one Ed25519 key of a fixed seed (its
// signatures are deterministic), fixed times.
std::string MakeCert(const char* cn, const char* serialHex) {
  static EVP_PKEY* key = [] {
    unsigned char seed[32];
    for (int i = 0; i < 32; ++i) seed[i] = static_cast<unsigned char>(0x5A ^ (i * 7));
    return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
  }();
  Check(key != nullptr, "the fixture key is made");
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), &X509_free);
  X509_set_version(x.get(), 2);
  BIGNUM* bn = nullptr;
  BN_hex2bn(&bn, serialHex);
  ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
  BN_free(bn);
  X509_set_serialNumber(x.get(), serial);
  ASN1_INTEGER_free(serial);
  auto* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  ASN1_TIME_set_string(X509_getm_notBefore(x.get()), "20250101000000Z");
  ASN1_TIME_set_string(X509_getm_notAfter(x.get()), "20350101000000Z");
  X509_set_pubkey(x.get(), key);
  Check(X509_sign(x.get(), key, nullptr) > 0, "the fixture certificate is signed");
  unsigned char* der = nullptr;
  const int n = i2d_X509(x.get(), &der);
  Check(n > 0, "the fixture certificate is encoded");
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

std::string PemOf(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, decltype(&X509_free)> x(
      d2i_X509(nullptr, &p, static_cast<long>(der.size())), &X509_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  Check(x && bio && PEM_write_bio_X509(bio.get(), x.get()) == 1, "the fixture PEM is written");
  char* text = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &text);
  return std::string(text, static_cast<std::size_t>(n));
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Check(out.good(), "a fixture file is written");
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A path's status as the index holds it.
std::string StampOf(const std::string& path) {
  struct stat st {};
  Check(::stat(path.c_str(), &st) == 0, "a fixture path has a status");
  return IndexStamp(st);
}

// One entry of an index's table, and where its fields lie in the file.
struct Entry {
  std::string name;
  std::string stamp;
  std::uint32_t derLen = 0;
  std::string serial;
  std::string slot;  // the certificate bytes of the entry, as far as the file holds them
  std::size_t derLenAt = 0;
};

// What an index says, read as the store reads it; a table that is cut short gives the entries
// before the cut, since the oracle may allow more than the store takes but never less.
struct Index {
  bool taken = false;  // the header and the table's hash hold
  std::uint32_t complete = 0;
  std::string folder;
  std::vector<Entry> entries;
};

Index Parse(const std::string& bytes) {
  Index index;
  if (bytes.size() < kHeader || bytes.compare(0, 8, kMagic, 8) != 0) return index;
  const std::uint64_t count = Get64(bytes, 8);
  const std::uint64_t tableBytes = Get64(bytes, 16);
  const std::uint64_t certBytes = Get64(bytes, 24);
  const std::uint64_t rest = bytes.size() - kHeader;
  if (tableBytes > rest || certBytes != rest - tableBytes ||
      IndexTableHash(bytes.data() + kHeader, tableBytes) != Get64(bytes, 32))
    return index;
  index.taken = true;
  std::size_t p = kHeader;
  const std::size_t end = kHeader + tableBytes;
  const std::size_t certsAt = end;
  if (end - p < 4 + kStamp) return index;
  std::memcpy(&index.complete, bytes.data() + p, 4);
  index.folder = bytes.substr(p + 4, kStamp);
  p += 4 + kStamp;
  std::uint64_t at = 0;
  for (std::uint64_t k = 0; k < count && end - p >= 4; ++k) {
    Entry e;
    std::uint32_t nameLen = 0;
    std::memcpy(&nameLen, bytes.data() + p, 4);
    p += 4;
    if (end - p < nameLen) break;
    e.name = bytes.substr(p, nameLen);
    p += nameLen;
    if (end - p < kStamp + 8) break;
    e.stamp = bytes.substr(p, kStamp);
    p += kStamp;
    e.derLenAt = p;
    std::uint32_t serialLen = 0;
    std::memcpy(&e.derLen, bytes.data() + p, 4);
    std::memcpy(&serialLen, bytes.data() + p + 4, 4);
    p += 8;
    if (end - p < serialLen) break;
    e.serial = bytes.substr(p, serialLen);
    p += serialLen;
    if (at < certBytes)
      e.slot = bytes.substr(certsAt + at, std::min<std::uint64_t>(e.derLen, certBytes - at));
    at += e.derLen;
    index.entries.push_back(std::move(e));
  }
  return index;
}

// An index of these entries, with a hash of 0 for the target to put in.
std::string Build(std::uint32_t complete, const std::string& folder,
                  const std::vector<Entry>& entries) {
  std::string table;
  PutIndex32(&table, complete);
  table += folder;
  std::string certs;
  for (const Entry& e : entries) {
    PutIndex32(&table, static_cast<std::uint32_t>(e.name.size()));
    table += e.name;
    table += e.stamp;
    PutIndex32(&table, e.derLen);
    PutIndex32(&table, static_cast<std::uint32_t>(e.serial.size()));
    table += e.serial;
    certs += e.slot;
  }
  std::string out(kMagic, 8);
  out.resize(kHeader);
  Set64(&out, 8, entries.size());
  Set64(&out, 16, table.size());
  Set64(&out, 24, certs.size());
  return out + table + certs;
}

struct Fixture {
  std::string dir;                 // <root>/stores/MY/
  std::string index;               // <root>/cache/MY.index
  std::vector<std::string> paths;  // by marker: the folder, its four files, the decoys
  std::vector<std::string> stamps;
  struct File {
    std::string name;
    std::string der;  // empty: the file holds no certificate
    std::string serial;
  };
  std::vector<File> files;  // the folder's certificate files, in name order
  std::vector<std::string> serialHexes;
};

// The certificates of the "MY" store, in store order; the store stays open for the lookups.
struct Listing {
  HCERTSTORE store = nullptr;
  std::vector<PCCERT_CONTEXT> certs;
  std::vector<std::string> ders;
  ~Listing() {
    for (PCCERT_CONTEXT c : certs) CertFreeCertificateContext(c);
    if (store != nullptr) CertCloseStore(store, 0);
  }
};

void List(Listing* out) {
  out->store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  Check(out->store != nullptr, "the store opens whatever its index holds");
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(out->store, c)) != nullptr) {
    out->certs.push_back(CertDuplicateCertificateContext(c));
    out->ders.emplace_back(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
  }
}

// The index the store writes for the fixture as a new process finds it.
std::string StoreWritten(const Fixture& f) {
  std::filesystem::remove(f.index);
  ZmrForgetStoreFolders();
  Listing listing;
  List(&listing);
  return ReadBytes(f.index);
}

void Settle(const std::vector<std::string>& stamps) {
  // A file counts as settled two whole seconds after its last change.
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    bool settled = true;
    for (const std::string& s : stamps) {
      if (Get64(s, 24) + 2 >= static_cast<std::uint64_t>(now.tv_sec) ||
          Get64(s, 40) + 2 >= static_cast<std::uint64_t>(now.tv_sec))
        settled = false;
    }
    if (settled) return;
    usleep(100000);
  }
}

void WriteSeeds(const Fixture& f, const std::string& written, const std::string& folder);

const Fixture& Fix() {
  static Fixture* fixture = nullptr;
  if (fixture != nullptr) return *fixture;
  fixture = new Fixture;
  Fixture& f = *fixture;
  const std::string root = FuzzWorld::Get().Root();
  f.dir = root + "/stores/MY/";
  f.index = root + "/cache/MY.index";
  std::filesystem::create_directories(f.dir);
  std::filesystem::create_directories(root + "/outside");
  struct Made {
    const char* name;
    const char* cn;
    const char* serialHex;
    std::string serial;
    bool pem;
  };
  const Made made[] = {{"000001-a.cer", "Index A", "410a", "\x41\x0a", false},
                       {"000002-b.crt", "Index B", "42b0", "\x42\xb0", true},
                       {"000003-c.cer", "Index C", "43c0", "\x43\xc0", false}};
  for (const Made& m : made) {
    const std::string der = MakeCert(m.cn, m.serialHex);
    f.files.push_back({m.name, der, m.serial});
    WriteBytes(f.dir + m.name, m.pem ? PemOf(der) : der);
    f.serialHexes.push_back(m.serialHex);
  }
  WriteBytes(f.dir + "000001-a.keyprov", "container=fuzz-index-a\nprovider=\ntype=1\nkeyspec=2\n");
  WriteBytes(f.dir + "000004-junk.cer", "no certificate\n");
  f.files.push_back({"000004-junk.cer", "", ""});
  // The decoys: a certificate the store must never serve, beside and outside its folder.
  const std::string decoy = MakeCert("Index Decoy", "44d0");
  f.serialHexes.push_back("44d0");
  WriteBytes(f.dir + "notes.txt", decoy);
  WriteBytes(f.dir + ".hidden.cer", decoy);
  WriteBytes(root + "/outside/decoy.cer", decoy);
  std::filesystem::create_directories(f.dir + "sub");
  f.paths = {f.dir,
             f.dir + "000001-a.cer",
             f.dir + "000002-b.crt",
             f.dir + "000003-c.cer",
             f.dir + "000004-junk.cer",
             f.dir + "notes.txt",
             f.dir + ".hidden.cer",
             root + "/outside/decoy.cer"};
  for (const std::string& p : f.paths) f.stamps.push_back(StampOf(p));
  // Settled files go into the index the store writes, in every run alike.
  Settle(f.stamps);
  const std::string written = StoreWritten(f);
  Check(written.size() >= kHeader &&
            IndexTableHash(written.data() + kHeader, Get64(written, 16)) == Get64(written, 32),
        "the target's table hash is the store's");
  Check(Parse(written).entries.size() == f.files.size(), "the store indexes each of its files");
  if (const char* seeds = std::getenv("ZMR_HOST_INDEX_SEEDS")) WriteSeeds(f, written, seeds);
  return f;
}

// The input as the index file: the markers' statuses and the hash put in.
std::string Patch(const Fixture& f, std::string bytes) {
  if (bytes.size() < kHeader) return bytes;
  const std::size_t end =
      kHeader + std::min<std::uint64_t>(Get64(bytes, 16), bytes.size() - kHeader);
  for (std::size_t at = kHeader; at + kStamp <= end;) {
    const std::size_t found = bytes.find(kMarker, at);
    if (found == std::string::npos || found + kStamp > end) break;
    const auto k = static_cast<unsigned char>(bytes[found + 7]);
    if (k < f.stamps.size()) {
      bytes.replace(found, kStamp, f.stamps[k]);
      at = found + kStamp;
    } else {
      at = found + 1;
    }
  }
  if (Get64(bytes, 32) == 0)
    Set64(&bytes, 32, IndexTableHash(bytes.data() + kHeader, end - kHeader));
  return bytes;
}

std::string Marker(std::size_t k) {
  std::string marker = kMarker + static_cast<char>(k);
  marker.resize(kStamp, '\0');
  return marker;
}

// The index with each real status turned back into its marker and the hash left to the target.
std::string Unpatch(const Fixture& f, std::string bytes) {
  for (std::size_t k = 0; k < f.stamps.size(); ++k) {
    for (std::size_t at = bytes.find(f.stamps[k]); at != std::string::npos;
         at = bytes.find(f.stamps[k], at + kStamp))
      bytes.replace(at, kStamp, Marker(k));
  }
  Set64(&bytes, 32, 0);
  return bytes;
}

// What may stand at each certificate file's place in the store: its own certificate, or where
// the index holds an entry of the file's real status that says otherwise, the entry's
// certificate or nothing.
struct Place {
  std::vector<std::string> allowed;
  bool mayLack = false;
};

std::vector<Place> Places(const Fixture& f, const Index& index) {
  const bool listed = index.taken && index.complete == 1 && index.folder == f.stamps[0];
  std::vector<Place> places;
  for (std::size_t i = 0; i < f.files.size(); ++i) {
    const Fixture::File& file = f.files[i];
    Place place;
    if (!file.der.empty()) place.allowed.push_back(file.der);
    place.mayLack = file.der.empty();
    bool named = false;
    for (const Entry& e : index.entries) {
      if (e.name != file.name) continue;
      named = true;
      if (!index.taken || e.stamp != f.stamps[i + 1]) continue;
      const bool same = file.der.empty() ? e.derLen == 0
                                         : e.derLen == file.der.size() && e.slot == file.der &&
                                               e.serial == file.serial;
      if (same) continue;
      place.mayLack = true;
      if (e.derLen != 0) place.allowed.push_back(e.slot);
    }
    if (listed && !named) place.mayLack = true;
    places.push_back(std::move(place));
  }
  return places;
}

bool Fits(const std::vector<Place>& places, const std::vector<std::string>& ders) {
  // reach[j]: the places so far can give the first j certificates.
  std::vector<bool> reach(ders.size() + 1, false);
  reach[0] = true;
  for (const Place& place : places) {
    std::vector<bool> next(ders.size() + 1, false);
    for (std::size_t j = 0; j <= ders.size(); ++j) {
      if (!reach[j]) continue;
      if (place.mayLack) next[j] = true;
      if (j < ders.size() &&
          std::find(place.allowed.begin(), place.allowed.end(), ders[j]) != place.allowed.end())
        next[j + 1] = true;
    }
    reach = std::move(next);
  }
  return reach[ders.size()];
}

MethodAnswer SerialOf(FuzzWorld& world, const std::string& der) {
  ScopedBstr text = BstrOf(Base64Of(der.data(), der.size()));
  return world.Ask(
      [&](Izemriktamctrl* z, VARIANT* ret) { return z->Zmr_GetSerialNumber(text.Get(), ret); });
}

// A serial number as a value: the bytes that only repeat the sign left out.
std::vector<BYTE> ValueOf(const CRYPT_INTEGER_BLOB& serial) {
  DWORD n = serial.cbData;
  const BYTE* p = serial.pbData;
  while (n > 1 && ((p[n - 1] == 0x00 && p[n - 2] < 0x80) || (p[n - 1] == 0xFF && p[n - 2] >= 0x80)))
    --n;
  return std::vector<BYTE>(p, p + n);
}

void CheckLookups(FuzzWorld& world, const Fixture& f, const Listing& listing) {
  std::vector<std::string> hexes;  // of each certificate served, empty where it has none
  for (const std::string& der : listing.ders) {
    const MethodAnswer a = SerialOf(world, der);
    hexes.push_back(a.isNull ? std::string() : NarrowToUtf8(a.text));
  }
  std::vector<std::string> texts = f.serialHexes;
  for (const std::string& h : hexes) {
    if (!h.empty() && texts.size() < 12) texts.push_back(h);
  }
  for (const std::string& text : texts) {
    const std::string* first = nullptr;
    for (std::size_t i = 0; i < hexes.size() && first == nullptr; ++i) {
      const std::string& h = hexes[i];
      if (h.rfind(text, 0) == 0 || (h.size() > 1 && h.compare(1, text.size(), text) == 0))
        first = &listing.ders[i];
    }
    ScopedBstr sn = BstrOf(WidenUtf8Text(text));
    const MethodAnswer a = world.Ask(
        [&](Izemriktamctrl* z, VARIANT* ret) { return z->Zmr_SelectCertBySn(sn.Get(), ret); });
    CheckAnswer(2, a);
    if (first == nullptr) {
      Check(a.isNull, "a serial that no certificate of the store has selects one");
    } else if (a.isNull) {
      Check(a.lastError != 1004, "the store's first certificate of a serial is not found");
    } else {
      Check(a.text == Base64Of(first->data(), first->size()),
            "the selection by serial is another than the store's first of that serial");
    }
  }
  for (PCCERT_CONTEXT c : listing.certs) {
    const CERT_INFO* info = c->pCertInfo;
    if (info->SerialNumber.cbData == 0) continue;
    const std::vector<BYTE> value = ValueOf(info->SerialNumber);
    PCCERT_CONTEXT expected = nullptr;
    for (PCCERT_CONTEXT d : listing.certs) {
      const CERT_INFO* o = d->pCertInfo;
      if (o->Issuer.cbData == info->Issuer.cbData &&
          std::memcmp(o->Issuer.pbData, info->Issuer.pbData, info->Issuer.cbData) == 0 &&
          o->SerialNumber.cbData != 0 && ValueOf(o->SerialNumber) == value) {
        expected = d;
        break;
      }
    }
    PCCERT_CONTEXT found = CertFindCertificateInStore(listing.store, X509_ASN_ENCODING, 0,
                                                      CERT_FIND_SUBJECT_CERT, info, nullptr);
    Check(found != nullptr && expected != nullptr &&
              found->cbCertEncoded == expected->cbCertEncoded &&
              std::memcmp(found->pbCertEncoded, expected->pbCertEncoded, found->cbCertEncoded) == 0,
          "a find by issuer and serial gives another than the store's first of them");
    CertFreeCertificateContext(found);
  }
}

void WriteSeeds(const Fixture& f, const std::string& written, const std::string& folder) {
  std::filesystem::create_directories(folder);
  auto seed = [&folder](const std::string& name, const std::string& bytes) {
    WriteBytes(folder + "/" + name, bytes);
  };
  const std::string base = Unpatch(f, written);
  seed("store_written", base);
  seed("stale_store_written", written);  // other statuses than any later run's files
  std::string b = base;
  Set64(&b, 32, 1);
  seed("hash_wrong", b);
  seed("empty", "");
  seed("magic_only", base.substr(0, 8));
  seed("header_only", base.substr(0, kHeader));
  const std::uint64_t tableBytes = Get64(base, 16);
  seed("table_cut", base.substr(0, kHeader + tableBytes / 2));
  seed("last_byte_cut", base.substr(0, base.size() - 1));
  struct Field {
    const char* name;
    std::size_t at;
    std::uint64_t value;
  };
  const Field fields[] = {{"count_zero", 8, 0},
                          {"count_one_more", 8, Get64(base, 8) + 1},
                          {"count_max", 8, ~0ULL},
                          {"table_bytes_max", 16, ~0ULL},
                          {"table_bytes_all", 16, base.size() - kHeader},
                          {"cert_bytes_one_more", 24, Get64(base, 24) + 1}};
  for (const Field& field : fields) {
    b = base;
    Set64(&b, field.at, field.value);
    seed(field.name, b);
  }
  const Index index = Parse(Patch(f, base));
  const std::vector<Entry>& entries = index.entries;
  // Lengths at their limits, in the first entry.
  const Entry& first = entries[0];
  struct Length {
    const char* name;
    std::size_t at;
    std::uint32_t value;
  };
  const std::size_t nameLenAt = first.derLenAt - kStamp - first.name.size() - 4;
  const Length lengths[] = {{"name_len_zero", nameLenAt, 0},
                            {"name_len_limit", nameLenAt, 4095},
                            {"name_len_max", nameLenAt, ~0U},
                            {"der_len_zero", first.derLenAt, 0},
                            {"der_len_limit", first.derLenAt, 1U << 20},
                            {"der_len_over_limit", first.derLenAt, (1U << 20) + 1},
                            {"serial_len_over_der", first.derLenAt + 4, first.derLen + 1},
                            {"serial_len_zero", first.derLenAt + 4, 0}};
  for (const Length& l : lengths) {
    b = base;
    std::memcpy(b.data() + l.at, &l.value, 4);
    seed(l.name, b);
  }
  auto build = [&](const std::string& name, std::uint32_t complete, std::vector<Entry> list) {
    for (Entry& e : list) {
      for (std::size_t k = 0; k < f.stamps.size(); ++k) {
        if (e.stamp == f.stamps[k]) e.stamp = Marker(k);
      }
    }
    seed(name, Build(complete, Marker(0), list));
  };
  std::vector<Entry> e = entries;
  // An entry for a file that is not there, with the status and certificate of one that is.
  Entry gone = e[0];
  gone.name = "000009-gone.cer";
  e.push_back(gone);
  build("entry_of_gone_file", 1, e);
  // The status of another file.
  e = entries;
  e[0].stamp = e[2].stamp;
  build("stamp_of_other_file", 0, e);
  // A serial of another certificate, and the certificate and serial of another.
  e = entries;
  e[0].serial = e[2].serial;
  build("serial_of_other", 0, e);
  e = entries;
  std::swap(e[0].slot, e[2].slot);
  std::swap(e[0].serial, e[2].serial);
  std::swap(e[0].derLen, e[2].derLen);
  build("certificates_swapped", 0, e);
  // A complete listing that leaves a file out, and ones that name what the store never serves.
  e = entries;
  e.erase(e.begin() + 2);
  build("listing_leaves_out", 1, e);
  using namespace std::string_literals;
  const std::pair<const char*, std::string> odd[] = {{"outside", "../../outside/decoy.cer"},
                                                     {"slash", "sub/../../../outside/decoy.cer"},
                                                     {"txt", "notes.txt"},
                                                     {"hidden", ".hidden.cer"},
                                                     {"nul", "000001-a.cer\0.cer"s}};
  for (const auto& [label, name] : odd) {
    e = entries;
    Entry other = e[0];
    other.name = name;
    other.stamp = std::string(kStamp, '\x01');
    e.push_back(other);
    std::sort(e.begin(), e.end(), [](const Entry& x, const Entry& y) { return x.name < y.name; });
    build("listing_names_"s + label, 1, e);
  }
  e = entries;
  std::reverse(e.begin(), e.end());
  build("entries_unsorted", 1, e);
  std::fprintf(stderr, "seeds written to %s\n", folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  FuzzWorld& world = FuzzWorld::Get();
  const Fixture& f = Fix();
  const std::string bytes = Patch(f, std::string(reinterpret_cast<const char*>(data), size));
  WriteBytes(f.index, bytes);
  ZmrForgetStoreFolders();
  Listing first;
  List(&first);
  const std::vector<Place> places = Places(f, Parse(bytes));
  Check(Fits(places, first.ders), "the store served other certificates than its files'");
  CheckLookups(world, f, first);
  // A new process reads what this one left: the same, where the index said nothing forged.
  ZmrForgetStoreFolders();
  Listing again;
  List(&again);
  Check(Fits(places, again.ders), "a new process served other certificates than the files'");
  return 0;
}
