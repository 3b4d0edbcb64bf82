// The cloud-save commands of the library, called the way the web interface
// calls them, on the assembled application, against the development service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cache_db/db.hpp"
#include "cache_db/save_state.hpp"
#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "fakes/scripted_file_dialogs.hpp"
#include "folder_dialog/pickers.hpp"
#include "game_folders/folder_listing.hpp"
#include "json/codec.hpp"
#include "save_blocks/save_folder.hpp"
#include "save_blocks/version_files.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/records/state_records.hpp"
#include "save_sync/records/sync_records.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/shared/units.hpp"
#include "save_sync/state.hpp"
#include "save_sync/sync_pass/watch.hpp"
#include "support/app_fixture.hpp"
#include "support/file_tree.hpp"
#include "support/scoped_env.hpp"

namespace pq {
namespace {

namespace fs = std::filesystem;
using pq::testing::spit;
using pq::testing::tree;
using save_sync::SaveState;
using Files = std::map<std::string, std::string>;

using testing::ScopedEnv;

// Members are built top to bottom and destroyed in reverse, and the order matters: the data folder
// variable and the service both take paths from `home`, `user` is read from `dev`, and `harness`
// comes after them so that the application is gone before the service it talks to and before the
// folder is removed. A new member that the application uses belongs above `harness`.
struct CloudSaveCommands : ::testing::Test {
  pq::testing::TempDir home;
  // The variable points at `home` itself, so whatever a test lays out directly below `home` is
  // found as user data. The Proton test relies on this when it builds its "Steam" folder there.
  ScopedEnv data_home{"XDG_DATA_HOME", home.path().string()};
  pq::testing::DevService dev{{.state_dir = home.path() / "dev"}};
  // The first seeded user is the one signed in. The ownership helper, the share tests and the plan
  // check all expect this account, and the share test takes the second user as its counterpart.
  pq::testing::DevUser user = dev.users().front();
  pq::testing::AssembledApp harness;
  std::shared_ptr<platform::ScriptedFileDialogs> dialogs = std::make_shared<platform::ScriptedFileDialogs>();

