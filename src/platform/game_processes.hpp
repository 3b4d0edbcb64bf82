#pragma once
// Whether a game runs: a process started from the game's executable, or a
// Wine loader whose working folder or arguments name it (under Wine a game's
// process is the loader, and its arguments carry the game's path on the "Z:"
// drive, which maps the host's root).
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/processes.hpp"

namespace pq::platform {

// The executable's file name, lower-cased in ASCII, starts with "wine" or
// contains "preloader"; false when the path has no file name.
bool is_wine_loader_process(const std::filesystem::path& executable);

// A Wine path on the "Z:" drive as a host path ("Z:\home\ann\Game" gives
// "/home/ann/Game"); a host path is returned as it is; anything else is none.
std::optional<std::filesystem::path> wine_drive_path_to_unix(std::string_view text);

// Some running process is the game: its executable is `executable`, or it is
// a Wine loader whose working folder or one of whose arguments is it.
// Enumerates every process: call it on the blocking pool.
bool is_game_process_running(const ProcessTable& processes, const std::filesystem::path& executable);

}  // namespace pq::platform
