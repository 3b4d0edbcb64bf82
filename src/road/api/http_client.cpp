#include "api/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/container/small_vector.hpp>

#include "api/address_refusal.hpp"
#include "api/easy_pool.hpp"
#include "api/http_tokens.hpp"
#include "api/http_transfer.hpp"
#include "api/http_wake.hpp"
#include "core/panic.hpp"
#include "core/text.hpp"
#include "runtime/runtime.hpp"

namespace pq::api {

namespace asio = boost::asio;

using detail::EasyPool;
using detail::ensure_curl_global_init;
using detail::HandleSetup;
using detail::is_token;
using detail::make_error;
using detail::open_public_socket;
using detail::ResumeAfter;
using detail::set_rest_only;
using detail::trim_blanks;
using detail::Waiter;

std::string_view transport_error_phrase(TransportErrorKind kind) {
  switch (kind) {
    case TransportErrorKind::Builder:
      return "builder error";
    case TransportErrorKind::Connect:
    case TransportErrorKind::Timeout:
    case TransportErrorKind::Send:
      return "error sending request";
    case TransportErrorKind::Body:
      return "request or response body error";
  }
  return "error sending request";
}

bool may_resend(std::string_view method, bool same_when_repeated) {
  return same_when_repeated || method == "GET" || method == "HEAD" || method == "OPTIONS";
}

bool may_resend(const HttpRequest& request) { return may_resend(request.method, request.same_when_repeated); }

class Driver;

using detail::Transfer;

// Drives one libcurl multi handle on one loop of the task runtime (each task
// thread has its own loop, so its own driver). curl's sockets are watched by
// that loop's reactor, and a task, its transfers and their sockets all stay on
// that thread: an answer wakes its task on the thread that read it, without
// a hop to another thread. Every curl call runs under the driver's lock, which
// only matters for a response handed to a task of another thread. A
// kept-alive connection keeps its registration with the reactor between
// transfers; it is dropped when curl closes the socket.
class Driver : public std::enable_shared_from_this<Driver> {
 public:
  explicit Driver(rt::Executor ex) : ex_(ex), timer_(ex) {
    ensure_curl_global_init();
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Driver::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Driver::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }
  ~Driver() { shutdown(); }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  bool ok() const { return multi_ != nullptr; }

  void submit(std::shared_ptr<Transfer> t) {
    Locked lock(*this);
    if (stopped_) return t->finish(CURLE_ABORTED_BY_CALLBACK);
    curl_easy_setopt(t->easy, CURLOPT_CLOSESOCKETFUNCTION, &Driver::on_close);
    curl_easy_setopt(t->easy, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(t->easy, CURLOPT_PRIVATE, t.get());
    if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) return t->finish(CURLE_FAILED_INIT);
    active_.push_back(std::move(t));
    // curl asks for a timeout "now" to start the transfer: start it here.
    act(CURL_SOCKET_TIMEOUT, 0);
  }

  // Lets a transfer that its reader held back go on.
  void resume(std::shared_ptr<Transfer> t) {
    Locked lock(*this);
    if (find_active(t->easy) == active_.end()) return;
    curl_easy_pause(t->easy, CURLPAUSE_CONT);  // may hand over held bytes at once
    run_due();
  }

  // The same from any thread: the transfer ends on the driver's own thread.
  void cancel_from_elsewhere(std::shared_ptr<Transfer> t) {
    asio::post(ex_, [self = weak_from_this(), t = std::move(t)] {
      if (auto d = self.lock()) d->cancel(t);
    });
  }

  void cancel(std::shared_ptr<Transfer> t) {
    Locked lock(*this);
    auto it = find_active(t->easy);
    if (it == active_.end()) return;
    drop_active(it);
    curl_multi_remove_handle(multi_, t->easy);
    t->finish(CURLE_ABORTED_BY_CALLBACK);
    run_due();
  }

