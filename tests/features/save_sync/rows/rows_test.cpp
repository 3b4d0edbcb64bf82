// Save-sync rows on a real cache database: events, the compare-and-write
// commit, row creation, the status table on real folders, and unit records.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "cache_db/db.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/shared/units.hpp"
#include "save_sync/state.hpp"
#include "support/recording_events.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync {
namespace {

// Builds a cloud summary for the tests. Without a head_seq the summary has no head at all, and
// head_sha and head_id are then ignored. The subject stays "pylora:1" even when the summary is
// used with another row.
CloudSaveSummary summary(std::optional<std::int64_t> revision, std::optional<std::int64_t> head_seq,
                         std::string head_sha = "h", std::string head_id = "v1") {
  CloudSaveSummary s;
  s.subject = "pylora:1";
  s.cloud_save_id = "c";
  s.revision = revision;
  if (head_seq) {
    save_blocks::CloudSaveVersion v;
    v.id = std::move(head_id);
    v.seq = *head_seq;
    v.sha256 = std::move(head_sha);
    v.status = "ready";
    v.created_at = "2026-01-01T00:00:00Z";
    s.head = v;
  }
  return s;
}

// Fixture with a real cache, recorded events and a SaveSyncState of its own. Because rows points
// at that state, a test can register a running sync in it and the code under test will see it.
struct RowsTest : ::testing::Test {
  void SetUp() override {
    auto c = cache_db::prepare_local_cache(dir.path(), "acc");
    ASSERT_TRUE(c.ok()) << c.error();
    rows.cache = *c;
    rows.events = &events;
    rows.state = &state;
  }
  SaveState stored(const std::string& subject) {
    auto r = cache_db::load_save_state(rows.cache, subject);
    EXPECT_TRUE(r.ok());
    // A failed or missing load yields a default row, so the checks that follow fail with readable
    // values instead of dereferencing nothing.
    return r.ok() && *r ? **r : SaveState{};
  }
  bool has_row(const std::string& subject) { return cache_db::load_save_state(rows.cache, subject)->has_value(); }
  // A confirmed row whose folder exists and holds one file.
  SaveState confirmed_row(const std::string& subject) {
    // The folder is named after the part behind the colon: "pylora:3" gets dir/3.
    auto folder = dir / subject.substr(subject.find(':') + 1);
    std::filesystem::create_directories(folder);
    // The file is needed for the digest cases: an empty folder with a cloud head is classified as
    // cloudonly before any digests are compared.
    std::ofstream(folder / "slot1.sav") << "x";
    auto row = prepare_save_row(std::nullopt, subject, folder.string(), std::nullopt, std::nullopt);
    EXPECT_TRUE(cache_db::store_save_state(rows.cache, row).ok());
    return row;
  }

