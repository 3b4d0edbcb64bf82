/*
 * Answers questions about what lies inside a save folder: which sub-folders can be offered,
 * whether files lie loose in it, how its space is divided, and which nested folder paths exist.
 * The first two go through list_folder, which looks one level deep and turns a failure into an
 * error status. The size listing opens its target through folder handles and spends one Budget
 * over the whole walk, so a huge tree gives a partial result marked truncated. The template
 * collector works apart from these, by plain paths with its own depth and count limits, and treats
 * an unreadable folder as having nothing to add.
 */
#include "game_folders/folder_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <system_error>

#include "core/ordering.hpp"
#include "core/outside_files.hpp"
#include "core/saturating.hpp"
#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "core/try.hpp"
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
// Nanoseconds, so 4 s, compared with differences of boot_nanos.
constexpr std::int64_t kTimeBudget = 4'000'000'000;
constexpr int kWalkLevels = 12;
constexpr int kTemplateDepth = 5;
constexpr std::size_t kTemplateCap = 256;
constexpr std::string_view kKeywords[] = {"cache", "shader", "crash", "logs", "temp", "screenshot", "video"};
constexpr std::string_view kNotInside = "That folder is not inside the save folder.";

// False when the compiled patterns left no set to match against; callers then skip matching and
// keep each name.
bool has_patterns(const pathmatch::PathPatternSet& set) { return set.name_set || set.path_set || set.folder_name_set; }

// Shared by the whole walk of one listing. Once stopped it stays stopped, so later calls cost
// neither a count nor a clock reading.
struct Budget {
  const Clock& clock;
  std::int64_t start;
  std::uint64_t visited = 0;
  bool stopped = false;
  // Counts one item; false once the budget has run out.
  bool visit() {
    if (stopped) return false;
    ++visited;
    // The 200,000th item is still accepted and the 200,001st is refused, unless the time runs out
    // first.
    if (visited > kVisitBudget || clock.boot_nanos() - start > kTimeBudget) stopped = true;
    return !stopped;
  }
};

// Asks about the name itself rather than what it points to. A failed lookup counts as "not a
// link", so the caller falls back to its general read error.
bool is_link_in(const FolderHandle& folder, std::string_view name) {
  struct ::stat st {};
  return ::fstatat(folder.fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The entries of one folder, links included, without going below it.
Status list_folder(const fs::path& folder, const std::function<void(const WalkEntry&)>& visit) {
  auto handle = FolderHandle::open(folder);
  std::error_code ec = handle ? walk_folder(*handle,
                                            [&](const WalkEntry& e) {
                                              visit(e);
                                              // Skip for folders too is what keeps the walk on the
                                              // first level.
                                              return WalkStep::Skip;
                                            })
                              : handle.error();
  if (ec) return err("Failed to read " + utf8_lossy(folder.native()) + ": " + ec.message());
  return {};
}

}  // namespace

// Accepts a name only if it can serve as a single path component on Windows as well: no
// separators, reserved punctuation, control characters, outer white space, or dot at either end.
// Thus "Slot 1" passes, while ".git" and "saves." do not.
bool is_safe_folder_name(std::string_view name) {
  if (name.empty() || !is_valid_utf8(name)) return false;
  if (trim_white_space(name) != name) return false;
  if (name.front() == '.' || name.back() == '.') return false;
  const auto chars = decode_utf8(name);
  // Counts code points, not bytes, so a name in a multi-byte script gets the same 256 as an ASCII
  // one.
  if (chars.size() > kMaxNameChars) return false;
  for (char32_t c : chars) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    if (std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos) return false;
  }
  return true;
}

// The longest keyword found in the name wins, and on equal length the later one in kKeywords:
// "ShaderCache" holds both "cache" (5) and "shader" (6) and gives "shader"; "CrashCache" gives
// "crash". None when no keyword occurs.
std::optional<std::string> exclusion_suggestion(std::string_view name) {
  const std::string lower = to_lower_ascii(name);
  std::optional<std::string> best;
  for (auto keyword : kKeywords)
    if (lower.find(keyword) != std::string::npos && (!best || keyword.size() >= best->size()))
      best = std::string(keyword);
  return best;
}

// Names of the direct sub-folders that remain after the unsafe, skipped and pattern-matched ones
// are dropped, in byte order, so upper-case ASCII sorts before lower-case.
Result<std::vector<std::string>> list_save_subfolders(const fs::path& folder, const std::vector<std::string>& patterns,
                                                      const std::vector<std::string>& skip) {
  const auto set = pathmatch::compile_path_glob(patterns);
  const bool filter = has_patterns(set);
  std::vector<std::string> names;
  PQ_TRY_STATUS(list_folder(folder, [&](const WalkEntry& e) {
    if (e.kind != EntryKind::Folder) return;
    const std::string name(e.name);
    if (!is_valid_utf8(name) || !is_safe_folder_name(name)) return;
    // A skip text matches anywhere in the name, with case respected: "bak" also drops "old_bak_2".
    if (std::any_of(skip.begin(), skip.end(), [&](const std::string& s) { return name.find(s) != std::string::npos; }))
      return;
    // Tested with a trailing slash as well, so that a pattern written for a folder can match the
    // bare name.
    if (filter && (pathmatch::glob_matches_path(set, name) || pathmatch::glob_matches_path(set, name + "/"))) return;
    names.push_back(name);
  }));
  std::sort(names.begin(), names.end());
  return names;
}

