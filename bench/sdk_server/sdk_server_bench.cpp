// Requests per second and p99 latency of GET /v1/health with a token on the
// real SDK server (its default limits), next to a minimal Beast server on the
// same runtime that answers the same bytes. Both are loaded by wrk with the
// same settings: 64, 256 and 1,024 connections, from one wrk process
// (-t8) or spread over four (-t2 each, run at once). Each case runs, after
// one run a side left out, in pairs of six runs a side, the side that goes
// first alternating run by run; per case it prints min-median-max of
// ours/reference requests per second and of each side's p99, the answers
// other than 200 and the socket errors, and the machine load before and
// after. A side's p99 in a pair is that of all its requests there: wrk hands
// every latency it recorded to a script of ours, and those of all the side's
// processes and runs are put together. Goals: ours/reference >= 0.9 at 256
// and 1,024 connections, our p99 within 1.5x the reference's.
//
// PQ_BENCH_PAIRS (default 10), PQ_BENCH_RUNS (a side's runs in a pair,
// default 6) and PQ_BENCH_SECONDS (each wrk run, default 1) change the
// length. One run's rate moves by a tenth and more either way on this kind of
// machine, so a pair takes several: at two wrk threads the reference against
// itself gave pairs of 0.82-0.98-1.22 with two runs a side; with six, in six
// cases, lowest pairs of 0.90 to 0.97 and highest of 1.04 to 1.14; at eight
// threads with six, 0.95 to 1.05. Our server keeps its default
// slots (4,096, half of them one process's share), so every case fits;
// PQ_SDK_MAX_CONNECTIONS sets another number of slots: past them a connection
// waits to be accepted until another gives way, which wrk counts in its
// latency (and a connection closed for it as a socket error). Needs wrk on the
// PATH (Debian package "wrk").
//
// Beside the rates it prints each side's CPU a request: this process's (the
// server loaded, the other one idle) and wrk's own, from the resource use of
// this process and of its waited-for children around each run.
//
// PQ_BENCH_WRK_THREADS (default 8) is wrk's threads in all, shared out over
// the processes of a case. With two, wrk itself set the pace: both servers
// answered what it sent, some 110,000 requests a second at 256 connections,
// and a pair's ratio was the machine's drift around 1.00; with four they
// answered 210,000, with eight 340,000. Loaded to where the servers set the
// pace, a server costing less CPU a request leaves the machine more for wrk
// and answers more.
//
// With PQ_BENCH_REFERENCE_TWICE=1 both sides of every pair load the
// reference: the spread of those pairs is what the machine alone puts into
// one pair, the floor under a goal set for every pair.
//
// Beside the CPU it prints, a request, the time this process's threads waited
// on a run queue (runnable, no processor free: /proc/self/task/*/schedstat)
// and their voluntary and involuntary context switches: where the tail goes
// when the request path itself takes microseconds.
//
// PQ_BENCH_SERVER_CPUS and PQ_BENCH_WRK_CPUS (CPU lists as taskset takes
// them, say "0-6" and "7-14") keep this process (both servers, a runtime of
// one task thread a CPU of the list) and the wrk processes on separate CPUs,
// so that the servers' threads and wrk's do not take each other's turns.
//
// BM_SdkServerIdleConnectionsMemory tells the memory idle connections cost
// (see there); it has no anchor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "../side_by_side.hpp"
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

// Each accept that waited is followed by every connection already waiting,
// taken without a turn of the loop each, as ours takes them (one a turn left
// the last of a burst of a thousand waiting for as long as a second on a
// loaded machine, which set the p99 at 1,024 connections).
pq::rt::Task<void> reference_accept(std::shared_ptr<Reference> ref, pq::rt::Runtime& runtime) {
  beast::error_code ec;
  ref->acceptor.non_blocking(true, ec);
  if (ec) co_return;
  for (;;) {
    tcp::socket socket(ref->acceptor.get_executor());
    auto [accept_ec] = co_await ref->acceptor.async_accept(socket, asio::as_tuple(asio::use_awaitable));
    if (accept_ec) co_return;
    while (socket.is_open()) {
      socket.set_option(tcp::no_delay(true));
      runtime.spawn(reference_moved(ref, std::move(socket)));
      socket = tcp::socket(ref->acceptor.get_executor());
      ref->acceptor.accept(socket, ec);  // none waiting: would_block, the socket left closed
    }
  }
}