  // Order matters here: the token is put into the service before the application starts, the cloud
  // user id is set after sign-in, and the cloud-saves flag is switched on before a test body
  // issues a command. With the flag off, `check_save_state` does nothing, as the backup test
  // shows.
  void SetUp() override {
    log::init({.level = log::Level::Info, .to_stdout = false, .folder = home.path() / "logs"});
    json::Value token(json::Object{});
    token["sub"] = json::Value(user.sub);
    token["exp"] = json::Value(static_cast<long long>(4'000'000'000LL));
    dev.section("access_tokens")["access-1"] = std::move(token);
    pq::testing::AssembledApp::Options options;
    options.api_origin = dev.origin();
    harness.start(std::move(options));
    harness.sign_in(pq::testing::AssembledApp::live_session("u1", SystemClock::instance().unix_secs()));
    harness.auth->set_cloud_user_id(user.user_id);
    dialogs->open_window("main");
    harness.app->state<folder_dialog::GamePickers>().set_dialogs(dialogs);
    save_sync::save_cloud_saves_flag(harness.app->state<save_sync::SaveSyncState>(), true);
    // The library sync the program sends once signed in goes out first.
    wait_for_request("PUT", "/api/library/external/sync");
  }
  // Polls the service's request record up to 500 times at 10 ms, so about five seconds at most.
  // After a match it waits another 100 ms, since a recorded request may still have its answer on
  // the way. This is a wait and not a check: when the tries run out it returns without failing the
  // test.
  void wait_for_request(std::string_view method, std::string_view path) {
    for (int i = 0; i < 500; ++i) {
      for (const auto& r : dev.requests())
        if (r.method == method && r.path() == path) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void TearDown() override { log::shutdown(); }

  // Turns a position in the user's list of owned games into a subject such as "pylora:<id>". The
  // prefix is seven characters long, which is why tests cut it off with `substr(7)` to get the
  // bare id. A position past the end throws from `at`.
  std::string owned(int i) {
    auto numbers = pq::testing::owned_game_numbers(dev.seed(), user);
    return "pylora:" + pq::testing::owned_game_id(dev.seed(), user, numbers.at(std::size_t(i))).to_string();
  }
  // Opens the database anew at each call, in the application's own folder and for the same user id
  // "u1" that `SetUp` signs in. Tests therefore read rows the commands wrote, and the commands
  // read rows the tests plant.
  cache_db::LocalCache cache() {
    auto opened = cache_db::open_local_cache_db(std::string("u1"), harness.dir.path());
    EXPECT_TRUE(opened.ok());
    return std::move(opened).value();
  }
  // A failed load and an absent row both come back as empty. Tests that dereference the result
  // directly rely on the row having been stored earlier.
  std::optional<SaveState> row(const std::string& subject) {
    auto r = cache_db::load_save_state(cache(), subject);
    return r.ok() ? *r : std::nullopt;
  }
  // A fatal assertion leaves just this helper, so the calling test goes on after a failed store.
  // The assertion also requires the return type to stay void.
  void store(const SaveState& r) { ASSERT_TRUE(cache_db::store_save_state(cache(), r).ok()); }
  // A confirmed row over a folder of its own holding `files`.
  fs::path confirmed(const std::string& subject, const Files& files, bool multi = false) {
    // The folder name is a hash of the subject, so the colon in a subject stays out of the path,
    // and a second call for the same subject lands in the same folder. Files already there are
    // kept unless `files` names them; a test that needs a fresh folder has to remove it first, as
    // the conflict test does.
    const fs::path folder = home.path() / "saves" / std::to_string(std::hash<std::string>{}(subject));
    fs::create_directories(folder);
    for (const auto& [path, bytes] : files) spit(folder / path, bytes);
    // The record starts blank, so it carries no base version, summary, units or fingerprint. To
    // the commands the title looks confirmed but not yet backed up from here, even if the cloud
    // already holds versions of it.
    SaveState r;
    r.subject = subject;
    r.state = "never";
    r.detection = "confirmed";
    r.path_level = 0;
    r.save_path = folder.string();
    r.multi_save_default = multi;
    store(r);
    return folder;
  }
  // The body is JSON text, just as the web interface would send it. The twenty seconds are an
  // upper limit for a whole command including its uploads; the test that needs a shorter limit
  // calls the harness directly.
  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return harness.call(command, body, std::chrono::seconds(20));
  }
  // The text a failed call was rejected with ("" for a success).
  std::string failure(const std::string& command, const std::string& body = "{}") {
    auto r = call(command, body);
    if (r.ok) return "";
    // A rejection normally arrives as a JSON string, so it is decoded to compare plain text
    // without quotes. Anything that is not a string is returned raw, which keeps the real answer
    // visible in a failed comparison.
    auto text = json::from_text<std::string>(r.json);
    return text.ok() ? *text : r.json;
  }
  // Asks through the command and not through the service's own data, so each use sends requests of
  // its own. Take request counts with that in mind. A failure is recorded as an expectation and an
  // empty detail is returned, so later checks in the test still run.
  save_sync::CloudSaveDetail detail(const std::string& subject) {
    auto r = call("get_cloud_save_detail", R"({"subject":")" + subject + "\"}");
    EXPECT_TRUE(r.ok) << r.json;
    auto d = json::from_text<save_sync::CloudSaveDetail>(r.json);
    EXPECT_TRUE(d.ok()) << r.json;
    return d.ok() ? *d : save_sync::CloudSaveDetail{};
  }
  // `part` may occur anywhere in the target, query included, so a short part matches longer paths
  // too. Results keep the order of the service's record, which is why tests can take `back()` as
  // the latest request.
  std::vector<pq::testing::RecordedRequest> requests_to(std::string_view method, std::string_view part) {
    std::vector<pq::testing::RecordedRequest> out;
    for (const auto& r : dev.requests())
      if (r.method == method && r.target.find(part) != std::string::npos) out.push_back(r);
    return out;
  }
  // The announced versions (POST ".../versions").
  std::vector<pq::testing::RecordedRequest> uploads() {
    // The substring search also matches paths that go on after "/versions", such as one addressing
    // a single version. Testing the end of the path leaves the announcements alone, one for each
    // version a backup starts.
    std::vector<pq::testing::RecordedRequest> out;
    for (const auto& r : requests_to("POST", "/versions"))
      if (r.path().ends_with("/versions")) out.push_back(r);
    return out;
  }
};

// The ids hold a slash and a question mark on purpose. Sent as they are, "a/b?c" would become two
// path segments and a query; encoded it stays one segment, "a%2Fb%3Fc". No such id exists in the
// service, so the calls are expected to fail, but the request is recorded first and that is what
// gets compared.
TEST_F(CloudSaveCommands, EveryIdTheBackendPathsCarryIsOneEncodedSegment) {
  struct Case {
    const char* command;
    std::string body;
    const char* method;
    const char* target;
  };
  // The colon of a subject is encoded as well, so "pylora:x" turns into "pylora%3Ax". The last
  // case covers a query value instead of a segment: the space becomes "%20" and not a plus sign,
  // and the ampersand becomes "%26" so that it cannot begin another parameter.
  const Case cases[] = {
      {"delete_save_version", R"({"subject":"pylora:x","versionId":"a/b?c"})", "DELETE",
       "/api/cloud-saves/pylora%3Ax/versions/a%2Fb%3Fc"},
      {"get_cloud_save_version_diff", R"({"subject":"pylora:x","versionId":"a/b?c"})", "GET",
       "/api/cloud-saves/pylora%3Ax/versions/a%2Fb%3Fc/diff"},
      {"get_cloud_save_detail", R"({"subject":"a/b?c"})", "GET", "/api/cloud-saves/a%2Fb%3Fc"},
      {"forget_cloud_save_device", R"({"deviceId":"a/b?c"})", "DELETE", "/api/cloud-saves/devices/a%2Fb%3Fc"},
      {"accept_save_share", R"({"shareId":"a/b?c"})", "POST", "/api/cloud-saves/shares/a%2Fb%3Fc/accept"},
      {"decline_save_share", R"({"shareId":"a/b?c"})", "POST", "/api/cloud-saves/shares/a%2Fb%3Fc/decline"},
      {"revoke_save_share", R"({"shareId":"a/b?c"})", "POST", "/api/cloud-saves/shares/a%2Fb%3Fc/revoke"},
      {"claim_save_share", R"({"token":"a/b?c"})", "POST", "/api/cloud-saves/shares/claim/a%2Fb%3Fc"},
      {"list_save_shares", R"({"direction":"a b&c"})", "GET", "/api/cloud-saves/shares?direction=a%20b%26c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The record is shared by the whole table and grows with each case, so the count taken before
    // the call marks where this command's requests can begin.
    const auto before = dev.request_count();
    auto r = call(c.command, c.body);
    EXPECT_FALSE(r.ok) << "the service knows no such id";
    // Background work of the program may send requests meanwhile: the
    // command's own is the one naming the id.
    std::vector<pq::testing::RecordedRequest> own;
    const auto sent = dev.requests();
    // The unencoded "a/b" is searched for too. A command that forgot to encode would then still be
    // found here and fail on the target comparison with both texts shown, instead of looking as if
    // nothing had been sent.
    for (std::size_t i = before; i < sent.size(); ++i)
      if (sent[i].target.find("a%2Fb") != std::string::npos || sent[i].target.find("a%20b") != std::string::npos ||
          sent[i].target.find("a/b") != std::string::npos)
        own.push_back(sent[i]);
    ASSERT_EQ(own.size(), 1u) << "exactly one request";
    EXPECT_EQ(own.front().method, c.method);
    EXPECT_EQ(own.front().target, c.target);
  }
}

TEST_F(CloudSaveCommands, TheMachinesShowThisOneAndOneCanBeForgotten) {
  auto r = call("list_cloud_save_devices");
  ASSERT_TRUE(r.ok) << r.json;
  auto machines = json::from_text<save_sync::CloudSaveMachines>(r.json);
  ASSERT_TRUE(machines.ok()) << r.json;
  ASSERT_EQ(machines->devices.size(), 3u) << "two seeded machines and this one";
  EXPECT_EQ(machines->max_devices, 3u);
  int here = 0;
  // The flag is summed over the list so that two machines both claiming to be this one would fail
  // as surely as none.
  for (const auto& m : machines->devices) here += m.this_device ? 1 : 0;
  EXPECT_EQ(here, 1);
  EXPECT_TRUE(machines->devices.back().this_device);
  const auto address = requests_to("GET", "/cloud-saves/devices?device_address=");
  ASSERT_EQ(address.size(), 1u);

  // This machine was just found at the back of the list, so the front one is a seeded machine.
  // Forgetting it takes the list from three to two without removing the device the application is
  // running on.
  r = call("forget_cloud_save_device", R"({"deviceId":")" + machines->devices.front().id + "\"}");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  r = call("list_cloud_save_devices");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(json::from_text<save_sync::CloudSaveMachines>(r.json)->devices.size(), 2u);
  EXPECT_FALSE(call("forget_cloud_save_device", R"({})").ok) << "deviceId is required";
}

TEST_F(CloudSaveCommands, AShareIsClaimedAcceptedAndOnlyItsOwnersAnswerIt) {
  // Fetches the list anew at each use, so the sizes compared below show what the service holds at
  // that moment: one share before the claim and two after it.
  auto received = [&] {
    auto r = call("list_save_shares", R"({"direction":"received"})");
    EXPECT_TRUE(r.ok) << r.json;
    return json::from_text<std::vector<save_sync::CloudSaveShare>>(r.json).value();
  };
  auto first = received();
  ASSERT_EQ(first.size(), 1u) << "the seeded direct share";
  EXPECT_EQ(first.front().status, "pending");

  // A share made as a link has no recipient until someone claims its token. After the claim `to`
  // names this user, and the share appears in the received list next to the seeded one.
  auto r = call("claim_save_share", R"({"token":"demo-claim-token"})");
  ASSERT_TRUE(r.ok) << r.json;
  auto claimed = json::from_text<save_sync::CloudSaveShare>(r.json).value();
  ASSERT_TRUE(claimed.to);
  EXPECT_EQ(claimed.to->id, user.user_id);
  EXPECT_EQ(received().size(), 2u);

  // Accepting: the version joins this user's cloud save of the title, and
  // the title's row is refreshed from the cloud.
  confirmed(owned(0), {{"slot1.sav", "mine"}});
  r = call("accept_save_share", R"({"shareId":")" + first.front().id + "\"}");
  ASSERT_TRUE(r.ok) << r.json;
  auto accepted = json::from_text<save_sync::CloudSaveDetail>(r.json).value();
  EXPECT_EQ(accepted.subject, owned(0));
  EXPECT_EQ(accepted.versions.size(), 3u) << "two seeded versions and the accepted one";
  ASSERT_TRUE(row(owned(0))->summary);
  EXPECT_EQ(json::from_text<save_sync::CloudSaveSummary>(*row(owned(0))->summary)->versions_kept, 3);

  // The first acceptance settled this share, so a second is a conflict, 409. The next call fails
  // for a different reason: this user received the claimed share and did not send it, so revoking
  // is refused with 403. That refusal leaves the share open, and declining it right afterwards
  // still succeeds.
  r = call("accept_save_share", R"({"shareId":")" + first.front().id + "\"}");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("API error 409"), std::string::npos) << r.json;
  r = call("revoke_save_share", R"({"shareId":")" + claimed.id + "\"}");
  EXPECT_NE(r.json.find("API error 403"), std::string::npos) << r.json;
  r = call("decline_save_share", R"({"shareId":")" + claimed.id + "\"}");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(json::from_text<save_sync::CloudSaveShare>(r.json)->status, "declined");

  // Sharing a version of one's own, directly and as a link.
  const std::string version = accepted.versions.front().id;
  const auto other = dev.users().at(1);
  r = call("share_save_version", R"({"versionId":")" + version + R"(","toUserId":")" + other.user_id + "\"}");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(json::from_text<save_sync::CloudSaveShare>(r.json)->to->id, other.user_id);
  r = call("create_save_share_link", R"({"versionId":")" + version + "\"}");
  ASSERT_TRUE(r.ok) << r.json;
  auto link = json::from_text<save_sync::CloudSaveShareLink>(r.json).value();
  EXPECT_FALSE(link.token.empty());
  EXPECT_FALSE(link.share.to);
  // This part also matches the claim, accept, revoke and decline requests sent earlier, so the
  // link's own request is picked as the last one. Comparing the whole body shows that the
  // recipient field is absent and not merely null.
  const auto posted = requests_to("POST", "/api/cloud-saves/shares");
  EXPECT_EQ(posted.back().body, R"({"version_id":")" + version + "\"}") << "a link names no recipient";
  // Two shares were sent in this test, the direct one and the link. The claimed and accepted ones
  // came from others and do not count in this direction.
  r = call("list_save_shares", R"({"direction":"sent"})");
  EXPECT_EQ(json::from_text<std::vector<save_sync::CloudSaveShare>>(r.json)->size(), 2u);
}

