/*
 * Turns a folder the user picked into the subject's confirmed save folder and passes on what was
 * learned. The row is loaded or made fresh, confirmed in memory, and stored with its new status
 * after an external game's mirror entry has taken the folder; the reports go out last.
 * post_observation returns no status, so a refused report leaves the result of set_save_folder as
 * it is. The observer sends its own findings through the same function.
 */
#include "save_sync/external/set_folder.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "api/request.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "json/codec.hpp"
#include "save_sync/detection/observe.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/log_target.hpp"
#include "save_sync/rows/rows_rank.hpp"
#include "save_sync/subjects.hpp"

namespace pq::save_sync {

namespace {

SaveState fresh_row(const std::string& subject) {
  SaveState row;
  row.subject = subject;
  row.state = "never";
  row.progress = 0;
  row.detection = "";
  row.retryable = true;
  return row;
}

void confirm_folder(SaveState& row, const std::string& folder) {
  row.save_path = folder;
  row.detection = "confirmed";
  row.path_level = 0;
  row.candidate_path = std::nullopt;
  row.rejected_paths = std::nullopt;
  row.restore_safe = std::nullopt;
  row.local_sha256 = std::nullopt;
  clear_rank_fields(row);
}

}  // namespace

rt::Task<Status> set_save_folder(std::shared_ptr<const SaveEngine> engine, std::string subject, std::string folder) {
  PQ_CO_TRY(auto cache, engine->open_cache());
  if (!is_existing_folder(std::filesystem::path(folder)))
    co_return err(fmt::format("{} is not a folder on this device.", folder));
  PQ_CO_TRY(auto loaded, cache_db::load_save_state(cache, subject));
  SaveState row = loaded ? std::move(*loaded) : fresh_row(subject);

  std::optional<std::string> turned_down;
  // Must run before confirm_folder, which clears candidate_path. With a pending proposal of /a,
  // picking /b reports /a as rejected; picking /a itself rejects nothing and only confirms it.
  if (row.candidate_path && row.detection != "confirmed" && *row.candidate_path != folder)
    turned_down = row.candidate_path;
  confirm_folder(row, folder);

  // The mirror entry comes before the row: if storing it fails, the function returns here and the
  // row still holds its old folder.
  const bool external = external_server_id(subject).has_value();
  if (external) PQ_CO_TRY_STATUS(set_external_save_field(cache, subject, folder));

  const SaveRows rows{cache, engine->events, engine->state};
  SaveStatus status = classify_save_status(row, parse_save_summary(row), true);
  set_save_state(rows, row, status.state, 0, std::move(status.message));

  // An external game's folders by its install folder and the prefix it names.
  const TemplateContext context =
      external_template_context(cache, subject, engine->steam_roots ? engine->steam_roots() : SteamRoots{});
  const auto level = static_cast<std::uint8_t>(row.path_level.value_or(0));
  if (turned_down) {
    auto report = build_observe_request(subject, *turned_down, context, "rejected", level);
    if (report) co_await post_observation(engine, std::move(*report));
  }
  if (auto report = build_observe_request(subject, folder, context, "confirmed", level))
    co_await post_observation(engine, std::move(*report));
  co_return Status{};
}

rt::Task<void> post_observation(std::shared_ptr<const SaveEngine> engine, ObserveRequest request) {
  if (!engine->session) co_return;
  // Sends a copy, because the request is moved into the queue below when the backend can't be
  // reached or refuses the session. Without any session the report was already dropped above, not
  // queued.
  auto sent = co_await api::authorized_post<json::Value>(*engine->session, std::string(kObservationsPath),
                                                         std::optional<ObserveRequest>(request));
  if (sent.ok()) co_return;
  const api::ErrorKind kind = sent.error().kind();
  if (kind == api::ErrorKind::Offline || kind == api::ErrorKind::Unauthorized) {
    if (engine->enqueue) engine->enqueue(QueuedOp{std::move(request)});
    co_return;
  }
  log::error(kTarget, "[save_sync] observation refused: {}", sent.error().text());
}

}  // namespace pq::save_sync
