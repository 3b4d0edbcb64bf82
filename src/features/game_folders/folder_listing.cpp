#include "game_folders/folder_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

#include "core/ordering.hpp"
#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "core/white_space.hpp"
#include "pathmatch/path_patterns.hpp"

PQ_JSON_DEFINE_CODEC(pq::game_folders::SaveFolderEntry);
PQ_JSON_DEFINE_CODEC(pq::game_folders::SaveFolderListing);
PQ_BINDINGS_DEFINE_SHAPE(pq::game_folders::SaveFolderEntry);
PQ_BINDINGS_DEFINE_SHAPE(pq::game_folders::SaveFolderListing);

namespace pq::game_folders {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameChars = 256;
constexpr std::size_t kListingEntries = 500;
constexpr std::uint64_t kVisitBudget = 200'000;
constexpr std::int64_t kTimeBudget = 4'000'000'000;
constexpr int kWalkLevels = 12;
constexpr int kTemplateDepth = 5;
constexpr std::size_t kTemplateCap = 256;
constexpr std::string_view kKeywords[] = {"cache", "shader", "crash", "logs", "temp", "screenshot", "video"};
constexpr std::string_view kNotInside = "That folder is not inside the save folder.";

std::string read_failure(const fs::path& path, const std::error_code& ec) {
  return "Failed to read " + utf8_lossy(path.native()) + ": " + ec.message();
}

bool has_patterns(const pathmatch::PathPatternSet& set) { return set.name_set || set.path_set || set.folder_name_set; }

bool is_link_or_folder(const fs::directory_entry& entry, bool& is_folder, bool& is_link) {
  std::error_code ec;
  const auto status = entry.symlink_status(ec);
  if (ec) return false;
  is_link = fs::is_symlink(status);
  is_folder = !is_link && fs::is_directory(status);
  return true;
}

void add_saturating(std::uint32_t& to, std::uint64_t n) {
  const std::uint64_t sum = std::uint64_t{to} + n;
  to = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
}

// Sizes travel as signed 64-bit numbers; TO is never negative.
void add_saturating(std::int64_t& to, std::uint64_t n) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto room = kMax - static_cast<std::uint64_t>(to);
  to = n > room ? std::numeric_limits<std::int64_t>::max() : to + static_cast<std::int64_t>(n);
}

struct Budget {
  const Clock& clock;
  std::int64_t start;
  std::uint64_t visited = 0;
  bool stopped = false;
  // Counts one item; false once the budget has run out.
  bool visit() {
    if (stopped) return false;
    ++visited;
    if (visited > kVisitBudget || clock.boot_nanos() - start > kTimeBudget) stopped = true;
    return !stopped;
  }
};

// Sums the files of a folder's tree, links not followed.
void walk_sizes(const fs::path& folder, int level, Budget& budget, SaveFolderEntry& entry) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    bool is_folder = false, is_link = false;
    if (!is_link_or_folder(*it, is_folder, is_link)) continue;
    if (!budget.visit()) return;
    if (is_link) continue;
    if (is_folder) {
      if (level < kWalkLevels) walk_sizes(it->path(), level + 1, budget, entry);
      continue;
    }
    std::error_code size_ec;
    const auto size = it->file_size(size_ec);
    add_saturating(entry.files, 1);
    add_saturating(entry.bytes, size_ec ? 0 : size);
  }
}

}  // namespace

bool is_safe_folder_name(std::string_view name) {
  if (name.empty() || !is_valid_utf8(name)) return false;
  if (trim_white_space(name) != name) return false;
  if (name.front() == '.' || name.back() == '.') return false;
  const auto chars = decode_utf8(name);
  if (chars.size() > kMaxNameChars) return false;
  for (char32_t c : chars) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    if (std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos) return false;
  }
  return true;
}

std::optional<std::string> exclusion_suggestion(std::string_view name) {
  const std::string lower = to_lower_ascii(name);
  std::optional<std::string> best;
  for (auto keyword : kKeywords)
    if (lower.find(keyword) != std::string::npos && (!best || keyword.size() >= best->size()))
      best = std::string(keyword);
  return best;
}

