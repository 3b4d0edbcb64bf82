#pragma once
// Removing an owned game that the launcher's download manager installed: its
// unfinished download jobs are stopped, its install folder is deleted and the
// backend is told that the game is no longer installed on this device.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/feature_context.hpp"
#include "core/result.hpp"
#include "downloads/manager.hpp"
#include "platform/processes.hpp"
#include "runtime/task.hpp"

namespace pq::local_storage {

inline constexpr std::string_view kInstallPathFailed = "Failed to delete install folder: ";
inline constexpr std::string_view kCloseTheGameToUninstall = "Close the game before uninstalling it.";

// In order, each failure ending it with its text: its install folder found;
// refused with kCloseTheGameToUninstall while the launcher's own launch of
// the game runs (`launched_runs`) or a process of `processes` runs a program
// inside the folder (none given: not looked for); the game's unfinished jobs
// cancelled (in job-id order); the folder deleted
// if anything is there, while the game's install lock is held, so a cancelled
// job still assembling finishes before and can never mark the game installed
// after it; DELETE "/library/me/games/{}/install" for `owned_game_id`.
rt::Task<api::ApiStatus> remove_owned_install(std::shared_ptr<api::FeatureContext> features,
                                              std::shared_ptr<downloads::DownloadManager> downloads,
                                              std::string game_id, std::string owned_game_id,
                                              std::shared_ptr<const platform::ProcessTable> processes,
                                              std::function<bool(const std::string& game_id)> launched_runs = {});

}  // namespace pq::local_storage
