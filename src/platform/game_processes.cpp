#include "platform/game_processes.hpp"

#include <string>

namespace pq::platform {

namespace fs = std::filesystem;

namespace {

// The name as text (invalid units replaced), A-Z lower-cased.
std::string lower_name(const fs::path& path) {
  const std::string name = path.filename().string();
  std::string out;
  out.reserve(name.size());
  for (const char c : name) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return out;
}

// Paths compared component by component, so "a//b/" and "a/b" are one path.
bool same_path(const fs::path& a, const fs::path& b) {
  auto ia = a.begin();
  auto ib = b.begin();
  const auto skip_empty = [](fs::path::iterator& it, const fs::path::iterator& end) {
    while (it != end && it->empty()) ++it;
  };
  for (;;) {
    skip_empty(ia, a.end());
    skip_empty(ib, b.end());
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
    if (ia->native() != ib->native()) return false;
    ++ia;
    ++ib;
  }
}

}  // namespace

bool is_wine_loader_process(const fs::path& executable) {
  if (!executable.has_filename()) return false;
  const std::string name = lower_name(executable);
  return name.starts_with("wine") || name.find("preloader") != std::string::npos;
}

std::optional<fs::path> wine_drive_path_to_unix(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '/') return fs::path(std::string(text));
  if (text.size() >= 3 && (text[0] == 'Z' || text[0] == 'z') && text[1] == ':' && (text[2] == '\\' || text[2] == '/')) {
    std::string out = "/";
    for (const char c : text.substr(3)) out.push_back(c == '\\' ? '/' : c);
    return fs::path(std::move(out));
  }
  return std::nullopt;
}

bool is_game_process_running(const ProcessTable& processes, const fs::path& executable) {
  if (executable.empty()) return false;
  for (const auto& process : processes.snapshot()) {
    if (!process.executable) continue;
    if (same_path(*process.executable, executable)) return true;
    if (!is_wine_loader_process(*process.executable)) continue;
    if (process.working_dir && same_path(*process.working_dir, executable)) return true;
    for (const auto& argument : process.command_line) {
      const auto host = wine_drive_path_to_unix(argument);
      if (host && same_path(*host, executable)) return true;
    }
  }
  return false;
}

}  // namespace pq::platform
