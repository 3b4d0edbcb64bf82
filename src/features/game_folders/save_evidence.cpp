/*
 * Judges by names, sizes and times whether folders hold game saves. The name tests sort a file
 * into save-like, log or dump, or other, and FolderStats counts these classes as a caller feeds it
 * files. walk_save_signal reaches the same 0 to 2 scale by walking a folder itself, and
 * rank_save_candidates orders candidates by that signal first. The tests compare with lower-case
 * lists, so names should pass through classifier_name beforehand.
 */
#include "game_folders/save_evidence.hpp"

// pcre2.h needs the code unit width before it is included; 8 selects the functions for UTF-8 text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "core/outside_files.hpp"
#include "core/saturating.hpp"
#include "core/text.hpp"

namespace pq::game_folders {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSaveExtensions[] = {"db",   "sav",   "dat",    "xml",     "bin",     "cfg",
                                                "ini",  "txt",   "yml",    "save",    "json",    "slot",
                                                "yaml", "saves", "sqlite", "profile", "savegame"};
constexpr std::string_view kSaveWords[] = {"save", "slot", "profile", "world", "player"};
constexpr std::string_view kLogExtensions[] = {"log", "dmp", "etl", "mdmp", "trace"};
constexpr int kEvidenceWalkLevels = 4;
constexpr std::size_t kMaxTags = 8;

std::optional<std::string_view> extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  // "save." has no extension, while ".sav" has "sav".
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  return name.substr(dot + 1);
}

template <class Range>
bool is_one_of(const Range& range, std::string_view s) {
  return std::find(std::begin(range), std::end(range), s) != std::end(range);
}

// Once 8 tags exist, a new one is counted under "other", which may itself become the ninth entry.
// Which tags keep their own count therefore depends on the order of arrival.
void add_tag(std::map<std::string, std::uint32_t>& tags, const std::string& tag, std::uint32_t count) {
  if (auto it = tags.find(tag); it != tags.end()) {
    add_saturating(it->second, count);
  } else if (tags.size() >= kMaxTags) {
    add_saturating(tags["other"], count);
  } else {
    tags.emplace(tag, count);
  }
}

// Characters other than letters and digits, for keys of non-ASCII text.
struct NonKeyPattern {
  pcre2_code* code = nullptr;
  NonKeyPattern() {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("[^\\p{Alphabetic}\\p{Nd}\\p{Nl}\\p{No}]+"),
                         PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    // The result is not checked because JIT only speeds matching up; without it PCRE2 interprets
    // the pattern.
    if (code) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  }
  ~NonKeyPattern() { pcre2_code_free(code); }
};

// Visits the plain files of a folder tree down to four levels below it,
// links not followed, unreadable entries passed over; `visit` (the file's
// path and its entry) returns false to stop.
template <class Visit>
void walk_files(const fs::path& folder, Visit& visit) {
  auto root = FolderHandle::open(folder);
  if (!root) return;
  (void)walk_folder(*root, [&](const WalkEntry& e) {
    if (e.kind == EntryKind::Folder) return e.depth < kEvidenceWalkLevels ? WalkStep::Enter : WalkStep::Skip;
    if (e.kind == EntryKind::Link) return WalkStep::Skip;
    const fs::path path =
        e.folder.empty() ? folder / std::string(e.name) : folder / std::string(e.folder) / std::string(e.name);
    // A file has nothing to enter, so Skip just moves on to the next entry.
    return visit(path, e) ? WalkStep::Skip : WalkStep::Stop;
  });
}

}  // namespace

bool is_log_or_dump_file(std::string_view name) {
  const auto ext = extension_of(name);
  if (!ext) return false;
  if (is_one_of(kLogExtensions, *ext)) return true;
  // "txt" is also a save extension, so the name decides: "gamelog.txt" is a log, "notes.txt" is
  // not.
  return *ext == "txt" && name.find("log") != std::string_view::npos;
}

bool looks_like_save_file(std::string_view name) {
  // Logs are ruled out first, otherwise "world.log" would count as a save because of the word
  // "world".
  if (is_log_or_dump_file(name)) return false;
  if (const auto ext = extension_of(name); ext && is_one_of(kSaveExtensions, *ext)) return true;
  return std::any_of(std::begin(kSaveWords), std::end(kSaveWords),
                     [&](std::string_view w) { return name.find(w) != std::string_view::npos; });
}

std::string extension_tag(std::string_view name) {
  const auto ext = extension_of(name);
  // Long or unusual extensions share one tag: "savegame" has 8 characters and is kept, "savegames"
  // becomes "other", and so does "SAV", as upper case is not accepted below.
  if (!ext || ext->size() > 8) return "other";
  for (char c : *ext)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return "other";
  return std::string(*ext);
}

