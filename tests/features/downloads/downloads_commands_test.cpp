// The download commands called the way the web interface calls them, on the
// assembled application, against a fake backend that also serves the chunks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zstd.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "api/backend.hpp"
#include "api/endpoint.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "core/fs.hpp"
#include "core/uuid.hpp"
#include "downloads/chunks.hpp"
#include "downloads/events.hpp"
#include "downloads/files.hpp"
#include "downloads/records.hpp"
#include "downloads/verify.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "json/codec.hpp"
#include "support/process_app.hpp"

namespace pq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using downloads::DownloadJobStatus;
using downloads::DownloadProgressEvent;
using testing::FakeReply;
using testing::RecordedRequest;

// The fake clock and the signed-in session are both built from this one instant, so the session's
// age does not depend on when the tests run.
constexpr std::int64_t kNow = 1'700'000'000;

// One assembled application serves the whole suite, so job records, delivered events and the
// request log carry over from test to test. Isolation comes from a new game name for each test:
// checks have to filter by job or game id, or compare counts taken before and after a step.
struct DownloadCommands : ::testing::Test {
  static pq::testing::AssembledApp* harness;
  static FakeClock clock;
  // Bound when each fixture object is built. That works because gtest runs SetUpTestSuite before
  // it constructs the first fixture, so harness is already set.
  testing::FakeBackend& server = harness->backend;

  static void SetUpTestSuite() {
    // The application is kept for the life of the process. If the suite is set up again, as with a
    // repeated gtest run, the guard keeps the one already running.
    if (harness) return;
    harness = pq::testing::new_process_app();
    pq::testing::AssembledApp::Options options;
    // The fake backend exists before the application starts, so its origin can be passed in as a
    // start option.
    options.sign_in_origin = harness->backend.origin();
    options.clock = &clock;
    harness->start(std::move(options));
  }
  void SetUp() override {
    harness->auth->backend().set_base(server.origin() + "/api");
    harness->sign_in(pq::testing::AssembledApp::live_session("u1", kNow));
    // The handler captures this fixture object, which lives for one test only; TearDown has to
    // remove it before the object goes.
    server.set_handler([this](const RecordedRequest& r) { return answer(r); });
    // Each test installs its own game.
    game = "game-" + std::to_string(++counter);
    // The counter is raised before use, so the first test gets game-1 and own-game-1, and its job
    // id is game-1:b1.
    owned = "own-" + game;
    // The default build holds 17 + 4 = 21 content bytes, the figure the integrity check of a clean
    // install reports later.
    serve_build("b1", {{"a.bin", "alpha alpha alpha"}, {"b.bin", "beta"}});
  }
  // Waits about 4 seconds at the least (200 polls of 20 ms) before giving up. Only a job listed as
  // downloading holds it up; a paused one does not.
  void TearDown() override {
    // Nothing keeps running into the next test.
    for (int i = 0; i < 200 && running(); ++i) std::this_thread::sleep_for(20ms);
    server.set_handler(nullptr);
  }

  // Replaces the manifest but only adds to the store, so chunks of a build served earlier in the
  // same test can still be fetched. The lock is the one answer takes, so a request sees either the
  // old manifest or the new one, never half of each.
  void serve_build(std::string build, std::vector<std::pair<std::string, std::string>> files) {
    std::lock_guard lock(mu);
    manifest = downloads::ManifestResponse{std::move(build), 0, std::nullopt, {}};
    for (auto& [path, content] : files) {
      // The buffer starts at zstd's worst-case size and is then cut to the length the compressor
      // returned. For contents this short the compressed form can be longer than the text, because
      // of the frame's own header.
      std::string stored(ZSTD_compressBound(content.size()), '\0');
      stored.resize(ZSTD_compress(stored.data(), stored.size(), content.data(), content.size(), 1));
      // The hash of the compressed bytes names the chunk in the store and in its URL. The hash of
      // the plain content goes into the manifest beside it, so both forms can be checked.
      const std::string h = downloads::sha256_hex(stored);
      store[h] = stored;
      // Each file is exactly one chunk. Tests rely on this when they read the number of chunk
      // requests as the number of files fetched.
      manifest.files.push_back({path,
                                content.size(),
                                {downloads::ManifestChunk{downloads::ManifestChunkObject{
                                    h, downloads::sha256_hex(content), content.size(), stored.size(), "zstd"}}}});
      manifest.total_bytes += content.size();
    }
  }

