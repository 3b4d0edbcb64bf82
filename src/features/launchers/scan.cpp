#include "launchers/scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "game_folders/game_executables.hpp"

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
      return emulators.detect ? emulators.detect() : std::vector<LauncherGame>{};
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
  game.external_id = install.id;
  game.title = install.title;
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
      if (install.exe && is_file(*install.exe)) {
        game.launch = exe_launch(*install.exe);
        break;
      }
      [[fallthrough]];
    case LibrarySource::Itch:
      if (game.install_path)
        if (auto exe = game_folders::find_main_executable(*game.install_path)) game.launch = exe_launch(*exe);
      break;
    default:
      break;
  }
  game.candidates = save_candidates(scan, game.title, game.install_path);
  return game;
}

std::vector<LauncherGame> map_installs(LibrarySource source, const std::vector<LauncherInstall>& installs,
                                       const LauncherScan& scan) {
  std::vector<LauncherGame> out;
  out.reserve(installs.size());
  for (const auto& install : installs) out.push_back(launcher_game_from_install(source, install, scan));
  return out;
}

std::string launch_uri_id(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (char c : id) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == ' ' || c == '?' || c == '&' || c == '#' || c == '/' || c == '%') {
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
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return err(std::string("not a file"));
  }
  std::string out;
  out.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), cap) + 1);
  char chunk[65536];
  while (out.size() <= cap) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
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

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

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
  return game_folders::find_save_folder_candidates(title, install, game_folders::save_search_roots(scan.env),
                                                   scan.folder_index);
}

std::vector<std::pair<std::string, platform::RegistryKey>> registry_subkeys(const LauncherScan& scan,
                                                                            std::string_view path) {
  std::vector<std::pair<std::string, platform::RegistryKey>> out;
  auto key = scan.env.registry().open(platform::RegistryRoot::LocalMachine, path, platform::RegistryBitness::View32);
  if (!key) return out;
  for (auto& name : key->subkey_names())
    if (auto sub = key->open(name)) out.emplace_back(std::move(name), std::move(*sub));
  return out;
}

}  // namespace pq::launchers
