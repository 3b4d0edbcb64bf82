// The engine against the development service's cloud saves: backups with
// their outcomes, pulls and conflicts between two devices, restores, and
// the answers of a backend that fails.
#include "save_sync/backup/backup.hpp"
#include "fakes/fake_folder_watch.hpp"
#include "features/save_sync/engine_fixture.hpp"
#include "save_sync/restore/export.hpp"
#include "save_sync/restore/version_restore.hpp"
#include "save_sync/shared/archive.hpp"
#include "save_sync/sync_pass/loops.hpp"
#include "save_sync/sync_pass/watch.hpp"
#include "save_sync/transfer/versions.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <span>
#include <tuple>

#include "core/encoding.hpp"
#include "core/log.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/scripted_session.hpp"
#include "json/codec.hpp"
#include "runtime/runtime.hpp"
#include "save_blocks/save_folder.hpp"
#include "support/file_tree.hpp"
#include "support/recording_events.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;
using testing::TempDir;
using testing::tree;

using testing_engine::Device;
using testing_engine::run;

class EngineTest : public testing_engine::DevicesTest {
 protected:
  using DevicesTest::backup;
  // The using-declaration above keeps the three-argument backup of the base class visible. Without
  // it this overload would hide that name and the call in its own body would not compile.
  SaveRunStatus backup(Device& d, bool force = false) { return backup(d, subject, force); }
};