  // Routes on the path without its query, so a target request matches with or without
  // "?platform=windows". It reads game, owned and manifest anew for each request, which lets a
  // test switch game or build midway. Whatever matches no route gets a 404.
  FakeReply answer(const RecordedRequest& r) {
    std::lock_guard lock(mu);
    const std::string p = r.path();
    if (p == "/api/downloads/games/" + game + "/target")
      return FakeReply::json(200, R"({"owned_game_id":")" + owned + R"(","game_id":")" + game +
                                      R"(","action":"install","target_build":{"id":")" + manifest.build_id +
                                      R"(","total_bytes":)" + std::to_string(manifest.total_bytes) + "}}");
    // Only the current build id matches; a request for a build that serve_build has since replaced
    // by another id falls through to the 404.
    if (p == "/api/downloads/builds/" + manifest.build_id + "/manifest")
      return FakeReply::json(200, json::to_text(manifest));
    if (p == "/api/downloads/builds/" + manifest.build_id + "/chunk-urls") {
      auto body = json::from_text<downloads::ChunkUrlsBody>(r.body);
      downloads::ChunkUrlsResponse out;
      // The URLs lead back to this same server, so chunk downloads land in its request log and can
      // be counted. A hash that is not in the store still gets a URL here and fails with 404 when
      // fetched.
      for (const auto& h : body->hashes) out.urls.push_back({h, server.origin() + "/chunks/" + h});
      return FakeReply::json(200, json::to_text(out));
    }
    if (p.starts_with("/chunks/")) {
      // Drops the 8 characters of "/chunks/", leaving the hash that is the store's key.
      auto it = store.find(p.substr(8));
      if (it == store.end()) return FakeReply::text(404, "");
      FakeReply reply = FakeReply::text(200, it->second, "application/octet-stream");
      // Only chunk replies are slowed. Target, manifest and URL requests are answered at once, so
      // a test that sets a delay holds the job in its fetching phase.
      reply.delay = chunk_delay;
      return reply;
    }
    if (p == "/api/library/me/games/" + owned + "/install")
      return FakeReply::json(200, R"({"id":"x","installed":true})");
    return FakeReply::text(404, "");
  }

  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return harness->call(command, body, 10s);
  }
  // Searches the text of the whole list, so a downloading job of any game counts. The search
  // string has no spaces and therefore depends on the compact form of the answer.
  bool running() {
    auto r = call("list_downloads");
    return r.json.find(R"("status":"downloading")") != std::string::npos;
  }
  // Worked out at each call from the current game and build. After a test changes game, id() names
  // the new job and no longer the earlier one.
  std::string id() const { return game + ":" + manifest.build_id; }
  // The bracket after "T " closes the raw string and is not part of the title, which reads "T
  // game-1" for game-1.
  std::string start_body() const { return R"({"gameId":")" + game + R"(","title":"T )" + game + R"(","cover":"c"})"; }
  // Meant for a job that is expected to exist: a refused lookup is recorded as a test failure,
  // with the answer's text.
  DownloadProgressEvent progress(const std::string& job) {
    auto r = call("get_download_progress", R"({"id":")" + job + R"("})");
    EXPECT_TRUE(r.ok) << r.json;
    return *json::from_text<DownloadProgressEvent>(r.json);
  }
  // A cancelled job: the page was told it ended cancelled, and it is listed
  // nowhere any more, not even after its task has had time to stop.
  void expect_cancelled_and_gone(const std::string& job) {
    // Events wait on the loop until it runs, so it is drained before the delivered list is read.
    // Each matching event overwrites last, which leaves the final status the page was told. If no
    // event came, last stays empty and the comparison fails.
    harness->loop.run_pending();
    std::optional<DownloadJobStatus> last;
    for (const auto& d : harness->windows.delivered()) {
      if (d.event != "download-progress") continue;
      auto ev = json::from_text<DownloadProgressEvent>(d.payload_json);
      if (ev.ok() && ev->id == job) last = ev->status;
    }
    EXPECT_EQ(last, DownloadJobStatus::Cancelled);
    // Longer than the chunk delays of the tests that call this, at most 300 ms, so a task that
    // wrote its record back after the cancel would be caught by the lookups below.
    std::this_thread::sleep_for(1s);
    auto r = call("get_download_progress", R"({"id":")" + job + R"("})");
    EXPECT_FALSE(r.ok) << r.json;
    EXPECT_NE(r.json.find("Download not found"), std::string::npos) << r.json;
    EXPECT_EQ(call("list_downloads").json.find(job), std::string::npos);
    auto saved = read_file(harness->dir.path() / "downloads" / "downloads.json");
    // A jobs file that does not exist passes too, since it cannot list the job.
    EXPECT_TRUE(!saved.ok() || saved->find(job) == std::string::npos);
  }
  // The folder name is the job id with its colon replaced, such as game-1_b1 for game-1:b1.
  fs::path staging(const std::string& job) const { return *downloads::staging_folder(harness->dir.path(), job); }
  // Polls for at least 10 seconds (500 times 20 ms). A job that ends in another status is not
  // noticed early: the wait runs out, a failure is recorded and the last record seen is returned,
  // so the calling test goes on.
  DownloadProgressEvent wait_for(const std::string& job, DownloadJobStatus status) {
    DownloadProgressEvent last;
    for (int i = 0; i < 500; ++i) {
      last = progress(job);
      if (last.status == status) return last;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "never reached the status: " << json::to_text(last);
    return last;
  }

  // Taken by answer and by the code that changes manifest or store, because requests arrive while
  // the test body is running.
  std::mutex mu;
  std::string game, owned;
  downloads::ManifestResponse manifest;
  std::map<std::string, std::string> store;
  std::chrono::milliseconds chunk_delay{0};
  // Static because gtest builds a new fixture object for each test; a plain member would give
  // every test the same game name.
  static int counter;
};

