#pragma once
// Folder listings and path helpers of the cloud-save engine, the save-folder
// browser and the Steam scan. None keeps state; callers run them on the
// blocking pool.
//
// A link is a symbolic link; a folder is a directory that is not a link.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/describe.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "json/codec.hpp"

namespace pq::game_folders {

struct SaveFolderEntry {
  std::string name;      // lossy text
  std::string relative;  // to the save folder, "/" between components
  bool is_dir = false;
  std::uint64_t bytes = 0;  // a folder: the files found below it
  std::uint32_t files = 0;
  std::optional<std::string> suggestion;  // folders only
  bool operator==(const SaveFolderEntry&) const = default;
};

struct SaveFolderListing {
  std::vector<SaveFolderEntry> entries;  // at most 500: folders first, then by lower-cased name
  std::uint64_t bytes = 0;               // over every entry found
  std::uint32_t files = 0;
  bool truncated = false;  // more than 500 entries, or the walking budget ran out
};

constexpr auto json_describe(json::Of<SaveFolderEntry>) {
  using R = SaveFolderEntry;
  return json::record<R>("SaveFolderEntry", json::required("name", &R::name), json::required("relative", &R::relative),
                         json::required("is_dir", &R::is_dir), json::required("bytes", &R::bytes),
                         json::required("files", &R::files), json::optional("suggestion", &R::suggestion));
}
constexpr auto json_describe(json::Of<SaveFolderListing>) {
  using R = SaveFolderListing;
  return json::record<R>("SaveFolderListing", json::required("entries", &R::entries),
                         json::required("bytes", &R::bytes), json::required("files", &R::files),
                         json::required("truncated", &R::truncated));
}

// Not empty, no white space at either end, no dot at either end, at most
// 256 characters, none of \ / : * ? " < > | and no control characters.
bool is_safe_folder_name(std::string_view name);

// The exclusion keyword a folder name suggests: the longest of "cache",
// "shader", "crash", "logs", "temp", "screenshot" and "video" it holds
// (ASCII case ignored), the later one on a tie.
std::optional<std::string> exclusion_suggestion(std::string_view name);

// The safe, valid-Unicode folder names directly in `folder` that hold none
// of `skip` and that no pattern excludes, in byte order. Fails with
// "Failed to read {folder}: {error}".
Result<std::vector<std::string>> list_save_subfolders(const std::filesystem::path& folder,
                                                      const std::vector<std::string>& patterns,
                                                      const std::vector<std::string>& skip);

// Whether `folder` directly holds a file that no pattern excludes.
Result<bool> has_loose_save_files(const std::filesystem::path& folder, const std::vector<std::string>& patterns);

// The save folder's entries (or those of a sub-folder inside it), each with
// its sizes and suggestion. The sub path is refused when it is not a plain
// relative path or passes through a link.
Result<SaveFolderListing> build_save_folder_listing(const std::filesystem::path& save_folder,
                                                    const std::optional<std::string>& sub,
                                                    const Clock& clock = SystemClock::instance());

// Appends "<prefix>/<name>" for every folder below `folder` (links
// followed), each before the folders below it, down to depth 5 and never
// beyond 256 texts in `out`.
void collect_subfolder_templates(const std::filesystem::path& folder, const std::string& prefix, int depth,
                                 std::vector<std::string>& out);

}  // namespace pq::game_folders

PQ_JSON_DECLARE_CODEC(pq::game_folders::SaveFolderEntry);
PQ_JSON_DECLARE_CODEC(pq::game_folders::SaveFolderListing);
PQ_BINDINGS_DECLARE_SHAPE(pq::game_folders::SaveFolderEntry);
PQ_BINDINGS_DECLARE_SHAPE(pq::game_folders::SaveFolderListing);
