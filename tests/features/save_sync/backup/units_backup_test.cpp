// Saves kept world by world: which folders are worlds, the unit a restored
// version writes into, and the unit-wise backup between two devices and the
// development service.
#include "save_sync/backup/units_backup.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "cache_db/db.hpp"
#include "features/save_sync/engine_fixture.hpp"
#include "json/codec.hpp"
#include "save_blocks/save_folder.hpp"
#include "save_sync/shared/units.hpp"
#include "support/file_tree.hpp"

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;
using pq::testing::slurp;
using pq::testing::spit;
using pq::testing::tree;
using testing_engine::DevicesTest;
using V = std::vector<std::string>;

// The key is worked out from the folder name alone, case included, so two devices holding the same
// world arrive at the same unit without asking each other. The literal key pins that derivation:
// with another one, units already recorded under the old keys would no longer match their folders.
TEST(UnitNames, WorldKeysLabelsAndFolders) {
  EXPECT_EQ(world_unit("Northlands"), (SaveUnit{"world:41ad8ff76ea9fdb4", "Northlands"}));
  EXPECT_NE(world_unit("northlands").key, world_unit("Northlands").key);
  // The key decides here: for "files" the label passed in gives way to the fixed one.
  EXPECT_EQ(unit_from_parts("files", "Saves"), (SaveUnit{"files", "Other files"}));
  EXPECT_EQ(save_unit_folder(other_files_unit(), "/s"), fs::path("/s"));
  EXPECT_EQ(save_unit_folder(world_unit("W 1"), "/s"), fs::path("/s/W 1"));
  // A label that would name the save folder itself, its parent, a nested path or a drive gives no
  // folder at all, so nothing can be written outside the unit's own place.
  for (std::string label : {"", ".", "..", "a/b", "a\\b", "c:x"})
    EXPECT_EQ(save_unit_folder(SaveUnit{"world:0", label}, "/s"), std::nullopt) << label;

  struct Case {
    std::string name;
    bool usable;
  };
  // These names have to work as folder names on each platform a save may travel to, hence no outer
  // spaces, trailing dot or reserved signs. "\xc2\x85" is one control character in two bytes, so
  // the check has to decode UTF-8 and not just look for low bytes. The limit lies between 256 and
  // 257.
  const Case cases[] = {
      {"World 1", true},
      {"Ünïcode wörld", true},
      {"", false},
      {" lead", false},
      {"trail ", false},
      {".hidden", false},
      {"trail.", false},
      {"a:b", false},
      {"a*b", false},
      {"a|b", false},
      {"q?", false},
      {"tab\tname", false},
      {"\xc2\x85next", false},
      {"bad\xff utf8", false},
      {std::string(256, 'x'), true},
      {std::string(257, 'x'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_unit_name(c.name), c.usable) << c.name;
}

TEST(RestoreUnit, OfAVersion) {
  auto version = [](std::string id, std::string unit) {
    save_blocks::CloudSaveVersion v;
    v.id = std::move(id);
    v.unit_key = std::move(unit);
    return v;
  };
  auto unit = [](std::string key, std::optional<std::string> label) {
    CloudSaveUnit u;
    u.unit_key = std::move(key);
    u.kind = "world";
    u.label = std::move(label);
    return u;
  };
  CloudSaveDetail d;
  // The head is left out of the versions list below, so finding "h" shows that the head is looked
  // at as well.
  d.head = version("h", "world:aa");
  d.versions = {version("f", "files"),    version("w", "world:aa"), version("n", "world:bb"),
                version("d", "world:cc"), version("x", "world:dd"), version("all", "all")};
  // One unit has a usable label, one has none, and "Farm." ends in a dot and fails the name rule.
  // No unit is listed for "world:dd", which must end in the same error as the other two.
  d.units = {unit("world:aa", "Valley"), unit("world:bb", std::nullopt), unit("world:cc", "Farm.")};
  const std::string no_folder = "This saved world has no folder name Pylora can restore into.";
  struct Case {
    const char* id;
    std::string expected;  // "key|label", "none" or the error
  };
  // "none" and the error differ on purpose. A whole-folder version or an unknown id has no unit to
  // write into, while a world version without a usable folder name must stop the restore, as it
  // would otherwise spill over the whole save folder.
  const Case cases[] = {
      {"f", "files|Other files"}, {"w", "world:aa|Valley"}, {"h", "world:aa|Valley"}, {"n", no_folder},
      {"d", no_folder},           {"x", no_folder},         {"all", "none"},          {"missing", "none"}};
  for (const auto& c : cases) {
    auto r = restore_unit_of_version(d, c.id);
    // The result has three outcomes, folded into one string for the table: an error, a value
    // holding no unit, or a value holding one.
    std::string got = !r.ok() ? r.error() : (*r ? (*r)->key + "|" + (*r)->label : "none");
    EXPECT_EQ(got, c.expected) << c.id;
  }
}

TEST(UnitFolders, AsideFoldersCloudCopiesLinksAndExcludedFoldersAreNoWorlds) {
  pq::testing::TempDir dir;
  const fs::path save = dir.path() / "save";
  for (const char* world : {"Isle", "Northlands", "Isle.pylora-restore-1700000000", "Northlands.cloud-12",
                            "Orphan.cloud-3", "Isle.cloud-", "Isle.cloud-x1", ".hidden", "a:b", "cache", "Logs"})
    fs::create_directories(save / world);
  // A link is not listed, else Isle's files would count twice, once as the world "Linked".
  fs::create_directory_symlink(save / "Isle", save / "Linked");
  spit(save / "options.txt", "x");
  // The excluded names match whole folders with or without the closing slash and whatever their
  // case: "logs" drops "Logs". "Northlands.cloud-12" goes because Northlands stands beside it and
  // digits follow the marker.
  auto names = list_unit_folders(save, {"cache/", "logs"}, {".pylora-restore-"});
  ASSERT_TRUE(names.ok()) << names.error();
  // "Orphan.cloud-3" stands beside no world, so it is one; a cloud copy
  // needs digits after its marker.
  EXPECT_EQ(*names, (V{"Isle", "Isle.cloud-", "Isle.cloud-x1", "Northlands", "Orphan.cloud-3"}));

  // Loose files are those directly in the save folder. They make up the "files" unit, so a folder
  // whose only loose file is excluded needs no such unit.
  auto loose = has_loose_files(save, {"*.txt"});
  ASSERT_TRUE(loose.ok());
  EXPECT_FALSE(*loose) << "the only loose file is excluded";
  spit(save / "player.dat", "x");
  EXPECT_TRUE(*has_loose_files(save, {"*.txt"}));

  // A folder that cannot be read is an error and not an empty list, which would look just like
  // every world having been deleted.
  auto missing = list_unit_folders(dir.path() / "nowhere", {}, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("Failed to read " + (dir.path() / "nowhere").string() + ": "))
      << missing.error();
}

// The cloud's units of a record by label ("all" for the whole folder).
std::map<std::string, std::string> heads_by_label(const CloudSaveDetail& d) {
  // Units without a head are skipped, so the size of the map tells how many units have a version
  // in the cloud. The loose files go under their key "files", not under their label "Other files".
  std::map<std::string, std::string> out;
  for (const auto& u : d.units)
    if (u.head_version_id)
      out[u.unit_key == "all" ? "all" : u.unit_key == "files" ? "files" : u.label.value_or("?")] = *u.head_version_id;
  return out;
}

using UnitsTest = DevicesTest;

TEST_F(UnitsTest, OneChangedWorldUploadsAloneAndAnotherDeviceTakesOverEveryWorld) {
  a->set_up_row(subject, true);
  spit(a->folder / "Isle" / "level.dat", "isle");
  spit(a->folder / "Northlands" / "level.dat", "north");
  spit(a->folder / "Northlands" / "region" / "r.0.mca", std::string(40'000, 'r'));
  spit(a->folder / "options.txt", "fov=90");
  // What restores and kept copies leave in the save folder is no world.
  spit(a->folder / "Isle.pylora-restore-1700000000" / "level.dat", "old isle");
  spit(a->folder / "Isle.cloud-3" / "level.dat", "cloud isle");

  auto first = backup(*a, subject);
  ASSERT_TRUE(first.ok()) << first.error().text();
  SaveState row = a->row(subject);
  EXPECT_EQ(row.state, "synced");
  EXPECT_EQ(row.progress, 100);
  // Two worlds and options.txt make three units; the two leftover folders add none.
  auto heads = heads_by_label(cloud(subject));
  EXPECT_EQ(heads.size(), 3u);
  EXPECT_TRUE(heads.contains("Isle") && heads.contains("Northlands") && heads.contains("files"));
  const LocalUnits recorded = row_units(row);
  ASSERT_EQ(recorded.size(), 3u);
  // The base version is what later tells a change made here from one made on another device, so
  // each unit needs its own.
  for (const auto& [key, record] : recorded) EXPECT_TRUE(record.base_version_id) << key;

  // The count is read right before the second backup, so even a request that only asked for the
  // cloud's state would show as a difference.
  const auto requests = service.request_count();
  ASSERT_TRUE(backup(*a, subject).ok());
  EXPECT_EQ(service.request_count(), requests) << "unchanged worlds send nothing";

  spit(a->folder / "Northlands" / "level.dat", "north, later");
  ASSERT_TRUE(backup(*a, subject).ok());
  const auto after = heads_by_label(cloud(subject));
  EXPECT_NE(after.at("Northlands"), heads.at("Northlands"));
  EXPECT_EQ(after.at("Isle"), heads.at("Isle"));
  EXPECT_EQ(after.at("files"), heads.at("files"));
  // Three versions came from the first backup and one from the changed world, which makes four.
  EXPECT_EQ(cloud(subject).versions.size(), 4u) << "one new version: the changed world's";

  // A device that has none of the worlds creates and fills them.
  b->set_up_row(subject, true);
  // The cloud's summary is put into the row by hand, since this device has no other knowledge of
  // the worlds before its backup starts.
  SaveState other = b->row(subject);
  other.summary = json::to_text(summary_of_detail(cloud(subject)));
  b->store(other);
  auto pulled = backup(*b, subject);
  ASSERT_TRUE(pulled.ok()) << pulled.error().text();
  // The leftovers were never uploaded, so they are taken out of the first device's tree before the
  // two are compared.
  auto expected = tree(a->folder);
  std::erase_if(expected, [](const auto& kv) {
    return kv.first.find(".pylora-restore-") != std::string::npos || kv.first.starts_with("Isle.cloud-");
  });
  EXPECT_EQ(tree(b->folder), expected);
  EXPECT_EQ(b->row(subject).state, "synced");
  EXPECT_EQ(cloud(subject).versions.size(), 4u) << "taking over uploads nothing";
}

// An emulated game of the server record `server_id`, cached as the mirror
// writes it.
void cache_emulated_game(const cache_db::LocalCache& cache, const std::string& server_id) {
  // The record has two ids: the subject names the server's, "srv-zelda", while the cache row is
  // keyed by the local "emulator:snes-zelda". The emulator kind is reached only by matching the id
  // inside "remote".
  json::Object remote;
  remote["id"] = json::Value(server_id);
  remote["source"] = json::Value("emulator");
  remote["emulator_kind"] = json::Value("snes");
  json::Object o;
  o["key"] = json::Value("emulator:snes-zelda");
  o["source"] = json::Value("emulator");
  o["external_id"] = json::Value("snes-zelda");
  o["title"] = json::Value("Zelda");
  o["remote"] = json::Value(std::move(remote));
  auto conn = cache_db::open_cache_connection(cache);
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_TRUE(conn.ok());
  auto stmt =
      conn->prepare("INSERT INTO external_game_local(external_id_key, payload, updated_at) VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(stmt.ok());
  stmt->bind(1, "emulator:snes-zelda").bind(2, json::to_text(json::Value(std::move(o)))).bind(3, "2026-01-01");
  ASSERT_TRUE(stmt->step().ok());
}

// Slots in the manner of the emulator catalogue: ".srm" a battery save,
// ".state<n>" the state of slot n; asked with the game's emulator.
EmulatorSaveRules slot_rules(V* asked_keys) {
  // The rules keep the bare pointer, so the vector must outlive every call made through them.
  EmulatorSaveRules r;
  r.slot_of = [asked_keys](std::string_view key, std::string_view name) -> std::optional<std::string> {
    asked_keys->emplace_back(key);
    if (name.ends_with(".srm")) return "battery";
    // The marker is six characters long. In "Zelda.state1" it starts at 5, so the slot is what
    // follows from 11, "1", giving "state-1". A name that ends with the marker has no slot and
    // falls to the loose files.
    auto at = name.rfind(".state");
    if (at == std::string_view::npos || at + 6 == name.size()) return std::nullopt;
    return "state-" + std::string(name.substr(at + 6));
  };
  return r;
}

// A file system whose times never move: the units' fingerprints cannot see
// a same-size write, and "Back up now" (which reads the files) still sends
// the changed world alone.
void times_that_never_move(struct ::stat& st) {
  // Both times are fixed, because a write also moves the change time and would give itself away by
  // that alone.
  st.st_mtim = {1'600'000'000, 0};
  st.st_ctim = {1'600'000'000, 0};
}

TEST_F(UnitsTest, BackUpNowReadsEveryWorldWhateverItsTimesSay) {
  // Set before the first backup, so that the recorded fingerprints already carry the fixed times;
  // set later, the jump in times alone would look like a change.
  save_blocks::detail::set_fingerprint_stat_view(&times_that_never_move);
  a->set_up_row(subject, true);
  spit(a->folder / "Isle" / "level.dat", "isle");
  spit(a->folder / "Northlands" / "level.dat", "north");
  spit(a->folder / "options.txt", "fov=90");
  ASSERT_TRUE(backup(*a, subject).ok());
  // Without a recorded fingerprint the next backup would have to read the files anyway, and the
  // test would prove nothing.
  for (const auto& [key, record] : row_units(a->row(subject))) EXPECT_TRUE(record.fingerprint) << key;
  const auto heads = heads_by_label(cloud(subject));

  // Same five bytes in length, so neither size nor time shows the change; only the content does.
  spit(a->folder / "Northlands" / "level.dat", "NORTH");
  auto done = testing_engine::run(runtime, backup_subject(a->engine, subject, false, true));
  // The view is not tied to this fixture, so left in place it would also hide changes from later
  // tests.
  save_blocks::detail::set_fingerprint_stat_view(nullptr);
  ASSERT_TRUE(done.ok()) << done.error().text();
  const auto after = heads_by_label(cloud(subject));
  EXPECT_NE(after.at("Northlands"), heads.at("Northlands"));
  EXPECT_EQ(after.at("Isle"), heads.at("Isle"));
  EXPECT_EQ(after.at("files"), heads.at("files"));
  EXPECT_EQ(a->row(subject).state, "synced");
}

TEST_F(UnitsTest, AnEmulatorTitleSplitsItsLooseFilesByTheCatalogueSlots) {
  const std::string emulated = "external:srv-zelda";
  V asked;
  // Both devices need the game and the rules: the one that takes over must sort the files into the
  // same slots as the one that uploaded.
  for (testing_engine::Device* d : {a.get(), b.get()}) {
    cache_emulated_game(d->cache, "srv-zelda");
    d->engine->emulator_rules = slot_rules(&asked);
  }
  a->set_up_row(emulated, true);
  spit(a->folder / "Zelda.srm", "battery");
  spit(a->folder / "Zelda.state1", "slot one");
  // Shares slot 1 with "Zelda.state1", so a unit may hold several files with different stems. The
  // brackets would form a character class if the name were ever used as a pattern.
  spit(a->folder / "Map [1].state1", "slot one, map");
  spit(a->folder / "Zelda.state2", "slot two");
  spit(a->folder / "notes.txt", "no slot");
  // The folder wins over the file name: this stays with the world "Screens" and does not join slot
  // 1.
  spit(a->folder / "Screens" / "shot.state1", "in a folder: its world's");

  auto units = save_units_for(a->cache, a->row(emulated), a->folder, a->engine->emulator_rules);
  ASSERT_TRUE(units.ok()) << units.error();
  V keys;
  for (const auto& u : *units) keys.push_back(u.key + "=" + u.label);
  // Units come sorted by key, and seven kinds of names need not mean seven units: the two files of
  // slot 1 share one.
  EXPECT_EQ(keys, (V{"battery=Battery save", "files=Other files", "state-1=Save state 1", "state-2=Save state 2",
                     world_unit("Screens").key + "=Screens"}));
  // The rules are asked with the emulator kind from the cached record, not with the game's own id
  // "snes-zelda".
  EXPECT_TRUE(!asked.empty() && std::all_of(asked.begin(), asked.end(), [](auto& k) { return k == "snes"; }));

  auto first = backup(*a, emulated);
  ASSERT_TRUE(first.ok()) << first.error().text();
  const auto heads = heads_by_label(cloud(emulated));
  EXPECT_EQ(heads.size(), 5u);
  EXPECT_EQ(cloud(emulated).versions.size(), 5u) << "one version per unit";

  // Only the changed slot uploads.
  spit(a->folder / "Zelda.state2", "slot two, later");
  ASSERT_TRUE(backup(*a, emulated).ok());
  const auto after = heads_by_label(cloud(emulated));
  EXPECT_NE(after.at("Save state 2"), heads.at("Save state 2"));
  for (const char* same : {"Battery save", "Save state 1", "files", "Screens"})
    EXPECT_EQ(after.at(same), heads.at(same)) << same;

  // Another device puts every unit's files back where they were, each once.
  b->set_up_row(emulated, true);
  SaveState other = b->row(emulated);
  other.summary = json::to_text(summary_of_detail(cloud(emulated)));
  b->store(other);
  auto pulled = backup(*b, emulated);
  ASSERT_TRUE(pulled.ok()) << pulled.error().text();
  // Equal trees show that nothing is missing, misplaced or written a second time under another
  // name.
  EXPECT_EQ(tree(b->folder), tree(a->folder));
  EXPECT_EQ(b->row(emulated).state, "synced");
}

TEST_F(UnitsTest, ARemovedWorldStaysInTheCloudAndDoesNotComeBack) {
  a->set_up_row(subject, true);
  spit(a->folder / "Isle" / "level.dat", "isle");
  spit(a->folder / "Northlands" / "level.dat", "north");
  ASSERT_TRUE(backup(*a, subject).ok());
  const std::string isle_key = world_unit("Isle").key;

  fs::remove_all(a->folder / "Isle");
  auto done = backup(*a, subject);
  ASSERT_TRUE(done.ok()) << done.error().text();
  const LocalUnits units = row_units(a->row(subject));
  // The record is kept and marked, not erased. Without it the cloud's Isle would look like a world
  // this device never had, and the next backup would pull it again.
  EXPECT_TRUE(units.at(isle_key).removed);
  EXPECT_FALSE(units.at(world_unit("Northlands").key).removed);
  EXPECT_TRUE(heads_by_label(cloud(subject)).contains("Isle")) << "no cloud data is deleted";

  // Even force, which settles conflicts, must not undo a deletion.
  ASSERT_TRUE(backup(*a, subject, true).ok());
  EXPECT_FALSE(fs::exists(a->folder / "Isle")) << "a world deleted here is not brought back";
  EXPECT_EQ(a->row(subject).state, "synced");
}

TEST_F(UnitsTest, TheWholeFolderHistoryIsDroppedOnceEveryWorldHasItsOwn) {
  // The seeded save holds an older whole-folder version and one version per
  // world; this device has none of it yet.
  a->set_up_row(worlds_subject);
  SaveState row = a->row(worlds_subject);
  row.summary = json::to_text(summary_of_detail(cloud(worlds_subject)));
  a->store(row);
  ASSERT_TRUE(heads_by_label(cloud(worlds_subject)).contains("all"));

  // This run only brings the worlds down. The whole-folder history stays until a later run starts
  // with the worlds already on disk.
  auto first = backup(*a, worlds_subject);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(tree(a->folder), (std::map<std::string, std::string>{{"Isle/level.dat", "isle, day 4"},
                                                                 {"Northlands/level.dat", "northlands, day 9"}}));
  EXPECT_TRUE(heads_by_label(cloud(worlds_subject)).contains("all")) << "the worlds were not listed yet";

  auto second = backup(*a, worlds_subject);
  ASSERT_TRUE(second.ok()) << second.error().text();
  const auto detail = cloud(worlds_subject);
  EXPECT_FALSE(heads_by_label(detail).contains("all"));
  EXPECT_EQ(heads_by_label(detail).size(), 2u);
  row = a->row(worlds_subject);
  // These two fields describe the whole folder as one unit. Once its history is dropped they must
  // go too, or the row would refer to a version the cloud no longer lists.
  EXPECT_EQ(row.base_version_id, std::nullopt);
  EXPECT_EQ(row.local_sha256, std::nullopt);
  // The stored summary has to lose the unit as well, since later runs start from it.
  const auto summary = parse_save_summary(row);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(std::none_of(summary->units.begin(), summary->units.end(),
                           [](const CloudSaveUnit& u) { return u.unit_key == "all"; }));
  EXPECT_EQ(row.state, "synced");
}

TEST_F(UnitsTest, AWorldChangedOnBothDevicesIsInConflictAndAnUnchangedOneIsPulled) {
  a->set_up_row(subject, true);
  b->set_up_row(subject, true);
  spit(a->folder / "Isle" / "level.dat", "isle");
  spit(a->folder / "Northlands" / "level.dat", "north");
  ASSERT_TRUE(backup(*a, subject).ok());
  SaveState other = b->row(subject);
  other.summary = json::to_text(summary_of_detail(cloud(subject)));
  b->store(other);
  ASSERT_TRUE(backup(*b, subject).ok());

  // b moves both worlds ahead; a changes only Isle.
  spit(b->folder / "Isle" / "level.dat", "isle from b");
  spit(b->folder / "Northlands" / "level.dat", "north from b");
  ASSERT_TRUE(backup(*b, subject).ok());
  spit(a->folder / "Isle" / "level.dat", "isle from a");
  // Only the summary is refreshed; the bases stay at the first backup. Isle then differs from its
  // base on both sides and is in conflict, while Northlands moved only in the cloud and can be
  // pulled.
  SaveState stale = a->row(subject);
  stale.summary = json::to_text(summary_of_detail(cloud(subject)));
  a->store(stale);
  auto conflict = backup(*a, subject);
  // One world in conflict fails the whole call, yet the other worlds are still settled in the same
  // run, as the checks below show.
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error().text(), "This save was changed on another device. Resolve the conflict.");
  const SaveState row = a->row(subject);
  EXPECT_EQ(row.state, "conflict");
  EXPECT_EQ(row.message, "Isle: changed on another device");
  EXPECT_TRUE(row_units(row).at(world_unit("Isle").key).conflict);
  EXPECT_EQ(slurp(a->folder / "Isle" / "level.dat"), "isle from a") << "a conflicting world is left as it is";
  EXPECT_EQ(slurp(a->folder / "Northlands" / "level.dat"), "north from b") << "the unchanged world was pulled";

  // Backing up with force settles the world in conflict.
  ASSERT_TRUE(backup(*a, subject, true).ok());
  // Both marks must clear: the row's state and the unit's own flag.
  EXPECT_EQ(a->row(subject).state, "synced");
  EXPECT_FALSE(row_units(a->row(subject)).at(world_unit("Isle").key).conflict);
}

}  // namespace
}  // namespace pq::save_sync