pq::testing::AssembledApp* DownloadCommands::harness = nullptr;
FakeClock DownloadCommands::clock{UtcTime{kNow, 0}};
int DownloadCommands::counter = 0;

TEST_F(DownloadCommands, InstallFolderChoice) {
  const fs::path app_data = harness->dir.path();
  // The expected answer is a JSON string made by adding quotes, which holds as long as the path
  // has no character that JSON must escape.
  const std::string def = "\"" + (app_data / "library").string() + "\"";
  EXPECT_EQ(call("get_default_install_directory").json, def);
  EXPECT_EQ(call("get_download_install_directory").json, def);

  const fs::path chosen = app_data / "chosen games";
  // The blanks around the path must be trimmed: the folder created and the one reported afterwards
  // are both without them.
  auto set = call("set_download_install_directory", R"({"path":"  )" + chosen.string() + R"(  "})");
  ASSERT_TRUE(set.ok) << set.json;
  EXPECT_EQ(set.json, "null");
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_EQ(call("get_download_install_directory").json, "\"" + chosen.string() + "\"");
  EXPECT_EQ(call("get_default_install_directory").json, def);

  // A path that names a regular file cannot become the install folder. The refusal must leave the
  // earlier choice in force.
  std::ofstream(app_data / "a-file") << "x";
  auto refused = call("set_download_install_directory", R"({"path":")" + (app_data / "a-file").string() + R"("})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(call("get_download_install_directory").json, "\"" + chosen.string() + "\"");

  // Blank, null and absent all mean going back to the default. The folder is chosen again before
  // each body, or the second and third passes would find the default already in place and prove
  // nothing.
  for (const std::string body : {R"({"path":"   "})", R"({"path":null})", "{}"}) {
    ASSERT_TRUE(call("set_download_install_directory", R"({"path":")" + chosen.string() + R"("})").ok);
    EXPECT_TRUE(call("set_download_install_directory", body).ok) << body;
    EXPECT_EQ(call("get_download_install_directory").json, def) << body;
  }
}

TEST_F(DownloadCommands, UnknownJobs) {
  auto listed = call("list_downloads");
  ASSERT_TRUE(listed.ok) << listed.json;
  EXPECT_TRUE(fs::is_directory(harness->dir.path() / "downloads" / "staging"));
  EXPECT_TRUE(fs::is_directory(harness->dir.path() / "library"));
  // These two need a job to act on, so an unknown id is an error. Pause and cancel below succeed
  // on the same id, as there is nothing left to stop.
  for (const std::string command : {"get_download_progress", "resume_download"}) {
    auto r = call(command, R"({"id":"nobody:1"})");
    EXPECT_FALSE(r.ok) << command;
    EXPECT_NE(r.json.find("Download not found"), std::string::npos) << r.json;
  }
  for (const std::string command : {"pause_download", "cancel_download"}) {
    auto r = call(command, R"({"id":"nobody:1"})");
    EXPECT_TRUE(r.ok) << command;
    EXPECT_EQ(r.json, "null");
  }
}