TEST_F(CloudSaveCommands, BackupsFillTheCloudAndTrimmingKeepsTwoVersions) {
  const fs::path folder = confirmed(owned(1), {{"slot1.sav", "one"}});
  // Each round backs up first and writes afterwards. The versions sent are thus "one" and "two",
  // while "three" is left in the folder as an unsent change for `backup_all_saves` to find.
  for (const char* bytes : {"two", "three"}) {
    ASSERT_TRUE(call("backup_save", R"({"subject":")" + owned(1) + "\"}").ok);
    spit(folder / "slot1.sav", bytes);
  }
  // backup_all_saves takes titles never backed up, and errors worth another
  // try; a synced title and a final error are passed over.
  SaveState r = *row(owned(1));
  // The row is changed in place of provoking a real failure. It keeps the base version of the last
  // backup, so the retry adds a third version to the same history.
  r.state = "error";
  r.retryable = true;
  store(r);
  confirmed(owned(3), {{"a.sav", "a"}});
  SaveState final_error = *row(owned(3));
  final_error.state = "error";
  final_error.retryable = false;
  store(final_error);
  const auto before = uploads().size();
  auto all = call("backup_all_saves");
  ASSERT_TRUE(all.ok) << all.json;
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), before + 1) << "only the retryable title";
  // The id is searched without its prefix because the colon is encoded in the target and
  // "pylora:<id>" would not be found there.
  EXPECT_NE(sent.back().target.find(owned(1).substr(7)), std::string::npos);
  EXPECT_EQ(detail(owned(1)).versions_kept, 3);
  // Each version names the machine it came from and when it was made.
  const auto machines = json::from_text<save_sync::CloudSaveMachines>(call("list_cloud_save_devices").json).value();
  std::string this_machine;
  for (const auto& m : machines.devices)
    if (m.this_device) this_machine = m.id;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (const auto& v : detail(owned(1)).versions) {
    SCOPED_TRACE(v.seq);
    ASSERT_TRUE(v.device);
    EXPECT_EQ(v.device->id, this_machine);
    auto made = parse_rfc3339(v.created_at);
    ASSERT_TRUE(made.ok()) << v.created_at;
    // Ten minutes of tolerance either way is enough to tell a real creation time from a zero or
    // wrongly parsed one, without depending on how fast the test runs.
    EXPECT_LT(std::abs(now - made->secs), 600) << v.created_at;
  }
  for (const auto& v : detail(owned(0)).versions) {
    ASSERT_TRUE(v.device) << "the seeded versions come from the seeded machines";
    EXPECT_TRUE(v.device->label == "Living room PC" || v.device->label == "Steam Deck");
  }

  // With cloud saves off a check reads nothing and sends nothing.
  save_sync::save_cloud_saves_flag(harness.app->state<save_sync::SaveSyncState>(), false);
  // The total number of requests cannot be compared, since background work may send some
  // meanwhile. Requests after this mark are therefore counted only if they name the title.
  const auto checked_before = dev.request_count();
  EXPECT_EQ(call("check_save_state", R"({"subject":")" + owned(1) + "\"}").json, "null");
  std::size_t about_it = 0;
  const auto since = dev.requests();
  for (std::size_t i = checked_before; i < since.size(); ++i)
    about_it += since[i].target.find(owned(1).substr(7)) != std::string::npos ? 1 : 0;
  EXPECT_EQ(about_it, 0u);
  save_sync::save_cloud_saves_flag(harness.app->state<save_sync::SaveSyncState>(), true);
  // With it on, a check of a changed folder backs it up.
  spit(folder / "slot1.sav", "four");
  const auto before_check = uploads().size();
  // The command answers null whether or not it did anything, as the check above with the flag off
  // shows. The number of announced versions is what tells the two apart.
  EXPECT_EQ(call("check_save_state", R"({"subject":")" + owned(1) + "\"}").json, "null");
  EXPECT_EQ(uploads().size(), before_check + 1);

  auto usage = call("get_cloud_save_usage");
  ASSERT_TRUE(usage.ok) << usage.json;
  auto used = json::from_text<save_sync::Usage>(usage.json).value();
  EXPECT_EQ(used.plan, "plus") << "the first seeded account is on Plus";
  // By now the title has four versions: "one", "two", "three" and "four". Trimming leaves two, and
  // the usage taken just before serves as the figure that must go down.
  auto trimmed = call("trim_cloud_saves", R"({"subject":")" + owned(1) + "\"}");
  ASSERT_TRUE(trimmed.ok) << trimmed.json;
  EXPECT_LT(json::from_text<save_sync::Usage>(trimmed.json)->used_bytes, used.used_bytes);
  EXPECT_EQ(detail(owned(1)).versions_kept, 2);
  EXPECT_EQ(requests_to("POST", "/cloud-saves/trim").back().body, R"({"subject":")" + owned(1) + "\"}");
  // A null subject is left out of the request altogether, so the service receives an empty object,
  // which asks for a trim that is not limited to one title.
  ASSERT_TRUE(call("trim_cloud_saves", R"({"subject":null})").ok);
  EXPECT_EQ(requests_to("POST", "/cloud-saves/trim").back().body, "{}");
  auto detached = call("get_detached_saves");
  ASSERT_TRUE(detached.ok);
  EXPECT_EQ(detached.json, "[]");

  // A version deleted is gone from the cloud and from the cached summary.
  const auto versions = detail(owned(1)).versions;
  // Versions are listed newest first, so `back()` is the older of the two left after the trim and
  // the head stays in place. The row's summary is checked as well as the cloud, because the
  // command has to refresh the cached copy too.
  ASSERT_TRUE(
      call("delete_save_version", R"({"subject":")" + owned(1) + R"(","versionId":")" + versions.back().id + "\"}").ok);
  EXPECT_EQ(detail(owned(1)).versions_kept, 1);
  EXPECT_EQ(json::from_text<save_sync::CloudSaveSummary>(*row(owned(1))->summary)->versions_kept, 1);
  // The diff of a version against the one before it.
  auto diff = call("get_cloud_save_version_diff",
                   R"({"subject":")" + owned(0) + R"(","versionId":")" + detail(owned(0)).head->id + "\"}");
  ASSERT_TRUE(diff.ok) << diff.json;
  auto d = json::from_text<save_sync::CloudSaveVersionDiff>(diff.json).value();
  ASSERT_EQ(d.modified.size(), 1u);
  EXPECT_EQ(d.modified.front().path, "slot1.sav");
}

