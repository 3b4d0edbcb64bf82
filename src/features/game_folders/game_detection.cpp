#include "game_folders/game_detection.hpp"

#include <algorithm>
#include <system_error>

#include "core/log.hpp"
#include "core/ordering.hpp"
#include "core/outside_files.hpp"
#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "core/white_space.hpp"
#include "game_folders/game_executables.hpp"
#include "game_folders/path_keys.hpp"
#include "game_folders/pe_reader.hpp"
#include "platform/windows_env.hpp"

namespace pq::game_folders {

namespace fs = std::filesystem;

namespace {

constexpr int kEntryDepth = 3;
constexpr std::string_view kInstallerPrefixes[] = {
    "unins", "uninstall", "unitycrashhandler", "crashreportclient", "vcredist", "dxsetup", "setup"};
constexpr std::string_view kSystemFolders[] = {"windows", "library", "system", "usr", "bin", "etc"};

bool is_exe(const fs::path& p) { return has_extension(p, "exe"); }

std::string folder_display_name(const fs::path& folder) {
  fs::path p = folder;
  while (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  return std::string(trim_white_space(utf8_lossy(p.filename().native())));
}

bool excluded_by_parts(const PathParts& parts) {
  for (const auto& c : parts.normal) {
    const std::string lower = to_lower_unicode(utf8_lossy(c));
    if (lower == "node_modules" || lower == "windowsapps" || lower == "xboxgames") return true;
  }
  if (parts.anchored && !parts.normal.empty()) {
    const std::string first = to_lower_unicode(utf8_lossy(parts.normal.front()));
    if (std::find(std::begin(kSystemFolders), std::end(kSystemFolders), first) != std::end(kSystemFolders)) return true;
  }
  return false;
}

}  // namespace

bool has_extension(const fs::path& path, std::string_view ext) {
  const std::string name = file_name_string(path);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return equals_ignore_ascii_case(std::string_view(name).substr(dot + 1), ext);
}

namespace {

// Path order (components compared by bytes) of paths that all begin with
// the walked folder's text and go on in components joined by single
// separators: the order of their bytes, with a separator before any other
// byte (so "a/b" comes before "a b" and "ab").
bool in_path_order(const fs::path& a, const fs::path& b) {
  const std::string& x = a.native();
  const std::string& y = b.native();
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] == y[i]) continue;
    if (x[i] == '/') return true;
    if (y[i] == '/') return false;
    return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]);
  }
  return x.size() < y.size();
}

}  // namespace

FolderEntries collect_folder_entries(const fs::path& folder, bool with_sizes) {
  FolderEntries out;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  auto root = FolderHandle::open(folder);
  if (!root) return out;
  out.folders.push_back(folder);
  // Each entry's path as `folder / e.folder / e.name` gives it, made once.
  std::string prefix = folder.native();
  if (folder.has_filename()) prefix += '/';
  std::vector<std::pair<fs::path, std::uint64_t>> files;
  std::string text;
  (void)walk_folder(*root, [&](const WalkEntry& e) {
    if (e.kind == EntryKind::Link) return WalkStep::Skip;
    text.assign(prefix);
    if (!e.folder.empty()) text.append(e.folder).append("/");
    text.append(e.name);
    if (e.kind == EntryKind::Folder) {
      out.folders.emplace_back(text);
      return e.depth < kEntryDepth ? WalkStep::Enter : WalkStep::Skip;
    }
    files.emplace_back(fs::path(text), e.size);
    return WalkStep::Skip;
  });
  std::stable_sort(files.begin(), files.end(),
                   [](const auto& a, const auto& b) { return in_path_order(a.first, b.first); });
  std::stable_sort(out.folders.begin(), out.folders.end(), in_path_order);
  out.files.reserve(files.size());
  for (auto& [path, size] : files) {
    if (with_sizes) out.sizes.emplace_hint(out.sizes.end(), path, size);
    out.files.push_back(std::move(path));
  }
  return out;
}

bool is_installer_executable(const fs::path& path) {
  const std::string name = file_name_string(path);
  if (name.size() < 5) return false;
  return std::any_of(std::begin(kInstallerPrefixes), std::end(kInstallerPrefixes),
                     [&](std::string_view p) { return name.starts_with(p); });
}

