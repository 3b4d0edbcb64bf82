// The owned library's commands: reads with the cache behind them, the
// favourite and the DLC switches. All run as their own tasks.
#include "library/library_commands.hpp"

#include "core/log.hpp"
#include "library/library_media.hpp"
#include "library/owned_library.hpp"
#include "media_cache/media_cache.hpp"
#include "records/collections.hpp"
#include "records/game.hpp"
#include "records/owned_game.hpp"

namespace pq::library {

using namespace ipc;

namespace {

using Features = std::shared_ptr<api::FeatureContext>;
using Prefetches = std::shared_ptr<LibraryPrefetches>;
namespace lib = library;
namespace rec = records;

// Each body keeps the context, and the media it names, alive for as long as
// it runs.
struct Context {
  // Must stay declared before library: members are built in declaration order, and library stores
  // a reference to this object. A copied Context would leave the copy's library pointing at the
  // original's media, so each body builds its own and leaves it in place.
  CachedLibraryMedia media;
  library::LibraryContext library;
  Context(const Features& features, Prefetches prefetches)
      : media(std::move(prefetches)), library(library::LibraryContext::of(*features, media)) {}
};

// The lists answer the cached list with the text written from the cache.
rt::Task<api::ApiResult<lib::OwnedLibraryAnswer>> owned_library(Features features, Prefetches prefetches,
                                                                std::string path) {
  // The features parameter sits in the coroutine frame beside c, so both last until the awaited
  // task ends. That task takes its LibraryContext by value, but the copy still refers to the media
  // inside c.
  Context c(features, std::move(prefetches));
  co_return co_await lib::fetch_owned_library_answer(c.library, std::move(path));
}

// Awaits nothing, and its Result holds a value even when the cache cannot be opened or read:
// cached_user_library_list_answer turns such failures into an empty list.
rt::Task<Result<lib::OwnedLibraryAnswer>> cached_library(Features features, Prefetches prefetches) {
  Context c(features, std::move(prefetches));
  co_return lib::cached_user_library_list_answer(c.library);
}

// No cache stands behind this list or behind names below: a failed request comes back as its
// error.
rt::Task<api::ApiResult<std::vector<rec::OwnedGameShort>>> picker(Features features, Prefetches prefetches) {
  Context c(features, std::move(prefetches));
  co_return co_await lib::get_owned_games_picker(c.library);
}

rt::Task<api::ApiResult<std::vector<rec::GameName>>> names(Features features, Prefetches prefetches) {
  Context c(features, std::move(prefetches));
  co_return co_await lib::get_owned_games_names(c.library);
}

// A successful result with an empty optional means the backend answered without an entry for the
// game; a detail missing from the cache when offline is an error instead.
rt::Task<api::ApiResult<std::optional<rec::OwnedGame>>> details(Features features, Prefetches prefetches,
                                                                std::string game_id) {
  Context c(features, std::move(prefetches));
  co_return co_await lib::get_owned_game_details(c.library, std::move(game_id));
}

rt::Task<api::ApiResult<std::vector<rec::ListableDlcGame>>> dlc_games(Features features, Prefetches prefetches) {
  Context c(features, std::move(prefetches));
  co_return co_await lib::get_listable_dlc_games(c.library);
}

rt::Task<api::ApiStatus> favorite(Features features, Prefetches prefetches, std::string owned_game_id,
                                  bool is_favorite) {
  Context c(features, std::move(prefetches));
  co_return co_await lib::set_owned_game_favorite(c.library, std::move(owned_game_id), is_favorite);
}

rt::Task<api::ApiResult<rec::OwnedDLCUpdate>> dlc_enabled(Features features, Prefetches prefetches,
                                                          std::string owned_dlc_id, bool enabled) {
  Context c(features, std::move(prefetches));
  co_return co_await lib::set_owned_dlc_enabled(c.library, std::move(owned_dlc_id), enabled);
}

rt::Task<api::ApiResult<rec::OwnedDLCUpdate>> dlc_installed(Features features, Prefetches prefetches,
                                                            std::string owned_dlc_id, bool installed) {
  Context c(features, std::move(prefetches));
  co_return co_await lib::set_owned_dlc_installed(c.library, std::move(owned_dlc_id), installed);
}

}  // namespace

// The media:: qualifier is needed: unqualified, the name would find this member first and call
// itself without end.
std::string CachedLibraryMedia::resolve_media_url(const cache_db::LocalCache& cache, std::string_view reference) {
  return media::resolve_media_url(cache, reference);
}

// Replaces the base class's loop of single resolves by one call for the whole span.
void CachedLibraryMedia::resolve_media_urls(const cache_db::LocalCache& cache,
                                            std::span<std::string* const> references) {
  media::resolve_media_urls(cache, references);
}

namespace {

// The media cache's lookup of a whole list, made once the list's length is
// known.
class LookedUpImages final : public cache_db::ImageTexts {
 public:
  // The cache is held by reference and must outlive this object. lookup_ serves shown and quoted,
  // copies_ serves copy_shown and state_shown; both start empty, and each call below has an answer
  // for that case.
  explicit LookedUpImages(const cache_db::LocalCache& cache) : cache_(cache) {}
  void expect(std::size_t references) override { lookup_.emplace(cache_, references); }
  // Fills copies_ and leaves lookup_ alone; from here on copy_shown asks the registered copies
  // instead of the base class.
  bool expect_copies(std::size_t references) override {
    copies_.emplace(cache_, references);
    return true;
  }
  // Without copies_ a missing lookup_ means false; with copies_ it does not count against
  // readiness. So after expect_copies alone the answer is true, and after neither expect call it
  // is false. copies_->ready() runs before any true is given for the copies.
  bool ready_for_threads() override {
    if (!copies_) return lookup_ && lookup_->ready_for_threads();
    copies_->ready();
    return !lookup_ || lookup_->ready_for_threads();
  }
  // Translates the registered copies' verdict into the CopyShown the list writer understands; for
  // Written the text is already in out, so prefix and skip stay empty and 0.
  CopyShown copy_shown(std::string_view reference, std::string_view path, std::string& out) override {
    if (!copies_) return ImageTexts::copy_shown(reference, path, out);
    const auto how = copies_->shown(reference, path, out);
    using Kind = media::RegisteredCopies::Shown::Kind;
    // Prefixed leaves the switch and is answered after it, carrying the prefix and skip that the
    // copies reported.
    switch (how.kind) {
      case Kind::AsIs:
        return {};
      case Kind::Written:
        return {CopyShown::Kind::Written, {}, 0};
      case Kind::Prefixed:
        break;
    }
    return {CopyShown::Kind::Prefixed, how.prefix, how.skip};
  }
  bool shown(std::string_view reference, std::string& text) override {
    // A caller that skipped expect gets a lookup sized for one reference. Creating it also makes
    // state_shown answer nothing from then on.
    if (!lookup_) lookup_.emplace(cache_, 1);
    // append_shown adds to the text, so what an earlier reference left there has to go first.
    text.clear();
    return lookup_->append_shown(reference, text);
  }
  // Creates no lookup, unlike shown: without one it answers nullopt.
  std::optional<std::string_view> quoted(std::string_view reference) override {
    return lookup_ ? lookup_->quoted_shown(reference) : std::nullopt;
  }
  std::optional<std::string> state_now() override { return media::media_folder_state(cache_.media_dir); }
  // The listed state can stand for the texts given out only while copies_ alone served them. Once
  // a lookup exists, some texts may have come from it, so no state is claimed.
  std::optional<std::string> state_shown() override {
    if (lookup_ || !copies_) return std::nullopt;
    return copies_->listed_state();
  }

