// The host provider keeps parsed container keys between contexts (host only): a context opened
// after its container file changed must sign with the key the file holds now.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/crypt_test_util.h"

namespace {

using namespace crypttest;

// The signature (most significant octet first) that a fresh context on the container makes over
// data with the digest algId; empty, with *error set, when the container does not open or sign.
Bytes ContainerSignature(const WString& container, const Bytes& data, DWORD* error,
                         ALG_ID algId = CALG_SHA1) {
  *error = 0;
  ScopedHCRYPTPROV prov;
  if (!CryptAcquireContextW(prov.Receive(), container.c_str(), nullptr, PROV_RSA_FULL, 0)) {
    *error = GetLastError();
    return {};
  }
  ScopedHCRYPTHASH hash;
  Bytes sig(512);
  DWORD len = static_cast<DWORD>(sig.size());
  if (!CryptCreateHash(prov.Get(), algId, 0, 0, hash.Receive()) ||
      !CryptHashData(hash.Get(), data.data(), static_cast<DWORD>(data.size()), 0) ||
      !CryptSignHashW(hash.Get(), AT_SIGNATURE, nullptr, 0, sig.data(), &len)) {
    *error = GetLastError();
    return {};
  }
  sig.resize(len);
  return Reversed(sig);
}

// Two key files of one length (PEM readers ignore what follows the end line), so that only the
// file's identity, its times and its text can tell them apart.
void PadToSameSize(Bytes& a, Bytes& b) {
  while (a.size() < b.size()) a.push_back('\n');
  while (b.size() < a.size()) b.push_back('\n');
}

enum class Change { InPlace, InPlaceKeepingTimes, RenameOver, DeleteAndCreate };

void ChangeFile(const std::string& path, const Bytes& bytes, Change change) {
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  switch (change) {
    case Change::InPlace:
      WriteFileBytes(path, bytes);
      break;
    case Change::InPlaceKeepingTimes: {
      WriteFileBytes(path, bytes);
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      break;
    }
    case Change::RenameOver:
      WriteFileBytes(path + ".new", bytes);
      ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
      break;
    case Change::DeleteAndCreate:
      ASSERT_EQ(unlink(path.c_str()), 0);
      WriteFileBytes(path, bytes);
      break;
  }
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
}

// A certificate's container and a second RSA key, both as files of one length, with the
// signatures openssl makes with each over data.
struct TwoKeys {
  TestCert tc;
  WString container;
  Bytes files[2];
  Bytes signatures[2];
};

TwoKeys MakeTwoKeys(TestHome& home, const Bytes& data) {
  TwoKeys k;
  k.tc = home.AddCert({});
  k.container = Wide(k.tc.container);
  std::string otherPath = home.Root() + "/other.pem";
  Openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + ShellQuote(otherPath));
  k.signatures[0] = OpensslSign(home, k.tc.keyPath, "sha1", data);
  k.signatures[1] = OpensslSign(home, otherPath, "sha1", data);
  k.files[0] = ReadFileBytes(k.tc.keyPath);
  k.files[1] = ReadFileBytes(otherPath);
  PadToSameSize(k.files[0], k.files[1]);
  WriteFileBytes(k.tc.keyPath, k.files[0]);
  return k;
}

struct RereadCase {
  const char* what;
  Change change;
};

const RereadCase kRereadCases[] = {
    {"rewritten in place", Change::InPlace},
    {"rewritten in place, times put back", Change::InPlaceKeepingTimes},
    {"replaced by a rename", Change::RenameOver},
    {"deleted and made again", Change::DeleteAndCreate},
};

// Each change goes to the other key and back.
TEST(ContainerKeyCache, RereadsAChangedContainerFile) {
  TestHome home;
  Bytes data = BytesOf("which key signs");
  TwoKeys k = MakeTwoKeys(home, data);
  ASSERT_NE(k.signatures[0], k.signatures[1]);
  DWORD error = 0;
  EXPECT_EQ(ContainerSignature(k.container, data, &error), k.signatures[0]);
  for (const auto& c : kRereadCases) {
    SCOPED_TRACE(c.what);
    for (int now : {1, 0}) {
      ChangeFile(k.tc.keyPath, k.files[now], c.change);
      EXPECT_EQ(ContainerSignature(k.container, data, &error), k.signatures[now]);
      EXPECT_EQ(error, 0u);
    }
  }

  // A file that no longer holds a key fails rather than signing with the one it held.
  Bytes junk(k.files[0].size(), 'x');
  ChangeFile(k.tc.keyPath, junk, Change::InPlaceKeepingTimes);
  EXPECT_TRUE(ContainerSignature(k.container, data, &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(NTE_KEYSET_ENTRY_BAD));
}

// A file whose times lie well in the past is recognised by its status alone; a rewrite must
// still show, even with its modification time put back.
TEST(ContainerKeyCache, RereadsAnOldContainerFileRewrittenInPlace) {
  TestHome home;
  Bytes data = BytesOf("which key signs");
  TwoKeys k = MakeTwoKeys(home, data);
  // Waits until the file's change time is three whole seconds old.
  struct stat st {};
  ASSERT_EQ(stat(k.tc.keyPath.c_str(), &st), 0);
  while (std::time(nullptr) < st.st_ctim.tv_sec + 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  DWORD error = 0;
  EXPECT_EQ(ContainerSignature(k.container, data, &error), k.signatures[0]);
  EXPECT_EQ(ContainerSignature(k.container, data, &error), k.signatures[0]);

  ChangeFile(k.tc.keyPath, k.files[1], Change::InPlaceKeepingTimes);
  EXPECT_EQ(ContainerSignature(k.container, data, &error), k.signatures[1]);
  EXPECT_EQ(error, 0u);
}

// Contexts on one container, opened and used on several threads at once, all sign with its key.
TEST(ContainerKeyCache, ContextsOnOneContainerSignOnManyThreads) {
  TestHome home;
  TestCert tc = home.AddCert({});
  WString container = Wide(tc.container);
  Bytes data = BytesOf("many threads");
  Bytes expected = OpensslSign(home, tc.keyPath, "sha1", data);
  constexpr int kThreads = 4;
  constexpr int kRounds = 8;
  std::vector<int> matches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        DWORD error = 0;
        if (ContainerSignature(container, data, &error) == expected) ++matches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(matches[t], kRounds) << "thread " << t;
}

// One key signs in turn with two digests: each signature carries its own digest's DigestInfo.
TEST(ContainerKeyCache, SignaturesInTurnWithTwoDigestsEachUseTheirOwn) {
  TestHome home;
  TestCert tc = home.AddCert({});
  WString container = Wide(tc.container);
  Bytes data = BytesOf("two digests");
  const Bytes sha1 = OpensslSign(home, tc.keyPath, "sha1", data);
  const Bytes md5 = OpensslSign(home, tc.keyPath, "md5", data);
  for (int round = 0; round < 2; ++round) {
    DWORD error = 0;
    EXPECT_EQ(ContainerSignature(container, data, &error, CALG_SHA1), sha1) << round;
    EXPECT_EQ(ContainerSignature(container, data, &error, CALG_MD5), md5) << round;
    EXPECT_EQ(error, 0u);
  }
}

}  // namespace
