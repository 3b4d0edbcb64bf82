// pq-dev-service: the development service as a program.
//
//   pq-dev-service --state DIR [--port N] [--seed N] [--library N] [--test-hooks]
//
// With --library N the first seeded user owns N games (more than the 60 of
// the catalogue: the others are made for the library alone).
//
// With --test-hooks, tests act as a seeded user (the header "x-dev-as" names
// them) and push scripted real-time frames ("POST /dev/ws/frame").
//
// Each request it answers 404 is printed on standard error: the method, the
// path (no query) and the answer's error code.
//
// Prints its origin ("http://127.0.0.1:<port>") on the first line of its
// output once it listens, and stops on SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "fakes/dev_service.hpp"

namespace {

int usage() {
  std::fputs("usage: pq-dev-service --state DIR [--port N] [--seed N] [--library N] [--test-hooks]\n", stderr);
  return 2;
}

bool read_number(const char* text, unsigned long long max, unsigned long long& out) {
  char* end = nullptr;
  out = std::strtoull(text, &end, 10);
  return end && *end == '\0' && end != text && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
  pq::testing::DevServiceOptions options;
  options.log_not_found = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--test-hooks") {
      options.test_hooks = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    unsigned long long n = 0;
    if (arg == "--state") {
      options.state_dir = argv[++i];
    } else if (arg == "--port") {
      if (!read_number(argv[++i], 65535, n)) return usage();
      options.port = static_cast<unsigned short>(n);
    } else if (arg == "--seed") {
      if (!read_number(argv[++i], ~0ULL, n)) return usage();
      options.seed = n;
    } else if (arg == "--library") {
      if (!read_number(argv[++i], 1'000'000, n)) return usage();
      options.library_games = static_cast<int>(n);
    } else {
      return usage();
    }
  }
  if (options.state_dir.empty()) return usage();

  // The signals are taken by sigwait below, on this thread only; the
  // server's thread starts after the mask and inherits it.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    pq::testing::DevService service(options);
    std::printf("%s\n", service.origin().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    std::fprintf(stderr, "pq-dev-service: stopping\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pq-dev-service: %s\n", e.what());
    return 1;
  }
  return 0;
}
