// Restoring a subject's version on this device: the checks before it, the
// folder a template names, worlds, the outcomes the backend hears, and the
// cloud copy kept beside a save folder.
#include "save_sync/restore/subject_restore.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "fakes/fake_backend.hpp"
#include "features/save_sync/engine_fixture.hpp"
#include "features/save_sync/restore/restore_checks.hpp"
#include "json/codec.hpp"
#include "save_sync/backup/units_backup.hpp"
#include "save_sync/external/cloud_subject.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/shared/units.hpp"
#include "support/file_tree.hpp"

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;
using pq::testing::slurp;
using pq::testing::spit;
using pq::testing::tree;
using testing_engine::Device;
using testing_engine::DevicesTest;
using testing_engine::run;
using Files = std::map<std::string, std::string>;

// The blocks share one tracker and one subject, and each leaves no restore waiting for the next,
// up to the exit without a launch. Restores in the shared tracker name "v1" throughout, so none of
// them can count as a roll-back of the one before. Roll-backs get trackers of their own in the
// table at the end.
TEST(OutcomeTrackerTest, OutcomesOfRestoresLaunchesAndExits) {
  std::uint64_t now = 1'000;
  // The clock is read through a reference at each call, in milliseconds, so `now += 5'000` is 5
  // seconds passing for the tracker.
  OutcomeTracker t([&] { return now; });
  using O = std::optional<std::string>;
  // Restore, launch, the game ends after 5 s.
  EXPECT_EQ(t.record_restore("s", "v1"), O());
  // The number is the newest file time of the save folder at launch. It is the baseline that the
  // time given at the exit is compared with.
  EXPECT_EQ(t.arm_restore_outcome("s", 100), O("launched"));
  EXPECT_EQ(t.arm_restore_outcome("s", 100), O()) << "a second launch reports nothing";
  now += 5'000;
  // The folder time is still 100 and only 5 s have passed since the launch, so the exit counts as
  // a failed start. Settling also ends the wait, which the next check shows.
  EXPECT_EQ(t.settle_restore_outcome("s", 100), O("launch_failed"));
  EXPECT_FALSE(t.has_pending_outcome("s"));

  // Played an hour: saved or not.
  for (auto [newest, outcome] : {std::pair{O("200"), O("save_loaded")}, std::pair{O("100"), O()}}) {
    t.record_restore("s", "v1");
    // With 100 as the baseline, 200 at the exit means a file was written during play and gives
    // "save_loaded". An equal 100 gives no outcome, as an hour of play rules out a failed start.
    t.arm_restore_outcome("s", 100);
    now += 3'600'000;
    EXPECT_EQ(t.settle_restore_outcome("s", std::stoll(*newest)), outcome);
  }
  // No save folder: never "save_loaded".
  t.record_restore("s", "v1");
  // Without a baseline the 5 given at the exit cannot be called newer, even though a folder exists
  // by then.
  t.arm_restore_outcome("s", std::nullopt);
  now += 3'600'000;
  EXPECT_EQ(t.settle_restore_outcome("s", 5), O());

  // The first launch 31 minutes after the restore: nothing, and it is gone.
  t.record_restore("s", "v1");
  // 31 minutes are 1,860,000 ms. A launch this late does not just report nothing, it also drops
  // the restore, so a later exit has nothing to settle.
  now += 31 * 60'000;
  EXPECT_EQ(t.arm_restore_outcome("s", 1), O());
  EXPECT_FALSE(t.has_pending_outcome("s"));
  // An exit without a launch leaves the restore waiting.
  t.record_restore("s", "v1");
  EXPECT_EQ(t.settle_restore_outcome("s", 1), O());
  EXPECT_TRUE(t.has_pending_outcome("s"));

  // Roll-backs: another version within 900,000 ms; not the same one, not later.
  struct Case {
    const char* second;
    std::uint64_t after;
    O outcome;
  };
  // The limit is exclusive: 899,999 ms after the first restore is still a roll-back, 900,000 ms
  // (15 minutes) is not. The "v1" row is well inside the time, so only the equal version keeps it
  // silent.
  const Case cases[] = {
      {"v2", 600'000, "rolled_back"}, {"v2", 899'999, "rolled_back"}, {"v2", 900'000, O()}, {"v1", 1'000, O()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.second) + " after " + std::to_string(c.after));
    // A fresh tracker for each case keeps the restore left waiting by one case from being rolled
    // back by the next. `now` runs on across cases, which is harmless because only the difference
    // counts.
    OutcomeTracker r([&] { return now; });
    r.record_restore("s", "v1");
    now += c.after;
    EXPECT_EQ(r.record_restore("s", c.second), c.outcome);
  }
  // An empty build id gives no hash at all, so a caller can tell an unknown build from a known
  // one.
  EXPECT_EQ(build_id_hash(""), O());
  // This is the published SHA-256 test value for "abc", which fixes both the algorithm and the
  // lower-case hex form.
  EXPECT_EQ(build_id_hash("abc"), O("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// One tracker and one set of hooks serve both devices of the fixture. The tracker goes by subject,
// so a restore on one device counts as the earlier restore for the same subject on the other.
class SubjectRestoreTest : public DevicesTest {
 protected:
  // Runs the restore to its end on the fixture's runtime. On success the value is the folder the
  // earlier files were set aside in, if there is one. `confirmed` is false by default, so tests
  // that leave it out also show that no confirmation was asked for.
  Result<std::optional<std::string>, api::Error> restore(Device& d, const std::string& s, const std::string& version,
                                                         bool confirmed = false) {
    return run(runtime, restore_subject_save(d.engine, hooks, tracker, s, version, confirmed));
  }
  // Gives an empty array when the service has heard nothing for this user, so callers can ask for
  // the size without a check. The result is a copy, so call it again after each step.
  json::Value outcomes() {
    json::Value& all = service.section("restore_outcomes");
    const json::Value* mine = all.find(service.users().front().sub);
    return mine ? *mine : json::Value(json::Array{});
  }

  // Milliseconds, moved on by hand. It must be declared before the tracker whose clock reads it.
  std::uint64_t now = 5'000'000;
  OutcomeTracker tracker{[this] { return now; }};
  // A fixed build hash lets a test compare a whole report body as text.
  SubjectRestoreHooks hooks{.game_version_hash = [](std::string) -> rt::Task<std::optional<std::string>> {
    co_return std::optional<std::string>("b1");
  }};
};

TEST_F(SubjectRestoreTest, ChecksBeforeAnythingMoves) {
  a->set_up_row(subject);
  const auto [older, newer] = two_versions();
  struct Case {
    const char* name;
    std::string subject;
    std::string version;
    std::string text;
  };
  // Each case is wrong in one respect only: the first has a row but a version that is not a UUID,
  // the second a real version but no row. The error text therefore shows which check refused it.
  const Case cases[] = {
      {"no UUID", subject, "../latest", "This saved version could not be identified."},
      {"no row", "pylora:00000000-0000-4000-8000-00000000abcd", older, "This title is not set up for cloud saves yet."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = restore(*a, c.subject, c.version);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.text);
  }

  // Unsafe to restore into without the user's word.
  SaveState row = a->row(subject);
  // With the flag cleared, the same restore is tried twice. Without confirmation it must fail
  // before touching a file, so slot1.sav still reads "second"; with confirmation it goes through.
  row.restore_safe = false;
  a->store(row);
  auto refused = restore(*a, subject, older);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Everything in this folder would be moved aside. Confirm the restore to continue.");
  EXPECT_EQ(slurp(a->folder / "slot1.sav"), "second");
  auto done = restore(*a, subject, older, true);
  ASSERT_TRUE(done.ok()) << done.error().text();
  // The returned folder is the user's way back to the replaced files, so it must be set and hold
  // what was there before the restore.
  ASSERT_TRUE(done.value());
  EXPECT_EQ(slurp(fs::path(*done.value()) / "slot1.sav"), "second") << "the earlier files are set aside";
  EXPECT_EQ(slurp(a->folder / "slot1.sav"), "first");

  // A subject running elsewhere in the engine is not restored into.
  auto held = a->state.syncs.begin(subject);
  // `begin` takes the subject's registration as a running sync would. The restore is confirmed
  // here, so the registration is the only thing left that can refuse it.
  auto busy = restore(*a, subject, newer, true);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().text(), "already syncing");
  a->state.syncs.end(subject);
}

TEST_F(SubjectRestoreTest, AnotherVersionSoonAfterIsReportedAsRolledBackOnce) {
  a->set_up_row(subject);
  const auto [older, newer] = two_versions();
  ASSERT_TRUE(restore(*a, subject, older).ok());
  EXPECT_EQ(outcomes().as_array().size(), 0u);
  // 600,000 ms is 10 minutes, inside the 15 in which a different version counts as a roll-back.
  // The first restore alone reported nothing.
  now += 600'000;
  ASSERT_TRUE(restore(*a, subject, newer).ok());
  EXPECT_EQ(slurp(a->folder / "slot1.sav"), "second");
  ASSERT_EQ(outcomes().as_array().size(), 1u);
  // The request road writes keys in byte order.
  EXPECT_EQ(outcomes().as_array().at(0).as_string(),
            R"({"game_version_hash":"b1","os":"windows","outcome":"rolled_back","subject":")" + subject + R"("})");

  // The same version 1 s later is no roll-back. The older version then follows 900,000 ms after
  // that repeat and 901,000 ms after the first restore of the newer one, so it is too late
  // whichever of the two the time is counted from.
  now += 1'000;
  ASSERT_TRUE(restore(*a, subject, newer).ok());
  now += 900'000;
  ASSERT_TRUE(restore(*a, subject, older).ok());
  EXPECT_EQ(outcomes().as_array().size(), 1u) << "the same version again, or one 15 minutes later, says nothing";
}

// Going back to an older version makes it the current save, here and in the
// cloud: the next refresh and backup find nothing to settle, and a later
// change uploads on top of it. The newer version stays in the history.
TEST_F(SubjectRestoreTest, AnOlderVersionRestoredIsTheCurrentSaveAfterwards) {
  a->set_up_row(subject);
  const auto [older, newer] = two_versions();
  b->set_up_row(subject);
  ASSERT_TRUE(restore(*b, subject, newer).ok()) << "the second device has the newest save";
  EXPECT_EQ(b->row(subject).state, "synced") << "its row knew no cloud record before";

  // The cloud's head is the newer version at this point. A restore that only changed the files
  // would leave this device behind the cloud, which the checks after the restore, the refresh and
  // the backup would each bring out.
  auto done = restore(*a, subject, older);
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ(slurp(a->folder / "slot1.sav"), "first");
  EXPECT_NE(a->row(subject).state, "conflict") << "right after the restore";
  ASSERT_TRUE(run(runtime, refresh_subject_state(*a->engine, subject)).ok());
  EXPECT_EQ(a->row(subject).state, "synced") << "after a refresh";
  ASSERT_TRUE(backup(*a, subject).ok());
  EXPECT_EQ(a->row(subject).state, "synced") << "after a backup";

  const CloudSaveDetail after = cloud(subject);
  ASSERT_TRUE(after.head);
  // The head is compared with the row's base version and not with `older`, so the check does not
  // depend on whether the restored save keeps its old id or gets a new one.
  EXPECT_EQ(after.head->id, a->row(subject).base_version_id) << "the restored save is the cloud's head";
  bool kept = false;
  for (const auto& v : after.versions) kept = kept || v.id == newer;
  EXPECT_TRUE(kept) << "the newer version is still in the history";

  // Played on from the restored save: an ordinary upload.
  spit(a->folder / "slot1.sav", "third");
  // The upload is ordinary only because the row's base is the cloud's head. With any other base,
  // the changed file would meet a head this device had not started from.
  ASSERT_TRUE(backup(*a, subject).ok());
  EXPECT_EQ(a->row(subject).state, "synced");
  EXPECT_EQ(cloud(subject).head->id, a->row(subject).base_version_id);
}

TEST_F(SubjectRestoreTest, AFolderIsMadeFromTheVersionsTemplateWhenNoneIsSet) {
  const char* home_before = std::getenv("HOME");
  // The value is copied because a later setenv may invalidate the pointer that getenv returned.
  const std::string kept_home = home_before ? home_before : "";
  // Both devices live in this process and see the same HOME, so the folder named by the version
  // that `a` uploads resolves to the same path when `b` restores it.
  setenv("HOME", (dir.path() / "home").c_str(), 1);
  const fs::path save = dir.path() / "home" / "games" / "Quest" / "save";
  a->set_up_row(subject);
  SaveState row = a->row(subject);
  row.save_path = save.string();
  a->store(row);
  spit(save / "slot1.sav", "quest");
  ASSERT_TRUE(backup(*a, subject).ok());
  const std::string version = *a->row(subject).base_version_id;
  // With the folder gone, whatever is found there later can only have come from the restore on
  // `b`.
  fs::remove_all(save);

  b->set_up_row(subject);
  row = b->row(subject);
  // No path in the row makes the restore take the folder from the version itself.
  row.save_path.reset();
  row.detection = "observing";
  b->store(row);
  std::vector<std::string> set;
  // The restore hands the chosen folder to this hook, which has to write it into the row.
  // Recording each call shows that the folder was set exactly once and with the full path.
  hooks.set_save_folder = [&](std::string s, std::string folder) -> rt::Task<Status> {
    set.push_back(folder);
    SaveState r = b->row(s);
    r.save_path = folder;
    r.detection = "confirmed";
    b->store(r);
    co_return Status{};
  };
  auto done = restore(*b, subject, version);
  setenv("HOME", kept_home.c_str(), 1);
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ(set, std::vector<std::string>{save.string()});
  EXPECT_EQ(tree(save), (Files{{"slot1.sav", "quest"}}));
  EXPECT_EQ(b->row(subject).base_version_id, version);

  // A version that names no folder cannot be placed.
  b->set_up_row(seeded_subject);
  row = b->row(seeded_subject);
  row.save_path.reset();
  b->store(row);
  // The row has no path and the version names no folder, so neither source can say where the files
  // go. The restore asks the user for a folder instead of choosing one.
  auto nowhere = restore(*b, seeded_subject, cloud(seeded_subject).head->id);
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().text(), "Point Pylora at this game's save folder first.");
}

