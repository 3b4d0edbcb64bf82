#pragma once
// Recognising a game in a folder: the folder walk, the engine-specific
// executable searches, the product name of an executable's version
// resource, and the small path tests several features share. Pure functions
// of the disk at the time of the call; nothing is cached.
//
// A file or folder "named" some text: its file name as lossy text, fully
// lower-cased, equals the text. An extension test ignores ASCII case only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pq::platform {
class WindowsEnvironment;
}

namespace pq::game_folders {

struct FolderEntries {
  std::vector<std::filesystem::path> files;              // neither folders nor links
  std::vector<std::filesystem::path> folders;            // the walked folder first among them, no links
  std::map<std::filesystem::path, std::uint64_t> sizes;  // only when asked for; 0 when unreadable
};

// The folder and its entries down to three levels below it, links below it
// not followed, both lists in path order (components by bytes).
FolderEntries collect_folder_entries(const std::filesystem::path& folder, bool with_sizes);

struct FolderGame {
  std::string name;  // the executable's product name, else the folder's trimmed name
  std::optional<std::filesystem::path> exe;
};

// None when the folder is not a directory or is excluded from scans. The
// executable: beside a Unity marker, an Unreal shipping build, beside a
// Godot pack, beside a Steamworks library, else the folder's main
// executable unless that is an installer. With an environment, a host path
// inside its prefix is also tested in its Windows form.
std::optional<FolderGame> detect_game_in_folder(const std::filesystem::path& folder,
                                                const platform::WindowsEnvironment* env = nullptr);

// The product name (else the file description) of the executable's version
// resource. A malformed image is logged once ("pe unreadable exe=...").
std::optional<std::string> exe_product_name(const std::filesystem::path& exe);

// Uninstallers, installers, redistributable installers and crash reporters,
// by the start of the lower-cased file name.
bool is_installer_executable(const std::filesystem::path& path);
// A component named "windowsapps" or "xboxgames".
bool is_store_app_path(const std::filesystem::path& path);
// node_modules anywhere, store-app paths, and anchored paths whose first
// component is windows, library, system, usr, bin or etc.
bool is_excluded_scan_path(const std::filesystem::path& path);
// The same, also on the Windows form of a host path inside the prefix.
bool is_excluded_scan_path(const std::filesystem::path& path, const platform::WindowsEnvironment& env);

// The searches over a folder's entries.
std::optional<std::filesystem::path> find_named_file(const std::vector<std::filesystem::path>& files,
                                                     std::string_view name_a, std::string_view name_b);
std::optional<std::filesystem::path> exe_beside_file(const FolderEntries& entries, const std::filesystem::path& marker);
std::optional<std::filesystem::path> find_unreal_shipping_exe(const FolderEntries& entries);
std::optional<std::filesystem::path> find_godot_exe(const std::vector<std::filesystem::path>& files);

// The extension test: the text after the last dot equals `ext` ignoring
// ASCII case; a name whose only dot leads has none.
bool has_extension(const std::filesystem::path& path, std::string_view ext);

}  // namespace pq::game_folders
