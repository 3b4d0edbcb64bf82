/*
 * Reads the owned library from the backend or from the account's cache, and sends the favourite
 * and DLC switches. The cached reads choose by the session's offline flag: when it is set they
 * answer from the cache, otherwise they ask the backend, store a good answer and start its image
 * downloads. A request that got no answer falls back to the cache and can switch the session to
 * offline mode, which steers the calls after it. Records are stored with the references they came
 * with; local image copies are looked up when the cache is read.
 */
#include "library/owned_library.hpp"

#include <utility>

#include "api/path.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "framework/payload.hpp"
#include "library/media.hpp"
#include "records/owned_game.hpp"

namespace pq::library {

namespace {

// Wraps a value already at hand in a task, so that a function which is not a coroutine can return
// an early error where it otherwise returns the request's task.
template <class T>
rt::Task<api::ApiResult<T>> ready(api::ApiResult<T> value) {
  co_return value;
}

}  // namespace

Result<cache_db::LocalCache> open_account_cache(api::SessionAccess& session, const std::filesystem::path& app_data) {
  return cache_db::open_local_cache_db(session.account_id(), app_data);
}

// A refusal by the backend is an answer and so does not count; callers pass it on instead of
// hiding it behind cached data.
bool is_network_error(const api::Error& error) { return error.got_no_answer(); }

void cache_owned_library(const LibraryContext& ctx, const std::vector<records::OwnedGameShort>& list) {
  auto cache = open_account_cache(ctx.session, ctx.app_data);
  if (!cache.ok()) {
    log::error(kLogTarget, "Failed to open library cache: {}", cache.error());
    return;
  }
  // Storing comes before the prefetch, since the end of a prefetch may keep the cached list's
  // answer and needs the new list in place. If storing fails, no download starts.
  if (auto st = cache_db::replace_owned_games(*cache, list); !st.ok()) {
    log::error(kLogTarget, "Failed to cache library list: {}", st.error());
    return;
  }
  auto urls = collect_library_media_urls(list);
  if (!urls.empty()) ctx.media.prefetch_media(*cache, std::move(urls));
}

Result<std::vector<records::OwnedGameShort>> load_cached_library(const LibraryContext& ctx) {
  return load_cached_library(ctx.media, ctx.session.account_id(), ctx.app_data);
}

Result<std::vector<records::OwnedGameShort>> load_cached_library(LibraryMedia& media,
                                                                 const std::optional<std::string>& account_id,
                                                                 const std::filesystem::path& app_data) {
  // The connection held here reads the list and its images' local copies,
  // and closes when this returns.
  auto cache = cache_db::open_held_local_cache_db(account_id, app_data);
  if (!cache.ok()) return err(cache.error());
  return load_cached_library(media, *cache);
}

// Resolving happens on the loaded records alone; the cache keeps the references as stored.
Result<std::vector<records::OwnedGameShort>> load_cached_library(LibraryMedia& media,
                                                                 const cache_db::LocalCache& cache) {
  auto list = cache_db::load_owned_games_list(cache);
  if (!list.ok()) return err(list.error());
  resolve_owned_games_media(media, cache, *list);
  return list;
}

Result<cache_db::OwnedGamesAnswer> cached_library_answer(const LibraryContext& ctx) {
  return cached_library_answer(ctx.media, ctx.session.account_id(), ctx.app_data);
}

Result<cache_db::OwnedGamesAnswer> cached_library_answer(LibraryMedia& media,
                                                         const std::optional<std::string>& account_id,
                                                         const std::filesystem::path& app_data) {
  auto cache = cache_db::open_held_local_cache_db(account_id, app_data);
  if (!cache.ok()) return err(cache.error());
  // The images object refers to *cache, so it is declared after it and destroyed before it.
  auto images = media.image_texts(*cache);
  return cache_db::owned_games_answer(*cache, *images);
}

// The cached text wins whenever it is set; otherwise fresh is written, so a default answer gives
// the JSON of an empty list. This overload copies the text, the one below moves it out.
std::string to_json(const OwnedLibraryAnswer& answer) {
  return answer.cached ? *answer.cached : fw::to_json(answer.fresh);
}

std::string to_json(OwnedLibraryAnswer&& answer) {
  return answer.cached ? std::move(*answer.cached) : fw::to_json(answer.fresh);
}

Result<std::vector<records::ListableDlcGame>> load_cached_dlc_list(const LibraryContext& ctx) {
  auto cache = open_account_cache(ctx.session, ctx.app_data);
  if (!cache.ok()) return err(cache.error());
  auto stored = cache_db::load_owned_dlc_list(*cache);
  if (!stored.ok()) return err(stored.error());
  // Two layers: a failed read was returned above, while a good read that found nothing stored is a
  // success with an empty list.
  if (!*stored) return std::vector<records::ListableDlcGame>{};
  std::vector<records::ListableDlcGame> games = std::move((*stored)->games);
  resolve_dlc_list_media(ctx.media, *cache, games);
  return games;
}

namespace {

// An empty cache answers as an empty list does.
Result<OwnedLibraryAnswer> cached_answer(const LibraryContext& ctx) {
  auto answer = cached_library_answer(ctx);
  if (!answer.ok()) return err(answer.error());
  // Leaves cached unset for 0 games, so that holds_no_games can recognise the empty case without
  // parsing any text.
  if (answer->games == 0) return OwnedLibraryAnswer{};
  return OwnedLibraryAnswer{{}, std::move(answer->text)};
}

// Relies on cached_answer: a set text stands for at least one game there.
bool holds_no_games(const OwnedLibraryAnswer& answer) { return answer.cached ? false : answer.fresh.empty(); }

}  // namespace

// The backend's list, stored; the cached one when offline or when the
// backend gave no answer and the cache holds games.
rt::Task<api::ApiResult<OwnedLibraryAnswer>> fetch_owned_library_answer(LibraryContext ctx, std::string path) {
  using OwnedList = std::vector<records::OwnedGameShort>;
  // Offline, no request goes out. A cache that fails to open or read gives its own error, and one
  // without games gives kNoCachedLibrary.
  if (ctx.session.network().offline()) {
    auto cached = cached_answer(ctx);
    if (!cached.ok()) co_return err(cached.error());
    if (holds_no_games(*cached)) co_return err(std::string(kNoCachedLibrary));
    co_return std::move(cached).value();
  }
  api::ApiResult<OwnedList> fresh = co_await api::authorized_get<OwnedList>(
      ctx.session, std::move(path), api::CallLimits{.body_allowance = records::kOwnedListAnswerBytes});
  if (fresh.ok()) {
    // Has to run before the next line moves the records out of fresh.
    cache_owned_library(ctx, *fresh);
    co_return OwnedLibraryAnswer{std::move(fresh).value(), std::nullopt};
  }
  if (!is_network_error(fresh.error())) co_return make_err(std::move(fresh).error());
  auto cached = cached_answer(ctx);
  // When the cache cannot help, the request's error is reported and the cache's own is dropped,
  // because the request is what failed first.
  if (!cached.ok() || holds_no_games(*cached)) co_return make_err(std::move(fresh).error());
  // Set only once there are games to show; with an empty cache the session stays online and the
  // next call asks the backend again.
  ctx.session.network().set_offline_mode(true);
  co_return std::move(cached).value();
}

std::vector<records::OwnedGameShort> get_cached_user_library_list(const LibraryContext& ctx) {
  auto cached = load_cached_library(ctx);
  return cached.ok() ? std::move(*cached) : std::vector<records::OwnedGameShort>{};
}

// Drops the error that fetch_owned_library_answer would report offline: no session, an unreadable
// cache and an empty cache all give the same empty answer.
OwnedLibraryAnswer cached_user_library_list_answer(const LibraryContext& ctx) {
  auto cached = cached_answer(ctx);
  return cached.ok() ? std::move(*cached) : OwnedLibraryAnswer{};
}

// Not a coroutine: the request's task is returned as it is, and ctx ends with this call. The
// session it names by reference lives elsewhere.
rt::Task<api::ApiResult<std::vector<records::OwnedGameShort>>> get_owned_games_picker(LibraryContext ctx) {
  return api::authorized_get<std::vector<records::OwnedGameShort>>(
      ctx.session, "/library/me/picker", api::CallLimits{.body_allowance = records::kOwnedListAnswerBytes});
}

rt::Task<api::ApiResult<std::vector<records::GameName>>> get_owned_games_names(LibraryContext ctx) {
  return api::authorized_get<std::vector<records::GameName>>(ctx.session, "/library/me/names");
}

namespace {

// Nothing stored is an error here, not an empty optional, since an empty optional tells the caller
// that the backend has no such entry.
Result<std::optional<records::OwnedGame>> cached_detail(const LibraryContext& ctx, std::string_view game_id) {
  auto cache = open_account_cache(ctx.session, ctx.app_data);
  if (!cache.ok()) return err(cache.error());
  auto stored = cache_db::load_owned_game_detail(*cache, game_id);
  if (!stored.ok()) return err(stored.error());
  if (!*stored) return err(std::string(kDetailNotCached));
  records::OwnedGame game = std::move((*stored)->game);
  resolve_owned_game_media(ctx.media, *cache, game);
  return std::optional<records::OwnedGame>(std::move(game));
}

}  // namespace

rt::Task<api::ApiResult<std::optional<records::OwnedGame>>> get_owned_game_details(LibraryContext ctx,
                                                                                   std::string game_id) {
  if (ctx.session.network().offline()) co_return api::local_result(cached_detail(ctx, game_id));

  // A game id that cannot form a path ends here, before any request.
  auto path = api::api_path("/library/me/{}", game_id);
  if (!path.ok()) co_return err(path.error());
  auto fetched = co_await api::authorized_get<std::vector<records::OwnedGame>>(ctx.session, std::move(*path));
  if (fetched.ok()) {
    if (fetched->empty()) co_return std::optional<records::OwnedGame>();
    // The backend answers a list even for one game; the first entry is used and any further ones
    // are ignored.
    records::OwnedGame game = std::move(fetched->front());
    // Storing and prefetching are extras: if the cache does not open, the fetched game is still
    // returned.
    if (auto cache = open_account_cache(ctx.session, ctx.app_data); cache.ok()) {
      (void)cache_db::store_owned_game_detail(*cache, game);
      auto urls = collect_owned_game_media_urls(game);
      if (!urls.empty()) ctx.media.prefetch_media(*cache, std::move(urls));
    }
    co_return std::optional<records::OwnedGame>(std::move(game));
  }
  if (!is_network_error(fetched.error())) co_return make_err(std::move(fetched).error());
  // Unlike the owned list, the mode changes before the cache is tried. A detail that is not cached
  // therefore answers kDetailNotCached, not the request's error.
  ctx.session.network().set_offline_mode(true);
  co_return api::local_result(cached_detail(ctx, game_id));
}

rt::Task<api::ApiResult<std::vector<records::ListableDlcGame>>> get_listable_dlc_games(LibraryContext ctx) {
  using List = std::vector<records::ListableDlcGame>;
  // Nothing stored counts as success here: offline, the page gets an empty DLC list where the
  // owned list would report an error.
  if (ctx.session.network().offline()) {
    auto cached = load_cached_dlc_list(ctx);
    if (!cached.ok()) co_return err(cached.error());
    co_return std::move(cached).value();
  }

  api::ApiResult<List> fresh = co_await api::authorized_get<List>(ctx.session, "/library/me/dlc-listable");
  if (fresh.ok()) {
    if (auto cache = open_account_cache(ctx.session, ctx.app_data); cache.ok()) {
      (void)cache_db::store_owned_dlc_list(*cache, *fresh);
      auto urls = collect_dlc_media_urls(*fresh);
      if (!urls.empty()) ctx.media.prefetch_media(*cache, std::move(urls));
    }
    co_return fresh;
  }
  if (!is_network_error(fresh.error())) co_return fresh;
  auto cached = load_cached_dlc_list(ctx);
  // Offline mode is set after a successful read, which may be of an empty list; if the read fails,
  // the request's error goes back and the mode stays.
  if (!cached.ok()) co_return fresh;
  ctx.session.network().set_offline_mode(true);
  co_return std::move(cached).value();
}

rt::Task<api::ApiStatus> set_owned_game_favorite(LibraryContext ctx, std::string owned_game_id, bool is_favorite) {
  records::SetFavoriteForm form{is_favorite, owned_game_id};
  // The answer's body is not used, just whether the request succeeded. owned_game_id is not moved
  // into the form because the cache patch below needs it again.
  auto answer = co_await api::authorized_post<json::Value>(ctx.session, "/library/favorite", form);
  if (!answer.ok()) co_return make_err(std::move(answer).error());
  // The backend holds the flag now; the cache follows on a best-effort basis.
  if (auto cache = open_account_cache(ctx.session, ctx.app_data); cache.ok())
    (void)cache_db::patch_cached_favorite(*cache, owned_game_id, is_favorite);
  co_return api::ApiStatus{};
}

// Neither DLC switch touches the cache here: a stored DLC list keeps its old flags until
// get_listable_dlc_games stores a new one.
rt::Task<api::ApiResult<records::OwnedDLCUpdate>> set_owned_dlc_enabled(LibraryContext ctx, std::string owned_dlc_id,
                                                                        bool enabled) {
  auto path = api::api_path("/library/me/dlc/{}/enable", owned_dlc_id);
  if (!path.ok()) return ready<records::OwnedDLCUpdate>(err(path.error()));
  return api::authorized_patch<records::OwnedDLCUpdate>(ctx.session, std::move(*path),
                                                        records::SetDlcEnabledBody{enabled});
}

rt::Task<api::ApiResult<records::OwnedDLCUpdate>> set_owned_dlc_installed(LibraryContext ctx, std::string owned_dlc_id,
                                                                          bool installed) {
  auto path = api::api_path("/library/me/dlc/{}/install", owned_dlc_id);
  // A bad id becomes a finished task holding the error, so the caller awaits it as it would a
  // request.
  if (!path.ok()) return ready<records::OwnedDLCUpdate>(err(path.error()));
  return api::authorized_patch<records::OwnedDLCUpdate>(ctx.session, std::move(*path),
                                                        records::SetDlcInstalledBody{installed});
}

}  // namespace pq::library
