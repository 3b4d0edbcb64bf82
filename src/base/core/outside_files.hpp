#pragma once
// Reading files and folders that other programs own (game folders, save
// folders, other launchers' libraries). Such a place can change between two
// system calls: a file can shrink, a folder can be swapped for a link. So a
// file is read through the one descriptor it was opened with, with a cap, and
// a folder tree is walked from its parents' descriptors, never by path again.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace pq {

// Reads a whole small file in one open: a link at the path is not followed,
// the opened thing must be a regular file, and a file longer than `cap`
// bytes is refused. Errors: "Failed to read {path}: {reason}" (the reason is
// "larger than {cap} bytes" for a file over the cap).
Result<std::string> read_outside_file(const std::filesystem::path& path, std::size_t cap);

// An open folder. Opening a child never follows a link, so a handle always
// names a folder that lies where its parent's entry says.
class FolderHandle {
 public:
  // The folder at `path`; links in the path, the last one included, are
  // followed (the place the user or a record named).
  static Result<FolderHandle, std::error_code> open(const std::filesystem::path& path);
  // The folder `name` inside this one. A link, a file or a missing entry
  // fails with the system's error.
  Result<FolderHandle, std::error_code> open_child(std::string_view name) const;

  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle();

  int fd() const { return fd_; }

 private:
  explicit FolderHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

enum class EntryKind { File, Folder, Link, Other };

struct WalkEntry {
  std::string_view name;
  std::string_view folder;  // of the entry, relative to the walk's root ("" for the root's own entries)
  int depth = 1;            // 1 for the root's own entries
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;  // files only
  // The last change of the entry's content, when the entry was looked at
  // (always for files and other entries; not for folders and links the
  // listing already named as such).
  std::optional<std::timespec> modified;
};

// What the walk does after an entry: Enter goes into a folder (for any other
// entry it is the same as Skip), Skip does not, Stop ends the whole walk.
enum class WalkStep { Enter, Skip, Stop };

// Walks the tree below `root` depth first, in the order the system lists
// each folder, calling `visit` for every entry but "." and "..". Every folder
// is opened from its parent's descriptor without following links; links are
// reported, never followed. Entries that cannot be looked at and folders that
// do not open are passed over. Fails only when the root cannot be listed.
std::error_code walk_folder(const FolderHandle& root, const std::function<WalkStep(const WalkEntry&)>& visit);

// Removes the entry `name` of `folder` and, when it is a folder, everything
// below it, through descriptors: a link is removed as a link and never
// followed, also when one replaces a folder during the removal. An entry
// already gone is no error. Stops at the first failure and gives it.
std::error_code remove_entry(const FolderHandle& folder, std::string_view name);

}  // namespace pq
