// Whether a title is being played, the backup that follows a change of its
// save folder (real cache, real runtime, the engine's steps faked), and the
// status rules of multi-save rows and of adopting the cloud head.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "cache_db/db.hpp"
#include "core/log.hpp"
#include "json/codec.hpp"
#include "save_sync/backup/backup.hpp"
#include "save_sync/shared/status.hpp"
#include "save_sync/state.hpp"
#include "support/recording_events.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;

// An observation is matched on the row's subject and is enough by itself, even with no user or
// game id. A play session counts only when both halves fit: the signed-in user and the row's own
// game id.
TEST(GameInPlay, ObservedOrAnOpenSessionOfTheSignedInUser) {
  using Session = std::pair<std::string, std::string>;  // user, game
  struct Case {
    const char* name;
    std::set<std::string> observed;
    std::optional<std::string> game_id;
    std::optional<std::string> user;
    // The case of a row without a game id plants a session with an empty game, {"u1", ""}. It
    // would match if a missing id were turned into an empty string, so the expected false keeps
    // the two apart.
    std::set<Session> sessions;
    bool in_play;
  };
  const Case cases[] = {
      {"observed without a game id", {"pylora:a"}, std::nullopt, std::nullopt, {}, true},
      {"observed, no session", {"pylora:a"}, "g1", "u1", {}, true},
      {"another title observed", {"pylora:b"}, "g1", "u1", {}, false},
      {"the user's session of the game", {}, "g1", "u1", {{"u1", "g1"}}, true},
      {"another user's session", {}, "g1", "u1", {{"u2", "g1"}}, false},
      {"the user's session of another game", {}, "g1", "u1", {{"u1", "g2"}}, false},
      {"signed out", {}, "g1", std::nullopt, {{"u1", "g1"}}, false},
      {"a row without a game id", {}, std::nullopt, "u1", {{"u1", ""}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayWatch watch;
    watch.observed_running = [&](const std::string& s) { return c.observed.contains(s); };
    watch.signed_in_user = [&] { return c.user; };
    watch.open_play_session = [&](const std::string& u, const std::string& g) { return c.sessions.contains({u, g}); };
    SaveState row;
    row.subject = "pylora:a";
    row.game_id = c.game_id;
    EXPECT_EQ(is_game_in_play(watch, row), c.in_play);
  }
  // This row has both a subject and a game id, so the false answer comes from the watch having
  // none of its three callbacks set.
  SaveState row;
  row.subject = "pylora:a";
  row.game_id = "g1";
  EXPECT_FALSE(is_game_in_play(PlayWatch{}, row));  // nothing watches: nothing runs
}

// A file that cannot be opened gives an empty string and no error. To a caller that searches for
// text, a log that was never written therefore looks like one without entries.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr const char* kSubject = "pylora:6f1c2d3e-0000-4000-8000-000000000001";

// Tests store a row, set the error and hook members as needed, call run() and then compare the
// recorded calls, the stored row and the events. The cache, the runtime and the folder on disk are
// real; the refresh, the backup and the exclusion list are replaced by members of this fixture.
struct FolderChangeTest : ::testing::Test {
  void SetUp() override {
    auto c = cache_db::prepare_local_cache(dir.path(), "acc");
    ASSERT_TRUE(c.ok()) << c.error();
    cache = *c;
    // With cloud saves off the task ends before its first step, so the tests need them on from the
    // start.
    state.cloud_saves.set(true);
    log::init({.level = log::Level::Info, .to_stdout = false, .folder = dir / "logs"});
  }
  // TearDown runs before the members are destroyed, so the logger is shut down while the temporary
  // folder with its log file still exists.
  void TearDown() override { log::shutdown(); }

  // A confirmed row whose folder exists and holds one file.
  SaveState confirmed(const std::string& subject, const std::string& stored_state) {
    // The task judges the row by what is on disk, so the folder has to be real. Tests that want it
    // gone or empty change it after calling this helper, because the helper creates it again.
    fs::create_directories(dir / "save");
    std::ofstream(dir / "save" / "slot1.sav") << "x";
    SaveState row;
    row.subject = subject;
    row.state = stored_state;
    row.detection = "confirmed";
    row.path_level = 4;
    row.save_path = (dir / "save").string();
    return row;
  }
  // A failing ASSERT leaves this helper but not the test that called it; the test is marked as
  // failed and runs on.
  void store(const SaveState& row) { ASSERT_TRUE(cache_db::store_save_state(cache, row).ok()); }
  // ASSERT cannot be used in a function that returns a value, so a failed read is recorded with
  // EXPECT and then returned as no row.
  std::optional<SaveState> stored(const std::string& subject) {
    auto r = cache_db::load_save_state(cache, subject);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
  }

  // The engine holds pointers into the fixture and its callbacks capture this, so it must not be
  // used after the fixture is gone. The callbacks read the members when they are called, which
  // lets a test change an error or the exclusion list between two runs.
  std::shared_ptr<FolderChangeBackup> engine() {
    auto e = std::make_shared<FolderChangeBackup>();
    e->state = &state;
    e->events = &events;
    e->open_cache = [this]() -> Result<cache_db::LocalCache> {
      if (cache_error) return err(*cache_error);
      return cache;
    };
    e->refresh_subject = [this](std::string subject) { return refresh(std::move(subject)); };
    e->backup_subject = [this](std::string subject) { return backup(std::move(subject)); };
    e->excluded_subjects = [this](const cache_db::LocalCache&) { return excluded; };
    return e;
  }
  // The subject is taken by value because a coroutine keeps its parameters in its own frame. A
  // reference could dangle once the callback that made the task has returned.
  rt::Task<Status> refresh(std::string subject) { co_return step("refresh " + subject, on_refresh, refresh_error); }
  rt::Task<Status> backup(std::string subject) { co_return step("backup " + subject, on_backup, backup_error); }
  // Notes the call, runs its hook, answers its error if one is set.
  Status step(std::string call, const std::function<void()>& hook, const std::optional<std::string>& error) {
    {
      // The lock covers just the list. It is released before the hook runs, so a slow hook or one
      // that takes the mutex cannot block on it.
      std::lock_guard lock(mu);
      calls.push_back(std::move(call));
    }
    // The call is noted first and the error comes last, so a step that fails still shows up in the
    // recorded calls and has run its hook.
    if (hook) hook();
    if (error) return err(*error);
    return Status{};
  }
  // This blocks until the task has ended, so tests can read calls, events and the stored row right
  // afterwards without locking or waiting.
  void run(const std::string& subject) { runtime.block_on(backup_after_folder_change(engine(), subject)); }
  std::string log_text() { return read_file(dir / "logs" / "pylora.log"); }

  // Declared first and so destroyed last, after the cache handle and the runtime that work on
  // files below it.
  pq::testing::TempDir dir;
  cache_db::LocalCache cache;
  SaveSyncState state;
  pq::testing::RecordingEvents events;
  std::mutex mu;
  std::vector<std::string> calls;
  std::set<std::string> excluded;
  // While one of these three errors is unset, the step it belongs to succeeds.
  std::optional<std::string> refresh_error;
  std::optional<std::string> backup_error;
  std::optional<std::string> cache_error;
  std::function<void()> on_refresh;
  std::function<void()> on_backup;
  rt::Runtime runtime;  // last: its threads end before the members they use
};

using Calls = std::vector<std::string>;

// Whatever the row showed before, these cases must give a refresh followed by a backup. The task
// itself neither rewrites the row nor sends an event.
TEST_F(FolderChangeTest, AFolderThatShowsSyncedOrNeverIsBackedUp) {
  const std::string refresh = std::string("refresh ") + kSubject;
  const std::string backup = std::string("backup ") + kSubject;
  struct Case {
    const char* name;
    std::function<void(SaveState&)> shape;
  };
  // The last case leaves retryable at its default. An error row with retryable set to false is no
  // candidate, as a later test shows.
  const Case cases[] = {
      {"never backed up", [](SaveState&) {}},
      {"in sync with the cloud head",
       [](SaveState& row) {
         // The row's digest equals that of a ready head, so it counts as in sync with the cloud.
         // That does not hold the backup back after a folder change.
         CloudSaveSummary s;
         s.subject = row.subject;
         s.cloud_save_id = "c1";
         save_blocks::CloudSaveVersion head;
         head.id = "v1";
         head.sha256 = "digest";
         head.status = "ready";
         head.created_at = "2026-01-01T00:00:00Z";
         s.head = head;
         row.summary = json::to_text(s);
         row.local_sha256 = "digest";
       }},
      {"an error worth retrying", [](SaveState& row) { row.state = "error"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all passes of the loop, so what the previous case recorded has to
    // be cleared.
    calls.clear();
    events.clear();
    SaveState row = confirmed(kSubject, "synced");
    c.shape(row);
    store(row);
    // The comparison uses the row as read back from the cache, not the one built above, so a
    // difference made by storing and loading cannot be taken for a change by the task.
    const SaveState before = *stored(kSubject);
    run(kSubject);
    EXPECT_EQ(calls, (Calls{refresh, backup}));
    EXPECT_EQ(*stored(kSubject), before);  // the backup stores what it does itself
    EXPECT_TRUE(events.seen().empty());
  }
}

// The refresh still runs for these rows; the decision to leave them alone falls after it. Row,
// events and log must then stay as they were.
TEST_F(FolderChangeTest, ARowThatMayNotBeBackedUpIsLeftAlone) {
  const std::string refresh = std::string("refresh ") + kSubject;
  struct Case {
    const char* name;
    std::function<void(FolderChangeTest&, SaveState&)> shape;
  };
  const Case cases[] = {
      {"in conflict", [](FolderChangeTest&, SaveState& row) { row.state = "conflict"; }},
      {"paused", [](FolderChangeTest&, SaveState& row) { row.state = "paused"; }},
      {"over the device limit", [](FolderChangeTest&, SaveState& row) { row.state = "device_limit"; }},
      {"kept out of cloud saves", [](FolderChangeTest& t, SaveState&) { t.excluded = {kSubject}; }},
      {"a sync already running",
       [](FolderChangeTest& t, SaveState& row) {
         // Two things describe a running sync: the stored state and the entry in the shared
         // register of syncs. This case sets both.
         row.state = "syncing";
         (void)t.state.syncs.begin(kSubject);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    events.clear();
    excluded.clear();
    // Drops an entry that an earlier case may have left in the register. In the first passes
    // nothing has been begun, so the call has to accept that.
    state.syncs.end(kSubject);
    SaveState row = confirmed(kSubject, "never");
    fs::remove_all(dir / "save");  // what the folder shows would be stored if the row were taken up
    c.shape(*this, row);
    store(row);
    const SaveState before = *stored(kSubject);
    run(kSubject);
    EXPECT_EQ(calls, Calls{refresh});
    EXPECT_EQ(*stored(kSubject), before);
    EXPECT_TRUE(events.seen().empty());
  }
  state.syncs.end(kSubject);
  // Leaving a row alone is not a failure, so no line with this prefix may be logged.
  EXPECT_EQ(log_text().find("[save_sync]"), std::string::npos) << log_text();
}

// A row that is no backup candidate but keeps no state of its own (a
// non-retryable error, "cloud only", an unconfirmed folder) shows what its
// folder now holds once that folder is set; it is not backed up.
TEST_F(FolderChangeTest, ANonCandidateRowShowsTheStateItsNewFolderGives) {
  const std::string refresh = std::string("refresh ") + kSubject;
  struct Case {
    const char* name;
    std::function<void(SaveState&)> shape;
    std::string shown;
  };
  // The folder holds one file and the row has no cloud summary, which gives "never" in all three
  // cases. The new state differs from the stored one, so it is written and one event is sent.
  const Case cases[] = {
      {"an error not worth retrying",
       [](SaveState& row) {
         row.state = "error";
         row.retryable = false;
       },
       "never"},
      {"cloud only, not worth retrying",
       [](SaveState& row) {
         row.state = "cloudonly";
         row.retryable = false;
       },
       "never"},
      {"unsupported portability",
       [](SaveState& row) {
         row.state = "cloudonly";
         row.portability = "unsupported";
       },
       "never"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    events.clear();
    // Each shape replaces this initial state, so a "never" read back after the run was written by
    // the task.
    SaveState row = confirmed(kSubject, "never");
    c.shape(row);
    store(row);
    run(kSubject);
    EXPECT_EQ(calls, Calls{refresh});
    auto now = stored(kSubject);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->state, c.shown);
    EXPECT_EQ(events.seen().size(), 1u);
  }
}

// The new state is compared with the stored one, and the message alone does not count as a change.
// A row stored as "missing" with "older text" keeps that text although the folder would now give
// another message.
TEST_F(FolderChangeTest, AnotherStateIsStoredOnlyWhenItChanged) {
  const std::string gone = (dir / "save").string();
  struct Case {
    const char* name;
    std::string stored_state;
    std::optional<std::string> stored_message;
    bool empty_folder_with_cloud_head;
    std::string state_after;
    std::optional<std::string> message_after;
    bool event;
  };
  const Case cases[] = {
      {"a deleted folder", "synced", std::nullopt, false, "missing", gone + " is unreachable", true},
      {"still missing, other message", "missing", "older text", false, "missing", "older text", false},
      {"the files are gone, the cloud keeps them", "never", std::nullopt, true, "cloudonly", "not on this device",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    events.clear();
    SaveState row = confirmed(kSubject, c.stored_state);
    row.message = c.stored_message;
    // The value 40 is a marker: storing a new state resets the progress to 0, while a row that is
    // not rewritten still has 40.
    row.progress = 40;
    fs::remove_all(dir / "save");
    if (c.empty_folder_with_cloud_head) {
      // The save folder exists again but contains just an empty subfolder. That counts as having
      // no files, and with a head in the cloud the row becomes "cloudonly" and not "missing".
      fs::create_directories(dir / "save" / "empty");
      CloudSaveSummary s;
      s.subject = kSubject;
      s.cloud_save_id = "c1";
      save_blocks::CloudSaveVersion head;
      head.id = "v1";
      head.sha256 = "digest";
      head.status = "ready";
      head.created_at = "2026-01-01T00:00:00Z";
      s.head = head;
      row.summary = json::to_text(s);
    }
    store(row);
    run(kSubject);
    EXPECT_EQ(calls, Calls{std::string("refresh ") + kSubject});  // never a backup
    auto after = *stored(kSubject);
    EXPECT_EQ(after.state, c.state_after);
    EXPECT_EQ(after.message, c.message_after);
    EXPECT_EQ(after.progress, c.event ? 0 : 40);
    EXPECT_EQ(events.seen().size(), c.event ? 1u : 0u);
    if (c.event) {
      EXPECT_NE(events.seen()[0].find(R"("state":")" + c.state_after + "\""), std::string::npos) << events.seen()[0];
    }
  }
}

TEST_F(FolderChangeTest, TheRowIsReadAfterTheRefresh) {
  SaveState row = confirmed(kSubject, "never");
  row.detection = "candidate";
  store(row);
  // The hook runs inside the refresh step and confirms the folder in the cache. Had the task
  // loaded the row beforehand, it would still see "candidate" and stop without a backup.
  on_refresh = [this] {
    auto refreshed = *stored(kSubject);
    refreshed.detection = "confirmed";
    store(refreshed);
  };
  run(kSubject);
  EXPECT_EQ(calls, (Calls{std::string("refresh ") + kSubject, std::string("backup ") + kSubject}));
}

// The two ways of doing nothing end at different points. With cloud saves off not even the refresh
// runs; for a subject without a row the refresh runs first, and the task then ends silently.
TEST_F(FolderChangeTest, NothingRunsWhileCloudSavesAreOffOrForAMissingRow) {
  store(confirmed(kSubject, "synced"));
  state.cloud_saves.set(false);
  run(kSubject);
  EXPECT_TRUE(calls.empty());
  state.cloud_saves.set(true);
  run("pylora:no-row");
  EXPECT_EQ(calls, Calls{"refresh pylora:no-row"});
  EXPECT_EQ(log_text().find("[save_sync]"), std::string::npos) << log_text();
}

// The recorded calls show how far the task got: a failed refresh or cache ends it before the
// backup, while a failed backup has both calls.
TEST_F(FolderChangeTest, FailuresEndTheTaskWithOneLogLine) {
  struct Case {
    const char* name;
    std::optional<std::string> refresh_error, cache_error, backup_error;
    Calls calls;
    std::string logged;
  };
  const std::string r = std::string("refresh ") + kSubject;
  const std::string b = std::string("backup ") + kSubject;
  const Case cases[] = {
      {"the refresh", "API error 500: boom", std::nullopt, std::nullopt, {r}, "API error 500: boom"},
      {"the cache", std::nullopt, "Not authenticated", std::nullopt, {r}, "Not authenticated"},
      {"the backup", std::nullopt, std::nullopt, "already syncing", {r, b}, "already syncing"},
  };
  // One row serves all cases, since neither the failures nor the faked steps rewrite it and it
  // stays a backup candidate.
  store(confirmed(kSubject, "synced"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    refresh_error = c.refresh_error;
    cache_error = c.cache_error;
    backup_error = c.backup_error;
    // A separate log folder per case keeps the line of an earlier failure out of the text searched
    // below.
    log::init({.level = log::Level::Info, .to_stdout = false, .folder = dir / c.name});
    run(kSubject);
    EXPECT_EQ(calls, c.calls);
    // The logger is still open here, so the line must have reached the file by the time run()
    // returns.
    const std::string text = read_file(dir / c.name / "pylora.log");
    EXPECT_NE(text.find(std::string("[ERROR][pylora_quenfel_desktop_lib::save_sync] [save_sync] backup after a "
                                    "folder change failed for ") +
                        kSubject + ": " + c.logged + "\n"),
              std::string::npos)
        << text;
  }
}

TEST_F(FolderChangeTest, SpawnedTaskRunsWithoutTheCallerWaiting) {
  store(confirmed(kSubject, "synced"));
  std::promise<void> done;
  auto finished = done.get_future();
  // The promise is fulfilled from the backup step, which proves that the spawned task got through
  // the refresh and the checks on the row.
  on_backup = [&] { done.set_value(); };
  spawn_backup_after_folder_change(runtime, engine(), kSubject);
  // The limit turns a task that never reaches the backup into a failed test instead of one that
  // hangs.
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// Multi-save rows: what the cloud keeps of the units and what this device
// recorded of them decide between "synced" and "never".
TEST_F(FolderChangeTest, MultiSaveRowsOnARealFolder) {
  // The folder stays empty, so the results below come from the recorded units and not from files
  // on disk.
  fs::create_directories(dir / "multi");
  auto cloud_unit = [](std::string key, std::optional<std::string> label, std::optional<std::string> head) {
    CloudSaveUnit u;
    u.unit_key = std::move(key);
    u.label = std::move(label);
    u.head_version_id = std::move(head);
    return u;
  };
  struct Case {
    const char* name;
    std::vector<CloudSaveUnit> cloud;
    bool local_base;
    SaveStatus expected;
  };
  // A cloud unit makes the row "synced" if it has a head and is either the loose files or a world
  // with a label. The whole-folder unit does not count for a multi-save row, even with a head.
  const Case cases[] = {
      {"a world the cloud keeps",
       {cloud_unit("world:00000000000000aa", "Valley", "v1")},
       false,
       {SyncState::Synced, {}}},
      {"the loose files the cloud keeps", {cloud_unit("files", std::nullopt, "v1")}, false, {SyncState::Synced, {}}},
      {"a cloud unit without head",
       {cloud_unit("files", std::nullopt, std::nullopt)},
       false,
       {SyncState::Never, "no backup yet"}},
      {"the whole-folder unit only",
       {cloud_unit("all", std::nullopt, "v1")},
       false,
       {SyncState::Never, "no backup yet"}},
      {"a world without label",
       {cloud_unit("world:00000000000000bb", std::nullopt, "v1")},
       false,
       {SyncState::Never, "no backup yet"}},
      {"nothing in the cloud, a unit recorded here", {}, true, {SyncState::Synced, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveState row;
    row.subject = "pylora:m";
    row.state = "never";
    row.detection = "confirmed";
    row.save_path = (dir / "multi").string();
    row.multi_save_default = true;
    // Records a base for the loose files on this device. With an empty cloud list this alone is
    // enough for "synced".
    if (c.local_base) record_unit_sync(row, other_files_unit(), "v0", "d", std::nullopt);
    CloudSaveSummary s;
    s.subject = row.subject;
    s.cloud_save_id = "c1";
    s.units = c.cloud;
    EXPECT_EQ(classify_save_status(row, s, true), c.expected);
  }
}

TEST(AdoptMatchingVersion, TakesTheHeadAsBaseOnlyForASingleSaveWithItsContent) {
  CloudSaveSummary s;
  s.subject = "pylora:a";
  s.cloud_save_id = "c1";
  save_blocks::CloudSaveVersion head;
  head.id = "v2";
  head.sha256 = "same";
  head.status = "ready";
  head.created_at = "2026-01-01T00:00:00Z";
  s.head = head;
  // Both variants are copies of the complete summary, so each differs from it in one point: the
  // multi-save flag or the absent head.
  CloudSaveSummary multi = s;
  multi.multi_save = true;
  CloudSaveSummary headless = s;
  headless.head.reset();

  struct Case {
    const char* name;
    std::optional<std::string> sha;
    std::optional<std::string> state_path;
    bool multi_default;
    // The multi-save flag is taken from the summary stored in the row, while the head to adopt
    // comes from the one passed in. The cases therefore set the two separately.
    std::optional<CloudSaveSummary> stored_summary;
    std::optional<CloudSaveSummary> given;
    std::optional<std::string> base_after;
  };
  // A state folder outranks both signs of a multi-save. In the last case the default and the
  // stored summary say multi-save, yet "/states" makes the row a single save and its base moves
  // from v1 to v2.
  const Case cases[] = {
      {"content of the head", "same", {}, false, {}, s, "v2"},
      {"other content", "other", {}, false, {}, s, "v1"},
      {"no digest", {}, {}, false, {}, s, "v1"},
      {"no summary", "same", {}, false, {}, {}, "v1"},
      {"no head", "same", {}, false, {}, headless, "v1"},
      {"multi-save by default", "same", {}, true, {}, s, "v1"},
      {"multi-save by the stored summary", "same", {}, false, multi, s, "v1"},
      {"a state folder makes it one save", "same", "/states", true, multi, s, "v2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveState row;
    row.subject = "pylora:a";
    row.local_sha256 = c.sha;
    // The base starts at v1 and the head is v2, so adopting the head is visible as a change and
    // leaving the base alone keeps v1.
    row.base_version_id = "v1";
    row.state_path = c.state_path;
    row.multi_save_default = c.multi_default;
    if (c.stored_summary) row.summary = json::to_text(*c.stored_summary);
    adopt_matching_version(row, c.given);
    EXPECT_EQ(row.base_version_id, c.base_after);
  }
}

}  // namespace
}  // namespace pq::save_sync