// A file system whose times never move: every file shows one old time, so
// the folder's fingerprint is the same before and after a same-size write.
void times_that_never_move(struct ::stat& st) {
  // Both times are pinned because a write moves the change time along with the modification time.
  // Leaving either one real would let the fingerprint notice the write.
  st.st_mtim = {1'600'000'000, 0};
  st.st_ctim = {1'600'000'000, 0};
}

TEST_F(CloudSaveCommands, BackUpNowReadsTheFilesWhateverTheirTimesSay) {
  // The view is set for the whole process and not for one folder, so it has to be in place before
  // the first backup takes its fingerprint and must be cleared again before other tests scan
  // folders.
  save_blocks::detail::set_fingerprint_stat_view(&times_that_never_move);
  const fs::path folder = confirmed(owned(1), {{"slot1.sav", "one"}, {"slot2.sav", "two"}});
  ASSERT_TRUE(call("backup_save", R"({"subject":")" + owned(1) + "\"}").ok);
  ASSERT_TRUE(row(owned(1))->scan_fingerprint) << "the fingerprint can tell: the times are old";
  const auto first = uploads().size();
  // Unchanged: read, and nothing sent.
  ASSERT_TRUE(call("backup_save", R"({"subject":")" + owned(1) + "\"}").ok);
  // Asking for a backup by hand reads the files, but equal contents announce no new version. The
  // count taken here is the baseline for the write that follows.
  EXPECT_EQ(uploads().size(), first);
  // The same size, the same times: only the bytes tell.
  spit(folder / "slot2.sav", "TWO");
  auto r = call("backup_save", R"({"subject":")" + owned(1) + "\"}");
  save_blocks::detail::set_fingerprint_stat_view(nullptr);
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(uploads().size(), first + 1);
  // The folder is hashed here independently of the backup command. Equality with the head's hash
  // shows that the new version holds "TWO" and was not built from remembered hashes of the earlier
  // read.
  auto files = save_blocks::build_version_files(save_blocks::SaveLocation{folder, std::nullopt}, {});
  ASSERT_TRUE(files.ok());
  ASSERT_TRUE(detail(owned(1)).head);
  EXPECT_EQ(detail(owned(1)).head->sha256, save_blocks::files_fingerprint(files->files));
}

