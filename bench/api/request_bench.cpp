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

#include "../side_by_side.hpp"
#include "api/backend.hpp"
#include "api/request.hpp"
#include "fakes/fake_backend.hpp"
#include "runtime/runtime.hpp"

namespace {

constexpr int kBatch = 200;
const std::string kAnswer = R"({"id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","title":"Small","price_cents":1999})";

class FixedSession : public pq::api::SessionAccess {
 public:
  explicit FixedSession(std::string api_base) : backend_(pq::api::Backend::Options{.base = std::move(api_base)}) {}
  pq::rt::Task<std::optional<std::string>> valid_access_token(bool) override { co_return std::string("bench-token"); }
  void mark_session_lost(std::string_view) override {}
  std::optional<std::string> account_id() override { return std::string("bench-account"); }
  pq::api::NetworkStatus& network() override { return network_; }
  pq::api::Backend& backend() override { return backend_; }

 private:
  pq::api::NetworkStatus network_;
  pq::api::Backend backend_;
};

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

pq::rt::Task<int> batch(FixedSession& session) {
  int ok = 0;
  for (int i = 0; i < kBatch; ++i) {
    auto got = co_await pq::api::authorized_get<pq::json::Value>(session, "/store/item");
    ok += got.ok() && got->is_object();
  }
  co_return ok;
}

void BM_RequestPath_Ours(benchmark::State& state) {
  pq::rt::Runtime runtime({.worker_threads = static_cast<unsigned>(state.range(0))});
  FixedSession session(backend().origin() + "/api");
  const double cpu_before = process_cpu_us();
  for (auto _ : state) {
    int ok = runtime.block_on(batch(session));
    if (ok != kBatch) state.SkipWithError("a request failed");
  }
  report_cpu(state, cpu_before);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The reference: one libcurl easy handle sending the same request in a loop
// on the calling thread.
class PlainLoop {
 public:
  PlainLoop() : url_(backend().origin() + "/api/store/item"), easy_(curl_easy_init()) {
    headers_ = curl_slist_append(headers_, "Authorization: Bearer bench-token");
    headers_ = curl_slist_append(headers_, "Accept-Language: en");
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
  }
  ~PlainLoop() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(easy_);
  }
  PlainLoop(const PlainLoop&) = delete;
  PlainLoop& operator=(const PlainLoop&) = delete;

  // How many of a batch of requests were answered as expected.
  int batch() {
    int ok = 0;
    for (int i = 0; i < kBatch; ++i) {
      body_.clear();
      long status = 0;
      if (curl_easy_perform(easy_) == CURLE_OK) {
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        ok += status == 200 && body_.size() == kAnswer.size();
      }
    }
    return ok;
  }

 private:
  std::string url_;
  CURL* easy_;
  curl_slist* headers_ = nullptr;
  std::string body_;
};

void BM_RequestPath_CurlEasyLoop(benchmark::State& state) {
  PlainLoop plain;
  const double cpu_before = process_cpu_us();
  for (auto _ : state) {
    if (plain.batch() != kBatch) state.SkipWithError("a request failed");
  }
  report_cpu(state, cpu_before);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Both in one loop, a batch of each in turn, so that both meet the same
// machine: "ours_over_reference" is our time over the plain loop's.
void BM_RequestPath_OursOverPlain(benchmark::State& state) {
  pq::rt::Runtime runtime({.worker_threads = static_cast<unsigned>(state.range(0))});
  FixedSession session(backend().origin() + "/api");
  PlainLoop plain;
  bench::side_by_side(
      state, 1,
      [&] {
        if (runtime.block_on(batch(session)) != kBatch) state.SkipWithError("a request failed");
      },
      [&] {
        if (plain.batch() != kBatch) state.SkipWithError("a request failed");
      });
}

// The argument is the number of task threads of the runtime.
BENCHMARK(BM_RequestPath_Ours)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RequestPath_CurlEasyLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RequestPath_OursOverPlain)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
