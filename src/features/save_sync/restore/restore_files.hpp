#pragma once
// Putting a downloaded version in place, whole or not at all. The staged
// files are first written into a sibling folder of each destination
// "<folder>.pylora-restore-<seconds>-incoming" (on the folder's own file
// system, so a full disk or a failed write stops the restore before the
// folder is touched, unless the folder is a file system's root: its
// siblings are then on the parent's disk, and a file moved between the two
// is copied with its mode, owner and times); then the files of the save folder (and of its state
// folder) are moved aside into "<folder>.pylora-restore-<seconds>", with
// whatever lies where the version has a file, and the version's files are
// renamed in. When anything fails the folder is put back as it was: the
// version's files that landed where nothing was are taken out (and the
// folders made for them), every moved file goes back, and the incoming
// folder is thrown away. Files the version does not touch stay.
//
// A restore that is killed half way must leave the folder whole too: before
// the first file is written a journal naming each destination, its aside
// and incoming folders and the paths the version adds is written, and it is
// removed only once the restore ended. At start-up
// `mend_interrupted_restores` puts every journal's destination back the
// same way, so the folder is again what it was before the restore. An aside
// or incoming folder a journal names is never pruned.
//
// Blocking file work: run it on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "save_blocks/save_folder.hpp"
#include "save_sync/shared/units.hpp"

namespace pq::save_sync {

inline constexpr std::uint64_t kAsideKeptSeconds = 604'800;

struct StagedRestore {
  std::filesystem::path save_folder;
  std::optional<std::filesystem::path> state_folder;
  std::filesystem::path files_staging;
  std::filesystem::path states_staging;
  save_blocks::ListingFilter listing;
  // Appended to each destination's path to name its aside folder.
  std::string aside_suffix;
  // Whether a file lying directly in the files staging folder belongs to the
  // state folder; none: no file does.
  std::function<bool(std::string_view name)> is_state_file;
  // Where restore journals are kept.
  std::filesystem::path journal_folder;
  // Called after each file written beside a destination, each moved aside
  // and each moved in, for a caller that follows a long restore; none:
  // nobody follows.
  std::function<void()> file_done;
  // Asked before each file written beside a destination, moved aside or
  // moved in, with the path it is going to; a nonzero errno fails that step
  // as the system would (ENOSPC: the disk is full). Not asked while a failed
  // restore puts things back. None: every step runs (tests set it).
  std::function<int(const std::filesystem::path& target)> write_fault;
};

// The aside folder of the first destination whose files were moved aside,
// or none when no destination held files.
Result<std::optional<std::filesystem::path>> restore_staged_files(const StagedRestore& restore);

// Copies every regular file of the tree (links not followed, unreadable
// entries skipped), overwriting files of the same path. `file_done`, when
// set, is called after each copied file.
Status copy_folder_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                        const std::function<void()>& file_done = {});

// The same, each file renamed into place where the file system allows it
// (the source tree is then emptied of its files), copied where it does not.
Status move_folder_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                        const std::function<void()>& file_done = {});

// Rename, or, when the rename is refused (another file system), copy with
// the mode, owner (where allowed) and times, sync, and delete the source.
Status move_file(const std::filesystem::path& source, const std::filesystem::path& destination);

// Moves each listed file of the aside folder back into the destination, then
// deletes the aside folder, unless a file could not be put back: the folder
// then stays, with that file in it. True when every file went back.
bool put_back_moved_files(const std::filesystem::path& destination, const std::filesystem::path& aside,
                          const std::vector<std::string>& relative_paths);

// Deletes the siblings "<name>.pylora-restore-<seconds>" of the folder that
// are at least seven days old at `now` (seconds since 1970), except those a
// restore journal in `journal_folder` names.
void prune_moved_aside_folders(const std::filesystem::path& destination, std::uint64_t now,
                               const std::filesystem::path& journal_folder);

// Puts back the folders of every restore a journal shows unfinished (a run
// that was killed during a restore), then removes the journal. Returns how
// many restores were mended.
std::size_t mend_interrupted_restores(const std::filesystem::path& journal_folder);

}  // namespace pq::save_sync
