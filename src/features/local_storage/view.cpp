/*
 * Turns the installed folders and the cached size rows into one sorted list of games plus usage
 * figures per disk. Each folder first becomes a game entry, the entries are sorted, and the disk
 * step then runs over the finished list, because it both reads the sizes and writes each game's
 * mount back into it. Containment and mounts are compared on key text, while size rows are matched
 * on the plain path text. No state is kept between calls.
 */
#include "local_storage/view.hpp"

#include <algorithm>

#include "core/fs.hpp"
#include "core/ordering.hpp"
#include "core/text_unicode.hpp"
#include "downloads/files.hpp"
#include "game_folders/path_keys.hpp"

namespace pq::local_storage {

namespace fs = std::filesystem;

std::vector<fs::path> saves_inside_install(const GameFolder& folder) {
  std::vector<fs::path> out;
  const std::string install = game_folders::path_key_text(folder.install_path);
  // An empty folder key would count as holding every key that starts with "/", so without an
  // install path no save is reported as inside.
  if (install.empty()) return out;
  std::vector<std::string> seen;
  for (const auto& save : folder.folders) {
    const std::string key = game_folders::path_key_text(save);
    // Duplicates are found by key, so two spellings with the same key give one entry, and the
    // first spelling is the one returned.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    if (key_lies_in(key, install)) out.push_back(save);
  }
  return out;
}

bool has_saves_inside(const GameFolder& folder) { return !saves_inside_install(folder).empty(); }

// The unnamed list is not needed for the decision; it is there so that the function fits
// UninstallResolver.
std::optional<UninstallPlan> own_install_plan(const GameFolder& folder, const std::vector<GameFolder>&) {
  if (folder.source != records::LibrarySource::Pylora) return std::nullopt;
  return UninstallPlan{UninstallKind::Pylora, path_text(folder.install_path)};
}

LocalGame local_game_from_folder(const GameFolder& folder, const ViewInputs& inputs, const UninstallResolver& resolve) {
  LocalGame g;
  g.install_path = path_text(folder.install_path);
  for (const auto& row : inputs.rows) {
    // Both the key and the path must match. A row measured at an earlier location is passed over,
    // and the size stays empty instead of showing a figure for another folder.
    if (row.item_key != folder.size_key || row.install_path != g.install_path) continue;
    g.size_bytes = row.bytes;
    g.size_source = row.source;
    g.measured_at = format_rfc3339(row.measured_at, UtcSuffix::PlusZero);
    break;
  }
  if (resolve) {
    if (auto plan = resolve(folder, inputs.folders)) {
      g.uninstall = plan->kind;
      g.uninstall_target = plan->target;
    }
  }
  // The worker publishes the folder's key in its status, not the size key that the rows use, so
  // the comparison here is on key.
  g.measuring = inputs.current_key && *inputs.current_key == folder.key;
  g.saves_inside = has_saves_inside(folder);
  g.key = folder.key;
  g.source = folder.source;
  g.title = folder.title;
  g.cover_url = folder.cover_url;
  g.game_id = folder.game_id;
  g.owned_game_id = folder.owned_game_id;
  g.last_played = folder.last_played;
  if (folder.source != records::LibrarySource::Emulator) {
    auto used = game_folders::latest_access_under(inputs.config_store, folder.install_path);
    if (used) g.last_played = game_folders::later_time_text(folder.last_played, used);
  }
  return g;
}

std::vector<DiskUsage> disk_usage(std::vector<LocalGame>& games, const std::optional<fs::path>& library,
                                  const std::vector<DiskInfo>& disks, const std::string& system_drive) {
  std::vector<std::string> mounts;
  for (const auto& d : disks) mounts.push_back(game_folders::path_key_text(fs::path(d.mount)));
  auto disk_for = [&](std::string_view path) -> std::optional<std::size_t> {
    const std::string key = game_folders::path_key_text(path);
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < disks.size(); ++i) {
      // An empty mount key accepts any path, but its length of 0 loses to a longer match: with
      // mounts "" and "/data", the key "/data/x" goes to "/data" in either order.
      if (!mounts[i].empty() && !key_lies_in(key, mounts[i])) continue;
      if (!best || mounts[i].size() >= mounts[*best].size()) best = i;
    }
    return best;
  };
  std::vector<std::pair<std::size_t, std::uint64_t>> used;  // disk index, games' bytes
  // The reference points into `used` and may dangle once another disk is added, so callers use it
  // at once.
  auto entry = [&](std::size_t disk) -> std::uint64_t& {
    for (auto& [i, bytes] : used)
      if (i == disk) return bytes;
    used.emplace_back(disk, 0);
    return used.back().second;
  };
  for (auto& game : games) {
    auto disk = disk_for(game.install_path);
    if (!disk) continue;
    game.disk_mount = disks[*disk].mount;
    entry(*disk) += game.size_bytes.value_or(0);
  }
  if (library)
    if (auto disk = disk_for(path_text(*library))) (void)entry(*disk);
  const std::string system = game_folders::path_key_text(fs::path(system_drive));
  std::vector<DiskUsage> out;
  for (const auto& [i, bytes] : used) {
    const DiskInfo& d = disks[i];
    DiskUsage u;
    u.mount = d.mount;
    u.name = d.name;
    u.total_bytes = d.total;
    u.free_bytes = d.available;
    u.games_bytes = bytes;
    u.is_system = mounts[i] == system;
    // A total of 0 means there is nothing to compare with and is never almost full. With a total
    // of 500, 49 available sets the flag and 50 does not.
    u.almost_full = d.total != 0 && static_cast<double>(d.available) < static_cast<double>(d.total) * 0.1;
    out.push_back(std::move(u));
  }
  std::stable_sort(out.begin(), out.end(), [](const DiskUsage& a, const DiskUsage& b) {
    if (a.is_system != b.is_system) return a.is_system;
    return a.mount < b.mount;
  });
  return out;
}

StorageView build_local_storage_view(const ViewInputs& inputs, const UninstallResolver& resolve) {
  StorageView view;
  for (const auto& folder : inputs.folders) view.games.push_back(local_game_from_folder(folder, inputs, resolve));
  // Largest first. An unmeasured game counts as 0 bytes and so ends up among the empty ones,
  // ordered by title without regard to case.
  std::stable_sort(view.games.begin(), view.games.end(), [](const LocalGame& a, const LocalGame& b) {
    const std::uint64_t sa = a.size_bytes.value_or(0), sb = b.size_bytes.value_or(0);
    if (sa != sb) return sa > sb;
    return to_lower_unicode(a.title) < to_lower_unicode(b.title);
  });
  view.disks = disk_usage(view.games, inputs.library_folder, inputs.disks, inputs.system_drive);
  return view;
}

}  // namespace pq::local_storage