// The program ends while a backup's blocks are on their way (the service
// takes them and never answers): what the backup held is freed as the
// program ends (the sanitizer build reports a leak otherwise), and the
// version it announced is never reported complete.
TEST_F(CloudSaveCommands, EndingWhileABackupsBlocksAreOnTheirWayLeavesTheVersionUnfinished) {
  // The counter is held by shared pointer because the callback stays with the service, a fixture
  // member that outlives the locals of this test body. It is atomic since the callback may count
  // while the test is polling.
  auto held = std::make_shared<std::atomic<int>>(0);
  dev.after_handling([this, held](const pq::testing::RecordedRequest& r) {
    // Only the block uploads lose their answer. Other requests, the announcement of the version
    // among them, are answered as usual, so the backup gets as far as sending blocks and stops
    // there.
    if (r.method != "PUT" || !r.path().starts_with("/blobs/")) return;
    dev.lose_answer(r.path(), "silence");
    ++*held;
  });
  confirmed(owned(1), {{"slot1.sav", "one"}, {"slot2.sav", "two"}, {"slot3.sav", "three"}});
  // Two seconds replace the usual twenty, because this call cannot finish and would merely use up
  // the whole limit.
  const auto r = harness.call("backup_save", R"({"subject":")" + owned(1) + "\"}", std::chrono::seconds(2));
  EXPECT_FALSE(r.ok) << "the backup waits for its blocks: " << r.json;
  for (int i = 0; i < 500 && held->load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(held->load(), 0) << "a block went out";
  ASSERT_EQ(uploads().size(), 1u) << "the version was announced";
  // Completion may be reported only once the blocks are acknowledged. With their answers withheld
  // no such request may exist, otherwise the cloud would list a version whose contents might be
  // missing.
  EXPECT_TRUE(requests_to("POST", "/complete").empty());
  // The application ends with the test, the uploads still in flight.
}

TEST_F(CloudSaveCommands, MultiSaveOffDropsTheWorldsHistoriesThenBacksUp) {
  const std::string worlds = owned(2);
  const fs::path folder = confirmed(worlds, {{"Northlands/level.dat", "here"}, {"Isle/level.dat", "here"}});
  SaveState r = *row(worlds);
  // The row gets the cloud's summary and a conflict on one world, so there is per-world state on
  // this device for the command to clear. With a blank row the check on `units` further down would
  // pass without proving anything.
  r.summary = json::to_text(save_sync::summary_of_detail(detail(worlds)));
  save_sync::mark_unit_conflict(r, save_sync::world_unit("Isle"));
  store(r);

  // Turning it on drops nothing; a title without a row is only patched.
  auto on = call("set_save_multi_save", R"({"subject":")" + owned(6) + R"(","multiSave":true})");
  ASSERT_TRUE(on.ok) << on.json;
  EXPECT_EQ(requests_to("PATCH", "/cloud-saves/").back().body, R"({"multi_save":true})");
  EXPECT_FALSE(row(owned(6)));
  auto off = call("set_save_multi_save", R"({"subject":")" + worlds + R"(","multiSave":false})");
  ASSERT_TRUE(off.ok) << off.json;
  // Bodies are compared as text, so the order of the keys counts. Turning the setting off adds
  // `drop_worlds`, which the request for turning it on does not carry.
  EXPECT_EQ(requests_to("PATCH", "/cloud-saves/").back().body, R"({"drop_worlds":true,"multi_save":false})");
  const auto after = *row(worlds);
  // An absent value and an empty object both mean that no world has state of its own, so either is
  // accepted.
  EXPECT_FALSE(after.units.has_value() && after.units != "{}") << *after.units;
  const auto cloud = detail(worlds);
  ASSERT_TRUE(cloud.head);
  EXPECT_EQ(cloud.units.size(), 1u) << "only the whole-folder history is left";
  EXPECT_EQ(after.state, "synced") << after.message.value_or("");
  // Being synced is not enough: the base must be the cloud's current head, or the next backup
  // would start from an outdated version and could look like a conflict.
  EXPECT_EQ(after.base_version_id, cloud.head->id) << "the backup went up over the head";
  (void)folder;

  auto exclude = call("set_save_player_exclude", R"({"subject":")" + worlds + R"(","patterns":["*.bak","logs/"]})");
  ASSERT_TRUE(exclude.ok) << exclude.json;
  EXPECT_EQ(requests_to("PATCH", "/cloud-saves/").back().body, R"({"player_exclude":["*.bak","logs/"]})");
  EXPECT_EQ(json::from_text<save_sync::CloudSaveSummary>(*row(worlds)->summary)->player_exclude,
            (std::vector<std::string>{"*.bak", "logs/"}));
}

