// The outward cloud-save records: their exact JSON text, keys in order, every
// key written, and the byte-ordered restore-outcome body.
#include <gtest/gtest.h>

#include "bindings/describe.hpp"
#include "cache_db/save_state.hpp"
#include "json/codec.hpp"
#include "save_sync/records/state_records.hpp"

namespace pq::save_sync {
namespace {

TEST(SaveSyncRecords, StateNamesAndOrderMatchTheStoredRows) {
  // The index of a name is the numeric value of its state. A state inserted in the middle shifts
  // the ones after it, and both checks in the loop then fail from that position on.
  const char* shown[] = {"synced", "syncing",      "never",     "missing", "error",     "conflict",
                         "paused", "device_limit", "cloudonly", "unknown", "observing", "candidate"};
  // The bound has to grow with the list above, or a state added at its end goes unchecked.
  for (int i = 0; i < 12; ++i) {
    auto state = static_cast<SyncState>(i);
    // Ties the enum to its JSON spelling; the next check ties the same spelling to the stored
    // row's enum. Together they let a position be carried from one enum to the other.
    EXPECT_EQ(json::to_text(state), std::string("\"") + shown[i] + "\"");
    // The row's stored name reads back to the same position.
    EXPECT_EQ(static_cast<int>(cache_db::parse_save_status(shown[i])), i);
  }
}

// Writing and reading differ on purpose: the writer puts null for the detection and the candidate
// path, while the reader also takes an event in which the two keys don't appear at all.
TEST(SaveSyncRecords, ChangedEventWritesBothOptionalKeysAsNull) {
  SaveSyncChanged e{.subject = "pylora:1", .state = SyncState::Syncing, .progress = 40};
  EXPECT_EQ(json::to_text(e),
            R"({"subject":"pylora:1","state":"syncing","progress":40,"message":null,"detection":null,)"
            R"("candidate_path":null})");
  // A reader must accept the event without the two keys.
  auto back = json::from_text<SaveSyncChanged>(R"({"subject":"s","state":"never","progress":0,"message":null})");
  // Has to be fatal, because the next line reaches into the record, which exists only after a
  // successful read.
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_FALSE(back->detection.has_value());
}

TEST(SaveSyncRecords, ScanAnswerAndProgressShareTheirForm) {
  // Only the step and the done flag are set. The count falls back to 0, and both lists are written
  // as [] instead of being left out.
  ScanSummary none{.step = "done", .done = true};
  EXPECT_EQ(json::to_text(none), R"({"step":"done","found":0,"sources":[],"done":true,"cut_short":[]})");
  ScanSummary some{.step = "offline",
                   .found = 3,
                   .sources = {{records::LibrarySource::Steam, 2}, {records::LibrarySource::Gog, 1}},
                   .done = true,
                   .cut_short = {"/roms"}};
  // The sources keep the order they were given in, and each is written with the lower-case
  // spelling of its library.
  EXPECT_EQ(json::to_text(some),
            R"({"step":"offline","found":3,"sources":[{"source":"steam","count":2},{"source":"gog","count":1}],)"
            R"("done":true,"cut_short":["/roms"]})");
  // The final progress event is the answer's first four fields.
  LibraryScanProgress last{.step = some.step, .found = some.found, .sources = some.sources, .done = true};
  EXPECT_EQ(json::to_text(last),
            R"({"step":"offline","found":3,"sources":[{"source":"steam","count":2},{"source":"gog","count":1}],)"
            R"("done":true})");
}

TEST(SaveSyncRecords, LibraryCloudWritesEveryKeyInOrder) {
  // Three texts are set and the rest comes from the record's defaults, so the long text below also
  // pins those: the state is "never", counters are 0, flags are false and unknown values are null.
  LibraryCloud c;
  c.subject = "external:abc";
  c.detection = "rejected";
  c.portability = "unknown";
  EXPECT_EQ(json::to_text(c),
            R"({"state":"never","progress":0,"message":null,"subject":"external:abc","head":null,)"
            R"("stored_bytes":0,"versions_kept":0,"off_quota":false,"excluded":false,"save_path":null,)"
            R"("state_path":null,"last_backup_at":null,"detection":"rejected","path_level":null,)"
            R"("candidate_path":null,"store_cloud":null,"portability":"unknown","portability_notes":null,)"
            R"("save_exclude":[],"player_exclude":[],"sync_anyway":false,"multi_save":false,)"
            R"("multi_save_default":false,"multi_save_available":false,"restore_safe":null})");
  // Now values at the edges, looked up one by one in the text instead of comparing all of it
  // again.
  c.stored_bytes = -1;  // signed
  c.path_level = 255;
  // This flag has three states: null above means nothing is known, and false is a statement of its
  // own that must not be written as null.
  c.restore_safe = false;
  c.save_exclude = {"*.log"};
  auto text = json::to_text(c);
  // The comma at the end of the searched text makes sure the whole number matches; without it, -1
  // would also be found in -15.
  EXPECT_NE(text.find(R"("stored_bytes":-1,)"), std::string::npos);
  EXPECT_NE(text.find(R"("path_level":255,)"), std::string::npos);
  EXPECT_NE(text.find(R"("save_exclude":["*.log"],"player_exclude":[])"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("restore_safe":false})"));
}

TEST(SaveSyncRecords, LibraryItemWithoutSummaryRecordOrCloud) {
  // The source is not set, yet it is written as "manual", which is therefore the default. The
  // three nested records that may be absent are written as null.
  LibraryItem item{.key = "manual:1", .title = "Game"};
  EXPECT_EQ(json::to_text(item),
            R"({"key":"manual:1","source":"manual","title":"Game","cover_url":null,"hero_url":null,)"
            R"("screenshot_urls":[],"installed_here":false,"install_path":null,"hours":null,"last_played":null,)"
            R"("rating":null,"launchable":false,"pylora":null,"external":null,"cloud":null,"forgotten_here":false})");
  // With a cloud record present, its own defaults appear inside the item, beginning with the state
  // and the progress.
  item.cloud = LibraryCloud{.subject = "external:1", .portability = "unknown"};
  item.forgotten_here = true;
  // Written as a list of one item, which is why the expected ending closes with both a brace and a
  // bracket.
  auto text = json::to_text(std::vector<LibraryItem>{item});
  EXPECT_NE(text.find(R"("cloud":{"state":"never","progress":0,)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("forgotten_here":true}])"));
}

TEST(SaveSyncRecords, SmallAnswers) {
  // Holds the text already written, so that records of different types fit into one table.
  struct Case {
    std::string written;
    std::string expected;
  };
  // An absent launch is the word null, whereas a default one is an object with all its keys. The
  // two rows for it keep these answers apart.
  const Case cases[] = {
      {json::to_text(ConflictResolution{}), R"({"kept_copy_path":null})"},
      {json::to_text(ConflictResolution{"/s/Game.pylora-conflict"}), R"({"kept_copy_path":"/s/Game.pylora-conflict"})"},
      {json::to_text(ExternalLaunch{}),
       R"({"install_path":null,"install_exists":false,"app":null,"app_is_override":false,"launchable":false,)"
       R"("can_pick_app":false,"accepts_args":false})"},
      {json::to_text(std::optional<ExternalLaunch>{}), "null"},
      {json::to_text(ReportFields{.game_id = "g",
                                  .title = "T",
                                  .source = "steam",
                                  .os = "windows",
                                  .app_version = "1.0",
                                  .portability = "unknown",
                                  .detection = "confirmed"}),
       R"({"game_id":"g","title":"T","source":"steam","os":"windows","app_version":"1.0",)"
       R"("game_version_hash":null,"portability":"unknown","detection":"confirmed","path_template":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(SaveSyncRecords, RestoreOutcomeBodyListsItsKeysInByteOrder) {
  // No version hash is set, and its key is then missing from the body. This differs from the state
  // records above, which write null for an absent value.
  RestoreOutcomeBody bare{.subject = "pylora:1", .os = "windows", .outcome = "launched"};
  EXPECT_EQ(json::to_compact(json::build_value(bare)), R"({"os":"windows","outcome":"launched","subject":"pylora:1"})");
  RestoreOutcomeBody hashed = bare;
  // When present, the hash comes first, since "game_version_hash" sorts before "os".
  hashed.game_version_hash = "ab";
  hashed.outcome = "rolled_back";
  EXPECT_EQ(json::to_compact(json::build_value(hashed)),
            R"({"game_version_hash":"ab","os":"windows","outcome":"rolled_back","subject":"pylora:1"})");
}

TEST(SaveSyncRecords, CatalogueShapes) {
  // One set collects the description of each type met on the way, including the types of nested
  // fields.
  bindings::TypeSet types;
  // What the cloud-save commands list beside themselves.
  (void)bindings::shape_of<CloudSaveShareLink>(types);
  (void)bindings::shape_of<ConflictResolution>(types);
  (void)bindings::shape_of<ReportFields>(types);
  // What the library commands answer reaches the catalogue through them.
  (void)bindings::shape_of<ScanSummary>(types);
  (void)bindings::shape_of<LibraryItem>(types);
  (void)bindings::shape_of<ExternalLaunch>(types);
  struct Want {
    const char* name;
    std::size_t fields;
  };
  // LibraryCloud and SyncState are not entered by name above; they get in through LibraryItem,
  // whose cloud record holds a state. SyncState is an enum and so has no fields.
  const Want wants[] = {{"ScanSummary", 5},  {"LibraryCloud", 25}, {"ExternalLaunch", 7},     {"ConflictResolution", 1},
                        {"LibraryItem", 16}, {"ReportFields", 9},  {"CloudSaveShareLink", 3}, {"SyncState", 0}};
  for (const auto& w : wants) {
    // The lookup goes by name, since that is what a reader of the catalogue sees. A missing type
    // ends the test here, before its fields are touched.
    const bindings::TypeDescription* found = nullptr;
    for (const auto* d : types.descriptions())
      if (d->name == w.name) found = d;
    ASSERT_NE(found, nullptr) << w.name;
    EXPECT_EQ(found->shape.fields.size(), w.fields) << w.name;
    // Optional means that the key may be missing, not that the value may be null. These records
    // write each key, so none of their fields may be marked so.
    for (const auto& f : found->shape.fields) EXPECT_FALSE(f.optional) << w.name << "." << f.name;
  }
}

}  // namespace
}  // namespace pq::save_sync
