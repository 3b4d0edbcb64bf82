/*
 * Opens the named JSON stores and reads or changes the per-game settings kept in the GameLocal
 * one. Both ways of opening end in open_store_file, which resolves the path, asks the plug-in for
 * the store and, when a LocalStores is given, leaves a shared reference with it. The launch-option
 * and rating functions open the store on each call and look below "games" for the entry of a game
 * key. Readers turn a failed open into an empty answer, while set_library_rating reports it.
 */
#include "web_stores/web_stores.hpp"

#include <fmt/format.h>

#include <limits>
#include <map>

#include "core/paths.hpp"
#include "core/try.hpp"
#include "core/white_space.hpp"
#include "framework/app.hpp"
#include "framework/store.hpp"

PQ_JSON_DEFINE_CODEC(pq::web_stores::LocalStoreName);

namespace pq::web_stores {

namespace {

constexpr std::string_view kGames = "games";
constexpr std::string_view kLaunchOptions = "launchOptions";
constexpr std::string_view kRating = "rating";

// Relies on the enumerators counting up from 0 without gaps: GameLocal is 3, the last slot of the
// four in stores_. A further name needs a larger array.
std::size_t index_of(LocalStoreName name) { return static_cast<std::size_t>(name); }

// Gives nullptr both for a missing key and for a value that is no object, so callers can walk down
// malformed data without checking each level. The pointer leads into the object passed in and must
// not outlive it.
const fw::JsonValue* member(const fw::JsonValue& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

// Every (game key, rating) of the "games" object whose rating is a JSON
// integer in the signed 64-bit range, kept in 32 bits as stored.
std::map<std::string, std::int32_t, std::less<>> all_ratings(const fw::Store& store) {
  std::map<std::string, std::int32_t, std::less<>> out;
  auto games = store.get(kGames);
  if (!games || !games->is_object()) return out;
  for (const auto& [key, entry] : games->as_object()) {
    const fw::JsonValue* rating = member(entry, kRating);
    if (!rating || !rating->is_number()) continue;
    const json::Number& n = rating->as_number();
    std::int64_t value = 0;
    // Fractions, strings and unsigned numbers above the signed 64-bit maximum are skipped, not
    // rounded or reported, so one odd entry does not hide the other ratings.
    if (n.type == json::Number::Type::I64)
      value = n.i;
    else if (n.type == json::Number::Type::U64 && n.u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      value = static_cast<std::int64_t>(n.u);
    else
      continue;
    // Keeps the low 32 bits and applies no 0..5 clamp: a stored 9 is returned as 9, and 4294967299
    // (2^32 + 3) as 3.
    out.emplace(key, static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value))));
  }
  return out;
}

}  // namespace

// These names must match the ones json_describe gives in the header, since the page selects a
// store by that text. The return after the switch covers a value outside the enumerators.
std::string_view file_name(LocalStoreName name) {
  switch (name) {
    case LocalStoreName::AppPrefs:
      return "app-prefs.json";
    case LocalStoreName::WalletPrefs:
      return "wallet-prefs.json";
    case LocalStoreName::LibraryLocal:
      return "library-local.json";
    case LocalStoreName::GameLocal:
      return "game-local.json";
  }
  return "app-prefs.json";
}

void LocalStores::keep(LocalStoreName name, std::shared_ptr<fw::Store> store) {
  std::lock_guard lock(mutex_);
  // Locks the mutex itself, so it must not be called with mutex_ already held. A store kept
  // earlier under the same name is released.
  stores_[index_of(name)] = std::move(store);
}

namespace {

Result<std::shared_ptr<fw::Store>> open_store_file(fw::StorePlugin* plugin, LocalStores* held, LocalStoreName name) {
  const std::string_view file = file_name(name);
  if (!plugin) return err(fmt::format("Failed to open {}: the store plug-in is not registered", file));
  std::filesystem::path folder = roaming_app_data_dir();
  // A relative folder is refused as well as an empty one, because the file would otherwise depend
  // on the current directory.
  if (folder.empty() || !folder.is_absolute())
    return err(fmt::format("Failed to open {}: the application-data folder cannot be resolved", file));
  auto store = plugin->open(folder / std::string(file));
  if (!store) return err(fmt::format("Failed to open {}: the store could not be set up", file));
  if (held) held->keep(name, store);
  return store;
}

}  // namespace