TEST_F(CloudSaveCommands, FoldersAreSetConfirmedAndListedOnlyInsideTheSaveFolder) {
  const std::string subject = owned(1);
  const fs::path folder = home.path() / "picked";
  spit(folder / "slot.sav", "x");
  spit(folder / "saves" / "autosave" / "a.sav", "yy");
  fs::create_directories(home.path() / "outside");
  // By its name the link lies inside the save folder, but it leads outside. Its case below fails
  // unless the path is resolved before it is compared with the folder; a check of the text alone
  // would let it through.
  fs::create_symlink(home.path() / "outside", folder / "link");

  auto& watch = harness.app->state<save_sync::SaveWatch>();
  // Nothing is watched before the first folder is set. Checking this beforehand makes the later
  // `armed()` a result of `set_save_path`.
  EXPECT_FALSE(watch.armed());
  auto set = call("set_save_path", R"({"subject":")" + subject + R"(","path":")" + folder.string() + "\"}");
  ASSERT_TRUE(set.ok) << set.json;
  EXPECT_EQ(row(subject)->detection, "confirmed");
  EXPECT_EQ(row(subject)->save_path, folder.string());
  EXPECT_TRUE(watch.armed()) << "the new folder is watched";
  auto file =
      call("set_save_path", R"({"subject":")" + subject + R"(","path":")" + (folder / "slot.sav").string() + "\"}");
  EXPECT_EQ(json::from_text<std::string>(file.json).value_or(""),
            (folder / "slot.sav").string() + " is not a folder on this device.");

  struct Sub {
    const char* sub;
    std::optional<std::string> error;
  };
  // Leading and trailing slashes are tolerated and the rest is read relative to the save folder. A
  // parent step, a drive path and a link leading out all get the same message.
  for (const Sub& c :
       {Sub{"/saves/autosave/", std::nullopt}, Sub{"../outside", "That folder is not inside the save folder."},
        Sub{"C:/Windows", "That folder is not inside the save folder."},
        Sub{"link", "That folder is not inside the save folder."}}) {
    SCOPED_TRACE(c.sub);
    const std::string body = R"({"path":")" + folder.string() + R"(","sub":")" + c.sub + "\"}";
    if (c.error) {
      EXPECT_EQ(failure("scan_save_folder", body), *c.error);
      continue;
    }
    auto r = call("scan_save_folder", body);
    ASSERT_TRUE(r.ok) << r.json;
    auto listing = json::from_text<game_folders::SaveFolderListing>(r.json).value();
    ASSERT_EQ(listing.entries.size(), 1u);
    // The path is given from the save folder and not from the listed subfolder, so the answer is
    // "saves/autosave/a.sav" and not "a.sav".
    EXPECT_EQ(listing.entries.front().relative, "saves/autosave/a.sav");
  }

  // A proposed folder: an unknown answer, "no" and "yes".
  const fs::path proposed = home.path() / "proposed";
  spit(proposed / "s.sav", "p");
  SaveState r;
  r.subject = owned(4);
  r.state = "candidate";
  r.detection = "candidate";
  r.candidate_path = proposed.string();
  r.path_level = 3;
  store(r);
  auto confirm = [&](const char* answer) {
    return call("confirm_save_path", R"({"subject":")" + owned(4) + R"(","answer":")" + answer + "\"}");
  };
  // Answers are matched exactly, capitals included. The rejected call changes nothing, and the
  // valid answers below still find the proposal waiting.
  EXPECT_EQ(failure("confirm_save_path", R"({"subject":")" + owned(4) + R"(","answer":"Yes"})"),
            "Unknown answer 'Yes'.");
  EXPECT_EQ(confirm("elsewhere").json, "null");
  ASSERT_EQ(confirm("yes").json, "null");
  EXPECT_EQ(row(owned(4))->save_path, proposed.string());
  EXPECT_EQ(row(owned(4))->detection, "confirmed");
  EXPECT_EQ(row(owned(4))->path_level, 3);
  // `r` still holds the proposal as it was before "yes", so storing it again brings the question
  // back and the same folder can be refused this time.
  r.detection = "candidate";
  store(r);
  ASSERT_EQ(confirm("no").json, "null");
  EXPECT_EQ(row(owned(4))->detection, "observing");
  // A refused folder is remembered as a JSON list in text form. The title goes back to being
  // observed, and the level that belonged to the refused proposal is dropped with it.
  EXPECT_EQ(row(owned(4))->rejected_paths, "[\"" + proposed.string() + "\"]");
  EXPECT_FALSE(row(owned(4))->path_level);
  EXPECT_EQ(failure("confirm_save_path", R"({"subject":"pylora:none","answer":"yes"})"),
            "This title is not set up for cloud saves yet.");
  std::vector<std::string> signals;
  for (const auto& req : requests_to("POST", "/cloud-saves/observations"))
    if (auto body = json::from_text<save_sync::ObserveRequest>(req.body); body.ok())
      for (const auto& o : body->observations) signals.push_back(o.signal);
  // The first signal comes from `set_save_path`, the second from "yes" and the third from "no".
  // The failed calls, the unknown answer and "elsewhere" add none, so the exact list also proves
  // their silence.
  EXPECT_EQ(signals, (std::vector<std::string>{"confirmed", "confirmed", "rejected"}));

  // The save-state folder may not overlap the battery save folder.
  dialogs->answer_next({platform::DialogAnswer::Kind::Path, (folder / "saves").string()});
  EXPECT_EQ(failure("pick_save_state_path", R"({"subject":")" + subject + "\"}"),
            "That folder is the battery save folder or overlaps it. Pick the folder the emulator keeps its save "
            "states in.");
  EXPECT_EQ(failure("set_cloud_save_excluded", R"({"subject":")" + subject + R"(","excluded":true})"),
            "Only games from another launcher can be left out of cloud saves.");
  EXPECT_EQ(call("list_save_path_candidates", R"({"subject":"steam:1"})").json, "[]");
  EXPECT_TRUE(call("list_save_path_candidates", R"({"subject":")" + subject + "\"}").ok);
}

TEST_F(CloudSaveCommands, RestoresAndConflictsKeepTheSideAskedFor) {
  const std::string s = owned(0);
  const auto cloud = detail(s);
  ASSERT_TRUE(cloud.head);
  // The list runs from newest to oldest, so the last entry is the first version. Restoring it must
  // bring back the contents marked "version 1" and not those of the head.
  const std::string older = cloud.versions.back().id;

  // A restore that would move files aside waits for the user's word.
  const fs::path folder = confirmed(s, {{"slot1.sav", "mine"}});
  SaveState r = *row(s);
  // The flag says that a restore here would move the player's files aside. Without confirmation
  // the command answers with a question and the folder keeps its one file; the same call with
  // confirmation replaces the contents.
  r.restore_safe = false;
  store(r);
  auto restore = [&](const std::string& version, bool confirmed) {
    return call("restore_save_version", R"({"subject":")" + s + R"(","versionId":")" + version + R"(","confirmed":)" +
                                            (confirmed ? "true" : "false") + "}");
  };
  EXPECT_EQ(json::from_text<std::string>(restore(older, false).json).value_or(""),
            "Everything in this folder would be moved aside. Confirm the restore to continue.");
  EXPECT_EQ(tree(folder), (Files{{"slot1.sav", "mine"}}));
  ASSERT_EQ(restore(older, true).json, "null");
  EXPECT_EQ(tree(folder), (Files{{"settings.ini", "volume=7\n"}, {"slot1.sav", "seeded save, version 1"}}));

  // "local" uploads this device's save, which "cloud" then brings back over
  // another; "both" keeps the cloud's beside the folder and uploads the local.
  struct Case {
    const char* keep;
    bool local_goes_up;
    bool kept_copy;
  };
  // The order of the cases matters. "local" makes "mine, local" the cloud's head, and "cloud" then
  // expects exactly those bytes in the folder. As "cloud" uploads nothing, the head is still the
  // same when "both" sets it aside as a copy.
  for (const Case& c : {Case{"local", true, false}, Case{"cloud", false, true}, Case{"both", true, true}}) {
    SCOPED_TRACE(c.keep);
    // `confirmed` does not empty the folder, so files left by the previous round have to go first.
    // The new row also has no base version, which sets this device's save against the cloud's
    // again.
    fs::remove_all(folder);
    const fs::path f = confirmed(s, {{"slot1.sav", std::string("mine, ") + c.keep}});
    // Copies of earlier rounds are cleared so that the name checked below is the plain one, the
    // folder's name followed by ".cloud-" and the version's number.
    for (const auto& e : fs::directory_iterator(folder.parent_path()))
      if (e.path().filename().string().starts_with(folder.filename().string() + ".cloud-")) fs::remove_all(e.path());
    // Taken before the conflict is settled: "both" uploads the local save and so makes a new head,
    // while the copy is named after the head it was taken from.
    const auto head = detail(s).head;
    auto settled =
        call("resolve_save_conflict", R"({"subject":")" + s + R"(","keep":")" + c.keep + R"(","confirmed":true})");
    ASSERT_TRUE(settled.ok) << settled.json;
    auto answer = json::from_text<save_sync::ConflictResolution>(settled.json).value();
    const Files local{{"slot1.sav", std::string("mine, ") + c.keep}};
    if (c.local_goes_up) {
      EXPECT_EQ(tree(f), local);
      EXPECT_EQ(detail(s).head->sha256, row(s)->local_sha256);
    } else {
      EXPECT_EQ(tree(f), (Files{{"slot1.sav", "mine, local"}})) << "the cloud's head is in place";
    }
    // "cloud" keeps a copy as well, here of the local files it replaces, but only its presence is
    // checked. Name and contents are compared for "both", where the copy holds the cloud's side.
    EXPECT_EQ(answer.kept_copy_path.has_value(), c.kept_copy);
    if (c.kept_copy && c.local_goes_up) {
      EXPECT_EQ(*answer.kept_copy_path, f.string() + ".cloud-" + std::to_string(head->seq));
      EXPECT_EQ(tree(*answer.kept_copy_path), (Files{{"slot1.sav", "mine, local"}}));
    }
  }
  EXPECT_EQ(failure("resolve_save_conflict", R"({"subject":")" + s + R"(","keep":"Local","confirmed":false})"),
            "Unknown conflict resolution 'Local'.");

  // A cloud save without a version has nothing to restore.
  ASSERT_TRUE(call("set_save_player_exclude", R"({"subject":")" + owned(5) + R"(","patterns":[]})").ok);
  confirmed(owned(5), {{"a", "b"}});
  EXPECT_EQ(failure("resolve_save_conflict", R"({"subject":")" + owned(5) + R"(","keep":"cloud","confirmed":true})"),
            "There is no cloud version to restore for this title.");
  EXPECT_EQ(call("cancel_backup", R"({"subject":")" + s + "\"}").json, "null") << "nothing runs: nothing to stop";
}

