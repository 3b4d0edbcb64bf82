#include "library_sync/library_items.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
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
#include "emulators/library_scan.hpp"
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

// An external item's images as shown: blank ones dropped, local copies
// looked up.
struct ShownImages {
  std::optional<std::string> cover;
  std::optional<std::string> hero;
  std::vector<std::string> screenshots;
};

}  // namespace

class LibraryItemSources {
 public:
  std::size_t size() const { return owned.size() + external.size(); }

  // Makes item I into ITEM, every member set again (ITEM may hold the item
  // made before). SPEND moves the item's large records out of the sources,
  // so each item is then made once. Items of different indexes may be made
  // on different threads at once: each reads only what is shared read-only
  // and its own entry.
  void make(std::size_t i, LibraryItem& item, bool spend) {
    if (i < owned.size())
      make_owned(i, item, spend);
    else
      make_external(i - owned.size(), item, spend);
  }

  std::vector<records::OwnedGameShort> owned;
  std::vector<save_sync::MirrorEntry> mirror;
  std::vector<std::size_t> external;  // the mirror's entries shown, by index
  std::vector<ShownImages> external_images;
  std::vector<std::optional<save_sync::LibraryCloud>> clouds;  // each item's, with cloud saves on
  std::set<std::string> forgotten;
  std::set<std::string> forgotten_roms;
  std::map<std::string, std::int32_t, std::less<>> ratings;
  std::vector<game_folders::DiscoveryEntry> config_store;
  std::optional<fs::path> library;
  std::optional<FolderNames> installed;

  static std::string owned_key(const records::OwnedGameShort& game) { return save_sync::owned_subject(game); }
  static std::string owned_game_id(const records::OwnedGameShort& game) {
    return (game.game_id ? *game.game_id : game.game.id).to_string();
  }
  std::string external_key(const save_sync::MirrorEntry& entry) const {
    return std::string(save_sync::kExternalSubjectPrefix) + (entry.remote ? entry.remote->id : entry.key);
  }
  bool external_forgotten(const save_sync::MirrorEntry& entry, const std::string& key) const {
    const bool emulated = entry.source == records::LibrarySource::Emulator;
    return forgotten.contains(key) ||
           (emulated && entry.emulator_kind && forgotten_roms.contains(*entry.emulator_kind));
  }

 private:
  std::optional<std::string> later_played(const std::optional<std::string>& played, const fs::path& folder) const {
    return game_folders::later_time_text(played, game_folders::latest_access_under(config_store, folder));
  }
  std::optional<save_sync::LibraryCloud> cloud_of(std::size_t i, bool spend) {
    if (i >= clouds.size() || !clouds[i]) return std::nullopt;
    return spend ? std::move(clouds[i]) : clouds[i];
  }

  void make_owned(std::size_t i, LibraryItem& item, bool spend) {
    records::OwnedGameShort& game = owned[i];
    item.key = owned_key(game);
    item.source = records::LibrarySource::Pylora;
    item.title = game.game.title;
    const std::string& image = game.game.main_image.empty() ? game.game.icon.value_or("") : game.game.main_image;
    if (!trim_white_space(image).empty())
      item.cover_url = image;
    else
      item.cover_url.reset();
    item.hero_url.reset();
    item.screenshot_urls.clear();
    const bool is_forgotten = forgotten.contains(item.key);
    std::optional<fs::path> folder;
    if (library && !is_forgotten) {
      const std::string game_id = owned_game_id(game);
      if (installed->may_hold(game_id)) {
        auto found = downloads::install_folder(*library, game_id);
        if (found.ok() && is_existing_folder(*found)) folder = std::move(found).value();
      }
    }
    item.installed_here = game.installed && !is_forgotten;
    item.launchable = item.installed_here;
    if (folder)
      item.install_path = path_text(*folder);
    else
      item.install_path.reset();
    item.hours = game.hours;
    item.last_played = folder ? later_played(game.last_played, *folder) : game.last_played;
    item.rating = rating_of(ratings, item.key);
    item.cloud = cloud_of(i, spend);
    item.forgotten_here = is_forgotten;
    if (spend)
      item.pylora = std::move(game);
    else
      item.pylora = game;
    item.external.reset();
  }