  pq::testing::TempDir dir;
  pq::testing::RecordingEvents events;
  SaveSyncState state;
  SaveRows rows;
};

TEST_F(RowsTest, EventsClampProgressAndNameUnknownTexts) {
  SaveState row = prepare_save_row(std::nullopt, "pylora:1", std::nullopt, std::nullopt, std::nullopt);
  row.detection = "weird";
  // The raw 250 is stored as given; clamping happens only in the event, which says 100. The -3
  // below goes out as 0 in the same way.
  set_save_state(rows, row, SyncState::Syncing, 250, "uploading");
  EXPECT_EQ(stored("pylora:1").progress, 250);
  // Texts outside the known sets are replaced in the event: state "bogus" becomes "never" and
  // detection "weird" becomes "unknown".
  row.state = "bogus";
  row.progress = -3;
  emit_save_sync_changed(rows, row);
  // This call takes the detection text from its argument and not from a row, so the third event
  // says "confirmed" although the row above holds "weird".
  emit_save_progress(rows, "pylora:1", "confirmed", 40, "uploading");
  EXPECT_EQ(events.take(),
            (std::vector<std::string>{
                R"(save-sync-changed {"subject":"pylora:1","state":"syncing","progress":100,"message":"uploading",)"
                R"("detection":"unknown","candidate_path":null})",
                R"(save-sync-changed {"subject":"pylora:1","state":"never","progress":0,"message":"uploading",)"
                R"("detection":"unknown","candidate_path":null})",
                R"(save-sync-changed {"subject":"pylora:1","state":"syncing","progress":40,"message":"uploading",)"
                R"("detection":"confirmed","candidate_path":null})"}));
}

TEST_F(RowsTest, ProgressUpdatesLeaveDetectionAloneAndCreateMissingRows) {
  SaveState row = prepare_save_row(std::nullopt, "pylora:2", std::nullopt, std::nullopt, std::nullopt);
  // Nothing is stored for this subject yet, so the progress update has to create the row.
  update_save_progress(rows, row, SyncState::Syncing, 10, "reading");
  EXPECT_EQ(events.take().size(), 1u);
  EXPECT_EQ(stored("pylora:2").state, "syncing");

  // Another writer proposes a folder meanwhile; the progress write keeps it.
  SaveState other = stored("pylora:2");
  other.detection = "candidate";
  other.candidate_path = "/c";
  ASSERT_TRUE(cache_db::store_save_state(rows.cache, other).ok());
  // This copy of the row predates the proposal and has no candidate. Its new state and base
  // version must reach the cache, but its old detection must not overwrite the one the other
  // writer stored.
  row.base_version_id = "v2";
  update_save_progress(rows, row, SyncState::Synced, 100, std::nullopt);
  SaveState after = stored("pylora:2");
  EXPECT_EQ(after.state, "synced");
  EXPECT_EQ(after.base_version_id, "v2");
  EXPECT_EQ(after.detection, "candidate");
  EXPECT_EQ(after.candidate_path, "/c");
}

TEST_F(RowsTest, ACommitFromAStaleLoadIsDroppedSilently) {
  SaveState base = confirmed_row("pylora:3");
  // The digest equals the head digest of the first summary below and differs from the second one's
  // "other". The two commits therefore compute different states from the same loaded row.
  base.local_sha256 = "h";
  ASSERT_TRUE(cache_db::store_save_state(rows.cache, base).ok());
  const SaveState loaded = stored("pylora:3");

  // Two tasks refresh the same loaded row; the first to commit wins.
  SaveState first = loaded;
  // The loaded row is passed along so the commit can compare it with what the cache holds now.
  // This first commit still finds them equal, so it writes, and it takes the head "v1" as base
  // version.
  commit_save_state(rows, first, loaded, summary(1, 1, "h", "v1"), true);
  EXPECT_EQ(first.state, "synced");
  SaveState second = loaded;
  // The stored row no longer equals loaded, so this commit writes nothing and sends no event.
  // Without that check the later writer would replace "synced" with a conflict worked out from old
  // data.
  commit_save_state(rows, second, loaded, summary(2, 2, "other", "v2"), true);
  EXPECT_EQ(second.state, "conflict");  // the caller still sees what it computed

  SaveState now = stored("pylora:3");
  EXPECT_EQ(now.state, "synced");
  EXPECT_EQ(now.base_version_id, "v1");
  auto seen = events.take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find(R"("state":"synced")"), std::string::npos);
}

TEST_F(RowsTest, RacingCommitsLeaveExactlyOneWinner) {
  SaveState base = confirmed_row("pylora:4");
  base.local_sha256 = "h";
  ASSERT_TRUE(cache_db::store_save_state(rows.cache, base).ok());
  const SaveState loaded = stored("pylora:4");
  std::vector<std::thread> tasks;
  for (int i = 0; i < 6; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run. Each task
    // edits its own copy of the row; loaded is shared but const.
    tasks.emplace_back([&, i] {
      SaveState mine = loaded;
      commit_save_state(rows, mine, loaded, summary(i, i, "h", "v" + std::to_string(i)), true);
    });
  }
  for (auto& t : tasks) t.join();
  auto seen = events.take();
  // Six commits start from the same loaded row, yet one event comes out. That needs the comparison
  // and the write to be a single step: with a gap between them, two threads could both find the
  // row unchanged and both write.
  ASSERT_EQ(seen.size(), 1u);
  // The one event names the version the stored row took.
  SaveState now = stored("pylora:4");
  ASSERT_TRUE(now.base_version_id);
  EXPECT_NE(seen[0].find("pylora:4"), std::string::npos);
  // Which thread wins is not fixed, so the test checks that the row is consistent in itself. If
  // thread 3 wins, both the cached head and the base version must say "v3"; a mix would mean two
  // commits were blended.
  auto cached = parse_save_summary(now);
  ASSERT_TRUE(cached && cached->head);
  EXPECT_EQ(cached->head->id, *now.base_version_id);
}

