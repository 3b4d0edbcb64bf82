#pragma once
// Runs our code and the reference it is held against alternately in one
// loop, so both see the same machine load, and reports "ours_over_reference":
// our total time divided by the reference's. The benchmark's own time is
// ours for one batch of calls (register with ->UseManualTime()).
#include <benchmark/benchmark.h>

#include <chrono>
#include <utility>

namespace bench {

// `untimed` runs before each round, outside both times (say, to clear what
// the last round left).
template <class Ours, class Reference, class Untimed>
void side_by_side(benchmark::State& state, int batch, Ours&& ours, Reference&& reference, Untimed&& untimed) {
  using Clock = std::chrono::steady_clock;
  double ours_s = 0, reference_s = 0;
  for (auto _ : state) {
    untimed();
    const auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i) ours();
    const auto t1 = Clock::now();
    for (int i = 0; i < batch; ++i) reference();
    const auto t2 = Clock::now();
    const double a = std::chrono::duration<double>(t1 - t0).count();
    ours_s += a;
    reference_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(a);
  }
  state.counters["ours_over_reference"] = reference_s > 0 ? ours_s / reference_s : 0;
}

template <class Ours, class Reference>
void side_by_side(benchmark::State& state, int batch, Ours&& ours, Reference&& reference) {
  side_by_side(state, batch, std::forward<Ours>(ours), std::forward<Reference>(reference), [] {});
}

}  // namespace bench