// Latencies in microseconds, each with the number of requests answered in it.
using Latencies = std::map<long, double>;

void add_latencies(Latencies& into, const Latencies& more) {
  for (const auto& [us, requests] : more) into[us] += requests;
}

// The least latency within which 99 % of the requests were answered, in ms;
// -1 when there were none.
double p99_ms(const Latencies& latencies) {
  double total = 0;
  for (const auto& [us, requests] : latencies) total += requests;
  double seen = 0;
  for (const auto& [us, requests] : latencies) {
    seen += requests;
    if (seen >= 0.99 * total) return static_cast<double>(us) / 1000;
  }
  return -1;
}

// Handed to every wrk: at the end it writes each latency it recorded with its
// count, one "latency <us> <requests>" line each.
constexpr const char* kLatencyScript = R"(done = function(summary, latency, requests)
  for i = 1, #latency do
    local us, n = latency(i)
    io.write("latency ", us, " ", n, "\n")
  end
end
)";

struct WrkResult {
  double requests_per_second = 0;
  double requests = 0;
  // The CPU seconds of this process and of the wrk processes over the run.
  double server_cpu_seconds = 0;
  double wrk_cpu_seconds = 0;
  // This process's threads over the run: seconds waiting on a run queue,
  // voluntary and involuntary context switches.
  double run_queue_seconds = 0;
  double voluntary_switches = 0;
  double involuntary_switches = 0;
  Latencies latencies;
  long non_2xx = 0;
  long socket_errors = 0;
  int starved = 0;  // wrk processes none of whose requests were answered
  std::string error;
};

WrkResult parse_wrk(const std::string& text) {
  WrkResult out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first, second, third;
    words >> first >> second >> third;
    if (first == "Requests/sec:") out.requests_per_second = std::stod(second);
    // "  123456 requests in 2.00s, 12.34MB read"
    if (second == "requests" && third == "in") out.requests = std::stod(first);
    if (first == "latency") out.latencies[std::stol(second)] += std::stod(third);
    if (first == "Non-2xx") out.non_2xx += std::stol(line.substr(line.find(':') + 1));
    if (first == "Socket" && second == "errors:") {
      // "Socket errors: connect 0, read 3, write 0, timeout 0"
      std::string word;
      std::istringstream rest(line.substr(line.find(':') + 1));
      while (rest >> word >> third) out.socket_errors += std::stol(third);
    }
  }
  if (text.find(" 0 requests in ") != std::string::npos)
    out.starved = 1;
  else if (out.requests_per_second <= 0)
    out.error = "no figures from wrk: " + text;
  return out;
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// The seconds this process's threads have waited on a run queue, summed over
// the threads alive now (the servers' threads live as long as the program).
double run_queue_seconds() {
  double waited = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + task->d_name + "/schedstat");
    double on_cpu_ns = 0, waiting_ns = 0;
    if (in >> on_cpu_ns >> waiting_ns) waited += waiting_ns / 1e9;
  }
  closedir(tasks);
  return waited;
}

// A CPU list from the environment ("0-6", "1,3,5-7"); empty when unset or
// when it holds anything else (it goes into wrk's command line).
std::string cpu_list(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return "";
  const std::string list(v);
  const bool plain = list.find_first_not_of("0123456789,-") == std::string::npos;
  if (!plain) std::cerr << name << "=" << list << ": not a CPU list; left out" << std::endl;
  return plain ? list : "";
}

