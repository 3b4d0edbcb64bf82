/*
 * Gathers folders that may hold a game's saves and returns the best of them. The install folder is
 * tried first, by a list of usual names; then each root is searched for the title, by direct path
 * and through the cached folder index. Matches under a root are summarized from index statistics
 * or a single listing, while install folders go through inspect_save_folder. Both kinds meet in
 * one list that keeps the first candidate for a path, and ranking and the final limit come last.
 */
#include "game_folders/save_search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "core/text.hpp"
#include "platform/windows_env.hpp"

namespace pq::game_folders {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInstallSubfolders[] = {"save",  "saves",   "savegame", "savegames", "savedata",
                                                   "saved", "profile", "profiles", "userdata"};
constexpr std::string_view kInstallReason = "in the install folder";
constexpr std::size_t kPerRoot = 6;
constexpr std::size_t kSaveLikePerMatch = 2;
constexpr std::size_t kResultLimit = 16;
constexpr std::size_t kListingLimit = 2000;

// The number of components of `path` below `root`, or none when it does
// not lie at or below it.
std::optional<std::size_t> depth_below(const fs::path& root, const fs::path& path) {
  // Compares whole components as text, without resolving links or "..": /g/ab is not below /g/a,
  // and /g/Studio/Ember lies 2 below /g.
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  std::size_t n = 0;
  for (; p != path.end(); ++p)
    if (!p->empty()) ++n;
  return n;
}

bool at_or_below(const fs::path& folder, const fs::path& path) { return depth_below(folder, path).has_value(); }

// The first candidate for a path wins, so its reason and match kind depend on the order of the
// search.
void accept(std::vector<SavePathCandidate>& accepted, SavePathCandidate c) {
  for (const auto& a : accepted)
    if (a.path == c.path) return;
  accepted.push_back(std::move(c));
}

FolderStats list_once(const fs::path& folder) {
  FolderStats stats;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return stats;
  const int fd = ::dirfd(dir);
  std::size_t taken = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Subfolders and entries whose stat fails count too, so the limit bounds the work done, not
    // the files recorded.
    if (taken++ == kListingLimit) break;
    struct ::stat st {};
    // Not following links makes a link show up as one, which the next line needs to drop it.
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    stats.record_file(classifier_name(name), static_cast<std::uint64_t>(st.st_size), file_time_utc(st.st_mtim));
  }
  ::closedir(dir);
  return stats;
}

struct Match {
  fs::path path;
  std::string_view kind;
};

}  // namespace

std::vector<SaveSearchRoot> save_search_roots(const platform::WindowsEnvironment& env) {
  using platform::KnownFolder;
  std::vector<SaveSearchRoot> roots;
  if (auto profile = env.known_folder_path(KnownFolder::Profile))
    roots.push_back({*profile / "Saved Games", "saved games folder"});
  if (auto documents = env.known_folder_path(KnownFolder::Documents)) {
    // Goes before Documents, which contains it: a title folder here is accepted as "exact" before
    // the Documents search can offer the same path as "publisher", two levels down.
    roots.push_back({*documents / "My Games", "documents folder"});
    roots.push_back({*documents, "documents folder"});
  }
  if (auto roaming = env.known_folder_path(KnownFolder::RoamingAppData))
    roots.push_back({*roaming, "roaming app data"});
  if (auto local = env.known_folder_path(KnownFolder::LocalAppData)) {
    roots.push_back({*local, "local app data"});
    // LocalLow is a sibling of the local folder; a filesystem root is its own parent and has none.
    if (local->has_parent_path() && local->parent_path() != *local)
      roots.push_back({local->parent_path() / "LocalLow", "local app data"});
  }
  return roots;
}

SavePathCandidate summarize_save_folder(const FolderIndex* index, const fs::path& folder, std::string_view reason,
                                        std::string_view match_kind) {
  FolderStats stats;
  bool merged = false;
  if (index != nullptr) {
    // Starts at the folder's own place in the index order and stops at the first entry outside it,
    // so it relies on that order keeping a folder and its descendants together.
    for (auto it = index->stats.lower_bound(folder); it != index->stats.end() && at_or_below(folder, it->first); ++it) {
      stats.merge(it->second);
      merged = true;
    }
  }
  if (!merged) stats = list_once(folder);

  SavePathCandidate c;
  c.path = folder;
  c.reason = std::string(reason);
  c.files = stats.files;
  c.newest_at = stats.newest;
  c.bytes = stats.bytes;
  c.match_kind = std::string(match_kind);
  // With the signal set here, rank_save_candidates need not walk the folder again.
  c.signal = stats.save_signal();
  c.autocloud = stats.autocloud;
  for (const auto& [tag, count] : stats.extensions) c.extensions.push_back({tag, count});
  // Most frequent tag first; equal counts keep the map's alphabetical order.
  std::stable_sort(c.extensions.begin(), c.extensions.end(),
                   [](const auto& a, const auto& b) { return a.count > b.count; });
  return c;
}

