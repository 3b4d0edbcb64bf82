#include "game_folders/game_executables.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

#include "core/ordering.hpp"
#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "game_folders/path_keys.hpp"

namespace pq::game_folders {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 4;
constexpr std::string_view kSkippedFolders[] = {"data", "engine", "redist", "__macosx", "redistributables"};
constexpr std::string_view kSkippedNameParts[] = {"unins", "crashpad", "unitycrash"};
constexpr std::string_view kCommonExecutables[] = {"launcher.exe", "start.exe", "game.exe", "play.exe"};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

template <class Range>
bool one_of(const Range& range, std::string_view s) {
  return std::find(std::begin(range), std::end(range), s) != std::end(range);
}

}  // namespace

void collect_executables(const fs::path& folder, int depth, std::vector<fs::path>& out) {
  if (depth > kMaxDepth) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    const std::string raw = path.filename().native();
    std::error_code kind_ec;
    if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) {
      const std::string name = is_valid_utf8(raw) ? to_lower_unicode(raw) : std::string();
      if (one_of(kSkippedFolders, name)) continue;
      collect_executables(path, depth + 1, out);
      continue;
    }
    if (!is_valid_utf8(raw)) continue;
    const std::string name = to_lower_unicode(raw);
    if (name.empty() || name.starts_with('.') || name.size() < 4 || !name.ends_with(".exe")) continue;
    if (std::any_of(std::begin(kSkippedNameParts), std::end(kSkippedNameParts),
                    [&](std::string_view p) { return contains(name, p); }))
      continue;
    out.push_back(path);
  }
}

std::uint64_t executable_rank(const fs::path& root, const fs::path& executable) {
  return pq::executable_rank(root.native(), executable.native());
}

std::optional<fs::path> find_main_executable(const fs::path& folder) {
  std::vector<fs::path> candidates;
  collect_executables(folder, 0, candidates);
  if (candidates.empty()) return std::nullopt;
  std::vector<std::pair<std::uint64_t, std::size_t>> ranked;
  ranked.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) ranked.emplace_back(executable_rank(folder, candidates[i]), i);
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return candidates[ranked.front().second];
}

void collect_folder_executables(const fs::path& folder, std::set<std::string>& names) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = file_name_string(it->path());
    if (!name.ends_with(".exe") || one_of(kCommonExecutables, name)) continue;
    names.insert(std::move(name));
  }
}

std::optional<std::filesystem::path> app_bundle_executable(const std::filesystem::path& path) {
  std::error_code ec;
  if (!equals_ignore_ascii_case(path.extension().native(), ".app")) {
    if (std::filesystem::exists(path, ec)) return path;
    return std::nullopt;
  }
  std::filesystem::directory_iterator it(path / "Contents" / "MacOS", ec);
  if (ec) return std::nullopt;
  std::optional<std::filesystem::path> first;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto status = it->symlink_status(ec);
    if (ec || std::filesystem::is_directory(status) || std::filesystem::is_symlink(status)) continue;
    if (!first || it->path() < *first) first = it->path();
  }
  return first;
}

}  // namespace pq::game_folders
