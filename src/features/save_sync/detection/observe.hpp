#pragma once
// What the backend learns from this device about where saves live (one
// observation per confirmed, rejected or failed folder), the operating
// system the observations name, and the folder a save-folder picker opens in.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cache_db/db.hpp"
#include "save_sync/detection/templates.hpp"
#include "save_sync/records/sync_records.hpp"

namespace pq::save_sync {

// The observation of one folder as a save path template, or none when the
// folder lies outside every known root. The user's own outcomes
// ("confirmed", "rejected", "restore_failed") have the origin "manual";
// other outcomes take it from the folder's source kind.
std::optional<ObserveRequest> build_observe_request(const std::string& subject, const std::filesystem::path& folder,
                                                    const std::optional<std::filesystem::path>& install,
                                                    const std::string& outcome, std::optional<std::uint8_t> source_kind,
                                                    const SteamRoots& steam_roots);
// The same with the game's whole template context (its install folder, and
// the Windows folders of the prefix it names).
std::optional<ObserveRequest> build_observe_request(const std::string& subject, const std::filesystem::path& folder,
                                                    const TemplateContext& context, const std::string& outcome,
                                                    std::optional<std::uint8_t> source_kind);

// The origin an observation names for an outcome and a source kind.
std::string observation_origin(std::string_view outcome, std::optional<std::uint8_t> source_kind);

// The operating system observations and restore outcomes name: always
// "windows", whatever this device runs.
std::string observation_os_label();

// Where a picker falls back to: the user's documents folder, else home.
struct PickerFallbacks {
  std::optional<std::filesystem::path> documents;
  std::optional<std::filesystem::path> profile;
};
// $XDG_DOCUMENTS_DIR when absolute, else ~/Documents; and $HOME.
PickerFallbacks default_picker_fallbacks();

// The folder a save-folder picker (or, in state mode, a save-state folder
// picker) starts in: the nearest existing folder at or above the row's state,
// save or proposed folder, in the mode's order; else the fallbacks that
// exist. `cache` may be none (the cache could not be opened).
std::optional<std::filesystem::path> save_picker_start_folder(const cache_db::LocalCache* cache,
                                                              const std::string& subject, bool state_mode,
                                                              const PickerFallbacks& fallbacks);

}  // namespace pq::save_sync
