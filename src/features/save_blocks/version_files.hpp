#pragma once
// Pure functions over the file list of a version: where its files lie on this
// machine, its fingerprint, and which blocks to send or fetch. They read no
// files and may run on any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "save_blocks/version_records.hpp"

namespace pq::save_blocks {

// Files of a save's state folder are stored in a version under this prefix.
inline constexpr std::string_view kStateFolderPrefix = "pylora-states/";

struct SaveLocation {
  std::filesystem::path save_folder;
  std::optional<std::filesystem::path> state_folder;
};

struct BlockSource {
  std::filesystem::path local_path;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
// Block hash -> where its bytes lie on disk.
using BlockSourceMap = std::unordered_map<std::string, BlockSource>;

// True when `inner` equals `outer` or lies below it, comparing whole path
// components ("." and empty components are ignored, ".." is kept as it is).
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The state folder is dropped when it is the save folder, lies inside it, or
// holds it.
SaveLocation save_location(std::filesystem::path save_folder, std::optional<std::filesystem::path> state_folder);

// The local path of a version path below `base`, or "This save carries an
// unsafe file path: {}" for empty, rooted, backslash, colon, NUL and ".."
// paths, and for a first segment of ".".
Result<std::filesystem::path> join_save_path(const std::filesystem::path& base, std::string_view relative);

// The local file of a version path: state-folder paths go below the state
// folder when the location has one, every other path below the save folder.
Result<std::filesystem::path> resolve_version_path(std::string_view path, const SaveLocation& location);

// Where each block of the version lies: the first file in list order that
// carries it. Fails with the first unsafe path; no partial map.
Result<BlockSourceMap> resolve_version_paths(std::span<const FileEntry> files, const SaveLocation& location);

// SHA-256 over the sorted lines "path NUL sha256 LF"; independent of the list
// order, of sizes and of blocks.
std::string files_fingerprint(std::span<const FileEntry> files);

// The lower-case hex SHA-256 of the lines, sorted by bytes and joined.
std::string sha256_of_sorted_lines(std::vector<std::string> lines);

// The blocks of the version whose hash the backend reported missing, each hash
// once, in list order.
std::vector<Chunk> absent_blob_hashes(std::span<const FileEntry> files, std::span<const std::string> missing);

// Every block hash of the version once, in first-seen order.
std::vector<std::string> distinct_block_hashes(std::span<const FileEntry> files);

}  // namespace pq::save_blocks
