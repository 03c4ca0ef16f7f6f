// The benchmarks' shared ending: each executable runs its cases in interleaved repetitions (by
// default; any --benchmark_repetitions or interleaving flag given wins) and prints, after the
// usual table, each figure it aims at as a value over the medians of the repetitions.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zmr_bench {

// Medians of real time per iteration, in seconds, by benchmark name ("BM_X/arg").
class Medians {
 public:
  void Add(const std::string& name, double seconds) { samples_[name].push_back(seconds); }
  bool Has(const std::string& name) const { return samples_.count(name) != 0; }
  double operator[](const std::string& name) const {
    auto it = samples_.find(name);
    if (it == samples_.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  std::size_t Count(const std::string& name) const {
    auto it = samples_.find(name);
    return it == samples_.end() ? 0 : it->second.size();
  }

 private:
  std::map<std::string, std::vector<double>> samples_;
};

// One printed figure: how it is computed from the medians, what it should be, and whether the
// aim is an upper (at most) or a lower (at least) bound.
struct Figure {
  std::string label;
  std::vector<std::string> needs;  // the benchmarks it reads; skipped when one did not run
  std::function<double(const Medians&)> value;
  double aim;
  bool atMost = true;
  const char* unit = "x";
  bool forComparison = false;  // printed beside the others, with no aim of its own
};

inline double Ratio(const Medians& m, const std::string& ours, const std::string& reference) {
  return m[reference] > 0 ? m[ours] / m[reference] : 0;
}

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const double perIteration = run.real_accumulated_time / static_cast<double>(run.iterations);
      medians_.Add(name, perIteration);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const Medians& Result() const { return medians_; }

 private:
  Medians medians_;
};

inline bool HasFlag(int argc, char** argv, const char* prefix) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

// Runs the registered benchmarks and prints the figures; setup runs after the flags are read and
// before the first benchmark.
inline int RunAndReport(int argc, char** argv, const std::vector<Figure>& figures,
                        int defaultRepetitions = 9, const std::function<void()>& setup = nullptr) {
  std::vector<std::string> extra;
  if (!HasFlag(argc, argv, "--benchmark_repetitions"))
    extra.push_back("--benchmark_repetitions=" + std::to_string(defaultRepetitions));
  if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving"))
    extra.push_back("--benchmark_enable_random_interleaving=true");
  std::vector<char*> args(argv, argv + argc);
  for (std::string& e : extra) args.push_back(e.data());
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  if (setup) setup();
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const Medians& m = reporter.Result();
  for (const Figure& f : figures) {
    bool ran = true;
    for (const std::string& need : f.needs) ran = ran && m.Has(need);
    if (!ran) continue;
    const double v = f.value(m);
    if (f.forComparison) {
      std::printf("%-58s %10.3f %s  (for comparison; medians of %zu)\n", f.label.c_str(), v, f.unit,
                  m.Count(f.needs.front()));
      continue;
    }
    const bool met = f.atMost ? v <= f.aim : v >= f.aim;
    std::printf("%-58s %10.3f %s  (aim: %s %.3g %s; %s; medians of %zu)\n", f.label.c_str(), v,
                f.unit, f.atMost ? "at most" : "at least", f.aim, f.unit, met ? "met" : "NOT met",
                m.Count(f.needs.front()));
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace zmr_bench
