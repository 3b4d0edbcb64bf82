// Decoding a list of 5,000 owned-game list entries from JSON text: our
// record reader against a general parser followed by conversion into the
// same structs (the same UUID and timestamp parsing on both sides). Two
// references: nlohmann-json, and simdjson's DOM (the strongest). The
// *OverSimdjson and *OverNlohmann benchmarks run ours and the reference in
// alternating pairs; goal: ours_over_reference at most 1.0 against simdjson.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "../side_by_side.hpp"
#include "records/owned_game.hpp"

namespace bench {

using namespace pq;
using namespace pq::records;
using nlohmann::json;

// The conversion written against the general parser: required members
// throw when missing, optional ones accept a missing key or null.
void get(const json& j, std::string& out) { out = j.get<std::string>(); }
// The library checks the JSON type here: a string where a bool is wanted throws, and so ends the
// whole decode.
void get(const json& j, bool& out) { out = j.get<bool>(); }
void get(const json& j, std::int32_t& out) { out = j.get<std::int32_t>(); }
void get(const json& j, float& out) { out = j.get<float>(); }
// get_ref lends the string held in the tree without copying it, and throws when the value is not a
// string. A text that parse_uuid refuses becomes an exception, so *r is read only after ok().
void get(const json& j, Uuid& out) {
  auto r = parse_uuid(j.get_ref<const std::string&>());
  if (!r.ok()) throw std::runtime_error(r.error());
  out = *r;
}
void get(const json& j, UtcTime& out) {
  auto r = parse_rfc3339(j.get_ref<const std::string&>());
  if (!r.ok()) throw std::runtime_error(r.error());
  out = *r;
}
void get(const json& j, VersionStatus& out) {
  // The position in this table becomes the enum value through the cast below, so the order must
  // match the declaration of VersionStatus: "draft" is found at 4 and becomes the enumerator with
  // value 4. The match is exact, case included.
  static const char* names[] = {"stable", "beta", "alpha", "deprecated", "draft", "scheduled", "published"};
  const std::string& s = j.get_ref<const std::string&>();
  for (int i = 0; i < 7; ++i)
    if (s == names[i]) {
      out = static_cast<VersionStatus>(i);
      return;
    }
  throw std::runtime_error("unknown variant");
}
void get(const json& j, DLCType& out) {
  // Same scheme as for VersionStatus: "bonus" is found at 2 and becomes the DLCType with value 2.
  // The loop bound 6 has to follow the table when a name is added.
  static const char* names[] = {"dlc", "expansion", "bonus", "content", "bundle", "cosmetics"};
  const std::string& s = j.get_ref<const std::string&>();
  for (int i = 0; i < 6; ++i)
    if (s == names[i]) {
      out = static_cast<DLCType>(i);
      return;
    }
  throw std::runtime_error("unknown variant");
}
// The enumerators are named outright here, so their order does not matter; "ssd" in lower case
// throws.
void get(const json& j, StorageType& out) {
  const std::string& s = j.get_ref<const std::string&>();
  if (s == "SSD") {
    out = StorageType::Ssd;
  } else if (s == "HDD") {
    out = StorageType::Hdd;
  } else {
    throw std::runtime_error("unknown variant");
  }
}
// These declarations must stand before the templates below. A template finds a later overload only
// through the namespaces of its argument types, which are the library's and pq::records, not
// bench; without them a call such as req on a Publisher would not find its converter.
void get(const json& j, Publisher& out);
void get(const json& j, LibraryGameTag& out);
void get(const json& j, GameLanguage& out);
void get(const json& j, GameRequirements& out);
void get(const json& j, Achievement& out);
void get(const json& j, DLC& out);
void get(const json& j, Game& out);
void get(const json& j, GameUpdate& out);
void get(const json& j, GameFriendEntry& out);
void get(const json& j, OwnedGameShort& out);

// Fills the list in place: emplace_back returns the new element and the matching overload writes
// into it. An empty array gives an empty vector. It stands above req and opt so that both can find
// it for members such as tags.
template <class T>
void get(const json& j, std::vector<T>& out) {
  // Iterating the general tree also works on an object, giving its values, and on a single scalar,
  // so without this check such input would pass as a list.
  if (!j.is_array()) throw std::runtime_error("expected a sequence");
  out.clear();
  out.reserve(j.size());
  for (const json& e : j) get(e, out.emplace_back());
}
template <class T>
void req(const json& j, const char* key, T& out) {
  get(j.at(key), out);
}
// A missing key and an explicit null both end as nullopt, and reset also drops a value that out
// held before. An empty array is different: "tags":[] gives an engaged optional with an empty
// vector.
template <class T>
void opt(const json& j, const char* key, std::optional<T>& out) {
  // find returns end() when j is not an object, so opt alone accepts such a value. Every record
  // here also has a req member, whose at() throws.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    out.reset();
    return;
  }
  get(*it, out.emplace());
}

