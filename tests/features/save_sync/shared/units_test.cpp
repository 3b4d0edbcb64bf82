// Units of a save folder: the emulator slot a set of files shares, the
// emulator of an external game found in a real cache, and the layouts the
// transfer code reads (folders, prefix, patterns) for a save and its units.
#include <gtest/gtest.h>

#include <charconv>

#include "cache_db/db.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"
#include "save_sync/shared/units.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// The digest just has the length of a SHA-256 in hex. The slot depends on the path alone, so all
// files can share it.
save_blocks::FileEntry file(std::string path) {
  save_blocks::FileEntry f;
  f.path = std::move(path);
  f.sha256 = std::string(64, '0');
  return f;
}

// A catalogue in the manner of the emulator one: ".srm"/".sav" are battery
// saves, ".state" followed by digits is the save state of that slot. It
// records every name it was asked about.
struct FakeCatalogue {
  V asked;
  V asked_keys;
  // The callbacks capture this and write to the lists above, so the catalogue must stay in place
  // for as long as the rules are used.
  EmulatorSaveRules rules() {
    EmulatorSaveRules r;
    r.save_slot = [this](std::string_view name) -> std::optional<std::string> {
      asked.emplace_back(name);
      // The last dot decides: "Game.state3" gives the extension "state3", the digits "3" and the
      // slot "state-3".
      auto dot = name.rfind('.');
      if (dot == std::string_view::npos) return std::nullopt;
      std::string_view ext = name.substr(dot + 1);
      if (ext == "srm" || ext == "sav") return "battery";
      if (ext.starts_with("state")) {
        // Skips the five letters of "state". With nothing left the slot is "state-0", the same as
        // for an explicit ".state0".
        std::string_view digits = ext.substr(5);
        int n = 0;
        if (digits.empty()) return "state-0";
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // The number must parse and reach the end of the name. "state1x" stops at the x and a
        // number too large for int sets an error, so neither has a slot.
        if (ec == std::errc() && end == digits.data() + digits.size()) return "state-" + std::to_string(n);
      }
      return std::nullopt;
    };
    r.exclude_patterns = [this](std::string_view key) {
      asked_keys.emplace_back(key);
      // Any key but "snes" gets the second list, the empty key included. The patterns in a result
      // thus show which answer was used.
      return key == "snes" ? V{"*.sfc", "*.smc"} : V{"*.bin", "*.iso"};
    };
    return r;
  }
};

