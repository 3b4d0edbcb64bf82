#include "save_sync/backup/conflict.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "cache_db/save_state.hpp"
#include "core/try.hpp"
#include "save_sync/backup/backup.hpp"
#include "save_sync/backup/units_backup.hpp"
#include "save_sync/external/cloud_subject.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/save_errors.hpp"
#include "save_sync/shared/units.hpp"
#include "save_sync/transfer/versions.hpp"

namespace pq::save_sync {

namespace {

// The units of a multi-save row that changed both here and in the cloud, in
// key order.
std::vector<SaveUnit> units_in_conflict(const SaveState& row) {
  std::vector<SaveUnit> out;
  for (const auto& [key, world] : row_units(row))
    if (world.conflict) out.push_back(unit_from_parts(key, world.label));
  return out;
}

rt::Task<api::ApiStatus> forced_backup(std::shared_ptr<const SaveEngine> engine, std::string subject) {
  auto done = co_await backup_subject(std::move(engine), std::move(subject), true);
  if (!done.ok()) co_return make_err(std::move(done).error().error);
  co_return api::ApiStatus{};
}

}  // namespace

api::Error no_cloud_version_error() { return local("There is no cloud version to restore for this title."); }

rt::Task<api::ApiResult<ConflictResolution>> resolve_subject_conflict(std::shared_ptr<const SaveEngine> engine,
                                                                      const SubjectRestoreHooks& hooks,
                                                                      OutcomeTracker& outcomes, std::string subject,
                                                                      std::string keep, bool confirmed) {
  using Answer = ConflictResolution;
  auto cache = open_account_cache(*engine);
  if (!cache.ok()) co_return make_err(local(cache.error()));
  auto loaded = cache_db::load_save_state(*cache, subject);
  if (!loaded.ok()) co_return make_err(local(loaded.error()));
  std::vector<SaveUnit> units;
  if (*loaded && multi_save_enabled(**loaded)) units = units_in_conflict(**loaded);
  if (keep != "local" && keep != "cloud" && keep != "both")
    co_return make_err(local(fmt::format("Unknown conflict resolution '{}'.", keep)));

  if (keep == "local") {
    PQ_CO_TRY_STATUS(co_await forced_backup(engine, subject));
    co_return Answer{};
  }
  if (keep == "cloud") {
    PQ_CO_TRY(auto detail, co_await fetch_cloud_save(*engine, subject));
    if (units.empty()) {
      if (!detail.head) co_return make_err(no_cloud_version_error());
      PQ_CO_TRY(auto kept, co_await restore_subject_save(engine, hooks, outcomes, subject, detail.head->id, confirmed));
      co_return Answer{std::move(kept)};
    }
    // Each unit from its own cloud unit's head, in key order; a restore
    // lands in the unit's own folder (save_unit_folder) through the journal.
    const auto summary = summary_of_detail(detail);
    std::optional<std::string> first;
    bool first_done = false;
    for (const auto& unit : units) {
      std::optional<std::string> head;
      for (const auto& cloud : summary.units)
        if (cloud.unit_key == unit.key) head = cloud.head_version_id;
      if (!head) co_return make_err(local("There is no cloud version to restore for this world."));
      PQ_CO_TRY(auto kept, co_await restore_subject_save(engine, hooks, outcomes, subject, *head, confirmed));
      if (!first_done) first = std::move(kept);
      first_done = true;
    }
    co_return Answer{std::move(first)};
  }
  // "both": the cloud side is kept beside the save folder (each unit beside
  // its own folder), then the local side goes up over it.
  std::optional<std::string> first;
  if (units.empty()) {
    PQ_CO_TRY(auto kept, co_await keep_cloud_copy(engine, subject, std::nullopt));
    first = std::move(kept);
  } else {
    for (const auto& unit : units) {
      PQ_CO_TRY(auto kept, co_await keep_cloud_copy(engine, subject, unit));
      if (!first) first = std::move(kept);
    }
  }
  PQ_CO_TRY_STATUS(co_await forced_backup(engine, subject));
  if (first && first->empty()) first.reset();
  co_return Answer{std::move(first)};
}

}  // namespace pq::save_sync