TEST_F(DownloadCommands, StartInstallsAndClearRemovesFinishedJobs) {
  auto started = call("start_game_download", start_body());
  ASSERT_TRUE(started.ok) << started.json;
  auto first = *json::from_text<DownloadProgressEvent>(started.json);
  EXPECT_EQ(first.id, id());
  // The start answers while the job is still downloading; the install itself is then followed by
  // polling.
  EXPECT_EQ(first.status, DownloadJobStatus::Downloading);
  auto done = wait_for(id(), DownloadJobStatus::Completed);
  EXPECT_EQ(done.downloaded_bytes, done.total_bytes);
  EXPECT_EQ(*read_file(harness->dir.path() / "library" / game / "a.bin"), "alpha alpha alpha");

  // The same record in the list and on its own, with no current speed.
  auto list = call("list_downloads");
  // Compares serialized text, so it needs a job whose numbers have stopped changing, such as this
  // completed one.
  EXPECT_NE(list.json.find(json::to_text(progress(id()))), std::string::npos);

  ASSERT_EQ(call("clear_completed_downloads").json, "null");
  EXPECT_FALSE(call("get_download_progress", R"({"id":")" + id() + R"("})").ok);
}

TEST_F(DownloadCommands, PauseResumeAndCancelSteerTheRunningTask) {
  // Slow chunks keep the job unfinished past the 100 ms sleep below, so the pause reaches a
  // running task.
  chunk_delay = 300ms;
  serve_build("b1", {{"1.bin", "one"}, {"2.bin", "two"}, {"3.bin", "three"}, {"4.bin", "four"}});
  ASSERT_TRUE(call("start_game_download", start_body()).ok);
  std::this_thread::sleep_for(100ms);  // the task has planned and is fetching
  ASSERT_EQ(call("pause_download", R"({"id":")" + id() + R"("})").json, "null");
  EXPECT_EQ(progress(id()).status, DownloadJobStatus::Paused);
  // More than twice the chunk delay, so chunks already requested have time to arrive; the job must
  // stay paused even then.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(progress(id()).status, DownloadJobStatus::Paused);  // waits, does not finish
  ASSERT_EQ(call("resume_download", R"({"id":")" + id() + R"("})").json, "null");
  chunk_delay = 0ms;
  wait_for(id(), DownloadJobStatus::Completed);

  // A paused job then cancelled: its task wakes and ends as cancelled.
  ++counter;
  // The build stays b1, but the new game name makes this a different job from the completed one.
  // Raising the shared counter also keeps the next test from reusing the name.
  game = "game-" + std::to_string(counter);
  chunk_delay = 300ms;
  ASSERT_TRUE(call("start_game_download", start_body()).ok);
  std::this_thread::sleep_for(100ms);
  call("pause_download", R"({"id":")" + id() + R"("})");
  call("cancel_download", R"({"id":")" + id() + R"("})");
  expect_cancelled_and_gone(id());
  // The manifest's last file stands for the install here: it must not appear after the cancel, and
  // the staged chunks must be gone as well.
  EXPECT_FALSE(fs::exists(harness->dir.path() / "library" / game / "4.bin"));
  EXPECT_FALSE(fs::exists(staging(id())));
}

// A cancel while chunks are being fetched stops them; the job ends cancelled,
// not failed with the stopped chunks' text.
TEST_F(DownloadCommands, ACancelWhileChunksAreFetchedEndsTheJobCancelled) {
  chunk_delay = 300ms;
  // More files than chunks in flight: the task is still starting downloads
  // when the cancel comes.
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 1; i <= 12; ++i) files.emplace_back(std::to_string(i) + ".bin", "file " + std::to_string(i));
  serve_build("b1", files);
  ASSERT_TRUE(call("start_game_download", start_body()).ok);
  std::this_thread::sleep_for(100ms);  // the task is fetching
  ASSERT_EQ(call("cancel_download", R"({"id":")" + id() + R"("})").json, "null");
  expect_cancelled_and_gone(id());
  EXPECT_FALSE(fs::exists(harness->dir.path() / "library" / game / "12.bin"));
}