// The record converters look members up by name, so the order of keys in the text does not matter
// and unknown keys are ignored. The first member that fails throws, and the ones after it are not
// read.
void get(const json& j, Publisher& out) {
  req(j, "id", out.id);
  req(j, "name", out.name);
}
void get(const json& j, LibraryGameTag& out) {
  req(j, "id", out.id);
  req(j, "name", out.name);
}
void get(const json& j, GameLanguage& out) {
  req(j, "name", out.name);
  req(j, "interface", out.interface);
  req(j, "subtitles", out.subtitles);
  req(j, "full_audio", out.full_audio);
}
void get(const json& j, GameRequirements& out) {
  req(j, "id", out.id);
  opt(j, "game", out.game);
  req(j, "storage_type", out.storage_type);
  req(j, "min_storage_size", out.min_storage_size);
  req(j, "min_ram", out.min_ram);
  req(j, "min_cpu", out.min_cpu);
  req(j, "min_gpu", out.min_gpu);
  req(j, "reco_storage_size", out.reco_storage_size);
  req(j, "reco_ram", out.reco_ram);
  req(j, "reco_cpu", out.reco_cpu);
  req(j, "reco_gpu", out.reco_gpu);
  req(j, "os", out.os);
}
void get(const json& j, Achievement& out) {
  req(j, "id", out.id);
  opt(j, "key", out.key);
  req(j, "title", out.title);
  req(j, "description", out.description);
  opt(j, "icon_url", out.icon_url);
  opt(j, "hidden", out.hidden);
  opt(j, "tier", out.tier);
  opt(j, "unlocked_at", out.unlocked_at);
  opt(j, "game", out.game);
}
// A nested record goes back through the same overload set: publisher reaches the Publisher
// converter by way of req, dlc_type the name table above.
void get(const json& j, DLC& out) {
  req(j, "id", out.id);
  req(j, "title", out.title);
  req(j, "description", out.description);
  req(j, "base_us_price", out.base_us_price);
  opt(j, "marketplace_price", out.marketplace_price);
  req(j, "main_image", out.main_image);
  opt(j, "icon", out.icon);
  req(j, "media_path", out.media_path);
  req(j, "markdown_zip_path", out.markdown_zip_path);
  req(j, "publisher", out.publisher);
  req(j, "dlc_type", out.dlc_type);
  opt(j, "files_path", out.files_path);
}
void get(const json& j, Game& out) {
  req(j, "id", out.id);
  req(j, "title", out.title);
  // description is not an optional in the struct, so opt does not fit: a missing key leaves the
  // field as it was constructed, while a null reaches the string overload and throws.
  if (auto it = j.find("description"); it != j.end()) get(*it, out.description);
  opt(j, "tagline", out.tagline);
  opt(j, "short_title", out.short_title);
  req(j, "main_image", out.main_image);
  opt(j, "icon", out.icon);
  opt(j, "us_price", out.us_price);
  opt(j, "marketplace_price", out.marketplace_price);
  opt(j, "markdown_zip_path", out.markdown_zip_path);
  opt(j, "media_path", out.media_path);
  opt(j, "publisher", out.publisher);
  opt(j, "developer", out.developer);
  opt(j, "release_date", out.release_date);
  // Three layers run here: opt decides whether there is a list, the vector template walks it, and
  // the LibraryGameTag converter fills each element.
  opt(j, "tags", out.tags);
  opt(j, "languages", out.languages);
  opt(j, "game_requirements", out.game_requirements);
  opt(j, "achievements", out.achievements);
  opt(j, "dlc", out.dlc);
}
void get(const json& j, GameUpdate& out) {
  req(j, "id", out.id);
  opt(j, "game", out.game);
  req(j, "date", out.date);
  req(j, "version", out.version);
  req(j, "status", out.status);
  req(j, "markdown_zip_path", out.markdown_zip_path);
  // Like description in Game: either key may be absent, but null is refused.
  if (auto it = j.find("changelog"); it != j.end()) get(*it, out.changelog);
  if (auto it = j.find("changelog_url"); it != j.end()) get(*it, out.changelog_url);
}
void get(const json& j, GameFriendEntry& out) {
  req(j, "id", out.id);
  req(j, "pseudo", out.pseudo);
  opt(j, "avatar_url", out.avatar_url);
  req(j, "status", out.status);
  opt(j, "hours_played", out.hours_played);
}
// The element type of the whole list. From here the conversion descends into the game, its tags
// and languages, the friends and the updates.
void get(const json& j, OwnedGameShort& out) {
  req(j, "id", out.id);
  req(j, "installed", out.installed);
  req(j, "game", out.game);
  opt(j, "game_id", out.game_id);
  opt(j, "hours", out.hours);
  opt(j, "last_played", out.last_played);
  opt(j, "created_at", out.created_at);
  opt(j, "purchase_type", out.purchase_type);
  opt(j, "resale_eligible", out.resale_eligible);
  opt(j, "has_update_available", out.has_update_available);
  opt(j, "tags", out.tags);
  opt(j, "publisher", out.publisher);
  opt(j, "friends", out.friends);
  opt(j, "installed_version", out.installed_version);
  opt(j, "game_updates", out.game_updates);
  opt(j, "is_favorite", out.is_favorite);
}