// Request count, row and event list are each read after the first backup and compared after the
// second, so a skipped backup has to show in all three places at once.
TEST_F(EngineTest, ABackupUploadsOnceAndAnUnchangedFolderReadsNothing) {
  // The backups run a while after the files were written: their
  // fingerprints can tell (one taken in the file system's tick of a write
  // cannot, and the next backup reads the files again).
  FakeClock later({SystemClock::instance().unix_secs() + 10, 0});
  // The engine is handed the address of a local, so `later` has to live until the last run on this
  // device in the test.
  a->engine->clock = &later;
  a->set_up_row(subject);
  // One file lies at the top and one in a subfolder, so the restore at the end also has to
  // recreate a directory.
  spit(a->folder / "slot1.sav", std::string(50'000, 's'));
  spit(a->folder / "deep" / "profile.dat", "profile");
  auto first = backup(*a);
  ASSERT_TRUE(first.ok()) << first.error().text();
  SaveState row = a->row(subject);
  EXPECT_EQ(row.state, "synced");
  EXPECT_EQ(row.progress, 100);
  ASSERT_TRUE(row.base_version_id);
  ASSERT_TRUE(row.local_sha256);
  EXPECT_TRUE(row.scan_fingerprint);
  EXPECT_TRUE(row.summary);

  // The baseline is taken after the first backup, whose own requests and events must not count
  // against the second.
  const auto requests = service.request_count();
  a->events.clear();
  auto second = backup(*a);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(service.request_count(), requests) << "an unchanged folder sends nothing";
  EXPECT_EQ(a->row(subject), row) << "nor writes its row again";
  EXPECT_TRUE(a->events.seen().empty());

  // The other device restores what was backed up, block by block.
  b->set_up_row(subject);
  SaveState other = b->row(subject);
  const RunProgress other_run(engine_rows(*b->engine, b->cache), other);
  // The second device has an empty folder and no base version. A restore of the version fills the
  // folder and also moves the row's base and local hash to that version, which the last two checks
  // compare with the first device.
  auto restored = run(runtime, restore_version_files(*b->engine, other_run, CancelFlag::fresh(), b->folder,
                                                     *row.base_version_id, std::nullopt));
  ASSERT_TRUE(restored.ok()) << restored.error().error.text();
  EXPECT_EQ(tree(b->folder), tree(a->folder));
  EXPECT_EQ(b->row(subject).base_version_id, row.base_version_id);
  EXPECT_EQ(b->row(subject).local_sha256, row.local_sha256);
}

// The steps build on each other: each one starts from the base version the step before left in the
// two rows. Moving or dropping one changes which device is behind the cloud's head, and so which
// outcome the next backup has.
TEST_F(EngineTest, TwoDevicesPullResolveSameContentAndConflict) {
  a->set_up_row(subject);
  b->set_up_row(subject);
  spit(a->folder / "slot1.sav", "first");
  ASSERT_TRUE(backup(*a).ok());

  // Same content on the other device: the conflict names a head with this
  // very content, so the device takes it as its base.
  spit(b->folder / "slot1.sav", "first");
  auto same = backup(*b);
  ASSERT_TRUE(same.ok()) << same.error().text();
  EXPECT_EQ(b->row(subject).state, "synced");
  EXPECT_EQ(b->row(subject).base_version_id, a->row(subject).base_version_id);

  // The other device moves ahead; this one changed nothing and pulls.
  spit(b->folder / "slot1.sav", "second, from b");
  ASSERT_TRUE(backup(*b).ok());
  // This row still names the old base version. Giving it the cloud's current summary below lets
  // the device see that the head has moved on, while its own files are as it last backed them up.
  SaveState stale = a->row(subject);
  auto fresh = run(runtime, fetch_cloud_save(*a->engine, subject));
  ASSERT_TRUE(fresh.ok());
  stale.summary = json::to_text(summary_of_detail(*fresh));
  // With no stored fingerprint the next backup cannot take the shortcut for an unchanged folder.
  // It has to compare the files with the base, and then pulls.
  stale.scan_fingerprint = std::nullopt;
  a->store(stale);
  auto pulled = backup(*a);
  ASSERT_TRUE(pulled.ok()) << pulled.error().text();
  // The call was a backup, yet the local file changed: with nothing new on this side, the run
  // brings the newer head down.
  EXPECT_EQ(slurp(a->folder / "slot1.sav"), "second, from b");
  EXPECT_EQ(a->row(subject).base_version_id, b->row(subject).base_version_id);

  // Both change: the second to back up is in conflict.
  spit(a->folder / "slot1.sav", "third, from a");
  // This backup moves the head past the base both devices shared, so the other device's edit now
  // starts from an outdated base.
  ASSERT_TRUE(backup(*a).ok());
  spit(b->folder / "slot1.sav", "third, from b");
  auto conflict = backup(*b);
  ASSERT_FALSE(conflict.ok());
  // A conflict is reported with the retryable kind. The state in the row is what tells it from a
  // passing failure, and the local file is left untouched.
  EXPECT_EQ(conflict.error().kind, SaveRunError::Kind::Retryable);
  EXPECT_EQ(conflict.error().text(), "This save was changed on another device. Resolve the conflict.");
  EXPECT_EQ(b->row(subject).state, "conflict");
  EXPECT_EQ(slurp(b->folder / "slot1.sav"), "third, from b");

  // Backing the local save up with force settles it.
  ASSERT_TRUE(backup(*b, true).ok());
  EXPECT_EQ(b->row(subject).state, "synced");
}

// Each case starts from a valid row and breaks one condition, so the message that comes back
// belongs to that condition alone. The second half covers a subject without a row and one whose
// sync is already running.
TEST_F(EngineTest, PreconditionsAndAnotherRunOfTheSameSubject) {
  struct Case {
    const char* name;
    std::function<void(SaveState&)> shape;
    std::string text;
  };
  const Case cases[] = {
      {"unconfirmed", [](SaveState& r) { r.detection = "candidate"; }, "Confirm the save folder first."},
      {"no folder", [](SaveState& r) { r.save_path.reset(); }, "Point Pylora at this game's save folder first."},
      {"unsupported", [](SaveState& r) { r.portability = "unsupported"; },
       "save_unsupported: this game's saves cannot be moved between machines. Turn on Sync anyway to back it up "
       "regardless."},
  };
  a->set_up_row(subject);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveState row = a->row(subject);
    c.shape(row);
    a->store(row);
    auto got = backup(*a);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.text);
    // Puts the row back in order for the next case. Otherwise the "candidate" detection of the
    // first case would still be there when the missing folder is tested.
    a->set_up_row(subject);
  }
  // A subject with no row at all gets its own message, distinct from that of a row that exists but
  // has no save folder.
  auto missing = run(runtime, backup_subject(a->engine, "pylora:nobody", false));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "This title is not set up for cloud saves yet.");

  spit(a->folder / "slot1.sav", "x");
  // Registers a sync of the subject by hand, which stands for a run in progress without needing a
  // second thread.
  auto held = a->state.syncs.begin(subject);
  const SaveState before = a->row(subject);
  auto again = backup(*a);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, SaveRunError::Kind::AlreadySyncing);
  // The refused run must not write the row, since at that moment the row belongs to the run that
  // holds the subject.
  EXPECT_EQ(a->row(subject), before);
  // Pairs with the begin above; until it is called the subject counts as syncing.
  a->state.syncs.end(subject);
}

