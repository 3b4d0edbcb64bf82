/*
 * Divides a save folder into units (a world per subfolder, a slot unit per save slot of an
 * emulated game, and "files" for the other loose files) and keeps each unit's sync record in the
 * row. save_units_for finds the units a folder holds; save_layout_for goes the other way and
 * describes one unit mainly by what it leaves out. Both split loose files through
 * slotted_loose_files, so they must keep sorting a file into the same unit. The record functions
 * change only the row object they are given; storing it is left to the caller.
 */
#include "save_sync/shared/units.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "cache_db/external_games.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "json/codec.hpp"
#include "pathmatch/path_patterns.hpp"
#include "save_sync/subjects.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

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
  // The fallback for an entry whose `remote` names no emulator kind.
  std::optional<std::string> emulator_kind;
  std::optional<RemoteEmulator> remote;
};

constexpr auto json_describe(json::Of<RemoteEmulator>) {
  using R = RemoteEmulator;
  // An entry whose remote has no "id" fails to parse, and external_emulator_key then passes over
  // it.
  return json::record<R>("RemoteEmulator", json::required("id", &R::id),
                         json::optional("emulator_kind", &R::emulator_kind));
}
constexpr auto json_describe(json::Of<EntryEmulator>) {
  using R = EntryEmulator;
  return json::record<R>("EntryEmulator", json::required("source", &R::source),
                         json::optional("emulator_kind", &R::emulator_kind), json::optional("remote", &R::remote));
}

}  // namespace

// Gives a slot only when the files agree on one. Files without a slot have no say: slots 1, none,
// 1 give 1, while 1 and 2 give none, as do files that all lack a slot.
std::optional<std::string> shared_save_slot(std::span<const save_blocks::FileEntry> files,
                                            const EmulatorSaveRules& rules) {
  if (!rules.save_slot) return std::nullopt;
  std::optional<std::string> shared;
  for (const auto& file : files) {
    std::string_view name(file.path);
    // The rule is asked about the bare file name, so "a/b.sav" is looked up as "b.sav".
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    auto slot = rules.save_slot(name);
    if (!slot) continue;
    if (shared && *shared != *slot) return std::nullopt;
    shared = std::move(slot);
  }
  return shared;
}

// None means the subject is not a known emulated game; an empty string means it is one whose
// emulator kind is not recorded. Callers rely on the difference, since an empty key still brings
// in the emulator exclusions and the slot split.
std::optional<std::string> external_emulator_key(const cache_db::LocalCache& cache, std::string_view subject) {
  const auto server_id = external_server_id(subject);
  if (!server_id) return std::nullopt;
  for (const auto& entry : cache_db::load_external_games(cache)) {
    if (entry.source != records::LibrarySource::Emulator) continue;
    auto view = json::from_value<EntryEmulator>(json::build_value(entry));
    if (!view.ok() || !view->remote || view->remote->id != *server_id) continue;
    if (view->remote->emulator_kind) return view->remote->emulator_kind;
    return view->emulator_kind.value_or(std::string());
  }
  return std::nullopt;
}

std::vector<std::string> save_exclusion_patterns(const cache_db::LocalCache& cache, const SaveState& row,
                                                 const std::optional<SaveUnit>& unit, const EmulatorSaveRules& rules) {
  // Left unset for a game that is not emulated. For an emulated one without a rule it is an empty
  // list, which still makes the overload below add its fixed emulator folders.
  std::optional<std::vector<std::string>> emulator_patterns;
  if (auto key = external_emulator_key(cache, row.subject))
    emulator_patterns = rules.exclude_patterns ? rules.exclude_patterns(*key) : std::vector<std::string>{};
  return save_exclusion_patterns(row, unit, emulator_patterns);
}