// The same conversion written against simdjson's DOM.
namespace simd {

using Element = simdjson::dom::element;

// Turns the library's error code into the same exception type the other conversion throws. The
// callers test the code as a condition, which works because SUCCESS is zero.
[[noreturn]] void fail(simdjson::error_code e) { throw std::runtime_error(simdjson::error_message(e)); }
// The view points into the parser's own buffer and dies with the parser's next parse, so whoever
// keeps the text has to copy it.
std::string_view text(Element j) {
  std::string_view v;
  if (auto e = j.get_string().get(v)) fail(e);
  return v;
}
// The assignment copies the characters, which lets the record outlive the parser.
void get(Element j, std::string& out) { out = text(j); }
void get(Element j, bool& out) {
  if (auto e = j.get_bool().get(out)) fail(e);
}
// The DOM hands out 64-bit integers, so the range is checked before narrowing: 2147483647 passes,
// 2147483648 throws instead of wrapping.
void get(Element j, std::int32_t& out) {
  std::int64_t v = 0;
  if (auto e = j.get_int64().get(v)) fail(e);
  if (v < INT32_MIN || v > INT32_MAX) throw std::runtime_error("out of range");
  out = static_cast<std::int32_t>(v);
}
// get_double also accepts a number written without a fraction, such as 12. The value is then
// rounded to the nearest float.
void get(Element j, float& out) {
  double v = 0;
  if (auto e = j.get_double().get(v)) fail(e);
  out = static_cast<float>(v);
}
void get(Element j, Uuid& out) {
  auto r = parse_uuid(std::string(text(j)));
  if (!r.ok()) throw std::runtime_error(r.error());
  out = *r;
}
void get(Element j, UtcTime& out) {
  auto r = parse_rfc3339(std::string(text(j)));
  if (!r.ok()) throw std::runtime_error(r.error());
  out = *r;
}
// A second copy of the name table, under the same rule: position equals enum value. A new status
// has to be added in both tables and both loop bounds.
void get(Element j, VersionStatus& out) {
  static const char* names[] = {"stable", "beta", "alpha", "deprecated", "draft", "scheduled", "published"};
  const std::string_view s = text(j);
  for (int i = 0; i < 7; ++i)
    if (s == names[i]) {
      out = static_cast<VersionStatus>(i);
      return;
    }
  throw std::runtime_error("unknown variant");
}
// Must stay equal to the DLCType table of the other conversion, in names and in order.
void get(Element j, DLCType& out) {
  static const char* names[] = {"dlc", "expansion", "bonus", "content", "bundle", "cosmetics"};
  const std::string_view s = text(j);
  for (int i = 0; i < 6; ++i)
    if (s == names[i]) {
      out = static_cast<DLCType>(i);
      return;
    }
  throw std::runtime_error("unknown variant");
}
void get(Element j, StorageType& out) {
  const std::string_view s = text(j);
  if (s == "SSD") {
    out = StorageType::Ssd;
  } else if (s == "HDD") {
    out = StorageType::Hdd;
  } else {
    throw std::runtime_error("unknown variant");
  }
}
// Declared ahead for the same reason as the set outside this namespace. The names here also hide
// the outer get overloads, so a type left out would not fall back to them. Element is passed by
// value because it is a small handle into the parser's document, not the data itself.
void get(Element j, Publisher& out);
void get(Element j, LibraryGameTag& out);
void get(Element j, GameLanguage& out);
void get(Element j, GameRequirements& out);
void get(Element j, Achievement& out);
void get(Element j, DLC& out);
void get(Element j, Game& out);
void get(Element j, GameUpdate& out);
void get(Element j, GameFriendEntry& out);
void get(Element j, OwnedGameShort& out);

template <class T>
void get(Element j, std::vector<T>& out) {
  // get_array reports an error for anything that is not an array, which takes the place of the
  // is_array check on the other side.
  simdjson::dom::array a;
  if (auto e = j.get_array().get(a)) fail(e);
  out.clear();
  // The library caps the size it reports for very large arrays. It serves only to reserve memory
  // here, so a capped count would cost regrowth and lose no elements.
  out.reserve(a.size());
  for (Element e : a) get(e, out.emplace_back());
}
// A member, or none when it is missing.
std::optional<Element> member(Element j, const char* key) {
  // A value that is not an object throws here; nullopt is kept for a key that is not there.
  simdjson::dom::object o;
  if (auto e = j.get_object().get(o)) fail(e);
  Element v;
  // The lookup walks the object's fields from the start until the key matches, so every req and
  // opt costs a scan that grows with the key's position in the text.
  if (o[key].get(v) != simdjson::SUCCESS) return std::nullopt;
  return v;
}
// The exception names the key, as in "missing id". A null counts as present and goes on to get,
// whose type check throws for strings and numbers.
template <class T>
void req(Element j, const char* key, T& out) {
  auto v = member(j, key);
  if (!v) throw std::runtime_error(std::string("missing ") + key);
  get(*v, out);
}
// Treats missing and null alike, as the other opt does; the two have to agree for both conversions
// to give the same records.
template <class T>
void opt(Element j, const char* key, std::optional<T>& out) {
  auto v = member(j, key);
  if (!v || v->is_null()) {
    out.reset();
    return;
  }
  get(*v, out.emplace());
}

// From here on the converters mirror the ones above member for member. A field added to one set
// belongs in the other too, with the same choice of req or opt, or the two references do different
// work.
void get(Element j, Publisher& out) {
  req(j, "id", out.id);
  req(j, "name", out.name);
}
void get(Element j, LibraryGameTag& out) {
  req(j, "id", out.id);
  req(j, "name", out.name);
}
void get(Element j, GameLanguage& out) {
  req(j, "name", out.name);
  req(j, "interface", out.interface);
  req(j, "subtitles", out.subtitles);
  req(j, "full_audio", out.full_audio);
}
void get(Element j, GameRequirements& out) {
  req(j, "id", out.id);
  opt(j, "game", out.game);
  req(j, "storage_type", out.storage_type);
  req(j, "min_storage_size", out.min_storage_size);
  req(j, "min_ram", out.min_ram);
  req(j, "min_cpu", out.min_cpu);
  req(j, "min_gpu", out.min_gpu);
  req(j, "reco_storage_size", out.reco_storage_size);
  req(j, "reco_ram", out.reco_ram);
  req(j, "reco_cpu", out.reco_cpu);
  req(j, "reco_gpu", out.reco_gpu);
  req(j, "os", out.os);
}
void get(Element j, Achievement& out) {
  req(j, "id", out.id);
  opt(j, "key", out.key);
  req(j, "title", out.title);
  req(j, "description", out.description);
  opt(j, "icon_url", out.icon_url);
  opt(j, "hidden", out.hidden);
  opt(j, "tier", out.tier);
  opt(j, "unlocked_at", out.unlocked_at);
  opt(j, "game", out.game);
}
void get(Element j, DLC& out) {
  req(j, "id", out.id);
  req(j, "title", out.title);
  req(j, "description", out.description);
  req(j, "base_us_price", out.base_us_price);
  opt(j, "marketplace_price", out.marketplace_price);
  req(j, "main_image", out.main_image);
  opt(j, "icon", out.icon);
  req(j, "media_path", out.media_path);
  req(j, "markdown_zip_path", out.markdown_zip_path);
  req(j, "publisher", out.publisher);
  req(j, "dlc_type", out.dlc_type);
  opt(j, "files_path", out.files_path);
}
void get(Element j, Game& out) {
  req(j, "id", out.id);
  req(j, "title", out.title);
  // Missing keeps the constructed value and null throws, just as on the other side.
  if (auto v = member(j, "description")) get(*v, out.description);
  opt(j, "tagline", out.tagline);
  opt(j, "short_title", out.short_title);
  req(j, "main_image", out.main_image);
  opt(j, "icon", out.icon);
  opt(j, "us_price", out.us_price);
  opt(j, "marketplace_price", out.marketplace_price);
  opt(j, "markdown_zip_path", out.markdown_zip_path);
  opt(j, "media_path", out.media_path);
  opt(j, "publisher", out.publisher);
  opt(j, "developer", out.developer);
  opt(j, "release_date", out.release_date);
  opt(j, "tags", out.tags);
  opt(j, "languages", out.languages);
  opt(j, "game_requirements", out.game_requirements);
  opt(j, "achievements", out.achievements);
  opt(j, "dlc", out.dlc);
}
void get(Element j, GameUpdate& out) {
  req(j, "id", out.id);
  opt(j, "game", out.game);
  req(j, "date", out.date);
  req(j, "version", out.version);
  req(j, "status", out.status);
  req(j, "markdown_zip_path", out.markdown_zip_path);
  // The plain strings again: absent is accepted, null is not.
  if (auto v = member(j, "changelog")) get(*v, out.changelog);
  if (auto v = member(j, "changelog_url")) get(*v, out.changelog_url);
}
void get(Element j, GameFriendEntry& out) {
  req(j, "id", out.id);
  req(j, "pseudo", out.pseudo);
  opt(j, "avatar_url", out.avatar_url);
  req(j, "status", out.status);
  opt(j, "hours_played", out.hours_played);
}
void get(Element j, OwnedGameShort& out) {
  req(j, "id", out.id);
  req(j, "installed", out.installed);
  req(j, "game", out.game);
  opt(j, "game_id", out.game_id);
  opt(j, "hours", out.hours);
  opt(j, "last_played", out.last_played);
  opt(j, "created_at", out.created_at);
  opt(j, "purchase_type", out.purchase_type);
  opt(j, "resale_eligible", out.resale_eligible);
  opt(j, "has_update_available", out.has_update_available);
  opt(j, "tags", out.tags);
  opt(j, "publisher", out.publisher);
  opt(j, "friends", out.friends);
  opt(j, "installed_version", out.installed_version);
  opt(j, "game_updates", out.game_updates);
  opt(j, "is_favorite", out.is_favorite);
}

// Parses and converts; the parser is kept from call to call, as a program
// that reads many lists would keep it.
std::vector<OwnedGameShort> decode(simdjson::dom::parser& parser, const simdjson::padded_string& text) {
  Element root;
  // The root refers to memory owned by the parser, which the next parse overwrites. The list must
  // therefore be fully converted before this function returns, and it is, since the records own
  // their strings.
  if (auto e = parser.parse(text).get(root)) fail(e);
  std::vector<OwnedGameShort> list;
  get(root, list);
  return list;
}

}  // namespace simd