TEST_F(RowsTest, NothingChangedTouchesNoDatabase) {
  pq::testing::TempDir logs;
  // A failed write shows up as an error line in the log, so the log goes to a folder of its own
  // where the test can read it back.
  log::init({.level = log::Level::Error, .to_stdout = false, .folder = logs.path()});
  SaveState base = confirmed_row("pylora:5");
  base.local_sha256 = "h";
  ASSERT_TRUE(cache_db::store_save_state(rows.cache, base).ok());
  const SaveState loaded = base;
  // The commit updates base in place. After this first pass the row already holds its settled
  // values, so repeating the same commit has nothing left to change.
  commit_save_state(rows, base, loaded, std::nullopt, true);  // settles to "never", "no backup yet"
  ASSERT_EQ(stored("pylora:5"), base);
  events.clear();

  // The database is now out of reach: an attempt to open it would be logged.
  SaveRows unreachable = rows;
  // The parent folder "gone" is never created, so the database cannot be opened at this path.
  unreachable.cache.db_path = dir / "gone" / "library.db";
  const SaveState before = base;
  commit_save_state(unreachable, base, before, std::nullopt, true);
  EXPECT_EQ(base, before);
  // The log is shut down before its file is read, so that the lines written so far are complete.
  log::shutdown();
  auto log_text = read_file(logs / "pylora.log");
  // With nothing logged there may be no file, so a failed read passes as well.
  EXPECT_TRUE(!log_text.ok() || log_text->find("failed to store the save state") == std::string::npos);

  log::init({.level = log::Level::Error, .to_stdout = false, .folder = logs.path()});
  SaveState changed = base;
  // Counter-check for the silent case above: the new head turns the row to synced, the write is
  // attempted and fails, and the error appears in the log. It shows that the earlier search would
  // have found such a line.
  commit_save_state(unreachable, changed, before, summary(1, 1), true);  // a real change does try
  log::shutdown();
  EXPECT_NE(read_file(logs / "pylora.log").value().find("[save_sync] failed to store the save state"),
            std::string::npos);
  // A commit whose write failed sends no event, so listeners do not hear of a state the cache does
  // not hold.
  EXPECT_TRUE(events.take().empty());
}

TEST_F(RowsTest, CommitLeavesDeletedHeldAndRunningRowsAlone) {
  SaveState gone = confirmed_row("pylora:6");
  // The row disappears between load and commit. The commit must not bring it back, even though the
  // caller still holds a full copy.
  ASSERT_TRUE(cache_db::delete_save_state(rows.cache, "pylora:6").ok());
  SaveState mine = gone;
  commit_save_state(rows, mine, gone, summary(1, 1), true);
  EXPECT_FALSE(has_row("pylora:6"));

  // A row state that a commit has to leave alone. When syncing is set, the subject is also
  // registered as a running sync in the shared state.
  struct Held {
    std::string state;
    bool retryable;
    bool syncing;
  };
  const Held held[] = {
      {"paused", true, false}, {"error", false, false}, {"cloudonly", false, false}, {"syncing", true, true}};
  for (const auto& h : held) {
    SaveState row = confirmed_row("pylora:7");
    row.state = h.state;
    row.retryable = h.retryable;
    ASSERT_TRUE(cache_db::store_save_state(rows.cache, row).ok());
    // begin() returns the flag of the running sync. In the other cases the flag stays empty, and
    // the test below uses that to call end() only for a sync it began.
    auto flag = h.syncing ? state.syncs.begin("pylora:7") : CancelFlag{};
    SaveState copy = row;
    commit_save_state(rows, copy, row, summary(1, 1), true);
    EXPECT_EQ(copy, row) << h.state;  // not even the summary merge
    if (flag) state.syncs.end("pylora:7");
  }
  EXPECT_TRUE(events.take().empty());
}