namespace {

// The emulator of a game whose loose files are split by save slot.
std::optional<std::string> slot_split_key(const cache_db::LocalCache& cache, const SaveState& row,
                                          const EmulatorSaveRules& rules) {
  // With neither rule set there is no split, and this check must come before slot_of below: that
  // one calls save_slot whenever rules.slot_of is unset, and calling an empty std::function
  // throws.
  if (!rules.slot_of && !rules.save_slot) return std::nullopt;
  return external_emulator_key(cache, row.subject);
}

std::optional<std::string> slot_of(const EmulatorSaveRules& rules, std::string_view key, std::string_view name) {
  return rules.slot_of ? rules.slot_of(key, name) : rules.save_slot(name);
}

// A pattern that matches exactly this file name; none for a name patterns
// cannot tell (a separator in it, white space the patterns trim).
std::optional<std::string> exact_name_pattern(std::string_view name) {
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  std::string out;
  for (char c : name) {
    // Each character with a meaning in patterns is put in a class of its own, so "a[1].sav"
    // becomes "a[[]1[]].sav" and stands for that literal name.
    if (std::string_view("*?[]{},").find(c) != std::string_view::npos) {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  // What the patterns trim or refuse cannot be told this way.
  const std::vector<std::string> one{out};
  if (!pathmatch::glob_matches_path(pathmatch::compile_path_glob(one), name)) return std::nullopt;
  return out;
}

struct LooseFile {
  std::string name;
  // None when the rules give the file no slot; such a file belongs to the "files" unit.
  std::optional<std::string> slot;
};

// The regular files directly in the folder that no pattern leaves out, with
// their slots; none when one of them has a name no pattern could single out
// (the folder is then not split).
Result<std::optional<std::vector<LooseFile>>> slotted_loose_files(const std::filesystem::path& folder,
                                                                  const std::vector<std::string>& patterns,
                                                                  std::string_view key,
                                                                  const EmulatorSaveRules& rules) {
  const pathmatch::PathPatternSet set = pathmatch::compile_path_glob(patterns);
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return err(fmt::format("Failed to read {}: {}", folder.string(), ec.message()));
  std::vector<LooseFile> files;
  // A failing step ends the loop through `ec` and is reported after it, so a partly read folder is
  // never returned as a full list.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // symlink_status does not follow links, so a link to a file is not counted as a loose file.
    if (!std::filesystem::is_regular_file(it->symlink_status(type_ec)) || type_ec) continue;
    const std::string name = utf8_lossy(it->path().filename().native());
    if (!patterns.empty() && pathmatch::glob_matches_path(set, name)) continue;
    // An empty optional inside a good result means "do not split", which is not an error. One such
    // name is enough, because save_layout_for could not exclude that file from the units it does
    // not belong to.
    if (!exact_name_pattern(name)) return std::optional<std::vector<LooseFile>>();
    files.push_back({name, slot_of(rules, key, name)});
  }
  if (ec) return err(fmt::format("Failed to read {}: {}", folder.string(), ec.message()));
  return std::optional<std::vector<LooseFile>>(std::move(files));
}

}  // namespace

Result<std::vector<SaveUnit>> save_units_for(const cache_db::LocalCache& cache, const SaveState& row,
                                             const std::filesystem::path& folder, const EmulatorSaveRules& rules) {
  const auto patterns = save_exclusion_patterns(cache, row, std::nullopt, rules);
  // Folders with the aside marker anywhere in their name are no worlds and are passed over.
  auto names = list_unit_folders(folder, patterns, {std::string(kAsideMarker)});
  if (!names.ok()) return err(names.error());
  std::vector<SaveUnit> units;
  for (const auto& name : *names) units.push_back(world_unit(name));
  // Stays empty for a game without a slot split and for a folder that cannot be split; both then
  // take the plain road below, with one "files" unit for all loose files.
  std::optional<std::vector<LooseFile>> split;
  if (auto key = slot_split_key(cache, row, rules)) {
    auto files = slotted_loose_files(folder, patterns, *key, rules);
    if (!files.ok()) return err(files.error());
    split = std::move(*files);
  }
  if (split) {
    std::set<std::string> slots;
    bool unslotted = false;
    for (const auto& f : *split) {
      // A slot counts only if its text is itself a valid slot unit key; otherwise the file falls
      // to "files". Three files with the slots A, A and none thus give one unit for A and one
      // "files" unit. save_layout_for makes the same test.
      if (f.slot && is_slot_unit(*f.slot))
        slots.insert(*f.slot);
      else
        unslotted = true;
    }
    for (const auto& slot : slots) units.push_back(slot_unit(slot));
    if (unslotted) units.push_back(other_files_unit());
  } else {
    auto loose = has_loose_files(folder, patterns);
    if (!loose.ok()) return err(loose.error());
    if (*loose) units.push_back(other_files_unit());
  }
  // Directory order is arbitrary; sorting by key gives the same list for the same units on each
  // call.
  std::sort(units.begin(), units.end(), [](const SaveUnit& a, const SaveUnit& b) { return a.key < b.key; });
  return units;
}

SaveLayout save_layout_for(const cache_db::LocalCache& cache, const SaveState& row, const std::filesystem::path& folder,
                           const std::optional<SaveUnit>& unit, const EmulatorSaveRules& rules) {
  SaveLayout layout;
  // Without a unit the layout covers the whole save, and only then do the row's state folder and
  // file prefix take part.
  if (!unit) {
    std::optional<std::filesystem::path> state_folder;
    if (row.state_path) state_folder = std::filesystem::path(*row.state_path);
    layout.location = save_blocks::save_location(folder, std::move(state_folder));
    layout.file_prefix = row.file_prefix;
    layout.exclude = save_exclusion_patterns(cache, row, std::nullopt, rules);
    return layout;
  }
  // The folder is used as given and the unit's label is not joined to it. A world's exclusions are
  // rewritten relative to the world, so for a world the caller passes the world's own folder.
  layout.location = save_blocks::SaveLocation{folder, std::nullopt};
  layout.exclude = save_exclusion_patterns(cache, row, unit, rules);
  const bool slotted = is_slot_unit(unit->key);
  // Leaves out whatever lies in subfolders, so that "files" and slot units hold loose files alone
  // and do not overlap with the worlds.
  if (unit->key == kFilesUnit || slotted) layout.exclude.push_back("*/**");
  if (unit->key != kFilesUnit && !slotted) return layout;
  // An emulated game's slot unit holds the loose files of its slot; "files"
  // those no slot takes.
  const auto key = slot_split_key(cache, row, rules);
  if (!key) return layout;
  auto files = slotted_loose_files(folder, layout.exclude, *key, rules);
  // A folder that cannot be listed is handled like one that is not split: "files" keeps all loose
  // files that the patterns allow.
  if (!files.ok() || !*files) {
    // Not split: a slot unit then stands for no file at all.
    if (slotted) layout.exclude.push_back("*");
    return layout;
  }
  for (const auto& f : **files) {
    // With files a (slot A), b (slot B) and c (no slot), the unit A excludes b and c, while
    // "files" excludes a and b and keeps c.
    const bool in_unit = slotted ? f.slot == unit->key : !(f.slot && is_slot_unit(*f.slot));
    // The pattern is there to dereference: slotted_loose_files returns no list at all when one of
    // its names has no exact pattern.
    if (!in_unit) layout.exclude.push_back(*exact_name_pattern(f.name));
  }
  return layout;
}

namespace {

constexpr std::string_view kCloudCopyMarker = ".cloud-";

// "<world>.cloud-<digits>" where <world> is one of `worlds`.
bool is_cloud_copy_of_a_world(const std::string& name, const std::set<std::string>& worlds) {
  for (auto at = name.rfind(kCloudCopyMarker); at != std::string::npos && at > 0;
       at = name.rfind(kCloudCopyMarker, at - 1)) {
    // For "Home.cloud-17" the marker starts at 4 and is 7 long, so the digits are "17" and the
    // world is "Home"; the name counts as a copy only if "Home" is in the set. "Home.cloud-x" is
    // an ordinary folder name.
    const std::string_view digits = std::string_view(name).substr(at + kCloudCopyMarker.size());
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    if (worlds.contains(name.substr(0, at))) return true;
    return false;
  }
  return false;
}

}  // namespace

// Gives the unit a version belongs to; none when the version is not in the record or its key is of
// no unit kind known here, and an error for a world whose folder name cannot be used. The error is
// kept apart from none so that a caller does not mistake such a world for a version without a
// unit.
Result<std::optional<SaveUnit>> restore_unit_of_version(const CloudSaveDetail& detail, const std::string& version_id) {
  const save_blocks::CloudSaveVersion* version = nullptr;
  for (const auto& v : detail.versions)
    if (v.id == version_id) {
      version = &v;
      break;
    }
  // The head is looked at as well, for a record whose list of versions does not contain it.
  // `version` points into `detail` either way.
  if (!version && detail.head && detail.head->id == version_id) version = &*detail.head;
  if (!version) return std::optional<SaveUnit>();
  const std::string& key = version->unit_key;
  if (key == kFilesUnit) return std::optional<SaveUnit>(other_files_unit());
  if (is_slot_unit(key)) return std::optional<SaveUnit>(slot_unit(key));
  if (key.size() > 5 && key.starts_with("world:")) {
    for (const auto& unit : detail.units) {
      if (unit.unit_key != key) continue;
      // The label comes from the cloud record and becomes a folder name on this disk, so it must
      // pass the same name test as the folders that list_unit_folders accepts.
      if (unit.label && is_safe_unit_name(*unit.label)) return std::optional<SaveUnit>(SaveUnit{key, *unit.label});
      break;
    }
    return err("This saved world has no folder name Pylora can restore into.");
  }
  return std::optional<SaveUnit>();
}

Result<std::vector<std::string>> list_unit_folders(const fs::path& folder, const std::vector<std::string>& patterns,
                                                   const std::vector<std::string>& skipped) {
  const pathmatch::PathPatternSet set = pathmatch::compile_path_glob(patterns);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  auto failed = [&] { return err(fmt::format("Failed to read {}: {}", folder.string(), ec.message())); };
  if (ec) return failed();
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return failed();
    std::error_code type_ec;
    // The link itself is examined, so a link to a folder is not taken for a world.
    const auto status = it->symlink_status(type_ec);
    if (type_ec || !fs::is_directory(status)) continue;
    const std::string name = it->path().filename().string();
    if (!is_safe_unit_name(name)) continue;
    if (std::any_of(skipped.begin(), skipped.end(),
                    [&](const std::string& s) { return name.find(s) != std::string::npos; }))
      continue;
    // The name is tried bare and with a slash at its end, so that a pattern written for folders,
    // such as the "bios/" added for emulators, is tested against a folder's form too.
    if (!patterns.empty() && (pathmatch::glob_matches_path(set, name) || pathmatch::glob_matches_path(set, name + "/")))
      continue;
    names.push_back(name);
  }
  if (ec) return failed();
  // A kept cloud copy beside its world holds that world's files, not a
  // world of its own.
  const std::set<std::string> all(names.begin(), names.end());
  // The test uses a separate full set because `names` shrinks meanwhile. With "Home",
  // "Home.cloud-1" and "Lake.cloud-2" present, only "Home.cloud-1" goes: "Lake" is missing, so its
  // copy stays as a unit.
  std::erase_if(names, [&](const std::string& n) { return is_cloud_copy_of_a_world(n, all); });
  std::sort(names.begin(), names.end());
  return names;
}