// A cancel takes back the space the download took: the chunks it had staged
// go, and a later start fetches the game again from the first chunk.
TEST_F(DownloadCommands, ACancelRemovesTheJobAndWhatItHadStaged) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 1; i <= 12; ++i) files.emplace_back(std::to_string(i) + ".bin", "file " + std::to_string(i));
  serve_build("b1", files);
  // A compromise: chunks arrive soon enough to be seen in staging, yet twelve of them take long
  // enough for the cancel to find the job unfinished.
  chunk_delay = 150ms;
  ASSERT_TRUE(call("start_game_download", start_body()).ok);
  auto staged = [&] {
    std::error_code ec;
    return fs::is_directory(staging(id()), ec) && !fs::is_empty(staging(id()), ec);
  };
  // Waits for real evidence on disk instead of a fixed time, since the checks after the cancel
  // would mean nothing if no chunk had been staged.
  for (int i = 0; i < 300 && !staged(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(staged()) << "no chunk was staged";
  ASSERT_EQ(call("cancel_download", R"({"id":")" + id() + R"("})").json, "null");
  // Checked without waiting: the staging folder must be out of the way by the time the cancel
  // answers. The "removing" folder below may empty later, so that one is polled for.
  EXPECT_FALSE(fs::exists(staging(id())));
  expect_cancelled_and_gone(id());
  // What was set aside is emptied too.
  const fs::path removing = harness->dir.path() / "downloads" / "removing";
  auto left = [&] {
    std::error_code ec;
    return fs::exists(removing, ec) && !fs::is_empty(removing, ec);
  };
  for (int i = 0; i < 300 && left(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(left());

  // Started again, it lists as new and completes with every file.
  chunk_delay = 0ms;
  auto again = call("start_game_download", start_body());
  ASSERT_TRUE(again.ok) << again.json;
  // Zero shows that nothing from the cancelled run is counted towards the new one.
  EXPECT_EQ(json::from_text<DownloadProgressEvent>(again.json)->downloaded_bytes, 0u);
  wait_for(id(), DownloadJobStatus::Completed);
  EXPECT_EQ(*read_file(harness->dir.path() / "library" / game / "12.bin"), "file 12");

  // A cancel of a job no task runs for (a finished one) removes it all the same.
  ASSERT_EQ(call("cancel_download", R"({"id":")" + id() + R"("})").json, "null");
  EXPECT_FALSE(call("get_download_progress", R"({"id":")" + id() + R"("})").ok);
  // Cancelling a finished job drops its record only; the installed game stays on disk.
  EXPECT_EQ(*read_file(harness->dir.path() / "library" / game / "12.bin"), "file 12");
}

TEST_F(DownloadCommands, AStartOverAPausedJobReplacesItsTask) {
  chunk_delay = 200ms;
  serve_build("b1", {{"1.bin", "one"}, {"2.bin", "two"}, {"3.bin", "three"}});
  ASSERT_TRUE(call("start_game_download", start_body()).ok);
  call("pause_download", R"({"id":")" + id() + R"("})");
  // Game and build are the same, so both runs share one job id. Whatever the older task still
  // reports must not reach the record that now belongs to the newer run.
  ASSERT_TRUE(call("start_game_download", start_body()).ok);
  auto done = wait_for(id(), DownloadJobStatus::Completed);
  EXPECT_FALSE(done.error.has_value());
  // The replaced task is stopped and writes nothing over the new run.
  std::this_thread::sleep_for(800ms);
  // The sleep before this is four times the chunk delay, time for a late write by the replaced
  // task to show.
  EXPECT_EQ(progress(id()).status, DownloadJobStatus::Completed);
  EXPECT_EQ(*read_file(harness->dir.path() / "library" / game / "3.bin"), "three");
}

TEST_F(DownloadCommands, ACancelledRunNeverOverwritesTheNextStart) {
  chunk_delay = 400ms;
  serve_build("b1", {{"1.bin", "one"}, {"2.bin", "two"}});
  ASSERT_TRUE(call("start_game_download", start_body()).ok);
  std::this_thread::sleep_for(100ms);  // the first chunk is in flight
  call("cancel_download", R"({"id":")" + id() + R"("})");
  // Started straight after the cancel, with no wait, so the first run's 400 ms chunk can still be
  // on its way when the second run begins under the same id.
  ASSERT_TRUE(call("start_game_download", start_body()).ok);
  chunk_delay = 0ms;
  wait_for(id(), DownloadJobStatus::Completed);
  // Twice the original delay, so the old chunk's reply has come in before the final look at the
  // status.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(progress(id()).status, DownloadJobStatus::Completed);
}

// The "verify-progress" payloads the page received for one game.
std::vector<downloads::VerifyProgressEvent> verify_events(const std::string& game) {
  // Drains the loop first, so events already queued are counted. Filtering by game is needed
  // because the delivered list also holds those of earlier tests.
  DownloadCommands::harness->loop.run_pending();
  std::vector<downloads::VerifyProgressEvent> out;
  for (const auto& d : DownloadCommands::harness->windows.delivered()) {
    if (d.event != "verify-progress") continue;
    auto ev = json::from_text<downloads::VerifyProgressEvent>(d.payload_json);
    if (ev.ok() && ev->game_id == game) out.push_back(*ev);
  }
  return out;
}

// Matches the start of the full target, query included, over the whole log. Callers compare with
// an earlier count unless the path contains a game name of their own.
std::size_t requests_to(testing::FakeBackend& server, const std::string& path_start) {
  std::size_t n = 0;
  for (const auto& r : server.requests())
    if (r.target.starts_with(path_start)) ++n;
  return n;
}

// Three of the ten files pass: good, sizeless and nested/deep. Five fail: corrupt, long, short,
// wrong-size and the ".." path. Two are missing: gone and folder.
TEST_F(DownloadCommands, VerifyCountsEveryFileByWhatIsOnDisk) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"good.bin", "good bytes"},     {"corrupt.bin", "corrupt me"}, {"gone.bin", "never written"},
      {"long.bin", "one too many"},   {"short.bin", "one too few"},  {"folder.bin", "a folder here"},
      {"sizeless.bin", "no size"},    {"nested/deep.bin", "deep"},   {"wrong-size.bin", "size is off"},
      {"../escape.bin", "outside it"}};
  serve_build("b1", files);
  {
    std::lock_guard lock(mu);
    for (auto& f : manifest.files) {
      if (f.path == "sizeless.bin") f.size = 0;  // only the chunks and the file's end decide
      // The bytes on disk are right (11 of them) but the manifest now says 16, so the declared
      // size alone must fail the file.
      if (f.path == "wrong-size.bin") f.size += 5;
    }
  }
  const fs::path library = harness->dir.path() / "library";
  const fs::path folder = library / game;
  fs::create_directories(folder / "nested");
  // A folder standing where a file belongs counts as missing, not as failed.
  fs::create_directories(folder / "folder.bin");
  for (const auto& [path, content] : files) {
    std::string on_disk = content;
    // Same length, last byte changed, so only the hash can tell it from the good file.
    if (path == "corrupt.bin") on_disk.back() = 'E';
    if (path == "long.bin") on_disk += "!";
    if (path == "short.bin") on_disk.pop_back();
    if (path == "gone.bin" || path == "folder.bin") continue;
    // The file a ".." path names holds the right bytes: it must still fail.
    std::ofstream(path == "../escape.bin" ? library / "escape.bin" : folder / path, std::ios::binary) << on_disk;
  }
  // No install ran in this test. The state file alone tells the check that build b1 is expected
  // here.
  ASSERT_TRUE(downloads::write_install_state(folder, {"b1", {}}).ok());
  const std::size_t targets_before = requests_to(server, "/api/downloads/games/");

  auto r = call("verify_game_integrity", R"({"gameId":")" + game + R"("})");
  ASSERT_TRUE(r.ok) << r.json;
  // 10 + 7 + 4 = 21: only files that pass add to bytes_checked.
  const std::uint64_t good_bytes = std::string("good bytes").size() + std::string("no size").size() + 4;
  EXPECT_EQ(r.json,
            R"({"ok":false,"checked":10,"failed":5,"missing":2,"bytes_checked":)" + std::to_string(good_bytes) + "}");
  // The state names the build: no target request.
  EXPECT_EQ(requests_to(server, "/api/downloads/games/"), targets_before);

  // One event before each file with the count so far, and a last one.
  auto seen = verify_events(game);
  // Ten files give eleven events: numbers 0 to 9 name the file about to be read, in manifest
  // order, and the last has 10 of 10 and an empty path.
  ASSERT_EQ(seen.size(), files.size() + 1);
  for (std::size_t k = 0; k < files.size(); ++k) {
    EXPECT_EQ(seen[k].checked, k);
    EXPECT_EQ(seen[k].total, files.size());
    EXPECT_EQ(seen[k].current_path, files[k].first);
  }
  EXPECT_EQ(seen.back(), (downloads::VerifyProgressEvent{game, 10, 10, ""}));
}

