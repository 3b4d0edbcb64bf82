#include "emulators/walk.hpp"

#include <optional>
#include <system_error>

#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "game_folders/path_keys.hpp"

namespace pq::emulators {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRootWalkSkips[] = {
    "shaders",  "cache",  "logs",  "screenshots", "textures", "system",     "bios", "firmware",    "cheats",
    "database", "assets", "cores", "autoconfig",  "overlays", "thumbnails", ".git", "node_modules"};
constexpr std::string_view kRomWalkSkips[] = {"saves",    "states",  "savestates", "sstates",    "memcards",
                                              "battery",  "shaders", "cache",      "logs",       "screenshots",
                                              "textures", "system",  "bios",       "firmware",   "cheats",
                                              "database", "assets",  "cores",      "thumbnails", ".git"};

template <std::size_t N>
bool is_named_in(const std::string_view (&names)[N], std::string_view name) {
  for (auto n : names)
    if (equals_ignore_ascii_case(n, name)) return true;
  return false;
}

// The entry's type as the listing gave it: no file is looked at twice.
std::optional<EntryKind> kind_of(const fs::directory_entry& entry) {
  std::error_code ec;
  if (entry.is_symlink(ec) || ec) return ec ? std::nullopt : std::optional(EntryKind::Link);
  if (entry.is_directory(ec)) return EntryKind::Folder;
  if (ec) return std::nullopt;
  if (entry.is_regular_file(ec)) return EntryKind::File;
  if (ec) return std::nullopt;
  return EntryKind::Other;
}

}  // namespace

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool contains_text(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool matches_any_pattern(const std::vector<std::string>& patterns, std::string_view extension) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return game_folders::matches_name_pattern(p, extension); });
}

std::string fixed_part(std::string_view relative) {
  const auto star = relative.find('*');
  std::string_view fixed = relative.substr(0, star);
  if (star != std::string_view::npos)
    while (!fixed.empty() && fixed.back() == '/') fixed.remove_suffix(1);
  return std::string(fixed);
}

bool is_skipped_root_folder(std::string_view name) { return is_named_in(kRootWalkSkips, name); }

bool is_skipped_rom_folder(std::string_view name) { return is_named_in(kRomWalkSkips, name); }

bool walk_below(const fs::path& root, int depth, const std::function<bool(std::string_view)>& skip,
                const std::function<void(const fs::path&, EntryKind)>& visit) {
  std::size_t count = 1;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (++count > kWalkLimit) return true;
    const auto kind = kind_of(*it);
    if (!kind) continue;
    if (*kind == EntryKind::Folder) {
      if (skip(it->path().filename().string()) || it.depth() + 1 >= depth) it.disable_recursion_pending();
      continue;
    }
    visit(it->path(), *kind);
  }
  return false;
}

void each_file_name(const fs::path& folder, bool valid_utf8_only,
                    const std::function<void(const std::string&)>& visit) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    const std::string name = it->path().filename().string();
    if (!valid_utf8_only || is_valid_utf8(name)) visit(name);
  }
}

}  // namespace pq::emulators
