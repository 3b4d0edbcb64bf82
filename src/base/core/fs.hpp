#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pq {

// Who may read a file the program writes. Private (the user's data: stores,
// caches, the accounts roster) is owner-only, 0600; Shared is 0644, for the
// few files other programs read.
enum class FileAccess { Private, Shared };

// Writes the whole file so that readers see either the old or the new content:
// a temporary file beside it, fsync, rename over the target, fsync of the folder.
// Creates missing parent folders as private ones (create_private_folders).
// A new file gets the mode of its access; a replaced one keeps its mode, less
// the group and other bits for a private file. Temporary files that an earlier
// writer of the same target left behind (it died before its rename) are removed.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content,
                         FileAccess access = FileAccess::Private);

// Puts a finished file in place: fsync of the file at `from` (a link there
// is not followed), rename over `to`, fsync of the folder. The error reads
// "Could not write <to>: <reason>"; `from` is left where it was then.
Status sync_and_rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates the folder and any missing parents with mode 0700 (the program's
// own folders). Folders that exist already are left as they are.
Status create_private_folders(const std::filesystem::path& dir);

namespace detail {
// Test seam: called after the temporary file is complete and synced, just
// before it replaces the target.
void set_before_rename_hook(void (*hook)());
}  // namespace detail

// Reads a whole file. The error names the path and the system's reason.
Result<std::string> read_file(const std::filesystem::path& path);

// A file that does not read is kept for inspection beside itself as
// "<file>.unreadable-<ms>" (Unix time in milliseconds), moved there or, when
// its owner still holds it, copied. Of those copies of one file the newest
// kKeptAsideCopies stay; older ones are removed when a new one is made.
// Answers the copy's path.
inline constexpr std::size_t kKeptAsideCopies = 3;
enum class AsideMode { Move, Copy };
Result<std::filesystem::path> set_file_aside(const std::filesystem::path& file, AsideMode mode = AsideMode::Move);

// True when the path names a folder, through links; a path that cannot be
// looked at is no folder.
bool is_existing_folder(const std::filesystem::path& path);

// A path as text for messages, the web interface and stored rows: its bytes as
// UTF-8, each ill-formed byte replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace pq
