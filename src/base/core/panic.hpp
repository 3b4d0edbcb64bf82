#pragma once
// Fatal errors. `panic` reports through the installed hook and aborts; the
// crash hook turns panics, std::terminate and fatal signals into one log line
// with a backtrace, then hands on to what was there before.
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace pq {

struct PanicInfo {
  // nullptr when the payload was not text ("non-string payload" is logged).
  const std::string* message = nullptr;
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Takes the current hook out, leaving the default one in place.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);
// Writes "thread '{name}' panicked at {file}:{line}:{column}:\n{message}" to stderr.
void default_panic_hook(const PanicInfo& info);

[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// Names the calling thread for panic reports ("unnamed" until then).
void set_current_thread_name(std::string_view name);
std::string_view current_thread_name();

// The crash hook: takes the previous panic hook and installs one that logs on
// target "panic" "panicked thread={} location={} message={}" plus a backtrace
// and then calls the previous hook; also installs a std::terminate handler and
// handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT that write the same
// line with async-signal-safe calls before the previous handler runs.
void install_crash_hook();

}  // namespace pq
