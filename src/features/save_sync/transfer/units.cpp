/*
 * Decides which files a transfer of one save or one unit covers. `save_layout_for` sets the
 * folders and the prefix and takes its exclusions from `save_exclusion_patterns`, which finds the
 * emulator kind through the cached games and asks the caller's rules for that kind's patterns.
 * `shared_save_slot` stands apart and works on a file list alone. No result is kept between calls.
 */
#include "save_sync/transfer/units.hpp"

#include <utility>

#include "cache_db/external_games.hpp"
#include "json/codec.hpp"
#include "save_sync/subjects.hpp"

namespace pq::save_sync {
namespace {

// The members of a cached external game that name its emulator, read from
// the entry's whole JSON form so that it does not matter which of them the
// entry keeps as members of its own.
struct RemoteEmulator {
  std::string id;
  std::optional<std::string> emulator_kind;
};
struct EntryEmulator {
  records::LibrarySource source = records::LibrarySource::Manual;
  std::optional<std::string> emulator_kind;
  std::optional<RemoteEmulator> remote;
};

constexpr auto json_describe(json::Of<RemoteEmulator>) {
  using R = RemoteEmulator;
  return json::record<R>("RemoteEmulator", json::required("id", &R::id),
                         json::optional("emulator_kind", &R::emulator_kind));
}
constexpr auto json_describe(json::Of<EntryEmulator>) {
  using R = EntryEmulator;
  return json::record<R>("EntryEmulator", json::required("source", &R::source),
                         json::optional("emulator_kind", &R::emulator_kind), json::optional("remote", &R::remote));
}

}  // namespace

std::optional<std::string> shared_save_slot(std::span<const save_blocks::FileEntry> files,
                                            const EmulatorSaveRules& rules) {
  if (!rules.save_slot) return std::nullopt;
  std::optional<std::string> shared;
  for (const auto& file : files) {
    std::string_view name(file.path);
    // Cuts "a/b/slot1.sav" down to "slot1.sav"; a path without a slash is passed on whole.
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    auto slot = rules.save_slot(name);
    // A file without a slot does not count against the others: none, A, A gives A, while A, B
    // gives none at once.
    if (!slot) continue;
    if (shared && *shared != *slot) return std::nullopt;
    shared = std::move(slot);
  }
  return shared;
}

std::optional<std::string> external_emulator_key(const cache_db::LocalCache& cache, std::string_view subject) {
  const auto server_id = external_server_id(subject);
  if (!server_id) return std::nullopt;
  for (const auto& entry : cache_db::load_external_games(cache)) {
    if (entry.source != records::LibrarySource::Emulator) continue;
    auto view = json::from_value<EntryEmulator>(json::build_value(entry));
    // An entry that does not decode or has no server record is passed over, so one odd entry
    // cannot fail the whole lookup.
    if (!view.ok() || !view->remote || view->remote->id != *server_id) continue;
    if (view->remote->emulator_kind) return view->remote->emulator_kind;
    // An empty string means the game was found but its kind is unknown; none means no such game.
    // Callers treat the two differently.
    return view->emulator_kind.value_or(std::string());
  }
  return std::nullopt;
}

std::vector<std::string> save_exclusion_patterns(const cache_db::LocalCache& cache, const SaveState& row,
                                                 const std::optional<SaveUnit>& unit, const EmulatorSaveRules& rules) {
  // Stays empty for a subject that is no emulated game. An emulated game gets a list even when the
  // rules offer no patterns, which keeps the two cases apart in the three-argument overload called
  // below.
  std::optional<std::vector<std::string>> emulator_patterns;
  if (auto key = external_emulator_key(cache, row.subject))
    emulator_patterns = rules.exclude_patterns ? rules.exclude_patterns(*key) : std::vector<std::string>{};
  return save_exclusion_patterns(row, unit, emulator_patterns);
}

SaveLayout save_layout_for(const cache_db::LocalCache& cache, const SaveState& row, const std::filesystem::path& folder,
                           const std::optional<SaveUnit>& unit, const EmulatorSaveRules& rules) {
  SaveLayout layout;
  if (!unit) {
    std::optional<std::filesystem::path> state_folder;
    if (row.state_path) state_folder = std::filesystem::path(*row.state_path);
    layout.location = save_blocks::save_location(folder, std::move(state_folder));
    layout.file_prefix = row.file_prefix;
    layout.exclude = save_exclusion_patterns(cache, row, std::nullopt, rules);
    return layout;
  }
  // A unit carries neither the row's state folder nor its file prefix; both belong to the whole
  // save.
  layout.location = save_blocks::SaveLocation{folder, std::nullopt};
  layout.exclude = save_exclusion_patterns(cache, row, unit, rules);
  if (unit->key == kFilesUnit) layout.exclude.push_back("*/**");
  return layout;
}

}  // namespace pq::save_sync
