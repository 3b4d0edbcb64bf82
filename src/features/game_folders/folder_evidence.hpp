#pragma once
// What a candidate game folder holds, for the backend's ranking of
// discovery candidates: the engine and the files that betray it, middleware
// libraries, the graphics interfaces the executable imports, store ids left
// in the folder, development-project markers, and size figures. Also the
// inspection of a folder the user picked as a game of its own.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game_folders/save_search.hpp"
#include "platform/windows_env.hpp"
#include "records/launch.hpp"
#include "records/mirror_entry.hpp"

namespace pq::game_folders {

struct StoreIdsPayload {
  std::optional<std::string> steam_appid;
  std::optional<std::string> gog_id;
  bool itch = false;
  bool operator==(const StoreIdsPayload&) const = default;
};

struct FolderEvidence {
  std::optional<std::string> engine;
  std::vector<std::string> markers;  // at most 32, 64 characters each
  std::vector<std::string> middleware;
  std::vector<std::string> graphics_imports;
  StoreIdsPayload store_ids;
  std::vector<std::string> dev_markers;  // at most 16
  bool installer_only = false;
  std::uint32_t exe_count = 0;
  std::uint32_t file_count = 0;
  std::uint64_t total_mb = 0;
  std::uint64_t big_asset_mb = 0;  // files of at least 100,000,000 bytes
};

// Walks the root once (three levels, with sizes) and reads the executable's
// import directory (it need not lie under the root). Never fails.
FolderEvidence collect_folder_evidence(const std::filesystem::path& root, const std::filesystem::path& exe);

// An ".msi" package, or an ".exe" whose lower-cased name holds unins, setup,
// install, vcredist, dxsetup or redist.
bool is_installer_file(const std::filesystem::path& path);
bool is_middleware_file(std::string_view lower_name);
// A file with the extension directly in a folder of that name.
bool has_ext_in_named_folder(const std::vector<std::filesystem::path>& files, std::string_view ext,
                             std::string_view folder_name);
// The first white-space-separated word when it is 1 to 20 ASCII digits.
std::optional<std::string> parse_store_id(std::string_view text);

// A game installed on this machine, as launcher detection reports it.
struct InstalledGame {
  records::LibrarySource source = records::LibrarySource::Manual;
  std::string external_id;
  std::string title;
  std::filesystem::path install_folder;
  std::optional<records::LaunchSpec> launch;
  std::vector<SavePathCandidate> save_candidates;
};

// A picked folder as a "manual" game: the detected title and executable,
// the path hash as its id, and its save-folder candidates (the folder
// itself, "the folder you picked", when the search finds none). None when
// the folder is missing, excluded or yields a blank name.
// With an environment, a folder inside its prefix is also tested in its
// Windows form (its system folders are then excluded).
std::optional<InstalledGame> inspect_game_folder(const std::filesystem::path& folder,
                                                 const std::vector<SaveSearchRoot>& roots, FolderIndexCache& cache,
                                                 const platform::WindowsEnvironment* env = nullptr);
// The same with the environment's own save roots.
std::optional<InstalledGame> inspect_game_folder(const std::filesystem::path& folder,
                                                 const platform::WindowsEnvironment& env, FolderIndexCache& cache);

}  // namespace pq::game_folders