TEST_F(RowsTest, SummariesSettleByRevisionThenHeadSeq) {
  struct Case {
    CloudSaveSummary stored;
    CloudSaveSummary fresh;
    const char* kept;  // "stored" or "fresh"
  };
  // With a revision on both sides the revisions decide: 8 against 7 keeps the stored summary
  // although its head seq is 1 against 9. If either lacks one, the head seqs decide: 5 against 4
  // keeps the stored summary, 3 against 4 takes the fresh one. Equal seqs go to the fresh summary,
  // and so does a side without a head, so a stored seq of 9 gives way to a summary that has none.
  const Case cases[] = {
      {summary(7, 1, "a", "s"), summary(7, 9, "b", "f"), "fresh"},
      {summary(8, 1, "a", "s"), summary(7, 9, "b", "f"), "stored"},
      {summary(std::nullopt, 5, "a", "s"), summary(7, 4, "b", "f"), "stored"},
      {summary(8, 3, "a", "s"), summary(std::nullopt, 4, "b", "f"), "fresh"},
      {summary(std::nullopt, 4, "a", "s"), summary(std::nullopt, 4, "b", "f"), "fresh"},
      {summary(std::nullopt, 9, "a", "s"), summary(std::nullopt, std::nullopt), "fresh"},
      {summary(std::nullopt, std::nullopt), summary(std::nullopt, 1, "b", "f"), "fresh"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own subject, so no stored row carries over. n is already raised here, so
    // failure messages count the cases from 1.
    SaveState row = confirmed_row("pylora:s" + std::to_string(n++));
    row.summary = json::to_text(c.stored);
    ASSERT_TRUE(cache_db::store_save_state(rows.cache, row).ok());
    SaveState mine = row;
    commit_save_state(rows, mine, row, c.fresh, true);
    auto kept = parse_save_summary(stored(row.subject));
    ASSERT_TRUE(kept) << n;
    EXPECT_EQ(*kept, std::string(c.kept) == "stored" ? c.stored : c.fresh) << "case " << n;
  }
  // Without a fresh summary an undecodable column stays as it is.
  SaveState odd = confirmed_row("pylora:odd");
  odd.summary = "{not json";
  SaveState mine = odd;
  // The digest and folder are still classified, but the text in the summary column is not
  // rewritten just because it cannot be read.
  commit_save_state(rows, mine, odd, std::nullopt, true);
  EXPECT_EQ(mine.summary, "{not json");
}

TEST_F(RowsTest, PreparedRowsAndCachedEnsures) {
  SaveState fresh = prepare_save_row(std::nullopt, "pylora:p", std::nullopt, "pre", std::nullopt);
  EXPECT_EQ(fresh.state, "never");
  EXPECT_EQ(fresh.detection, "");
  EXPECT_TRUE(fresh.retryable);
  EXPECT_FALSE(fresh.path_level);

  SaveState observing = fresh;
  // A row that is being observed keeps that detection even when a folder is passed in; only the
  // missing game id is filled.
  observing.detection = "observing";
  observing = prepare_save_row(observing, "pylora:p", "/s", std::nullopt, "g");
  EXPECT_EQ(observing.detection, "observing");
  EXPECT_EQ(observing.file_prefix, "pre");  // a value in the row wins
  EXPECT_EQ(observing.game_id, "g");

  SaveState unknown = fresh;
  // With detection "unknown" a given folder does confirm the row, and an unset path_level becomes
  // 4. A level already in the row is kept, as the 2 below shows.
  unknown.detection = "unknown";
  unknown = prepare_save_row(unknown, "pylora:p", "/s", std::nullopt, std::nullopt);
  EXPECT_EQ(unknown.detection, "confirmed");
  EXPECT_EQ(unknown.path_level, 4);
  SaveState leveled = fresh;
  leveled.path_level = 2;
  EXPECT_EQ(prepare_save_row(leveled, "pylora:p", "/s", std::nullopt, std::nullopt).path_level, 2);

  // Cached: a subject missing from the map is always written; an unchanged
  // one is not (the stored row, changed behind the map's back, stays).
  std::map<std::string, SaveState> cached;
  auto first = ensure_save_state_cached(rows.cache, cached, "pylora:c", "/s", std::nullopt, std::nullopt);
  EXPECT_TRUE(has_row("pylora:c"));
  SaveState behind = first;
  // Marks the stored row so that a second write would show: it would put back the copy from the
  // map, which lacks this message.
  behind.message = "written elsewhere";
  ASSERT_TRUE(cache_db::store_save_state(rows.cache, behind).ok());
  cached.emplace("pylora:c", first);
  // The row already has "/s", so "/other" changes nothing and the write is skipped. The call also
  // takes the entry out of the map, so an entry serves one call.
  ensure_save_state_cached(rows.cache, cached, "pylora:c", "/other", std::nullopt, std::nullopt);
  EXPECT_EQ(stored("pylora:c").message, "written elsewhere");
  EXPECT_TRUE(cached.empty());
  EXPECT_TRUE(events.take().empty());
}

TEST_F(RowsTest, ClassificationOnRealFolders) {
  auto empty = dir / "empty";
  auto full = dir / "full";
  auto linked = dir / "linked";
  std::filesystem::create_directories(empty);
  // The file lies one level down, so the folder counts as filled only if the walk goes into
  // subfolders.
  std::filesystem::create_directories(full / "deep");
  std::ofstream(full / "deep" / "a.sav") << "x";
  std::filesystem::create_directories(linked);
  // The link points at a real file, but a folder holding nothing except links must still count as
  // empty.
  std::filesystem::create_symlink(full / "deep" / "a.sav", linked / "link.sav");
  // The digest cases below are measured against this head: digest "h" and version "v3".
  const auto head = summary(std::nullopt, 3, "h", "v3");
  CloudSaveSummary multi_head = head;
  multi_head.multi_save = true;

  // One classification with its inputs. message is what the row held beforehand, and expected
  // carries the message that must come out, which shows which old texts survive.
  struct Case {
    const char* name;
    std::string detection;
    std::optional<std::string> path;
    std::optional<CloudSaveSummary> summary;
    bool installed;
    std::optional<std::string> local_sha;
    std::optional<std::string> base;
    std::optional<std::string> message;
    bool multi;
    SaveStatus expected;
  };
  // This folder is never created. Its path is kept as a string because the expected message
  // contains it.
  const std::string gone = (dir / "gone").string();
  // When digests differ, "local" against "h", the base version decides: base "v3" is the current
  // head, so the row stays synced, while base "v1" or no base is a conflict. A cloud head also
  // outranks a candidate without files, which becomes cloudonly. The message "nothing_to_back_up"
  // is kept for a single save, "uploading" is dropped, and a multi save in sync has no message.
  const Case cases[] = {
      {"empty folder, cloud head",
       "confirmed",
       empty.string(),
       head,
       true,
       {},
       {},
       {},
       false,
       {SyncState::CloudOnly, "not on this device"}},
      {"links are not files",
       "confirmed",
       linked.string(),
       head,
       true,
       {},
       {},
       {},
       false,
       {SyncState::CloudOnly, "not on this device"}},
      {"empty folder, no cloud",
       "confirmed",
       empty.string(),
       std::nullopt,
       true,
       {},
       {},
       {},
       false,
       {SyncState::Never, "no backup yet"}},
      {"multi: empty folder not walked",
       "confirmed",
       empty.string(),
       multi_head,
       true,
       {},
       {},
       {},
       true,
       {SyncState::Synced, std::nullopt}},
      {"no folder, installed",
       "confirmed",
       std::nullopt,
       std::nullopt,
       true,
       {},
       {},
       {},
       false,
       {SyncState::Missing, "no save folder set"}},
      {"no folder, not installed",
       "confirmed",
       std::nullopt,
       std::nullopt,
       false,
       {},
       {},
       {},
       false,
       {SyncState::Never, "no backup yet"}},
      {"no folder, cloud",
       "confirmed",
       std::nullopt,
       head,
       true,
       {},
       {},
       {},
       false,
       {SyncState::CloudOnly, "not on this device"}},
      {"deleted folder",
       "confirmed",
       gone,
       std::nullopt,
       true,
       {},
       {},
       {},
       false,
       {SyncState::Missing, gone + " is unreachable"}},
      {"candidate, cloud, no files",
       "candidate",
       std::nullopt,
       head,
       true,
       {},
       {},
       {},
       false,
       {SyncState::CloudOnly, "not on this device"}},
      {"candidate",
       "candidate",
       full.string(),
       std::nullopt,
       true,
       {},
       {},
       {},
       false,
       {SyncState::Candidate, "confirm the folder"}},
      {"observing",
       "observing",
       std::nullopt,
       std::nullopt,
       true,
       {},
       {},
       {},
       false,
       {SyncState::Observing, "play it once so Pylora can learn where it saves"}},
      {"other detection",
       "rejected",
       full.string(),
       std::nullopt,
       true,
       {},
       {},
       {},
       false,
       {SyncState::Unknown, "not located yet"}},
      {"differs, base is head",
       "confirmed",
       full.string(),
       head,
       true,
       "local",
       "v3",
       {},
       false,
       {SyncState::Synced, std::nullopt}},
      {"differs, other base",
       "confirmed",
       full.string(),
       head,
       true,
       "local",
       "v1",
       {},
       false,
       {SyncState::Conflict, "local copy differs from the cloud"}},
      {"differs, no base",
       "confirmed",
       full.string(),
       head,
       true,
       "local",
       {},
       {},
       false,
       {SyncState::Conflict, "local copy differs from the cloud"}},
      {"in sync keeps the reason",
       "confirmed",
       full.string(),
       head,
       true,
       "h",
       {},
       "nothing_to_back_up",
       false,
       {SyncState::Synced, "nothing_to_back_up"}},
      {"in sync drops other messages",
       "confirmed",
       full.string(),
       head,
       true,
       "h",
       {},
       "uploading",
       false,
       {SyncState::Synced, std::nullopt}},
      {"no head keeps the reason",
       "confirmed",
       full.string(),
       std::nullopt,
       true,
       "h",
       {},
       "nothing_to_back_up",
       false,
       {SyncState::Never, "nothing_to_back_up"}},
      {"no digest", "confirmed", full.string(), head, true, {}, {}, {}, false, {SyncState::Never, "no backup yet"}},
      {"multi in sync, no message",
       "confirmed",
       full.string(),
       multi_head,
       true,
       {},
       {},
       "nothing_to_back_up",
       true,
       {SyncState::Synced, std::nullopt}},
  };
  for (const auto& c : cases) {
    // A new row for each case, so fields set for one case cannot leak into the next.
    SaveState row;
    row.subject = "pylora:x";
    row.state = "never";
    row.detection = c.detection;
    row.save_path = c.path;
    row.local_sha256 = c.local_sha;
    row.base_version_id = c.base;
    row.message = c.message;
    row.multi_save_default = c.multi;
    EXPECT_EQ(classify_save_status(row, c.summary, c.installed), c.expected) << c.name;
  }
}

TEST_F(RowsTest, UnitConflictsReadinessAndPredicates) {
  SaveState row;
  row.subject = "pylora:u";
  row.state = "synced";
  row.detection = "confirmed";
  row.save_path = (dir / "u").string();
  std::filesystem::create_directories(dir / "u");
  // Without a file the folder would count as empty and the unit conflicts would not be the only
  // thing under test.
  std::ofstream(dir / "u" / "f") << "x";
  row.multi_save_default = true;
  // Marked before the other unit on purpose: the message lists "Other files" first because units
  // are kept sorted by key, and "files" comes before "world:".
  mark_unit_conflict(row, {"world:00000000000000aa", "Valley"});
  mark_unit_conflict(row, other_files_unit());
  EXPECT_EQ(conflict_message(row), "Other files, Valley: changed on another device");
  EXPECT_EQ(classify_save_status(row, std::nullopt, true),
            (SaveStatus{SyncState::Conflict, "Other files, Valley: changed on another device"}));
  EXPECT_EQ(backup_readiness(row).message, "Other files, Valley: changed on another device");
  // Units text that cannot be read yields no conflict message rather than an error.
  row.units = "{broken";
  EXPECT_EQ(conflict_message(row), std::nullopt);
  row.units.reset();
  EXPECT_EQ(backup_readiness(row), (SaveStatus{SyncState::Never, "nothing_to_back_up"}));

  // The last argument lists subjects to pass over, so the same row is refused here and accepted
  // with an empty list.
  EXPECT_FALSE(is_backup_candidate(rows, row, {"pylora:u"}));
  EXPECT_TRUE(is_backup_candidate(rows, row, {}));
  row.state = "error";
  // An errored row is taken up again only while it is marked retryable.
  row.retryable = false;
  EXPECT_FALSE(is_backup_candidate(rows, row, {}));
  row.retryable = true;
  EXPECT_TRUE(is_backup_candidate(rows, row, {}));
  // The match is case-sensitive: with a capital letter the text is not recognised, reads as
  // "unknown" and does not block backups. The lower-case form below does.
  row.portability = "Unsupported";
  EXPECT_EQ(portability_label(row), "unknown");
  EXPECT_FALSE(blocked_by_portability(row));
  apply_subject_portability(row, "unsupported", "notes", {}, false);
  EXPECT_TRUE(blocked_by_portability(row));
  // An empty pattern list is stored as "[]", not left unset.
  EXPECT_EQ(row.save_exclude, "[]");
  EXPECT_FALSE(is_backup_candidate(rows, row, {}));
  // An unrecognised rating is stored as "unknown" and replaces the blocking value from before.
  apply_subject_portability(row, "excellent", std::nullopt, {"*.tmp"}, true);
  EXPECT_EQ(row.portability, "unknown");
  EXPECT_EQ(row.save_exclude, R"(["*.tmp"])");
}

TEST(SaveUnits, RecordsInTheRowsUnitsColumn) {
  const SaveUnit valley{"world:00000000000000aa", "Valley"};
  SaveState row;
  mark_unit_conflict(row, valley);
  // The whole text is compared, so renaming or reordering a field, or leaving out the null ones,
  // breaks this check.
  EXPECT_EQ(row.units, R"({"world:00000000000000aa":{"label":"Valley","base_version_id":null,"local_sha256":null,)"
                       R"("fingerprint":null,"last_backup_at":null,"removed":false,"conflict":true}})");
  // Recording a sync sets the base version and clears the conflict flag in one go.
  record_unit_sync(row, {valley.key, "Valley 2"}, "v1", "d1", "f1");
  EXPECT_EQ(unit_base_version(row, valley.key), "v1");
  EXPECT_EQ(row_units(row).at(valley.key).label, "Valley 2");  // the label follows the given unit
  EXPECT_FALSE(row_units(row).at(valley.key).conflict);
  clear_unit_base_version(row, valley);
  EXPECT_EQ(unit_base_version(row, valley.key), std::nullopt);  // entry kept, no base
  EXPECT_TRUE(row.units.has_value());
  EXPECT_EQ(unit_base_version(row, "files"), std::nullopt);
  // Adds a second entry next to the world's; the last argument becomes last_backup_at.
  record_unit_upload(row, other_files_unit(), "d2", "v2", std::nullopt, "2026-01-01T00:00:00Z");
  auto units = row_units(row);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units.begin()->first, "files");  // sorted keys
  EXPECT_EQ(units.at("files").last_backup_at, "2026-01-01T00:00:00Z");
  // Sets the removed flag by hand and writes the whole column back, to give the restore below a
  // flag it could wrongly clear.
  LocalWorld before_restore = units.at(valley.key);
  before_restore.removed = true;
  LocalUnits with_removed = units;
  with_removed[valley.key] = before_restore;
  row.units = units_column_text(with_removed);
  record_unit_restore(row, valley, "v9", std::nullopt, std::nullopt);
  EXPECT_TRUE(row_units(row).at(valley.key).removed);  // restore leaves `removed`
  row.units = "not json";
  set_unit_fingerprint(row, valley, "fp");
  // Two entries existed before the column was overwritten. Only the one written by the last call
  // remains, since nothing can be recovered from the unreadable text.
  EXPECT_EQ(row_units(row).size(), 1u);  // a malformed column is replaced
}