double cpu_seconds(int who) {
  rusage use{};
  getrusage(who, &use);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// One load: `processes` wrk processes at once, `connections` in all. The
// requests per second add up, and so do the latencies.
WrkResult run_wrk(std::uint16_t port, const std::string& token, const std::string& script, int connections,
                  int processes, int seconds) {
  const double run_queue_before = run_queue_seconds();
  rusage use_before{};
  getrusage(RUSAGE_SELF, &use_before);
  const double server_cpu_before = cpu_seconds(RUSAGE_SELF);
  const double wrk_cpu_before = cpu_seconds(RUSAGE_CHILDREN);
  std::vector<FILE*> pipes;
  const int threads = std::max(1, env_int("PQ_BENCH_WRK_THREADS", 8) / processes);
  const std::string pinned =
      cpu_list("PQ_BENCH_WRK_CPUS").empty() ? "" : "taskset -c " + cpu_list("PQ_BENCH_WRK_CPUS") + " ";
  for (int i = 0; i < processes; ++i) {
    const std::string cmd = pinned + "wrk -t" + std::to_string(threads) + " -c" +
                            std::to_string(connections / processes) + " -d" + std::to_string(seconds) + "s -s " +
                            script + " -H 'Authorization: Bearer " + token +
                            "' http://127.0.0.1:" + std::to_string(port) + "/v1/health 2>&1";
    pipes.push_back(popen(cmd.c_str(), "r"));
  }
  WrkResult out;
  for (FILE* pipe : pipes) {
    if (!pipe) {
      out.error = "cannot start wrk";
      continue;
    }
    std::string text;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) text.append(buf, n);
    if (pclose(pipe) != 0) {
      out.error = "wrk failed: " + text;
      continue;
    }
    const WrkResult one = parse_wrk(text);
    if (!one.error.empty()) out.error = one.error;
    out.requests_per_second += one.requests_per_second;
    out.requests += one.requests;
    add_latencies(out.latencies, one.latencies);
    out.non_2xx += one.non_2xx;
    out.socket_errors += one.socket_errors;
    out.starved += one.starved;
  }
  out.server_cpu_seconds = cpu_seconds(RUSAGE_SELF) - server_cpu_before;
  out.run_queue_seconds = run_queue_seconds() - run_queue_before;
  rusage use_after{};
  getrusage(RUSAGE_SELF, &use_after);
  out.voluntary_switches = static_cast<double>(use_after.ru_nvcsw - use_before.ru_nvcsw);
  out.involuntary_switches = static_cast<double>(use_after.ru_nivcsw - use_before.ru_nivcsw);
  out.wrk_cpu_seconds = cpu_seconds(RUSAGE_CHILDREN) - wrk_cpu_before;
  return out;
}

// One more run of a side taken into the `runs_before` already combined in
// `a`: their requests, latencies, errors and CPU added, the rate over all of
// them (the runs are equally long).
WrkResult combined(const WrkResult& a, int runs_before, const WrkResult& b) {
  WrkResult out = a;
  out.requests_per_second = (a.requests_per_second * runs_before + b.requests_per_second) / (runs_before + 1);
  out.requests = a.requests + b.requests;
  out.server_cpu_seconds += b.server_cpu_seconds;
  out.wrk_cpu_seconds += b.wrk_cpu_seconds;
  out.run_queue_seconds += b.run_queue_seconds;
  out.voluntary_switches += b.voluntary_switches;
  out.involuntary_switches += b.involuntary_switches;
  add_latencies(out.latencies, b.latencies);
  out.non_2xx += b.non_2xx;
  out.socket_errors += b.socket_errors;
  out.starved += b.starved;
  out.error += b.error;
  return out;
}

// Microseconds of CPU a request.
double us_per_request(double cpu_seconds, double requests) { return requests > 0 ? cpu_seconds * 1e6 / requests : 0; }

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The pairs' spreads, printed as the other benchmarks print theirs.
using bench::show;
using bench::spread;

// With PQ_BENCH_SERVER_CPUS, this process is kept on those CPUs (before the
// runtime's threads are made, so they are too) and its runtime has one task
// thread for each; otherwise one a core, as in the launcher.
pq::rt::RuntimeOptions runtime_on_own_cpus() {
  pq::rt::RuntimeOptions options;
  const std::string list = cpu_list("PQ_BENCH_SERVER_CPUS");
  if (list.empty()) return options;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  std::istringstream ranges(list);
  std::string range;
  while (std::getline(ranges, range, ',')) {
    const std::size_t dash = range.find('-');
    const int first = std::atoi(range.c_str());
    const int last = dash == std::string::npos ? first : std::atoi(range.c_str() + dash + 1);
    for (int cpu = first; cpu <= last && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &cpus);
  }
  if (CPU_COUNT(&cpus) == 0 || sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
    std::cerr << "PQ_BENCH_SERVER_CPUS=" << list << ": cannot keep the servers there; left as they are" << std::endl;
    return options;
  }
  options.worker_threads = static_cast<unsigned>(CPU_COUNT(&cpus));
  return options;
}

// The two servers, up for the whole program.
struct Servers {
  pq::rt::Runtime runtime{runtime_on_own_cpus()};
  pq::sdk_server::SdkServerState sdk_state;
  std::shared_ptr<pq::sdk_server::SdkServer> server;
  std::shared_ptr<Reference> ref;
  std::uint16_t ref_port = 0;
  std::string token;
  std::string latency_script;  // kLatencyScript's file
  std::string error;

