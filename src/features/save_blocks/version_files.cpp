/*
 * Turns a version's file list into local paths, block lookups and a content fingerprint, as pure
 * computation on the arguments. A version path passes through resolve_version_path, which picks
 * the base folder, and then join_save_path, which refuses what could leave that folder. The hash
 * lists keep the order of the files and name a hash once.
 */
#include "save_blocks/version_files.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/hash.hpp"
#include "core/try.hpp"

namespace pq::save_blocks {

namespace {

// The split is lexical: links are not followed and ".." stays a component. Dropping empty parts
// makes "a/b/" equal to "a/b".
std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

Err<std::string> unsafe(std::string_view relative) {
  return err(fmt::format("This save carries an unsafe file path: {}", relative));
}

}  // namespace

bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  if (inner.is_absolute() != outer.is_absolute()) return false;
  auto in = components(inner);
  auto out = components(outer);
  // Must come before std::equal, which reads as many elements from `in` as `out` holds.
  if (out.size() > in.size()) return false;
  return std::equal(out.begin(), out.end(), in.begin());
}

SaveLocation save_location(std::filesystem::path save_folder, std::optional<std::filesystem::path> state_folder) {
  // Tested in both directions, as either folder may hold the other. Without a state folder,
  // prefixed paths resolve below the save folder like any other.
  if (state_folder && (path_within(*state_folder, save_folder) || path_within(save_folder, *state_folder)))
    state_folder.reset();
  return SaveLocation{std::move(save_folder), std::move(state_folder)};
}

Result<std::filesystem::path> join_save_path(const std::filesystem::path& base, std::string_view relative) {
  if (relative.empty()) return unsafe(relative);
  // The explicit length 3 keeps the NUL in the set; a view built from the bare literal would end
  // before it.
  if (relative.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return unsafe(relative);
  if (relative.front() == '/') return unsafe(relative);

  std::filesystem::path joined = base;
  std::size_t kept = 0;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    std::size_t end = relative.find('/', start);
    // A trailing "/" leaves an empty last segment, which is skipped: "a//./b/" gives base/a/b.
    std::string_view segment = relative.substr(start, end == std::string_view::npos ? end : end - start);
    if (segment == "..") return unsafe(relative);
    if (first && segment == ".") return unsafe(relative);
    first = false;
    if (!segment.empty() && segment != ".") {
      // The segment holds no "/", so this appends; an absolute right-hand side would replace the
      // base.
      joined /= std::filesystem::path(std::string(segment));
      ++kept;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (kept == 0) return unsafe(relative);
  // Second guard: the rules above already keep the result below the base.
  if (!path_within(joined, base)) return unsafe(relative);
  return joined;
}

Result<std::filesystem::path> resolve_version_path(std::string_view path, const SaveLocation& location) {
  if (location.state_folder && path.size() > kStateFolderPrefix.size() && path.starts_with(kStateFolderPrefix)) {
    auto joined = join_save_path(*location.state_folder, path.substr(kStateFolderPrefix.size()));
    // The refusal names the path as the version carries it.
    if (!joined.ok()) return unsafe(path);
    return joined;
  }
  return join_save_path(location.save_folder, path);
}

Result<BlockSourceMap> resolve_version_paths(std::span<const FileEntry> files, const SaveLocation& location) {
  BlockSourceMap map;
  for (const FileEntry& file : files) {
    // Resolved once per file, before its blocks, so an unsafe path fails the call even when the
    // file has no blocks.
    PQ_TRY(auto local, resolve_version_path(file.path, location));
    for (const Chunk& chunk : file.chunks)
      map.try_emplace(chunk.sha256, BlockSource{local, chunk.offset, chunk.size_bytes});
  }
  return map;
}

std::string files_fingerprint(std::span<const FileEntry> files) {
  std::vector<std::string> lines;
  lines.reserve(files.size());
  for (const FileEntry& file : files) {
    std::string line;
    line.reserve(file.path.size() + file.sha256.size() + 2);
    line += file.path;
    // The NUL keeps path and hash apart: without it, "a" with "bc" and "ab" with "c" would give
    // the same line.
    line += '\0';
    line += file.sha256;
    line += '\n';
    lines.push_back(std::move(line));
  }
  return sha256_of_sorted_lines(std::move(lines));
}

std::string sha256_of_sorted_lines(std::vector<std::string> lines) {
  // Sorts its own copy. Nothing is put between the lines, so a caller that needs them delimited
  // ends each one itself.
  std::sort(lines.begin(), lines.end());
  Sha256 hash;
  for (const std::string& line : lines) hash.update(line);
  return hex_encode(hash.finish());
}

std::vector<Chunk> absent_blob_hashes(std::span<const FileEntry> files, std::span<const std::string> missing) {
  // The views point into `missing`. Erasing a hash at its first match drops later repeats, and a
  // hash no file carries is left out.
  std::unordered_set<std::string_view> wanted(missing.begin(), missing.end());
  std::vector<Chunk> out;
  if (wanted.empty()) return out;
  for (const FileEntry& file : files)
    for (const Chunk& chunk : file.chunks)
      if (wanted.erase(chunk.sha256)) out.push_back(chunk);
  return out;
}

std::vector<std::string> distinct_block_hashes(std::span<const FileEntry> files) {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> out;
  for (const FileEntry& file : files)
    for (const Chunk& chunk : file.chunks)
      if (seen.insert(chunk.sha256).second) out.push_back(chunk.sha256);
  return out;
}

}  // namespace pq::save_blocks
