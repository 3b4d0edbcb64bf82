// Requests per second of the backend request path (token, common headers,
// the multi-interface client bridged to the task runtime, body text decoding,
// answer decoding into a JSON value) against the fake backend on loopback, next to a plain
// libcurl easy loop sending the same requests from one thread.
// Each iteration sends a batch of requests; compare the items/s counters.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <optional>
#include <string>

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
  for (auto _ : state) {
    int ok = runtime.block_on(batch(session));
    if (ok != kBatch) state.SkipWithError("a request failed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_RequestPath_CurlEasyLoop(benchmark::State& state) {
  std::string url = backend().origin() + "/api/store/item";
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Authorization: Bearer bench-token");
  headers = curl_slist_append(headers, "Accept-Language: en");
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    int ok = 0;
    for (int i = 0; i < kBatch; ++i) {
      body.clear();
      long status = 0;
      if (curl_easy_perform(easy) == CURLE_OK) {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        ok += status == 200 && body.size() == kAnswer.size();
      }
    }
    if (ok != kBatch) state.SkipWithError("a request failed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}

// The argument is the number of task threads of the runtime.
BENCHMARK(BM_RequestPath_Ours)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RequestPath_CurlEasyLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
