#pragma once
// Finding the main executable inside a game folder.
#include <filesystem>
#include <optional>
#include <vector>

namespace pq::game_folders {

// The best-ranked ".exe" of the folder and up to four folder levels below it;
// among equal ranks the first one found wins.
std::optional<std::filesystem::path> pick_game_executable(const std::filesystem::path& folder);

// Appends the candidate executables of `folder` (at `depth` below the game
// folder) in listing order, walking sub-folders before going on. Runtime,
// redistributable and data folders, hidden files, uninstallers and crash
// handlers are skipped; file-system errors are ignored.
void collect_game_executables(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out);

// The rank of pq::executable_rank for file-system paths.
unsigned executable_rank(const std::filesystem::path& folder, const std::filesystem::path& executable);

}  // namespace pq::game_folders