// Applies the same file type and pattern tests as slotted_loose_files, so both agree on what a
// loose file is, but stops at the first one found.
Result<bool> has_loose_files(const fs::path& folder, const std::vector<std::string>& patterns) {
  const pathmatch::PathPatternSet set = pathmatch::compile_path_glob(patterns);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return err(fmt::format("Failed to read {}: {}", folder.string(), ec.message()));
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!fs::is_regular_file(it->symlink_status(type_ec)) || type_ec) continue;
    const std::string name = utf8_lossy(it->path().filename().native());
    if (!patterns.empty() && pathmatch::glob_matches_path(set, name)) continue;
    return true;
  }
  if (ec) return err(fmt::format("Failed to read {}: {}", folder.string(), ec.message()));
  return false;
}

// ---------------------------------------------------------------------------
// A row's records of its units

namespace {

// Applies `change` to the unit's entry (created when missing) and writes the
// map back into the row.
template <class F>
void edit_unit(SaveState& row, const SaveUnit& unit, F change) {
  // The whole column is parsed, edited and written back, so the other units keep their entries,
  // and this unit keeps the fields that `change` does not touch.
  LocalUnits units = row_units(row);
  LocalWorld& entry = units[unit.key];
  // Refreshed on every edit, so the stored label follows the unit given last.
  entry.label = unit.label;
  change(entry);
  row.units = units_column_text(units);
}

}  // namespace

