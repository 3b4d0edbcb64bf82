#pragma once
// Putting a saved cloud version of a subject back on this device: into the
// subject's save folder (or a world's folder in it), after the checks that
// keep the user's files safe, with the outcome reported to the backend; and
// keeping the cloud side of a conflict in a folder of its own beside the
// save folder.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/restore/restore_outcomes.hpp"
#include "save_sync/rows/rows.hpp"

namespace pq::save_sync {

// What a restore needs from the rest of the program. Unset functions do
// nothing: no folder can be set (a subject without one is refused), the
// watch is not re-armed, no process is running, no build hash is known.
struct SubjectRestoreHooks {
  // Makes the folder the subject's confirmed save folder (and tells the
  // backend); its error is the restore's.
  std::function<rt::Task<Status>(std::string subject, std::string folder)> set_save_folder;
  std::function<Status()> refresh_save_watch;
  // Whether a process runs from the folder (an external game's install).
  std::function<bool(const std::filesystem::path& folder)> process_in_folder;
  // The build hash of the subject's game, or none (subject_game_version_hash).
  GameVersionHash game_version_hash;
  // A restore failed while its files were put in place: the backend hears
  // "restore_failed" for the save folder.
  std::function<rt::Task<void>(std::string subject, std::string save_folder)> report_restore_failed;
};

// The hooks as the program lends them to the restore commands.
struct RestoreServices {
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::save_sync::RestoreServices";
  SubjectRestoreHooks hooks;
};

// Restores the version into the subject's save folder (or the folder its
// template names, when none is set). The folder the earlier files were set
// aside in, if any; success without a text when the restore was cancelled.
rt::Task<Result<std::optional<std::string>, api::Error>> restore_subject_save(std::shared_ptr<const SaveEngine> engine,
                                                                              const SubjectRestoreHooks& hooks,
                                                                              OutcomeTracker& outcomes,
                                                                              std::string subject,
                                                                              std::string version_id, bool confirmed);

// Writes the cloud head (of the unit, with one) into "<folder>.cloud-<seq>"
// beside the save folder (or the unit's folder) and answers that path. The
// save folder and the row are left as they are.
rt::Task<Result<std::string, api::Error>> keep_cloud_copy(std::shared_ptr<const SaveEngine> engine, std::string subject,
                                                          std::optional<SaveUnit> unit);

}  // namespace pq::save_sync