Result<std::shared_ptr<fw::Store>> LocalStores::open(LocalStoreName name) {
  return open_store_file(plugin_, this, name);
}

Result<std::shared_ptr<fw::Store>> open_local_store(fw::App& app, LocalStoreName name) {
  // Prefers the managed LocalStores so that the store is also kept there; without one, the
  // returned pointer is the only reference this code holds.
  if (auto* held = app.states().try_get<LocalStores>()) return held->open(name);
  return open_store_file(fw::store_plugin(app), nullptr, name);
}

// Walks the text by UTF-8 sequences so that white space beyond ASCII separates too. Quotes only
// switch the mode and do not end an argument: a"b c"d gives the single argument ab cd. A quote
// left open groups everything up to the end, and "" alone gives nothing.
std::vector<std::string> split_launch_options(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t len = detail::utf8_sequence_at(text, i, c);
    if (len == 0) {  // a stray byte is an ordinary character
      current += text[i++];
      continue;
    }
    if (c == U'"') {
      quoted = !quoted;
    } else if (!quoted && is_white_space(c)) {
      if (!current.empty()) args.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(i, len));
    }
    i += len;
  }
  if (!current.empty()) args.push_back(std::move(current));
  return args;
}

std::optional<std::vector<std::string>> read_launch_options(LocalStores& held, std::string_view game_key) {
  auto store = held.open(LocalStoreName::GameLocal);
  if (!store) return std::nullopt;
  auto games = (*store)->get(kGames);
  if (!games) return std::nullopt;
  // entry and options point into games, so the local copy has to live until the text has been
  // split. A stored empty text gives an empty list, which differs from no value.
  const fw::JsonValue* entry = member(*games, game_key);
  const fw::JsonValue* options = entry ? member(*entry, kLaunchOptions) : nullptr;
  if (!options || !options->is_string()) return std::nullopt;
  return split_launch_options(options->as_string());
}

Status set_library_rating(LocalStores& held, std::string_view key, std::int32_t rating) {
  PQ_TRY_WITH(auto opened, held.open(LocalStoreName::GameLocal), with_prefix("Failed to open the local settings: "));
  fw::Store& store = *opened;
  auto current = store.get(kGames);
  // Works on copies and puts the whole "games" object back, so other games and the other keys of
  // this entry survive. If "games" or the entry is no object, it is replaced by a fresh one.
  fw::JsonObject games = current && current->is_object() ? current->as_object() : fw::JsonObject{};
  fw::JsonObject entry;
  if (auto it = games.find(key); it != games.end() && it->second.is_object()) entry = it->second.as_object();
  const std::int32_t clamped = rating < 0 ? 0 : rating > 5 ? 5 : rating;
  entry[std::string(kRating)] = fw::JsonValue(static_cast<unsigned>(clamped));
  games[std::string(key)] = fw::JsonValue(std::move(entry));
  store.set(std::string(kGames), fw::JsonValue(std::move(games)));
  // The store already holds the new rating at this point; a failed save reports an error but does
  // not take it back.
  if (auto saved = store.save(); !saved) return err("Failed to store your rating: " + saved.error());
  return {};
}

std::map<std::string, std::int32_t, std::less<>> get_library_ratings(LocalStores& held) {
  auto store = held.open(LocalStoreName::GameLocal);
  if (!store) return {};
  return all_ratings(**store);
}

std::optional<std::int32_t> get_library_rating(LocalStores& held, std::string_view key) {
  auto store = held.open(LocalStoreName::GameLocal);
  if (!store) return std::nullopt;
  // Reads the ratings of all games to answer for one key; a caller with many keys does better with
  // one get_library_ratings call.
  auto ratings = all_ratings(**store);
  auto it = ratings.find(key);
  if (it == ratings.end()) return std::nullopt;
  return it->second;
}

}  // namespace pq::web_stores
