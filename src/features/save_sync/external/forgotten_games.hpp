#pragma once
// The games this device was told to forget: "forgotten-games.json" in the
// application-data folder, one top-level list "games" of {key, title} in the
// order the games were forgotten, each key once. The game stays in the
// account's library; this device leaves it out of its save watching and
// syncing and marks it in the library.
//
// Every change goes through the one ForgottenGames of the program, which
// holds the file's lock across the read, the change and the write, so two
// changes at the same moment both land. A list that does not decode is set
// aside before it is overwritten.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "json/codec.hpp"

namespace pq::save_sync {

inline constexpr std::string_view kForgottenGamesFile = "forgotten-games.json";

struct ForgottenGame {
  std::string key;  // the library item's key
  std::string title;
  bool operator==(const ForgottenGame&) const = default;
};

constexpr auto json_describe(json::Of<ForgottenGame>) {
  using R = ForgottenGame;
  return json::record<R>("ForgottenGame", json::required("key", &R::key), json::required("title", &R::title));
}

// The list in the file; empty when the file is missing, its "games" absent,
// not a list, or any element does not decode.
std::vector<ForgottenGame> load_forgotten_games(const std::filesystem::path& file);

class ForgottenGames {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::forgotten_games::ForgottenGames";

  // The file in `folder`.
  explicit ForgottenGames(const std::filesystem::path& folder) : file_(folder / kForgottenGamesFile) {}

  const std::filesystem::path& file() const { return file_; }
  std::vector<ForgottenGame> load() const;
  // Appends {key, title} unless the key is there already (nothing is then
  // written).
  Status add(const std::string& key, const std::string& title);
  // Removes every entry of the key; writes only when one went.
  Status unforget(std::string_view key);
  Status save(const std::vector<ForgottenGame>& games);

 private:
  Status save_locked(const std::vector<ForgottenGame>& games);
  // The list for a change: a file that holds something this record cannot
  // read is set aside first, so the write that follows cannot lose it.
  Result<std::vector<ForgottenGame>> load_for_change();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
};

}  // namespace pq::save_sync

PQ_JSON_DECLARE_CODEC(pq::save_sync::ForgottenGame);