TEST_F(CloudSaveCommands, PerUnitConflictsRestoreEachWorldFromItsOwnHead) {
  const std::string worlds = owned(2);
  const fs::path folder = confirmed(worlds, {{"Northlands/level.dat", "here"}, {"Isle/level.dat", "here"}}, true);
  SaveState r = *row(worlds);
  // Both worlds are in conflict, and the call below names neither, so one answer has to settle the
  // two together.
  for (const char* name : {"Northlands", "Isle"}) save_sync::mark_unit_conflict(r, save_sync::world_unit(name));
  store(r);
  auto settled = call("resolve_save_conflict", R"({"subject":")" + worlds + R"(","keep":"cloud","confirmed":true})");
  ASSERT_TRUE(settled.ok) << settled.json;
  // The texts differ by world, "day 4" and "day 9", so a restore that took a single head for the
  // whole title would fail on at least one of them.
  EXPECT_EQ(tree(folder / "Isle"), (Files{{"level.dat", "isle, day 4"}}));
  EXPECT_EQ(tree(folder / "Northlands"), (Files{{"level.dat", "northlands, day 9"}}));
}

TEST_F(CloudSaveCommands, TheSaveReportNamesTheGameAndItsFolder) {
  // The owned list is cached by a library refresh.
  ASSERT_TRUE(call("refresh_library_items", R"({"cloudSaves":false})").ok);
  confirmed(owned(0), {{"a", "b"}});
  auto report = call("build_save_report", R"({"subject":")" + owned(0) + "\"}");
  ASSERT_TRUE(report.ok) << report.json;
  auto fields = json::from_text<save_sync::ReportFields>(report.json).value();
  EXPECT_TRUE(fields.game_id.starts_with("pylora:")) << fields.game_id;
  EXPECT_EQ(fields.source, "pylora");
  EXPECT_EQ(fields.detection, "confirmed");
  EXPECT_EQ(fields.os, "windows");

  // A game from another launcher has two names: the key "steam:620" built from source and launcher
  // id, and the subject "external:r1" built from the service's id in `remote`. The report is asked
  // for by the second and must show the first.
  save_sync::MirrorEntry e;
  e.source = records::LibrarySource::Steam;
  e.external_id = "620";
  e.key = save_sync::mirror_key(e.source, e.external_id);
  e.title = "Portal A/B";
  e.remote = save_sync::ExternalGame{};
  e.remote->id = "r1";
  e.remote->source = e.source;
  e.remote->external_id = "620";
  e.remote->title = e.title;
  ASSERT_TRUE(save_sync::store_mirror_entry(cache(), e).ok());
  confirmed("external:r1", {{"a", "b"}});
  auto url = call("build_save_report_url", R"({"subject":"external:r1"})");
  ASSERT_TRUE(url.ok) << url.json;
  const std::string text = json::from_text<std::string>(url.json).value();
  EXPECT_TRUE(text.starts_with("https://github.com/kolvat/pylora-quenfel/issues/new?template=save-problem.yml&"))
      << text;
  // The title has brackets, spaces and a slash, all of which must be encoded inside the query. An
  // unencoded ampersand or hash in a game's name would cut the form's fields short.
  EXPECT_NE(text.find("title=%5Bsave%5D%20Portal%20A%2FB"), std::string::npos) << text;
  EXPECT_NE(text.find("game_id=steam%3A620"), std::string::npos) << text;

  // Without a subject the report is a general one and leaves the game blank. A subject that is
  // given but has no row is an error instead, as the next call shows.
  auto none = call("build_save_report", R"({"subject":null})");
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(json::from_text<save_sync::ReportFields>(none.json)->game_id, "");
  EXPECT_EQ(failure("build_save_report", R"({"subject":"steam:1"})"), "This title is not set up for cloud saves yet.");
  EXPECT_EQ(failure("set_save_sync_anyway", R"({"subject":"pylora:none","enabled":true})"),
            "This title is not set up for cloud saves yet.");
  ASSERT_TRUE(call("set_save_sync_anyway", R"({"subject":")" + owned(0) + R"(","enabled":true})").ok);
  EXPECT_TRUE(row(owned(0))->sync_anyway);
}