// Puts the low 16 bits of i in bytes 0 and 1 and the salt in byte 2: i = 4999 (0x1387) gives 0x87,
// 0x13. Ids of one salt stay distinct for i below 65536, and the salt keeps entries, games,
// publishers and the rest apart. Bytes 6 and 8 carry the version and variant marks of a version 4
// UUID.
Uuid uuid_for(int i, int salt) {
  Uuid id;
  id.bytes[0] = static_cast<std::uint8_t>(i);
  id.bytes[1] = static_cast<std::uint8_t>(i >> 8);
  id.bytes[2] = static_cast<std::uint8_t>(salt);
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  return id;
}

// Entries as the backend's library list sends them: a full game with
// texts, prices, tags and languages, friends and the update history.
std::string make_list(int n) {
  std::vector<OwnedGameShort> list;
  for (int i = 0; i < n; ++i) {
    const std::string num = std::to_string(i);
    OwnedGameShort e;
    e.id = uuid_for(i, 1);
    e.installed = i % 4 == 0;
    Game& g = e.game;
    g.id = uuid_for(i, 2);
    g.title = "Game number " + num + " \u00e9dition";
    // The quotes and the line break have to be escaped in JSON, so the readers meet strings they
    // cannot copy byte for byte; the title adds a letter outside ASCII.
    g.description = "A long description of game " + num + " with \"quotes\" and a line\nbreak.";
    // The remainders here and below leave optionals empty in some entries, so both branches of opt
    // run. Entry 3 has no tagline but a marketplace price of 3.49; entry 4 has the tagline and no
    // such price.
    if (i % 2 == 0) g.tagline = "Tagline " + num;
    g.main_image = "https://cdn.example.com/games/" + num + "/main.webp";
    g.icon = "https://cdn.example.com/games/" + num + "/icon.png";
    g.us_price = static_cast<float>(i % 100) + 0.99f;
    if (i % 3 == 0) g.marketplace_price = static_cast<float>(i % 50) + 0.49f;
    g.media_path = std::vector<std::string>{"media/" + num + "/1.webp", "media/" + num + "/2.webp"};
    // Id and name come from the same remainder, so entries 7 and 57 share one publisher, identical
    // in both fields.
    g.publisher = Publisher{uuid_for(i % 50, 3), "Publisher " + std::to_string(i % 50)};
    g.developer = Publisher{uuid_for(i % 70, 4), "Studio " + std::to_string(i % 70)};
    // The month runs from 1 to 9, which is why a fixed "0" before it suffices: i = 17 gives
    // "2023-09-15".
    g.release_date = "2023-0" + std::to_string(1 + i % 9) + "-15";
    g.tags = std::vector<LibraryGameTag>{{uuid_for(1, 5), "action"}, {uuid_for(2, 5), "indie"}};
    g.languages = std::vector<GameLanguage>{{"en", true, true, true}, {"fr", true, true, false}};
    e.game_id = g.id;
    e.hours = i % 300;
    e.last_played = "2024-05-01T12:00:00Z";
    e.created_at = "2023-11-14T22:13:20Z";
    e.purchase_type = "purchase";
    e.resale_eligible = i % 5 == 0;
    e.has_update_available = i % 7 == 0;
    e.tags = g.tags;
    e.publisher = g.publisher;
    e.friends = std::vector<GameFriendEntry>{
        {uuid_for(i % 30, 6), "friend" + std::to_string(i % 30), "https://cdn.example.com/a.png", "owns", 12}};
    // Filled by position, so the values must follow the order of the struct's fields. The time
    // moves on by 3600 per entry; at i = 4999 it is 1717996400, still within a 32-bit int.
    GameUpdate u{uuid_for(i, 7),
                 std::nullopt,
                 UtcTime{1700000000 + i * 3600, 0},
                 "1.0." + num,
                 VersionStatus::Stable,
                 "notes/" + num + ".zip",
                 "Fixes.",
                 ""};
    e.installed_version = u;
    e.game_updates = std::vector<GameUpdate>{u};
    if (i % 2 == 0) e.is_favorite = true;
    list.push_back(std::move(e));
  }
  // pq:: is needed because plain json means the nlohmann class in this namespace. Readers accept
  // an empty optional whether it is written as null or left out.
  return pq::json::to_text(list);
}