TEST_F(SubjectRestoreTest, AWorldIsRestoredIntoItsFolderAndKeptCopiesStayBesideIt) {
  b->set_up_row(worlds_subject);
  const auto detail = cloud(worlds_subject);
  std::string isle;
  // Each world is a unit with a head version of its own, so restoring that version id is enough to
  // say which world is meant. The tree afterwards holds Isle and no other world.
  for (const auto& u : detail.units)
    if (u.label == "Isle") isle = *u.head_version_id;
  auto done = restore(*b, worlds_subject, isle);
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ(tree(b->folder), (Files{{"Isle/level.dat", "isle, day 4"}}));

  // The cloud side of the world is kept beside it, the world left alone.
  spit(b->folder / "Isle" / "level.dat", "isle, changed here");
  // The local file was changed first so that the two sides differ: the copy must hold the cloud's
  // "day 4" while the world keeps the local text.
  auto kept = run(runtime, keep_cloud_copy(b->engine, worlds_subject, world_unit("Isle")));
  ASSERT_TRUE(kept.ok()) << kept.error().text();
  std::int64_t seq = 0;
  // The copy's name ends in the version's sequence number, not its id. With a sequence number of
  // 4, for example, the folder would be "Isle.cloud-4".
  for (const auto& v : detail.versions)
    if (v.id == isle) seq = v.seq;
  EXPECT_EQ(*kept, (b->folder / ("Isle.cloud-" + std::to_string(seq))).string());
  EXPECT_EQ(tree(b->folder), (Files{{"Isle/level.dat", "isle, changed here"},
                                    {"Isle.cloud-" + std::to_string(seq) + "/level.dat", "isle, day 4"}}));

  // The whole save's copy goes beside the save folder.
  auto whole = run(runtime, keep_cloud_copy(b->engine, seeded_subject, std::nullopt));
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().text(), "This title is not set up for cloud saves yet.");
  b->set_up_row(seeded_subject);
  whole = run(runtime, keep_cloud_copy(b->engine, seeded_subject, std::nullopt));
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  // The suffix goes on the save folder's own path, so the copy is a sibling of the folder and not
  // part of the save. A world's copy, by contrast, lies inside the save folder next to the world.
  EXPECT_EQ(*whole, b->folder.string() + ".cloud-2");
  EXPECT_EQ(slurp(fs::path(*whole) / "slot1.sav"), "seeded save, version 2");
}

