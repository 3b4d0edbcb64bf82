/*
 * Builds the list of installed games from the cached records and checks it against the disk.
 * gather_game_folders collects the inputs, which are four cache reads and the library root, then
 * passes them to game_folders_from, which reads no cache but does test each install folder. Owned
 * games and mirror entries go through two separate loops with the same conditions: marked as
 * installed, not forgotten, folder present. Both loops compare the library key they build with the
 * forgotten list, so changing a key's form brings forgotten games back.
 */
#include "local_storage/folders.hpp"

#include <algorithm>

#include "api/feature_context.hpp"
#include "cache_db/external_games.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "core/fs.hpp"
#include "core/ordering.hpp"
#include "downloads/files.hpp"
#include "downloads/manager.hpp"
#include "library/media.hpp"
#include "library/owned_library.hpp"

namespace pq::local_storage {

namespace fs = std::filesystem;

namespace {

// An absent key and a JSON null look the same to callers. The pointer leads into `object` and
// holds only while that object lives unchanged.
const json::Value* member(const json::Object& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() || it->second.is_null() ? nullptr : &it->second;
}

// Only an unsigned integer counts. A negative number, a fraction or text gives nullopt, so an
// unusable figure never appears as a size of 0.
std::optional<std::uint64_t> size_member(const json::Object& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v || !v->is_number() || v->as_number().type != json::Number::Type::U64) return std::nullopt;
  return v->as_number().u;
}

const json::Value* remote_record(const records::MirrorEntry& entry) {
  const json::Value* remote = member(entry.other, "remote");
  return remote && remote->is_object() ? remote : nullptr;
}

bool contains(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Turns empty text into nullopt, so that a plain test of the optional is enough to move on to the
// next fallback.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

// The server's id wins over the local key: an entry with key "abc" and remote id "77" gives
// "external:77", and without a remote id "external:abc".
std::string external_subject(const records::MirrorEntry& entry) {
  if (auto id = json::text_member(remote_record(entry), "id")) return "external:" + *id;
  return "external:" + entry.key;
}

std::vector<fs::path> external_game_folders(const records::MirrorEntry& entry,
                                            const std::vector<cache_db::SaveSyncRow>& rows) {
  std::vector<std::string> texts;
  if (auto save = json::text_member(entry.other, "save_path"); save && !save->empty()) texts.push_back(*save);
  if (remote_record(entry)) {
    const std::string subject = external_subject(entry);
    // The first row with this subject is the only one used; the break ends the search even when
    // both its paths are empty.
    for (const auto& row : rows) {
      if (row.subject != subject) continue;
      if (row.save_path && !row.save_path->empty()) texts.push_back(*row.save_path);
      if (row.state_path && !row.state_path->empty()) texts.push_back(*row.state_path);
      break;
    }
  }
  // unique drops only neighbours, so the sort has to use the same comparison. Being stable, it
  // keeps the text added first when two differ only in letter case, and the entry's own save_path
  // was added before the row's.
  std::stable_sort(texts.begin(), texts.end(),
                   [](const std::string& a, const std::string& b) { return compare_lowercase(a, b) < 0; });
  texts.erase(std::unique(texts.begin(), texts.end(),
                          [](const std::string& a, const std::string& b) { return compare_lowercase(a, b) == 0; }),
              texts.end());
  return {texts.begin(), texts.end()};
}

std::vector<GameFolder> game_folders_from(const FolderSources& sources, const std::optional<fs::path>& library_root,
                                          const MediaResolver& resolve_media) {
  std::vector<GameFolder> out;
  for (const auto& owned : sources.owned) {
    if (!owned.installed || !library_root) continue;
    const std::string key = "pylora:" + owned.id.to_string();
    if (contains(sources.forgotten, key)) continue;
    const std::string game_id = cache_db::owned_entry_game_id(owned);
    auto folder = downloads::install_folder(*library_root, game_id);
    // An id the download manager refuses and a folder that is gone both just leave the game out;
    // neither fails the list.
    if (!folder.ok() || !is_existing_folder(*folder)) continue;
    GameFolder g;
    g.size_key = key;
    g.key = key;
    g.title = owned.game.title;
    g.install_path = *folder;
    g.game_id = game_id;
    g.owned_game_id = owned.id.to_string();
    if (!owned.game.main_image.empty())
      g.cover_url = owned.game.main_image;
    else
      g.cover_url = non_empty(owned.game.icon);
    g.last_played = owned.last_played;
    g.source = records::LibrarySource::Pylora;
    out.push_back(std::move(g));
  }
  for (const auto& entry : sources.mirror) {
    if (!entry.installed_here || entry.source == records::LibrarySource::Emulator) continue;
    const std::string key = external_subject(entry);
    if (contains(sources.forgotten, key)) continue;
    if (!entry.install_path || entry.install_path->empty() || !is_existing_folder(*entry.install_path)) continue;
    const json::Value* remote = remote_record(entry);
    GameFolder g;
    g.manifest_size = size_member(entry.other, "declared_size");
    // The two keys can differ here, unlike for owned games: with mirror key "abc" and server id
    // "77" the size row is under "abc" and the library key is "external:77".
    g.size_key = entry.key;
    g.key = key;
    g.title = json::text_member(entry.other, "title").value_or("");
    g.install_path = *entry.install_path;
    g.folders = external_game_folders(entry, sources.save_rows);
    g.external_id = json::text_member(entry.other, "external_id");
    auto cover = non_empty(json::text_member(entry.other, "cover_url"));
    if (!cover) cover = non_empty(json::text_member(remote, "cover_url"));
    // Only the chosen cover is resolved. If that gives empty text the game has no cover; the
    // server record's cover is not tried afterwards. The test of resolve_media matters because
    // calling an empty std::function throws.
    if (cover && resolve_media) cover = non_empty(resolve_media(*cover));
    g.cover_url = cover;
    g.last_played = json::text_member(remote, "last_played_at");
    g.source = entry.source;
    out.push_back(std::move(g));
  }
  return out;
}

rt::Task<std::vector<GameFolder>> gather_game_folders(cache_db::LocalCache cache,
                                                      std::shared_ptr<api::FeatureContext> features,
                                                      std::shared_ptr<downloads::DownloadManager> downloads,
                                                      library::LibraryMedia& media) {
  FolderSources sources;
  // A read that fails counts as an empty list here and for the owned games and save rows, so one
  // unreadable table does not stop the others from being used.
  sources.forgotten = cache_db::load_removed_external_games(cache).value_or({});
  sources.owned = library::load_cached_library(media, cache).value_or({});
  sources.mirror = cache_db::load_external_games(cache);
  sources.save_rows = cache_db::load_save_states(cache).value_or({});
  std::optional<fs::path> root;
  if (downloads) {
    // Without a manager, or when it gives no root, `root` stays unset: the owned games drop out
    // and the external ones are still listed.
    auto r = co_await downloads->library_root(features);
    if (r.ok()) root = *r;
  }
  // Holds references to this coroutine's own `cache` and to `media`, which is fine because
  // game_folders_from uses it before the frame ends and does not suspend.
  auto resolve = [&media, &cache](std::string_view url) { return media.resolve_media_url(cache, url); };
  co_return game_folders_from(sources, root, resolve);
}

}  // namespace pq::local_storage