  void make_external(std::size_t e, LibraryItem& item, bool spend) {
    save_sync::MirrorEntry& entry = mirror[external[e]];
    ShownImages& images = external_images[e];
    const bool emulated = entry.source == records::LibrarySource::Emulator;
    item.key = external_key(entry);
    item.source = entry.source;
    item.title = entry.title;
    const bool is_forgotten = external_forgotten(entry, item.key);
    if (spend) {
      item.cover_url = std::move(images.cover);
      item.hero_url = std::move(images.hero);
      item.screenshot_urls = std::move(images.screenshots);
    } else {
      item.cover_url = images.cover;
      item.hero_url = images.hero;
      item.screenshot_urls = images.screenshots;
    }
    item.hours.reset();
    item.last_played.reset();
    if (entry.remote) {
      if (entry.remote->playtime_seconds) item.hours = std::int32_t(*entry.remote->playtime_seconds / 3600);
      item.last_played = entry.remote->last_played_at;
    }
    item.installed_here = entry.installed_here && !is_forgotten;
    if (!is_forgotten)
      item.install_path = entry.install_path;
    else
      item.install_path.reset();
    if (entry.install_path && !is_forgotten && entry.installed_here && !emulated)
      item.last_played = later_played(item.last_played, fs::path(*entry.install_path));
    item.rating = rating_of(ratings, item.key);
    item.launchable = (entry.launch || entry.launch_override) && !is_forgotten;
    item.cloud = cloud_of(owned.size() + e, spend);
    item.pylora.reset();
    if (spend)
      item.external = std::move(entry.remote);
    else
      item.external = entry.remote;
    item.forgotten_here = is_forgotten;
  }
};