TEST_F(SubjectRestoreTest, ARefreshOfflineRecomputesFromTheCachedRecord) {
  a->set_up_row(seeded_subject);
  // A subject without a row is nothing to refresh and not an error.
  ASSERT_TRUE(run(runtime, refresh_subject_state(*a->engine, "pylora:no-row")).ok());
  spit(a->folder / "slot1.sav", "x");
  ASSERT_TRUE(run(runtime, refresh_subject_state(*a->engine, seeded_subject)).ok());
  SaveState row = a->row(seeded_subject);
  ASSERT_TRUE(row.summary);
  EXPECT_EQ(row.state, "never") << "files here, never compared with the cloud";

  // Nothing listens on the port, so requests to the backend fail to connect and the refresh has
  // only the stored row to work from.
  Device offline(dir.path(), "offline", "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/api",
                 "engine-test-token");
  offline.set_up_row(seeded_subject);
  row = offline.row(seeded_subject);
  // The cloud record that `a` fetched is put in the offline row as its cached summary. It is the
  // only way this device can know that the cloud has a head.
  row.summary = a->row(seeded_subject).summary;
  offline.store(row);
  ASSERT_TRUE(run(runtime, refresh_subject_state(*offline.engine, seeded_subject)).ok());
  EXPECT_EQ(offline.row(seeded_subject).state, "cloudonly") << "an empty folder, a head in the cached record";
}