// The two seeded versions are stored in different ways, and that decides what a restore does
// afterwards. The blocks version becomes the base as it stands, so the cloud keeps two versions;
// the archive version is uploaded as a new one, which makes three.
TEST_F(EngineTest, ABlocksVersionIsAdoptedAndAnArchiveVersionIsPublishedAgainWithForce) {
  a->set_up_row(seeded_subject);
  spit(a->folder / "slot1.sav", "what was here");
  auto detail = run(runtime, fetch_cloud_save(*a->engine, seeded_subject));
  ASSERT_TRUE(detail.ok()) << detail.error();
  ASSERT_EQ(detail->versions.size(), 2u);
  // The list is ordered newest first, so front and back are the newer and the older of the two.
  const std::string newer = detail->versions.front().id;  // kept as blocks
  const std::string older = detail->versions.back().id;   // kept as an archive
  auto cancel = CancelFlag::fresh();

  SaveState row = a->row(seeded_subject);
  const RunProgress progress(engine_rows(*a->engine, a->cache), row);
  auto adopted = run(runtime, restore_version_files(*a->engine, progress, cancel, a->folder, newer, std::nullopt));
  ASSERT_TRUE(adopted.ok()) << adopted.error().error.text();
  EXPECT_EQ(slurp(a->folder / "slot1.sav"), "seeded save, version 2");
  // On success the value is an optional path. It is set here because the folder held a file before
  // the restore, and it names the place where that earlier file was put.
  ASSERT_TRUE(adopted.value());
  EXPECT_EQ(slurp(fs::path(*adopted.value()) / "slot1.sav"), "what was here");
  EXPECT_EQ(a->row(seeded_subject).base_version_id, newer);
  EXPECT_EQ(run(runtime, fetch_cloud_save(*a->engine, seeded_subject))->versions.size(), 2u) << "nothing uploaded";

  // The archive carries no file list to compare with: the restored folder
  // becomes the new head, over the newer version (force).
  row = a->row(seeded_subject);
  auto published = run(runtime, restore_version_files(*a->engine, progress, cancel, a->folder, older, std::nullopt));
  ASSERT_TRUE(published.ok()) << published.error().error.text();
  EXPECT_EQ(slurp(a->folder / "slot1.sav"), "seeded save, version 1");
  auto after = run(runtime, fetch_cloud_save(*a->engine, seeded_subject));
  ASSERT_TRUE(after.ok());
  ASSERT_EQ(after->versions.size(), 3u);
  ASSERT_TRUE(after->head);
  // Publishing again makes a version with an id of its own even though the content is old. The
  // row's base has to follow that new id and not the id that was asked for, or the next backup
  // would compare against a version that is no longer the head.
  EXPECT_NE(after->head->id, older);
  EXPECT_EQ(a->row(seeded_subject).base_version_id, after->head->id);
  EXPECT_EQ(a->row(seeded_subject).state, "synced");

  // A version id that is no UUID never names a staging folder.
  auto odd = run(runtime, restore_version_files(*a->engine, progress, cancel, a->folder, "../latest", std::nullopt));
  ASSERT_FALSE(odd.ok());
}

// Blocks are written into the staged files as they arrive: a block that
// fails its hash half way through the version, or a restore cancelled once
// the blocks are in, leaves the save folder as it was, with nothing staged
// left behind; the same restore then goes through.
TEST_F(EngineTest, ABadBlockOrACancelledRestoreLeavesTheFolderAsItWas) {
  a->set_up_row(subject);
  // 20 << 20 is 20,971,520 bytes, enough for the file to be cut into several blocks.
  std::string big(20u << 20, '\0');
  // A xorshift generator with a fixed seed gives the same bytes on every run. The seed must not be
  // zero, because zero stays zero under these shifts. Repeating content could produce blocks with
  // equal hashes, and then spoiling one stored block would spoil several places in the file.
  std::uint64_t x = 88172645463325252ull;
  for (char& c : big) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  spit(a->folder / "world.sav", big);
  spit(a->folder / "slot1.sav", "small");
  ASSERT_TRUE(backup(*a).ok());
  const std::string version = *a->row(subject).base_version_id;
  // Cuts the folder again on this side to learn the offsets and hashes of the blocks. The test
  // relies on this giving the same blocks the backup uploaded, since the hash is used below as the
  // key into the service's stored blobs.
  auto cut = save_blocks::build_version_files(save_blocks::SaveLocation{a->folder, std::nullopt}, {});
  ASSERT_TRUE(cut.ok()) << cut.error();
  std::vector<save_blocks::Chunk> chunks;
  for (const auto& f : cut->files)
    if (f.path == "world.sav") chunks = f.chunks;
  ASSERT_GE(chunks.size(), 3u) << "the big file is cut into several blocks";
  // With at least three blocks the middle one has a neighbour on both sides: for three, 3 / 2
  // picks index 1. The failure therefore falls inside the file and not at its edge.
  const save_blocks::Chunk middle = chunks[chunks.size() / 2];

  b->set_up_row(subject);
  // One file has a name the version also holds, the other a name it does not. Together they show
  // that neither a replaced file nor an unrelated one is touched by a failed restore.
  const std::map<std::string, std::string> before{{"world.sav", "what was here"}, {"other.sav", "kept"}};
  for (const auto& [name, body] : before) spit(b->folder / name, body);
  const fs::path staging = b->cache.root_dir / "save-staging";
  // Reads the row afresh on each call, so each attempt starts from what the attempt before left in
  // the store.
  auto restore = [&](CancelFlag cancel) {
    SaveState row = b->row(subject);
    const RunProgress progress(engine_rows(*b->engine, b->cache), row);
    return run(runtime, restore_version_files(*b->engine, progress, cancel, b->folder, version, std::nullopt));
  };
  // A staging folder that does not exist counts as nothing left, because the first test fails and
  // the emptiness check is not reached. The error_code forms keep a file system error from
  // throwing out of the test.
  auto staged_left = [&] {
    std::error_code ec;
    return fs::exists(staging, ec) && !fs::is_empty(staging, ec);
  };

  // The middle block of the big file comes back with one byte changed.
  json::Value& blobs = service.section("cloud_blobs");
  // Held as a copy, because the stored entry is overwritten below and has to be put back for the
  // later attempts.
  const json::Value good = *blobs.find(middle.sha256);
  std::string bad = big.substr(middle.offset, middle.size_bytes);
  // XOR with a non-zero value is certain to change the byte, and the length stays the same. A size
  // check would not notice it; the block's hash does.
  bad[bad.size() / 2] ^= 0x5a;
  blobs[middle.sha256] =
      json::Value(base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size())));
  auto broken = restore(CancelFlag::fresh());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().error.text(), "A block of this save did not survive the download.");
  EXPECT_EQ(tree(b->folder), before);
  EXPECT_FALSE(staged_left());

  // The right block is restored first, so that the next attempt can fail for no other reason than
  // the cancel flag.
  blobs[middle.sha256] = good;
  auto cancel = CancelFlag::fresh();
  // The flag is already raised when the restore is called, so the result does not depend on
  // timing.
  cancel.raise();
  auto cancelled = restore(cancel);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().error.text(), "cancelled");
  EXPECT_EQ(tree(b->folder), before);
  EXPECT_FALSE(staged_left());

  auto restored = restore(CancelFlag::fresh());
  ASSERT_TRUE(restored.ok()) << restored.error().error.text();
  // Equal trees also mean that "other.sav" is gone from the folder, although the version does not
  // mention it: a restore replaces the whole content. Both earlier files are then found in the
  // folder the result names.
  EXPECT_EQ(tree(b->folder), tree(a->folder));
  ASSERT_TRUE(restored.value());
  EXPECT_EQ(tree(fs::path(*restored.value())), before) << "the earlier files are set aside";
}