namespace {

// Each range's items made and written into a text of its own, the texts
// then joined: the list's codec gives the same bytes. MAKE(i, item) makes
// item I into a record the range's thread keeps for all its items.
template <class Make>
std::string write_items(std::size_t count, Make&& make) {
  constexpr std::size_t kWrittenPerThread = 512;
  const unsigned ranges = range_count(count, kWrittenPerThread);
  std::vector<std::string> texts(ranges);
  in_ranges(count, ranges, [&](unsigned range, std::size_t first, std::size_t last) {
    // Each range's text is a list of its own: "[", its items, "]".
    std::string& out = texts[range];
    json::Writer w(out);
    w.begin_array();
    LibraryItem item;
    for (std::size_t i = first; i < last; ++i) {
      json::write(w, make(i, item));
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

std::string write_answer(const LibraryItemsAnswer& answer, bool spend) {
  if (answer.sources) {
    LibraryItemSources& sources = *answer.sources;
    return write_items(sources.size(), [&](std::size_t i, LibraryItem& item) -> const LibraryItem& {
      sources.make(i, item, spend);
      return item;
    });
  }
  const std::vector<LibraryItem>& items = answer.items;
  return write_items(items.size(), [&](std::size_t i, LibraryItem&) -> const LibraryItem& { return items[i]; });
}

}  // namespace

std::string to_json(LibraryItemsAnswer&& answer) { return write_answer(answer, true); }
std::string to_json(const LibraryItemsAnswer& answer) { return write_answer(answer, false); }

rt::Task<Result<std::shared_ptr<LibraryItemSources>>> library_item_sources(LibraryItemParts parts, bool cloud_saves,
                                                                           bool emulators) {
  const save_sync::SaveEngine* engine = parts.engine.get();
  if (!engine->open_cache) co_return err("Not authenticated");
  // One connection for the whole read: each item's image lookups and save
  // row would open the file again otherwise.
  PQ_CO_TRY(auto opened, engine->open_cache());
  PQ_CO_TRY(auto cache, cache_db::hold_cache_connection(std::move(opened)));
  auto sources = std::make_shared<LibraryItemSources>();
  LibraryItemSources& s = *sources;
  // The mirror is read and decoded on a thread of its own while the owned
  // list is, through a connection of its own (one is not used by two
  // threads at once).
  std::future<std::vector<save_sync::MirrorEntry>> mirror;
  try {
    cache_db::LocalCache apart = cache;
    apart.held.reset();
    mirror =
        std::async(std::launch::async, [apart = std::move(apart)] { return save_sync::load_mirror_entries(apart); });
  } catch (const std::system_error&) {
    // No thread to spare: read after the owned list instead.
  }

  std::map<std::string, SaveState> rows;
  if (cloud_saves)
    if (auto loaded = cache_db::load_save_states(cache); loaded.ok())
      for (auto& row : *loaded) rows.emplace(row.subject, std::move(row));

  for (auto& game : parts.forgotten->load()) s.forgotten.insert(std::move(game.key));
  for (auto& e : emulators::load_forgotten_emulators(emulators::host_of(parts.emulators).files))
    s.forgotten_roms.insert(std::move(e.slug));

  s.config_store = co_await rt::spawn_blocking(
      [] { return game_folders::game_config_store_entries(platform::WindowsEnvironment::process_default()).entries; });

  // The ratings file is read once for the whole list, not once an item.
  s.ratings = web_stores::get_library_ratings(*parts.local_stores);
  s.owned = save_sync::cached_owned_games_for_view(cache);
  s.mirror = mirror.valid() ? mirror.get() : save_sync::load_mirror_entries(cache);
  // Owned games install below one folder, asked for once.
  if (auto root = co_await parts.downloads->library_root(parts.features); root.ok())
    s.library = std::move(root).value();
  if (s.library) s.installed.emplace(*s.library);

  for (std::size_t m = 0; m < s.mirror.size(); ++m)
    if (emulators || s.mirror[m].source != records::LibrarySource::Emulator) s.external.push_back(m);

  // With cloud saves on, each item's save row, read (and made when missing)
  // in the list's order through the one connection.
  if (cloud_saves) {
    s.clouds.resize(s.size());
    for (std::size_t i = 0; i < s.owned.size(); ++i) {
      const records::OwnedGameShort& game = s.owned[i];
      const std::string key = LibraryItemSources::owned_key(game);
      if (!s.forgotten.contains(key))
        s.clouds[i] = cloud_view(cache, rows, key, std::nullopt, std::nullopt, LibraryItemSources::owned_game_id(game),
                                 std::nullopt);
    }
    for (std::size_t e = 0; e < s.external.size(); ++e) {
      const save_sync::MirrorEntry& entry = s.mirror[s.external[e]];
      const std::string key = s.external_key(entry);
      if (!s.external_forgotten(entry, key) && entry.remote)
        s.clouds[s.owned.size() + e] =
            cloud_view(cache, rows, key, entry.save_path, entry.file_prefix, std::nullopt, entry.remote);
    }
  }

  // The other launchers' images as shown, their local copies in one lookup.
  s.external_images.resize(s.external.size());
  std::vector<std::string*> images;
  for (std::size_t e = 0; e < s.external.size(); ++e) {
    const save_sync::MirrorEntry& entry = s.mirror[s.external[e]];
    ShownImages& shown = s.external_images[e];
    shown.cover = shown_url(entry.cover_url ? entry.cover_url : entry.remote ? entry.remote->cover_url : std::nullopt);
    if (entry.remote) {
      shown.hero = shown_url(entry.remote->hero_url);
      for (const auto& shot : entry.remote->screenshot_urls)
        if (auto url = shown_url(shot)) shown.screenshots.push_back(std::move(*url));
    }
    if (shown.cover) images.push_back(&*shown.cover);
    if (shown.hero) images.push_back(&*shown.hero);
    for (auto& shot : shown.screenshots) images.push_back(&shot);
  }
  media::resolve_media_urls(cache, images);

  // A watch that polls every folder it was refused counts as armed too.
  if (cloud_saves && engine->state && !parts.watch->armed())
    if (auto armed = parts.watch->refresh(*engine); !armed.ok())
      log::error(save_sync::kTarget, "[save_sync] could not watch the save folders: {}", armed.error());
  co_return sources;
}

rt::Task<Result<std::vector<LibraryItem>>> build_library_items(LibraryItemParts parts, bool cloud_saves,
                                                               bool emulators) {
  PQ_CO_TRY(auto sources, co_await library_item_sources(std::move(parts), cloud_saves, emulators));
  std::vector<LibraryItem> items(sources->size());
  for (std::size_t i = 0; i < items.size(); ++i) sources->make(i, items[i], true);
  co_return items;
}

}  // namespace pq::library_sync
