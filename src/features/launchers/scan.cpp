/*
 * Routes a library source to its scanner and holds the helpers the scanners share. Scanners that
 * gather LauncherInstall records pass them to map_installs, which checks each folder, picks a
 * launch by source and looks for save folders. In a native scan, linux_game_launch ranks the
 * programs found in a game folder, and linux_save_candidates matches the game's names against
 * folders in the home. Filesystem trouble in these helpers shortens or empties the result;
 * read_launcher_file alone reports it as an error text.
 */
#include "launchers/scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <algorithm>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "game_folders/game_executables.hpp"
#include "game_folders/save_evidence.hpp"
#include "launchers/machine_scan.hpp"
#include "platform/spawn.hpp"

namespace pq::launchers {

namespace fs = std::filesystem;
using records::LibrarySource;

std::vector<LauncherGame> scan_launcher(LibrarySource source, const LauncherScan& scan,
                                        const EmulatorScanContext& emulators) {
  switch (source) {
    case LibrarySource::Steam:
      return scan_steam(scan);
    case LibrarySource::Epic:
      return scan_epic(scan);
    case LibrarySource::Gog:
      return scan_gog(scan);
    case LibrarySource::Itch:
      return scan_itch(scan);
    case LibrarySource::Ubisoft:
      return scan_ubisoft(scan);
    case LibrarySource::Ea:
      return scan_ea(scan);
    case LibrarySource::Battlenet:
      return scan_battlenet(scan);
    case LibrarySource::Xbox:
      return scan_xbox(scan);
    case LibrarySource::Minecraft:
      return scan_minecraft(scan);
    case LibrarySource::Curseforge:
      return scan_curseforge(scan);
    case LibrarySource::Hytale:
      return scan_hytale(scan);
    case LibrarySource::Emulator:
      // Calling an empty std::function throws, so an unset detection is tested first and yields an
      // empty list.
      return emulators.detect ? emulators.detect() : std::vector<LauncherGame>{};
    // These sources have no scanner to call. They are named instead of covered by a default, so a
    // compiler's switch warning can point at an enumerator added later.
    case LibrarySource::Amazon:
    case LibrarySource::Manual:
    case LibrarySource::Pylora:
      break;
  }
  return {};
}

LauncherGame launcher_game_from_install(LibrarySource source, const LauncherInstall& install,
                                        const LauncherScan& scan) {
  LauncherGame game;
  game.source = source;
  // The id is kept as read; only the copy placed in a launch URI is encoded.
  game.external_id = install.id;
  game.title = install.title;
  // Set only when the folder exists now. The GOG and itch search below depends on it, so an
  // install whose folder is gone gets no program search.
  game.install_path = existing_folder(install.install_dir);
  const std::string id = launch_uri_id(install.id);
  switch (source) {
    case LibrarySource::Ea:
      game.launch = uri_launch("origin2://game/launch?offerIds=" + id);
      break;
    case LibrarySource::Ubisoft:
      game.launch = uri_launch("uplay://launch/" + id + "/0");
      break;
    case LibrarySource::Battlenet:
      game.launch = uri_launch("battlenet://" + id);
      break;
    case LibrarySource::Gog:
      // The program GOG names comes first. When it is absent or no longer a file, control falls
      // through to the search shared with itch.
      if (install.exe && is_file(*install.exe)) {
        game.launch = exe_launch(*install.exe);
        break;
      }
      [[fallthrough]];
    case LibrarySource::Itch:
      if (game.install_path) {
        // On this machine a Linux program or launch script the game ships
        // wins over a Windows one beside it; its page only when it has none.
        std::optional<records::LaunchSpec> linux;
        // Outside a native scan this stays empty, so the last branch below then assigns an empty
        // launch.
        if (scan.native) linux = linux_game_launch(*game.install_path);
        // A page is recognised by the program name alone, so this text must stay equal to the one
        // linux_game_launch writes for an HTML page.
        const bool page = linux && linux->value == "xdg-open";
        if (linux && !page)
          game.launch = std::move(linux);
        else if (auto exe = game_folders::find_main_executable(*game.install_path))
          game.launch = exe_launch(*exe);
        else
          game.launch = std::move(linux);
      }
      break;
    default:
      break;
  }
  game.candidates = save_candidates(scan, game.title, game.install_path);
  // The launch is tested before it is dereferenced. A URI launch, as EA, Ubisoft and Battle.net
  // get, adds no Linux folders, and neither does a Windows program, whose saves are sought by
  // save_candidates alone.
  if (scan.native && game.launch && game.launch->kind == records::LaunchKind::Exe &&
      !platform::is_windows_program(game.launch->value)) {
    // The folder name is a second spelling to match beside the title. Without an install path it
    // is empty, and linux_save_candidates drops it as too short.
    const std::string folder_name = game.install_path ? path_text(game.install_path->filename()) : std::string();
    for (auto& c : linux_save_candidates(*scan.native, {game.title, folder_name}))
      game.candidates.push_back(std::move(c));
    // The Linux finds were appended behind the others whatever their merit, so the joined list is
    // ranked as a whole.
    game.candidates = game_folders::rank_save_candidates(std::move(game.candidates));
  }
  return game;
}

// Gives exactly one game per install, in the same order. Duplicates are not removed here, so a
// scanner that can meet one install twice has to filter first, as scan_battlenet does by id.
std::vector<LauncherGame> map_installs(LibrarySource source, const std::vector<LauncherInstall>& installs,
                                       const LauncherScan& scan) {
  std::vector<LauncherGame> out;
  out.reserve(installs.size());
  for (const auto& install : installs) out.push_back(launcher_game_from_install(source, install, scan));
  return out;
}

// For example "a b/1" becomes "a%20b%2F1". The percent sign is encoded too, so an id that already
// holds "%20" comes out as "%2520" and decodes back to the text that was read. Bytes from 0x80 up
// pass unchanged.
std::string launch_uri_id(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (char c : id) {
    // Plain char may be signed; without the cast a byte such as 0xC3 would be negative, count as
    // below 0x20 and be encoded.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == ' ' || c == '?' || c == '&' || c == '#' || c == '/' || c == '%') {
      // Room for the percent sign, two hex digits and the terminator; a byte never needs more than
      // two digits.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

records::LaunchSpec uri_launch(std::string value) {
  return records::LaunchSpec{records::LaunchKind::Uri, std::move(value), {}};
}

records::LaunchSpec exe_launch(const fs::path& exe) {
  return records::LaunchSpec{records::LaunchKind::Exe, path_text(exe), {}};
}

std::optional<fs::path> host_path(const LauncherScan& scan, std::string_view windows_path) {
  if (scan.native) {
    // On Linux a text such as "C:\Games" is not absolute and gives none. Normalising is purely
    // textual: "/a/b/../c" becomes "/a/c" without looking at the disk or resolving links.
    if (fs::path written(windows_path); written.is_absolute()) return written.lexically_normal();
    return std::nullopt;
  }
  return scan.env.to_host_path(windows_path);
}

Result<std::string> read_launcher_file(const fs::path& path, std::size_t cap) {
  // O_NONBLOCK: a FIFO where a file was expected must not hang the scan.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return err(std::string(std::strerror(errno)));
  struct stat st {};
  // The check is made on the open descriptor, not on the path, so the file tested is the file read
  // even if the name is replaced in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return err(std::string("not a file"));
  }
  std::string out;
  // The reported size is only a hint for the first allocation, held down by the cap: a 100-byte
  // file reserves 101 bytes under a cap of 16 MiB. The loop decides the real length.
  out.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), cap) + 1);
  char chunk[65536];
  // Reading goes on at exactly `cap` bytes to tell a file that fits from one that is longer. With
  // a cap of 10, a 10-byte file meets end of file on the next read and is returned; an 11-byte
  // file leaves the loop at 11 and is refused. At most one chunk is held beyond the cap.
  while (out.size() <= cap) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return err(std::string(std::strerror(e)));
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (out.size() > cap) return err("larger than " + std::to_string(cap) + " bytes");
  return out;
}