std::vector<SavePathCandidate> find_save_folder_candidates(std::string_view title,
                                                           const std::optional<fs::path>& install,
                                                           const std::vector<SaveSearchRoot>& roots,
                                                           FolderIndexCache& cache) {
  std::vector<SavePathCandidate> accepted;

  if (install) {
    std::shared_ptr<const FolderIndex> install_index;
    bool asked = false;
    for (auto name : kInstallSubfolders) {
      std::optional<fs::path> found;
      std::error_code ec;
      if (fs::is_directory(*install / name, ec)) {
        found = *install / name;
      } else {
        // The flag, not the pointer, records the request: a null index is not asked for again with
        // each remaining name.
        if (!asked) {
          install_index = cache.get(*install, true);
          asked = true;
        }
        if (install_index) {
          for (const auto& [key, path] : install_index->folders) {
            if (key == name) {
              found = path;
              break;
            }
          }
        }
      }
      if (!found) continue;
      if (auto c = inspect_save_folder(*found, kInstallReason)) accept(accepted, std::move(*c));
    }
  }

  const std::string title_key = name_key(title);
  // A title without letters or digits, such as "..", has an empty key and skips the roots; joined
  // to a root it would name that root's parent.
  if (!title_key.empty()) {
    for (const auto& root : roots) {
      const auto index = cache.get(root.folder, false);
      std::vector<SavePathCandidate> per_root;
      std::vector<fs::path> seen;
      auto add = [&](const fs::path& path, std::string_view kind) {
        if (per_root.size() >= kPerRoot) return;
        if (std::find(seen.begin(), seen.end(), path) != seen.end()) return;
        seen.push_back(path);
        per_root.push_back(summarize_save_folder(index.get(), path, root.reason, kind));
      };

      const fs::path direct = root.folder / std::string(title);
      std::error_code ec;
      if (fs::is_directory(direct, ec)) {
        // Marked as seen so that the index match for the same path is not added twice; it also
        // uses up one of the root's places.
        seen.push_back(direct);
        per_root.push_back(summarize_save_folder(index.get(), direct, root.reason, "exact"));
      }

      if (index) {
        std::vector<fs::path> exact, prefix, publisher, substring;
        for (const auto& [key, path] : index->folders) {
          if (key == title_key) {
            // An equal key exactly two levels down, as in root/Studio/Ember, counts as
            // "publisher"; at other depths it is "exact".
            const auto depth = depth_below(root.folder, path);
            (depth && *depth == 2 ? publisher : exact).push_back(path);
          } else if (key.size() > title_key.size() && key.starts_with(title_key)) {
            // For the key "ember", "ember2" leaves 1 character and matches, while
            // "emberchronicles" leaves 10 and is dropped without being tried as a substring. The
            // title key's own length is in bytes.
            if (title_key.size() > 2 && utf8_length(std::string_view(key).substr(title_key.size())) <= 6)
              prefix.push_back(path);
          } else if (title_key.size() > 5 && key.find(title_key) != std::string::npos) {
            substring.push_back(path);
          }
        }
        // The order is the priority: add stops at kPerRoot, so weaker kinds get only the places
        // that stronger ones leave.
        std::vector<Match> matches;
        for (auto& p : exact) matches.push_back({p, "exact"});
        for (auto& p : prefix) matches.push_back({p, "prefix"});
        for (auto& p : publisher) matches.push_back({p, "publisher"});
        for (auto& p : substring) matches.push_back({p, "substring"});

        std::vector<fs::path> save_like;
        for (const auto& m : matches) {
          std::size_t taken = 0;
          for (auto it = index->stats.lower_bound(m.path);
               it != index->stats.end() && taken < kSaveLikePerMatch && at_or_below(m.path, it->first); ++it) {
            // The match itself and folders that are matches on their own are passed over without
            // using up the allowance of two. Nested matches may still collect the same folder
            // twice; add drops the repeat.
            if (it->first == m.path || it->second.save_like_files == 0) continue;
            if (std::any_of(matches.begin(), matches.end(), [&](const Match& o) { return o.path == it->first; }))
              continue;
            save_like.push_back(it->first);
            ++taken;
          }
        }
        for (const auto& m : matches) add(m.path, m.kind);
        for (const auto& p : save_like) add(p, "save_like");
      }
      for (auto& c : per_root) accept(accepted, std::move(c));
    }
  }

  auto ranked = rank_save_candidates(std::move(accepted));
  // Cut only after ranking, so the lowest-ranked candidates are the ones lost.
  if (ranked.size() > kResultLimit) ranked.resize(kResultLimit);
  return ranked;
}

}  // namespace pq::game_folders