// Both ways of storing a version have to give the same kind of zip. Each export is unpacked again
// and its whole tree compared, so a missing file fails the test as much as an extra one.
TEST_F(EngineTest, AVersionIsExportedAsAZipUnderItsFinalNameOnlyWhenComplete) {
  auto detail = run(runtime, fetch_cloud_save(*a->engine, seeded_subject));
  ASSERT_TRUE(detail.ok()) << detail.error();
  const std::string newer = detail->versions.front().id;  // blocks
  const std::string older = detail->versions.back().id;   // an archive
  const fs::path out = dir.path() / "export" / "saves";
  for (const auto& [id, name, slot] :
       {std::tuple{newer, "2.zip", "seeded save, version 2"}, std::tuple{older, "1.zip", "seeded save, version 1"}}) {
    SCOPED_TRACE(name);
    auto done = run(runtime, export_save_version(*a->engine, seeded_subject, id, out / name));
    ASSERT_TRUE(done.ok()) << done.error();
    // While it is being written the export goes by the name with ".part" added; after success that
    // name must be gone.
    EXPECT_FALSE(fs::exists(out / (std::string(name) + ".part")));
    ASSERT_TRUE(extract_save_archive(out / name, dir.path() / "unpacked" / name).ok());
    EXPECT_EQ(tree(dir.path() / "unpacked" / name),
              (std::map<std::string, std::string>{{"settings.ini", "volume=7\n"}, {"slot1.sav", slot}}));
  }
  // A failed export leaves no part file and keeps the earlier file.
  spit(out / "9.zip", "earlier");
  // The id is a well-formed UUID that matches no version, so the failure does not come from the
  // form of the id. The "latest" below is the opposite case: it is refused for its form.
  auto failed = run(
      runtime, export_save_version(*a->engine, seeded_subject, "00000000-0000-4000-8000-000000000000", out / "9.zip"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(slurp(out / "9.zip"), "earlier");
  EXPECT_FALSE(fs::exists(out / "9.zip.part"));
  EXPECT_FALSE(save_export_temp_dir("latest", 1).ok());
}

// The export's temporary folder lies in the folder every user shares: it is
// made by the call, private, under a name that cannot be known beforehand,
// so a folder or link planted under the name the id and the time give
// changes nothing.
TEST(SaveExport, TemporaryFolderIsMadePrivateUnderAnUnforeseeableName) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const fs::path shared = fs::temp_directory_path();
  // This is the name made from the id and the time alone. The folders made below must have
  // something more after the "7-", or they would collide with it.
  const fs::path planted = shared / ("pylora-save-export-" + id + "-7");
  TempDir elsewhere;
  std::error_code ec;
  fs::create_directory_symlink(elsewhere.path(), planted, ec);
  ASSERT_FALSE(ec) << ec.message();

  // Two calls with the same id and time must both succeed and give different folders, which shows
  // that the rest of the name does not come from the arguments.
  auto first = save_export_temp_dir(id, 7);
  auto second = save_export_temp_dir(id, 7);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  for (const fs::path& made : {*first, *second}) {
    EXPECT_EQ(made.parent_path(), shared);
    EXPECT_NE(made, planted);
    EXPECT_TRUE(made.filename().string().starts_with("pylora-save-export-" + id + "-7-")) << made;
    // symlink_status does not follow links, so a link to a directory would show up as a link here
    // and fail the type check.
    const auto status = fs::symlink_status(made);
    EXPECT_EQ(status.type(), fs::file_type::directory) << made;
    // The mask leaves the nine permission bits and drops set-id and sticky bits. What remains must
    // be exactly 0700: full access for the owner, none for group or others.
    EXPECT_EQ(status.permissions() & fs::perms::all, fs::perms::owner_all) << made;
  }
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  // remove deletes a directory only when it is empty, so the folders must still be as they were
  // made. On the link it takes away the link itself and leaves its target.
  fs::remove(*first);
  fs::remove(*second);
  fs::remove(planted);
}

// Creating a folder checks the id, and clearing removes folders by the form of their names. The
// state object passed to the clearing remembers that it has run, which is why the folder made
// afterwards survives the second call.
TEST(StagingFolders, OnlyUuidTextsNameAStagingFolderAndLeftoversGoOnce) {
  TempDir dir;
  cache_db::LocalCache cache;
  cache.root_dir = dir.path();
  auto braces = create_version_staging_dir(cache, "{67e55044-10b1-426f-9247-bb680e5fe0c8}", 1700000000);
  ASSERT_TRUE(braces.ok());
  // A UUID in braces is accepted and goes into the name as written, braces included, followed by
  // the time that was passed in.
  EXPECT_EQ(braces->filename(), "pylora-save-restore-{67e55044-10b1-426f-9247-bb680e5fe0c8}-1700000000");
  EXPECT_EQ(braces->parent_path(), dir.path() / "save-staging");
  for (std::string id : {"latest", "../67e55044-10b1-426f-9247-bb680e5fe0c8", ""}) {
    auto refused = create_version_staging_dir(cache, id, 1);
    ASSERT_FALSE(refused.ok()) << id;
    EXPECT_EQ(refused.error(), "This saved version could not be identified.");
  }
  // This name is the prefix without the dash, id and time that a staging folder carries, so the
  // clearing must not take it for a leftover.
  fs::create_directories(dir.path() / "save-staging" / "pylora-save-restore");
  SaveSyncState state;
  clear_version_staging(cache, state);
  EXPECT_FALSE(fs::exists(*braces));
  EXPECT_TRUE(fs::exists(dir.path() / "save-staging" / "pylora-save-restore")) << "19 characters: kept";
  auto later = create_version_staging_dir(cache, "67e55044-10b1-426f-9247-bb680e5fe0c8", 2);
  clear_version_staging(cache, state);
  EXPECT_TRUE(fs::exists(*later)) << "the clearing runs once a run";
}

// A restore started before the start's cleanup has run makes its folder
// after that cleanup, never before it: a late cleanup leaves it alone.
TEST(StagingFolders, ARestoresFolderOutlivesALateStartCleanup) {
  TempDir dir;
  cache_db::LocalCache cache;
  cache.root_dir = dir.path();
  // The form without a state makes the folder and cleans nothing, which leaves something behind as
  // an earlier run would.
  auto left = create_version_staging_dir(cache, "67e55044-10b1-426f-9247-bb680e5fe0c8", 1);
  ASSERT_TRUE(left.ok());
  SaveSyncState state;
  // Given the state, the call runs the pending cleanup before it makes its own folder. The
  // explicit clearing further down then finds the work done; in the other order it would delete
  // the folder of a restore in progress.
  auto restoring = create_version_staging_dir(cache, &state, "67e55044-10b1-426f-9247-bb680e5fe0c9", 2);
  ASSERT_TRUE(restoring.ok()) << restoring.error();
  EXPECT_FALSE(fs::exists(*left)) << "what a killed run left goes first";
  clear_version_staging(cache, state);
  EXPECT_TRUE(fs::exists(*restoring));
}

// The flags that begin returns stay linked to the registered runs, so raising them through the
// state reaches whoever holds them.
TEST(UserChange, RunningSyncsAreToldToStopAndChangedFoldersForgotten) {
  SaveSyncState state;
  auto first = state.syncs.begin("pylora:a");
  auto second = state.syncs.begin("external:b");
  state.changed.mark("/saves/a");
  state.stop_for_user_change();
  EXPECT_TRUE(first.raised());
  EXPECT_TRUE(second.raised());
  EXPECT_TRUE(state.changed.snapshot().empty());
}

TEST(QuietFolders, AFolderIsTakenOnceItStayedQuietForWholeSeconds) {
  SaveSyncState state;
  state.changed.mark("/saves/a");
  // The recorded time of the mark serves as the starting point, so the test can pass in later
  // times without sleeping.
  const auto marked = state.changed.snapshot().at("/saves/a");
  // The limit is inclusive: 4999 ms after the mark gives nothing, exactly 5 s gives the folder.
  // Taking it also removes the mark, so it is handed out once.
  EXPECT_TRUE(state.changed.take_quiet(marked + std::chrono::milliseconds(4999), std::chrono::seconds(5)).empty());
  EXPECT_EQ(state.changed.take_quiet(marked + std::chrono::seconds(5), std::chrono::seconds(5)),
            std::vector<fs::path>{"/saves/a"});
  EXPECT_TRUE(state.changed.snapshot().empty());
}

TEST_F(EngineTest, TheFolderChangeTaskBacksUpAndRequeuesATitleThatAlreadySyncs) {
  a->set_up_row(subject);
  spit(a->folder / "slot1.sav", "changed");
  a->state.cloud_saves.set(true);
  // Links the folder to its subject. The marks hold only folder paths, so the tick needs this list
  // to know which title to back up.
  a->state.replace_watch({WatchedFolder{a->folder, subject}}, {}, nullptr);
  auto loops = std::make_shared<SaveLoops>();
  loops->engine = a->engine;
  // With a quiet time of zero a marked folder is due at the next tick, and the test need not wait.
  loops->timing.quiet = std::chrono::seconds(0);

  // A sync of the title runs: the folder is marked again, nothing is logged.
  auto held = a->state.syncs.begin(subject);
  a->state.changed.mark(a->folder);
  runtime.block_on(folder_change_tick(loops, 1));
  EXPECT_EQ(a->state.changed.snapshot().count(a->folder), 1u);
  EXPECT_EQ(a->row(subject).state, "never");
  a->state.syncs.end(subject);

  // No new mark is made between the two ticks. This backup can only come from the mark the first
  // tick put back, so a change seen during a running sync is not lost.
  runtime.block_on(folder_change_tick(loops, 2));
  EXPECT_EQ(a->row(subject).state, "synced");
  EXPECT_TRUE(a->state.changed.snapshot().empty());
}

// Two rows are prepared, one confirmed and one still a candidate for detection, and a pass must
// back up just the confirmed one. The same pass is run before and after cloud saves are turned on
// to show that the switch stops the backups and the re-arming alike.
TEST_F(EngineTest, AReconcilePassBacksUpCandidatesOnly) {
  a->set_up_row(subject);
  a->set_up_row(seeded_subject);
  SaveState unconfirmed = a->row(seeded_subject);
  unconfirmed.detection = "candidate";
  a->store(unconfirmed);
  spit(a->folder / "slot1.sav", "x");
  auto loops = std::make_shared<SaveLoops>();
  loops->engine = a->engine;
  int armed = 0;
  // Counts the calls instead of arming a real watch. It captures a local by reference, which holds
  // because block_on returns before the test ends.
  loops->refresh_watch = [&]() -> Status {
    ++armed;
    return {};
  };
  runtime.block_on(reconcile_save_sync(loops));
  EXPECT_EQ(a->row(subject).state, "never") << "nothing runs while cloud saves are off";
  EXPECT_EQ(armed, 0);

  a->state.cloud_saves.set(true);
  runtime.block_on(reconcile_save_sync(loops));
  EXPECT_EQ(a->row(subject).state, "synced");
  EXPECT_EQ(a->row(seeded_subject).state, "never");
  EXPECT_EQ(armed, 1) << "no watcher runs, so the watch is re-armed";
}

// Three passes run over one folder, and the stored row decides how much each does: nothing when it
// reads as synced, a local rewrite of the row when it carries a message, and an upload when a file
// differs.
TEST_F(EngineTest, AReconcilePassLeavesUnchangedTitlesAndBacksUpWhatChangedOrDoesNotReadSo) {
  FakeClock later({SystemClock::instance().unix_secs() + 10, 0});
  a->engine->clock = &later;
  a->set_up_row(subject);
  spit(a->folder / "slot1.sav", "x");
  a->state.cloud_saves.set(true);
  auto loops = std::make_shared<SaveLoops>();
  loops->engine = a->engine;
  runtime.block_on(reconcile_save_sync(loops));
  const SaveState synced = a->row(subject);
  ASSERT_EQ(synced.state, "synced");
  // The following passes depend on a kept fingerprint; without one the pass would have to read the
  // files, and the check for no events would test something else.
  ASSERT_TRUE(synced.scan_fingerprint);

  // Unchanged and reading so: nothing sent, nothing written, no event.
  const auto requests = service.request_count();
  a->events.clear();
  runtime.block_on(reconcile_save_sync(loops));
  EXPECT_EQ(service.request_count(), requests);
  EXPECT_EQ(a->row(subject), synced);
  EXPECT_TRUE(a->events.seen().empty());

  // Unchanged, but the row reads otherwise (a message left on it): settled
  // as synced again without an upload.
  SaveState noted = synced;
  // The row is a copy of the synced one with its fingerprint intact, so the message is the one
  // thing that differs.
  noted.message = "no connection";
  a->store(noted);
  runtime.block_on(reconcile_save_sync(loops));
  EXPECT_EQ(service.request_count(), requests);
  EXPECT_EQ(a->row(subject).state, "synced");
  EXPECT_FALSE(a->row(subject).message);

  // A file changed since: backed up.
  spit(a->folder / "slot1.sav", "changed");
  runtime.block_on(reconcile_save_sync(loops));
  // The first baseline still serves here, because the two passes in between were shown to send
  // nothing.
  EXPECT_GT(service.request_count(), requests);
  EXPECT_NE(a->row(subject).local_sha256, synced.local_sha256);
  EXPECT_EQ(a->row(subject).state, "synced");
}

// A watch service that refuses every folder.
class RefusingWatchService : public platform::FolderWatchService {
 public:
  // A null watcher is how a service declines a folder. The watch then has to fall back to polling
  // it, as the last part of the next test expects.
  std::unique_ptr<platform::FolderWatcher> watch(const fs::path&, platform::FolderEventSink) override {
    return nullptr;
  }
};

TEST_F(EngineTest, TheWatchFollowsConfirmedFoldersAndMarksWhatChanged) {
  a->set_up_row(subject);
  a->set_up_row(seeded_subject);
  SaveState unconfirmed = a->row(seeded_subject);
  unconfirmed.detection = "candidate";
  // The folder is created for real, so the unconfirmed detection is what keeps it from being
  // watched, not a missing path.
  unconfirmed.save_path = (dir.path() / "elsewhere").string();
  fs::create_directories(dir.path() / "elsewhere");
  a->store(unconfirmed);

  // Within this test the name hides the fixture's cloud service; the calls on `service` below go
  // to the folder watch.
  auto service = std::make_shared<platform::FakeFolderWatchService>();
  SaveWatch watch(service);
  // Cloud saves off: nothing is watched.
  ASSERT_TRUE(watch.refresh(*a->engine).ok());
  EXPECT_EQ(service->watching(a->folder), 0u);
  EXPECT_FALSE(watch.armed());
  a->state.cloud_saves.set(true);
  ASSERT_TRUE(watch.refresh(*a->engine).ok());
  EXPECT_TRUE(watch.armed());
  EXPECT_EQ(service->watching(a->folder), 1u);
  EXPECT_EQ(service->watching(dir.path() / "elsewhere"), 0u);
  EXPECT_EQ(a->state.folders.watched(), (std::vector<WatchedFolder>{{a->folder, subject}}));

  // A second refresh replaces the watcher: one watcher per folder.
  ASSERT_TRUE(watch.refresh(*a->engine).ok());
  EXPECT_EQ(service->watching(a->folder), 1u);

  using Kind = platform::FolderEvent::Kind;
  // The event names a file two levels down, but the mark is put on the watched save folder, since
  // that is the unit a backup works on.
  service->emit(a->folder, {{Kind::Modified, a->folder / "deep" / "slot1.sav"}});
  EXPECT_EQ(a->state.changed.snapshot().count(a->folder), 1u);
  // Empties the marks by asking as of an hour from now with no quiet time. Otherwise the mark of
  // the first event would make the rescan check pass by itself.
  a->state.changed.take_quiet(std::chrono::steady_clock::now() + std::chrono::hours(1), std::chrono::seconds(0));
  service->emit(a->folder, {{Kind::Rescan, a->folder}});
  EXPECT_EQ(a->state.changed.snapshot().count(a->folder), 1u) << "a rescan marks the folder it names";

  // A second watch on the same engine shares its folder state. Its refresh takes the place of the
  // first one's watcher and moves the folder from the watched list to the polled one.
  SaveWatch refused(std::make_shared<RefusingWatchService>());
  ASSERT_TRUE(refused.refresh(*a->engine).ok());
  EXPECT_TRUE(a->state.folders.watched().empty());
  EXPECT_EQ(a->state.folders.polled(), (std::vector<WatchedFolder>{{a->folder, subject}}));
  EXPECT_EQ(service->watching(a->folder), 0u) << "the replaced watcher is stopped";

  // Turned off again, the watch comes down.
  a->state.cloud_saves.set(false);
  ASSERT_TRUE(refused.refresh(*a->engine).ok());
  EXPECT_FALSE(refused.armed());
  EXPECT_TRUE(a->state.folders.polled().empty());
}

// A backend that answers as the test says.
class FailingBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { log::init({.level = log::Level::Info, .to_stdout = false, .folder = dir / "logs"}); }
  // Runs before the members are destroyed, so the log is closed while the temporary folder that
  // holds it still exists.
  void TearDown() override { log::shutdown(); }
  TempDir dir;
  testing::FakeBackend backend;
  rt::Runtime runtime;
};

