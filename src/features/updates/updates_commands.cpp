/*
 * Connects four commands to their handlers: three ask the backend through the session of the
 * shared FeatureContext, and one downloads changelog text from a URL the caller passes.
 * Registration lists a handler's state and arguments in the order of its parameters, so a change
 * to either side needs the same change on the other. Where a path is built from an id, a failure
 * to build it ends the command before a request is made.
 */
#include "updates/updates_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/feature_context.hpp"
#include "api/path.hpp"
#include "api/request.hpp"
#include "core/try.hpp"
#include "updates/changelog.hpp"
#include "updates/records.hpp"

namespace pq::updates {

using namespace ipc;

namespace {

using Features = std::shared_ptr<api::FeatureContext>;

// The recent list: 3 when not asked, never fewer than 1 nor more than 20.
std::int32_t recent_limit(std::optional<std::int32_t> limit) { return std::clamp(limit.value_or(3), 1, 20); }

rt::Task<api::ApiResult<std::vector<GameUpdateSummary>>> game_updates(Features f, std::string game_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/updates/game/{}", game_id));
  return api::authorized_get<std::vector<GameUpdateSummary>>(f->session, std::move(path));
}

// Like game_updates, this is a plain function and not a coroutine: it hands back the task of
// authorized_get directly, because the answer needs no unpacking.
rt::Task<api::ApiResult<GameUpdateDetail>> update_detail(Features f, std::string update_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/updates/{}", update_id));
  return api::authorized_get<GameUpdateDetail>(f->session, std::move(path));
}

rt::Task<api::ApiResult<std::vector<RecentGameUpdate>>> recent_updates(Features f, std::optional<std::int32_t> limit) {
  // The query carries a limit even when the caller gave none: absent becomes 3, 0 becomes 1 and 50
  // becomes 20.
  std::string path = "/updates/recent?limit=" + std::to_string(recent_limit(limit));
  PQ_CO_TRY(auto answer, co_await api::optional_authorized_get<RecentUpdatesResponse>(f->session, std::move(path)));
  co_return std::move(answer.updates);
}

// No session and no backend: the file comes from the address the update names.
rt::Task<Result<std::string>> changelog_markdown(std::string url) {
  co_return co_await fetch_changelog(std::move(url), ChangelogNetwork::system());
}

}  // namespace

void register_updates_commands(ipc::CommandTable& table) {
  const SharedState<api::FeatureContext> features{"features"};
  table.add_async("get_game_updates", &game_updates, features, Arg<std::string>{"game_id"});
  table.add_async("get_update_detail", &update_detail, features, Arg<std::string>{"update_id"});
  table.add_async("get_recent_updates", &recent_updates, features, Arg<std::optional<std::int32_t>>{"limit"});
  table.add_async("fetch_changelog_markdown", &changelog_markdown, Arg<std::string>{"url"});
}

}  // namespace pq::updates
