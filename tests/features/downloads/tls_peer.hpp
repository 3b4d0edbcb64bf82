#pragma once
// A loopback HTTPS peer for tests and benchmarks: a certificate made at start
// for 127.0.0.1 (self-signed, written as PEM for the client to trust), and a
// thread per connection that answers each request with 200 and the body its
// path is given by `answer`. A peer made with `Borrowed` sends bodies that
// its caller keeps alive, without copying them (benchmarks serve much).
// cpu_seconds() is the processor time the peer's own threads have used: a
// benchmark that runs the peer in its process takes it out of its own, as a
// content server's work is no part of a client's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/tls_loopback.hpp"

namespace pq::testing {

class TlsPeer {
 public:
  using Answer = std::function<std::string(const std::string& path)>;
  // The body for a path, which must outlive the peer.
  using BorrowedAnswer = std::function<std::string_view(const std::string& path)>;
  struct Borrowed {};

  TlsPeer(std::string body, const std::filesystem::path& cert_file)
      : TlsPeer([body = std::move(body)](const std::string&) { return body; }, cert_file) {}
  TlsPeer(Answer answer, const std::filesystem::path& cert_file) : answer_(std::move(answer)) { start(cert_file); }
  TlsPeer(Borrowed, BorrowedAnswer answer, const std::filesystem::path& cert_file) : borrowed_(std::move(answer)) {
    start(cert_file);
  }
  ~TlsPeer() {
    stop_ = true;
    thread_.join();
    // A client may keep its connection open: end them all.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : connections_) t.join();
    for (int fd : fds_) ::close(fd);
  }
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // Requests answered so far (handshakes that failed do not count).
  int answered() const { return answered_; }
  // Processor seconds of the peer's threads so far, ended ones included.
  double cpu_seconds() const {
    std::lock_guard lock(cpu_mu_);
    double total = ended_cpu_;
    for (clockid_t c : live_clocks_) total += clock_seconds(c);
    return total;
  }

 private:
  void start(const std::filesystem::path& cert_file) {
    tls_ = std::make_unique<LoopbackTls>(cert_file, "127.0.0.1", "IP:127.0.0.1");
    listener_ = tls_->listener;
    ssl_ = tls_->ssl;
    port_ = tls_->port;
    thread_ = std::thread([this] {
      Counted counted(*this);
      serve();
    });
  }

  static double clock_seconds(clockid_t c) {
    timespec t{};
    ::clock_gettime(c, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }

  // Counts the processor time of the thread it lives on while it lives.
  class Counted {
   public:
    explicit Counted(TlsPeer& peer) : peer_(peer) {
      if (::pthread_getcpuclockid(::pthread_self(), &clock_) != 0) return;
      std::lock_guard lock(peer_.cpu_mu_);
      peer_.live_clocks_.push_back(clock_);
      counted_ = true;
    }
    ~Counted() {
      if (!counted_) return;
      std::lock_guard lock(peer_.cpu_mu_);
      peer_.ended_cpu_ += clock_seconds(CLOCK_THREAD_CPUTIME_ID);
      auto& live = peer_.live_clocks_;
      for (auto it = live.begin(); it != live.end(); ++it)
        if (*it == clock_) {
          live.erase(it);
          break;
        }
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

   private:
    TlsPeer& peer_;
    clockid_t clock_{};
    bool counted_ = false;
  };

  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Each answer goes out at once: waiting to fill a segment behind the
      // head stalls kept-alive requests.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fds_.push_back(fd);
      connections_.emplace_back([this, fd] { serve_connection(fd); });
    }
  }

  // Answers requests on one connection until the client closes it.
  void serve_connection(int fd) {
    ::pthread_setname_np(::pthread_self(), "tls-peer");  // told apart in a profile
    Counted counted(*this);
    SSL* s = SSL_new(ssl_);
    SSL_set_fd(s, fd);
    // A request is read in one piece rather than record header and rest.
    SSL_set_read_ahead(s, 1);
    if (SSL_accept(s) == 1) {
      std::string in;
      std::string held;  // a copied answer's body
      char buf[4096];
      while (!stop_) {
        std::size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) {
          int n = SSL_read(s, buf, sizeof buf);
          if (n <= 0) break;
          in.append(buf, static_cast<std::size_t>(n));
          continue;
        }
        const std::size_t sp1 = in.find(' ');
        const std::size_t sp2 = in.find(' ', sp1 + 1);
        const std::string path = in.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string_view body;
        if (borrowed_) {
          body = borrowed_(path);
        } else {
          held = answer_(path);
          body = held;
        }
        in.erase(0, end + 4);
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
        // A small body goes out with its head, in one record and segment,
        // as a server answers a small file.
        if (body.size() <= kWithHeadMax) {
          head.append(body);
          body = {};
        }
        if (SSL_write(s, head.data(), static_cast<int>(head.size())) <= 0) break;
        if (!body.empty() && SSL_write(s, body.data(), static_cast<int>(body.size())) <= 0) break;
        ++answered_;
      }
      SSL_shutdown(s);
    }
    SSL_free(s);
  }

  static constexpr std::size_t kWithHeadMax = 16 * 1024;

  Answer answer_;
  BorrowedAnswer borrowed_;
  std::unique_ptr<LoopbackTls> tls_;
  SSL_CTX* ssl_ = nullptr;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
  // Touched by the accepting thread, then by the destructor once it has ended.
  std::vector<std::thread> connections_;
  std::vector<int> fds_;
  mutable std::mutex cpu_mu_;
  std::vector<clockid_t> live_clocks_;  // of the threads running now
  double ended_cpu_ = 0;                // of the threads that have ended
};

}  // namespace pq::testing
