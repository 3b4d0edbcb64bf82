// The cloud-save engine as the assembled program wires it, against the
// development service: the reconcile pass, the watch armed by a folder
// change, the outcome of a restore reported at the next launch, and the
// backup before an uninstall; and this machine's one identity, which the
// account keys and the cloud saves both answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cache_db/db.hpp"
#include "cache_db/save_state.hpp"
#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "json/codec.hpp"
#include "local_storage/uninstall_local.hpp"
#include "save_sync/observer/observer.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/state.hpp"
#include "save_sync/sync_pass/loops.hpp"
#include "save_sync/sync_pass/watch.hpp"
#include "save_sync/transfer/versions.hpp"
#include "support/app_fixture.hpp"
#include "support/file_tree.hpp"
#include "support/run_task.hpp"

namespace pq {
namespace {

namespace fs = std::filesystem;
using pq::testing::spit;
using save_sync::SaveState;

// Runs the assembled program against a development service on this machine and checks that saves
// written to a temporary folder end up as versions in the cloud. Setup starts the service, points
// the program at it and signs in account "u1"; the helpers then plant a save folder and cache row,
// flip the cloud-save switch, or count the versions the service keeps. Tests mostly run one pass
// or step to its end on the runtime, and poll with eventually() where background work decides the
// moment. The derived fixture reuses all this to compare the device address the page reads with
// the one sent to the service.
struct SaveWiring : ::testing::Test {
  // Declared first because the service keeps its state below it; members are destroyed in reverse
  // order, so the folder outlives both the service and the program.
  pq::testing::TempDir home;
  pq::testing::DevService dev{{.state_dir = home.path() / "dev"}};
  pq::testing::DevUser user = dev.users().front();
  pq::testing::AssembledApp harness;

