#pragma once
// Owned games as the library list shows them and with their full details,
// the owned DLC, and the listable DLC of the owned games.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "core/time.hpp"
#include "records/game.hpp"
#include "records/game_update.hpp"

namespace pq::records {

// One friend of the signed-in user and that friend's relation to the game.
struct GameFriendEntry {
  Uuid id;
  std::string pseudo;
  std::optional<std::string> avatar_url;
  std::string status;  // as the backend reports it, e.g. "wishlisted"
  std::optional<std::int32_t> hours_played;
};

// The body cap of the backend's lists of every owned game (the library's
// list, its full records, the picker's), in place of the client's 64 MiB:
// they grow with the library, some 2.7 kB a game in the list, so a library
// of 50,000 games answers about 137 MB. Room for twice that many games, or
// records twice as long.
inline constexpr std::size_t kOwnedListAnswerBytes = std::size_t{512} << 20;

// One owned game as the library list shows it. `last_played` and
// `created_at` are the backend's texts, passed through unparsed.
struct OwnedGameShort {
  Uuid id;
  bool installed = false;
  Game game;
  std::optional<Uuid> game_id;
  std::optional<std::int32_t> hours;
  std::optional<std::string> last_played;
  std::optional<std::string> created_at;
  std::optional<std::string> purchase_type;
  std::optional<bool> resale_eligible;
  std::optional<bool> has_update_available;
  std::optional<std::vector<LibraryGameTag>> tags;
  std::optional<Publisher> publisher;
  std::optional<std::vector<GameFriendEntry>> friends;
  std::optional<GameUpdate> installed_version;
  std::optional<std::vector<GameUpdate>> game_updates;
  std::optional<bool> is_favorite;
};

// One owned DLC. `dlc_id` is kept as the text it was given.
struct OwnedDLC {
  Uuid id;
  bool installed = false;
  bool enabled = false;
  std::int32_t hours = 0;
  std::optional<UtcTime> last_played;
  std::string dlc_id;
  std::optional<bool> resale_eligible;
  std::optional<GameUpdate> installed_version;
  std::optional<std::vector<GameUpdate>> game_updates;
};

// One owned game with its full details. Unlike the list entry, its
// `last_played` is a timestamp, normalised to UTC.
struct OwnedGame {
  Uuid id;
  bool installed = false;
  std::int32_t hours = 0;
  std::optional<UtcTime> last_played;
  Game game;
  std::optional<std::vector<Achievement>> completed_achievements;
  std::optional<std::vector<DlcAchievements>> dlc_achievements;
  std::optional<GameUpdate> installed_version;
  std::optional<std::vector<GameUpdate>> game_updates;
  std::optional<std::vector<OwnedDLC>> owned_dlc;
  std::optional<bool> is_favorite;
  std::optional<std::string> created_at;
  std::optional<std::string> purchase_type;
  std::optional<bool> resale_eligible;
  std::optional<std::string> public_verification;
};

// The answer of both DLC switches: the flags after the change.
struct OwnedDLCUpdate {
  Uuid id;
  bool installed = false;
  bool enabled = false;
};

struct SetDlcEnabledBody {
  bool enabled = false;
};

struct SetDlcInstalledBody {
  bool installed = false;
};

struct ListableDlcEntry {
  Uuid owned_dlc_id;
  Uuid dlc_id;
  std::string title;
  DLCType dlc_type = DLCType::Dlc;
  std::string main_image;
  float base_us_price = 0;
  std::optional<Publisher> publisher;
  bool installed = false;
  std::optional<bool> resale_eligible;
};

struct ListableDlcGame {
  Uuid game_id;
  std::string title;
  std::string main_image;
  std::vector<ListableDlcEntry> owned_dlcs;
};

constexpr auto json_describe(json::Of<GameFriendEntry>) {
  using R = GameFriendEntry;
  return json::record<R>("GameFriendEntry", json::required("id", &R::id), json::required("pseudo", &R::pseudo),
                         json::defaulted("avatar_url", &R::avatar_url), json::required("status", &R::status),
                         json::optional("hours_played", &R::hours_played));
}

// Members that may be left off the end of the array form are `defaulted`;
// `is_favorite` may be null but holds its place.
constexpr auto json_describe(json::Of<OwnedGameShort>) {
  using R = OwnedGameShort;
  return json::record<R>(
      "OwnedGameShort", json::required("id", &R::id), json::required("installed", &R::installed),
      json::required("game", &R::game), json::defaulted("game_id", &R::game_id), json::defaulted("hours", &R::hours),
      json::defaulted("last_played", &R::last_played), json::defaulted("created_at", &R::created_at),
      json::defaulted("purchase_type", &R::purchase_type), json::defaulted("resale_eligible", &R::resale_eligible),
      json::defaulted("has_update_available", &R::has_update_available), json::defaulted("tags", &R::tags),
      json::defaulted("publisher", &R::publisher), json::defaulted("friends", &R::friends),
      json::defaulted("installed_version", &R::installed_version), json::defaulted("game_updates", &R::game_updates),
      json::optional("is_favorite", &R::is_favorite));
}

constexpr auto json_describe(json::Of<OwnedDLC>) {
  using R = OwnedDLC;
  return json::record<R>("OwnedDLC", json::required("id", &R::id), json::required("installed", &R::installed),
                         json::required("enabled", &R::enabled), json::required("hours", &R::hours),
                         json::optional("last_played", &R::last_played), json::required("dlc_id", &R::dlc_id),
                         json::defaulted("resale_eligible", &R::resale_eligible),
                         json::defaulted("installed_version", &R::installed_version),
                         json::defaulted("game_updates", &R::game_updates));
}

constexpr auto json_describe(json::Of<OwnedGame>) {
  using R = OwnedGame;
  return json::record<R>(
      "OwnedGame", json::required("id", &R::id), json::required("installed", &R::installed),
      json::required("hours", &R::hours), json::optional("last_played", &R::last_played),
      json::required("game", &R::game), json::defaulted("completed_achievements", &R::completed_achievements),
      json::defaulted("dlc_achievements", &R::dlc_achievements),
      json::defaulted("installed_version", &R::installed_version), json::defaulted("game_updates", &R::game_updates),
      json::defaulted("owned_dlc", &R::owned_dlc), json::defaulted("is_favorite", &R::is_favorite),
      json::defaulted("created_at", &R::created_at), json::defaulted("purchase_type", &R::purchase_type),
      json::defaulted("resale_eligible", &R::resale_eligible),
      json::defaulted("public_verification", &R::public_verification)
          .doc(" `verified` once a published checkpoint covers this license; otherwise `pending`."));
}

constexpr auto json_describe(json::Of<OwnedDLCUpdate>) {
  using R = OwnedDLCUpdate;
  return json::record<R>("OwnedDLCUpdate", json::required("id", &R::id), json::required("installed", &R::installed),
                         json::required("enabled", &R::enabled));
}

constexpr auto json_describe(json::Of<SetDlcEnabledBody>) {
  using R = SetDlcEnabledBody;
  return json::record<R>("SetDlcEnabledBody", json::required("enabled", &R::enabled));
}

constexpr auto json_describe(json::Of<SetDlcInstalledBody>) {
  using R = SetDlcInstalledBody;
  return json::record<R>("SetDlcInstalledBody", json::required("installed", &R::installed));
}

constexpr auto json_describe(json::Of<ListableDlcEntry>) {
  using R = ListableDlcEntry;
  return json::record<R>("ListableDlcEntry", json::required("owned_dlc_id", &R::owned_dlc_id),
                         json::required("dlc_id", &R::dlc_id), json::required("title", &R::title),
                         json::required("dlc_type", &R::dlc_type), json::required("main_image", &R::main_image),
                         json::required("base_us_price", &R::base_us_price), json::optional("publisher", &R::publisher),
                         json::required("installed", &R::installed),
                         json::defaulted("resale_eligible", &R::resale_eligible));
}

constexpr auto json_describe(json::Of<ListableDlcGame>) {
  using R = ListableDlcGame;
  return json::record<R>("ListableDlcGame", json::required("game_id", &R::game_id), json::required("title", &R::title),
                         json::required("main_image", &R::main_image), json::required("owned_dlcs", &R::owned_dlcs));
}

// The cache keeps a list entry as its value form with `friends` emptied:
// an entry read back from the cache always has an empty friends list.
json::Value owned_game_short_cache_value(const OwnedGameShort& entry);

}  // namespace pq::records

PQ_JSON_DECLARE_CODEC(pq::records::GameFriendEntry);
PQ_JSON_DECLARE_CODEC(pq::records::OwnedGameShort);
PQ_JSON_DECLARE_CODEC(pq::records::OwnedDLC);
PQ_JSON_DECLARE_CODEC(pq::records::OwnedGame);
PQ_JSON_DECLARE_CODEC(pq::records::OwnedDLCUpdate);
PQ_JSON_DECLARE_CODEC(pq::records::SetDlcEnabledBody);
PQ_JSON_DECLARE_CODEC(pq::records::SetDlcInstalledBody);
PQ_JSON_DECLARE_CODEC(pq::records::ListableDlcEntry);
PQ_JSON_DECLARE_CODEC(pq::records::ListableDlcGame);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::GameFriendEntry);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::OwnedGameShort);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::OwnedDLC);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::OwnedGame);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::OwnedDLCUpdate);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::ListableDlcEntry);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::ListableDlcGame);
