#pragma once
// Choosing the executable that starts a game, and the executable names a
// folder holds. Names are compared lower-cased throughout.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pq::game_folders {

// Appends the candidate executables of `folder` (at `depth` below the game
// folder; nothing deeper than 4) in listing order, walking each sub-folder
// when the listing reaches it. Folders named data, engine, redist, __macosx
// and redistributables are not entered, links are not followed; files are
// kept when their name is valid Unicode and, lower-cased, ends in ".exe",
// does not start with "." and holds none of "unins", "crashpad" and
// "unitycrash". File-system errors only remove candidates.
void collect_executables(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out);

// Lower is better: 10 per path component of the executable below `root`,
// its file name included (990 outside it), plus 50 when its lower-cased
// name holds "uninstall" or "crash". Reads nothing from the disk.
std::uint64_t executable_rank(const std::filesystem::path& root, const std::filesystem::path& executable);

// The folder's main executable: the candidates of collect_executables sorted
// stably by executable_rank; among equal ranks the one found first wins.
std::optional<std::filesystem::path> find_main_executable(const std::filesystem::path& folder);
// The executable a store game's launch starts: the same choice.
inline std::optional<std::filesystem::path> find_game_executable(const std::filesystem::path& folder) {
  return find_main_executable(folder);
}

// Inserts the lower-cased names of the folder's entries that end in ".exe",
// except launcher.exe, start.exe, game.exe and play.exe. Sub-folders are not
// entered; a folder that cannot be listed adds nothing.
void collect_folder_executables(const std::filesystem::path& folder, std::set<std::string>& names);

// The program a path starts. For a macOS application bundle (extension
// "app", ASCII case ignored): the first entry of its "Contents/MacOS" folder
// in path order that is neither a folder nor a link, none when there is
// none; for any other path the path itself when it exists.
std::optional<std::filesystem::path> app_bundle_executable(const std::filesystem::path& path);

}  // namespace pq::game_folders