// Keeps letters and digits only, so "Game: Part 2" becomes "gamepart2". Just A to Z are lowered,
// so "ÉLAN 2" becomes "Élan2". The result is empty when nothing is left or the pattern fails.
std::string name_key(std::string_view text) {
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  std::string kept;
  if (ascii) {
    kept.reserve(text.size());
    for (char c : text)
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) kept += c;
  } else {
    static const NonKeyPattern pattern;
    // The pattern runs in UTF mode, which rejects invalid UTF-8, so the text is repaired first.
    const std::string valid = utf8_lossy(text);
    // Removing characters can only shorten the text, so its own size plus the NUL that PCRE2
    // writes is enough. `length` goes in as the capacity and comes back without that NUL.
    std::string out(valid.size() + 1, '\0');
    PCRE2_SIZE length = out.size();
    const int rc = pattern.code == nullptr
                       ? -1
                       : pcre2_substitute(pattern.code, reinterpret_cast<PCRE2_SPTR>(valid.data()), valid.size(), 0,
                                          PCRE2_SUBSTITUTE_GLOBAL, nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(""),
                                          0, reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc < 0) return {};
    out.resize(length);
    kept = std::move(out);
  }
  for (char& c : kept)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return kept;
}

// Lowering ASCII is enough here, because the word and extension lists are ASCII.
std::string classifier_name(std::string_view os_name) { return to_lower_ascii(utf8_lossy(os_name)); }

UtcTime file_time_utc(const struct ::timespec& ts) {
  return UtcTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

// A log or dump raises `files` but neither class counter, so the two can add up to less than
// `files`.
void FolderStats::record_file(std::string_view name, std::uint64_t size, UtcTime modified) {
  add_saturating(files, 1);
  add_saturating(bytes, size);
  if (!newest || *newest < modified) newest = modified;
  if (name == "steam_autocloud.vdf") autocloud = true;
  if (looks_like_save_file(name)) {
    add_saturating(save_like_files, 1);
  } else if (!is_log_or_dump_file(name)) {
    add_saturating(other_files, 1);
  }
  add_tag(extensions, extension_tag(name), 1);
}

void FolderStats::merge(const FolderStats& other) {
  add_saturating(bytes, other.bytes);
  add_saturating(files, other.files);
  add_saturating(save_like_files, other.save_like_files);
  add_saturating(other_files, other.other_files);
  if (other.newest && (!newest || *newest < *other.newest)) newest = other.newest;
  autocloud = autocloud || other.autocloud;
  for (const auto& [tag, count] : other.extensions) add_tag(extensions, tag, count);
}

std::uint8_t FolderStats::save_signal() const {
  if (save_like_files > 0) return 2;
  if (other_files > 0) return 1;
  return 0;
}

std::optional<SavePathCandidate> inspect_save_folder(const fs::path& path, std::string_view reason) {
  std::error_code ec;
  // A path that is missing or no folder gives no candidate, whereas a folder that cannot be opened
  // for the walk gives one with no files counted.
  if (!fs::is_directory(path, ec)) return std::nullopt;
  SavePathCandidate c;
  c.path = path;
  c.reason = std::string(reason);
  auto visit = [&](const fs::path&, const WalkEntry& e) {
    add_saturating(c.files, 1);
    if (e.modified) {
      const UtcTime t = file_time_utc(*e.modified);
      if (!c.newest_at || *c.newest_at < t) c.newest_at = t;
    }
    return true;
  };
  walk_files(path, visit);
  return c;
}

std::uint8_t walk_save_signal(const fs::path& folder) {
  std::uint8_t signal = 0;
  auto visit = [&](const fs::path& file, const WalkEntry&) {
    const std::string name = classifier_name(file.filename().native());
    if (looks_like_save_file(name)) {
      // Nothing ranks above 2, so the walk stops at the first save-like file; a 1 has to go on,
      // since a later file may still raise it.
      signal = 2;
      return false;
    }
    if (!is_log_or_dump_file(name)) signal = 1;
    return true;
  };
  walk_files(folder, visit);
  return signal;
}

std::vector<SavePathCandidate> rank_save_candidates(std::vector<SavePathCandidate> candidates) {
  std::map<fs::path, std::uint8_t> signals;
  for (const auto& c : candidates) {
    // A path listed twice is walked at most once, and its first candidate's signal applies to
    // both.
    if (signals.contains(c.path)) continue;
    signals.emplace(c.path, c.signal ? *c.signal : walk_save_signal(c.path));
  }
  struct Keyed {
    std::uint8_t signal;
    std::size_t index;
  };
  // Sorting small index records leaves the candidates in place, so the comparator can read them
  // until they are moved out afterwards.
  std::vector<Keyed> order;
  order.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) order.push_back({signals.at(candidates[i].path), i});
  // The signal decides first, then having files at all, then the newer time, with a missing time
  // last, and then the file count. A candidate with signal 2 and one old file thus beats one with
  // signal 1 and fifty new files. Full ties keep their input order.
  std::stable_sort(order.begin(), order.end(), [&](const Keyed& x, const Keyed& y) {
    const auto& a = candidates[x.index];
    const auto& b = candidates[y.index];
    if (x.signal != y.signal) return x.signal > y.signal;
    if ((a.files > 0) != (b.files > 0)) return a.files > 0;
    if (a.newest_at != b.newest_at) {
      if (!a.newest_at || !b.newest_at) return a.newest_at.has_value();
      return *a.newest_at > *b.newest_at;
    }
    return a.files > b.files;
  });
  std::vector<SavePathCandidate> out;
  out.reserve(candidates.size());
  for (const auto& k : order) {
    if (!out.empty() && out.back().path == candidates[k.index].path) continue;
    out.push_back(std::move(candidates[k.index]));
  }
  return out;
}

}  // namespace pq::game_folders
