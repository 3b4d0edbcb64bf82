#pragma once
// The web interface's four key-value store files in the application-data
// folder, and the per-game settings that the native side reads from
// "game-local.json": launch options and library ratings.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "json/codec.hpp"

// The stores are the framework's; only their names are needed here.
namespace pq::fw {
class App;
class Store;
class StorePlugin;
}  // namespace pq::fw

namespace pq::web_stores {

// The only store files the web interface may name; each value is its file name.
enum class LocalStoreName { AppPrefs, WalletPrefs, LibraryLocal, GameLocal };

constexpr auto json_describe(json::Of<LocalStoreName>) {
  using N = LocalStoreName;
  return json::unit_enum<N>("LocalStoreName", {{N::AppPrefs, "app-prefs.json"},
                                               {N::WalletPrefs, "wallet-prefs.json"},
                                               {N::LibraryLocal, "library-local.json"},
                                               {N::GameLocal, "game-local.json"}});
}

std::string_view file_name(LocalStoreName name);

// Holds every store opened through it or open_local_store, so each file has
// one store for the life of the process and every opener sees the same
// values. Made with the program's "store" plug-in; the commands take it.
class LocalStores {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::local_store::LocalStores";

  explicit LocalStores(fw::StorePlugin* plugin = nullptr) : plugin_(plugin) {}

  // The shared store of the file, opened through the "store" plug-in in the
  // application-data folder. A missing, unreadable or malformed file opens
  // empty (an unreadable one is moved aside by the plug-in, never
  // overwritten). Fails with "Failed to open {}: {}" only when no store can
  // be set up.
  Result<std::shared_ptr<fw::Store>> open(LocalStoreName name);
  void keep(LocalStoreName name, std::shared_ptr<fw::Store> store);

 private:
  fw::StorePlugin* plugin_;
  std::mutex mutex_;
  std::array<std::shared_ptr<fw::Store>, 4> stores_;
};

// The same through the app's managed LocalStores when it has one (else
// through its plug-in, kept nowhere): for a native reader that is no
// command (the in-game hardware's sharing preference); a command names the
// state it uses.
Result<std::shared_ptr<fw::Store>> open_local_store(fw::App& app, LocalStoreName name);

// ---- "game-local.json" ----

// The arguments of a launch-options text: white space separates, double
// quotes group (and are dropped), a backslash is an ordinary character, and
// empty arguments are never produced.
std::vector<std::string> split_launch_options(std::string_view text);
// The game's stored launch options as arguments; none when the store cannot
// be opened or holds no launch-options text for the game.
std::optional<std::vector<std::string>> read_launch_options(LocalStores& held, std::string_view game_key);

// Stores the rating clamped to 0..5 in the game's entry, keeping its other
// keys, and writes the file at once.
Status set_library_rating(LocalStores& held, std::string_view key, std::int32_t rating);
// The stored rating (an integer, as stored), or none.
std::optional<std::int32_t> get_library_rating(LocalStores& held, std::string_view key);
// Every stored rating by game key, read once (none when the store cannot be
// opened): for a caller that rates a whole list.
std::map<std::string, std::int32_t, std::less<>> get_library_ratings(LocalStores& held);

}  // namespace pq::web_stores

PQ_JSON_DECLARE_CODEC(pq::web_stores::LocalStoreName);
