// Zmr_CreatHash of a large file against sha1sum and OpenSSL's SHA-1 of the same file, in the same
// run, from the page cache and (the Cold cases) with the file dropped from it before each
// iteration. The file is 1 GiB unless ZMR_DIGEST_BENCH_MIB gives another size in MiB; it and the
// key container are made before any timing. The figures: our throughput over theirs (aim: at
// least 0.9) and the process's peak resident memory (aim: under 32 MiB whatever the file size;
// the file is read in chunks, never held whole).
#include <fcntl.h>
#include <unistd.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "messages/file_digest.h"
#include "bench/ratio_main.h"
#include "platform/scoped_bstr.h"

namespace fs = std::filesystem;

namespace {

fs::path g_dir;
fs::path g_file;
std::int64_t g_bytes = 0;
double g_peakMiB = 0;

using Clock = std::chrono::steady_clock;

// VmHWM of /proc/self/status, in MiB.
double PeakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

void MakeFile(std::int64_t bytes) {
  auto stamp = Clock::now().time_since_epoch().count();
  g_dir = fs::temp_directory_path() / ("zmr_digest_bench_" + std::to_string(stamp));
  fs::create_directories(g_dir);
  g_file = g_dir / "data.bin";
  std::ofstream out(g_file, std::ios::binary);
  std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::int64_t written = 0; written < bytes;) {
    for (auto& word : block) {  // xorshift64: incompressible, cheap to make
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    std::int64_t n = std::min<std::int64_t>(bytes - written, 1 << 20);
    out.write(reinterpret_cast<const char*>(block.data()), n);
    written += n;
  }
  out.close();
  g_bytes = bytes;
  // Written back now, so that dropping the file from the page cache later drops all of it.
  int fd = open(g_file.c_str(), O_RDONLY);
  fsync(fd);
  close(fd);
}

// Drops the file from the page cache, outside the timed region.
void DropFromCache(benchmark::State& state) {
  state.PauseTiming();
  int fd = open(g_file.c_str(), O_RDONLY);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
  state.ResumeTiming();
}

void BM_Sha1sum(benchmark::State& state) {
  const std::string command = "sha1sum '" + g_file.string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha1sum failed");
  }
  state.SetBytesProcessed(g_bytes * state.iterations());
}

void OpensslSha1(benchmark::State& state, bool cold) {
  std::vector<unsigned char> chunk(kDigestChunkSize);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  for (auto _ : state) {
    if (cold) DropFromCache(state);
    std::FILE* f = std::fopen(g_file.c_str(), "rb");
    EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0;) {
      EVP_DigestUpdate(ctx.get(), chunk.data(), n);
    }
    std::fclose(f);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(g_bytes * state.iterations());
}

void CreatHash(benchmark::State& state, bool cold) {
  std::u16string units = g_file.u16string();
  ScopedBstr name(SysAllocStringLen(units.data(), static_cast<UINT>(units.size())));
  for (auto _ : state) {
    if (cold) DropFromCache(state);
    VARIANT ret;
    Zmr_CreatHash(name.Get(), &ret);
    if (ret.vt != VT_BSTR || ret.bstrVal == nullptr) state.SkipWithError("Zmr_CreatHash failed");
    VariantClear(&ret);
  }
  state.SetBytesProcessed(g_bytes * state.iterations());
  g_peakMiB = std::max(g_peakMiB, PeakResidentMiB());
}

void BM_OpensslSha1(benchmark::State& state) { OpensslSha1(state, false); }
void BM_OpensslSha1Cold(benchmark::State& state) { OpensslSha1(state, true); }
void BM_CreatHash(benchmark::State& state) { CreatHash(state, false); }
void BM_CreatHashCold(benchmark::State& state) { CreatHash(state, true); }

BENCHMARK(BM_Sha1sum)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslSha1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreatHash)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslSha1Cold)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreatHashCold)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using zmr_bench::Figure;
  using zmr_bench::Medians;
  // Throughput over the reference's: the reference's time over ours.
  auto over = [](const char* ours, const char* reference) {
    return [=](const Medians& m) { return m[ours] > 0 ? m[reference] / m[ours] : 0; };
  };
  const std::vector<Figure> figures = {
      {"Zmr_CreatHash throughput / sha1sum",
       {"BM_CreatHash", "BM_Sha1sum"},
       over("BM_CreatHash", "BM_Sha1sum"),
       0.9,
       false},
      {"Zmr_CreatHash throughput / OpenSSL SHA-1",
       {"BM_CreatHash", "BM_OpensslSha1"},
       over("BM_CreatHash", "BM_OpensslSha1"),
       0.9,
       false},
      {"Zmr_CreatHash throughput / OpenSSL SHA-1, file not cached",
       {"BM_CreatHashCold", "BM_OpensslSha1Cold"},
       over("BM_CreatHashCold", "BM_OpensslSha1Cold"),
       0.9,
       false},
      {"Zmr_CreatHash peak memory",
       {"BM_CreatHash"},
       [](const Medians&) { return g_peakMiB; },
       32,
       true,
       "MiB"},
  };
  std::int64_t mib = 1024;
  if (const char* size = std::getenv("ZMR_DIGEST_BENCH_MIB")) mib = std::atoll(size);
  const int status = zmr_bench::RunAndReport(argc, argv, figures, 3, [mib] {
    MakeFile(mib << 20);
    // The default key container goes beside the file, not into the home, and is made now.
    setenv("ZEMRIK_HOME", (g_dir / "home").c_str(), 1);
    const fs::path small = g_dir / "small.bin";
    std::ofstream(small) << "setup";
    std::u16string units = small.u16string();
    ScopedBstr name(SysAllocStringLen(units.data(), static_cast<UINT>(units.size())));
    VARIANT ret;
    Zmr_CreatHash(name.Get(), &ret);
    VariantClear(&ret);
  });
  std::error_code ignored;
  fs::remove_all(g_dir, ignored);
  return status;
}
