#include "bench/common/pair.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

namespace benchpair {
namespace {

constexpr int kRepetitions = 12;
constexpr double kMinTime = 0.2;        // seconds per repetition
constexpr double kMinWarmUpTime = 0.05;  // seconds before each repetition

struct Pair {
  std::string name;
  std::function<void()> ours;
  std::function<void()> anchor;
};

std::vector<Pair>& pairs() {
  static std::vector<Pair> p;
  return p;
}

// Keeps the median of each benchmark's repetitions, keyed by its name.
class MedianCollector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.aggregate_name == "median") medians[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> medians;
};

}  // namespace

void add(const std::string& name, std::function<void()> ours, std::function<void()> anchor) {
  pairs().push_back({name, std::move(ours), std::move(anchor)});
}

void report(const std::string& name, double ours_ns, double anchor_ns) {
  double ratio = ours_ns > 0 ? anchor_ns / ours_ns : 0.0;
  std::printf("%-28s  %12.1fns  %12.1fns  %8.3f\n", name.c_str(), ours_ns, anchor_ns, ratio);
  std::fflush(stdout);
}

int run(int argc, char** argv) {
  for (const Pair& p : pairs()) {
    for (int side = 0; side < 2; ++side) {
      std::function<void()> fn = side == 0 ? p.ours : p.anchor;
      benchmark::RegisterBenchmark((p.name + (side == 0 ? "/ours" : "/anchor")).c_str(),
                                   [fn](benchmark::State& st) {
                                     for (auto _ : st) fn();
                                   })
          ->Repetitions(kRepetitions)
          ->MinTime(kMinTime)
          ->MinWarmUpTime(kMinWarmUpTime)
          ->ReportAggregatesOnly(true)
          ->Unit(benchmark::kNanosecond);
    }
  }
  // The repetitions of both sides run in random interleaved order, so a slow
  // stretch of the shared machine falls on both sides alike, not on one.
  // Flags given on the command line come later and win.
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave);
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  MedianCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  for (const Pair& p : pairs()) {
    report(p.name, collector.medians[p.name + "/ours"], collector.medians[p.name + "/anchor"]);
  }
  return 0;
}

}  // namespace benchpair
