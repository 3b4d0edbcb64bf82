#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pq {

// Writes the whole file so that readers see either the old or the new content:
// a temporary file beside it, fsync, rename over the target, fsync of the folder.
// Creates missing parent folders.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content);

namespace detail {
// Test seam: called after the temporary file is complete and synced, just
// before it replaces the target.
void set_before_rename_hook(void (*hook)());
}  // namespace detail

// Reads a whole file. The error names the path and the system's reason.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace pq
