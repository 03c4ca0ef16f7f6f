// The host store at 1, 100, 1,000 and 10,000 certificates, each with its .keyprov record.
// Warm: Zmr_SelectCertBySn and Zmr_SelectCertByDn of the last certificate through IDispatch in a
// process that has used the store before, per certificate. Cold: one zmr process that selects,
// signs and fetches, against the same process over a store of 1, with its peak memory.
#include <map>
#include <string>

#include "bench/bench_store.h"
#include "bench/ratio_main.h"

namespace {

using namespace zmr_bench;

// Highest peak seen per store size, in MiB. BM_ColdRun fills it and the last figure in main reads
// it, because a memory peak is not among the medians.
std::map<int, double> g_peakMiB;

// Both warm benchmarks run this loop and differ only in byDn. The DISPIDs and the BSTR arguments
// are made before the loop, so the timing covers the call, the check and the release of the
// result.
void Select(benchmark::State& state, bool byDn) {
  BenchHome& h = HomeWith(static_cast<int>(state.range(0)));
  Control control;
  const DISPID bySn = control.Id("Zmr_SelectCertBySn");
  const DISPID byDnId = control.Id("Zmr_SelectCertByDn");
  ScopedBstr serial(NewBstr(h.signer.serialHex));
  ScopedBstr cn(NewBstr("CN"));
  ScopedBstr signer(NewBstr("Bench Signer"));
  // Warm: the store has been read once by this process.
  VARIANT warm;
  control.Call(bySn, {Bstr(serial.Get())}, &warm);
  VariantClear(&warm);
  for (auto _ : state) {
    VARIANT r;
    if (byDn)
      control.Call(byDnId, {Bstr(cn.Get()), Bstr(signer.Get())}, &r);
    else
      control.Call(bySn, {Bstr(serial.Get())}, &r);
    // A failed selection also answers VT_BSTR, but with a null string, so both parts are tested.
    // The test has to come before VariantClear, which frees the string.
    const bool found = r.vt == VT_BSTR && r.bstrVal != nullptr;
    VariantClear(&r);
    if (!found) {
      state.SkipWithError("selection failed");
      break;
    }
  }
}
void BM_WarmSelectBySn(benchmark::State& state) { Select(state, false); }
void BM_WarmSelectByDn(benchmark::State& state) { Select(state, true); }

void BM_ColdRun(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  BenchHome& h = HomeWith(count);
  const std::string path = h.home.Root() + "/cold.zmr";
  // The script is written once, outside the timed loop. Its first line makes the selection that
  // the signing on the second line depends on.
  WriteFileText(path, "Zmr_SelectCertBySn \"" + h.signer.serialHex +
                          "\"\nZmr_P7_Sign \"hello, world\" 1\nZmr_GetSignData\n");
  for (auto _ : state) {
    ProcessRun run = RunZmr(path);
    if (!run.ok) {
      state.SkipWithError("zmr run failed");
      break;
    }
  }
  // The library may enter this function several times for one size, so the larger peak is kept. It
  // is taken after the loop and does not count as run time.
  g_peakMiB[count] = std::max(g_peakMiB[count], PeakOfZmr(path));
  state.counters["peak_MiB"] = g_peakMiB[count];
}

BENCHMARK(BM_WarmSelectBySn)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarmSelectByDn)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColdRun)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Turns a median in seconds for the whole store into microseconds per certificate: 0.005 s at
// 10,000 gives 0.5.
double PerCertUs(const Medians& m, const std::string& name, int count) {
  return m[name + "/" + std::to_string(count)] / count * 1e6;
}

// The lambda copies name, since it is called after this function has returned. The run name must
// match the registered benchmark and its Arg.
Figure PerCert(const std::string& name) {
  return {name + " at 10,000, us per certificate",
          {name + "/10000"},
          [name](const Medians& m) { return PerCertUs(m, name, 10000); },
          1.0,
          true,
          "us"};
}
// Cost that is linear in the store size gives 1 here; cost that grows with its square gives 100.
Figure Scaling(const std::string& name) {
  return {name + " per certificate, 10,000 / 100",
          {name + "/10000", name + "/100"},
          [name](const Medians& m) { return PerCertUs(m, name, 10000) / PerCertUs(m, name, 100); },
          1.10};
}

}  // namespace

int main(int argc, char** argv) {
  // The cold ratio compares whole run times, not times per certificate. The memory figure ignores
  // the medians and reads g_peakMiB, so BM_ColdRun/10000 must have run before it is evaluated.
  const std::vector<Figure> figures = {
      PerCert("BM_WarmSelectBySn"),
      Scaling("BM_WarmSelectBySn"),
      PerCert("BM_WarmSelectByDn"),
      Scaling("BM_WarmSelectByDn"),
      {"cold zmr run (select+sign+fetch), store of 10,000 / of 1",
       {"BM_ColdRun/10000", "BM_ColdRun/1"},
       [](const Medians& m) { return Ratio(m, "BM_ColdRun/10000", "BM_ColdRun/1"); },
       3.0},
      {"cold zmr run, store of 10,000, peak memory",
       {"BM_ColdRun/10000"},
       [](const Medians&) { return g_peakMiB[10000]; },
       32,
       true,
       "MiB"},
  };
  return RunAndReport(argc, argv, figures, 5);
}