void record_unit_sync(SaveState& row, const SaveUnit& unit, const std::string& version_id, const std::string& digest,
                      std::optional<std::string> fingerprint) {
  // The version and the digest are set together because they describe one state: these local files
  // match that cloud version. last_backup_at keeps its value, as no upload took place.
  edit_unit(row, unit, [&](LocalWorld& e) {
    e.base_version_id = version_id;
    e.local_sha256 = digest;
    e.fingerprint = std::move(fingerprint);
    e.removed = false;
    e.conflict = false;
  });
}

void set_unit_fingerprint(SaveState& row, const SaveUnit& unit, std::optional<std::string> fingerprint) {
  // Passing none clears the fingerprint, and the digest and base version remain.
  edit_unit(row, unit, [&](LocalWorld& e) { e.fingerprint = std::move(fingerprint); });
}

void clear_unit_base_version(SaveState& row, const SaveUnit& unit) {
  // Only the link to the cloud version is dropped; the local digest and fingerprint stay.
  edit_unit(row, unit, [](LocalWorld& e) { e.base_version_id.reset(); });
}

void record_unit_restore(SaveState& row, const SaveUnit& unit, std::optional<std::string> version_id,
                         std::optional<std::string> digest, std::optional<std::string> fingerprint) {
  // None for the version or the digest clears the stored value instead of keeping the old one.
  edit_unit(row, unit, [&](LocalWorld& e) {
    e.base_version_id = std::move(version_id);
    e.local_sha256 = std::move(digest);
    e.fingerprint = std::move(fingerprint);
    e.conflict = false;
  });
}