  Servers() {
    char path[] = "/tmp/pq-bench-wrk-XXXXXX";
    const int fd = mkstemp(path);
    const std::size_t length = std::strlen(kLatencyScript);
    if (fd >= 0) latency_script = path;
    if (fd < 0 || write(fd, kLatencyScript, length) != static_cast<ssize_t>(length)) {
      error = std::string("cannot write wrk's script: ") + std::strerror(errno);
      if (fd >= 0) close(fd);
      return;
    }
    close(fd);
    sdk_state.session = std::make_shared<SignedIn>();
    pq::sdk_server::SdkServerOptions options{.port = 0};
    options.max_connections =
        static_cast<std::size_t>(env_int("PQ_SDK_MAX_CONNECTIONS", static_cast<int>(options.max_connections)));
    auto bound = pq::sdk_server::SdkServer::bind(runtime.executor(), sdk_state, options);
    if (!bound.ok()) {
      error = bound.error();
      return;
    }
    server = bound.value();
    runtime.spawn(server->run());
    token = sdk_state.tokens->issue("bench-game").value();
    ref = std::make_shared<Reference>(Reference{tcp::acceptor(runtime.executor()), {}});
    ref->acceptor.open(tcp::v4());
    ref->acceptor.set_option(asio::socket_base::reuse_address(true));
    ref->acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    ref->acceptor.listen(asio::socket_base::max_listen_connections);
    // The same bytes the real server answers.
    ref->answer = pq::sdk_server::json_answer(pq::sdk_server::HealthAnswer{true, true, std::string("bench-user")});
    runtime.spawn(reference_accept(ref, runtime));
    ref_port = ref->acceptor.local_endpoint().port();
  }
  ~Servers() {
    if (!latency_script.empty()) unlink(latency_script.c_str());
    if (!server) return;
    sdk_state.tokens->revoke(token);
    server->stop();
    asio::post(ref->acceptor.get_executor(), [r = ref] { r->acceptor.close(); });
  }
};

Servers& servers() {
  static Servers s;
  return s;
}