  // Ends every transfer and lets go of curl's sockets; the runtime is going away.
  // A task parked on a transfer holds that transfer, and the transfer holds
  // the task's handler: the handlers are dropped here (after the lock), which
  // frees the waiting tasks, or each pair would keep the other alive forever.
  void shutdown() {
    std::vector<asio::any_completion_handler<void()>> parked;
    Locked lock(*this);
    if (stopped_) return;
    stopped_ = true;
    timer_.cancel();
    for (auto& t : active_) {
      curl_multi_remove_handle(multi_, t->easy);
      std::lock_guard transfer_lock(t->mu);
      t->finished = true;
      t->result = CURLE_ABORTED_BY_CALLBACK;
      for (Waiter* w : {&t->head_waiter, &t->done_waiter, &t->data_waiter}) {
        if (!w->handler) continue;
        parked.push_back(std::move(*w->handler));
        w->handler.reset();
      }
    }
    active_.clear();
    if (multi_) curl_multi_cleanup(multi_);  // closes the kept connections through on_close
    multi_ = nullptr;
    for (auto& [fd, w] : watches_) {
      w->alive = false;
      w->sd.release();
    }
    watches_.clear();
  }

 private:
  // The driver's lock, taken around every curl call. curl calls back into
  // the driver only from inside those calls, except that it may close a
  // socket from a call made elsewhere; `held` tells the close hook which.
  class Locked {
   public:
    explicit Locked(Driver& d) : d_(d), lock_(d.mu_) { held_by_this_thread() = &d; }
    ~Locked() { held_by_this_thread() = nullptr; }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    static Driver*& held_by_this_thread() {
      thread_local Driver* held = nullptr;
      return held;
    }

   private:
    Driver& d_;
    std::lock_guard<std::mutex> lock_;
  };

  struct Watch {
    Watch(const rt::Executor& ex, curl_socket_t fd) : sd(ex), fd(fd) {}
    asio::posix::stream_descriptor sd;
    curl_socket_t fd;
    int want = 0;  // what curl watches now; 0 while the connection rests in its pool
    bool reading = false;
    bool writing = false;
    bool alive = true;
  };

  static int on_socket(CURL* easy, curl_socket_t s, int what, void* userp, void*) {
    auto* d = static_cast<Driver*>(userp);
    if (what != CURL_POLL_REMOVE) {
      // Over HTTP/1 a connection carries one transfer at a time: the one
      // curl names here.
      char* owner = nullptr;
      if (easy && curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner) == CURLE_OK && owner)
        reinterpret_cast<Transfer*>(owner)->socket = s;
    }
    auto& w = d->watches_[s];
    if (what == CURL_POLL_REMOVE) {
      // The connection goes back to curl's pool (or is about to close): its
      // registration stays until the socket closes.
      if (w)
        w->want = 0;
      else
        d->watches_.erase(s);
      return 0;
    }
    if (!w) {
      w = std::make_shared<Watch>(d->ex_, s);
      boost::system::error_code ec;
      w->sd.assign(s, ec);
      if (ec) {
        d->watches_.erase(s);
        return -1;
      }
    }
    w->want = what;
    d->arm(w);
    return 0;
  }

  // curl closes its sockets through here: the reactor lets go of the socket
  // first, so a later socket with the same number starts a fresh watch.
  static int on_close(void* clientp, curl_socket_t s) {
    auto* d = static_cast<Driver*>(clientp);
    std::optional<std::unique_lock<std::mutex>> lock;
    if (Locked::held_by_this_thread() != d) lock.emplace(d->mu_);
    if (auto it = d->watches_.find(s); it != d->watches_.end()) {
      it->second->alive = false;
      boost::system::error_code ec;
      it->second->sd.close(ec);  // ends its waits, leaves the reactor, closes
      d->watches_.erase(it);
      return 0;
    }
    return ::close(s);
  }

