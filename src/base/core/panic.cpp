#include "core/panic.hpp"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "core/log.hpp"

namespace pq {
namespace {

std::mutex g_hook_mu;
PanicHook g_hook;  // empty: the default hook

thread_local char t_thread_name[64] = {0};
// Set while a panic is being reported so the abort that follows is not
// reported a second time by the signal handler.
std::atomic<bool> g_reporting{false};

std::string location_text(const PanicInfo& info) { return fmt::format("{}:{}:{}", info.file, info.line, info.column); }

std::string backtrace_text() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += fmt::format("  {:2}: {}\n", i, symbols ? symbols[i] : "?");
  }
  std::free(symbols);
  if (!out.empty()) out.pop_back();
  return out;
}

void log_panic(const PanicHook& previous, const PanicInfo& info) {
  const std::string message = info.message ? *info.message : std::string("non-string payload");
  if (log::enabled(log::Level::Error)) {
    log::error("panic", "panicked thread={} location={} message={}\n{}", current_thread_name(), location_text(info),
               message, backtrace_text());
  }
  if (previous)
    previous(info);
  else
    default_panic_hook(info);
}

void run_hook(const PanicInfo& info) {
  PanicHook hook;
  {
    std::lock_guard lock(g_hook_mu);
    hook = g_hook;
  }
  if (hook)
    hook(info);
  else
    default_panic_hook(info);
}

// ---- async-signal-safe pieces ----

void safe_write(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return;
    }
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

struct SafeBuf {
  char data[512];
  std::size_t len = 0;
  void put(const char* s) {
    while (*s && len < sizeof data) data[len++] = *s++;
  }
  void num(long long v, int width) {
    char tmp[24];
    int n = 0;
    bool neg = v < 0;
    unsigned long long u = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      tmp[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    while (n < width) tmp[n++] = '0';
    if (neg && len < sizeof data) data[len++] = '-';
    while (n > 0 && len < sizeof data) data[len++] = tmp[--n];
  }
};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
  }
  return "signal";
}

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_previous[32];

void fatal_signal(int sig, siginfo_t* info, void* ctx) {
  if (!g_reporting.exchange(true)) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::int64_t days = ts.tv_sec / 86400, sod = ts.tv_sec % 86400;
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    SafeBuf b;
    b.put("[");
    b.num(y, 4);
    b.put("-");
    b.num(m, 2);
    b.put("-");
    b.num(d, 2);
    b.put("T");
    b.num(sod / 3600, 2);
    b.put(":");
    b.num(sod / 60 % 60, 2);
    b.put(":");
    b.num(sod % 60, 2);
    b.put(".");
    b.num(ts.tv_nsec / 1'000'000, 3);
    b.put("Z][ERROR][panic] panicked thread=");
    b.put(t_thread_name[0] ? t_thread_name : "unnamed");
    b.put(" location=<unknown>:0:0 message=fatal signal ");
    b.put(signal_name(sig));
    b.put("\n");
    void* frames[64];
    int n = ::backtrace(frames, 64);
    int fds[2] = {log::file_descriptor(), STDERR_FILENO};
    for (int fd : fds) {
      if (fd < 0) continue;
      safe_write(fd, b.data, b.len);
      ::backtrace_symbols_fd(frames, n, fd);
    }
  }
  // Hand on to the previous handler.
  struct sigaction& prev = g_previous[sig];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) {
      prev.sa_sigaction(sig, info, ctx);
      return;
    }
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
    prev.sa_handler(sig);
    return;
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

std::terminate_handler g_previous_terminate = nullptr;

void on_terminate() {
  std::string text;
  bool is_text = false;
  if (auto ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      text = e.what();
      is_text = true;
    } catch (const std::string& s) {
      text = s;
      is_text = true;
    } catch (const char* s) {
      text = s ? s : "";
      is_text = true;
    } catch (...) {
    }
  } else {
    text = "terminate called without an active exception";
    is_text = true;
  }
  PanicInfo info;
  info.message = is_text ? &text : nullptr;
  info.file = "<unknown>";
  g_reporting = true;
  run_hook(info);
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

PanicHook take_panic_hook() {
  std::lock_guard lock(g_hook_mu);
  PanicHook h = std::move(g_hook);
  g_hook = nullptr;
  return h;
}

void set_panic_hook(PanicHook hook) {
  std::lock_guard lock(g_hook_mu);
  g_hook = std::move(hook);
}

void default_panic_hook(const PanicInfo& info) {
  std::string text = fmt::format("\nthread '{}' panicked at {}:\n{}\n", current_thread_name(), location_text(info),
                                 info.message ? *info.message : std::string("<non-text payload>"));
  safe_write(STDERR_FILENO, text.data() + 1, text.size() - 1);
}

void panic(std::string_view message, std::source_location where) {
  std::string text(message);
  PanicInfo info;
  info.message = &text;
  info.file = where.file_name();
  info.line = where.line();
  info.column = where.column();
  g_reporting = true;
  run_hook(info);
  std::abort();
}

void set_current_thread_name(std::string_view name) {
  std::size_t n = std::min(name.size(), sizeof t_thread_name - 1);
  std::memcpy(t_thread_name, name.data(), n);
  t_thread_name[n] = 0;
}

std::string_view current_thread_name() {
  return t_thread_name[0] ? std::string_view(t_thread_name) : std::string_view("unnamed");
}

void install_crash_hook() {
  // Load the unwinder now: backtrace() may allocate on its first call.
  void* warm[1];
  ::backtrace(warm, 1);

  PanicHook previous = take_panic_hook();
  set_panic_hook([previous = std::move(previous)](const PanicInfo& info) { log_panic(previous, info); });

  static std::once_flag once;
  std::call_once(once, [] {
    g_previous_terminate = std::set_terminate(on_terminate);
    for (int sig : kSignals) {
      struct sigaction sa {};
      sa.sa_sigaction = fatal_signal;
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&sa.sa_mask);
      ::sigaction(sig, &sa, &g_previous[sig]);
    }
  });
}

}  // namespace pq
