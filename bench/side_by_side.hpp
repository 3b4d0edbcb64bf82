#pragma once
// Runs our code and the reference it is held against in pairs in one loop,
// so both see the same machine load, the side that goes first alternating
// from pair to pair. Reports "ours_over_reference" (our total time over the
// reference's), the min, median and max of the pairs' ratios, the processor
// time each side took (this process's and that of the children it waited
// for: "cpu_ours_ms", "cpu_reference_ms" a pair, and their ratio
// "cpu_over_reference") and the machine's one-minute load before and after. The benchmark's own time is
// ours for one batch of calls (register with ->UseManualTime()); register
// at least kMinPairs iterations where the iteration count is fixed.
//
// With PQ_BENCH_REFERENCE_TWICE=1 both sides of every pair run the reference:
// the pairs' spread is then what the machine alone puts into one pair of this
// benchmark, the floor under any goal set for every pair.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

inline constexpr int kMinPairs = 10;

// Whether both sides run the reference (see above).
inline bool reference_twice() {
  const char* v = std::getenv("PQ_BENCH_REFERENCE_TWICE");
  return v && *v && std::string_view(v) != "0";
}

// The machine's one-minute load average.
inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = -1;
  in >> one;
  return one;
}

// Processor time in seconds taken so far by this process (all its threads)
// and by the children it has waited for, user and system alike.
inline double cpu_seconds() {
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

inline Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back()};
}

// "min-median-max".
inline std::string show(const Spread& s, int digits = 2) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.*f-%.*f-%.*f", digits, s.min, digits, s.median, digits, s.max);
  return buf;
}

// Collects the pairs' ratios and the load for the counters.
class PairRatios {
 public:
  PairRatios() : load_before_(load_average()) {}
  void add(double ours, double reference) {
    ours_ += ours;
    reference_ += reference;
    if (reference > 0) ratios_.push_back(ours / reference);
  }
  // The processor time of a pair's sides, beside their wall time.
  void add_cpu(double ours, double reference) {
    cpu_ours_ += ours;
    cpu_reference_ += reference;
    ++cpu_pairs_;
  }
  void report(benchmark::State& state, const std::string& counter = "ours_over_reference") const {
    const Spread s = spread(ratios_);
    state.counters[counter] = reference_ > 0 ? ours_ / reference_ : 0;
    state.counters[counter + "_min"] = s.min;
    state.counters[counter + "_median"] = s.median;
    state.counters[counter + "_max"] = s.max;
    state.counters["pairs"] = static_cast<double>(ratios_.size());
    if (cpu_pairs_ > 0) {
      state.counters["cpu_ours_ms"] = cpu_ours_ / cpu_pairs_ * 1e3;
      state.counters["cpu_reference_ms"] = cpu_reference_ / cpu_pairs_ * 1e3;
      state.counters["cpu_over_reference"] = cpu_reference_ > 0 ? cpu_ours_ / cpu_reference_ : 0;
    }
    state.counters["load_before"] = load_before_;
    state.counters["load_after"] = load_average();
  }
  const std::vector<double>& ratios() const { return ratios_; }

 private:
  double load_before_;
  double ours_ = 0, reference_ = 0;
  double cpu_ours_ = 0, cpu_reference_ = 0;
  int cpu_pairs_ = 0;
  std::vector<double> ratios_;
};

// The pairs' loop: a pair is `rounds` rounds, each timing `batch` calls of
// one side and then of the other, the one that goes first alternating round
// by round. `untimed` runs before each side of each round, outside both times
// (say, to clear what the last run left).
template <class Ours, class Reference, class Untimed>
void pair_rounds(benchmark::State& state, int rounds, int batch, Ours& ours, Reference& reference, Untimed& untimed) {
  using Clock = std::chrono::steady_clock;
  double cpu = 0;  // the processor time of the side timed last
  auto time = [&](auto& side) {
    untimed();
    const double c0 = cpu_seconds();
    const auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i) side();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    cpu = cpu_seconds() - c0;
    return wall;
  };
  const bool twice = reference_twice();
  auto ours_side = [&] { return twice ? time(reference) : time(ours); };
  PairRatios pairs;
  bool ours_first = true;
  for (auto _ : state) {
    double a = 0, b = 0, cpu_a = 0, cpu_b = 0;
    for (int i = 0; i < rounds; ++i) {
      if (ours_first) {
        a += ours_side();
        cpu_a += cpu;
        b += time(reference);
        cpu_b += cpu;
      } else {
        b += time(reference);
        cpu_b += cpu;
        a += ours_side();
        cpu_a += cpu;
      }
      ours_first = !ours_first;
    }
    pairs.add(a, b);
    pairs.add_cpu(cpu_a, cpu_b);
    state.SetIterationTime(a);
  }
  pairs.report(state);
  if (twice) state.counters["reference_twice"] = 1;
}

// A pair is one batch of `batch` calls a side.
template <class Ours, class Reference, class Untimed>
void side_by_side(benchmark::State& state, int batch, Ours&& ours, Reference&& reference, Untimed&& untimed) {
  pair_rounds(state, 1, batch, ours, reference, untimed);
}

// A pair of `calls` calls a side taken call by call: each of our calls beside
// one of the reference's, the one that goes first alternating call by call. A
// moment the machine runs slower (another process, the host taking the
// processor) then falls on both sides' calls alike instead of on one side's
// whole batch; the pair's ratio is our total over the reference's.
template <class Ours, class Reference>
void interleaved(benchmark::State& state, int calls, Ours&& ours, Reference&& reference) {
  auto untimed = [] {};
  pair_rounds(state, calls, 1, ours, reference, untimed);
  state.counters["calls_a_pair"] = calls;
}

template <class Ours, class Reference>
void side_by_side(benchmark::State& state, int batch, Ours&& ours, Reference&& reference) {
  side_by_side(state, batch, std::forward<Ours>(ours), std::forward<Reference>(reference), [] {});
}

}  // namespace bench