  // curl asks for its timeout several times per transfer, mostly for a later
  // time or for none: only the deadline is noted then, and a wait already
  // under way checks it when it ends. The timer is set again only for an
  // earlier time; a timeout due at once runs as soon as the curl call that
  // asked for it returns, on the same thread.
  static int on_timer(CURLM*, long timeout_ms, void* userp) {
    auto* d = static_cast<Driver*>(userp);
    if (timeout_ms < 0) {
      d->deadline_.reset();
      return 0;
    }
    if (timeout_ms == 0) {
      d->deadline_.reset();
      d->due_now_ = true;
      return 0;
    }
    const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    d->deadline_ = at;
    if (!d->timer_waiting_ || at < d->timer_.expiry()) d->wait_until(at);
    return 0;
  }

  void wait_until(std::chrono::steady_clock::time_point at) {
    timer_.expires_at(at);  // a wait under way ends as cancelled
    timer_waiting_ = true;
    timer_.async_wait([self = weak_from_this(), generation = ++timer_generation_](boost::system::error_code ec) {
      auto d = self.lock();
      if (!d) return;
      Locked lock(*d);
      if (ec || generation != d->timer_generation_) return;  // a later wait took its place
      d->timer_waiting_ = false;
      if (d->stopped_ || !d->deadline_) return;
      if (std::chrono::steady_clock::now() < *d->deadline_) return d->wait_until(*d->deadline_);
      d->deadline_.reset();
      d->act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  void arm(const std::shared_ptr<Watch>& w) {
    if ((w->want & CURL_POLL_IN) && !w->reading) {
      w->reading = true;
      w->sd.async_wait(asio::posix::stream_descriptor::wait_read,
                       [self = weak_from_this(), w](boost::system::error_code ec) { ready(self, w, ec, true); });
    }
    if ((w->want & CURL_POLL_OUT) && !w->writing) {
      w->writing = true;
      w->sd.async_wait(asio::posix::stream_descriptor::wait_write,
                       [self = weak_from_this(), w](boost::system::error_code ec) { ready(self, w, ec, false); });
    }
  }

  static void ready(const std::weak_ptr<Driver>& self, const std::shared_ptr<Watch>& w, boost::system::error_code ec,
                    bool read) {
    auto d = self.lock();
    if (!d) return;
    ResumeAfter resume_after(d->ex_);  // let go after the lock below
    Locked lock(*d);
    (read ? w->reading : w->writing) = false;
    if (ec || !w->alive || d->stopped_) return;
    // A resting connection that turns readable (the server closing it) is
    // left to curl, which checks a pooled connection before using it again.
    if (!(w->want & (read ? CURL_POLL_IN : CURL_POLL_OUT))) return;
    d->act(w->fd, read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
    if (w->alive) d->arm(w);
  }

  void act(curl_socket_t fd, int events) {
    if (fd == CURL_SOCKET_TIMEOUT) due_now_ = false;  // this call is that timeout
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    run_due();
  }

  std::vector<std::shared_ptr<Transfer>>::iterator find_active(CURL* easy) {
    return std::find_if(active_.begin(), active_.end(), [easy](const auto& t) { return t->easy == easy; });
  }
  void drop_active(std::vector<std::shared_ptr<Transfer>>::iterator it) {
    std::swap(*it, active_.back());
    active_.pop_back();
  }

  // Timeouts curl asked for "now", then the finished transfers.
  void run_due() {
    int running = 0;
    for (int rounds = 0; due_now_ && rounds < 16; ++rounds) {
      due_now_ = false;
      curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    if (due_now_) {
      // Still asked for after many rounds: go round the runtime once.
      due_now_ = false;
      asio::post(ex_, [self = weak_from_this()] {
        if (auto d = self.lock()) {
          Locked lock(*d);
          if (!d->stopped_) d->act(CURL_SOCKET_TIMEOUT, 0);
        }
      });
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = find_active(msg->easy_handle);
      if (it == active_.end()) continue;
      auto t = std::move(*it);
      drop_active(it);
      CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi_, t->easy);
      t->finish(code);
    }
  }

  rt::Executor ex_;
  std::mutex mu_;
  asio::steady_timer timer_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool timer_waiting_ = false;
  std::uint64_t timer_generation_ = 0;
  bool due_now_ = false;
  CURLM* multi_ = nullptr;
  bool stopped_ = false;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  // The transfers under way: a handful, searched through.
  std::vector<std::shared_ptr<Transfer>> active_;
};

// One driver per loop (execution context), ended with it.
class CurlService : public asio::execution_context::service {
 public:
  using key_type = CurlService;
  static inline asio::execution_context::id id;
  explicit CurlService(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  std::shared_ptr<Driver> driver(const rt::Executor& ex) {
    std::lock_guard lock(mu_);
    if (!driver_) driver_ = std::make_shared<Driver>(ex);
    return driver_;
  }

 private:
  void shutdown() override {
    std::shared_ptr<Driver> d;
    {
      std::lock_guard lock(mu_);
      d = std::move(driver_);
    }
    if (d) d->shutdown();
  }

  std::mutex mu_;
  std::shared_ptr<Driver> driver_;
};

struct HttpClient::Engine {
  mutable std::mutex limits_mu;
  ClientLimits limits;
};

HttpClient::HttpClient(ClientLimits limits, std::string_view tls_missing_text) : engine_(std::make_unique<Engine>()) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) panic(tls_missing_text);
  engine_->limits = limits;
}

HttpClient::~HttpClient() = default;

ClientLimits HttpClient::limits() const {
  std::lock_guard lock(engine_->limits_mu);
  return engine_->limits;
}

void HttpClient::set_limits(ClientLimits limits) {
  std::lock_guard lock(engine_->limits_mu);
  engine_->limits = limits;
}

namespace {

// Parks the awaiting task in `slot` until the transfer reaches a point. The
// caller checks `ready` first: most waits never need to suspend, and a plain
// function here (not a coroutine of its own) costs nothing then.
template <class Ready>
rt::Task<void> park(Transfer& t, Waiter Transfer::*slot, Ready ready) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&t, slot, ready](auto handler) {
        std::unique_lock lock(t.mu);
        if (ready(t)) {
          lock.unlock();
          auto ex = asio::get_associated_executor(handler);
          asio::defer(ex, std::move(handler));
          return;
        }
        (t.*slot).home = asio::get_associated_executor(handler);
        (t.*slot).handler.emplace(std::move(handler));
      },
      asio::use_awaitable);
}

template <class Ready>
bool reached(Transfer& t, Ready ready) {
  std::lock_guard lock(t.mu);
  return ready(t);
}

rt::Task<Result<HttpResponse, TransportError>> failed(TransportError e) { co_return make_err(std::move(e)); }

}  // namespace

