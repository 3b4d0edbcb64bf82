#pragma once
// A loopback HTTPS server that stands in for a changelog host in tests: its
// certificate (self-signed, written as PEM for the client to trust) names
// "changelog.example" and 127.0.0.1, and each request gets the answer its
// path is given: status line, headers and body as raw bytes, optionally
// sent in slow pieces or never at all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/tls_loopback.hpp"

namespace pq::testing {

struct RawAnswer {
  std::string head;  // status line and headers, without the blank line
  std::string body;
  // Sent in pieces of this many bytes with a pause after each; 0: at once.
  std::size_t piece = 0;
  std::chrono::milliseconds pause{0};
  bool silent = false;  // never answer
};

class ChangelogServer {
 public:
  using Answer = std::function<RawAnswer(const std::string& path)>;

  ChangelogServer(Answer answer, const std::filesystem::path& cert_file)
      : answer_(std::move(answer)), tls_(cert_file, "changelog.example", "DNS:changelog.example,IP:127.0.0.1") {
    thread_ = std::thread([this] { serve(); });
  }
  ~ChangelogServer() {
    stop_ = true;
    thread_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : connections_) t.join();
    for (int fd : fds_) ::close(fd);
  }
  ChangelogServer(const ChangelogServer&) = delete;
  ChangelogServer& operator=(const ChangelogServer&) = delete;

  unsigned short port() const { return port_; }
  int connections() const { return accepted_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      std::lock_guard lock(mu_);
      fds_.push_back(fd);
      connections_.emplace_back([this, fd] { serve_connection(fd); });
    }
  }

  void serve_connection(int fd) {
    SSL* s = SSL_new(ssl_);
    SSL_set_fd(s, fd);
    if (SSL_accept(s) == 1) {
      std::string in;
      char buf[4096];
      while (!stop_ && in.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(s, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      const std::size_t sp1 = in.find(' ');
      const std::size_t sp2 = in.find(' ', sp1 + 1);
      RawAnswer a = answer_(sp1 == std::string::npos ? "" : in.substr(sp1 + 1, sp2 - sp1 - 1));
      if (a.silent) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else {
        const std::string head =
            a.head + "\r\nConnection: close\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n\r\n";
        bool ok = SSL_write(s, head.data(), static_cast<int>(head.size())) > 0;
        const std::size_t piece = a.piece ? a.piece : a.body.size();
        for (std::size_t at = 0; ok && !stop_ && at < a.body.size(); at += piece) {
          const std::size_t n = std::min(piece, a.body.size() - at);
          ok = SSL_write(s, a.body.data() + at, static_cast<int>(n)) > 0;
          if (a.pause.count()) std::this_thread::sleep_for(a.pause);
        }
      }
      SSL_shutdown(s);
    }
    SSL_free(s);
    ::shutdown(fd, SHUT_RDWR);
  }

  Answer answer_;
  LoopbackTls tls_;
  SSL_CTX* ssl_ = tls_.ssl;
  int listener_ = tls_.listener;
  unsigned short port_ = tls_.port;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::thread> connections_;
  std::vector<int> fds_;
};

}  // namespace pq::testing