// True when at least one direct entry that is neither a folder nor a link escapes the patterns.
// Names that are not valid UTF-8 are ignored.
Result<bool> has_loose_save_files(const fs::path& folder, const std::vector<std::string>& patterns) {
  const auto set = pathmatch::compile_path_glob(patterns);
  const bool filter = has_patterns(set);
  bool found = false;
  PQ_TRY_STATUS(list_folder(folder, [&](const WalkEntry& e) {
    if (found || e.kind == EntryKind::Folder || e.kind == EntryKind::Link || !is_valid_utf8(e.name)) return;
    if (!filter || !pathmatch::glob_matches_path(set, std::string(e.name))) found = true;
  }));
  return found;
}

// Sizes up the direct entries of save_folder, or of the folder `sub` names below it, with each
// folder's figures summed over its contents. `sub` may use either slash, and repeated separators
// collapse: "a//b\c" gives the prefix "a/b/c".
Result<SaveFolderListing> build_save_folder_listing(const fs::path& save_folder, const std::optional<std::string>& sub,
                                                    const Clock& clock) {
  std::error_code ec;
  if (!save_folder.is_absolute() || !fs::is_directory(save_folder, ec))
    return err(utf8_lossy(save_folder.native()) + " is not a folder on this device.");

  // The target is opened one component at a time from its parent, never
  // through a link: a link inside the save folder must not lead the listing
  // outside it, not even one put there while the listing runs.
  fs::path target = save_folder;
  auto folder = FolderHandle::open(save_folder);
  if (!folder) return err("Failed to read " + utf8_lossy(save_folder.native()) + ": " + folder.error().message());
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
      // Kept for the error text only; the opening itself goes through the handles.
      target /= std::string(part);
      auto child = folder->open_child(part);
      if (!child) {
        // Looked at only after the open has failed, to choose between the "not inside" answer and
        // a read error.
        if (is_link_in(*folder, part)) return err(std::string(kNotInside));
        return err("Failed to read " + utf8_lossy(target.native()) + ": " + child.error().message());
      }
      folder = std::move(child);
      if (!prefix.empty()) prefix += '/';
      prefix += part;
    }
  }

  Budget budget{clock, clock.boot_nanos()};
  SaveFolderListing listing;
  // The top entry the walk is inside of.
  SaveFolderEntry* current = nullptr;
  (void)walk_folder(*folder, [&](const WalkEntry& e) {
    // A new top entry means the previous one is complete, so its figures go into the totals now.
    // This relies on the walk finishing a folder's contents before it moves to the next top entry.
    if (e.depth == 1) {
      if (current) {
        add_saturating(listing.bytes, current->bytes);
        add_saturating(listing.files, current->files);
        current = nullptr;
      }
      if (e.kind == EntryKind::Link) return WalkStep::Skip;
      SaveFolderEntry entry;
      entry.name = utf8_lossy(e.name);
      entry.relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;
      entry.is_dir = e.kind == EntryKind::Folder;
      bool enter = false;
      if (entry.is_dir) {
        // With the budget spent, the folder is still listed but not entered, so it shows zero
        // bytes and files.
        enter = budget.visit();
        entry.suggestion = exclusion_suggestion(entry.name);
      } else {
        budget.visit();
        add_saturating(entry.bytes, e.size);
        entry.files = 1;
      }
      listing.entries.push_back(std::move(entry));
      // Taken again after each push_back, which may move the entries. Nothing is added while the
      // walk is below this entry, so the pointer holds until the next top entry.
      current = &listing.entries.back();
      return enter ? WalkStep::Enter : WalkStep::Skip;
    }
    // Below a top folder: its files, links not followed, down to the level limit.
    if (!budget.visit() || e.kind == EntryKind::Link) return WalkStep::Skip;
    // A folder at depth 12 is still entered, so files at depth 13 count, but folders at depth 13
    // are not opened.
    if (e.kind == EntryKind::Folder) return e.depth <= kWalkLevels ? WalkStep::Enter : WalkStep::Skip;
    add_saturating(current->files, 1);
    add_saturating(current->bytes, e.size);
    return WalkStep::Skip;
  });
  // The last top entry has no successor to fold it into the totals. This must come before the
  // sort, which moves entries under the pointer.
  if (current) {
    add_saturating(listing.bytes, current->bytes);
    add_saturating(listing.files, current->files);
  }
  // Folders first, then by name without regard to case. Sorting precedes the cut, so which entries
  // survive depends on this order and not on the order of the walk.
  std::stable_sort(listing.entries.begin(), listing.entries.end(), [](const auto& a, const auto& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return compare_lowercase(a.name, b.name) < 0;
  });
  // Totals are not reduced by the cut: with 620 entries, 500 are returned while bytes and files
  // still cover all 620.
  listing.truncated = budget.stopped || listing.entries.size() > kListingEntries;
  if (listing.entries.size() > kListingEntries) listing.entries.resize(kListingEntries);
  return listing;
}

// Appends prefix/name for each folder found, a parent before its children: with prefix "base", a
// folder "a" holding "b" adds "base/a" and then "base/a/b". Entries already in `out` count towards
// the cap of 256, so calls sharing one vector share that limit.
void collect_subfolder_templates(const fs::path& folder, const std::string& prefix, int depth,
                                 std::vector<std::string>& out) {
  // As links to folders are followed, a link to a parent would recurse without end; the depth
  // limit stops it.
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
    // A path already present is not added twice, but its sub-folders are still visited, since they
    // may hold new ones.
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    collect_subfolder_templates(it->path(), text, depth + 1, out);
  }
}

}  // namespace pq::game_folders