// A restore that fails for want of room at its first, a middle or its last
// file, or for another write error, leaves the save folder exactly as it was
// and says it failed; the next backup finds nothing changed and uploads
// nothing, and the cloud keeps its head.
TEST_F(SubjectRestoreTest, AFailedRestoreLeavesTheFolderAsItWasAndTheNextBackupUploadsNothing) {
  a->set_up_row(subject);
  for (const char* name : {"a.sav", "b.sav", "c.sav", "sub/x.sav"})
    spit(a->folder / name, std::string("first ") + name);
  ASSERT_TRUE(backup(*a, subject).ok());
  const std::string older = *a->row(subject).base_version_id;
  for (const char* name : {"a.sav", "b.sav", "c.sav", "d.sav"}) spit(a->folder / name, std::string("second ") + name);
  // The two versions now differ in both directions: going back has to bring sub/x.sav in again and
  // take d.sav away, besides changing the three files they share.
  fs::remove_all(a->folder / "sub");
  ASSERT_TRUE(backup(*a, subject).ok());
  const std::string newer = *a->row(subject).base_version_id;
  const std::size_t versions = cloud(subject).versions.size();

  // Going back to the older version: 4 files written beside the folder,
  // 4 moved aside, 4 moved in (checked at the end).
  testing_restore::FaultAt fault;
  a->engine->restore_write_fault = fault.hook();
  struct Case {
    const char* name;
    int step;
    int error;
  };
  // Steps 1 to 4 write the incoming files, 5 to 8 move the present ones aside and 9 to 12 move the
  // new ones in. Failing at 10 or 12 is the hard case, since the old files have already left the
  // folder and must all be brought back.
  const Case cases[] = {
      {"the disk fills at the first file", 1, ENOSPC},      {"the disk fills at a middle file", 2, ENOSPC},
      {"the disk fills at the last file", 4, ENOSPC},       {"a write error moving a file in", 10, EIO},
      {"the disk fills at the very last step", 12, ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = testing_restore::folder_snapshot(a->folder);
    // Steps are counted afresh from each `arm`, so the numbers in the table hold for every case.
    fault.arm(c.step, c.error);
    auto got = restore(*a, subject, older);
    ASSERT_FALSE(got.ok()) << "a failed restore is never told as done";
    // The system's own message for the error code must reach the user, so a full disk can be told
    // from another write error.
    EXPECT_NE(got.error().text().find(std::error_code(c.error, std::generic_category()).message()), std::string::npos)
        << got.error().text();
    EXPECT_EQ(a->row(subject).state, "error");
    EXPECT_EQ(testing_restore::folder_snapshot(a->folder), before);
    // The folders a restore works with are made next to the save folder with names that begin
    // "save.". Each match adds one, so zero means that both the aside and the incoming folder were
    // removed.
    std::size_t beside = 0;
    for (const auto& e : fs::directory_iterator(a->folder.parent_path()))
      beside += e.path().filename().native().starts_with("save.");
    EXPECT_EQ(beside, 0u) << "no aside or incoming folder left";

    // Step 0 disarms the fault, so the backup below runs undisturbed.
    fault.arm(0);
    const std::size_t sent = service.requests().size();
    auto backed_up = backup(*a, subject);
    ASSERT_TRUE(backed_up.ok()) << backed_up.error().error.text();
    std::size_t uploads = 0;
    const auto requests = service.requests();
    // Only requests sent after the failed restore are looked at, and reads are left out: the
    // backup may ask for the cloud record, but must not send a blob or make a version.
    for (std::size_t i = sent; i < requests.size(); ++i)
      uploads += requests[i].method != "GET" && (requests[i].path().starts_with("/blobs/") ||
                                                 requests[i].path().find("/versions") != std::string::npos);
    EXPECT_EQ(uploads, 0u);
    EXPECT_EQ(a->row(subject).state, "synced");
    // The base is still the newer version, so the failed restore did not move the row towards the
    // one it could not put in place. The backup also clears the "error" state.
    EXPECT_EQ(a->row(subject).base_version_id, newer);
    const CloudSaveDetail after = cloud(subject);
    ASSERT_TRUE(after.head);
    EXPECT_EQ(after.head->id, newer);
    EXPECT_EQ(after.versions.size(), versions);
  }

  fault.arm(0);
  ASSERT_TRUE(restore(*a, subject, older).ok());
  // Confirms the count the fault cases are built on. If a restore gains or loses a step, the step
  // numbers in the table have to move with it.
  EXPECT_EQ(fault.steps(), 12);
  EXPECT_EQ(tree(a->folder), (Files{{"a.sav", "first a.sav"},
                                    {"b.sav", "first b.sav"},
                                    {"c.sav", "first c.sav"},
                                    {"sub/x.sav", "first sub/x.sav"}}));
}

}  // namespace
}  // namespace pq::save_sync

