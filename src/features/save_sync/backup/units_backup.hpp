#pragma once
// Saves kept world by world: the backup that brings each unit (the units of
// transfer/units.hpp) in line with its own cloud history, takes over the
// worlds only the cloud has, and drops the whole-folder history once every
// unit stands on its own.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/shared/progress.hpp"

namespace pq::save_sync {

// The backup of a subject kept per unit, run by `backup_subject` inside the
// subject's registration. The run's row is changed in place and written.
// With `read_content` every unit's files are read, whatever its scan
// fingerprint says (a backup the user asked for).
rt::Task<api::ApiStatus> backup_subject_units(const SaveEngine& engine, const RunProgress& run, CancelFlag cancel,
                                              bool force, bool read_content = false);

}  // namespace pq::save_sync