bool is_store_app_path(const fs::path& path) {
  for (const auto& c : split_path_text(path.native()).normal) {
    const std::string lower = to_lower_unicode(utf8_lossy(c));
    if (lower == "windowsapps" || lower == "xboxgames") return true;
  }
  return false;
}

bool is_excluded_scan_path(const fs::path& path) { return excluded_by_parts(split_path_text(path.native())); }

bool is_excluded_scan_path(const fs::path& path, const platform::WindowsEnvironment& env) {
  if (is_excluded_scan_path(path)) return true;
  const auto windows = env.to_windows_path(path);
  return windows && excluded_by_parts(split_path_text(*windows));
}

std::optional<fs::path> find_named_file(const std::vector<fs::path>& files, std::string_view name_a,
                                        std::string_view name_b) {
  for (const auto& f : files) {
    const std::string name = file_name_string(f);
    if (name == name_a || name == name_b) return f;
  }
  return std::nullopt;
}

std::optional<fs::path> exe_beside_file(const FolderEntries& entries, const fs::path& marker) {
  const fs::path folder = marker.parent_path();
  std::vector<fs::path> candidates;
  for (const auto& f : entries.files)
    if (f.parent_path() == folder && !is_installer_executable(f) && is_exe(f)) candidates.push_back(f);
  if (candidates.empty()) return std::nullopt;
  return *std::min_element(candidates.begin(), candidates.end(), [&](const fs::path& a, const fs::path& b) {
    return main_executable_key(a.native(), entries.folders) < main_executable_key(b.native(), entries.folders);
  });
}

std::optional<fs::path> find_unreal_shipping_exe(const FolderEntries& entries) {
  if (std::none_of(entries.folders.begin(), entries.folders.end(),
                   [](const fs::path& f) { return file_name_string(f) == "engine"; }))
    return std::nullopt;
  for (const auto& f : entries.files) {
    if (is_installer_executable(f)) continue;
    const std::string name = file_name_string(f);
    std::string_view n = name;
    if (n.ends_with(".exe")) n.remove_suffix(4);
    if (n.ends_with("-win64-shipping")) return f;
  }
  return std::nullopt;
}

std::optional<fs::path> find_godot_exe(const std::vector<fs::path>& files) {
  for (const auto& pack : files) {
    if (!has_extension(pack, "pck") || !pack.has_parent_path()) continue;
    const fs::path folder = pack.parent_path();
    const std::string stem = file_stem_string(pack);
    for (const auto& f : files)
      if (f.parent_path() == folder && file_stem_string(f) == stem && !is_installer_executable(f) && is_exe(f))
        return f;
  }
  return std::nullopt;
}

std::optional<std::string> exe_product_name(const fs::path& exe) {
  const auto file = pe::FileSource::open(exe);
  if (!file) return std::nullopt;
  const auto image = pe::read_headers(file);
  if (!image) return std::nullopt;
  pe::VersionStrings strings;
  const pe::Read read = pe::read_version_strings(*image, strings);
  if (read == pe::Read::Malformed) {
    log::warn("discovery", "pe unreadable exe={}", path_identity_key(exe));
    return std::nullopt;
  }
  if (read != pe::Read::Ok) return std::nullopt;
  return pe::product_name(strings);
}

std::optional<FolderGame> detect_game_in_folder(const fs::path& folder, const platform::WindowsEnvironment* env) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  if (env ? is_excluded_scan_path(folder, *env) : is_excluded_scan_path(folder)) return std::nullopt;
  const FolderEntries entries = collect_folder_entries(folder, false);

  std::optional<fs::path> exe;
  if (auto marker = find_named_file(entries.files, "unityplayer.dll", "gameassembly.dll"))
    exe = exe_beside_file(entries, *marker);
  if (!exe) exe = find_unreal_shipping_exe(entries);
  if (!exe) exe = find_godot_exe(entries.files);
  if (!exe) {
    if (auto marker = find_named_file(entries.files, "steam_api64.dll", "steam_api.dll"))
      exe = exe_beside_file(entries, *marker);
  }
  if (!exe) {
    exe = find_main_executable(folder);
    if (exe && is_installer_executable(*exe)) exe.reset();
  }

  FolderGame game;
  if (exe) {
    if (auto product = exe_product_name(*exe)) game.name = std::move(*product);
  }
  if (game.name.empty()) game.name = folder_display_name(folder);
  game.exe = std::move(exe);
  return game;
}

}  // namespace pq::game_folders
