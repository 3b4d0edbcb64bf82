#include "library_sync/library_items.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "cache_db/db.hpp"
#include "cache_db/save_state.hpp"
#include "core/fs.hpp"
#include "core/in_ranges.hpp"
#include "core/large_pages.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "core/white_space.hpp"
#include "downloads/files.hpp"
#include "downloads/manager.hpp"
#include "emulators/emulator_commands.hpp"
#include "game_folders/game_config_store.hpp"
#include "json/writer.hpp"
#include "launchers/scan.hpp"
#include "media_cache/media_cache.hpp"
#include "platform/windows_env.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/external/forgotten_games.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/log_target.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/rows/rows_view.hpp"
#include "save_sync/state.hpp"
#include "save_sync/subjects.hpp"
#include "save_sync/sync_pass/sync_pass.hpp"
#include "save_sync/sync_pass/watch.hpp"
#include "web_stores/web_stores.hpp"

namespace pq::library_sync {

namespace {

namespace fs = std::filesystem;
using save_sync::LibraryItem;
using save_sync::SaveState;

// An image address to show, blank ones dropped; its local copy is looked up
// with the others' once the list is built.
std::optional<std::string> shown_url(const std::optional<std::string>& url) {
  if (!url || trim_white_space(*url).empty()) return std::nullopt;
  return url;
}

// The names in a folder, read once: of thousands of owned games, only those
// whose folder name is there are asked of the file system. A folder that
// cannot be listed (other than a missing one) has every name asked.
class FolderNames {
 public:
  explicit FolderNames(const fs::path& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) {
      listed_ = errno == ENOENT;
      return;
    }
    while (const dirent* e = ::readdir(d)) names_.emplace(e->d_name);
    ::closedir(d);
    listed_ = true;
  }
  bool may_hold(std::string_view name) const { return !listed_ || names_.contains(name); }

 private:
  bool listed_ = false;
  std::set<std::string, std::less<>> names_;
};

// Ratings are 0 to 5; a file edited by hand may hold any integer.
std::optional<std::int32_t> rating_of(const std::map<std::string, std::int32_t, std::less<>>& ratings,
                                      const std::string& key) {
  auto it = ratings.find(key);
  if (it == ratings.end()) return std::nullopt;
  return std::clamp<std::int32_t>(it->second, 0, 5);
}

std::optional<save_sync::LibraryCloud> cloud_view(const cache_db::LocalCache& cache,
                                                  std::map<std::string, SaveState>& rows, const std::string& subject,
                                                  std::optional<std::string> save_path,
                                                  std::optional<std::string> file_prefix,
                                                  std::optional<std::string> game_id,
                                                  const std::optional<save_sync::ExternalGame>& external) {
  const SaveState row = save_sync::ensure_save_state_cached(cache, rows, subject, std::move(save_path),
                                                            std::move(file_prefix), std::move(game_id));
  return save_sync::library_cloud_view(row, save_sync::parse_save_summary(row), external);
}

}  // namespace

std::string to_json(const LibraryItemsAnswer& answer) {
  // Each range's items written into a text of its own, the texts then
  // joined: the list's codec gives the same bytes.
  constexpr std::size_t kWrittenPerThread = 512;
  const std::vector<LibraryItem>& items = answer.items;
  const unsigned ranges = range_count(items.size(), kWrittenPerThread);
  std::vector<std::string> texts(ranges);
  in_ranges(items.size(), ranges, [&](unsigned range, std::size_t first, std::size_t last) {
    // Each range's text is a list of its own: "[", its items, "]".
    std::string& out = texts[range];
    json::Writer w(out);
    w.begin_array();
    for (std::size_t i = first; i < last; ++i) {
      json::write(w, items[i]);
      // The items are about as long as the first.
      if (i == first && last - first > 1) out.reserve(out.size() * (last - first) + out.size() * (last - first) / 4);
    }
    w.end_array();
  });
  if (texts.size() == 1) return std::move(texts[0]);
  std::size_t size = 2;
  for (const auto& text : texts) size += text.size();
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto& text : texts) {
    if (text.size() <= 2) continue;
    if (out.size() > 1) out += ',';
    out.append(text, 1, text.size() - 2);
  }
  out += ']';
  return out;
}

