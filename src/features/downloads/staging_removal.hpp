#pragma once
// Removing staging folders. Deleting many small chunks that have gone to
// disk takes long (each freed block may wait on the disk), so a finished
// job does not wait for it: its staging folder leaves its place at once, set
// aside under "downloads" / "removing", and is emptied afterwards by a task of
// its own, a slice at a time. Whatever a process left there is removed the
// next time the download folders are first used. Nothing in a folder being
// removed is followed: a link in it is removed as a name.
#include <cstddef>
#include <filesystem>
#include <optional>

#include "runtime/runtime.hpp"

namespace pq::downloads {

// download root / "downloads" / "removing".
std::filesystem::path removal_root(const std::filesystem::path& download_root);

// Threads that unlink at once: freeing a file's blocks can wait on the disk,
// and the waits overlap.
inline constexpr std::size_t kRemovalThreads = 8;

// Removes up to `most` entries that are not folders from the open folder
// `fd`, kRemovalThreads at once; answers how many went.
std::size_t remove_some_entries(int fd, std::size_t most);

// Removes `folder` and everything in it now; errors are ignored.
void remove_folder_now(const std::filesystem::path& folder);

// Moves `folder` under the removal root, under a name no other has; none
// when it cannot be moved (it is then still where it was).
std::optional<std::filesystem::path> set_aside(const std::filesystem::path& folder,
                                               const std::filesystem::path& download_root);

// Empties and removes a folder set aside, a slice of entries per trip to the
// blocking pool, so a runtime that stops waits for one slice at most; what a
// stopped task leaves goes with the next start's leftovers.
rt::Task<void> remove_set_aside(std::filesystem::path folder);

// Starts the removal of every folder left under the removal root, on the
// process's runtime (nothing without one).
void remove_leftovers(const std::filesystem::path& download_root);

}  // namespace pq::downloads
