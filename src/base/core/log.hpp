#pragma once
// The process-wide logger: one line format for every output, standard output
// plus a size-rotated file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/time.hpp"

namespace pq {
class Clock;
}

namespace pq::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
std::string_view level_name(Level level);

// The default target of the program's own modules; modules add "::name".
inline constexpr std::string_view kLibTarget = "pylora_quenfel_desktop_lib";

struct Config {
  Level level = Level::Info;
  bool to_stdout = true;
  std::filesystem::path folder;      // empty: no file output
  std::string base_name = "pylora";  // the file is base_name + ".log"
  std::uint64_t max_bytes = 4'000'000;
  std::size_t keep_rotated = 4;
  const Clock* clock = nullptr;  // nullptr: the system clock
};

// Replaces the outputs. Records made before the first init are dropped.
void init(const Config& config);
// Closes the outputs; later records are dropped until the next init.
void shutdown();

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

// "[{time}][{LEVEL}][{target}] {message}", time as %Y-%m-%dT%H:%M:%S%.3fZ.
std::string format_line(UtcTime when, Level level, std::string_view target, std::string_view message);

// The file descriptor of the current log file, or -1; read by the crash hook.
int file_descriptor();

template <class... A>
void log(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (!enabled(level)) return;
  write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Error, target, f, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Warn, target, f, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Info, target, f, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Debug, target, f, std::forward<A>(args)...);
}

}  // namespace pq::log
