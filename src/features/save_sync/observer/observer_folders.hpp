#pragma once
// What the game observer reads of the disk and learns from it: the folders it
// watches for one game, snapshots of the files below them, the history of
// every file across the snapshots of one play session, and the folders whose
// files look like saves written during that session.
//
//   auto roots = observation_roots(context, steam_folder_name);
//   SessionWatch watch = start_session_watch(snapshot_files(roots));
//   merge_snapshot(watch, snapshot_files(roots));   // while the game runs
//   auto folders = observed_save_folders(watch);    // best first
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/time.hpp"
#include "save_sync/detection/templates.hpp"

namespace pq::save_sync {

// Folder names holding these words hold no saves; the order decides ties of
// `folder_skip_suggestion`.
inline constexpr std::array<std::string_view, 7> kNonSaveFolderWords = {"cache", "shader",     "crash", "logs",
                                                                        "temp",  "screenshot", "video"};

// The folders watched for one game, each an existing folder and listed once:
// Documents, Documents/My Games, Saved Games, roaming and local app data,
// LocalLow, the macOS and XDG folders, every Steam account folder joined with
// `steam_folder_name` (when given), and the install folder.
std::vector<std::filesystem::path> observation_roots(const TemplateContext& context,
                                                     const std::optional<std::string>& steam_folder_name);

// Whether a snapshot walk yields (and enters) an entry `depth` levels below
// its root: a folder below the root is left out when its name is
// "node_modules", ".git" or holds a word of kNonSaveFolderWords.
bool keep_snapshot_entry(const std::filesystem::path& entry, int depth, bool is_folder, bool is_link);

// The longest word of kNonSaveFolderWords in the name (ties: the later word);
// none when it holds none.
std::optional<std::string_view> folder_skip_suggestion(std::string_view folder_name);

struct FileStamp {
  std::int64_t modified_ms = 0;  // 0 before 1970
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};
using FileSnapshot = std::map<std::filesystem::path, FileStamp>;

inline constexpr int kSnapshotDepth = 3;
inline constexpr std::size_t kSnapshotEntriesPerRoot = 20'000;

// The plain files at most three levels below each root (links below a root
// not followed), at most 20,000 walked entries per root. Never fails: what
// cannot be read adds nothing. Blocking.
FileSnapshot snapshot_files(const std::vector<std::filesystem::path>& roots);

// One file across the snapshots of a session.
struct FileHistory {
  std::uint64_t first_size = 0;  // at the first snapshot; 0 for a file that appeared later
  std::uint64_t size = 0;        // the latest known
  std::int64_t modified_ms = 0;  // the newest seen
  std::uint64_t changes = 0;     // comparisons in which it was new, changed or gone
  bool shrank = false;
  bool operator==(const FileHistory&) const = default;
};

struct SessionWatch {
  FileSnapshot last;
  std::uint64_t snapshots = 0;  // the first one included
  std::map<std::filesystem::path, FileHistory> history;
};

SessionWatch start_session_watch(FileSnapshot first);
// Compares `next` with the last snapshot: every new, changed or vanished file
// counts one change.
void merge_snapshot(SessionWatch& watch, FileSnapshot next);

// One folder that looks like the game's save folder, with its evidence.
struct ObservedFolder {
  std::filesystem::path path;
  std::vector<std::pair<std::string, std::uint32_t>> extensions;
  std::optional<std::string> pattern;  // "*.sav"
  std::uint64_t files = 0;
  std::uint64_t comparisons = 0;
  std::uint64_t max_changes = 0;
  std::optional<UtcTime> newest_at;
  bool autocloud = false;
  bool active_during_session = false;
  bool operator==(const ObservedFolder&) const = default;
};

// The folders of the files that changed like saves (at most 100 MiB; a file
// changed in every comparison only when it did not just grow by 4 MiB or more
// and is no log or dump), with their backup copies, and the folders of Steam
// autocloud markers: autocloud first, then more files, then by path. Empty
// with fewer than three snapshots.
std::vector<ObservedFolder> observed_save_folders(const SessionWatch& watch);

std::vector<std::pair<std::string, std::uint32_t>> extension_counts(const std::vector<std::filesystem::path>& files);
std::optional<std::string> dominant_extension_pattern(const std::vector<std::filesystem::path>& files);
std::uint64_t max_change_count(const std::vector<std::filesystem::path>& files,
                               const std::map<std::filesystem::path, FileHistory>& history);
std::optional<UtcTime> newest_change_time(const std::vector<std::filesystem::path>& files,
                                          const std::map<std::filesystem::path, FileHistory>& history);

}  // namespace pq::save_sync