const std::string& list_text() {
  // Built on the first call and shared afterwards. The benchmarks fetch it before their loops, so
  // building it is not timed. The 5000 is repeated in their size checks and has to change with
  // them.
  static const std::string text = make_list(5000);
  return text;
}

void BM_RecordReader(benchmark::State& state) {
  const std::string& text = list_text();
  for (auto _ : state) {
    auto r = pq::json::from_text<std::vector<OwnedGameShort>>(text);
    // ok() is tested first, so the size is read only from a decoded list.
    if (!r.ok() || r->size() != 5000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RecordReader)->Unit(benchmark::kMillisecond);

void BM_GeneralParserPlusConversion(benchmark::State& state) {
  const std::string& text = list_text();
  for (auto _ : state) {
    // A new list per round, so no capacity carries over; building and freeing the tree and the
    // records are all part of the measured time.
    std::vector<OwnedGameShort> list;
    get(json::parse(text), list);
    if (list.size() != 5000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_GeneralParserPlusConversion)->Unit(benchmark::kMillisecond);

void BM_SimdjsonPlusConversion(benchmark::State& state) {
  // simdjson may read a little past the end of its input, and padded_string provides that room.
  // The copy is made before the loop and is not timed.
  const simdjson::padded_string text(list_text());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto list = simd::decode(parser, text);
    if (list.size() != 5000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SimdjsonPlusConversion)->Unit(benchmark::kMillisecond);

// Our side of the paired benchmarks. The records are freed on return, so their destruction falls
// within the call, as it does for the references.
void ours_once(benchmark::State& state, const std::string& text) {
  auto r = pq::json::from_text<std::vector<OwnedGameShort>>(text);
  if (!r.ok() || r->size() != 5000) state.SkipWithError("decode failed");
  benchmark::DoNotOptimize(r);
}

void BM_RecordReaderOverSimdjson(benchmark::State& state) {
  const std::string& text = list_text();
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  // Ours goes first and the reference second; swapping the two would turn the ratio round. Both
  // lambdas check the count, so a failed decode is reported rather than timed as a fast one.
  interleaved(
      state, 8, [&] { ours_once(state, text); },
      [&] {
        auto list = simd::decode(parser, padded);
        if (list.size() != 5000) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(list);
      });
}
BENCHMARK(BM_RecordReaderOverSimdjson)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_RecordReaderOverNlohmann(benchmark::State& state) {
  const std::string& text = list_text();
  side_by_side(
      state, 1, [&] { ours_once(state, text); },
      [&] {
        std::vector<OwnedGameShort> list;
        get(json::parse(text), list);
        if (list.size() != 5000) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(list);
      });
}
// Runs for at least two seconds and lets the library pick the count, where the simdjson pair has a
// fixed 20 iterations.
BENCHMARK(BM_RecordReaderOverNlohmann)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);

// All three sides decode the same records.
void BM_SameRecords(benchmark::State& state) {
  const std::string& text = list_text();
  auto ours = pq::json::from_text<std::vector<OwnedGameShort>>(text);
  std::vector<OwnedGameShort> theirs;
  get(json::parse(text), theirs);
  simdjson::dom::parser parser;
  const auto simdjson_records = simd::decode(parser, simdjson::padded_string(text));
  // Compares the records by writing them out again. Ours and simdjson's are both held against
  // nlohmann's, so two matches prove all three equal. ok() comes first because *ours needs a
  // decoded value.
  if (!ours.ok() || pq::json::to_text(*ours) != pq::json::to_text(theirs) ||
      pq::json::to_text(simdjson_records) != pq::json::to_text(theirs))
    state.SkipWithError("results differ");
  // The check is already done; the loop is there because the library expects a benchmark to run
  // its iterations.
  for (auto _ : state) benchmark::DoNotOptimize(theirs);
}
BENCHMARK(BM_SameRecords)->Iterations(1);

}  // namespace bench