TEST_F(FailingBackendTest, ABlockTheAnswerGivesNoAddressForFailsTheDownloadAtOnce) {
  const std::string a(64, 'a'), b(64, 'b');
  // Of the two blocks asked for, the answer covers the first. The address is in the reserved
  // .invalid domain, which does not resolve, so an attempt to fetch it would end in a different
  // error from the one expected.
  backend.set_handler([&](const testing::RecordedRequest& r) {
    if (r.path().ends_with("/download-urls"))
      return testing::FakeReply::json(200, R"({"urls":[{"sha256":")" + a + R"(","url":"https://blocks.invalid/a"}]})");
    return testing::FakeReply::json(404, "{}");
  });
  Device d(dir.path(), "partial", backend.origin() + "/api", "token-1");
  const std::string subject = "pylora:6f1c2d3e-0000-4000-8000-000000000001";
  d.set_up_row(subject);
  save_blocks::VersionPayload payload;
  // An eight-byte file made of two blocks of four: block `a` at offset 0 and block `b` at offset
  // 4.
  payload.files.push_back(save_blocks::FileEntry{"slot.sav", 8, std::string(64, 'c'), {{a, 4, 0}, {b, 4, 4}}});
  SaveState row = d.row(subject);
  const RunProgress progress(engine_rows(*d.engine, d.cache), row);
  auto got = run(runtime, download_saved_version(*d.engine, progress, "00000000-0000-4000-8000-000000000009", payload,
                                                 dir / "staged"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "The cloud did not give an address for every block of this save version.");
}

TEST_F(FailingBackendTest, OfflineQueuesOneBackupAndStatusesDecideRetrying) {
  const std::string subject = "pylora:6f1c2d3e-0000-4000-8000-000000000001";
  {
    // Nothing listens on the chosen loopback port, so the connection fails and the engine sees
    // itself as offline.
    Device d(dir.path(), "offline", "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/api",
             "token-1");
    d.set_up_row(subject);
    spit(d.folder / "slot1.sav", "x");
    auto got = run(runtime, backup_subject(d.engine, subject, false));
    // Being offline counts as success for the caller because the backup was queued for later. The
    // row still shows the error and its message, so the two must not be read as contradicting each
    // other.
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(d.queued.size(), 1u);
    EXPECT_EQ(d.queued.at(0), (QueuedOp{QueuedBackup{subject}}));
    EXPECT_EQ(d.row(subject).state, "error");
    EXPECT_EQ(d.row(subject).message, "no connection");
  }
  struct Case {
    unsigned status;
    bool retryable;
  };
  for (auto c : {Case{404, false}, Case{503, true}}) {
    SCOPED_TRACE(c.status);
    // The status is captured by value, because the handler stays installed in the backend beyond
    // this turn of the loop.
    backend.set_handler([status = c.status](const testing::RecordedRequest& r) {
      if (r.method == "POST" && r.path().ends_with("/versions"))
        return testing::FakeReply::json(status, R"({"message":"not now"})");
      // Other requests get a 500 without a message, so the text "not now" proves that the answer
      // to the versions request decided the outcome.
      return testing::FakeReply::json(500, "{}");
    });
    // A device name for each status keeps the rows and folders of the cases apart.
    Device d(dir.path(), "status" + std::to_string(c.status), backend.origin() + "/api", "token-1");
    d.set_up_row(subject);
    spit(d.folder / "slot1.sav", "x");
    auto got = run(runtime, backup_subject(d.engine, subject, false));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "not now");
    EXPECT_EQ(got.error().kind, c.retryable ? SaveRunError::Kind::Retryable : SaveRunError::Kind::Final);
    EXPECT_EQ(d.row(subject).retryable, c.retryable);
    EXPECT_EQ(d.row(subject).state, "error");
    // Even the retryable 503 queues nothing: the server did answer, and the queue is used when it
    // cannot be reached.
    EXPECT_TRUE(d.queued.empty());
  }
}

}  // namespace
}  // namespace pq::save_sync