TEST_F(DownloadCommands, VerifyAnInstalledGameAndChooseItsBuild) {
  ASSERT_TRUE(call("start_game_download", start_body()).ok);
  wait_for(id(), DownloadJobStatus::Completed);
  const fs::path folder = harness->dir.path() / "library" / game;
  const std::string clean = R"({"ok":true,"checked":2,"failed":0,"missing":0,"bytes_checked":21})";
  const std::string body = R"({"gameId":")" + game + R"("})";
  const std::string target = "/api/downloads/games/" + game + "/target";

  EXPECT_EQ(call("verify_game_integrity", body).json, clean);
  EXPECT_EQ(requests_to(server, target), 1u);  // the start's, none for the check

  // Without a recorded build (no state file, or an empty build id) the check
  // asks which build to expect, for the platform "windows".
  for (const bool empty_id : {false, true}) {
    // The first pass deletes the state file; the second writes one whose build id is empty. Both
    // must lead to one more target request.
    SCOPED_TRACE(empty_id);
    if (empty_id)
      ASSERT_TRUE(downloads::write_install_state(folder, {"", {}}).ok());
    else
      fs::remove(folder / ".pylora-install-state.json");
    const std::size_t before = requests_to(server, target);
    EXPECT_EQ(call("verify_game_integrity", body).json, clean);
    EXPECT_EQ(requests_to(server, target), before + 1);
    // On the first pass this is 2, the start's request and the check's, so the start must have
    // sent the same platform query.
    EXPECT_EQ(requests_to(server, target + "?platform=windows"), before + 1);
  }

  // A game with no folder: refused before any request.
  const std::size_t before = server.request_count();
  auto none = call("verify_game_integrity", R"({"gameId":"not-installed"})");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.json, json::to_text(std::string("No install folder found for this game at ") +
                                     (harness->dir.path() / "library" / "not-installed").string() + "."));
  EXPECT_EQ(server.request_count(), before);
}

