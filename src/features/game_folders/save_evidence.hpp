#pragma once
// How much a folder looks like a game's save folder: file-name classifiers,
// the title and folder-name key the candidate search compares, per-folder
// file statistics, the inspection of one folder and the ranking of
// candidates.
//
// The classifiers take a name that is already lower-cased in ASCII only
// (A-Z to a-z) and compare bytes.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "records/save_path_candidate.hpp"

namespace pq::game_folders {

using records::SavePathCandidate;

// Extension "log", "dmp", "etl", "mdmp" or "trace", or "txt" with "log"
// anywhere in the name.
bool is_log_or_dump_file(std::string_view name);
// Not a log, and a save extension or "save", "slot", "profile", "world" or
// "player" anywhere in the name.
bool looks_like_save_file(std::string_view name);
// The extension when it is 1 to 8 characters of a-z and 0-9, else "other".
std::string extension_tag(std::string_view name);
// The letters (Unicode Alphabetic) and digits (Nd, Nl, No) of the text in
// order, A-Z lower-cased, every other kept character unchanged.
std::string name_key(std::string_view text);

// A file name as the classifiers want it: lossy text, ASCII lower-cased.
std::string classifier_name(std::string_view os_name);
// The modification time of a stat result as UTC.
UtcTime file_time_utc(const struct ::timespec& ts);

// The statistics of a set of files.
struct FolderStats {
  std::uint64_t bytes = 0;                          // saturating
  std::map<std::string, std::uint32_t> extensions;  // at most 8 tags plus "other"
  std::uint32_t files = 0;                          // saturating
  std::optional<UtcTime> newest;
  std::uint32_t save_like_files = 0;
  std::uint32_t other_files = 0;  // neither save-like nor log or dump
  bool autocloud = false;         // "steam_autocloud.vdf" among them

  void record_file(std::string_view name, std::uint64_t size, UtcTime modified);
  void merge(const FolderStats& other);
  // 2 with a save-like file, else 1 with another non-log file, else 0.
  std::uint8_t save_signal() const;
  bool operator==(const FolderStats&) const = default;
};

// The folder (links followed) as a candidate: its files down to four levels
// below it (links not followed) and the newest of their times. None when the
// path is not a folder.
std::optional<SavePathCandidate> inspect_save_folder(const std::filesystem::path& path, std::string_view reason);

// The save signal of a folder found by walking it (four levels, links not
// followed; stops at the first save-like file).
std::uint8_t walk_save_signal(const std::filesystem::path& folder);

// Best first: higher signal (the candidate's own, else walked once per
// path), then with files before without, later `newest_at` (absent last),
// more files. Stable; adjacent equal paths keep only the first.
std::vector<SavePathCandidate> rank_save_candidates(std::vector<SavePathCandidate> candidates);

}  // namespace pq::game_folders
