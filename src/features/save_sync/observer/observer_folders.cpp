/*
 * Turns repeated scans of likely save places into a sorted list of folders whose files changed
 * during a game session. The chosen roots are walked into a map from path to size and modification
 * time; the first map becomes the baseline of a `SessionWatch`, and each later one is merged into
 * its per-file history. The final step judges that history alone and never goes back to disk, so
 * files deleted meanwhile can still count. Snapshots must be merged in the order they were taken,
 * because each is compared with the one before. Nothing here locks the watch, so its caller must
 * not merge and read it at the same time.
 */
#include "save_sync/observer/observer_folders.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "game_folders/save_evidence.hpp"
#include "save_sync/state.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

namespace {

// Inclusive: a file of exactly this size still qualifies.
constexpr std::uint64_t kMaxSaveFileBytes = 104'857'600;  // 100 MiB
constexpr std::uint64_t kSteadyGrowthBytes = 4'194'304;   // 4 MiB
// Exclusive upper bound for a reported time; from this value on, `newest_change_time` answers
// none.
constexpr std::int64_t kLastRepresentableMs = 185'480'451'504'000'000;

std::string lower_name_text(const fs::path& path) { return to_lower_ascii(utf8_lossy(path.filename().native())); }

// The file name when it is valid text.
std::optional<std::string> name_text(const fs::path& path) {
  std::string name = path.filename().native();
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

// Whole milliseconds, the rest cut off: 12 s and 345'678'901 ns give 12'345. A time before 1970
// becomes 0, which `newest_change_time` later treats as no time.
std::int64_t modified_ms_of(const struct ::stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// One root's walk: depth first, a folder's entries in listing order.
class SnapshotWalk {
 public:
  explicit SnapshotWalk(FileSnapshot& out) : out_(out) {}

  void walk_root(const fs::path& root) {
    counted_ = 0;
    struct ::stat st {};
    // `stat` resolves a link given as root, while entries below it go through `lstat`. A root that
    // can't be read adds nothing and leaves the other roots unaffected.
    if (::stat(root.c_str(), &st) != 0) return;  // the root itself is followed
    if (!count()) return;
    if (S_ISDIR(st.st_mode)) {
      walk_folder(root, 1);
    } else if (S_ISREG(st.st_mode)) {
      record(root, st);
    }
  }

 private:
  // Counts one yielded entry; false once the root's cap is passed.
  bool count() { return ++counted_ <= kSnapshotEntriesPerRoot; }

  void record(const fs::path& file, const struct ::stat& st) {
    // Keyed by path, so a file reached again from an overlapping root under the same spelling
    // replaces its stamp and is not listed twice.
    out_[fs::path(utf8_lossy(file.native()))] = FileStamp{modified_ms_of(st), static_cast<std::uint64_t>(st.st_size)};
  }

  // Walks the entries of `folder`, which lie `depth` levels below the root.
  // False when the cap ended the root's walk.
  bool walk_folder(const fs::path& folder, int depth) {
    if (depth > kSnapshotDepth) return true;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return true;
    // The names are collected and the folder closed before descending, so recursion holds no open
    // directory handle per level.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
      const fs::path path = folder / name;
      struct ::stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;  // unreadable: passed over, not counted
      const bool is_link = S_ISLNK(st.st_mode);
      const bool is_folder = S_ISDIR(st.st_mode);
      // A folder refused here is neither entered nor counted, so it uses up none of the root's
      // entry budget.
      if (!keep_snapshot_entry(path, depth, is_folder, is_link)) continue;
      // Links and special files count as well, though they are not recorded below. Passing the cap
      // returns false through each level and ends this root; `walk_root` resets the counter for
      // the next.
      if (!count()) return false;
      // `lstat` reports a link as a link, never as a folder, so links are not followed and can't
      // lead the walk into a loop.
      if (is_folder) {
        if (!walk_folder(path, depth + 1)) return false;
      } else if (S_ISREG(st.st_mode)) {
        record(path, st);
      }
    }
    return true;
  }

  FileSnapshot& out_;
  std::size_t counted_ = 0;
};

// Drops unset and missing folders and repeats of one already listed; the first mention keeps its
// place.
void add_root(std::vector<fs::path>& roots, const std::optional<fs::path>& folder) {
  if (!folder || !is_existing_folder(*folder)) return;
  for (const auto& r : roots)
    if (same_folder(r, *folder)) return;
  roots.push_back(*folder);
}

// "." followed by one or more digits, ".bak" or ".old" (any case).
bool is_backup_suffix(std::string_view rest) {
  const std::string lower = to_lower_ascii(rest);
  if (lower == ".bak" || lower == ".old") return true;
  // The length test matters: for a lone "." the digit check would run over nothing and answer
  // true. ".12" passes, ".1a" does not.
  if (lower.size() < 2 || lower.front() != '.') return false;
  return std::all_of(lower.begin() + 1, lower.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A file that changed in some comparisons but not in each is accepted at once. One that changed
// every time must also not look like a log: it fails if it never shrank and gained 4 MiB or more,
// or if its name marks a log or dump. Growing from 1 MiB to 5 MiB is refused; the same growth with
// one shrink in between goes on to the name check.
bool is_relevant(const FileHistory& h, const fs::path& path, std::uint64_t comparisons) {
  if (h.changes < 1 || h.size > kMaxSaveFileBytes) return false;
  if (h.changes < comparisons) return true;
  const std::uint64_t growth = h.size > h.first_size ? h.size - h.first_size : 0;
  if (!h.shrank && growth >= kSteadyGrowthBytes) return false;
  if (const auto name = name_text(path); name && game_folders::is_log_or_dump_file(to_lower_ascii(*name))) return false;
  return true;
}

}  // namespace

std::vector<fs::path> observation_roots(const TemplateContext& context,
                                        const std::optional<std::string>& steam_folder_name) {
  std::vector<fs::path> roots;
  add_root(roots, context.win_documents);
  // A root of its own although it lies inside the documents folder, so its contents get a fresh
  // depth and entry budget.
  if (context.win_documents) add_root(roots, *context.win_documents / "My Games");
  add_root(roots, context.win_saved_games);
  add_root(roots, context.win_app_data);
  add_root(roots, context.win_local_app_data);
  add_root(roots, context.win_local_low);
  add_root(roots, context.mac_app_support);
  add_root(roots, context.xdg_config);
  add_root(roots, context.xdg_data);
  if (steam_folder_name)
    for (const auto& account : context.steam_accounts) add_root(roots, account.folder / *steam_folder_name);
  add_root(roots, context.install);
  return roots;
}

bool keep_snapshot_entry(const fs::path& entry, int depth, bool is_folder, bool is_link) {
  // A root is kept whatever its name. Below it the names of real folders are tested, never those
  // of files or links.
  if (depth == 0 || !is_folder || is_link) return true;
  const std::string name = lower_name_text(entry);
  // These two must match the whole name, while the listed words below match anywhere in it.
  if (name == "node_modules" || name == ".git") return false;
  return std::none_of(kNonSaveFolderWords.begin(), kNonSaveFolderWords.end(),
                      [&](std::string_view word) { return name.find(word) != std::string::npos; });
}

// The longest listed word found in the name wins, and among equally long ones the later in the
// list, because of `>=`. The result views the listed word, not the local `name`, which is gone
// after the return.
std::optional<std::string_view> folder_skip_suggestion(std::string_view folder_name) {
  const std::string name = to_lower_ascii(folder_name);
  std::optional<std::string_view> best;
  for (const auto word : kNonSaveFolderWords)
    if (name.find(word) != std::string::npos && (!best || word.size() >= best->size())) best = word;
  return best;
}

FileSnapshot snapshot_files(const std::vector<fs::path>& roots) {
  FileSnapshot out;
  SnapshotWalk walk(out);
  for (const auto& root : roots) walk.walk_root(root);
  return out;
}

// Baseline files start with 0 changes, so a file that is never touched again stays irrelevant.
SessionWatch start_session_watch(FileSnapshot first) {
  SessionWatch watch;
  for (const auto& [path, stamp] : first)
    watch.history[path] = FileHistory{stamp.size, stamp.size, stamp.modified_ms, 0, false};
  watch.last = std::move(first);
  watch.snapshots = 1;
  return watch;
}

// Adds at most one change per path: a path is either in `next`, and new or different there, or
// gone from it. So `changes` never exceeds `snapshots - 1`, which the relevance test and
// `active_during_session` rely on. A file deleted in one snapshot and back in the next gains two
// changes over two comparisons.
void merge_snapshot(SessionWatch& watch, FileSnapshot next) {
  for (const auto& [path, stamp] : next) {
    const auto before = watch.last.find(path);
    const bool changed = before == watch.last.end() || before->second != stamp;
    // A file first seen after the baseline gets a first size of 0, so its whole size counts as
    // growth.
    auto [it, fresh] = watch.history.try_emplace(path, FileHistory{0, stamp.size, stamp.modified_ms, 0, false});
    FileHistory& h = it->second;
    if (!fresh) {
      if (stamp.size < h.size) h.shrank = true;
      h.size = stamp.size;
      // Keeps the newest time seen. A file put back with an older time still counts as changed,
      // since `changed` tests for any difference.
      h.modified_ms = std::max(h.modified_ms, stamp.modified_ms);
    }
    if (changed) ++h.changes;
  }
  // Must run before `last` is replaced. A vanished file keeps its last known size and time in the
  // history.
  for (const auto& [path, stamp] : watch.last)
    if (!next.contains(path)) ++watch.history[path].changes;
  watch.last = std::move(next);
  ++watch.snapshots;
}

std::vector<std::pair<std::string, std::uint32_t>> extension_counts(const std::vector<fs::path>& files) {
  std::map<std::string, std::uint32_t> counts;
  for (const auto& file : files)
    if (const auto name = name_text(file)) ++counts[game_folders::extension_tag(to_lower_ascii(*name))];
  return {counts.begin(), counts.end()};
}

// Names without a dot, or whose only dot comes first, such as ".profile", have no extension here.
// With two ".sav" and two ".DAT" files the result is "*.dat": case is folded, and the tie goes to
// the first in byte order.
std::optional<std::string> dominant_extension_pattern(const std::vector<fs::path>& files) {
  std::map<std::string, std::uint64_t> counts;
  for (const auto& file : files) {
    const std::string name = file.filename().native();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    const std::string extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension)) continue;
    ++counts[to_lower_ascii(extension)];
  }
  const std::pair<const std::string, std::uint64_t>* best = nullptr;
  for (const auto& entry : counts)  // byte order: the first of equal counts stays
    if (!best || entry.second > best->second) best = &entry;
  if (!best) return std::nullopt;
  return "*." + best->first;
}

std::uint64_t max_change_count(const std::vector<fs::path>& files, const std::map<fs::path, FileHistory>& history) {
  std::uint64_t most = 0;
  for (const auto& file : files)
    if (const auto it = history.find(file); it != history.end()) most = std::max(most, it->second.changes);
  return most;
}

std::optional<UtcTime> newest_change_time(const std::vector<fs::path>& files,
                                          const std::map<fs::path, FileHistory>& history) {
  std::optional<std::int64_t> newest;
  for (const auto& file : files)
    if (const auto it = history.find(file); it != history.end())
      newest = std::max(newest.value_or(it->second.modified_ms), it->second.modified_ms);
  if (!newest || *newest <= 0 || *newest >= kLastRepresentableMs) return std::nullopt;
  // Splits milliseconds into seconds and nanoseconds: 12'345 becomes 12 s and 345'000'000 ns. The
  // check above keeps the value positive, so the remainder can't be negative.
  return UtcTime{*newest / 1000, static_cast<std::uint32_t>(*newest % 1000) * 1'000'000U};
}

std::vector<ObservedFolder> observed_save_folders(const SessionWatch& watch) {
  // With two snapshots there is just one comparison, and "changed every time" could not be told
  // from "changed once".
  if (watch.snapshots < 3) return {};
  const std::uint64_t comparisons = watch.snapshots - 1;
  const auto& history = watch.history;

  std::set<fs::path> relevant;
  for (const auto& [path, h] : history)
    if (is_relevant(h, path, comparisons)) relevant.insert(path);

  // Adds backups lying beside a relevant file, even if they did not change themselves: "slot1.sav"
  // brings in "slot1.sav.bak" and "slot1.sav.3". They are gathered apart from `relevant`, so a
  // backup found this way is not searched for backups of its own.
  std::set<fs::path> copies;
  for (const auto& file : relevant) {
    const auto name = name_text(file);
    if (!name || !file.has_parent_path()) continue;
    const fs::path parent = file.parent_path();
    // Paths compare part by part, so whatever lies under `parent` forms one unbroken run in the
    // map and the loop can stop at the first path outside it. The run includes deeper levels,
    // which the next check passes over.
    for (auto it = history.lower_bound(parent); it != history.end() && folder_contains(parent, it->first); ++it) {
      if (it->first.parent_path() != parent) continue;
      const std::string other = it->first.filename().native();
      if (other.size() <= name->size() || !other.starts_with(*name)) continue;
      if (!is_backup_suffix(std::string_view(other).substr(name->size()))) continue;
      if (it->second.size > kMaxSaveFileBytes) continue;
      copies.insert(it->first);
    }
  }
  relevant.insert(copies.begin(), copies.end());

  std::map<fs::path, std::vector<fs::path>> by_folder;
  for (const auto& file : relevant)
    if (file.has_parent_path()) by_folder[file.parent_path()].push_back(file);
  std::set<fs::path> autocloud;
  // Searches the whole history, as the marker file need not have changed. The bare
  // `by_folder[...]` creates an entry if there is none, so a marked folder is reported even with 0
  // files, then without pattern or time.
  for (const auto& [path, h] : history) {
    if (path.filename().native() != "steam_autocloud.vdf" || !path.has_parent_path()) continue;
    autocloud.insert(path.parent_path());
    by_folder[path.parent_path()];
  }

  std::vector<ObservedFolder> out;
  for (const auto& [folder, files] : by_folder) {
    ObservedFolder o;
    o.path = folder;
    o.extensions = extension_counts(files);
    o.pattern = dominant_extension_pattern(files);
    o.files = files.size();
    o.comparisons = comparisons;
    o.max_changes = max_change_count(files, history);
    o.newest_at = newest_change_time(files, history);
    o.autocloud = autocloud.contains(folder);
    // True when at least one file changed in every comparison: with 4 snapshots, 3 changes are
    // needed.
    o.active_during_session = o.max_changes >= comparisons;
    out.push_back(std::move(o));
  }
  // Marked folders come first, then those with more files; the path settles ties, so the order is
  // the same for the same history.
  std::stable_sort(out.begin(), out.end(), [](const ObservedFolder& a, const ObservedFolder& b) {
    if (a.autocloud != b.autocloud) return a.autocloud;
    if (a.files != b.files) return a.files > b.files;
    return a.path < b.path;
  });
  return out;
}

}  // namespace pq::save_sync