// A failed check is the repair's first half: the damaged and missing files
// leave the install's record, so the next install of the game fetches those
// again, and only those.
TEST_F(DownloadCommands, AnInstallAfterAFailedCheckRepairsTheDamagedFiles) {
  serve_build("b1", {{"a.bin", "alpha alpha alpha"}, {"b.bin", "beta"}, {"c.bin", "gamma"}});
  ASSERT_TRUE(call("start_game_download", start_body()).ok);
  wait_for(id(), DownloadJobStatus::Completed);
  const fs::path folder = harness->dir.path() / "library" / game;
  // Same length with one letter changed, so this counts as failed, while the removed c.bin counts
  // as missing.
  std::ofstream(folder / "a.bin", std::ios::binary) << "alpha alpha alphA";
  fs::remove(folder / "c.bin");
  const std::string body = R"({"gameId":")" + game + R"("})";
  auto failed = call("verify_game_integrity", body);
  ASSERT_TRUE(failed.ok) << failed.json;
  EXPECT_NE(failed.json.find(R"("ok":false,"checked":3,"failed":1,"missing":1)"), std::string::npos) << failed.json;

  const std::size_t chunks_before = requests_to(server, "/chunks/");
  ASSERT_TRUE(call("start_game_download", start_body()).ok);
  auto done = wait_for(id(), DownloadJobStatus::Completed);
  ASSERT_FALSE(done.error.has_value()) << done.error.value_or("");
  // With one chunk per file, two more requests mean a.bin and c.bin were fetched and the intact
  // b.bin was left alone.
  EXPECT_EQ(requests_to(server, "/chunks/"), chunks_before + 2);
  // A file that cannot be opened reads as empty text and so fails the comparison.
  auto read = [&](const char* name) {
    std::ifstream in(folder / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read("a.bin"), "alpha alpha alpha");
  EXPECT_EQ(read("c.bin"), "gamma");
  // Position 1 is right after the opening brace: the match must be the answer's first member.
  EXPECT_EQ(call("verify_game_integrity", body).json.find(R"("ok":true)"), 1u);
}

TEST_F(DownloadCommands, VerifyIsRefusedWhileAnInstallOfTheGameRuns) {
  chunk_delay = 300ms;
  serve_build("b1", {{"1.bin", "one"}, {"2.bin", "two"}});
  ASSERT_TRUE(call("start_game_download", start_body()).ok);
  std::this_thread::sleep_for(100ms);
  call("pause_download", R"({"id":")" + id() + R"("})");
  const std::string body = R"({"gameId":")" + game + R"("})";
  auto refused = call("verify_game_integrity", body);
  EXPECT_FALSE(refused.ok);
  // The paused download holds the game: the answer says so.
  EXPECT_EQ(refused.json, json::to_text(std::string(downloads::kGameDownloadPaused)));
  // The refusal has to come before the check reports its first file.
  EXPECT_TRUE(verify_events(game).empty());

  // Once the task has ended the check runs (the files are not there yet).
  chunk_delay = 0ms;
  call("cancel_download", R"({"id":")" + id() + R"("})");
  fw::InvokeResponse r;
  // The cancelled task may still hold the game for a moment, so the check is retried for about 5
  // seconds.
  for (int i = 0; i < 100; ++i) {
    r = call("verify_game_integrity", body);
    if (r.ok) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(r.ok) << r.json;
  // The two kinds of ok differ: r.ok says the command ran, while "ok":false inside the answer says
  // the files did not pass.
  EXPECT_NE(r.json.find(R"("ok":false,"checked":2)"), std::string::npos) << r.json;
}

// A game running from its install folder keeps its files: they are neither
// checked nor updated under it (as they are not uninstalled), until it ends.
TEST_F(DownloadCommands, ARunningGamesFilesAreNeitherCheckedNorUpdated) {
  ASSERT_TRUE(call("start_game_download", start_body()).ok);
  wait_for(id(), DownloadJobStatus::Completed);
  const fs::path folder = harness->dir.path() / "library" / game;
  const fs::path program = folder / "game-program";
  // A copy of sleep inside the install folder gives a real process whose program file belongs to
  // the game.
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  // The test process has other threads, so between fork and exec the child may only make
  // async-signal-safe calls. It goes straight to execl, or leaves through _exit if that fails.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(program.c_str(), "game-program", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Running once its program is the copy in the folder.
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    // Until exec has happened this link still names the test program, and the application would
    // not see a game running from the folder.
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program) break;
    std::this_thread::sleep_for(10ms);
  }
  const std::string body = R"({"gameId":")" + game + R"("})";
  const struct {
    const char* command;
    std::string payload;
    std::string_view refusal;
  } cases[] = {{"verify_game_integrity", body, downloads::kCloseTheGameToVerify},
               {"start_game_download", start_body(), downloads::kCloseTheGameToUpdate}};
  const std::size_t chunks_before = requests_to(server, "/chunks/");
  for (const auto& c : cases) {
    auto refused = call(c.command, c.payload);
    EXPECT_FALSE(refused.ok) << c.command;
    EXPECT_EQ(refused.json, json::to_text(std::string(c.refusal))) << c.command;
  }
  EXPECT_TRUE(verify_events(game).empty()) << "no file was read";
  EXPECT_EQ(requests_to(server, "/chunks/"), chunks_before) << "no file was fetched";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The child was killed and also reaped by waitpid, so no process entry remains that could still
  // count as the running game.
  EXPECT_TRUE(call("verify_game_integrity", body).ok) << "closed, its files are checked";
}