namespace pq::save_sync {
namespace {

// A backend whose version description fails as the case says, after the
// cloud record was read.
TEST(SubjectRestoreFailures, TheRowShowsWhyAndWhetherToRetry) {
  pq::testing::TempDir dir;
  log::init({.level = log::Level::Info, .to_stdout = false, .folder = dir / "logs"});
  rt::Runtime runtime;
  const std::string s = "pylora:6f1c2d3e-0000-4000-8000-000000000001";
  const std::string version = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  struct Case {
    const char* name;
    std::function<testing::FakeReply()> reply;
    std::string state;
    std::string message;
    bool retryable;
    std::string text;  // empty: the error as it came
  };
  // A lost connection and a 429 may pass, so they are retryable, while a plain 404 is final. The
  // conflict has two wordings: the row says what happened, the returned error what to do about it.
  const Case cases[] = {
      {"offline", [] { return testing::FakeReply::reset(); }, "error", "no connection", true, ""},
      {"404 of no known code", [] { return testing::FakeReply::json(404, R"({"message":"gone"})"); }, "error", "gone",
       false, "gone"},
      {"429", [] { return testing::FakeReply::json(429, R"({"message":"slow down"})"); }, "error", "slow down", true,
       "slow down"},
      {"conflict", [] { return testing::FakeReply::json(409, R"({"code":"save_conflict"})"); }, "conflict",
       "another device uploaded a newer save", true, "This save was changed on another device. Resolve the conflict."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeBackend backend;
    // The cloud record is answered normally, and only the request for the version's URL gets the
    // case's reply. The failure thus comes after the restore has registered the subject.
    backend.set_handler([&](const testing::RecordedRequest& r) {
      if (r.path().ends_with("/url")) return c.reply();
      CloudSaveDetail detail;
      detail.subject = s;
      return testing::FakeReply::json(200, json::to_text(detail));
    });
    // A new device name for each case gives it its own folder and row, so no state or message is
    // carried over from the case before.
    Device d(dir.path(), "d" + std::to_string(n++), backend.origin() + "/api", "token-1");
    d.set_up_row(s);
    spit(d.folder / "slot1.sav", "kept");
    SubjectRestoreHooks hooks;
    OutcomeTracker tracker;
    auto got = run(runtime, restore_subject_save(d.engine, hooks, tracker, s, version, true));
    ASSERT_FALSE(got.ok());
    // The offline error keeps its marker in the returned text, while the row holds the plain "no
    // connection".
    if (c.text.empty()) {
      EXPECT_NE(got.error().text().find("[pylora:offline]"), std::string::npos) << got.error().text();
    } else {
      EXPECT_EQ(got.error().text(), c.text);
    }
    const SaveState row = d.row(s);
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.message, c.message);
    EXPECT_EQ(row.retryable, c.retryable);
    EXPECT_EQ(slurp(d.folder / "slot1.sav"), "kept");
    // A registration left behind would make each later restore of this subject fail with "already
    // syncing".
    EXPECT_FALSE(d.state.syncs.is_syncing(s)) << "the registration is released";
  }
  log::shutdown();
}

}  // namespace
}  // namespace pq::save_sync

