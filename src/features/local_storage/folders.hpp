#pragma once
// The games installed on this device and where: the owned games installed in
// the library folder and the other launchers' games the cache knows as
// installed here, without the games the user made this device forget, each
// only while its install folder exists.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache_db/db.hpp"
#include "cache_db/save_state.hpp"
#include "core/result.hpp"
#include "records/mirror_entry.hpp"
#include "records/owned_game.hpp"
#include "runtime/task.hpp"

namespace pq::api {
struct FeatureContext;
}
namespace pq::downloads {
class DownloadManager;
}
namespace pq::library {
class LibraryMedia;
}

namespace pq::local_storage {

struct GameFolder {
  // Another launcher's own figure for the install, when it gives one.
  std::optional<std::uint64_t> manifest_size;
  // Key of the install's size row: "pylora:<owned id>" or the mirror key.
  std::string size_key;
  // The library key (the save subject): "pylora:<owned id>" or
  // "external:<server id or mirror key>".
  std::string key;
  std::string title;
  std::filesystem::path install_path;
  // The game's save and state folders (never the install folder itself), in
  // path order without letter-case repeats.
  std::vector<std::filesystem::path> folders;
  std::optional<std::string> external_id;
  std::optional<std::string> game_id;
  std::optional<std::string> owned_game_id;
  std::optional<std::string> cover_url;
  std::optional<std::string> last_played;
  records::LibrarySource source = records::LibrarySource::Pylora;

  bool operator==(const GameFolder&) const = default;
};

// What the list is made of, as read from the signed-in account's cache. The
// owned games' image URLs are already resolved.
struct FolderSources {
  std::vector<records::OwnedGameShort> owned;  // most recently updated first
  std::vector<records::MirrorEntry> mirror;    // in key order
  std::vector<std::string> forgotten;
  std::vector<cache_db::SaveSyncRow> save_rows;
};

// Turns a stored image reference into what the web interface loads.
using MediaResolver = std::function<std::string(std::string_view)>;

// The list from its sources: owned games first, then external games, each in
// input order. `library_root` is the folder owned games are installed in
// (none: no owned game is listed).
std::vector<GameFolder> game_folders_from(const FolderSources& sources,
                                          const std::optional<std::filesystem::path>& library_root,
                                          const MediaResolver& resolve_media);

// The external game's save folders: its own save folder and, with a server
// record, the save and state folders of its save_sync row.
std::vector<std::filesystem::path> external_game_folders(const records::MirrorEntry& entry,
                                                         const std::vector<cache_db::SaveSyncRow>& rows);

// Reads the sources from the signed-in account's cache, which the caller
// opened once for its whole operation (open_account_cache); opens nothing
// itself. `media` outlives the call.
rt::Task<std::vector<GameFolder>> gather_game_folders(cache_db::LocalCache cache,
                                                      std::shared_ptr<api::FeatureContext> features,
                                                      std::shared_ptr<downloads::DownloadManager> downloads,
                                                      library::LibraryMedia& media);

// The library key of a mirror entry.
std::string external_subject(const records::MirrorEntry& entry);

}  // namespace pq::local_storage