Result<std::vector<std::string>> list_save_subfolders(const fs::path& folder, const std::vector<std::string>& patterns,
                                                      const std::vector<std::string>& skip) {
  const auto set = pathmatch::compile_path_glob(patterns);
  const bool filter = has_patterns(set);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return err(read_failure(folder, ec));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return err(read_failure(folder, ec));
    bool is_folder = false, is_link = false;
    if (!is_link_or_folder(*it, is_folder, is_link) || !is_folder) continue;
    const std::string name = it->path().filename().native();
    if (!is_valid_utf8(name) || !is_safe_folder_name(name)) continue;
    if (std::any_of(skip.begin(), skip.end(), [&](const std::string& s) { return name.find(s) != std::string::npos; }))
      continue;
    if (filter && (pathmatch::glob_matches_path(set, name) || pathmatch::glob_matches_path(set, name + "/"))) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Result<bool> has_loose_save_files(const fs::path& folder, const std::vector<std::string>& patterns) {
  const auto set = pathmatch::compile_path_glob(patterns);
  const bool filter = has_patterns(set);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return err(read_failure(folder, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return err(read_failure(folder, ec));
    bool is_folder = false, is_link = false;
    if (!is_link_or_folder(*it, is_folder, is_link) || is_folder || is_link) continue;
    const std::string name = it->path().filename().native();
    if (!is_valid_utf8(name)) continue;
    if (!filter || !pathmatch::glob_matches_path(set, name)) return true;
  }
  return false;
}

Result<SaveFolderListing> build_save_folder_listing(const fs::path& save_folder, const std::optional<std::string>& sub,
                                                    const Clock& clock) {
  std::error_code ec;
  if (!save_folder.is_absolute() || !fs::is_directory(save_folder, ec))
    return err(utf8_lossy(save_folder.native()) + " is not a folder on this device.");

  fs::path target = save_folder;
  std::string prefix;
  std::string_view rest = sub ? std::string_view(*sub) : std::string_view();
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (!rest.empty()) {
    if (rest.find(':') != std::string_view::npos) return err(std::string(kNotInside));
    std::size_t i = 0;
    while (i <= rest.size()) {
      std::size_t end = i;
      while (end < rest.size() && rest[end] != '/' && rest[end] != '\\') ++end;
      const std::string_view part = rest.substr(i, end - i);
      i = end + 1;
      if (part.empty()) {
        if (end == 0) return err(std::string(kNotInside));  // a leading "\": a root
        continue;
      }
      if (part == "." || part == "..") return err(std::string(kNotInside));
      target /= std::string(part);
      // The target is resolved without following links: a link inside the
      // save folder must not lead the listing outside it.
      struct ::stat st {};
      if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return err(std::string(kNotInside));
      if (!prefix.empty()) prefix += '/';
      prefix += part;
    }
  }

  fs::directory_iterator it(target, ec);
  if (ec) return err(read_failure(target, ec));
  Budget budget{clock, clock.boot_nanos()};
  SaveFolderListing listing;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    bool is_folder = false, is_link = false;
    if (!is_link_or_folder(*it, is_folder, is_link) || is_link) continue;
    SaveFolderEntry entry;
    entry.name = utf8_lossy(it->path().filename().native());
    entry.relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;
    entry.is_dir = is_folder;
    if (is_folder) {
      if (budget.visit()) walk_sizes(it->path(), 1, budget, entry);
      entry.suggestion = exclusion_suggestion(entry.name);
    } else {
      budget.visit();
      std::error_code size_ec;
      const auto size = it->file_size(size_ec);
      add_saturating(entry.bytes, size_ec ? 0 : size);
      entry.files = 1;
    }
    add_saturating(listing.bytes, static_cast<std::uint64_t>(entry.bytes));
    add_saturating(listing.files, entry.files);
    listing.entries.push_back(std::move(entry));
  }
  std::stable_sort(listing.entries.begin(), listing.entries.end(), [](const auto& a, const auto& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return compare_lowercase(a.name, b.name) < 0;
  });
  listing.truncated = budget.stopped || listing.entries.size() > kListingEntries;
  if (listing.entries.size() > kListingEntries) listing.entries.resize(kListingEntries);
  return listing;
}

void collect_subfolder_templates(const fs::path& folder, const std::string& prefix, int depth,
                                 std::vector<std::string>& out) {
  if (depth > kTemplateDepth || out.size() >= kTemplateCap) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    if (out.size() >= kTemplateCap) return;
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec)) continue;  // links followed
    const std::string name = it->path().filename().native();
    if (!is_valid_utf8(name) || name.find('/') != std::string::npos || name == "." || name == "..") continue;
    std::string text = prefix + "/" + name;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    collect_subfolder_templates(it->path(), text, depth + 1, out);
  }
}

}  // namespace pq::game_folders