// An emulated game played with RetroArch: the program's own rules split its
// loose files by the catalogue's slots for that emulator, ".srm" the battery
// save and ".state<n>" the state of slot n, each backed up on its own.
TEST_F(CloudSaveCommands, AnEmulatorTitleBacksUpOneVersionPerCatalogueSlot) {
  save_sync::MirrorEntry e;
  e.source = records::LibrarySource::Emulator;
  e.external_id = "courier";
  e.key = save_sync::mirror_key(e.source, e.external_id);
  e.title = "Star Courier";
  // The emulator's kind is set on the local entry here and on its remote counterpart below, so
  // both describe the same RetroArch game whose slots decide how the folder is split.
  e.emulator_kind = "retroarch";
  e.remote = save_sync::ExternalGame{};
  e.remote->id = "srv-courier";
  e.remote->source = e.source;
  e.remote->external_id = e.external_id;
  e.remote->title = e.title;
  e.remote->emulator_kind = "retroarch";
  ASSERT_TRUE(save_sync::store_mirror_entry(cache(), e).ok());
  const std::string subject = "external:srv-courier";
  const fs::path folder = confirmed(subject,
                                    {{"Star Courier.srm", "battery"},
                                     {"Star Courier.state1", "slot one"},
                                     {"Star Courier.state2", "slot two"},
                                     {"notes.txt", "no slot"}},
                                    true);
  // Counts versions by unit key. A slot uploaded twice shows as 2, so one comparison covers both
  // which units exist and how often each went up.
  auto units = [&] {
    std::map<std::string, int> out;
    for (const auto& v : detail(subject).versions) ++out[v.unit_key];
    return out;
  };
  auto r = call("backup_save", R"({"subject":")" + subject + "\"}");
  ASSERT_TRUE(r.ok) << r.json;
  // Four files give four units: ".srm" becomes "battery", ".state1" becomes "state-1" and
  // ".state2" becomes "state-2". The text file fits no slot and goes into "files", so it is backed
  // up too.
  EXPECT_EQ(units(), (std::map<std::string, int>{{"battery", 1}, {"files", 1}, {"state-1", 1}, {"state-2", 1}}));

  // Only the changed slot uploads again.
  spit(folder / "Star Courier.state2", "slot two, later");
  r = call("backup_save", R"({"subject":")" + subject + "\"}");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(units(), (std::map<std::string, int>{{"battery", 1}, {"files", 1}, {"state-1", 1}, {"state-2", 2}}));
}

// The demonstration's seed: the first owned game's save folder in the
// service's prefix is proposed, and its first backup meets the cloud's
// different save.
TEST_F(CloudSaveCommands, TheSeededGameGetsAProposedFolderAndAConflictOnceConfirmed) {
  // Set before the refresh, since that is when folders are searched for. The scope ends with the
  // test, so the prefix does not reach the other ones.
  ScopedEnv prefix{"WINEPREFIX", pq::testing::dev_wine_prefix(dev).string()};
  auto refreshed = call("refresh_library_items", R"({"cloudSaves":true})");
  ASSERT_TRUE(refreshed.ok) << refreshed.json;
  auto proposed = row(owned(0));
  ASSERT_TRUE(proposed);
  EXPECT_EQ(proposed->detection, "candidate");
  ASSERT_TRUE(proposed->candidate_path);
  EXPECT_NE(proposed->candidate_path->find("Saved Games"), std::string::npos) << *proposed->candidate_path;
  ASSERT_EQ(call("confirm_save_path", R"({"subject":")" + owned(0) + R"(","answer":"yes"})").json, "null");
  bool conflict = false;
  // Confirming answers before the backup it starts has finished, so the row is polled, for about
  // ten seconds at most. The loop ends as soon as the conflict shows, and the failure text gives
  // the state reached instead.
  for (int i = 0; i < 1000 && !conflict; ++i) {
    conflict = row(owned(0))->state == "conflict";
    if (!conflict) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(conflict) << row(owned(0))->state << " " << row(owned(0))->message.value_or("");
}

// A Windows game a native Steam runs through Proton keeps its saves in its
// own prefix: the scan proposes that folder, and once confirmed it is backed
// up with a template of that prefix.
TEST_F(CloudSaveCommands, AProtonGamesSaveInItsOwnPrefixIsProposedAndBackedUp) {
  const fs::path steam = home.path() / "Steam";  // <XDG data>/Steam
  // The number and the folder name tie the layout together: "620" names the manifest and the
  // prefix folder under "compatdata", and "Lantern Road" is the install folder created under
  // "common". Change one and the others have to follow.
  spit(steam / "steamapps" / "appmanifest_620.acf",
       "\"AppState\"\n{\n\t\"appid\"\t\"620\"\n\t\"name\"\t\"Lantern Road\"\n\t\"installdir\"\t\"Lantern Road\"\n}\n");
  fs::create_directories(steam / "steamapps" / "common" / "Lantern Road");
  const fs::path pfx = steam / "steamapps" / "compatdata" / "620" / "pfx";
  fs::create_directories(pfx / "dosdevices");
  // The drive link is relative, as in a real prefix, and is made before its target exists, which a
  // symbolic link allows. The save folder created below brings "drive_c" into being.
  fs::create_directory_symlink("../drive_c", pfx / "dosdevices" / "c:");
  const fs::path saves = pfx / "drive_c" / "users" / "steamuser" / "Documents" / "My Games" / "Lantern Road";
  fs::create_directories(saves);
  spit(saves / "slot1.sav", "chapter two");

  auto scanned = call("scan_library", R"({"sources":["steam"],"cloudSaves":true,"emulators":false})");
  ASSERT_TRUE(scanned.ok) << scanned.json;
  std::optional<save_sync::MirrorEntry> game;
  // The game is looked up by its launcher key, because its subject contains an id that the service
  // hands out during the scan and that the test cannot know beforehand.
  for (auto& e : save_sync::load_mirror_entries(cache()))
    if (e.key == "steam:620") game = e;
  ASSERT_TRUE(game && game->remote) << scanned.json;
  EXPECT_EQ(game->prefix, pfx.string());
  const std::string subject = "external:" + game->remote->id;
  auto proposed = row(subject);
  ASSERT_TRUE(proposed);
  EXPECT_EQ(proposed->candidate_path, saves.string());

  ASSERT_EQ(call("confirm_save_path", R"({"subject":")" + subject + R"(","answer":"yes"})").json, "null");
  auto r = call("backup_save", R"({"subject":")" + subject + "\"}");
  ASSERT_TRUE(r.ok) << r.json;
  // The version names its folder inside the game's prefix, so another
  // device puts it back in that game's own prefix there.
  const auto versions = detail(subject).versions;
  ASSERT_FALSE(versions.empty());
  // The part up to and including the user's "Documents" folder is replaced by a placeholder, and
  // the rest, "My Games/Lantern Road", is kept. The user name "steamuser" and this machine's path
  // stay out of the version.
  EXPECT_EQ(versions.front().root_template, "<winDocuments>/My Games/Lantern Road");
}

}  // namespace
}  // namespace pq
