// Requests per second of the backend request path (token, common headers,
// the multi-interface client bridged to the task runtime, body text decoding,
// answer decoding into a JSON value) against the fake backend on loopback, next to a plain
// libcurl easy loop sending the same requests from one thread.
// Each iteration sends a batch of requests; compare the items/s counters, or
// read OursOverPlain, which alternates the two and gives their time ratio at
// each number of task threads. cpu_us_per_request is the process's CPU time
// per request, the fake backend's included.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <sys/resource.h>

#include <optional>
#include <string>

#include "../plain_curl_get.hpp"
#include "../side_by_side.hpp"
#include "api/backend.hpp"
#include "api/request.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/scripted_session.hpp"
#include "runtime/runtime.hpp"

namespace {

constexpr int kBatch = 200;
const std::string kAnswer = R"({"id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","title":"Small","price_cents":1999})";

// CPU time of the whole process (client, runtime threads and the fake
// backend alike), in microseconds.
double process_cpu_us() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
  return us(u.ru_utime) + us(u.ru_stime);
}

void report_cpu(benchmark::State& state, double cpu_before) {
  state.counters["cpu_us_per_request"] = (process_cpu_us() - cpu_before) / double(state.iterations() * kBatch);
}

pq::testing::FakeBackend& backend() {
  static auto* b = [] {
    auto* fake = new pq::testing::FakeBackend;
    fake->route("GET", "/api/store/item", pq::testing::FakeReply::json(200, kAnswer));
    return fake;
  }();
  return *b;
}

pq::rt::Task<int> batch(pq::testing::ScriptedSession& session) {
  int ok = 0;
  for (int i = 0; i < kBatch; ++i) {
    auto got = co_await pq::api::authorized_get<pq::json::Value>(session, "/store/item");
    ok += got.ok() && got->is_object();
  }
  co_return ok;
}

void BM_RequestPath_Ours(benchmark::State& state) {
  pq::rt::Runtime runtime({.worker_threads = static_cast<unsigned>(state.range(0))});
  pq::testing::ScriptedSession session("bench-token", "bench-account", backend().origin() + "/api");
  const double cpu_before = process_cpu_us();
  for (auto _ : state) {
    int ok = runtime.block_on(batch(session));
    if (ok != kBatch) state.SkipWithError("a request failed");
  }
  report_cpu(state, cpu_before);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// How many of a batch of requests the plain loop saw answered as expected.
int plain_batch(bench::PlainCurlGet& plain) {
  int ok = 0;
  for (int i = 0; i < kBatch; ++i) ok += plain.get() == 200 && plain.body().size() == kAnswer.size();
  return ok;
}

void BM_RequestPath_CurlEasyLoop(benchmark::State& state) {
  bench::PlainCurlGet plain(backend().origin() + "/api/store/item", "bench-token");
  const double cpu_before = process_cpu_us();
  for (auto _ : state) {
    if (plain_batch(plain) != kBatch) state.SkipWithError("a request failed");
  }
  report_cpu(state, cpu_before);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The plain loop run as one task of the runtime: it holds its thread for
// the whole batch, as a plain program's thread would.
pq::rt::Task<int> plain_batch_task(bench::PlainCurlGet& plain) { co_return plain_batch(plain); }

// Both in one loop, a batch of each in turn, so that both meet the same
// machine: "ours_over_reference" is our time over the plain loop's. Both
// batches go to the runtime's first idle task thread, so both clients run on
// the same thread and meet the fake backend's thread from the same place
// (which processor each thread lands on moves a single run by more than
// the difference measured here).
void BM_RequestPath_OursOverPlain(benchmark::State& state) {
  pq::rt::Runtime runtime({.worker_threads = static_cast<unsigned>(state.range(0))});
  pq::testing::ScriptedSession session("bench-token", "bench-account", backend().origin() + "/api");
  bench::PlainCurlGet plain(backend().origin() + "/api/store/item", "bench-token");
  bench::side_by_side(
      state, 1,
      [&] {
        if (runtime.block_on(batch(session)) != kBatch) state.SkipWithError("a request failed");
      },
      [&] {
        if (runtime.block_on(plain_batch_task(plain)) != kBatch) state.SkipWithError("a request failed");
      });
}

// The argument is the number of task threads of the runtime.
BENCHMARK(BM_RequestPath_Ours)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RequestPath_CurlEasyLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RequestPath_OursOverPlain)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
