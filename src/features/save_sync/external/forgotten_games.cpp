/*
 * Reads and rewrites the small JSON list of forgotten games. The changing methods share one
 * sequence: take the lock, load through load_for_change, which moves an unreadable file out of the
 * way, then replace the whole file through save_locked. read_list does the decoding for plain
 * loads and for changes alike.
 */
#include "save_sync/external/forgotten_games.hpp"

#include <algorithm>
#include <utility>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "json/value.hpp"
#include "save_sync/log_target.hpp"

PQ_JSON_DEFINE_CODEC(pq::save_sync::ForgottenGame);

namespace pq::save_sync {

namespace fs = std::filesystem;

namespace {

struct ForgottenFile {
  std::vector<ForgottenGame> games;
  bool readable = true;  // false: something is there that is not a list
};

ForgottenFile read_list(const fs::path& file) {
  ForgottenFile out;
  std::error_code ec;
  // A missing file is an empty but readable list, so a first change sets nothing aside.
  if (!fs::exists(file, ec)) return out;
  auto text = read_file(file);
  if (!text.ok()) {
    out.readable = false;
    return out;
  }
  auto parsed = json::parse(*text);
  if (!parsed.ok() || !parsed->is_object()) {
    out.readable = false;
    return out;
  }
  const json::Value* games = parsed->find("games");
  // An object without "games" also counts as readable; the next write replaces it.
  if (!games) return out;
  auto list = json::from_value<std::vector<ForgottenGame>>(*games);
  if (!list.ok()) {
    out.readable = false;
    return out;
  }
  out.games = std::move(list).value();
  return out;
}

}  // namespace

std::vector<ForgottenGame> load_forgotten_games(const fs::path& file) { return read_list(file).games; }

std::vector<ForgottenGame> ForgottenGames::load() const {
  std::lock_guard lock(mutex_);
  return load_forgotten_games(file_);
}

// The caller holds mutex_. It is not recursive, so neither this nor save_locked may take it again.
Result<std::vector<ForgottenGame>> ForgottenGames::load_for_change() {
  auto read = read_list(file_);
  if (!read.readable) {
    auto aside = set_file_aside(file_);
    // When the move fails the change ends here, before the unreadable content could be
    // overwritten.
    if (!aside.ok()) return err("Failed to open the forgotten games: " + aside.error());
    log::error(kTarget, "[save_sync] the forgotten games did not read; kept as {}", aside->string());
  }
  return std::move(read.games);
}

Status ForgottenGames::save_locked(const std::vector<ForgottenGame>& games) {
  auto list = json::try_to_text(games);
  if (!list.ok()) return err("Failed to serialize the forgotten games: " + list.error());
  if (auto written = write_file_atomic(file_, "{\"games\":" + *list + "}"); !written.ok())
    return err("Failed to save the forgotten games: " + written.error());
  return {};
}

Status ForgottenGames::save(const std::vector<ForgottenGame>& games) {
  std::lock_guard lock(mutex_);
  // Loaded only for its side effect of setting an unreadable file aside; the list itself is
  // replaced by the argument.
  PQ_TRY(auto current, load_for_change());
  (void)current;
  return save_locked(games);
}

Status ForgottenGames::add(const std::string& key, const std::string& title) {
  std::lock_guard lock(mutex_);
  PQ_TRY(auto games, load_for_change());
  // The key alone decides: adding a known key with a new title keeps the old title and is still a
  // success.
  if (std::any_of(games.begin(), games.end(), [&](const ForgottenGame& g) { return g.key == key; })) return {};
  games.push_back({key, title});
  return save_locked(games);
}

Status ForgottenGames::unforget(std::string_view key) {
  std::lock_guard lock(mutex_);
  PQ_TRY(auto games, load_for_change());
  const auto removed = std::erase_if(games, [&](const ForgottenGame& g) { return g.key == key; });
  if (removed == 0) return {};
  return save_locked(games);
}

}  // namespace pq::save_sync