// Builds the transfer at once, in the caller; the returned task sends it when
// awaited. (Taking the request apart here also keeps it out of the coroutine
// frame.)
rt::Task<Result<HttpResponse, TransportError>> HttpClient::send(HttpRequest request) {
  if (!is_token(request.method)) return failed(make_error(TransportErrorKind::Builder, {}));
  for (const auto& h : request.headers) {
    if (!is_token(h.name) || has_header_breaking_chars(h.value))
      return failed(make_error(TransportErrorKind::Builder, {}));
  }
  if (refuse_url(request.url)) return failed(make_error(TransportErrorKind::Builder, request.url));

  ClientLimits lim = limits();
  auto t = std::make_shared<Transfer>();
  t->url = std::move(request.url);
  if (request.connect_timeout) lim.connect_timeout = std::min(lim.connect_timeout, *request.connect_timeout);
  if (request.body_allowance) lim.max_body_bytes = *request.body_allowance;
  if (request.max_body_bytes) lim.max_body_bytes = std::min(lim.max_body_bytes, *request.max_body_bytes);
  t->max_body = lim.max_body_bytes;
  t->streaming = request.stream_body;
  t->sink = std::move(request.body_sink);
  HandleSetup& setup = t->setup;
  setup.connect_ms = long(lim.connect_timeout.count());
  setup.low_speed_bytes = lim.low_speed_bytes;
  setup.low_speed_secs = long(lim.low_speed_time.count());
  if (auto limit = request.time_limit ? request.time_limit : lim.total_timeout) setup.timeout_ms = long(limit->count());
  setup.ca_file = std::move(lim.ca_file);
  setup.public_peers_only = request.public_peers_only;
  // Plain http only reaches loopback hosts (tests), which never go through a proxy.
  setup.no_proxy = equals_ignore_ascii_case(std::string_view(t->url).substr(0, 5), "http:");
  setup.method = std::move(request.method);
  setup.has_body = request.body.has_value();
  setup.fresh_connection = !may_resend(setup.method, request.same_when_repeated);

  auto taken = EasyPool::take(setup);
  t->easy = taken.easy;
  if (!t->easy) return failed(make_error(TransportErrorKind::Builder, t->url));
  CURL* e = t->easy;
  if (!taken.set_up) {
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, setup.connect_ms);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, setup.low_speed_bytes);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, setup.low_speed_secs);
    if (setup.timeout_ms) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, setup.timeout_ms);
    if (!setup.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, setup.ca_file.c_str());
    if (setup.public_peers_only) curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &open_public_socket);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    if (setup.no_proxy) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    if (setup.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (setup.method != "GET" || setup.has_body) {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, setup.method.c_str());  // curl keeps a copy
    }
    if (setup.has_body) curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (setup.fresh_connection) {
      // libcurl sends a request again, on a new connection, when one it took
      // from its pool closes before any answer, whatever the method (and on
      // HTTP/2 when the server refuses the stream). A connection of its own
      // is never a reused one, and HTTP/1.1 carries this one request alone:
      // nothing is left that would send it twice. The connection joins the
      // pool afterwards for the reads that follow.
      curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    }
  }
  t->sent = std::move(taken.sent);
  if (!taken.set_up || t->sent.url != t->url) {
    // Parsed here once and handed over parsed; a URL this parse refuses goes
    // to curl as text, which then fails the transfer as before.
    if (!t->sent.parsed_url) t->sent.parsed_url.reset(curl_url());
    CURLU* parsed = t->sent.parsed_url.get();
    const bool rest_only = parsed && !t->sent.url.empty() && set_rest_only(parsed, t->sent.url, t->url);
    if (rest_only || (parsed && curl_url_set(parsed, CURLUPART_URL, t->url.c_str(), 0) == CURLUE_OK)) {
      curl_easy_setopt(e, CURLOPT_CURLU, parsed);
      t->sent.url = t->url;
    } else {
      curl_easy_setopt(e, CURLOPT_CURLU, nullptr);
      curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());  // curl keeps a copy
      t->sent.url.clear();                               // set again next time
    }
  }
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

  // libcurl's own "Expect: 100-continue" would add a round trip for large bodies.
  thread_local std::string lines;  // kept: mostly the lines the handle already has
  lines.assign(setup.has_body ? "Expect:\n" : "");
  for (const auto& h : request.headers) {
    // "Name;" is how curl sends a header with an empty value.
    lines += h.name;
    lines += h.value.empty() ? ";" : ": ";
    lines += h.value;
    lines += '\n';
  }
  if (!taken.set_up || lines != t->sent.header_lines) {
    curl_slist* list = nullptr;
    std::string_view rest = lines;
    std::string line;
    while (!rest.empty()) {
      auto end = rest.find('\n');
      line.assign(rest.substr(0, end));
      list = curl_slist_append(list, line.c_str());
      rest.remove_prefix(end + 1);
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    t->sent.header_list.reset(list);  // the handle's old list goes now
    t->sent.header_lines = lines;
  }

  if (request.body) {
    t->request_body = std::move(*request.body);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t->request_body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.data());
  }

  return run_transfer(std::move(t));
}

