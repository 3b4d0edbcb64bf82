#pragma once
// The backup of one subject: it checks the row may be backed up, holds the
// subject's in-progress registration (a second run for the same subject
// answers "already syncing" at once), backs up the whole folder or each of
// its units, and turns every outcome into the row's state.
#include <memory>
#include <string>

#include "api/error.hpp"
#include "cache_db/db.hpp"
#include "cache_db/save_state.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"
#include "save_sync/engine.hpp"

namespace pq::save_sync {

// Why a run ended without success, besides its text (which the command
// answers): a subject that already runs, an error the engine retries later
// (the row stays retryable), or one it does not.
struct SaveRunError {
  enum class Kind { AlreadySyncing, Retryable, Final };
  Kind kind = Kind::Final;
  api::Error error;

  static SaveRunError already_syncing() { return {Kind::AlreadySyncing, api::Error::local("already syncing")}; }
  const std::string& text() const { return error.text(); }
};
inline const std::string& error_text(const SaveRunError& e) { return e.text(); }
using SaveRunStatus = Result<void, SaveRunError>;

// ---- backup

// Brings the cloud copy of the subject up to date with its save folder.
// A folder whose scan fingerprint is the one its last backup recorded is
// taken as unchanged without reading a file, unless `read_content` (a
// backup the user asked for) or `force`: its files are then read, and the
// blocks' digests decide what is sent (an unchanged save sends nothing).
rt::Task<SaveRunStatus> backup_subject(std::shared_ptr<const SaveEngine> engine, std::string subject, bool force,
                                       bool read_content = false);
// The same through the caller's cache, held open for its operation
// (cache_db::hold_cache_connection): a pass over many titles opens it once.
rt::Task<SaveRunStatus> backup_subject_in(std::shared_ptr<const SaveEngine> engine, cache_db::LocalCache cache,
                                          std::string subject, bool force, bool read_content = false);

// Whether a backup of ROW, as it reads now, would find nothing to do and
// change nothing: a single-folder title whose row reads synced, whose cloud
// head is the save it recorded, and whose folder's scan fingerprint is the
// one it recorded and can tell (see scan_fingerprint_now). Reads the folder
// on the calling thread.
bool backup_finds_nothing_to_do(const SaveEngine& engine, const cache_db::LocalCache& cache,
                                const cache_db::SaveSyncRow& row);

}  // namespace pq::save_sync