TEST(SaveUnits, CloudEntriesAndTheWholeFolderUnit) {
  CloudSaveSummary s = summary(std::nullopt, std::nullopt);
  auto unit = [](std::string key, std::optional<std::string> label, std::optional<std::string> head, int kept) {
    CloudSaveUnit u;
    u.unit_key = std::move(key);
    u.kind = "world";
    u.label = std::move(label);
    u.head_version_id = std::move(head);
    u.versions_kept = kept;
    return u;
  };
  // Just two of these five can be cloned. "all" and "world:3" have no head version, and "world:2"
  // has no label. "files" has no label either but passes, because it takes its name from
  // other_files_unit().
  s.units = {unit("all", std::nullopt, std::nullopt, 2), unit("files", std::nullopt, "vf", 1),
             unit("world:1", "W1", "vw", 1), unit("world:2", std::nullopt, "vx", 1),
             unit("world:3", "W3", std::nullopt, 1)};
  auto entries = clone_entries_or_empty(s);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (std::pair<SaveUnit, std::string>{other_files_unit(), "vf"}));
  EXPECT_EQ(entries[1], (std::pair<SaveUnit, std::string>{{"world:1", "W1"}, "vw"}));
  EXPECT_TRUE(clone_entries_or_empty(std::nullopt).empty());

  SaveState row;
  row.summary = json::to_text(s);
  // The recorded bases "vf" and "vw" equal the heads in the summary, so both units count as up to
  // date.
  record_unit_sync(row, other_files_unit(), "vf", "d", std::nullopt);
  record_unit_sync(row, {"world:1", "W1"}, "vw", "d", std::nullopt);
  const std::vector<SaveUnit> now = {other_files_unit(), {"world:1", "W1"}};
  EXPECT_TRUE(cloud_has_all_unit(row, now, false));
  EXPECT_FALSE(cloud_has_all_unit(row, now, true));
  // An empty list of units gives false, not a trivially true answer.
  EXPECT_FALSE(cloud_has_all_unit(row, {}, false));
  // "world:9" has no record in the row, and one such unit is enough to turn the answer to false.
  EXPECT_FALSE(cloud_has_all_unit(row, {other_files_unit(), {"world:9", "W9"}}, false));
  // The base version still matches the head, but a conflict on a single unit also turns the answer
  // to false.
  mark_unit_conflict(row, {"world:1", "W1"});
  EXPECT_FALSE(cloud_has_all_unit(row, now, false));
}

