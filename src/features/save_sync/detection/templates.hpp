#pragma once
// The folders that save path templates stand for on this machine, and the
// two directions between a template and a concrete folder:
//
//   auto ctx = build_template_context(install_folder);
//   auto text = template_from_path(ctx, save_folder);  // "<install>/saves"
//   auto back = expand_save_template(ctx, *text);      // the same folder
//
// On Linux "<home>", "<xdgConfig>" and "<xdgData>" come from the environment;
// the Windows roots exist only inside a game's Wine prefix
// (template_context_for_install with its compat_prefix_of). Nothing here
// fails: what cannot be determined is none.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows_env.hpp"
#include "save_sync/settings.hpp"

namespace pq::save_sync {

inline constexpr std::uint64_t kSteamId64Base = 76561197960265728ULL;

struct SteamAccountFolder {
  std::filesystem::path folder;  // <steam>/userdata/<steam_id3>
  std::uint32_t steam_id3 = 0;
  std::uint64_t steam_id64 = 0;
  bool operator==(const SteamAccountFolder&) const = default;
};

// A Windows-compatibility prefix: the folder that holds "drive_c".
struct CompatPrefix {
  std::filesystem::path root;
  std::filesystem::path user_folder;  // the profile folder inside the prefix
  std::string username;
  bool operator==(const CompatPrefix&) const = default;
};

struct TemplateContext {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> win_documents;
  std::optional<std::filesystem::path> win_saved_games;
  std::optional<std::filesystem::path> win_app_data;
  std::optional<std::filesystem::path> win_local_app_data;
  std::optional<std::filesystem::path> win_local_low;
  std::optional<std::filesystem::path> win_program_data;
  std::optional<std::filesystem::path> mac_app_support;
  std::optional<std::filesystem::path> xdg_config;
  std::optional<std::filesystem::path> xdg_data;
  std::optional<std::filesystem::path> install;
  std::vector<std::filesystem::path> steam_roots;
  std::vector<SteamAccountFolder> steam_accounts;
  std::optional<std::string> username;
  std::optional<CompatPrefix> compat_prefix;
};

// One place an expansion starts from, bound to one Steam account or to none.
struct CandidateRoot {
  std::filesystem::path folder;
  std::optional<SteamAccountFolder> account;
};

// Every "<steam>/userdata/<n>" folder whose name is an unsigned 32-bit number
// other than 0 (one leading "+" allowed), Steam folders in order, entries in
// listing order.
std::vector<SteamAccountFolder> steam_account_folders(const std::vector<std::filesystem::path>& steam_roots);

// The Steam installations of the environment: "SteamPath" of the current
// user's "Software\Valve\Steam" key, then "C:\Program Files (x86)\Steam",
// each as a host folder when the prefix maps it and it exists; duplicates
// (by canonical path) keep the first.
std::vector<std::filesystem::path> steam_root_folders(const platform::WindowsEnvironment& env);

TemplateContext build_template_context(const std::optional<std::filesystem::path>& install,
                                       const std::vector<std::filesystem::path>& steam_roots);
TemplateContext template_context_for_install(const TemplateContext& context,
                                             const std::optional<std::filesystem::path>& install,
                                             const std::optional<CompatPrefix>& prefix);
TemplateContext apply_compat_prefix(TemplateContext context, const CompatPrefix& prefix);
// The prefix of an opened Wine environment: its folder, its user's profile
// folder as a host path, and that folder's name. None for the empty
// environment or a prefix without a profile.
std::optional<CompatPrefix> compat_prefix_of(const platform::WindowsEnvironment& env);
// The prefix a game names (its Wine or Proton prefix) opened: none for no
// name or a folder that is not a prefix.
std::optional<CompatPrefix> compat_prefix_at(const std::optional<std::string>& prefix);

// The install folder as the one candidate, or nothing.
std::vector<CandidateRoot> install_root_candidates(const TemplateContext& context);

std::optional<std::string> template_from_path(const TemplateContext& context, const std::filesystem::path& path);
std::optional<std::filesystem::path> expand_save_template(const TemplateContext& context, std::string_view text);

}  // namespace pq::save_sync
