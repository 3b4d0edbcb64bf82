// Requests per second and p99 latency of GET /v1/health with a token on the
// real SDK server, next to a minimal HTTP server on the same runtime that
// answers the same bytes, both loaded by wrk with the same settings
// (-t2 -c64 -d10s --latency). Goals: at least 50,000 requests/s, p99 under
// 1 ms, and ours at least 0.8 of the reference's requests per second.
// Beside them, each server's CPU time and context switches per request (the
// bench process's own, wrk not counted): figures that hold up on a busy
// machine, where the p99 mostly shows the other load.
// Needs wrk on the PATH (Debian package "wrk").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <sys/resource.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "api/backend.hpp"
#include "api/network_status.hpp"
#include "api/session_access.hpp"
#include "runtime/runtime.hpp"
#include "sdk_server/answers.hpp"
#include "sdk_server/http.hpp"
#include "sdk_server/server.hpp"
#include "sdk_server/tokens.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Signed in as "bench-user"; the health route asks no more of the session.
class SignedIn final : public pq::api::SessionAccess {
 public:
  pq::rt::Task<std::optional<std::string>> valid_access_token(bool) override { co_return std::string("token"); }
  void mark_session_lost(std::string_view) override {}
  std::optional<std::string> account_id() override { return std::string("bench-account"); }
  std::optional<std::string> backend_user_id() override { return std::string("bench-user"); }
  pq::api::NetworkStatus& network() override { return network_; }
  pq::api::Backend& backend() override { return backend_; }

 private:
  pq::api::NetworkStatus network_;
  pq::api::Backend backend_;
};

// The reference: reads each request and writes the health answer's bytes.
struct Reference {
  tcp::acceptor acceptor;
  http::response<http::string_body> answer;
};

pq::rt::Task<void> reference_connection(std::shared_ptr<Reference> ref, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    auto [ec, n] = co_await http::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    http::response<http::string_body> res = ref->answer;
    res.keep_alive(req.keep_alive());
    auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    if (wec || !res.keep_alive()) break;
  }
}

// Each connection is a runtime task of its own, placed like the real
// server's: the accepted socket moves to the thread the task runs on.
pq::rt::Task<void> reference_moved(std::shared_ptr<Reference> ref, tcp::socket accepted) {
  tcp::socket socket(co_await asio::this_coro::executor);
  socket.assign(tcp::v4(), accepted.release());
  co_await reference_connection(std::move(ref), std::move(socket));
}

pq::rt::Task<void> reference_accept(std::shared_ptr<Reference> ref, pq::rt::Runtime& runtime) {
  for (;;) {
    tcp::socket socket(ref->acceptor.get_executor());
    auto [ec] = co_await ref->acceptor.async_accept(socket, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    socket.set_option(tcp::no_delay(true));
    runtime.spawn(reference_moved(ref, std::move(socket)));
  }
}

struct WrkResult {
  double requests_per_second = 0;
  double p99_ms = -1;
  // The server process's CPU time and context switches per answered request.
  double cpu_us_per_request = 0;
  double switches_per_request = 0;
  std::string error;
};

double to_ms(const std::string& value) {
  double v = std::stod(value);
  if (value.ends_with("us")) return v / 1000;
  if (value.ends_with("ms")) return v;
  if (value.ends_with("s")) return v * 1000;
  return v;
}

WrkResult run_wrk(std::uint16_t port, const std::string& token) {
  const std::string cmd = "wrk -t2 -c64 -d10s --latency -H 'Authorization: Bearer " + token +
                          "' http://127.0.0.1:" + std::to_string(port) + "/v1/health 2>&1";
  WrkResult out;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) {
    out.error = "cannot start wrk";
    return out;
  }
  std::string text;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) text.append(buf, n);
  const int status = pclose(pipe);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  if (status != 0) {
    out.error = "wrk failed: " + text;
    return out;
  }
  std::istringstream lines(text);
  std::string line;
  bool non_2xx = false;
  double requests = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first, second, third;
    words >> first >> second >> third;
    if (second == "requests" && third == "in") requests = std::stod(first);
    if (first == "Requests/sec:") out.requests_per_second = std::stod(second);
    if (first == "99%") out.p99_ms = to_ms(second);
    if (first == "Non-2xx") non_2xx = true;
  }
  auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  if (requests > 0) {
    const double cpu =
        micros(after.ru_utime) + micros(after.ru_stime) - micros(before.ru_utime) - micros(before.ru_stime);
    const double switches = (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw);
    out.cpu_us_per_request = cpu / requests;
    out.switches_per_request = switches / requests;
  }
  if (non_2xx) out.error = "answers other than 200: " + text;
  return out;
}

void BM_SdkServerHealth_WrkSideBySide(benchmark::State& state) {
  pq::rt::Runtime runtime;
  pq::sdk_server::SdkServerState sdk_state;
  sdk_state.session = std::make_shared<SignedIn>();
  auto server = pq::sdk_server::SdkServer::bind(runtime.executor(), sdk_state, {.port = 0});
  if (!server.ok()) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  runtime.spawn(server.value()->run());
  const std::string token = sdk_state.tokens->issue("bench-game").value();

  auto ref = std::make_shared<Reference>(Reference{tcp::acceptor(runtime.executor()), {}});
  ref->acceptor.open(tcp::v4());
  ref->acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  ref->acceptor.listen();
  // The same bytes the real server answers.
  ref->answer = pq::sdk_server::json_answer(pq::sdk_server::HealthAnswer{true, true, std::string("bench-user")});
  runtime.spawn(reference_accept(ref, runtime));
  const std::uint16_t ref_port = ref->acceptor.local_endpoint().port();

  WrkResult ours, reference;
  for (auto _ : state) {
    ours = run_wrk(server.value()->port(), token);
    reference = run_wrk(ref_port, token);
  }
  if (!ours.error.empty() || !reference.error.empty()) {
    state.SkipWithError((ours.error + reference.error).c_str());
  } else {
    state.counters["ours_rps"] = ours.requests_per_second;
    state.counters["reference_rps"] = reference.requests_per_second;
    state.counters["ours_over_reference"] =
        reference.requests_per_second > 0 ? ours.requests_per_second / reference.requests_per_second : 0;
    state.counters["ours_p99_ms"] = ours.p99_ms;
    state.counters["reference_p99_ms"] = reference.p99_ms;
    state.counters["ours_cpu_us_per_req"] = ours.cpu_us_per_request;
    state.counters["reference_cpu_us_per_req"] = reference.cpu_us_per_request;
    state.counters["ours_switches_per_req"] = ours.switches_per_request;
    state.counters["reference_switches_per_req"] = reference.switches_per_request;
  }
  sdk_state.tokens->revoke(token);
  server.value()->stop();
  asio::post(ref->acceptor.get_executor(), [ref] { ref->acceptor.close(); });
}
BENCHMARK(BM_SdkServerHealth_WrkSideBySide)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