  void SetUp() override {
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    // The data folder and the log have to be in place before the program starts, so that what it
    // writes stays inside the temporary home.
    log::init({.level = log::Level::Info, .to_stdout = false, .folder = home.path() / "logs"});
    json::Value token(json::Object{});
    token["sub"] = json::Value(user.sub);
    // Seconds since 1970, which falls in the year 2096, so the token does not expire during a run.
    token["exp"] = json::Value(static_cast<long long>(4'000'000'000LL));
    dev.section("access_tokens")["access-1"] = std::move(token);
    pq::testing::AssembledApp::Options options;
    // The service's address has to be known before start(), since the program is assembled with
    // these options.
    options.api_origin = dev.origin();
    harness.start(std::move(options));
    harness.sign_in(pq::testing::AssembledApp::live_session("u1", SystemClock::instance().unix_secs()));
    // Two identities are in play: "u1" names the local account and its cache, while this id is the
    // user as the service knows it. Signing in sets the first, so the second is set right after
    // it.
    harness.auth->set_cloud_user_id(user.user_id);
  }
  void TearDown() override {
    // What the program started in the background settles before it goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Closed here and not in a destructor: TearDown runs before the members go, so the log is shut
    // while its folder still exists.
    log::shutdown();
  }
  void switch_to(bool on) { save_sync::save_cloud_saves_flag(harness.app->state<save_sync::SaveSyncState>(), on); }
  // Gives the subject of the user's i-th owned game in the seed. An index past the end throws
  // through at() instead of picking some other game.
  std::string owned(int i) {
    auto numbers = pq::testing::owned_game_numbers(dev.seed(), user);
    return "pylora:" + pq::testing::owned_game_id(dev.seed(), user, numbers.at(std::size_t(i))).to_string();
  }
  // Opens the signed-in account's cache anew on each call, next to the program's own use of it, so
  // a test reads what was really stored. The account name has to match the one used in SetUp.
  cache_db::LocalCache cache() {
    auto opened = cache_db::open_local_cache_db(std::string("u1"), harness.dir.path());
    EXPECT_TRUE(opened.ok());
    return std::move(opened).value();
  }
  // A failed read and a missing row both come back as nullopt.
  std::optional<SaveState> row(const std::string& subject) {
    auto r = cache_db::load_save_state(cache(), subject);
    return r.ok() ? *r : std::nullopt;
  }
  // Writes the row straight into the cache, without the set_save_path command, so the title looks
  // confirmed but never backed up. substr(7) cuts the "pylora:" prefix, which leaves the bare game
  // id as the folder name.
  fs::path confirmed(const std::string& subject, const std::string& bytes) {
    const fs::path folder = home.path() / "saves" / subject.substr(7);
    spit(folder / "slot1.sav", bytes);
    SaveState r;
    r.subject = subject;
    r.state = "never";
    r.detection = "confirmed";
    r.path_level = 0;
    r.save_path = folder.string();
    EXPECT_TRUE(cache_db::store_save_state(cache(), r).ok());
    return folder;
  }
  // A refused call counts as 0 versions as well, so a 0 alone does not tell an empty title from a
  // failed call.
  std::int32_t versions_in_cloud(const std::string& subject) {
    auto r = harness.call("get_cloud_save_detail", R"({"subject":")" + subject + "\"}");
    if (!r.ok) return 0;
    return json::from_text<save_sync::CloudSaveDetail>(r.json)->versions_kept;
  }
  template <class F>
  bool eventually(F done) {
    // 1000 rounds of 10 ms: gives up after roughly ten seconds instead of hanging.
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(SaveWiring, TheReconcilePassBacksUpAConfirmedRowOnlyWithTheSwitchOn) {
  confirmed(owned(1), "first");
  auto loops = harness.app->states().get_shared<save_sync::SaveLoops>();
  switch_to(false);
  // block_on returns once the pass is through, so the counts below can be read without polling.
  harness.runtime.block_on(save_sync::reconcile_save_sync(loops));
  EXPECT_EQ(versions_in_cloud(owned(1)), 0) << "the switch is off";
  EXPECT_FALSE(harness.app->state<save_sync::SaveWatch>().armed());
  switch_to(true);
  // The same loops and the same row as before; only the switch has changed, so the upload is owed
  // to it alone.
  harness.runtime.block_on(save_sync::reconcile_save_sync(loops));
  EXPECT_EQ(versions_in_cloud(owned(1)), 1);
  // The row was planted with the state "never", so the pass also wrote its result back to the
  // cache.
  EXPECT_EQ(row(owned(1))->state, "synced");
}

TEST_F(SaveWiring, ASetFolderMakesTheRowArmsTheWatchAndAWrittenFileUploads) {
  switch_to(true);
  const fs::path folder = home.path() / "picked";
  spit(folder / "slot1.sav", "one");
  auto set = harness.call("set_save_path", R"({"subject":")" + owned(1) + R"(","path":")" + folder.string() + "\"}");
  ASSERT_TRUE(set.ok) << set.json;
  EXPECT_TRUE(harness.app->state<save_sync::SaveWatch>().armed());
  // The backup after a folder change re-reads the title, then backs it up.
  ASSERT_TRUE(eventually([&] { return row(owned(1))->state == "synced"; })) << row(owned(1))->state << [&] {
    // Built only when the assertion fails: lists the requests the service saw, to show how far the
    // backup got.
    std::string out;
    for (const auto& r : dev.requests()) out += r.method + " " + r.target + "\n";
    return out;
  }();
  EXPECT_EQ(versions_in_cloud(owned(1)), 1);
  // The subject's colon is percent-encoded in the request path, so the comparison uses "pylora%3A"
  // followed by the bare id.
  bool refreshed = false;
  for (const auto& r : dev.requests())
    refreshed = refreshed ||
                (r.method == "GET" && r.path() == "/api/cloud-saves/" + std::string("pylora%3A") + owned(1).substr(7));
  EXPECT_TRUE(refreshed) << "the title was read again after its folder changed";

  // A file written there is seen by the watch and goes up once quiet.
  auto& state = harness.app->state<save_sync::SaveSyncState>();
  spit(folder / "slot2.sav", "two");
  ASSERT_TRUE(eventually([&] { return !state.changed.snapshot().empty(); })) << "the watch saw the write";
  // Works on a copy, so that the shortened quiet time does not change the loops the program itself
  // is running.
  auto quick = std::make_shared<save_sync::SaveLoops>(*harness.app->states().get_shared<save_sync::SaveLoops>());
  // With no quiet time a changed folder is due at once, and the tick below can upload without a
  // wait.
  quick->timing.quiet = std::chrono::seconds(0);
  harness.runtime.block_on(save_sync::folder_change_tick(quick, 1));
  // One version came from setting the folder and one from the new file, which makes 2.
  ASSERT_TRUE(eventually([&] { return versions_in_cloud(owned(1)) == 2; }));
}

TEST_F(SaveWiring, ARestoreIsReportedAsLaunchedAtTheNextLaunch) {
  switch_to(true);
  confirmed(owned(0), "mine");
  auto detail = harness.call("get_cloud_save_detail", R"({"subject":")" + owned(0) + "\"}");
  ASSERT_TRUE(detail.ok) << detail.json;
  // This title already has a version in the cloud from the seed, unlike the one the other tests
  // use, so there is something to restore.
  const auto head = json::from_text<save_sync::CloudSaveDetail>(detail.json)->head;
  ASSERT_TRUE(head);
  auto restored = harness.call("restore_save_version", R"({"subject":")" + owned(0) + R"(","versionId":")" + head->id +
                                                           R"(","confirmed":true})");
  ASSERT_TRUE(restored.ok) << restored.json;
  auto services = harness.app->states().get_shared<save_sync::ObserverServices>();
  ASSERT_TRUE(services->restore_launch_step);
  // Runs the step that belongs to a game's launch directly, so no game has to be started.
  harness.runtime.block_on(services->restore_launch_step(owned(0)));
  const json::Value* kept = dev.section("restore_outcomes").find(user.sub);
  ASSERT_TRUE(kept && kept->is_array() && !kept->as_array().empty());
  // The service keeps each report as JSON text, not as a parsed object, hence the search for a
  // substring in the newest one.
  EXPECT_NE(kept->as_array().back().as_string().find("\"outcome\":\"launched\""), std::string::npos)
      << kept->as_array().back().as_string();
}

TEST_F(SaveWiring, AnUninstallBacksUpAConfirmedTitleFirst) {
  confirmed(owned(1), "before the uninstall");
  // Fetches the backup the program lent to the uninstall code; an empty one would mean that the
  // wiring is missing.
  auto backup = harness.app->state<local_storage::UninstallServices>().backup();
  ASSERT_TRUE(backup);
  auto done = pq::testing::run_task(harness.runtime, backup(owned(1)));
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(versions_in_cloud(owned(1)), 1);
}

// This machine's address as the page reads it, and as the cloud saves send it.
struct DeviceIdentity : SaveWiring {
  // Parsing the answer takes off the JSON quotes, so the result compares directly with the address
  // cut from a request.
  std::optional<std::string> device_id() {
    auto r = harness.call("get_device_id");
    if (!r.ok) return std::nullopt;
    return json::from_text<std::string>(r.json).value();
  }
  std::optional<std::string> sent_address() {
    auto r = harness.call("list_cloud_save_devices");
    if (!r.ok) return std::nullopt;
    std::optional<std::string> sent;
    // Goes through all requests and keeps the last match, so after several calls it is the newest
    // address that counts. "device_address=" is 15 characters long, and the rest of the target is
    // taken as the value.
    for (const auto& q : dev.requests())
      if (q.path() == "/api/cloud-saves/devices") sent = q.target.substr(q.target.find("device_address=") + 15);
    return sent;
  }
  void sign_in_as(const std::string& account, const pq::testing::DevUser& backend) {
    harness.sign_in(pq::testing::AssembledApp::live_session(account, SystemClock::instance().unix_secs()));
    harness.auth->set_cloud_user_id(backend.user_id);
  }
};

TEST_F(DeviceIdentity, OneAddressPerAccountAcrossSignOutSignInAndSwitches) {
  const auto mine = device_id();
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->size(), 42u);
  EXPECT_EQ(sent_address(), mine) << "the cloud saves name this machine as the page does";