TEST(SaveUnits, ExclusionPatternsOfASaveAndOfAUnit) {
  CloudSaveSummary s = summary(std::nullopt, std::nullopt);
  s.player_exclude = {"/Valley/cache/**", "Valley", "Other/x", "Valley/", "//Valley/logs/*.txt"};
  SaveState row;
  row.summary = json::to_text(s);
  row.save_exclude = R"(["Valley/own/**"])";
  using V = std::vector<std::string>;
  EXPECT_EQ(save_exclusion_patterns(row, SaveUnit{"world:00000000000000aa", "Valley"}, std::nullopt),
            (V{"Valley/own/**", "/cache/**", "Valley", "/logs/*.txt"}));
  // Without a unit the patterns pass through unchanged and in order, with even the double slash
  // intact.
  EXPECT_EQ(save_exclusion_patterns(row, std::nullopt, std::nullopt),
            (V{"Valley/own/**", "/Valley/cache/**", "Valley", "Other/x", "Valley/", "//Valley/logs/*.txt"}));
  // An unreadable summary adds no player patterns, and the row's own list is cleared too. What is
  // left for the other files is the three system folders.
  row.summary = "{broken";
  row.save_exclude.reset();
  EXPECT_EQ(save_exclusion_patterns(row, other_files_unit(), V{}), (V{"bios/", "firmware/", "system/"}));
}

}  // namespace
}  // namespace pq::save_sync