void BM_SdkServerHealth_WrkPairs(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  const int processes = static_cast<int>(state.range(1));
  const int pairs = env_int("PQ_BENCH_PAIRS", 10);
  const int seconds = env_int("PQ_BENCH_SECONDS", 1);
  const int runs = std::max(1, env_int("PQ_BENCH_RUNS", 6));
  Servers& s = servers();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const std::string load_before = load_average();
  // Both sides the reference: the machine's own spread.
  const bool twice = bench::reference_twice();
  const std::uint16_t ours_port = twice ? s.ref_port : s.server->port();
  std::vector<double> ratios, ours_p99, ref_p99, p99_ratios, ours_rps, ref_rps;
  std::vector<double> ours_cpu, ref_cpu, cpu_ratios, ours_wrk_cpu, ref_wrk_cpu;
  // A request: microseconds on a run queue, voluntary and involuntary switches.
  std::vector<double> ours_queued, ref_queued, ours_sleeps, ref_sleeps, ours_preempted, ref_preempted;
  long ours_non_2xx = 0, ours_socket_errors = 0, ref_socket_errors = 0;
  int ours_starved = 0, ref_starved = 0;
  for (auto _ : state) {
    // One run a side first, left out: the first run of a process, or the
    // first with this many connections, is slow on either side (threads,
    // buffers and sockets coming into use: at 1,024 connections from four
    // processes its p99 ten to twenty times the next runs'), and in the
    // first pair it would always be ours.
    for (const std::uint16_t port : {ours_port, s.ref_port})
      (void)run_wrk(port, s.token, s.latency_script, connections, processes, seconds);
    for (int pair = 0; pair < pairs; ++pair) {
      // Each side `runs` times, the side that goes first alternating run by
      // run (ours, the reference, the reference, ours, ...; the next pair the
      // other way round): a slower stretch of the machine then falls on both
      // sides.
      WrkResult ours, reference;
      for (int run = 0; run < runs; ++run) {
        auto side = [&](bool our_side) {
          WrkResult r =
              run_wrk(our_side ? ours_port : s.ref_port, s.token, s.latency_script, connections, processes, seconds);
          WrkResult& into = our_side ? ours : reference;
          into = run == 0 ? r : combined(into, run, r);
        };
        const bool ours_first = (pair + run) % 2 == 0;
        side(ours_first);
        side(!ours_first);
      }
      if (!ours.error.empty() || !reference.error.empty()) {
        state.SkipWithError((ours.error + reference.error).c_str());
        return;
      }
      ratios.push_back(ours.requests_per_second / reference.requests_per_second);
      ours_rps.push_back(ours.requests_per_second);
      ref_rps.push_back(reference.requests_per_second);
      ours_cpu.push_back(us_per_request(ours.server_cpu_seconds, ours.requests));
      ref_cpu.push_back(us_per_request(reference.server_cpu_seconds, reference.requests));
      if (ref_cpu.back() > 0) cpu_ratios.push_back(ours_cpu.back() / ref_cpu.back());
      ours_wrk_cpu.push_back(us_per_request(ours.wrk_cpu_seconds, ours.requests));
      ref_wrk_cpu.push_back(us_per_request(reference.wrk_cpu_seconds, reference.requests));
      const auto per_request = [](double amount, const WrkResult& r) {
        return r.requests > 0 ? amount / r.requests : 0;
      };
      ours_queued.push_back(per_request(ours.run_queue_seconds * 1e6, ours));
      ref_queued.push_back(per_request(reference.run_queue_seconds * 1e6, reference));
      ours_sleeps.push_back(per_request(ours.voluntary_switches, ours));
      ref_sleeps.push_back(per_request(reference.voluntary_switches, reference));
      ours_preempted.push_back(per_request(ours.involuntary_switches, ours));
      ref_preempted.push_back(per_request(reference.involuntary_switches, reference));
      ours_p99.push_back(p99_ms(ours.latencies));
      ref_p99.push_back(p99_ms(reference.latencies));
      p99_ratios.push_back(ref_p99.back() > 0 ? ours_p99.back() / ref_p99.back() : 0);
      ours_non_2xx += ours.non_2xx;
      ours_socket_errors += ours.socket_errors;
      ref_socket_errors += reference.socket_errors + reference.non_2xx;
      ours_starved += ours.starved;
      ref_starved += reference.starved;
    }
  }
  const bench::Spread ratio = spread(ratios);
  std::cout << (twice ? "sdk health (the reference on both sides), " : "sdk health, ") << connections
            << " connections from " << processes << " wrk process" << (processes == 1 ? "" : "es") << ", " << pairs
            << " pairs: ours/reference req/s " << show(ratio) << " (ours " << show(spread(ours_rps), 0)
            << ", reference " << show(spread(ref_rps), 0) << "); p99 ms ours " << show(spread(ours_p99))
            << ", reference " << show(spread(ref_p99)) << ", ours/reference " << show(spread(p99_ratios))
            << "; CPU us a request, this process ours " << show(spread(ours_cpu), 1) << " reference "
            << show(spread(ref_cpu), 1) << ", ours/reference " << show(spread(cpu_ratios)) << ", wrk ours "
            << show(spread(ours_wrk_cpu), 1) << " reference " << show(spread(ref_wrk_cpu), 1)
            << "; a request, this process's threads on a run queue us ours " << show(spread(ours_queued), 1)
            << " reference " << show(spread(ref_queued), 1) << ", voluntary switches ours "
            << show(spread(ours_sleeps), 3) << " reference " << show(spread(ref_sleeps), 3) << ", involuntary ours "
            << show(spread(ours_preempted), 4) << " reference " << show(spread(ref_preempted), 4) << "; ours non-200 "
            << ours_non_2xx << ", socket errors ours " << ours_socket_errors << " reference " << ref_socket_errors
            << "; wrk processes never answered ours " << ours_starved << " reference " << ref_starved << "; load "
            << load_before << " -> " << load_average() << std::endl;
  state.counters["ratio_min"] = ratio.min;
  state.counters["ratio_median"] = ratio.median;
  state.counters["ratio_max"] = ratio.max;
  state.counters["p99_ratio_median"] = spread(p99_ratios).median;
  state.counters["cpu_us_ours_median"] = spread(ours_cpu).median;
  state.counters["cpu_us_reference_median"] = spread(ref_cpu).median;
  state.counters["cpu_ratio_median"] = spread(cpu_ratios).median;
}
BENCHMARK(BM_SdkServerHealth_WrkPairs)
    ->ArgNames({"connections", "processes"})
    ->Args({64, 1})
    ->Args({64, 4})
    ->Args({256, 1})
    ->Args({256, 4})
    ->Args({1024, 1})
    ->Args({1024, 4})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The memory idle connections cost: a fresh server with the default options,