  // Signed out: neither side has an address, and nothing is sent.
  harness.auth->replace_session(std::nullopt);
  harness.auth->set_cloud_user_id(std::nullopt);
  // An unchanged count further down proves that the refusal was decided in the program, before
  // anything went to the service.
  const std::size_t before = dev.requests().size();
  auto gone = harness.call("get_device_id");
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.json, "\"Not authenticated\"");
  auto unsent = harness.call("list_cloud_save_devices");
  EXPECT_FALSE(unsent.ok);
  EXPECT_EQ(unsent.json, "\"Not authenticated\"");
  EXPECT_EQ(dev.requests().size(), before);

  // Back again: the same address on both sides.
  sign_in_as("u1", user);
  // The address belongs to the account and survives a sign-out; signing in again does not make a
  // new one.
  EXPECT_EQ(device_id(), mine);
  EXPECT_EQ(sent_address(), mine);

  // Another account on this machine has its own address, on both sides.
  sign_in_as("u2", dev.users().at(1));
  const auto theirs = device_id();
  ASSERT_TRUE(theirs);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(sent_address(), theirs);

  // This time without signing out in between: a direct switch back also has to find the first
  // account's address.
  sign_in_as("u1", user);
  EXPECT_EQ(device_id(), mine);
  EXPECT_EQ(sent_address(), mine);
}

TEST_F(DeviceIdentity, TheCloudSavesMachinesListMarksThisMachine) {
  confirmed(owned(1), "first");
  switch_to(true);
  // Uploads one version, which the last part of the test needs: its head names the device that
  // sent it.
  harness.runtime.block_on(save_sync::reconcile_save_sync(harness.app->states().get_shared<save_sync::SaveLoops>()));
  ASSERT_EQ(versions_in_cloud(owned(1)), 1);
  const auto mine = device_id();
  ASSERT_TRUE(mine);

  auto listed = harness.call("list_cloud_save_devices");
  ASSERT_TRUE(listed.ok) << listed.json;
  const auto machines = json::from_text<save_sync::CloudSaveMachines>(listed.json).value();
  int marked = 0;
  for (const auto& m : machines.devices)
    if (m.this_device) {
      ++marked;
      EXPECT_EQ(m.device_id, mine) << "the machine marked as this one is the one the page names";
    }
  // Exactly one: zero would mean that this machine is not recognized, more than one that a seeded
  // machine is taken for it.
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(machines.devices.size(), 3u) << "the two seeded machines and this one";

  // The version it uploaded names it the same way.
  auto detail = harness.call("get_cloud_save_detail", R"({"subject":")" + owned(1) + "\"}");
  ASSERT_TRUE(detail.ok) << detail.json;
  const auto head = json::from_text<save_sync::CloudSaveDetail>(detail.json)->head;
  // Both the head and its device may be absent, so both are checked before the id is read.
  ASSERT_TRUE(head && head->device);
  EXPECT_EQ(head->device->device_id, mine);
}

}  // namespace
}  // namespace pq
