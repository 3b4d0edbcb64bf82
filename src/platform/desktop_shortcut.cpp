#include "platform/desktop_shortcut.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <system_error>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"

namespace pq::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLaunchLinkFormat = "pylora-quenfel://v1/games/{}/launch";
constexpr std::string_view kShortcutExtension = ".desktop";
constexpr std::string_view kUrlOpener = "xdg-open";

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Calls `each(code point, bytes)` for every well-formed sequence; a stray
// byte comes as U+FFFD with its own byte.
template <class F>
void for_each_char(std::string_view s, F each) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    std::size_t len = detail::utf8_sequence_at(s, i, c);
    if (len == 0) {
      each(U'\uFFFD', s.substr(i, 1));
      ++i;
    } else {
      each(c, s.substr(i, len));
      i += len;
    }
  }
}

// A value of a desktop entry string key: backslash escapes, no line breaks.
std::string escape_entry_value(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

}  // namespace

std::optional<fs::path> user_desktop_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  if (dir && *dir) return fs::path(dir);
  const char* home = g_get_home_dir();
  if (home && *home) return fs::path(home) / "Desktop";
  return std::nullopt;
}

std::string game_launch_link(const Uuid& game_id) {
  return fmt::format(fmt::runtime(kLaunchLinkFormat), game_id.to_string());
}

std::string shortcut_file_stem(std::string_view title) {
  std::string out;
  for_each_char(title, [&](char32_t c, std::string_view bytes) {
    bool replace = is_control(c) || c == U'"' || c == U'*' || c == U'/' || c == U':' || c == U'<' || c == U'>' ||
                   c == U'?' || c == U'\\' || c == U'|';
    if (replace)
      out += '_';
    else
      out.append(bytes);
  });
  std::string trimmed(trim_white_space(out));
  return trimmed.empty() ? "Game" : trimmed;
}

std::string quote_exec_argument(std::string_view arg) {
  // Exec quoting, only where the desktop entry rules ask for it (an argument
  // holding a reserved character, or an empty one): programs that read Exec
  // by words alone would otherwise take the quotes as part of the program or
  // link. Quoted: in double quotes with ", `, $ and \ escaped by a
  // backslash. "%" is doubled either way so it is no field code; then the
  // whole key value is escaped as a desktop entry string (which doubles
  // every backslash).
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  if (!arg.empty() && arg.find_first_of(kReserved) == std::string_view::npos) {
    std::string plain;
    for (char c : arg) {
      if (c == '%') plain += '%';
      plain += c;
    }
    return escape_entry_value(plain);
  }
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return escape_entry_value(quoted);
}

std::string desktop_entry_text(std::string_view title, std::string_view link) {
  std::string name;
  for_each_char(title, [&](char32_t c, std::string_view bytes) {
    if (is_control(c))
      name += ' ';
    else
      name.append(bytes);
  });
  name = std::string(trim_white_space(name));
  if (name.empty()) name = "Game";
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={} {}\n"
      "Terminal=false\n",
      escape_entry_value(name), kUrlOpener, quote_exec_argument(link));
}

Result<std::string> create_game_desktop_shortcut(const std::optional<fs::path>& desktop, std::string_view game_id,
                                                 std::string_view title) {
  if (!desktop) return err("Could not locate the Desktop folder.");
  std::error_code ec;
  fs::create_directories(*desktop, ec);
  if (ec) return err(ec.message());
  auto id = parse_uuid(trim_white_space(game_id));
  if (!id) return err("This game cannot get a desktop shortcut.");
  const std::string link = game_launch_link(*id);
  const fs::path file = *desktop / (shortcut_file_stem(title) + std::string(kShortcutExtension));
  if (auto written = write_file_atomic(file, desktop_entry_text(title, link), FileAccess::Shared); !written)
    return err("Failed to create shortcut: " + written.error());
  // File managers start only desktop entries marked executable.
  fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add,
                  ec);
  return utf8_lossy(file.native());
}

}  // namespace pq::platform
