// The account, the owned library, its DLC and collections, and the generated
// images of the development service. What users change (favourites, DLC
// switches, collections) is kept per user in the sections "library" and
// "collections"; the games themselves come from the seed.
#include <fmt/format.h>

#include <algorithm>

#include "auth/records.hpp"
#include "core/encoding.hpp"
#include "core/time.hpp"
#include "fakes/dev_body.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"
#include "records/collections.hpp"
#include "records/owned_game.hpp"

namespace pq::testing {

namespace {

using records::LibraryCollection;

// The picture the user sent ("data:<type>;base64,<bytes>"), with its
// number: each upload gets a new address, so no cache shows the old one.
struct UploadedAvatar {
  std::string type;
  std::string bytes;
};

// Splits the address at its two fixed marks and decodes what follows the second. In
// "data:image/png;base64,AAAA" the second mark is found at 14, so the type is the 9 characters
// from 5 on, and the picture starts at 22. A missing mark, a type outside "image/", bad base64 or
// an empty picture all give nullopt.
std::optional<UploadedAvatar> read_data_url(std::string_view url) {
  constexpr std::string_view kPrefix = "data:";
  constexpr std::string_view kBase64 = ";base64,";
  if (!url.starts_with(kPrefix)) return std::nullopt;
  const auto comma = url.find(kBase64);
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string type(url.substr(kPrefix.size(), comma - kPrefix.size()));
  // The type is sent back later as the content type of the uploaded picture's reply, so a line
  // break in it would split that header.
  if (!type.starts_with("image/") || type.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  auto bytes = base64_decode(url.substr(comma + kBase64.size()));
  if (!bytes || bytes->empty()) return std::nullopt;
  return UploadedAvatar{type, std::string(bytes->begin(), bytes->end())};
}

// The uploaded avatar when there is one, else the generated one, unless the
// user removed it.
std::optional<std::string> avatar_of(DevRequest& r) {
  json::Value& profile = dev_user_part(r, "profile");
  const json::Value* removed = profile.find("no_avatar");
  if (removed && removed->is_bool() && removed->as_bool()) return std::nullopt;
  const json::Value* version = profile.find("avatar_version");
  // Both the number and the picture must be there before the uploaded address is given out; with
  // either one missing, the generated picture is used.
  if (version && version->is_number() && profile.find("avatar_image"))
    return fmt::format("{}/media/avatars/{}/uploaded/{}", r.origin, r.user->index,
                       static_cast<long long>(version->as_number().as_f64()));
  return fmt::format("{}/media/avatars/{}/avatar.png", r.origin, r.user->index);
}

bool is_favorite(DevRequest& r, const std::string& owned_id) {
  const json::Value* favs = dev_user_part(r, "library").find("favorites");
  // A user who never marked a favourite has no list yet, which counts as no favourites.
  if (!favs || !favs->is_array()) return false;
  return std::find(favs->as_array().begin(), favs->as_array().end(), json::Value(owned_id)) != favs->as_array().end();
}

// Installed and enabled flags of an owned DLC: as the user switched them, else as seeded.
std::pair<bool, bool> dlc_flags(DevRequest& r, const std::string& owned_dlc_id) {
  const json::Value* dlc = dev_user_part(r, "library").find("dlc");
  const json::Value* entry = dlc && dlc->is_object() ? dlc->find(owned_dlc_id) : nullptr;
  // The two flags fall back separately: an entry holding only "enabled" still takes "installed"
  // from the seed. A value that is not a boolean is ignored as if it were absent.
  auto flag = [&](const char* key, bool fallback) {
    const json::Value* v = entry && entry->is_object() ? entry->find(key) : nullptr;
    return v && v->is_bool() ? v->as_bool() : fallback;
  };
  // Until the user switches them, the seed varies the states so every kind shows:
  // installed and on, installed and off, not installed.
  unsigned sum = 0;
  // Summing unsigned bytes gives the same result whether plain char is signed or not. A remainder
  // of 0 means installed and on, 1 installed and off, 2 neither, so an id whose bytes sum to 301
  // starts installed but off.
  for (unsigned char c : owned_dlc_id) sum += c;
  const unsigned seeded = sum % 3;
  return {flag("installed", seeded != 2), flag("enabled", seeded == 0)};
}

std::string played_text(std::uint64_t seed, const DevUser& user, int n) {
  // The generator is seeded from the service seed, the user and the game alone, so a copy shows
  // the same date on each request. User 2 with game 5 adds 2005 to the seed's share. The date
  // counts back from a fixed moment, not from the clock, for the same reason.
  SeedRandom random(seed * 131 + static_cast<std::uint64_t>(user.index) * 1000 + static_cast<std::uint64_t>(n));
  // Within the last 400 days, at whole minutes.
  const std::int64_t when = 1'767'225'600 - static_cast<std::int64_t>(random.below(400 * 24 * 60)) * 60;
  return format_rfc3339(UtcTime{when, 0});
}

// Installed while the downloads part keeps the game's install mark (set by an
// install, dropped by an uninstall).
bool has_install_mark(DevRequest& r, const std::string& owned_id) {
  json::Value& part = r.service.section("downloads")[r.user->user_id];
  // The part need not be an object while nothing is installed, so its kind is tested before the
  // lookup.
  return part.is_object() && part.find(owned_id) != nullptr;
}

}  // namespace

namespace {

// Whether the user's copy of game n came with the seed: the seeded library,
// or a large library's games past the catalogue (the service's --library).
bool seeded_copy(DevRequest& r, int n) {
  if (n >= kSeedGames) return true;
  // This list is derived from the seed and the user only, so purchases made in the service cannot
  // appear in it. dev_owned_numbers, which takes the whole request, is the one to use for what the
  // user owns now.
  const std::vector<int> seeded = owned_game_numbers(r.seed, *r.user);
  return std::find(seeded.begin(), seeded.end(), n) != seeded.end();
}

}  // namespace

// Gives the play time a copy starts with, in whole hours, without the sessions reported since.
// owned_entry adds those on top, so a caller wanting the full time has to do the same.
std::int32_t dev_seeded_hours(DevRequest& r, int n) {
  if (n == kLargeGame) return 0;
  // A seeded copy comes with its history of play; one bought or redeemed
  // here has none before its first session.
  if (!seeded_copy(r, n)) return 0;
  SeedRandom random(r.seed * 17 + static_cast<std::uint64_t>(n) * 3 + static_cast<std::uint64_t>(r.user->index));
  // The first draw picks out copies that were never played; only the others take a second draw for
  // their hours. Swapping the draws would change the hours of all seeded copies.
  return static_cast<std::int32_t>(random.below(5) == 0 ? 0 : random.below(240));
}

namespace {

// A game's released versions, oldest first, as its store page lists them.
std::vector<records::GameUpdate> seeded_updates(DevRequest& r, int n) {
  static constexpr std::pair<const char*, const char*> kReleases[] = {
      {"1.0.0", "2025-02-01T00:00:00Z"}, {"1.1.0", "2025-06-01T00:00:00Z"}, {"1.2.0", "2026-12-15T00:00:00Z"}};
  std::vector<records::GameUpdate> out;
  std::uint64_t k = 0;
  for (const auto& [version, date] : kReleases) {
    records::GameUpdate u;
    // The counter is raised before use, so the three releases are numbered 1, 2 and 3. Since the
    // id depends on seed, game and position alone, inserting a release in the middle of the table
    // would shift the ids of the later ones.
    u.id = seed_uuid(r.seed, "update", static_cast<std::uint64_t>(n), ++k);
    u.version = version;
    u.date = parse_rfc3339(date).value();
    out.push_back(std::move(u));
  }
  // The order matters to owned_entry, which takes the last element as the newest version.
  return out;
}

// How each copy came into the library, as the backend names it: of the
// seeded copies every third one from the second was a gift and every third
// one from the third was activated with a code, the others were bought, as
// is every copy bought in the service since. The game page's journal says
// which.
const char* acquired_as(DevRequest& r, int n) {
  // Asks the seeded list directly instead of seeded_copy, which would also accept any number from
  // kSeedGames on. Here such a game counts as bought unless the list names it.
  const std::vector<int> seeded = owned_game_numbers(r.seed, *r.user);
  if (n == kFixtureGame || n == kLargeGame || std::find(seeded.begin(), seeded.end(), n) == seeded.end())
    return "BUYED";
  // Among the seeded copies, game 4 is a gift, 5 came from a code and 6 was bought, provided none
  // of them is one of the two special games above. The purchase type rule compares these strings
  // letter for letter, so their spelling has to stay.
  switch (n % 3) {
    case 1:
      return "GIFTED";
    case 2:
      return "PROMO";
    default:
      return "BUYED";
  }
}

// The day a copy came into the library: long ago for the seeded copies (the
// large game's a recent purchase); for a copy bought or redeemed in the
// service, the moment the library first listed it, which is kept.
std::string added_at(DevRequest& r, int n) {
  if (n == kLargeGame) return "2026-12-01T12:00:00Z";
  if (seeded_copy(r, n)) return "2025-01-15T12:00:00Z";
  // Reading the date can write: the first listing of a new copy stores the current moment under
  // the game's number, and later listings return that stored text. Without the save the date could
  // move on with each start of the service.
  json::Value& added = dev_user_part(r, "library_added");
  const std::string key = std::to_string(n);
  if (const json::Value* at = added.find(key); at && at->is_string()) return at->as_string();
  const std::string now = dev_now_text();
  added[key] = json::Value(now);
  r.service.save();
  return now;
}

// Builds one line of the library by laying the user's state over the seeded game. The details page
// and the collection preview start from this same entry, so a change here shows in all three.
records::OwnedGameShort owned_entry(DevRequest& r, int n) {
  const DevUser& user = *r.user;
  records::OwnedGameShort e;
  e.id = owned_game_id(r.seed, user, n);
  e.game = seed_game(r.seed, n, r.origin);
  e.game.dlc.reset();  // the list leaves the DLC out
  // A game made for a large library alone wears the pictures of a catalogue game.
  if (n >= kSeedGames) {
    // The image routes answer 404 for numbers from kSeedGames on, so the number is wrapped round
    // to one of the catalogue's released games.
    e.game.main_image = fmt::format("{}/media/games/{}/cover.png", r.origin, n % kFirstUpcomingGame);
    e.game.icon = fmt::format("{}/media/games/{}/icon.png", r.origin, n % kFirstUpcomingGame);
  }
  e.game_id = e.game.id;
  e.hours = dev_seeded_hours(r, n);
  e.created_at = added_at(r, n);
  // This must look at the seeded hours before the sessions are added below. Tested afterwards, a
  // game played only here would first be given an invented date.
  if (*e.hours > 0) e.last_played = played_text(r.seed, user, n);
  // Sessions reported by running games add to the seeded play time.
  const std::string game_id = e.game.id.to_string();
  // Only full hours count: 7300 reported seconds add 2 hours and 3599 add none.
  e.hours = *e.hours + static_cast<std::int32_t>(dev_played_seconds(r, game_id) / 3600);
  // A real session replaces the seeded date; without one the seeded date stays, or none if the
  // copy was never played.
  if (auto last = dev_last_played(r, game_id)) e.last_played = std::move(last);
  e.purchase_type = acquired_as(r, n);
  // Most copies can be put up for resale; every fourth cannot.
  e.resale_eligible = n % 4 != 3;
  e.has_update_available = false;
  e.tags = e.game.tags;
  e.publisher = e.game.publisher;
  // The list is present but empty, so a friend condition in a collection finds nobody to match.
  e.friends = std::vector<records::GameFriendEntry>{};
  e.is_favorite = is_favorite(r, e.id.to_string());
  e.installed = has_install_mark(r, e.id.to_string());
  // An installed copy is at the newest version, as no update is pending.
  e.game_updates = seeded_updates(r, n);
  // Only an installed copy carries a version. It is copied from the list just built, so its id is
  // also found in game_updates.
  if (e.installed) e.installed_version = e.game_updates->back();
  return e;
}

// Owned-game ids are derived, not stored, and cannot be turned back into a number. The id is
// therefore rebuilt for each game the user owns and compared as text; a foreign or malformed id
// simply yields nullopt.
std::optional<int> owned_number(DevRequest& r, std::string_view owned_id) {
  for (int n : dev_owned_numbers(r))
    if (owned_game_id(r.seed, *r.user, n).to_string() == owned_id) return n;
  return std::nullopt;
}

records::OwnedGame owned_detail(DevRequest& r, int n) {
  // Starting from the list entry keeps hours, dates and flags the same in the list and on the
  // game's page.
  records::OwnedGameShort e = owned_entry(r, n);
  records::OwnedGame d;
  d.id = e.id;
  d.hours = e.hours.value_or(0);
  if (e.last_played) d.last_played = parse_rfc3339(*e.last_played).value();
  // The game is built afresh because owned_entry has dropped the DLC from its copy, and the loop
  // below needs them.
  d.game = seed_game(r.seed, n, r.origin);
  d.is_favorite = e.is_favorite;
  d.created_at = e.created_at;
  d.purchase_type = e.purchase_type;
  d.resale_eligible = e.resale_eligible;
  d.game_updates = e.game_updates;
  d.installed_version = e.installed_version;
  // The catalogue's achievements with the user's unlocks, and those unlocked.
  auto achievements = json::from_text<std::vector<records::Achievement>>(
      json::to_compact(json::Value(dev_achievements(r, d.game.id.to_string()))));
  // The JSON was written out and read back to turn it into records. If that fails, both
  // achievement lists are left as they are and the rest of the page is still sent.
  if (achievements.ok()) {
    std::vector<records::Achievement> done;
    for (const auto& a : *achievements)
      if (a.unlocked_at) done.push_back(a);
    // The unlocked ones are copied out before the full list is moved into the game on the next
    // line; the other way round the loop would read an emptied list.
    d.completed_achievements = std::move(done);
    d.game.achievements = std::move(*achievements);
  }
  if (d.game.dlc) {
    std::vector<records::OwnedDLC> owned;
    for (std::size_t k = 0; k < d.game.dlc->size(); ++k) {
      records::OwnedDLC o;
      // The position in the game's DLC list is part of the id. listable_dlc and switch_dlc count
      // positions the same way, so reordering a game's DLC would attach the stored switches to
      // different ones.
      o.id = owned_dlc_id(r.seed, *r.user, n, static_cast<int>(k));
      std::tie(o.installed, o.enabled) = dlc_flags(r, o.id.to_string());
      o.dlc_id = (*d.game.dlc)[k].id.to_string();
      owned.push_back(std::move(o));
    }
    d.owned_dlc = std::move(owned);
  }
  return d;
}

// Lists the DLC by game, under the same owned ids that the details page uses. Games that have no
// DLC are left out altogether.
std::vector<records::ListableDlcGame> listable_dlc(DevRequest& r) {
  std::vector<records::ListableDlcGame> out;
  for (int n : dev_owned_numbers(r)) {
    records::Game g = seed_game(r.seed, n, r.origin);
    if (!g.dlc) continue;
    records::ListableDlcGame entry{g.id, g.title, g.main_image, {}};
    for (std::size_t k = 0; k < g.dlc->size(); ++k) {
      const records::DLC& dlc = (*g.dlc)[k];
      records::ListableDlcEntry item;
      item.owned_dlc_id = owned_dlc_id(r.seed, *r.user, n, static_cast<int>(k));
      item.dlc_id = dlc.id;
      item.title = dlc.title;
      item.dlc_type = dlc.dlc_type;
      item.main_image = dlc.main_image;
      item.base_us_price = dlc.base_us_price;
      item.publisher = dlc.publisher;
      entry.owned_dlcs.push_back(std::move(item));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// The switch of an owned DLC of this user: the flags after the change.
FakeReply switch_dlc(DevRequest& r, const char* key) {
  // Two routes share this function and differ only in the key they pass, "enabled" or "installed".
  // The id is looked up before the body is read, so an unknown DLC answers 404 even when the body
  // is invalid as well.
  const std::string id = r.params.at(0);
  bool found = false;
  for (int n : dev_owned_numbers(r))
    for (int k = 0; k < 3; ++k) found = found || owned_dlc_id(r.seed, *r.user, n, k).to_string() == id;
  if (!found) return dev_error(404, "not_found");
  auto body = json::parse(r.http.body);
  // The body has to be an object with a real boolean under the key, such as {"enabled": true}; the
  // string "true" or a missing key answers 400 and changes nothing.
  const json::Value* value = body.ok() && body->is_object() ? body->find(key) : nullptr;
  if (!value || !value->is_bool()) return dev_error(400, "invalid_body");
  json::Value& dlc = dev_user_part(r, "library")["dlc"];
  // On the first switch neither the map nor the entry exists, so both are made objects before they
  // are indexed.
  if (!dlc.is_object()) dlc = json::Value(json::Object{});
  json::Value& entry = dlc[id];
  if (!entry.is_object()) entry = json::Value(json::Object{});
  // Only the switched flag is stored. Enabling a DLC that the seed left uninstalled therefore
  // stores "enabled" alone and answers installed false, enabled true.
  entry[key] = value->as_bool();
  r.service.save();
  // Read back through dlc_flags, so the reply joins the new flag with the other one, stored or
  // seeded, exactly as the next details page will show them.
  auto [installed, enabled] = dlc_flags(r, id);
  return dev_json(200, json::to_text(records::OwnedDLCUpdate{parse_uuid(id).value(), installed, enabled}));
}

// ---- collections ----

std::vector<LibraryCollection> seeded_collections(DevRequest& r) {
  const auto owned = dev_owned_numbers(r);
  const UtcTime made{1'760'000'000, 0};
  auto manual = [&](std::string name, int index, std::vector<int> numbers) {
    LibraryCollection c;
    // Built from the user and the position, so the two collections get different ids and two users
    // never share a collection by number.
    c.id =
        seed_uuid(r.seed, "collection", static_cast<std::uint64_t>(r.user->index), static_cast<std::uint64_t>(index));
    c.name = std::move(name);
    c.kind = records::CollectionKind::Manual;
    c.sort_order = index;
    for (int n : numbers)
      c.manual_items.push_back({owned_game_id(r.seed, *r.user, n), std::nullopt, records::CollectionItemRole::Include});
    c.game_count = static_cast<std::int32_t>(c.manual_items.size());
    c.created_at = c.updated_at = made;
    return c;
  };
  // The bound keeps the range inside the list when the user owns fewer than six games.
  std::vector<int> first(owned.begin(), owned.begin() + std::min<std::size_t>(6, owned.size()));
  std::vector<int> with_dlc;
  // Picked by number alone: of the owned games 3, 4, 9 and 12 this takes 4 and 12.
  for (int n : owned)
    if (n % 4 == 0) with_dlc.push_back(n);
  return {manual("Up next", 0, first), manual("With extra content", 1, with_dlc)};
}

// Returns a copy of the user's collections; changes take effect only through store_collections.
// The first call for a user creates the seeded ones and saves them, so that later edits have
// something to work on.
std::vector<LibraryCollection> load_collections(DevRequest& r) {
  json::Value& part = dev_user_part(r, "collections");
  const json::Value* list = part.find("list");
  // A missing list differs from an empty one. A user who deletes all collections keeps an empty
  // list and does not get the seeded ones back.
  if (!list) {
    auto seeded = seeded_collections(r);
    part["list"] = json::parse(json::to_text(seeded)).value();
    r.service.save();
    return seeded;
  }
  return json::from_value<std::vector<LibraryCollection>>(*list).value();
}

// Replaces the whole stored list, so a handler has to load it, change its copy and pass all of it
// back, not just the changed collection.
void store_collections(DevRequest& r, const std::vector<LibraryCollection>& list) {
  dev_user_part(r, "collections")["list"] = json::parse(json::to_text(list)).value();
  r.service.save();
}

// Counts only what the service can tell without evaluating rules: the
// included manual items.
// A collection's rules over one owned game, as the backend evaluates them:
// the facts of the game's list entry, those it cannot know of an owned game
// (its rating, cloud state and emulator) at their blank values. A group
// without a condition never holds.
std::string lower_text(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is required, since tolower is undefined for negative values other
  // than EOF. Folding goes byte by byte, so letters made of several UTF-8 bytes are not treated as
  // letters.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

template <typename T, typename Has>
bool listed_match(const std::string& match, const std::vector<T>& listed, Has has) {
  // Without this test an empty list with "all" would match each game, because all_of is true over
  // nothing. Any word other than "all" means that one hit is enough.
  if (listed.empty()) return false;
  return match == "all" ? std::all_of(listed.begin(), listed.end(), has)
                        : std::any_of(listed.begin(), listed.end(), has);
}

bool contains(const std::vector<std::string>& values, std::string_view v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

// Cuts a date down to midnight UTC of its day: "2025-06-01T18:30:00Z" and "2025-06-01" both give
// the start of 1 June. A missing, short or unreadable date gives nullopt, and the condition using
// it then fails.
std::optional<std::int64_t> day_start(const std::optional<std::string>& date) {
  if (!date || date->size() < 10) return std::nullopt;
  auto at = parse_rfc3339(date->substr(0, 10) + "T00:00:00Z");
  return at.ok() ? std::optional(at->secs) : std::nullopt;
}

bool condition_holds(const records::RuleCondition& c, const records::OwnedGameShort& g, std::int64_t now) {
  using C = records::RuleCondition;
  // The variant's type selects the branch while compiling. A new kind of condition without a
  // branch of its own lands in the last one and never holds.
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, C::Title>) {
          // Matches any part of the title regardless of case. An empty search text is found in
          // every title, so it holds for all games.
          return lower_text(g.game.title).find(lower_text(x.value)) != std::string::npos;
        } else if constexpr (std::is_same_v<T, C::Installed>) {
          return g.installed == x.value;
        } else if constexpr (std::is_same_v<T, C::Hours>) {
          const std::int32_t h = g.hours.value_or(0);
          if (x.op == "lte") return h <= x.min;
          // Both ends count: between 10 and 20 takes in 10 and 20. Without an upper end only the
          // exact number matches, and an unknown operator is treated as "at least".
          if (x.op == "between") return h >= x.min && h <= x.max.value_or(x.min);
          return h >= x.min;
        } else if constexpr (std::is_same_v<T, C::LastPlayed>) {
          if (!g.last_played) return false;
          auto played = parse_rfc3339(*g.last_played);
          if (!played.ok()) return false;
          if (x.op == "before" || x.op == "after") {
            const auto start = day_start(x.date);
            if (!start) return false;
            // The named day itself is in neither half. For 1 June, "before" ends with the last
            // second of 31 May and "after" begins at midnight on 2 June.
            return x.op == "before" ? played->secs < *start : played->secs >= *start + 86'400;
          }
          // The other operators mean "within the last days", 30 if no number is given. The product
          // is taken in 64 bits, as 24,856 days in seconds no longer fit in 32.
          return now - played->secs <= std::int64_t{x.days.value_or(30)} * 86'400;
        } else if constexpr (std::is_same_v<T, C::Source>) {
          std::vector<std::string> values = x.values;
          // The single value is read only when the list is empty; with both given, the list
          // decides.
          if (values.empty() && x.value) values.push_back(*x.value);
          return contains(values, "pylora");
        } else if constexpr (std::is_same_v<T, C::Tag>) {
          return listed_match(x.match, x.names, [&](const std::string& name) {
            // The reference keeps the temporary from value_or alive to the end of the lambda.
            // Missing tags count as an empty list.
            const auto& tags = g.tags.value_or(std::vector<records::LibraryGameTag>{});
            return std::any_of(tags.begin(), tags.end(),
                               [&](const auto& t) { return lower_text(t.name) == lower_text(name); });
          });
        } else if constexpr (std::is_same_v<T, C::Publisher>) {
          if (x.publisher_ids.empty()) return false;
          const std::string mine = g.publisher ? g.publisher->id.to_string() : std::string();
          // A game has one publisher, so "all" can hold only when each listed id is that same one;
          // two different ids never match. A game without a publisher fails either way.
          if (x.match == "all")
            return std::all_of(x.publisher_ids.begin(), x.publisher_ids.end(),
                               [&](const std::string& id) { return !mine.empty() && id == mine; });
          return !mine.empty() && contains(x.publisher_ids, mine);
        } else if constexpr (std::is_same_v<T, C::Favorite>) {
          return g.is_favorite.value_or(false) == x.value;
        } else if constexpr (std::is_same_v<T, C::Friend>) {
          const std::string status = x.status.empty() ? "owns" : x.status;
          return listed_match(x.match, x.friend_ids, [&](const std::string& id) {
            const auto& friends = g.friends.value_or(std::vector<records::GameFriendEntry>{});
            return std::any_of(friends.begin(), friends.end(), [&](const auto& f) {
              // The status "either" accepts a friend whatever the entry says; any other word has
              // to equal the entry's status.
              return f.id.to_string() == id && (status == "either" || f.status == status);
            });
          });
        } else if constexpr (std::is_same_v<T, C::HasUpdate>) {
          // An update counts only on an installed copy, so asking for false also takes in games
          // that are not installed.
          return (g.installed && g.has_update_available.value_or(false)) == x.value;
        } else if constexpr (std::is_same_v<T, C::PurchaseType>) {
          return g.purchase_type && contains(x.values, *g.purchase_type);
        } else if constexpr (std::is_same_v<T, C::HasCloudSave> || std::is_same_v<T, C::CloudExcluded> ||
                             std::is_same_v<T, C::StoreCloud>) {
          // These facts count as false here, so the condition holds just when it asks for false.
          return !x.value;
        } else {
          // Rating, sync state, portability and emulator: none is known here.
          return false;
        }
      },
      c.value);
}

bool group_holds(const records::RuleGroup& group, const records::OwnedGameShort& g, std::int64_t now) {
  // Needed because all_of over nothing is true. As the test runs for nested groups too, an empty
  // group inside an "and" makes the whole group fail.
  if (group.conditions.empty()) return false;
  auto holds = [&](const records::RuleNode& n) {
    if (const auto* sub = std::get_if<records::RuleGroup>(&n.value)) return group_holds(*sub, g, now);
    return condition_holds(std::get<records::RuleCondition>(n.value), g, now);
  };
  // Any logic other than "or" is read as "and". Nested groups are evaluated through the same
  // function, to any depth.
  return group.logic == "or" ? std::any_of(group.conditions.begin(), group.conditions.end(), holds)
                             : std::all_of(group.conditions.begin(), group.conditions.end(), holds);
}

bool collection_holds(const records::PreviewCollectionBody& body, const records::OwnedGameShort& g, std::int64_t now) {
  auto listed = [&](records::CollectionItemRole role) {
    return std::any_of(body.manual_items.begin(), body.manual_items.end(),
                       [&](const auto& m) { return m.role == role && m.owned_game_id && *m.owned_game_id == g.id; });
  };
  // An exclusion is decided first and beats both the rules and an inclusion of the same game.
  if (listed(records::CollectionItemRole::Exclude)) return false;
  const bool included = listed(records::CollectionItemRole::Include);
  // Without rules nothing is ruled in, so a smart collection without them stays empty and a hybrid
  // one holds its included items only.
  const bool ruled = body.rules && group_holds(*body.rules, g, now);
  switch (body.kind) {
    case records::CollectionKind::Manual:
      return included;
    case records::CollectionKind::Smart:
      return ruled;
    case records::CollectionKind::Hybrid:
      return included || ruled;
  }
  return false;
}

// Excluded items are not counted: two included and one excluded give 2. Games matched by rules are
// not counted either, so the stored count of a smart collection says nothing about its matches.
std::int32_t manual_count(const std::vector<records::CollectionManualItem>& items) {
  return static_cast<std::int32_t>(std::count_if(
      items.begin(), items.end(), [](const auto& i) { return i.role == records::CollectionItemRole::Include; }));
}

// The signed-in user's profile: the seeded one with what the user changed.
auth::AuthProfile profile_of(DevRequest& r) {
  auth::AuthProfile p;
  p.id = r.user->user_id;
  p.email = dev_user_email(*r.user);
  p.name = r.user->name;
  p.pseudo = r.user->name;
  p.avatar_url = avatar_of(r);
  p.email_verified = true;
  const json::Value& kept = dev_user_part(r, "profile");
  // Each key is paired with a pointer to the field it overrides, so a stored text replaces the
  // seeded name and the other fields keep their seeded values.
  for (auto [key, field] : {std::pair{"name", &p.name}, std::pair{"pseudo", &p.pseudo}})
    if (const json::Value* v = kept.find(key); v && v->is_string()) *field = v->as_string();
  return p;
}

FakeReply collection_reply(const LibraryCollection& c) { return dev_json(200, json::to_text(c)); }

}  // namespace

void add_library_endpoints(DevService& s) {
  // The account.
  s.add("POST", "/api/auth/verify", [](DevRequest& r) {
    json::Value user(json::Object{});
    user["id"] = r.user->user_id;
    if (auto avatar = avatar_of(r)) user["avatar_url"] = *avatar;
    json::Value body(json::Object{});
    body["user"] = std::move(user);
    return dev_json(200, json::to_compact(body));
  });
  s.add("GET", "/api/auth/profile",
        [](DevRequest& r) { return dev_json(200, json::to_text(auth::AuthProfileResponse{profile_of(r)})); });
  s.add("PATCH", "/api/auth/profile", [](DevRequest& r) {
    auto body = dev_read_body<auth::UpdateAuthProfileBody>(r);
    if (!body) return dev_error(400, "invalid_body");
    json::Value& kept = dev_user_part(r, "profile");
    // A field left out or sent as null stays as it is.
    for (auto [key, value] : {std::pair{"name", &body->name}, std::pair{"pseudo", &body->pseudo}})
      if (*value) kept[key] = **value;
    r.service.save();
    return dev_json(200, json::to_text(auth::AuthProfileUpdateResponse{profile_of(r)}));
  });
  s.add("PUT", "/api/account/avatar", [](DevRequest& r) {
    auto body = dev_read_body<auth::SetAvatarBody>(r);
    if (!body || body->image.empty()) return dev_error(400, "invalid_body");
    // Decoding serves only as a check at this point. The text is stored as it was sent and decoded
    // again when the picture is fetched.
    if (!read_data_url(body->image)) return dev_error(400, "invalid_image");
    // The image is kept and served back under a new address.
    json::Value& profile = dev_user_part(r, "profile");
    // avatar_of looks at this mark before anything else, so a new picture would stay hidden if the
    // mark were left in place.
    profile.as_object().erase("no_avatar");
    const json::Value* version = profile.find("avatar_version");
    // The first upload gets 1 and one after 3 gets 4. Deleting the avatar leaves the number alone,
    // so an address from before the deletion is not handed out again.
    const double next = version && version->is_number() ? version->as_number().as_f64() + 1 : 1;
    profile["avatar_version"] = json::Value(next);
    profile["avatar_image"] = json::Value(body->image);
    r.service.save();
    return dev_json(200, json::to_text(auth::AccountAvatar{profile_of(r).avatar_url}));
  });
  s.add("DELETE", "/api/account/avatar", [](DevRequest& r) {
    dev_user_part(r, "profile")["no_avatar"] = json::Value(true);
    r.service.save();
    return dev_json(200, json::to_text(auth::AccountAvatar{std::nullopt}));
  });

  // The owned library. Fixed paths before the "{}" one.
  auto list = [](DevRequest& r) {
    std::vector<records::OwnedGameShort> out;
    for (int n : dev_owned_numbers(r)) out.push_back(owned_entry(r, n));
    return dev_json(200, json::to_text(out));
  };
  s.add("GET", "/api/library/me", list);
  s.add("GET", "/api/library/me/list", list);
  s.add("GET", "/api/library/me/picker", list);
  s.add("GET", "/api/library/me/names", [](DevRequest& r) {
    std::vector<records::GameName> out;
    for (int n : dev_owned_numbers(r)) {
      records::Game g = seed_game(r.seed, n, r.origin);
      out.push_back({owned_game_id(r.seed, *r.user, n), {g.id, g.title}});
    }
    return dev_json(200, json::to_text(out));
  });
  s.add("GET", "/api/library/me/dlc-listable",
        [](DevRequest& r) { return dev_json(200, json::to_text(listable_dlc(r))); });
  s.add("GET", "/api/library/me/{}", [](DevRequest& r) {
    std::vector<records::OwnedGame> out;
    // Asked by owned-game id or by game id.
    for (int n : dev_owned_numbers(r)) {
      const std::string& id = r.params.at(0);
      if (owned_game_id(r.seed, *r.user, n).to_string() == id || seed_uuid(r.seed, "game", n).to_string() == id)
        out.push_back(owned_detail(r, n));
    }
    return dev_json(200, json::to_text(out));
  });
  s.add("POST", "/api/library/favorite", [](DevRequest& r) {
    auto form = dev_read_body<records::SetFavoriteForm>(r);
    if (!form) return dev_error(400, "invalid_body");
    if (!owned_number(r, form->id)) return dev_error(404, "not_found");
    json::Value& favs = dev_user_part(r, "library")["favorites"];
    if (!favs.is_array()) favs = json::Value(json::Array{});
    auto& a = favs.as_array();
    // Removing the id first serves both directions: it clears the favourite, and it prevents a
    // double when the game was already one. Marking A again in [A, B] gives [B, A].
    a.erase(std::remove(a.begin(), a.end(), json::Value(form->id)), a.end());
    if (form->is_favorite) a.emplace_back(form->id);
    r.service.save();
    return dev_json(200, R"({"success":true})");
  });
  s.add("PATCH", "/api/library/me/dlc/{}/enable", [](DevRequest& r) { return switch_dlc(r, "enabled"); });
  s.add("PATCH", "/api/library/me/dlc/{}/install", [](DevRequest& r) { return switch_dlc(r, "installed"); });

  // Collections.
  s.add("GET", "/api/library/collections",
        [](DevRequest& r) { return dev_json(200, json::to_text(load_collections(r))); });
  s.add("POST", "/api/library/collections/preview", [](DevRequest& r) {
    auto body = dev_read_body<records::PreviewCollectionBody>(r);
    if (!body) return dev_error(400, "invalid_body");
    // The owned games the collection would hold, by its rules and its items.
    records::CollectionPreview preview;
    // Taken once, so all games are judged against the same moment.
    const std::int64_t now = dev_now_seconds();
    for (int n : dev_owned_numbers(r)) {
      records::OwnedGameShort entry = owned_entry(r, n);
      if (!collection_holds(*body, entry, now)) continue;
      ++preview.count;
      // The count covers all matches, while the sample stops at the first four in library order.
      // The entry may be moved away since nothing reads it afterwards.
      if (preview.sample.size() < 4) preview.sample.push_back(std::move(entry));
    }
    return dev_json(200, json::to_text(preview));
  });
  s.add("POST", "/api/library/collections", [](DevRequest& r) {
    auto body = dev_read_body<records::CreateCollectionBody>(r);
    if (!body || body->name.empty()) return dev_error(400, "invalid_body");
    auto list = load_collections(r);
    LibraryCollection c;
    c.id = random_uuid_v4();
    c.name = body->name;
    c.kind = body->kind;
    // Without a wish of its own the collection gets the current length as its order: beside the
    // two seeded ones that is 2, after their 0 and 1.
    c.sort_order = body->sort_order.value_or(static_cast<std::int32_t>(list.size()));
    c.rules = body->rules;
    c.manual_items = body->manual_items;
    c.game_count = manual_count(c.manual_items);
    c.created_at = c.updated_at = UtcTime{dev_now_seconds(), 0};
    list.push_back(c);
    store_collections(r, list);
    return collection_reply(c);
  });
  auto find = [](std::vector<LibraryCollection>& list, const std::string& id) {
    // The iterator points into the caller's list, so that list must outlive it and must not grow
    // while it is in use. Comparing as text lets a malformed id end as not found instead of a
    // parse error.
    return std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.id.to_string() == id; });
  };
  s.add("PATCH", "/api/library/collections/{}", [find](DevRequest& r) {
    auto body = dev_read_body<records::UpdateCollectionBody>(r);
    if (!body) return dev_error(400, "invalid_body");
    auto list = load_collections(r);
    auto it = find(list, r.params.at(0));
    if (it == list.end()) return dev_error(404, "not_found");
    // Fields left out keep their value. The manual items are not touched here, so the count needs
    // no update; they have their own route below.
    if (body->name) it->name = *body->name;
    if (body->kind) it->kind = *body->kind;
    if (body->rules) it->rules = *body->rules;
    if (body->sort_order) it->sort_order = *body->sort_order;
    it->updated_at = UtcTime{dev_now_seconds(), 0};
    LibraryCollection c = *it;
    store_collections(r, list);
    return collection_reply(c);
  });
  s.add("DELETE", "/api/library/collections/{}", [find](DevRequest& r) {
    auto list = load_collections(r);
    auto it = find(list, r.params.at(0));
    if (it == list.end()) return dev_error(404, "not_found");
    list.erase(it);
    store_collections(r, list);
    return dev_json(200, R"({"success":true})");
  });
  s.add("PUT", "/api/library/collections/{}/items", [find](DevRequest& r) {
    auto body = dev_read_body<records::SetCollectionItemsBody>(r);
    if (!body) return dev_error(400, "invalid_body");
    auto list = load_collections(r);
    auto it = find(list, r.params.at(0));
    if (it == list.end()) return dev_error(404, "not_found");
    // The sent items replace the old ones entirely, and the count is worked out again with them so
    // the two stay in step.
    it->manual_items = body->manual_items;
    it->game_count = manual_count(it->manual_items);
    it->updated_at = UtcTime{dev_now_seconds(), 0};
    LibraryCollection c = *it;
    store_collections(r, list);
    return collection_reply(c);
  });

  // Images, open like a CDN's.
  auto png = [](std::string bytes) {
    FakeReply reply = FakeReply::text(200, std::move(bytes), "image/png");
    reply.with_header("Cache-Control", "max-age=86400");
    return reply;
  };
  auto game_number = [](const std::string& text) -> std::optional<int> {
    // At most three digits reach stoi, so it can neither throw nor overflow. "12" gives 12, while
    // "", "-1" and "0012" are refused.
    if (text.empty() || text.size() > 3 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    int n = std::stoi(text);
    return n < kSeedGames ? std::optional<int>(n) : std::nullopt;
  };
  // The open image routes run without relying on r.user: the game or the user is taken from the
  // address instead.
  s.add(
      "GET", "/media/games/{}/cover.png",
      [png, game_number](DevRequest& r) {
        auto n = game_number(r.params.at(0));
        return n ? png(cover_png(r.seed, *n)) : dev_error(404, "not_found");
      },
      DevAccess::Open);
  s.add(
      "GET", "/media/games/{}/icon.png",
      [png, game_number](DevRequest& r) {
        auto n = game_number(r.params.at(0));
        return n ? png(icon_png(r.seed, *n)) : dev_error(404, "not_found");
      },
      DevAccess::Open);
  s.add(
      "GET", "/media/avatars/{}/uploaded/{}",
      [](DevRequest& r) {
        for (const auto& u : r.service.users()) {
          if (std::to_string(u.index) != r.params.at(0)) continue;
          // The picture belongs to the user named in the address, so it is looked up under that
          // user's id and not under the requester's. The number at the end of the address is not
          // read; it only makes the address differ after an upload.
          const json::Value* part = r.service.section("profile").find(u.user_id);
          const json::Value* image = part && part->is_object() ? part->find("avatar_image") : nullptr;
          auto uploaded = image && image->is_string() ? read_data_url(image->as_string()) : std::nullopt;
          // Leaves the loop for the 404 below, as no other user can have this index in the
          // address.
          if (!uploaded) break;
          FakeReply reply = FakeReply::text(200, std::move(uploaded->bytes), uploaded->type);
          reply.with_header("Cache-Control", "max-age=86400");
          return reply;
        }
        return dev_error(404, "not_found");
      },
      DevAccess::Open);
  s.add(
      "GET", "/media/avatars/{}/avatar.png",
      [png](DevRequest& r) {
        for (const auto& u : r.service.users())
          if (std::to_string(u.index) == r.params.at(0)) return png(avatar_png(r.seed, u.index));
        return dev_error(404, "not_found");
      },
      DevAccess::Open);
}

}  // namespace pq::testing