// PQ_BENCH_IDLE_CONNECTIONS (default 4,096) connections from this process that
// each had one answer and wait for a next request. It prints the heap bytes
// in use (every arena), the resident bytes and the kernel's TCP buffer pages
// (both ends of each connection) added per connection. Run it alone
// (--benchmark_filter=IdleConnections) for figures unmixed with the wrk cases.
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}
long resident_bytes() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}
long tcp_buffer_bytes() {
  std::ifstream in("/proc/net/sockstat");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("TCP:")) continue;
    const std::size_t at = line.find(" mem ");
    if (at != std::string::npos) return std::stol(line.substr(at + 5)) * sysconf(_SC_PAGESIZE);
  }
  return 0;
}

void BM_SdkServerIdleConnectionsMemory(benchmark::State& state) {
  const int count = env_int("PQ_BENCH_IDLE_CONNECTIONS", 4096);
  Servers& s = servers();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  auto bound = pq::sdk_server::SdkServer::bind(s.runtime.executor(), s.sdk_state, {.port = 0});
  if (!bound.ok()) {
    state.SkipWithError(bound.error().c_str());
    return;
  }
  std::shared_ptr<pq::sdk_server::SdkServer> server = bound.value();
  s.runtime.spawn(server->run());
  // This process holds both ends.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  const rlim_t needed = static_cast<rlim_t>(2 * count + 2048);
  if (files.rlim_cur < needed) {
    files.rlim_cur = std::min(needed, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  const std::string request = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                              "\r\nAuthorization: Bearer " + s.token + "\r\n\r\n";
  const std::size_t heap_before = heap_in_use();
  const long resident_before = resident_bytes();
  const long tcp_before = tcp_buffer_bytes();
  std::vector<int> fds;
  std::string error;
  for (auto _ : state) {
    for (int i = 0; i < count && error.empty(); ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(server->port());
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        error = "connect " + std::to_string(i) + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        break;
      }
      fds.push_back(fd);
      if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        error = "send " + std::to_string(i);
    }
    // Each answer whole: its head, then a body of its length.
    for (std::size_t i = 0; i < fds.size() && error.empty(); ++i) {
      std::string got;
      std::size_t total = std::string::npos;
      while (got.size() < total) {
        char chunk[1024];
        const ssize_t n = recv(fds[i], chunk, std::min(sizeof chunk, total - got.size()), 0);
        if (n <= 0) {
          error = "answer " + std::to_string(i);
          break;
        }
        got.append(chunk, static_cast<std::size_t>(n));
        const std::size_t head_end = got.find("\r\n\r\n");
        if (total == std::string::npos && head_end != std::string::npos) {
          const std::size_t at = got.find("Content-Length: ");
          total = head_end + 4 + (at < head_end ? std::stoul(got.substr(at + 16)) : 0);
        }
      }
    }
    for (int i = 0; i < 2000 && server->connections_idle() < fds.size(); ++i) usleep(1000);
  }
  const std::size_t idle = server->connections_idle();
  const double per = count > 0 ? 1.0 / count : 0;
  const double heap = static_cast<double>(heap_in_use()) - static_cast<double>(heap_before);
  const double resident = static_cast<double>(resident_bytes() - resident_before);
  const double tcp = static_cast<double>(tcp_buffer_bytes() - tcp_before);
  for (int fd : fds) close(fd);
  server->stop();
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::cout << "sdk idle connections: " << idle << " of " << count << " idle; per connection heap "
            << static_cast<long>(heap * per) << " B, resident " << static_cast<long>(resident * per)
            << " B, kernel TCP buffers (both ends) " << static_cast<long>(tcp * per) << " B; in all heap "
            << static_cast<long>(heap / (1 << 20)) << " MiB, resident " << static_cast<long>(resident / (1 << 20))
            << " MiB" << std::endl;
  state.counters["heap_per_connection"] = heap * per;
  state.counters["resident_per_connection"] = resident * per;
  state.counters["tcp_buffers_per_connection"] = tcp * per;
}
BENCHMARK(BM_SdkServerIdleConnectionsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
