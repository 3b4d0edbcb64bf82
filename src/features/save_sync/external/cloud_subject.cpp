/*
 * Keeps one subject's stored save row in step with its cloud record. refresh_subject_state reads
 * the row, asks the backend for the record through fetch_cloud_save, and hands the old row, the
 * record's summary and the local install check to commit_save_state. update_cloud_exclusion
 * changes the override on the backend first, merges the answered games into the mirror, and then
 * ends in the same refresh.
 */
#include "save_sync/external/cloud_subject.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include "api/path.hpp"
#include "api/request.hpp"
#include "save_sync/records/sync_records_external.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/save_errors.hpp"
#include "save_sync/subjects.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

rt::Task<api::ApiResult<CloudSaveDetail>> fetch_cloud_save(const SaveEngine& engine, std::string subject) {
  PQ_CO_TRY(auto path, api::local_result(api::api_path("/cloud-saves/{}", subject)));
  co_return co_await api::authorized_get<CloudSaveDetail>(*engine.session, path);
}

rt::Task<api::ApiStatus> refresh_subject_state(const SaveEngine& engine, std::string subject) {
  auto cache = open_account_cache(engine);
  if (!cache.ok()) co_return make_err(api::Error::local(std::move(cache).error()));
  auto loaded = cache_db::load_save_state(*cache, subject);
  if (!loaded.ok()) co_return make_err(api::Error::local(std::move(loaded).error()));
  if (!*loaded) co_return api::ApiStatus{};
  SaveState row = std::move(**loaded);
  // Copied before the request suspends this coroutine, so the commit can compare the row as it was
  // read with what the cache holds by then.
  const SaveState before = row;

  std::optional<CloudSaveSummary> summary;
  auto fetched = co_await fetch_cloud_save(engine, subject);
  if (fetched.ok()) {
    summary = summary_of_detail(*fetched);
  } else {
    const api::Error& e = fetched.error();
    const auto code = error_code_of(e);
    // Only these two cases fall through to the summary cached in the row; another error leaves
    // before the commit, with the row untouched.
    if (!is_offline_error(e) && !(code && *code == "save_not_found")) co_return make_err(e);
    summary = parse_save_summary(row);
  }
  bool installed_here = false;
  if (row.save_path) {
    std::error_code ec;
    // The error_code overload does not throw: a folder that cannot be looked up counts as not
    // installed.
    installed_here = fs::is_directory(*row.save_path, ec);
  }
  commit_save_state(SaveRows{*cache, engine.events, engine.state}, row, before, summary, installed_here);
  co_return api::ApiStatus{};
}

rt::Task<api::ApiStatus> update_cloud_exclusion(const SaveEngine& engine, std::string subject,
                                                std::optional<bool> setting) {
  const auto id = external_server_id(subject);
  if (!id) co_return make_err(api::Error::local("Only games from another launcher can be left out of cloud saves."));
  PQ_CO_TRY(auto path, api::local_result(api::api_path("/library/external/{}", std::string(*id))));
  ExternalGameUpdateBody body;
  body.cloud_save_override = setting;
  PQ_CO_TRY(auto games, co_await api::authorized_patch<std::vector<ExternalGame>>(*engine.session, path, body));
  // The backend has already accepted the setting here, so an error from this point on does not
  // mean that the override is unchanged.
  auto cache = open_account_cache(engine);
  if (!cache.ok()) co_return make_err(api::Error::local(cache.error()));
  const auto merged = merge_server_external_games(*cache, known_device_address(engine), games,
                                                  engine.steam_roots ? engine.steam_roots() : SteamRoots{});
  if (!merged.ok()) co_return make_err(api::Error::local(merged.error()));
  co_return co_await refresh_subject_state(engine, std::move(subject));
}

}  // namespace pq::save_sync
