// Base64Encode and Base64Decode of 100 KiB against OpenSSL's EVP_EncodeBlock and
// EVP_DecodeBlock, in the same run. After the table, one line per operation gives our speed
// as a ratio of OpenSSL's (above 1: faster than OpenSSL), from the medians of interleaved
// repetitions unless benchmark flags are given.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "encoding/base64.h"

namespace {

constexpr int kBytes = 100 * 1024;
constexpr int kText = 4 * ((kBytes + 2) / 3);

const std::vector<unsigned char>& Bytes() {
  static const std::vector<unsigned char> bytes = [] {
    std::mt19937 rng(2101);
    std::vector<unsigned char> b(kBytes);
    for (auto& x : b) x = static_cast<unsigned char>(rng());
    return b;
  }();
  return bytes;
}

const std::string& Text() {
  static const std::string text = [] {
    std::string t(kText + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(t.data()), Bytes().data(), kBytes);
    t.resize(kText);
    return t;
  }();
  return text;
}

void BM_Encode_Ours(benchmark::State& state) {
  std::vector<char> out(kText + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Base64Encode(out.data(), kText + 1, Bytes().data(), kBytes));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_Encode_OpenSSL(benchmark::State& state) {
  std::vector<unsigned char> out(kText + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), Bytes().data(), kBytes));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_Decode_Ours(benchmark::State& state) {
  std::vector<unsigned char> out(kText / 4 * 3);
  for (auto _ : state) {
    if (Base64Decode(out.data(), static_cast<std::int32_t>(out.size()), Text().data(), kText) !=
        kBytes) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_Decode_OpenSSL(benchmark::State& state) {
  std::vector<unsigned char> out(kText / 4 * 3);
  for (auto _ : state) {
    if (EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(Text().data()), kText) <
        kBytes) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

BENCHMARK(BM_Encode_Ours);
BENCHMARK(BM_Encode_OpenSSL);
BENCHMARK(BM_Decode_Ours);
BENCHMARK(BM_Decode_OpenSSL);

// Passes everything to the console and keeps each benchmark's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions the median stands for the benchmark; without, its one run.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration && m_times.count(run.benchmark_name()) == 0) {
        m_iterations[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() {
    for (const auto& [name, time] : m_iterations) m_times.emplace(name, time);
    for (const char* op : {"Encode", "Decode"}) {
      const auto ours = m_times.find(std::string("BM_") + op + "_Ours");
      const auto theirs = m_times.find(std::string("BM_") + op + "_OpenSSL");
      if (ours == m_times.end() || theirs == m_times.end() || ours->second <= 0) continue;
      std::printf("Base64%s speed / OpenSSL's: %.2f\n", op, theirs->second / ours->second);
    }
  }

 private:
  std::map<std::string, double> m_times;
  std::map<std::string, double> m_iterations;
};

}  // namespace

int main(int argc, char** argv) {
  // The machine may be shared: by default interleave repetitions of all four in random order
  // and compare medians, so a burst of load falls on both sides of a ratio.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=9";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char onlyAggregates[] = "--benchmark_report_aggregates_only=true";
  if (argc == 1) args.insert(args.end(), {repetitions, interleave, onlyAggregates});
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
