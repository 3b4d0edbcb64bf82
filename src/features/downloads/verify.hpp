#pragma once
// Checking an installed game against its build's manifest: every file of the
// build must be in the install folder and hold exactly the bytes its chunk
// list describes. Only reads and reports; "verify-progress" events follow the
// check file by file.
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "downloads/manager.hpp"
#include "downloads/records.hpp"
#include "runtime/task.hpp"

namespace pq::downloads {

// Answered while an install or removal of the same game holds its lock.
inline constexpr std::string_view kGameBusy =
    "This game is being installed or removed; check its files once that has ended.";
// Answered while the game runs: its files are not touched under it.
inline constexpr std::string_view kCloseTheGameToVerify = "Close the game before checking its files.";
inline constexpr std::string_view kCloseTheGameToUpdate = "Close the game before updating it.";
// Answered while a paused download of the game holds it.
inline constexpr std::string_view kGameDownloadPaused =
    "A download of this game is paused; resume or cancel it, then check its files.";

rt::Task<api::ApiResult<VerifyIntegrityResult>> verify_game_integrity(std::shared_ptr<DownloadManager> manager,
                                                                      Features f, std::string game_id);

}  // namespace pq::downloads