// The error_code overload turns a missing or unreadable path into false instead of an exception.
// Links are followed, so a link to a folder counts.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Links are followed here too, unlike in read_launcher_file, so a path can pass this test and
// still be refused there.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<fs::path> existing_folder(const std::optional<fs::path>& path) {
  if (path && !path->empty() && is_folder(*path)) return path;
  return std::nullopt;
}

std::vector<records::SavePathCandidate> save_candidates(const LauncherScan& scan, std::string_view title,
                                                        const std::optional<fs::path>& install) {
  // The roots come from scan.env in a native scan as well; folders of the Linux home are added
  // separately by linux_save_candidates.
  return game_folders::find_save_folder_candidates(title, install, game_folders::save_search_roots(scan.env),
                                                   scan.folder_index);
}

namespace {

constexpr std::string_view kLinuxSaveFolder = "Linux save folder";

// A Linux program of a game folder: how it starts and how far down it lies.
struct LinuxProgram {
  fs::path path;
  std::size_t depth = 0;
  int kind = 0;  // 0 a shell script, 1 an ELF program, 2 an HTML page
  std::uintmax_t size = 0;
};

// The first bytes of a regular file, links not followed.
std::string file_head(const fs::path& path, std::size_t n) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out(n, '\0');
  const ssize_t got = ::read(fd, out.data(), n);
  ::close(fd);
  // A failed read or an empty file gives an empty string and a shorter file a shorter one, so the
  // comparisons with a file signature simply fail.
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

// Appends what it finds in `folder` and one level below, in directory order; the caller sorts. A
// folder that cannot be opened adds nothing.
void collect_linux_programs(const fs::path& folder, std::size_t depth, std::vector<LinuxProgram>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::size_t seen = 0;
  // The limit counts every entry of this one folder, skipped ones included, and starts anew in
  // each subfolder, so a huge folder cannot stall the scan.
  for (; it != fs::directory_iterator() && seen < 4096; it.increment(ec), ++seen) {
    if (ec) return;
    const fs::path path = it->path();
    // The status of the link itself: a link is then neither a folder nor a regular file and is
    // passed over, so the walk cannot leave the game folder through one.
    const auto status = it->symlink_status(ec);
    if (ec) continue;
    const std::string name = path_text(path.filename());
    if (fs::is_directory(status)) {
      // Recursion happens from the top folder only. "bin/game" is found at depth 1,
      // "bin/linux/game" is not.
      if (depth == 0 && !name.starts_with('.')) collect_linux_programs(path, depth + 1, out);
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
    const std::string lower = to_lower_ascii(name);
    const std::uintmax_t size = fs::file_size(path, ec);
    // Taken by name, before the checks on permissions and content, since a page needs no execute
    // bit.
    if (lower == "index.html") {
      out.push_back({path, depth, 2, size});
      continue;
    }
    // Shared libraries are ELF files too and may carry the execute bit, so "libfoo.so" and
    // "libfoo.so.1" are dropped by name.
    if (lower.ends_with(".so") || lower.find(".so.") != std::string::npos) continue;
    const std::string head = file_head(path, 4);
    // The literal is split because E is a hex digit: written as one string, the escape would
    // swallow it.
    if (executable && head ==
                          "\x7f"
                          "ELF") {
      out.push_back({path, depth, 1, size});
    } else if (lower.ends_with(".sh") || (executable && head.starts_with("#!"))) {
      // A file ending in .sh counts without the execute bit, as linux_game_launch can hand it to
      // sh; a script of another name needs both the bit and a "#!" line.
      out.push_back({path, depth, 0, size});
    }
  }
}

// A folder name as it is compared with a game's names: letters and digits,
// lower case.
std::string name_key(std::string_view name) {
  std::string out;
  for (char c : to_lower_ascii(name))
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

// The folders the system and the desktop keep in the XDG config and data
// folders (sound servers, settings stores, toolkits, the desktop's own
// programs, keyrings): a game named like one of them ("Pulse", "Dconf")
// does not own it, and a folder that holds cookies or keys is no save.
bool is_desktop_folder_key(std::string_view key) {
  // Entries must be written as name_key returns them: the folder "gtk-3.0" is listed as "gtk30",
  // and an entry with a dash or capital would never match. The whole key has to be equal, so a
  // longer name that starts with an entry is not caught.
  static constexpr std::string_view kDesktop[] = {
      "pulse",
      "pipewire",
      "wireplumber",
      "dconf",
      "gconf",
      "gtk20",
      "gtk30",
      "gtk40",
      "gtk",
      "qt5ct",
      "qt6ct",
      "kde",
      "kdeconnect",
      "plasma",
      "gnome",
      "gnomeshell",
      "gnomesession",
      "gnomesettingsdaemon",
      "xfce4",
      "lxqt",
      "lxsession",
      "cinnamon",
      "mate",
      "autostart",
      "menus",
      "mimeapps",
      "fontconfig",
      "fonts",
      "icons",
      "themes",
      "sounds",
      "backgrounds",
      "wallpapers",
      "keyrings",
      "systemd",
      "environmentd",
      "ibus",
      "fcitx",
      "fcitx5",
      "dbus",
      "dbus1",
      "xdgdesktopportal",
      "gvfsmetadata",
      "tracker",
      "tracker3",
      "trash",
      "recent",
      "mime",
      "nautilus",
      "dolphin",
      "konsole",
      "evolution",
      "goa10",
      "enchant",
      "userdirs",
      "procps",
      "htop",
      "nvim",
      "vim",
      "git",
      "ssh",
      "gnupg",
      "mozilla",
      "chromium",
      "googlechrome",
      "libreoffice",
      "vlc",
      "mpv",
      "flatpak",
      "containers",
      "docker",
      "snap",
      "applications",
      "desktopdirectories",
      "xorg",
      "wayland",
      "openbox",
      "i3",
      "sway",
      "hypr",
      "hyprland",
      "kwin",
      "kwalletd",
      "kwallet",
      "secrets",
      "pki",
      "nssdb",
      "bluetooth",
      "networkmanager",
      "cups",
      "pavucontrol",
      "easyeffects",
      "alsa",
      "jack",
  };
  return std::find(std::begin(kDesktop), std::end(kDesktop), key) != std::end(kDesktop);
}

}  // namespace

std::optional<records::LaunchSpec> linux_game_launch(const fs::path& folder) {
  std::vector<LinuxProgram> found;
  collect_linux_programs(folder, 0, found);
  if (found.empty()) return std::nullopt;
  // Shallowest first; a page only when nothing else starts the game; of
  // programs as deep, the launch script the game ships, then the largest
  // program, then by name.
  std::sort(found.begin(), found.end(), [](const LinuxProgram& a, const LinuxProgram& b) {
    // Pages go last whatever their depth, so "bin/game" beats an index.html at the top. With
    // start.sh and a large ELF program side by side, the depth is equal and the lower kind, the
    // script, wins.
    if ((a.kind == 2) != (b.kind == 2)) return b.kind == 2;
    if (a.depth != b.depth) return a.depth < b.depth;
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.size != b.size) return a.size > b.size;
    // Directory order is unspecified; ending on the path makes the choice the same on every run.
    return a.path < b.path;
  });
  const LinuxProgram& best = found.front();
  const std::string text = path_text(best.path);
  switch (best.kind) {
    case 2:
      return records::LaunchSpec{records::LaunchKind::Exe, "xdg-open", {text}};
    case 0: {
      std::error_code ec;
      // The collected record does not keep the execute bit, so it is read again. A script with it
      // starts directly, under the interpreter it names; one without it, or whose status cannot be
      // read, goes through sh, which only has to read the file.
      const auto perms = fs::symlink_status(best.path, ec).permissions();
      if (!ec && (perms & fs::perms::owner_exec) != fs::perms::none) return exe_launch(best.path);
      return records::LaunchSpec{records::LaunchKind::Exe, "sh", {text}};
    }
    default:
      return exe_launch(best.path);
  }
}

std::vector<records::SavePathCandidate> linux_save_candidates(const LinuxHome& home,
                                                              std::initializer_list<std::string_view> names) {
  std::vector<std::string> keys;
  for (std::string_view n : names) {
    std::string key = name_key(n);
    // Short names and the launchers' own folders say nothing of one game.
    static constexpr std::string_view kNotGames[] = {"steam", "itch",    "lutris", "heroic",       "bottles",
                                                     "wine",  "unity3d", "godot",  "applications", "flatpak"};
    if (key.size() < 3 || std::find(std::begin(kNotGames), std::end(kNotGames), key) != std::end(kNotGames)) continue;
    if (is_desktop_folder_key(key)) continue;
    // Title and folder name often reduce to the same key: "Foo Bar" and "foo-bar" are both
    // "foobar".
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  std::vector<records::SavePathCandidate> out;
  // With no usable name nothing could match, so the folders are not walked at all.
  if (keys.empty()) return out;
  // The game's own folder in the XDG config and data folders, also where
  // the two common engines put it (<config>/unity3d/<company>/<game>,
  // <data>/godot/app_userdata/<game>).
  std::vector<fs::path> parents = {home.config, home.data, home.data / "godot" / "app_userdata"};
  std::error_code ec;
  // Adds each company folder as a further parent, so a game is matched one level below it. A
  // missing unity3d folder sets the error and ends the loop at once.
  for (fs::directory_iterator it(home.config / "unity3d", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (is_folder(it->path())) parents.push_back(it->path());
  for (const auto& parent : parents) {
    std::error_code list_ec;
    for (fs::directory_iterator it(parent, list_ec); !list_ec && it != fs::directory_iterator();
         it.increment(list_ec)) {
      if (!is_folder(it->path())) continue;
      const std::string key = name_key(path_text(it->path().filename()));
      if (std::find(keys.begin(), keys.end(), key) == keys.end() || is_desktop_folder_key(key)) continue;
      // The same path can turn up twice, for instance when the config and data folders are one and
      // the same.
      const bool known = std::any_of(out.begin(), out.end(), [&](const auto& c) { return c.path == it->path(); });
      if (known) continue;
      if (auto found = game_folders::inspect_save_folder(it->path(), kLinuxSaveFolder))
        out.push_back(std::move(*found));
    }
  }
  return out;
}

std::vector<std::pair<std::string, platform::RegistryKey>> registry_subkeys(const LauncherScan& scan,
                                                                            std::string_view path) {
  std::vector<std::pair<std::string, platform::RegistryKey>> out;
  auto key = scan.env.registry().open(platform::RegistryRoot::LocalMachine, path, platform::RegistryBitness::View32);
  if (!key) return out;
  // The name is moved only after open has used it in the condition. A subkey that cannot be opened
  // is left out, so each returned name comes with an open key.
  for (auto& name : key->subkey_names())
    if (auto sub = key->open(name)) out.emplace_back(std::move(name), std::move(*sub));
  return out;
}

}  // namespace pq::launchers
