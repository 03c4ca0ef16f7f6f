// Zmr_CreatHash of a large file against sha1sum and OpenSSL's SHA-1 of the same file, in the same
// run. The file is 1 GiB unless ZMR_DIGEST_BENCH_MIB gives another size in MiB.
//
// Counters of BM_CreatHash: ratio_vs_sha1sum and ratio_vs_openssl (its throughput over theirs;
// aim: at least 0.9) and peak_rss_MiB, the process's peak resident memory (aim: under 32 MiB
// whatever the file size; the file is read in chunks, never held whole).
#include <benchmark/benchmark.h>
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
#include "platform/scoped_bstr.h"

namespace fs = std::filesystem;

namespace {

fs::path g_dir;
fs::path g_file;
std::int64_t g_bytes = 0;
double g_sha1sumRate = 0;  // bytes per second
double g_opensslRate = 0;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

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
  g_bytes = bytes;
}

void BM_Sha1sum(benchmark::State& state) {
  const std::string command = "sha1sum '" + g_file.string() + "' > /dev/null";
  auto start = Clock::now();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha1sum failed");
  }
  g_sha1sumRate = static_cast<double>(g_bytes) * state.iterations() / Seconds(start);
  state.SetBytesProcessed(g_bytes * state.iterations());
}

void BM_OpensslSha1(benchmark::State& state) {
  std::vector<unsigned char> chunk(kDigestChunkSize);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  auto start = Clock::now();
  for (auto _ : state) {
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
  g_opensslRate = static_cast<double>(g_bytes) * state.iterations() / Seconds(start);
  state.SetBytesProcessed(g_bytes * state.iterations());
}

void BM_CreatHash(benchmark::State& state) {
  std::u16string units = g_file.u16string();
  ScopedBstr name(SysAllocStringLen(units.data(), static_cast<UINT>(units.size())));
  auto start = Clock::now();
  for (auto _ : state) {
    VARIANT ret;
    Zmr_CreatHash(name.Get(), &ret);
    if (ret.vt != VT_BSTR || ret.bstrVal == nullptr) state.SkipWithError("Zmr_CreatHash failed");
    VariantClear(&ret);
  }
  double rate = static_cast<double>(g_bytes) * state.iterations() / Seconds(start);
  state.SetBytesProcessed(g_bytes * state.iterations());
  if (g_sha1sumRate > 0) state.counters["ratio_vs_sha1sum"] = rate / g_sha1sumRate;
  if (g_opensslRate > 0) state.counters["ratio_vs_openssl"] = rate / g_opensslRate;
  state.counters["peak_rss_MiB"] = PeakResidentMiB();
}

// Registered in this order so that the references have run when BM_CreatHash takes its ratios.
BENCHMARK(BM_Sha1sum)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslSha1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreatHash)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::int64_t mib = 1024;
  if (const char* size = std::getenv("ZMR_DIGEST_BENCH_MIB")) mib = std::atoll(size);
  MakeFile(mib << 20);
  // The default key container that the digest needs goes beside the file, not into the home.
  setenv("ZEMRIK_HOME", (g_dir / "home").c_str(), 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(g_dir, ignored);
  return 0;
}
