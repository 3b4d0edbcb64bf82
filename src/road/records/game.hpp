/*
 * Pairs plain structs with constexpr json_describe functions that give each member its JSON name
 * and say whether it may be null or missing. The codecs and binding shapes declared at the end are
 * for these types, and game.cpp holds their definitions. Member order in a description is part of
 * the format, because records also have an array form in which a value is known only by its place.
 * A new member therefore touches both the struct and its description, and where it is inserted
 * matters.
 */
#pragma once
// The store's description of a game and the small records around it:
// publisher, tags, languages, achievements, DLC and hardware requirements.
// A game and its achievements nest each other (an achievement may carry its
// whole game); only the reader's depth limit bounds how deep.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "core/uuid.hpp"
#include "json/codec.hpp"

namespace pq::records {

// The publisher or developer of a game.
struct Publisher {
  Uuid id;
  std::string name;
};

// Has the same two members as Publisher but stays a type of its own, so a tag cannot be passed
// where a publisher is expected.
struct LibraryGameTag {
  Uuid id;
  std::string name;
};

// One language a game is offered in, with what it covers.
struct GameLanguage {
  // The three flags start as false only in a freshly built object; the description requires each
  // of them in the JSON.
  std::string name;
  bool interface = false;
  bool subtitles = false;
  bool full_audio = false;
};

struct GameBasic {
  Uuid id;
  std::string title;
};

// One entry of the owned-games name list.
struct GameName {
  // Two ids travel in one entry: this one belongs to the entry, while game.id belongs to the
  // nested game.
  Uuid id;
  GameBasic game;
};

// The JSON texts are set in json_describe below, so a new enumerator needs a row there as well.
enum class DLCType { Dlc, Expansion, Bonus, Content, Bundle, Cosmetics };

// Holds no Game, so unlike achievements and requirements it never leads back into another game.
struct DLC {
  Uuid id;
  std::string title;
  std::string description;
  // A binary float, so most cent amounts are only approximated: 19.99 is held as about 19.9899998.
  // Compare prices with that in mind.
  float base_us_price = 0;
  std::optional<float> marketplace_price;
  std::string main_image;
  std::optional<std::string> icon;
  std::vector<std::string> media_path;
  std::string markdown_zip_path;
  Publisher publisher;
  DLCType dlc_type = DLCType::Dlc;
  std::optional<std::string> files_path;
};

enum class StorageType { Ssd, Hdd };

// Game names both types before they are complete, which std::vector permits for its element type.
// Both of them hold an optional Game by value and so need Game complete first, which fixes the
// order of the three structs.
struct Achievement;
struct GameRequirements;

// The id, title and main image are what the JSON must supply. The other members are optional,
// apart from description, which falls back to empty text, so code that reads a game has to test
// them before use.
struct Game {
  Uuid id;
  std::string title;
  std::string description;
  std::optional<std::string> tagline;
  std::optional<std::string> short_title;
  std::string main_image;
  std::optional<std::string> icon;
  // An empty price differs from a price of 0: the first says that no price was given, the second
  // is a value.
  std::optional<float> us_price;
  std::optional<float> marketplace_price;
  std::optional<std::string> markdown_zip_path;
  // Three states are possible here and in the other optional lists: no list given, an empty list,
  // and a filled one. In DLC the media list is required instead.
  std::optional<std::vector<std::string>> media_path;
  std::optional<Publisher> publisher;
  std::optional<Publisher> developer;
  std::optional<std::string> release_date;  // as the backend sent it
  std::optional<std::vector<LibraryGameTag>> tags;
  std::optional<std::vector<GameLanguage>> languages;
  std::optional<std::vector<GameRequirements>> game_requirements;
  // Has to stay a vector or some other indirection: an Achievement holds a Game by value, so
  // holding one directly here would give the type no finite size.
  std::optional<std::vector<Achievement>> achievements;
  std::optional<std::vector<DLC>> dlc;
};

// One achievement of a game or of a DLC, and whether and when the user
// unlocked it.
struct Achievement {
  Uuid id;
  std::optional<std::string> key;
  std::string title;
  std::string description;
  std::optional<std::string> icon_url;
  // Testing the optional itself only tells whether a value was given; a present false still tests
  // as true, so read the contained value.
  std::optional<bool> hidden;
  std::optional<std::string> tier;
  // No separate flag records the unlocking; this text is the only member that speaks of it.
  std::optional<std::string> unlocked_at;  // as the backend sent it
  // Each turn of the cycle adds three JSON levels: the game object, its achievements array and the
  // achievement object in it.
  std::optional<Game> game;
};

// Minimum and recommended hardware of a game; sizes in whole gigabytes.
struct GameRequirements {
  Uuid id;
  // A second way for games to nest, through game_requirements, beside the one through
  // achievements.
  std::optional<Game> game;
  // There is one storage type and one os for the whole record, while sizes, memory, processor and
  // graphics come in min and reco pairs.
  StorageType storage_type = StorageType::Ssd;
  std::int32_t min_storage_size = 0;
  std::int32_t min_ram = 0;
  std::string min_cpu;
  std::string min_gpu;
  std::int32_t reco_storage_size = 0;
  std::int32_t reco_ram = 0;
  std::string reco_cpu;
  std::string reco_gpu;
  std::string os;
};

// Shapes the web interface knows; nothing reads or writes them as JSON.
struct GameDetails {
  // Stricter than Game: price, description, media, archive path and publisher are plain members
  // here and cannot be empty optionals.
  Uuid id;
  std::string title;
  std::string description;
  float us_price = 0;
  std::optional<float> marketplace_price;
  std::string main_image;
  std::optional<std::string> icon;
  std::vector<std::string> media_path;
  std::string markdown_zip_path;
  Publisher publisher;
  std::optional<std::vector<GameRequirements>> game_requirements;
  std::optional<std::vector<Achievement>> achievements;
};

struct GameOwner {
  Uuid id;
  std::string pseudo;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> country;
};

// As in all these functions the return type is deduced, so the body must come before any code that
// uses it.
constexpr auto json_describe(json::Of<Publisher>) {
  using R = Publisher;
  return json::record<R>("Publisher", json::required("id", &R::id), json::required("name", &R::name));
}

constexpr auto json_describe(json::Of<LibraryGameTag>) {
  using R = LibraryGameTag;
  return json::record<R>("LibraryGameTag", json::required("id", &R::id), json::required("name", &R::name));
}

constexpr auto json_describe(json::Of<GameLanguage>) {
  using R = GameLanguage;
  return json::record<R>("GameLanguage", json::required("name", &R::name), json::required("interface", &R::interface),
                         json::required("subtitles", &R::subtitles), json::required("full_audio", &R::full_audio));
}

constexpr auto json_describe(json::Of<GameBasic>) {
  using R = GameBasic;
  return json::record<R>("GameBasic", json::required("id", &R::id), json::required("title", &R::title));
}

constexpr auto json_describe(json::Of<GameName>) {
  using R = GameName;
  return json::record<R>("GameName", json::required("id", &R::id), json::required("game", &R::game));
}

constexpr auto json_describe(json::Of<DLCType>) {
  // These texts are lower case, whereas those of StorageType are upper case.
  return json::unit_enum<DLCType>("DLCType", {{DLCType::Dlc, "dlc"},
                                              {DLCType::Expansion, "expansion"},
                                              {DLCType::Bonus, "bonus"},
                                              {DLCType::Content, "content"},
                                              {DLCType::Bundle, "bundle"},
                                              {DLCType::Cosmetics, "cosmetics"}});
}

constexpr auto json_describe(json::Of<DLC>) {
  using R = DLC;
  // The three optional members may be null but keep their places, even files_path at the very end,
  // so the array form has all twelve entries.
  return json::record<R>(
      "DLC", json::required("id", &R::id), json::required("title", &R::title),
      json::required("description", &R::description), json::required("base_us_price", &R::base_us_price),
      json::optional("marketplace_price", &R::marketplace_price), json::required("main_image", &R::main_image),
      json::optional("icon", &R::icon), json::required("media_path", &R::media_path),
      json::required("markdown_zip_path", &R::markdown_zip_path), json::required("publisher", &R::publisher),
      json::required("dlc_type", &R::dlc_type), json::optional("files_path", &R::files_path));
}

constexpr auto json_describe(json::Of<StorageType>) {
  return json::unit_enum<StorageType>("StorageType", {{StorageType::Ssd, "SSD"}, {StorageType::Hdd, "HDD"}});
}

// Every optional member of a game may also be left off the end of the array
// form; a missing description is the empty text.
constexpr auto json_describe(json::Of<Game>) {
  using R = Game;
  // The required main_image is sixth, so an array must reach at least that far, with description,
  // tagline and short_title filling places three to five. Only the thirteen members after it can
  // be cut from the end.
  return json::record<R>("Game", json::required("id", &R::id), json::required("title", &R::title),
                         json::defaulted("description", &R::description), json::defaulted("tagline", &R::tagline),
                         json::defaulted("short_title", &R::short_title), json::required("main_image", &R::main_image),
                         json::defaulted("icon", &R::icon), json::defaulted("us_price", &R::us_price),
                         json::defaulted("marketplace_price", &R::marketplace_price),
                         json::defaulted("markdown_zip_path", &R::markdown_zip_path),
                         json::defaulted("media_path", &R::media_path), json::defaulted("publisher", &R::publisher),
                         json::defaulted("developer", &R::developer), json::defaulted("release_date", &R::release_date),
                         json::defaulted("tags", &R::tags), json::defaulted("languages", &R::languages),
                         json::defaulted("game_requirements", &R::game_requirements),
                         json::defaulted("achievements", &R::achievements), json::defaulted("dlc", &R::dlc));
}

// `key` holds its place in the array form (it may be null); the members
// after `description` may be left off its end.
constexpr auto json_describe(json::Of<Achievement>) {
  using R = Achievement;
  // The shortest array form has four entries: id, key or null, title, description.
  return json::record<R>("Achievement", json::required("id", &R::id), json::optional("key", &R::key),
                         json::required("title", &R::title), json::required("description", &R::description),
                         json::defaulted("icon_url", &R::icon_url), json::defaulted("hidden", &R::hidden),
                         json::defaulted("tier", &R::tier), json::defaulted("unlocked_at", &R::unlocked_at),
                         json::defaulted("game", &R::game));
}

constexpr auto json_describe(json::Of<GameRequirements>) {
  using R = GameRequirements;
  // Nothing is defaulted, so the recommended values must be present just like the minimum ones;
  // only game may be null.
  return json::record<R>(
      "GameRequirements", json::required("id", &R::id), json::optional("game", &R::game),
      json::required("storage_type", &R::storage_type), json::required("min_storage_size", &R::min_storage_size),
      json::required("min_ram", &R::min_ram), json::required("min_cpu", &R::min_cpu),
      json::required("min_gpu", &R::min_gpu), json::required("reco_storage_size", &R::reco_storage_size),
      json::required("reco_ram", &R::reco_ram), json::required("reco_cpu", &R::reco_cpu),
      json::required("reco_gpu", &R::reco_gpu), json::required("os", &R::os));
}

constexpr auto json_describe(json::Of<GameDetails>) {
  using R = GameDetails;
  return json::record<R>(
      "GameDetails", json::required("id", &R::id), json::required("title", &R::title),
      json::required("description", &R::description), json::required("us_price", &R::us_price),
      json::optional("marketplace_price", &R::marketplace_price), json::required("main_image", &R::main_image),
      json::optional("icon", &R::icon), json::required("media_path", &R::media_path),
      json::required("markdown_zip_path", &R::markdown_zip_path), json::required("publisher", &R::publisher),
      json::defaulted("game_requirements", &R::game_requirements), json::defaulted("achievements", &R::achievements));
}

constexpr auto json_describe(json::Of<GameOwner>) {
  using R = GameOwner;
  // name and country may be null; the other three must be given.
  return json::record<R>("GameOwner", json::required("id", &R::id), json::required("pseudo", &R::pseudo),
                         json::required("email", &R::email), json::optional("name", &R::name),
                         json::optional("country", &R::country));
}

}  // namespace pq::records

// Each line here has its DEFINE partner in game.cpp, and the shape list below repeats the same
// eleven types.
PQ_JSON_DECLARE_CODEC(pq::records::Publisher);
PQ_JSON_DECLARE_CODEC(pq::records::LibraryGameTag);
PQ_JSON_DECLARE_CODEC(pq::records::GameLanguage);
PQ_JSON_DECLARE_CODEC(pq::records::GameBasic);
PQ_JSON_DECLARE_CODEC(pq::records::GameName);
PQ_JSON_DECLARE_CODEC(pq::records::DLCType);
PQ_JSON_DECLARE_CODEC(pq::records::DLC);
PQ_JSON_DECLARE_CODEC(pq::records::StorageType);
PQ_JSON_DECLARE_CODEC(pq::records::Game);
PQ_JSON_DECLARE_CODEC(pq::records::Achievement);
PQ_JSON_DECLARE_CODEC(pq::records::GameRequirements);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::Publisher);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::LibraryGameTag);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::GameLanguage);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::GameBasic);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::GameName);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::DLCType);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::DLC);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::StorageType);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::Game);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::Achievement);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::GameRequirements);