// Files without a slot are ignored, while two different slots cancel each other out and give none.
// No classified file at all gives the same empty answer.
TEST(SharedSaveSlot, TheOneSlotEveryClassifiedFileShares) {
  struct Case {
    const char* name;
    V paths;
    std::optional<std::string> slot;
  };
  const Case cases[] = {
      {"one battery file among unclassified ones", {"Game.srm", "notes.txt", "config.ini"}, "battery"},
      {"battery files in several folders", {"a/Game.srm", "b/c/Other.sav"}, "battery"},
      {"two states of different slots", {"Game.state1", "Game.state2"}, std::nullopt},
      {"a battery save beside a state", {"Game.srm", "Game.state1"}, std::nullopt},
      {"two files of one state slot", {"Game.state3", "sub/Game.state3", "readme"}, "state-3"},
      {"no classified file", {"notes.txt", "readme"}, std::nullopt},
      {"no file at all", {}, std::nullopt},
      {"only the last segment is classified", {"backup.srm/readme.txt", "x.state2/y"}, std::nullopt},
      {"a folder named like a state does not clash with the file in it", {"old.state9/Game.srm"}, "battery"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCatalogue catalogue;
    std::vector<save_blocks::FileEntry> files;
    for (const auto& p : c.paths) files.push_back(file(p));
    EXPECT_EQ(shared_save_slot(files, catalogue.rules()), c.slot);
    // The slot alone would not reveal a lookup by full path: for "x.state2/y" the fake finds "2/y"
    // after "state" and answers nothing either way. The recorded names show that just the last
    // segment was passed.
    for (const auto& asked : catalogue.asked) EXPECT_EQ(asked.find('/'), std::string::npos) << asked;
  }
}

// "Game.srm" has a slot in the fake catalogue, but without the callback the answer is none and
// nothing fails.
TEST(SharedSaveSlot, WithoutACatalogueNoFileHasASlot) {
  std::vector<save_blocks::FileEntry> files{file("Game.srm")};
  EXPECT_EQ(shared_save_slot(files, EmulatorSaveRules{}), std::nullopt);
}

struct UnitsCacheTest : ::testing::Test {
  void SetUp() override {
    auto c = cache_db::prepare_local_cache(dir.path(), "acc");
    ASSERT_TRUE(c.ok()) << c.error();
    cache = *c;
  }
  // One row of the external games table, written as the mirror writes it.
  void external(const std::string& key, const std::string& source, std::optional<std::string> server_id,
                std::optional<std::string> remote_kind, std::optional<std::string> own_kind,
                std::optional<std::string> own_key = std::nullopt) {
    json::Object o;
    o["key"] = json::Value(key);
    o["source"] = json::Value(source);
    // The id is what follows the first colon, so "steam:440" gives "440".
    o["external_id"] = json::Value(key.substr(key.find(':') + 1));
    o["title"] = json::Value("Title of " + key);
    // Absent values are left out of the object and not written as null.
    if (own_kind) o["emulator_kind"] = json::Value(*own_kind);
    if (own_key) o["emulator_key"] = json::Value(*own_key);
    // Without a server id no remote record is written, and a remote kind passed along with it has
    // no effect.
    if (server_id) {
      json::Object remote;
      remote["id"] = json::Value(*server_id);
      remote["source"] = json::Value(source);
      if (remote_kind) remote["emulator_kind"] = json::Value(*remote_kind);
      o["remote"] = json::Value(std::move(remote));
    }
    auto conn = cache_db::open_cache_connection(cache);
    ASSERT_TRUE(conn.ok());
    auto stmt =
        conn->prepare("INSERT INTO external_game_local(external_id_key, payload, updated_at) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(stmt.ok());
    stmt->bind(1, key).bind(2, json::to_text(json::Value(std::move(o)))).bind(3, "2026-01-01T00:00:00+00:00");
    ASSERT_TRUE(stmt->step().ok());
  }

  pq::testing::TempDir dir;
  cache_db::LocalCache cache;
};

TEST_F(UnitsCacheTest, EmulatorKeyOfAnExternalGameBySubject) {
  // The two kinds differ on purpose: "snes" in the result can only come from the remote record and
  // "nes" from the entry itself.
  external("emulator:snes-zelda", "emulator", "srv-1", "snes", "nes");
  external("emulator:gba-golden", "emulator", "srv-2", std::nullopt, "gba");
  external("emulator:psx-bare", "emulator", "srv-3", std::nullopt, std::nullopt, "psx");
  // This entry has a kind in both places, so its empty result is due to the source not being the
  // emulator one.
  external("steam:440", "steam", "srv-4", "snes", "snes");
  external("emulator:local-only", "emulator", std::nullopt, std::nullopt, "n64");

  struct Case {
    const char* subject;
    // An empty string and no value mean different things here: the first is an emulated game of
    // unknown kind, the second is no emulated game that could be found.
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"external:srv-1", "snes"},                      // the backend record's kind comes first
      {"external:srv-2", "gba"},                       // else the entry's own
      {"external:srv-3", ""},                          // else empty: the entry's emulator key is not read
      {"external:srv-4", std::nullopt},                // not an emulated game
      {"external:emulator:local-only", std::nullopt},  // the mirror key does not name a server record
      {"external:srv-9", std::nullopt},
      {"external:", std::nullopt},
      {"pylora:srv-1", std::nullopt},
      {"srv-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(external_emulator_key(cache, c.subject), c.key) << c.subject;
}

TEST_F(UnitsCacheTest, AnUnreadableCacheKnowsNoEmulator) {
  cache_db::LocalCache missing = cache;
  // The database path points into a folder that does not exist. Failing to open it is answered
  // with no emulator, not with an error for the caller.
  missing.db_path = dir / "no-such-folder/library.db";
  EXPECT_EQ(external_emulator_key(missing, "external:srv-1"), std::nullopt);
}

SaveState row_of(const std::string& subject, const fs::path& save, std::optional<fs::path> state) {
  SaveState row;
  row.subject = subject;
  row.state = "synced";
  row.detection = "confirmed";
  row.save_path = save.string();
  if (state) row.state_path = state->string();
  row.file_prefix = "Game";
  row.save_exclude = R"(["*.bak","/Valley/tmp/**"])";
  CloudSaveSummary s;
  s.subject = subject;
  s.cloud_save_id = "c1";
  // The list mixes rooted patterns, bare names, another folder, a trailing slash and a doubled
  // leading slash, because these are treated differently when it is narrowed to one world.
  s.player_exclude = {"/Valley/cache/**", "Valley", "Other/x", "Valley/", "//Valley/logs/*.txt", "thumbs.db"};
  row.summary = json::to_text(s);
  return row;
}

TEST_F(UnitsCacheTest, LayoutsOfAWholeSaveAndOfItsUnits) {
  external("emulator:snes-zelda", "emulator", "srv-1", "snes", std::nullopt);
  const fs::path save = dir / "saves";
  const fs::path states = dir / "states";
  const SaveUnit valley{"world:00000000000000aa", "Valley"};
  const V own = {"*.bak", "/Valley/tmp/**"};
  const V firmware = {"bios/", "firmware/", "system/"};
  // The lists are compared as vectors, so the order of the parts counts: own, player, catalogue,
  // firmware and last the pattern for loose files.
  auto join = [](std::initializer_list<V> parts) {
    V out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };

  struct Case {
    const char* name;
    std::string subject;
    std::optional<SaveUnit> unit;
    fs::path folder;
    SaveLayout expected;
    V catalogue_keys;
  };
  const V player = {"/Valley/cache/**", "Valley", "Other/x", "Valley/", "//Valley/logs/*.txt", "thumbs.db"};
  const V player_in_valley = {"/cache/**", "Valley", "/logs/*.txt", "thumbs.db"};
  // The state folder and the file prefix belong to the whole save and are absent from the layout
  // of a unit. Firmware and catalogue patterns are added for emulated games alone.
  const Case cases[] = {
      {"whole save of an emulated game",
       "external:srv-1",
       std::nullopt,
       save,
       {{save, states}, "Game", join({own, player, {"*.sfc", "*.smc"}, firmware})},
       {"snes"}},
      {"world unit of an emulated game",
       "external:srv-1",
       valley,
       save / "Valley",
       {{save / "Valley", std::nullopt}, std::nullopt, join({own, player_in_valley, {"*.sfc", "*.smc"}, firmware})},
       {"snes"}},
      {"loose files of an emulated game",
       "external:srv-1",
       other_files_unit(),
       save,
       {{save, std::nullopt}, std::nullopt, join({own, player, {"*.sfc", "*.smc"}, firmware, {"*/**"}})},
       {"snes"}},
      {"whole save of an owned game",
       "pylora:6f1c2d3e-0000-4000-8000-000000000001",
       std::nullopt,
       save,
       {{save, states}, "Game", join({own, player})},
       {}},
      {"loose files of an owned game",
       "pylora:6f1c2d3e-0000-4000-8000-000000000001",
       other_files_unit(),
       save,
       {{save, std::nullopt}, std::nullopt, join({own, player, {"*/**"}})},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCatalogue catalogue;
    auto layout = save_layout_for(cache, row_of(c.subject, save, states), c.folder, c.unit, catalogue.rules());
    EXPECT_EQ(layout.location.save_folder, c.expected.location.save_folder);
    EXPECT_EQ(layout.location.state_folder, c.expected.location.state_folder);
    EXPECT_EQ(layout.file_prefix, c.expected.file_prefix);
    EXPECT_EQ(layout.exclude, c.expected.exclude);
    // For an owned game this list is empty, which shows that the catalogue was not consulted at
    // all.
    EXPECT_EQ(catalogue.asked_keys, c.catalogue_keys);
  }
}

// The state folder is kept only if neither folder contains the other and they are not the same.
// The save folder itself is never changed by this.
TEST_F(UnitsCacheTest, AStateFolderOverlappingTheSaveFolderIsDropped) {
  const fs::path save = dir / "saves";
  struct Case {
    const char* name;
    std::optional<fs::path> state;
    std::optional<fs::path> kept;
  };
  const Case cases[] = {
      {"beside the save folder", dir / "states", dir / "states"},
      {"the save folder itself", save, std::nullopt},
      {"inside the save folder", save / "states", std::nullopt},
      {"holding the save folder", dir.path(), std::nullopt},
      {"none", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto layout = save_layout_for(cache, row_of("pylora:x", save, c.state), save, std::nullopt, {});
    EXPECT_EQ(layout.location.save_folder, save);
    EXPECT_EQ(layout.location.state_folder, c.kept);
  }
}

TEST_F(UnitsCacheTest, AnEmulatedGameWithoutKindOrCatalogueStillLeavesFirmwareOut) {
  external("emulator:psx-bare", "emulator", "srv-3", std::nullopt, std::nullopt, "psx");
  // The row has no patterns of its own and no summary, so the expected list consists of the
  // catalogue's answer and the firmware folders.
  SaveState row;
  row.subject = "external:srv-3";
  FakeCatalogue catalogue;
  // The empty key reaches the catalogue, which answers with what it has for
  // an unknown emulator.
  EXPECT_EQ(save_exclusion_patterns(cache, row, std::nullopt, catalogue.rules()),
            (V{"*.bin", "*.iso", "bios/", "firmware/", "system/"}));
  // The entry's emulator key "psx" is not used in place of the missing kind; the catalogue is
  // asked once, with the empty key.
  EXPECT_EQ(catalogue.asked_keys, V{""});
  EXPECT_EQ(save_exclusion_patterns(cache, row, std::nullopt, EmulatorSaveRules{}),
            (V{"bios/", "firmware/", "system/"}));
  // An undecodable own list and summary count as none.
  row.save_exclude = "[broken";
  row.summary = "{";
  EXPECT_EQ(save_exclusion_patterns(cache, row, other_files_unit(), EmulatorSaveRules{}),
            (V{"bios/", "firmware/", "system/"}));
}

}  // namespace
}  // namespace pq::save_sync