TEST_F(DownloadCommands, AFinishedInstallShowsInTheCachedLibraryAndOnThisPc) {
  // The library was read before the install: its cached row says not installed.
  game = "aaaaaaaa-aaaa-4aaa-8aaa-00000000000" + std::to_string(counter % 10);
  // The cache records take parsed UUIDs, which names like game-7 are not. The counter's last digit
  // keeps the text at UUID length: 12 gives an id ending in 2.
  owned = "11111111-1111-4111-8111-11111111111" + std::to_string(counter % 10);
  records::OwnedGameShort entry;
  entry.id = *parse_uuid(owned);
  entry.game.id = *parse_uuid(game);
  entry.game.title = "Fresh Install";
  // Opens the cache of u1, the user SetUp signs in, so the row written here is the one the install
  // is expected to update.
  auto cache = cache_db::prepare_local_cache(harness->dir.path(), "u1");
  ASSERT_TRUE(cache.ok()) << cache.error();
  ASSERT_TRUE(cache_db::replace_owned_games(*cache, {entry}).ok());
  auto cached_installed = [&] {
    auto list = cache_db::load_owned_games_list(*cache);
    return list.ok() && list->size() == 1 && list->front().installed;
  };
  auto listed_on_this_pc = [&] {
    auto r = call("get_local_storage");
    EXPECT_TRUE(r.ok) << r.json;
    return r.json.find(R"("key":"pylora:)" + owned + "\"") != std::string::npos;
  };
  // The game must be absent first, or finding it after the install would prove nothing.
  ASSERT_FALSE(listed_on_this_pc());
  harness->loop.run_pending();
  // Events queued so far were just delivered, so those past this position came after the install
  // was started.
  const std::size_t events_before = harness->windows.delivered().size();

  ASSERT_TRUE(call("start_game_download", start_body()).ok);
  wait_for(id(), DownloadJobStatus::Completed);
  // The rest of the launcher hears of the install right after its completion
  // is recorded.
  for (int i = 0; i < 200 && !cached_installed(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(cached_installed());
  EXPECT_TRUE(listed_on_this_pc());
  // The open storage view is told to read again (the hook tells it just after
  // the cache is patched, on the job's own thread).
  auto told = [&] {
    harness->loop.run_pending();
    auto delivered = harness->windows.delivered();
    return std::any_of(delivered.begin() + static_cast<std::ptrdiff_t>(events_before), delivered.end(),
                       [](const auto& d) { return d.event == "local-storage-changed"; });
  };
  for (int i = 0; i < 200 && !told(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(told());
}

}  // namespace
}  // namespace pq