 private:
  const cache_db::LocalCache& cache_;
  std::optional<media::MediaLookup> lookup_;
  std::optional<media::RegisteredCopies> copies_;
};

}  // namespace

// The returned object refers to cache, so the caller keeps the cache alive for as long as it uses
// the texts.
std::unique_ptr<cache_db::ImageTexts> CachedLibraryMedia::image_texts(const cache_db::LocalCache& cache) {
  return std::make_unique<LookedUpImages>(cache);
}

// The first prefetch of a path creates its entry at 0 and raises it to 1.
void LibraryPrefetches::started(const std::filesystem::path& db_path) {
  std::lock_guard lock(mutex_);
  ++running_[db_path];
}

// With two prefetches running, the first call takes the count from 2 to 1 and answers false; the
// second reaches 0, erases the entry and answers true. Lowering and testing happen under one lock,
// so two threads cannot both see themselves as the last. A path without an entry answers false.
bool LibraryPrefetches::settled(const std::filesystem::path& db_path) {
  std::lock_guard lock(mutex_);
  auto found = running_.find(db_path);
  if (found == running_.end()) return false;
  if (--found->second > 0) return false;
  running_.erase(found);
  return true;
}

void CachedLibraryMedia::prefetch_media(const cache_db::LocalCache& cache, std::vector<std::string> urls) {
  if (!prefetches_) {
    media::prefetch_media(cache, std::move(urls));
    return;
  }
  // Once the list's images are in and their folder has settled, the list is
  // kept as the next serve from the cache answers it, through a connection
  // of its own; of the cache's prefetches running side by side, by the last
  // to settle.
  prefetches_->started(cache.db_path);
  // The callback may run after the caller's cache object is gone, so it gets a copy.
  cache_db::LocalCache own = cache;
  own.held.reset();
  // Counting comes before this call because the callback may run at once on another thread:
  // uncounted, it would find no entry, keep no list, and leave a later count without anyone to
  // lower it. The lambda shares ownership of the counter, which thus outlives this media object.
  const bool started = media::prefetch_media(cache, std::move(urls), [own = std::move(own), prefetches = prefetches_] {
    if (prefetches->settled(own.db_path)) keep_cached_library_answer(own);
  });
  // Gives back the count taken above when no download began; otherwise the entry would stay at 1
  // or more and no later prefetch of this cache would count as the last. It reads cache.db_path
  // because own has been moved into the lambda.
  if (!started) prefetches_->settled(cache.db_path);
}

void keep_cached_library_answer(const cache_db::LocalCache& cache) {
  LookedUpImages images(cache);
  // The prefetch callback has no caller waiting for an error, so a failure ends in the log.
  if (auto kept = cache_db::keep_owned_games_answer(cache, images); !kept.ok())
    log::warn(kLogTarget, "Failed to keep the library list: {}", kept.error());
}

void register_library_commands(ipc::CommandTable& table) {
  // The bodies the commands send to the backend, and the game records the pages show.
  table.add_types<records::SetFavoriteForm, records::SetDlcInstalledBody, records::SetDlcEnabledBody,
                  records::GameDetails, records::GameOwner>();
  // Each command takes these two shared states as its first parameters, in this order; the Arg
  // entries then follow the order of the body's remaining parameters.
  const SharedState<api::FeatureContext> features{"features"};
  const SharedState<LibraryPrefetches> prefetches{"prefetches"};
  // This command and the next share one body and differ in the backend path alone, which the
  // lambda fixes so that the page cannot choose it.
  table.add_async(
      "get_user_library",
      [](Features f, Prefetches p) { return owned_library(std::move(f), std::move(p), "/library/me"); }, features,
      prefetches);
  table.add_async(
      "get_user_library_list",
      [](Features f, Prefetches p) { return owned_library(std::move(f), std::move(p), "/library/me/list"); }, features,
      prefetches);
  table.add_async("get_cached_user_library_list", &cached_library, features, prefetches);
  table.add_async("get_owned_games_picker", &picker, features, prefetches);
  table.add_async("get_owned_game_details", &details, features, prefetches, Arg<std::string>{"game_id"});
  table.add_async("get_owned_games_names", &names, features, prefetches);
  table.add_async("get_listable_dlc_games", &dlc_games, features, prefetches);
  // The Arg names are what the page sends, so renaming one here breaks its callers even though the
  // C++ still compiles.
  table.add_async("set_owned_game_favorite", &favorite, features, prefetches, Arg<std::string>{"owned_game_id"},
                  Arg<bool>{"is_favorite"});
  table.add_async("set_owned_dlc_installed", &dlc_installed, features, prefetches, Arg<std::string>{"owned_dlc_id"},
                  Arg<bool>{"installed"});
  table.add_async("set_owned_dlc_enabled", &dlc_enabled, features, prefetches, Arg<std::string>{"owned_dlc_id"},
                  Arg<bool>{"enabled"});
}

}  // namespace pq::library
