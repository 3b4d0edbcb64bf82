#pragma once
// Where downloads and installs live on disk and the two files this feature
// keeps: the job table ("downloads" / "downloads.json") and each install
// folder's ".pylora-install-state.json". Both are replaced atomically, so a
// kill during a write leaves the old content or the new, never a mix.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "downloads/records.hpp"

namespace pq::downloads {

inline constexpr std::string_view kLogTarget = "pylora_quenfel_desktop_lib::download_manager";
inline constexpr std::string_view kInstallStateFile = ".pylora-install-state.json";
// A game file is built under its name with this suffix, then renamed over it.
inline constexpr std::string_view kPartSuffix = ".pylora-part";

using JobTable = std::map<std::string, PersistedJob>;

// Whether a name is one plain path component: not empty, not "." or "..",
// no separator ("/" or "\"), no drive ("C:") or root prefix. Game ids and
// staging folder names must be, so no folder lies outside its parent.
bool is_plain_component(std::string_view name);
// Whether a manifest path stays inside the install folder and names a game
// file: not empty, no root or drive prefix, no ".." component (either
// separator counts), no control character (NUL included), not the install
// state file and not a name ending in the temporary suffix (either would be
// overwritten by the install itself).
bool is_safe_manifest_path(std::string_view path);
// The form in which two manifest paths naming one file are equal: "\" read
// as "/", empty and "." components dropped, letters lower-cased (install
// folders follow Windows' rules, where case does not tell files apart).
std::string manifest_path_key(std::string_view path);
// The manifest's paths, checked before anything is written: the first
// unsafe path, or two different texts that name one file, fail the install.
// The same text listed twice is one file and allowed.
Status check_manifest_paths(const std::vector<std::string_view>& paths);

// app data / "library".
std::filesystem::path default_library_dir(const std::filesystem::path& app_data);
// The game's install folder under the library folder; refused for an id that
// is not one plain component.
Result<std::filesystem::path> install_folder(const std::filesystem::path& library, std::string_view game_id);
// download root / "downloads" / "staging" / job id with ":" written as "_".
Result<std::filesystem::path> staging_folder(const std::filesystem::path& root, std::string_view job_id);

// Where each installed game went: game id -> its install folder, kept in
// download root / "downloads" / "install-folders.json". An install stays in
// the folder it went to when the library folder changes later; only folders
// that are absolute and named after their game id are taken from the file,
// so nothing read back can make an uninstall remove another folder.
inline constexpr std::string_view kInstallFoldersFile = "install-folders.json";
using InstallFolders = std::map<std::string, std::filesystem::path>;
std::filesystem::path install_folders_file(const std::filesystem::path& root);
// Empty when the file is missing or cannot be read (logged).
InstallFolders load_install_folders(const std::filesystem::path& root);
// Written pretty-printed and atomically.
Status save_install_folders(const std::filesystem::path& root, const InstallFolders& folders);

// Creates app data / "downloads" / "staging" and app data / "library".
Status prepare_download_folders(const std::filesystem::path& app_data);

std::filesystem::path jobs_file(const std::filesystem::path& root);
// The saved job table; empty when the file is missing. A file that cannot be
// read as a job list is moved aside (to "downloads.json.bad") and logged, so a
// later save does not destroy what it held.
JobTable load_persisted_jobs(const std::filesystem::path& root);
// The table as a pretty-printed JSON array, written atomically.
Status save_jobs(const std::filesystem::path& root, const JobTable& jobs);

// The install folder's state; none when the file is missing or unreadable.
std::optional<InstallState> read_install_state_file(const std::filesystem::path& folder);
// The installed build: none also when its id is empty.
std::optional<std::string> read_install_state(const std::filesystem::path& folder);
// Written pretty-printed and atomically.
Status write_install_state(const std::filesystem::path& folder, const InstallState& state);

}  // namespace pq::downloads