rt::Task<Result<HttpResponse, TransportError>> HttpClient::run_transfer(std::shared_ptr<Transfer> t) {
  rt::Executor ex = co_await asio::this_coro::executor;
  auto& service = asio::use_service<CurlService>(asio::query(ex, asio::execution::context));
  std::shared_ptr<Driver> driver = service.driver(ex);
  if (!driver->ok()) co_return make_err(make_error(TransportErrorKind::Builder, t->url));
  t->driver = driver;
  driver->submit(t);
  auto head_known = [](Transfer& x) { return x.head_done || x.finished; };
  if (!reached(*t, head_known)) co_await park(*t, &Transfer::head_waiter, head_known);
  {
    std::lock_guard lock(t->mu);
    if (!t->head_done) co_return make_err(t->head_error());
  }
  co_return HttpResponse(std::move(t));
}

// ---- HttpResponse ----

HttpResponse::HttpResponse(std::shared_ptr<Transfer> t) : t_(std::move(t)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;

HttpResponse::~HttpResponse() {
  if (!t_) return;
  bool running;
  {
    std::lock_guard lock(t_->mu);
    running = !t_->finished;
  }
  if (!running) return;
  if (auto d = t_->driver.lock()) d->cancel(t_);
}

std::function<void()> HttpResponse::stopper() const {
  return [weak = std::weak_ptr<Transfer>(t_)] {
    auto t = weak.lock();
    if (!t) return;
    {
      std::lock_guard lock(t->mu);
      if (t->finished) return;
    }
    if (auto d = t->driver.lock()) d->cancel_from_elsewhere(std::move(t));
  };
}

unsigned HttpResponse::status() const { return t_->status; }
const std::vector<HeaderField>& HttpResponse::headers() const { return t_->headers; }
const std::string& HttpResponse::url() const { return t_->url; }

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : t_->headers)
    if (equals_ignore_ascii_case(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

rt::Task<Result<std::string, TransportError>> HttpResponse::read_body() {
  if (t_->streaming) {
    std::string whole;
    for (;;) {
      auto added = co_await read_some_into(whole);
      if (!added.ok()) co_return make_err(std::move(added).error());
      if (*added == 0) co_return whole;
    }
  }
  auto done = [](Transfer& x) { return x.finished; };
  if (!reached(*t_, done)) co_await park(*t_, &Transfer::done_waiter, done);
  co_return *take_body_if_done();
}

std::optional<Result<std::string, TransportError>> HttpResponse::take_body_if_done() {
  std::lock_guard lock(t_->mu);
  if (t_->streaming || !t_->finished) return std::nullopt;
  if (t_->result != CURLE_OK || t_->too_large) return make_err(make_error(TransportErrorKind::Body, t_->url));
  return std::move(t_->body);
}

rt::Task<Result<std::string, TransportError>> HttpResponse::read_some() {
  std::string piece;
  auto added = co_await read_some_into(piece);
  if (!added.ok()) co_return make_err(std::move(added).error());
  co_return piece;
}

rt::Task<Result<std::size_t, TransportError>> HttpResponse::read_some_into(std::string& out) {
  auto waiting = [](Transfer& x) { return !x.body.empty() || x.finished; };
  if (!reached(*t_, waiting)) co_await park(*t_, &Transfer::data_waiter, waiting);
  std::size_t added = 0;
  bool go_on = false;
  {
    std::lock_guard lock(t_->mu);
    if (t_->body.empty()) {
      if (t_->result != CURLE_OK || t_->too_large) co_return make_err(make_error(TransportErrorKind::Body, t_->url));
      co_return std::size_t{0};  // the end
    }
    out += t_->body;
    added = t_->body.size();
    t_->body.clear();  // keeps its capacity for the next bytes
    go_on = std::exchange(t_->paused, false);
  }
  if (go_on)
    if (auto d = t_->driver.lock()) d->resume(t_);
  co_return added;
}

}  // namespace pq::api
