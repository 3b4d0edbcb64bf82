#pragma once
// Steam Cloud rules of an app ("ufs" section: "savefiles" rules and
// "rootoverrides") as save path templates, at most one per platform:
//
//   auto templates = save_templates_from_ufs_rule(rule, overrides, 480);
//   // {os "windows", path_template "<winDocuments>/My Games/Sample", ...}
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "launchers/keyvalues.hpp"
#include "save_sync/records/sync_records.hpp"

namespace pq::launchers {

// "windows", "macos" or "linux" for Steam's platform names (any ASCII case,
// surrounding white space ignored).
std::optional<std::string> normalize_steam_platform(std::string_view name);
// "all" adds every platform, a known name its platform, anything else none.
void add_steam_platform(std::set<std::string>& platforms, std::string_view text);
// The template root of a Steam root name ("WinMyDocuments" -> "<winDocuments>");
// "SteamCloudDocuments" names the app's folder below the Steam user data.
std::optional<std::string> steam_root_token(std::string_view root, std::uint32_t app_id);

std::vector<save_sync::SaveTemplate> save_templates_from_ufs_rule(const VdfValue& rule,
                                                                  const std::vector<VdfChild>& overrides,
                                                                  std::uint32_t app_id);

}  // namespace pq::launchers
