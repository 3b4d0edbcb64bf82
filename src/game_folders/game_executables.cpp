#include "game_folders/game_executables.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

#include "core/ordering.hpp"
#include "core/text.hpp"

namespace pq::game_folders {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 4;
constexpr std::string_view kSkippedFolders[] = {"data", "engine", "redist", "__macosx", "redistributables"};
constexpr std::string_view kSkippedNameParts[] = {"unins", "crashpad", "unitycrash"};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

void collect_game_executables(const fs::path& folder, int depth, std::vector<fs::path>& out) {
  if (depth > kMaxDepth) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    std::error_code kind_ec;
    if (it->is_directory(kind_ec)) {  // follows links
      std::string name = to_lower_ascii(path.filename().string());
      if (std::find(std::begin(kSkippedFolders), std::end(kSkippedFolders), name) != std::end(kSkippedFolders))
        continue;
      collect_game_executables(path, depth + 1, out);
      continue;
    }
    const std::string raw = path.filename().string();
    if (!is_valid_utf8(raw)) continue;
    const std::string name = to_lower_ascii(raw);
    if (name.starts_with('.') || !name.ends_with(".exe")) continue;
    if (std::any_of(std::begin(kSkippedNameParts), std::end(kSkippedNameParts),
                    [&](std::string_view p) { return contains(name, p); }))
      continue;
    out.push_back(path);
  }
}

unsigned executable_rank(const fs::path& folder, const fs::path& executable) {
  return static_cast<unsigned>(pq::executable_rank(folder.native(), executable.native()));
}

std::optional<fs::path> pick_game_executable(const fs::path& folder) {
  std::vector<fs::path> candidates;
  collect_game_executables(folder, 0, candidates);
  if (candidates.empty()) return std::nullopt;
  std::stable_sort(candidates.begin(), candidates.end(), [&](const fs::path& a, const fs::path& b) {
    return executable_rank(folder, a) < executable_rank(folder, b);
  });
  return candidates.front();
}

}  // namespace pq::game_folders
