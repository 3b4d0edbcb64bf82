#pragma once
// Desktop shortcuts that start a game through the program's launch link: a
// desktop entry file that hands the link to the system's URL opener.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/uuid.hpp"

namespace pq::platform {

// The desktop folder the user's session names (XDG user folders, falling
// back to ~/Desktop); none when there is no home folder.
std::optional<std::filesystem::path> user_desktop_folder();

// "pylora-quenfel://v1/games/<lower-case hyphenated id>/launch"
std::string game_launch_link(const Uuid& game_id);

// The file name (without extension) made from a game title: characters that
// file systems or shells treat specially and control characters become "_",
// surrounding white space is dropped, and a blank title gives "Game".
std::string shortcut_file_stem(std::string_view title);

// One argument of a desktop entry's Exec key, quoted and escaped so that it
// stays one argument whatever it holds.
std::string quote_exec_argument(std::string_view arg);

// The desktop entry: Name is the title as shown, Exec opens the link.
std::string desktop_entry_text(std::string_view title, std::string_view link);

// Writes "<stem>.desktop" into `desktop` (created when missing), replacing a
// file of that name, and answers its full path. Nothing is written unless the
// game id is a UUID.
Result<std::string> create_game_desktop_shortcut(const std::optional<std::filesystem::path>& desktop,
                                                 std::string_view game_id, std::string_view title);

}  // namespace pq::platform