void mark_unit_conflict(SaveState& row, const SaveUnit& unit) {
  // The flag stays until a sync, a restore or an upload of the unit is recorded.
  edit_unit(row, unit, [](LocalWorld& e) { e.conflict = true; });
}

void record_unit_upload(SaveState& row, const SaveUnit& unit, const std::string& digest,
                        std::optional<std::string> version_id, std::optional<std::string> fingerprint,
                        const std::string& backup_time) {
  // The record of a finished backup, and the one edit here that sets last_backup_at. Without a
  // version id the unit is left with no base version.
  edit_unit(row, unit, [&](LocalWorld& e) {
    e.local_sha256 = digest;
    e.base_version_id = std::move(version_id);
    e.fingerprint = std::move(fingerprint);
    e.last_backup_at = backup_time;
    e.removed = false;
    e.conflict = false;
  });
}

std::optional<std::string> unit_base_version(const SaveState& row, std::string_view key) {
  auto units = row_units(row);
  auto it = units.find(std::string(key));
  // A unit without an entry and an entry without a base version look the same to the caller.
  if (it == units.end()) return std::nullopt;
  return it->second.base_version_id;
}

std::vector<std::string> save_exclusion_patterns(const SaveState& row, const std::optional<SaveUnit>& unit,
                                                 const std::optional<std::vector<std::string>>& emulator_patterns) {
  std::vector<std::string> out;
  if (row.save_exclude) {
    // Text that does not parse as a list of strings adds nothing; the player's and the emulator's
    // patterns below still apply.
    auto own = json::from_text<std::vector<std::string>>(*row.save_exclude);
    if (own.ok()) out = std::move(*own);
  }
  for (std::string pattern : cached_player_exclude(row)) {
    // The player's patterns are written from the top of the save. They hold as they are for the
    // whole save and for loose files; in a world, only those without a slash do.
    if (!unit || unit->key == kFilesUnit || is_slot_unit(unit->key) || pattern.find('/') == std::string::npos) {
      out.push_back(std::move(pattern));
      continue;
    }
    std::string_view rest(pattern);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    const std::string prefix = unit->label + "/";
    if (rest.starts_with(prefix) && rest.size() > prefix.size())
      out.push_back("/" + std::string(rest.substr(prefix.size())));
  }
  // Being set is what marks an emulated game, even when the list is empty: the three fixed folders
  // are added either way.
  if (emulator_patterns) {
    out.insert(out.end(), emulator_patterns->begin(), emulator_patterns->end());
    for (const char* folder : {"bios", "firmware", "system"}) out.push_back(std::string(folder) + "/");
  }
  return out;
}

save_blocks::ListingFilter listing_filter(const SaveLayout& layout) {
  // The location is not part of the filter, so readers are given it separately.
  return save_blocks::ListingFilter{layout.file_prefix, layout.exclude};
}

}  // namespace pq::save_sync