rt::Task<Result<std::vector<LibraryItem>>> build_library_items(fw::AppHandle app,
                                                               std::shared_ptr<api::FeatureContext> features,
                                                               bool cloud_saves, bool emulators) {
  const auto* engine = app->states().try_get<save_sync::SaveEngine>();
  if (!engine || !engine->open_cache) co_return err("Not authenticated");
  // One connection for the whole read: each item's image lookups and save
  // row would open the file again otherwise.
  PQ_CO_TRY(auto opened, engine->open_cache());
  PQ_CO_TRY(auto cache, cache_db::hold_cache_connection(std::move(opened)));

  std::map<std::string, SaveState> rows;
  if (cloud_saves)
    if (auto loaded = cache_db::load_save_states(cache); loaded.ok())
      for (auto& row : *loaded) rows.emplace(row.subject, std::move(row));

  std::set<std::string> forgotten;
  if (auto* store = app->states().try_get<save_sync::ForgottenGames>())
    for (auto& game : store->load()) forgotten.insert(std::move(game.key));
  std::set<std::string> forgotten_roms;
  for (auto& e : emulators::load_forgotten_emulators(emulators::host_of(*app).files))
    forgotten_roms.insert(std::move(e.slug));

  auto config_store = co_await rt::spawn_blocking(
      [] { return game_folders::game_config_store_entries(platform::WindowsEnvironment::process_default()).entries; });
  auto config_time = [&](const fs::path& folder) { return game_folders::latest_access_under(config_store, folder); };

  // The ratings file is read once for the whole list, not once an item.
  const auto ratings = web_stores::get_library_ratings(*app);
  auto owned = save_sync::cached_owned_games_for_view(cache);
  auto mirror = save_sync::load_mirror_entries(cache);
  // Each item is made in its place in the list: they are large records.
  std::vector<LibraryItem> items;
  items.reserve(owned.size() + mirror.size());
  ask_for_large_pages_in(items);
  // Owned games install below one folder, asked for once.
  std::optional<fs::path> library;
  if (app->states().try_get<downloads::DownloadManager>())
    if (auto root = co_await app->states().get_shared<downloads::DownloadManager>()->library_root(features); root.ok())
      library = std::move(root).value();
  const std::optional<FolderNames> installed = library ? std::optional<FolderNames>(*library) : std::nullopt;
  for (auto& game : owned) {
    LibraryItem& item = items.emplace_back();
    item.key = save_sync::owned_subject(game);
    item.source = records::LibrarySource::Pylora;
    item.title = game.game.title;
    const std::string& image = game.game.main_image.empty() ? game.game.icon.value_or("") : game.game.main_image;
    if (!trim_white_space(image).empty()) item.cover_url = image;
    const bool is_forgotten = forgotten.contains(item.key);
    const std::string game_id = (game.game_id ? *game.game_id : game.game.id).to_string();
    std::optional<fs::path> folder;
    if (library && !is_forgotten && installed->may_hold(game_id)) {
      auto found = downloads::install_folder(*library, game_id);
      if (found.ok() && is_existing_folder(*found)) folder = std::move(found).value();
    }
    item.installed_here = game.installed && !is_forgotten;
    item.launchable = item.installed_here;
    if (folder) item.install_path = path_text(*folder);
    item.hours = game.hours;
    item.last_played = game.last_played;
    if (folder) item.last_played = game_folders::later_time_text(item.last_played, config_time(*folder));
    item.rating = rating_of(ratings, item.key);
    if (cloud_saves && !is_forgotten)
      item.cloud = cloud_view(cache, rows, item.key, std::nullopt, std::nullopt, game_id, std::nullopt);
    item.forgotten_here = is_forgotten;
    item.pylora = std::move(game);
  }

  for (auto& entry : mirror) {
    const bool emulated = entry.source == records::LibrarySource::Emulator;
    if (emulated && !emulators) continue;
    LibraryItem& item = items.emplace_back();
    item.key = std::string(save_sync::kExternalSubjectPrefix) + (entry.remote ? entry.remote->id : entry.key);
    item.source = entry.source;
    item.title = entry.title;
    const bool is_forgotten = forgotten.contains(item.key) ||
                              (emulated && entry.emulator_kind && forgotten_roms.contains(*entry.emulator_kind));
    item.cover_url = shown_url(entry.cover_url ? entry.cover_url
                               : entry.remote  ? entry.remote->cover_url
                                               : std::nullopt);
    if (entry.remote) {
      item.hero_url = shown_url(entry.remote->hero_url);
      for (const auto& shot : entry.remote->screenshot_urls)
        if (auto url = shown_url(shot)) item.screenshot_urls.push_back(std::move(*url));
      if (entry.remote->playtime_seconds) item.hours = std::int32_t(*entry.remote->playtime_seconds / 3600);
      item.last_played = entry.remote->last_played_at;
    }
    item.installed_here = entry.installed_here && !is_forgotten;
    if (!is_forgotten) item.install_path = entry.install_path;
    if (entry.install_path && !is_forgotten && entry.installed_here && !emulated)
      item.last_played = game_folders::later_time_text(item.last_played, config_time(fs::path(*entry.install_path)));
    item.rating = rating_of(ratings, item.key);
    item.launchable = (entry.launch || entry.launch_override) && !is_forgotten;
    if (cloud_saves && !is_forgotten && entry.remote)
      item.cloud = cloud_view(cache, rows, item.key, entry.save_path, entry.file_prefix, std::nullopt, entry.remote);
    item.external = std::move(entry.remote);  // the entry is not read again
    item.forgotten_here = is_forgotten;
  }

  // The local copies of the other launchers' images, in one lookup.
  std::vector<std::string*> images;
  for (auto it = items.begin() + static_cast<std::ptrdiff_t>(owned.size()); it != items.end(); ++it) {
    if (it->cover_url) images.push_back(&*it->cover_url);
    if (it->hero_url) images.push_back(&*it->hero_url);
    for (auto& shot : it->screenshot_urls) images.push_back(&shot);
  }
  media::resolve_media_urls(cache, images);

  // A watch that polls every folder it was refused counts as armed too.
  if (cloud_saves && engine->state)
    if (auto* watch = app->states().try_get<save_sync::SaveWatch>(); watch && !watch->armed())
      if (auto armed = watch->refresh(*engine); !armed.ok())
        log::error(save_sync::kTarget, "[save_sync] could not watch the save folders: {}", armed.error());
  co_return items;
}

}  // namespace pq::library_sync