namespace pq::save_sync {
namespace {

TEST(CloudExclusion, OnlyExternalGamesAndTheOverrideAsSent) {
  pq::testing::TempDir dir;
  log::init({.level = log::Level::Info, .to_stdout = false, .folder = dir / "logs"});
  rt::Runtime runtime;
  testing::FakeBackend backend;
  // A PATCH succeeds and everything else is answered as a save that does not exist, so the update
  // must also cope with a game that has no cloud record.
  backend.set_handler([](const testing::RecordedRequest& r) {
    if (r.method == "PATCH") return testing::FakeReply::json(200, "[]");
    return testing::FakeReply::json(404, R"({"code":"save_not_found"})");
  });
  Device d(dir.path(), "d", backend.origin() + "/api", "token-1");

  // The kind of subject is checked before anything is sent, which the empty request list proves.
  auto owned = run(runtime, update_cloud_exclusion(*d.engine, "pylora:6f1c2d3e", true));
  ASSERT_FALSE(owned.ok());
  EXPECT_EQ(owned.error().text(), "Only games from another launcher can be left out of cloud saves.");
  EXPECT_TRUE(backend.requests().empty());

  // The setting has three states. Unset goes out as an explicit null and not as a missing key, so
  // the backend can tell clearing the override from leaving it alone.
  for (auto [setting, body] : {std::pair{std::optional<bool>(true), R"({"cloud_save_override":true})"},
                               std::pair{std::optional<bool>(false), R"({"cloud_save_override":false})"},
                               std::pair{std::optional<bool>(), R"({"cloud_save_override":null})"}}) {
    SCOPED_TRACE(body);
    auto done = run(runtime, update_cloud_exclusion(*d.engine, "external:a/b", setting));
    ASSERT_TRUE(done.ok()) << done.error().text();
    // The last request is taken, so the PATCH has to be the final one the update sends.
    const auto sent = backend.requests().back();
    EXPECT_EQ(sent.method, "PATCH");
    EXPECT_EQ(sent.path(), "/api/library/external/a%2Fb") << "the id is one path segment";
    EXPECT_EQ(sent.body, body);
  }
  // The log writes below `dir`, so it is shut down while `dir` is still in scope.
  log::shutdown();
}

}  // namespace
}  // namespace pq::save_sync
