// Install jobs end to end: a build served by a loopback fake backend (target,
// manifest, chunk addresses, install mark) with its chunks on the same
// loopback server, installed into real folders.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "api/backend.hpp"
#include "api/endpoint.hpp"
#include "api/session_access.hpp"
#include "core/clock.hpp"
#include "core/fs.hpp"
#include "downloads/chunks.hpp"
#include "downloads/files.hpp"
#include "downloads/install_job.hpp"
#include "downloads/install_staging.hpp"
#include "downloads/manager.hpp"
#include "downloads/staging_removal.hpp"
#include "downloads/verify.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/scripted_session.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"
#include "support/recording_events.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"
#include "tls_peer.hpp"

namespace pq::downloads {
namespace {

namespace fs = std::filesystem;
using pq::testing::FakeBackend;
using pq::testing::FakeReply;
using pq::testing::RecordedRequest;
using namespace std::chrono_literals;

std::string zstd_of(std::string_view raw) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 1));
  return out;
}

// A build: files cut into chunks of at most `chunk` bytes, zstd-compressed.
struct Build {
  std::string id;
  std::map<std::string, std::string> files;  // path -> content
  std::vector<std::string> order;            // manifest order
  std::size_t chunk = 8;

  ManifestResponse manifest(std::map<std::string, std::string>& store) const {
    ManifestResponse m{id, 0, std::nullopt, {}};
    for (const auto& path : order) {
      const std::string& content = files.at(path);
      ManifestFile f{path, content.size(), {}};
      for (std::size_t at = 0; at < content.size(); at += chunk) {
        std::string raw = content.substr(at, chunk);
        std::string stored = zstd_of(raw);
        store[sha256_hex(stored)] = stored;
        f.chunks.push_back(
            ManifestChunk{ManifestChunkObject{sha256_hex(stored), sha256_hex(raw), raw.size(), stored.size(), "zstd"}});
      }
      m.total_bytes += content.size();
      m.files.push_back(std::move(f));
    }
    return m;
  }
};

class Installs : public ::testing::Test {
 protected:
  Installs() {
    session.backend().set_base(backend.origin() + "/api");
    backend.set_handler([this](const RecordedRequest& r) { return answer(r); });
  }

 public:
  // The backend names `build` as the target of game "g1".
  void serve(const Build& build, std::string action = "install") {
    std::lock_guard lock(mu);
    manifest = build.manifest(store);
    target = TargetResponse{"own-1", "g1", std::move(action), TargetBuild{build.id, manifest.total_bytes}};
  }

  FakeReply answer(const RecordedRequest& r) {
    std::lock_guard lock(mu);
    if (network_down) {
      FakeReply cut = FakeReply::text(200, "");
      cut.action = FakeReply::Action::Reset;
      return cut;
    }
    const std::string path = r.path();
    if (r.method == "GET" && path == "/api/downloads/games/g1/target") {
      // The network goes right after the download has started.
      if (cut_after_target) network_down = true;
      return FakeReply::json(200, json::to_text(target));
    }
    if (r.method == "GET" && path == "/api/downloads/builds/" + manifest.build_id + "/manifest")
      return FakeReply::json(200, manifest_text ? *manifest_text : json::to_text(manifest));
    if (r.method == "POST" && path == "/api/downloads/builds/" + manifest.build_id + "/chunk-urls") {
      auto body = json::from_text<ChunkUrlsBody>(r.body);
      url_batches.push_back(body->hashes.size());
      if (failing_url_batch && url_batches.size() == *failing_url_batch)
        return FakeReply::text(500, "busy").after(url_batch_delay);
      ChunkUrlsResponse out;
      for (const auto& h : body->hashes)
        if (!withheld.count(h))
          out.urls.push_back(ChunkUrlEntry{h, chunk_url ? *chunk_url : backend.origin() + "/chunks/" + h});
      return FakeReply::json(200, json::to_text(out));
    }
    if (r.method == "GET" && path.starts_with("/chunks/")) {
      const std::string h = path.substr(8);
      ++fetches[h];
      arrivals.push_back(h);
      if (cut_in_chunk) {
        // The connection breaks in the middle of a chunk, and stays down.
        network_down = true;
        FakeReply half = FakeReply::text(200, std::string(64, 'x'), "application/octet-stream");
        half.action = FakeReply::Action::CloseMidBody;
        half.cut_after = 8;
        return half;
      }
      if (auto special = chunk_replies.find(h); special != chunk_replies.end()) return special->second;
      auto it = store.find(h);
      if (it == store.end()) return FakeReply::text(404, "");
      return FakeReply::text(200, it->second, "application/octet-stream").after(chunk_delay);
    }
    if (r.method == "POST" && path == "/api/library/me/games/own-1/install") {
      marks.push_back(r.body);
      return FakeReply::json(200, R"({"id":"own-1","installed":true})");
    }
    return FakeReply::text(404, "");
  }

  std::string job_id() const { return "g1:" + target.target_build.id; }

  DownloadProgressEvent start() {
    auto r = pq::testing::run_task(runtime, manager->start_game_download(features, "g1", "Game One", "cover.png"));
    EXPECT_TRUE(r.ok()) << r.error();
    return *r;
  }

  // Waits until the job reaches a final status (or the time runs out).
  DownloadProgressEvent finish(const std::string& id, std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    DownloadProgressEvent last;
    while (std::chrono::steady_clock::now() < until) {
      auto r = pq::testing::run_task(runtime, manager->get_download_progress(features, id));
      if (r.ok()) {
        last = *r;
        bool running = pq::testing::run_task(runtime, manager->has_running_jobs());
        if (!running && !is_active(last.status)) return last;
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "job did not finish: " << json::to_text(last);
    return last;
  }

  fs::path install_dir() const { return dir.path() / "library" / "g1"; }
  fs::path staging_dir() const { return dir.path() / "downloads" / "staging" / ("g1_" + target.target_build.id); }
  std::string installed(const std::string& path) const { return *read_file(install_dir() / path); }

  rt::Runtime runtime;
  FakeBackend backend;
  pq::testing::TempDir dir;
  testing::ScriptedSession session{"token-1", "user-1"};
  pq::testing::RecordingEvents events;
  SystemClock clock;
  Features features = std::make_shared<api::FeatureContext>(api::FeatureContext{session, events, clock, dir.path()});
  std::shared_ptr<DownloadManager> manager = std::make_shared<DownloadManager>(ChunkFetchLimits{2000ms, 1s, 1 << 20});

  std::mutex mu;
  ManifestResponse manifest;
  std::optional<std::string> manifest_text;
  TargetResponse target;
  std::map<std::string, std::string> store;
  std::map<std::string, int> fetches;
  std::vector<std::string> arrivals;  // chunk requests in the order they came
  std::chrono::milliseconds chunk_delay{0};
  std::set<std::string> withheld;
  std::map<std::string, FakeReply> chunk_replies;
  std::optional<std::string> chunk_url;
  std::vector<std::string> marks;
  std::vector<std::size_t> url_batches;          // hashes asked for, per chunk-URL request
  std::optional<std::size_t> failing_url_batch;  // the request (1 = first) answered 500
  std::chrono::milliseconds url_batch_delay{0};
  // Every request, to the backend and to the chunks, is cut with a reset.
  bool network_down = false;
  bool cut_after_target = false;
  bool cut_in_chunk = false;
};

Build game_v1() {
  Build b{"b1", {}, {}, 8};
  b.files = {{"game.exe", "MZ executable bytes, long enough for chunks"},
             {"data/a.pak", "shared-8shared-8 tail of a"},
             {"data/b.pak", "shared-8 and b's own bytes"}};
  b.order = {"game.exe", "data/a.pak", "data/b.pak"};
  return b;
}

TEST_F(Installs, FreshInstallWritesEveryFileAndCompletes) {
  Build b = game_v1();
  serve(b);
  auto first = start();
  EXPECT_EQ(first.status, DownloadJobStatus::Downloading);
  EXPECT_EQ(first.downloaded_bytes, 0u);
  EXPECT_EQ(first.total_bytes, manifest.total_bytes);

  auto done = finish(job_id());
  ASSERT_EQ(done.status, DownloadJobStatus::Completed) << done.error.value_or("");
  EXPECT_EQ(done.downloaded_bytes, done.total_bytes);
  for (const auto& [path, content] : b.files) EXPECT_EQ(installed(path), content) << path;
  // "shared-8" occurs three times in two files and is fetched once.
  const std::string shared = sha256_hex(zstd_of("shared-8"));
  EXPECT_EQ(fetches[shared], 1);
  for (const auto& [h, n] : fetches) EXPECT_EQ(n, 1) << h;

  auto state = read_install_state_file(install_dir());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->build_id, "b1");
  EXPECT_EQ(state->files.size(), 3u);
  for (const auto& f : manifest.files) EXPECT_EQ(state->files.at(f.path), chunk_list_digest(*resolve_chunks(f.chunks)));
  for (const auto& f : manifest.files) EXPECT_TRUE(verify_installed_file(install_dir() / f.path, f).ok()) << f.path;
  EXPECT_FALSE(fs::exists(staging_dir()));
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0], R"({"build_id":"b1"})");

  auto saved = load_persisted_jobs(dir.path());
  ASSERT_EQ(saved.count(job_id()), 1u);
  EXPECT_EQ(saved.at(job_id()).status, DownloadJobStatus::Completed);
  // Every event names the job; the last one is the completion with speed 0.
  auto seen = events.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen.back().find(R"("status":"completed")"), std::string::npos);
  EXPECT_NE(seen.back().find(R"("current_speed_bps":0.0)"), std::string::npos);
}

TEST_F(Installs, RestartFetchesOnlyWhatIsNotStagedAndRefetchesABadChunk) {
  Build b = game_v1();
  serve(b);
  // What an earlier, cancelled run left behind: two good staged chunks and
  // one whose content no longer matches its name.
  fs::create_directories(staging_dir());
  std::vector<std::string> hashes;
  for (const auto& f : manifest.files)
    for (const auto& c : f.chunks) hashes.push_back(std::get<ManifestChunkObject>(c.value).hash);
  const std::string good1 = hashes[0], good2 = hashes[1], bad = hashes[2];
  for (const auto& h : {good1, good2}) std::ofstream(staging_dir() / h, std::ios::binary) << store.at(h);
  std::ofstream(staging_dir() / bad, std::ios::binary) << "not the chunk";

  auto first = start();
  auto done = finish(job_id());
  ASSERT_EQ(done.status, DownloadJobStatus::Completed) << done.error.value_or("");
  EXPECT_EQ(fetches.count(good1), 0u);
  EXPECT_EQ(fetches.count(good2), 0u);
  EXPECT_EQ(fetches[bad], 1);
  for (const auto& [path, content] : b.files) EXPECT_EQ(installed(path), content) << path;
  // The first record after the plan counts the two staged chunks as present.
  bool started_above_zero = false;
  for (const auto& e : events.seen())
    if (e.find(R"("status":"downloading")") != std::string::npos &&
        e.find(R"("downloaded_bytes":16,)") != std::string::npos)
      started_above_zero = true;
  EXPECT_TRUE(started_above_zero);
}

TEST_F(Installs, UpdateRewritesOnlyTheChangedFile) {
  Build b = game_v1();
  serve(b);
  start();
  ASSERT_EQ(finish(job_id()).status, DownloadJobStatus::Completed);
  const auto exe_time = fs::last_write_time(install_dir() / "game.exe");
  const auto a_time = fs::last_write_time(install_dir() / "data/a.pak");
  std::this_thread::sleep_for(20ms);
  fetches.clear();

  Build v2 = b;
  v2.id = "b2";
  v2.files["data/b.pak"] = "b changed in the update!";
  serve(v2, "update");
  auto first = start();
  EXPECT_EQ(first.status, DownloadJobStatus::Updating);
  EXPECT_TRUE(first.is_update);
  auto done = finish("g1:b2");
  ASSERT_EQ(done.status, DownloadJobStatus::Completed) << done.error.value_or("");
  EXPECT_EQ(installed("data/b.pak"), "b changed in the update!");
  EXPECT_EQ(fs::last_write_time(install_dir() / "game.exe"), exe_time);
  EXPECT_EQ(fs::last_write_time(install_dir() / "data/a.pak"), a_time);
  for (const auto& [h, n] : fetches) {
    EXPECT_EQ(n, 1);
    bool in_b = false;
    for (const auto& c : manifest.files[2].chunks) in_b |= std::get<ManifestChunkObject>(c.value).hash == h;
    EXPECT_TRUE(in_b) << "fetched a chunk of an unchanged file";
  }
  EXPECT_EQ(read_install_state(install_dir()), "b2");
}

TEST_F(Installs, AnInstallStaysWhereItWentWhenTheLibraryFolderChanges) {
  Build b = game_v1();
  serve(b);
  start();
  ASSERT_EQ(finish(job_id()).status, DownloadJobStatus::Completed);
  auto where = [&] {
    auto r = pq::testing::run_task(runtime, manager->game_install_path(features, "g1"));
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : fs::path();
  };
  ASSERT_EQ(where(), install_dir());

  // A new library folder, then back to the default, then another one: the
  // installed game is where its files are every time.
  const fs::path elsewhere = dir.path() / "other-library";
  for (std::optional<std::string> library : {std::optional<std::string>(path_text(elsewhere)),
                                             std::optional<std::string>(), std::optional<std::string>(" ")}) {
    ASSERT_TRUE(pq::testing::run_task(runtime, manager->set_library_dir(library)).ok());
    EXPECT_EQ(where(), install_dir()) << library.value_or("(default)");
  }
  ASSERT_TRUE(pq::testing::run_task(runtime, manager->set_library_dir(path_text(elsewhere))).ok());

  // An update goes into the game's folder, not into the new library.
  Build v2 = b;
  v2.id = "b2";
  v2.files["data/b.pak"] = "b changed in the update!";
  serve(v2, "update");
  start();
  ASSERT_EQ(finish("g1:b2").status, DownloadJobStatus::Completed);
  EXPECT_EQ(installed("data/b.pak"), "b changed in the update!");
  EXPECT_FALSE(fs::exists(elsewhere / "g1"));

  // The record outlives the manager, and goes with the install.
  auto later = std::make_shared<DownloadManager>();
  ASSERT_TRUE(pq::testing::run_task(runtime, later->set_library_dir(path_text(elsewhere))).ok());
  EXPECT_EQ(*pq::testing::run_task(runtime, later->game_install_path(features, "g1")), install_dir());
  ASSERT_TRUE(pq::testing::run_task(runtime, later->forget_install_folder(features, "g1")).ok());
  EXPECT_EQ(*pq::testing::run_task(runtime, later->game_install_path(features, "g1")), elsewhere / "g1");
  EXPECT_TRUE(load_install_folders(dir.path()).empty());
}

// An origin on loopback where nothing listens: connections are refused.
std::string closed_loopback_origin() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  return fmt::format("http://127.0.0.1:{}", ntohs(addr.sin_port));
}

TEST_F(Installs, FailuresEndTheJobWithTheirText) {
  struct Case {
    std::string name;
    std::function<void(Installs&)> arrange;
    std::string error_prefix;
  };
  const std::string first_hash = [] {
    std::map<std::string, std::string> s;
    auto m = game_v1().manifest(s);
    return std::get<ManifestChunkObject>(m.files[0].chunks[0].value).hash;
  }();
  const std::vector<Case> cases = {
      {"404", [&](Installs& t) { t.chunk_replies[first_hash] = FakeReply::text(404, ""); },
       "chunk download HTTP 404 Not Found"},
      {"hash mismatch", [&](Installs& t) { t.chunk_replies[first_hash] = FakeReply::text(200, "other bytes"); },
       "stored chunk hash mismatch for " + first_hash + ": got " + sha256_hex("other bytes")},
      {"missing chunk", [&](Installs& t) { t.withheld.insert(first_hash); }, "missing chunk " + first_hash + ": "},
      {"stall",
       [&](Installs& t) {
         FakeReply r = FakeReply::text(200, "x");
         r.action = FakeReply::Action::HangAfterHead;
         t.chunk_replies[first_hash] = r;
       },
       "chunk body: "},
      {"plain http off loopback", [&](Installs& t) { t.chunk_url = "http://chunks.example.test/c"; },
       "chunk download failed: "},
      // The backend answers: the network is there, only the chunk server is not.
      {"chunk server out of reach", [&](Installs& t) { t.chunk_url = closed_loopback_origin() + "/chunks/c"; },
       "chunk download failed: "},
      // A folder stands where the chunks are staged (a small chunk goes to a
      // pack): the write fails, after the download was counted, and ends the
      // job all the same.
      {"staged chunk not written",
       [&](Installs& t) {
         for (std::size_t k = 0; k < kStagingPacks; ++k)
           fs::create_directories(t.staging_dir() / staged_pack_name(k) / "inside");
       },
       os_error_text(EISDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installs& t = *this;
    {
      std::lock_guard lock(mu);
      chunk_replies.clear();
      withheld.clear();
      chunk_url.reset();
    }
    fs::remove_all(dir.path() / "downloads" / "staging");
    serve(game_v1());
    {
      std::lock_guard lock(mu);
      c.arrange(t);
    }
    start();
    auto done = finish(job_id());
    ASSERT_EQ(done.status, DownloadJobStatus::Failed);
    ASSERT_TRUE(done.error.has_value());
    EXPECT_EQ(done.error->substr(0, c.error_prefix.size()), c.error_prefix) << *done.error;
    EXPECT_FALSE(fs::exists(install_dir() / "game.exe"));
    EXPECT_FALSE(pq::testing::run_task(runtime, manager->has_running_jobs()));
  }
}

TEST_F(Installs, ADownloadCutFromTheNetworkWaitsForItAndGoesOnByItselfOnceItIsBack) {
  auto progress = [&] { return *pq::testing::run_task(runtime, manager->get_download_progress(features, job_id())); };
  auto until = [&](const std::function<bool(const DownloadProgressEvent&)>& reached, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    DownloadProgressEvent last;
    while (std::chrono::steady_clock::now() < end) {
      last = progress();
      if (reached(last)) return true;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "not reached: " << json::to_text(last);
    return false;
  };
  auto waiting = [](const DownloadProgressEvent& e) {
    return e.status == DownloadJobStatus::Paused && e.error == std::string(kWaitingForNetwork);
  };
  struct Case {
    std::string name;
    // What the user does while the job waits, and whether it then ends
    // installed by itself once the network is back.
    std::function<void()> meanwhile;
    DownloadJobStatus after_return;
    bool mid_chunk = false;  // the connection breaks inside a chunk's body
  };
  const std::vector<Case> cases = {
      {"left alone", [] {}, DownloadJobStatus::Completed},
      {"cut inside a chunk", [] {}, DownloadJobStatus::Completed, true},
      {"paused by the user",
       [&] {
         pq::testing::run_task(runtime, manager->pause_download(features, job_id()));
         EXPECT_EQ(progress().error, std::nullopt) << "a pause by the user is no wait for the network";
       },
       DownloadJobStatus::Paused},
      {"cancelled", [&] { pq::testing::run_task(runtime, manager->cancel_download(features, job_id())); },
       DownloadJobStatus::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install_dir());
    serve(game_v1());
    {
      std::lock_guard lock(mu);
      (c.mid_chunk ? cut_in_chunk : cut_after_target) = true;
    }
    start();
    ASSERT_TRUE(until(waiting, 10s));
    // It waits without counting as a running download, and without files.
    EXPECT_FALSE(pq::testing::run_task(runtime, manager->has_running_jobs()));
    EXPECT_FALSE(fs::exists(install_dir() / "game.exe"));
    c.meanwhile();
    {
      std::lock_guard lock(mu);
      cut_after_target = false;
      cut_in_chunk = false;
      network_down = false;
    }
    if (c.after_return == DownloadJobStatus::Completed) {
      // Tries come at most kNetworkRetryMost apart.
      ASSERT_TRUE(until([](const auto& e) { return e.status == DownloadJobStatus::Completed; }, 15s));
      EXPECT_EQ(progress().error, std::nullopt);
      for (const auto& [path, content] : game_v1().files) EXPECT_EQ(installed(path), content) << path;
    } else if (c.after_return == DownloadJobStatus::Paused) {
      std::this_thread::sleep_for(kNetworkRetryFirst * 3);
      EXPECT_EQ(progress().status, DownloadJobStatus::Paused) << "a job the user paused stays paused";
      EXPECT_FALSE(fs::exists(install_dir() / "game.exe"));
      ASSERT_TRUE(pq::testing::run_task(runtime, manager->resume_download(features, job_id())).ok());
      ASSERT_TRUE(until([](const auto& e) { return e.status == DownloadJobStatus::Completed; }, 15s));
    } else {
      std::this_thread::sleep_for(kNetworkRetryFirst * 3);
      auto gone = pq::testing::run_task(runtime, manager->get_download_progress(features, job_id()));
      EXPECT_FALSE(gone.ok()) << "a cancelled job leaves the list";
      EXPECT_FALSE(fs::exists(install_dir() / "game.exe"));
    }
  }
}

// A restart finds a job that was waiting for the network paused, and says
// no more that it waits: nothing tries it again until it is resumed.
TEST_F(Installs, AJobThatWaitedForTheNetworkIsPlainlyPausedAfterARestart) {
  JobTable table;
  PersistedJob job{"g1:b1",
                   "g1",
                   "own-1",
                   "Game One",
                   "c",
                   "b1",
                   DownloadJobStatus::Paused,
                   false,
                   8,
                   100,
                   std::string(kWaitingForNetwork)};
  table.emplace(job.id, job);
  ASSERT_TRUE(prepare_download_folders(dir.path()).ok());
  ASSERT_TRUE(save_jobs(dir.path(), table).ok());
  auto listed = pq::testing::run_task(runtime, manager->list_downloads(features));
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().status, DownloadJobStatus::Paused);
  EXPECT_EQ(listed->front().error, std::nullopt);
}

// A write-back error reaches only the flush that saw it: a later flush of the
// same folder succeeds although the data is gone.
int failing_sync(int) {
  errno = EIO;
  return -1;
}
// Flushes files, and fails for folders.
int failing_folder_sync(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return failing_sync(fd);
  return ::fsync(fd);
}
// Fails for the one file of kOddSize bytes.
constexpr off_t kOddSize = 77;
int failing_odd_file_sync(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == kOddSize) return failing_sync(fd);
  return ::fsync(fd);
}

// 200 files in seven folders, one of them (the 151st) of kOddSize bytes.
Build many_small_files() {
  Build b{"b1", {}, {}, 64};
  for (int i = 0; i < 200; ++i) {
    const std::string path = fmt::format("d{}/f{}.bin", i % 7, i);
    b.files[path] = std::string(i == 150 ? kOddSize : 10 + i % 50, static_cast<char>('a' + i % 26));
    b.order.push_back(path);
  }
  return b;
}

TEST_F(Installs, AFailedFlushFailsTheJobBeforeTheStateNamesTheFiles) {
  struct Case {
    const char* name;
    FlushSettings flush;
    Build build;
  };
  // The files are flushed side by side, then the folders holding them; a
  // failure of any one of them, on whichever thread, is the install's.
  const Case cases[] = {
      {"each file", FlushSettings{failing_sync}, game_v1()},
      {"each folder", FlushSettings{failing_folder_sync}, game_v1()},
      {"one file of many", FlushSettings{failing_odd_file_sync, 8}, many_small_files()},
      // Many files: their file system is flushed whole instead.
      {"the file system of many files", FlushSettings{::fsync, 8, failing_sync, 1}, many_small_files()},
      {"a folder above many files", FlushSettings{failing_folder_sync, 8, ::syncfs, 1}, many_small_files()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install_dir());
    fs::remove_all(dir.path() / "downloads" / "staging");
    ChunkFetchLimits limits{2000ms, 1s, 1 << 20};
    limits.flush = c.flush;
    manager = std::make_shared<DownloadManager>(limits);
    serve(c.build);
    start();
    auto done = finish(job_id());
    ASSERT_EQ(done.status, DownloadJobStatus::Failed);
    EXPECT_EQ(done.error, os_error_text(EIO));
    auto state = read_install_state_file(install_dir());
    EXPECT_TRUE(!state || state->files.empty()) << "the state vouches for files that may be lost";
  }
}

// What the flush before the install state was asked to write: the paths of
// the descriptors flushed.
std::mutex flushed_mu;
std::multiset<std::string> flushed;
int recording_sync(int fd) {
  std::error_code ec;
  const auto path = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
  {
    std::lock_guard lock(flushed_mu);
    flushed.insert(ec ? std::string("?") : path.string());
  }
  return ::fsync(fd);
}

TEST_F(Installs, TheFlushCoversEveryFileBuiltAndItsFoldersAndNoStagedChunk) {
  const Build b = many_small_files();
  ChunkFetchLimits limits{2000ms, 1s, 1 << 20};
  limits.flush = FlushSettings{recording_sync, 8};
  manager = std::make_shared<DownloadManager>(limits);
  {
    std::lock_guard lock(flushed_mu);
    flushed.clear();
  }
  serve(b);
  start();
  auto done = finish(job_id());
  ASSERT_EQ(done.status, DownloadJobStatus::Completed) << done.error.value_or("");
  std::lock_guard lock(flushed_mu);
  const fs::path root = fs::canonical(install_dir());
  for (const auto& path : b.order) {
    EXPECT_EQ(flushed.count((root / path).string()), 1u) << path;
    EXPECT_EQ(installed(path), b.files.at(path)) << path;
  }
  for (int d = 0; d < 7; ++d) EXPECT_EQ(flushed.count((root / fmt::format("d{}", d)).string()), 1u) << d;
  EXPECT_EQ(flushed.count(root.string()), 1u);
  EXPECT_EQ(flushed.count(root.parent_path().string()), 1u) << "the install folder's own name";
  const std::string staging = (fs::canonical(dir.path()) / "downloads").string();
  for (const auto& path : flushed) EXPECT_NE(path.rfind(staging, 0), 0u) << path << " is not the install's to flush";
}

// The file systems flushed whole, by the folder the flush went through.
std::multiset<std::string> file_systems_flushed;
int recording_syncfs(int fd) {
  std::error_code ec;
  const auto path = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
  {
    std::lock_guard lock(flushed_mu);
    file_systems_flushed.insert(ec ? std::string("?") : path.string());
  }
  return ::syncfs(fd);
}

TEST_F(Installs, ManyFilesAreFlushedByTheirFileSystemAndTheFoldersAboveThem) {
  const Build b = many_small_files();
  ChunkFetchLimits limits{2000ms, 1s, 1 << 20};
  limits.flush = FlushSettings{recording_sync, 8, recording_syncfs, b.order.size()};
  manager = std::make_shared<DownloadManager>(limits);
  {
    std::lock_guard lock(flushed_mu);
    flushed.clear();
    file_systems_flushed.clear();
  }
  serve(b);
  start();
  auto done = finish(job_id());
  ASSERT_EQ(done.status, DownloadJobStatus::Completed) << done.error.value_or("");
  for (const auto& path : b.order) EXPECT_EQ(installed(path), b.files.at(path)) << path;
  std::lock_guard lock(flushed_mu);
  const fs::path root = fs::canonical(install_dir());
  // One flush for the one file system, through a folder holding files.
  ASSERT_EQ(file_systems_flushed.size(), 1u);
  const std::string through = *file_systems_flushed.begin();
  EXPECT_EQ(through.rfind(root.string(), 0), 0u) << through;
  // No file one by one; the install folder's own name and those above it.
  for (const auto& path : b.order) EXPECT_EQ(flushed.count((root / path).string()), 0u) << path;
  EXPECT_EQ(flushed.count(root.parent_path().string()), 1u) << "the install folder's own name";
  EXPECT_EQ(flushed.count(root.parent_path().parent_path().string()), 1u);
}

TEST_F(Installs, ManifestPathsInAnyAllowedFormLandAtTheirNormalPlace) {
  // Written as given or with "." parts and doubled separators: each file
  // lands where the normal form of its path names, and nowhere else.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"top.bin", "top.bin"},
      {"d1/in.bin", "d1/in.bin"},
      {"d2/d3/deep.bin", "d2/d3/deep.bin"},
      {"./dot.bin", "dot.bin"},
      {"d4/./mid.bin", "d4/mid.bin"},
      {"d5//twice.bin", "d5/twice.bin"},
      {"./d6/./d7/x.bin", "d6/d7/x.bin"},
      {"d8/.hidden", "d8/.hidden"},
      {"d9/..dots", "d9/..dots"},
  };
  Build b{"b1", {}, {}, 8};
  for (const auto& [given, normal] : cases) {
    b.files[given] = "content of " + normal;
    b.order.push_back(given);
  }
  serve(b);
  start();
  auto done = finish(job_id());
  ASSERT_EQ(done.status, DownloadJobStatus::Completed) << done.error.value_or("");
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(install_dir()))
    if (e.is_regular_file() && e.path().filename() != ".pylora-install-state.json")
      on_disk.insert(e.path().lexically_relative(install_dir()).generic_string());
  std::set<std::string> expected;
  for (const auto& [given, normal] : cases) {
    expected.insert(normal);
    EXPECT_EQ(installed(normal), "content of " + normal) << given;
  }
  EXPECT_EQ(on_disk, expected);
}

TEST_F(Installs, UnsafeManifestPathsFailBeforeAnythingIsWritten) {
  for (std::string bad : {"../escape.txt", "/abs.txt", "data/../../escape.txt", "C:\\x.txt"}) {
    SCOPED_TRACE(bad);
    Build b{"b1", {{bad, "content!"}}, {bad}, 8};
    serve(b);
    start();
    auto done = finish(job_id());
    ASSERT_EQ(done.status, DownloadJobStatus::Failed);
    EXPECT_NE(done.error->find(bad), std::string::npos) << *done.error;
    EXPECT_FALSE(fs::exists(dir.path() / "library" / "escape.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "escape.txt"));
    EXPECT_TRUE(fetches.empty());
  }
}

TEST_F(Installs, AFailedAssemblyNeverLeavesAStaleEntryForAChangedFile) {
  Build b = game_v1();
  serve(b);
  start();
  ASSERT_EQ(finish(job_id()).status, DownloadJobStatus::Completed);
  const std::string old_b = installed("data/b.pak");

  Build v2 = b;
  v2.id = "b2";
  v2.files["data/b.pak"] = "b2 content, different!!";
  serve(v2, "update");
  // The first new chunk of data/b.pak is not served: assembly fails there.
  const std::string missing = std::get<ManifestChunkObject>(manifest.files[2].chunks[0].value).hash;
  {
    std::lock_guard lock(mu);
    withheld.insert(missing);
  }
  start();
  auto failed = finish("g1:b2");
  ASSERT_EQ(failed.status, DownloadJobStatus::Failed);
  auto state = read_install_state_file(install_dir());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->files.count("data/b.pak"), 0u);
  EXPECT_EQ(state->files.count("game.exe"), 1u);
  EXPECT_EQ(installed("data/b.pak"), old_b);  // the old file stays whole
  EXPECT_FALSE(fs::exists(install_dir() / "data/b.pak.pylora-part"));

  {
    std::lock_guard lock(mu);
    withheld.clear();
  }
  start();
  ASSERT_EQ(finish("g1:b2").status, DownloadJobStatus::Completed);
  EXPECT_EQ(installed("data/b.pak"), "b2 content, different!!");
}

// A file of more 8-byte chunks than a job has in flight at once.
constexpr std::size_t kManyChunks = kChunksInFlight + 6;
Build many_chunks() {
  std::string content;
  for (std::size_t i = 0; i < kManyChunks; ++i) content += fmt::format("chunk-{:02}", i);
  return Build{"b1", {{"big.bin", content}}, {"big.bin"}, 8};
}

std::string chunk_hash(const ManifestResponse& m, std::size_t i) {
  return std::get<ManifestChunkObject>(m.files[0].chunks[i].value).hash;
}

// Waits until `n` chunk requests have come in.
void wait_arrivals(Installs& t, std::size_t n) {
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(t.mu);
      if (t.arrivals.size() >= n) return;
    }
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "fewer than " << n << " chunk requests";
}

// Whether the chunk `hash` is staged whole: as its own file or in a pack.
bool is_staged(const fs::path& staging, const std::string& hash) {
  if (fs::exists(staging / hash)) return sha256_hex(*read_file(staging / hash)) == hash;
  const UniqueFd fd(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  StagedPacks packs;
  packs.read(fd.get());
  std::string body;
  const PackedChunk* packed = packs.find(hash);
  return packed && packs.read_body(*packed, body).ok() && sha256_hex(body) == hash;
}

std::vector<fs::path> part_files(const fs::path& staging) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(staging, ec)) return out;
  for (const auto& e : fs::directory_iterator(staging))
    if (e.path().extension() == ".part") out.push_back(e.path());
  return out;
}

// Small chunks staged in packs by runs that failed are taken up by the next
// run as staged chunk files are: a record whose body no longer matches its
// hash, and one cut short at a pack's end (a kill during its write), are
// fetched again and nothing else is; what a run appends after such a cut is
// found by the run after it.
TEST_F(Installs, ChunksStagedInPacksAreReusedOnlyWhereWholeAndMatching) {
  Build b = many_chunks();
  serve(b);
  std::vector<std::string> hashes;
  for (std::size_t i = 0; i < kManyChunks; ++i) hashes.push_back(chunk_hash(manifest, i));
  // Each run fails at assembly for want of the last chunk, and keeps its staging.
  auto run_missing_the_last = [&] {
    withheld = {hashes.back()};
    start();
    auto done = finish(job_id());
    ASSERT_EQ(done.status, DownloadJobStatus::Failed);
    EXPECT_EQ(done.error->rfind("missing chunk " + hashes.back() + ": ", 0), 0u) << *done.error;
  };
  run_missing_the_last();
  // Each pack's bytes, and where each chunk's hash stands in them.
  std::vector<std::string> packs(kStagingPacks);
  for (std::size_t k = 0; k < kStagingPacks; ++k)
    packs[k] = read_file(staging_dir() / staged_pack_name(k)).value_or("");
  auto place = [&](std::size_t k, const std::string& h) { return packs[k].find(h); };
  // One chunk's body damaged in the first pack that has two; the last record
  // of the other cut short by a byte.
  std::string damaged, cut;
  for (std::size_t k = 0; k < kStagingPacks && damaged.empty(); ++k) {
    std::vector<std::pair<std::size_t, std::string>> in_pack;
    for (const auto& h : hashes)
      if (place(k, h) != std::string::npos) in_pack.emplace_back(place(k, h), h);
    if (in_pack.size() < 2) continue;
    std::sort(in_pack.begin(), in_pack.end());
    damaged = in_pack.front().second;
    packs[k][in_pack.front().first + 64] ^= 0x20;
    const std::size_t other = (k + 1) % kStagingPacks;
    std::size_t last = 0;
    for (const auto& h : hashes)
      if (place(other, h) != std::string::npos && place(other, h) >= last) {
        last = place(other, h);
        cut = h;
      }
    ASSERT_FALSE(cut.empty()) << "the other pack holds no chunk";
    packs[other].pop_back();
  }
  ASSERT_FALSE(damaged.empty());
  for (std::size_t k = 0; k < kStagingPacks; ++k)
    std::ofstream(staging_dir() / staged_pack_name(k), std::ios::binary | std::ios::trunc) << packs[k];

  run_missing_the_last();
  for (const auto& h : hashes) {
    if (h == hashes.back()) continue;
    EXPECT_EQ(fetches[h], h == damaged || h == cut ? 2 : 1) << h;
  }
  EXPECT_TRUE(is_staged(staging_dir(), damaged));
  EXPECT_TRUE(is_staged(staging_dir(), cut));

  withheld.clear();
  start();
  ASSERT_EQ(finish(job_id()).status, DownloadJobStatus::Completed);
  EXPECT_EQ(installed("big.bin"), b.files.at("big.bin"));
  for (const auto& h : hashes) EXPECT_EQ(fetches[h], h == damaged || h == cut ? 2 : 1) << h;
  EXPECT_FALSE(fs::exists(staging_dir()));
}

TEST_F(Installs, AFullSetOfChunksIsInFlightAndMayFinishInAnyOrder) {
  Build b = many_chunks();
  serve(b);
  {
    std::lock_guard lock(mu);
    chunk_delay = 300ms;
    // The first chunk asked for is the last of its group to come back.
    FakeReply slow = FakeReply::text(200, store.at(chunk_hash(manifest, 0)), "application/octet-stream");
    chunk_replies[chunk_hash(manifest, 0)] = slow.after(900ms);
  }
  start();
  wait_arrivals(*this, kChunksInFlight);
  std::this_thread::sleep_for(150ms);
  {
    // A full set of requests went out at once; the next waits for one of them.
    std::lock_guard lock(mu);
    EXPECT_EQ(arrivals.size(), kChunksInFlight);
    std::set<std::string> expected;
    for (std::size_t i = 0; i < kChunksInFlight; ++i) expected.insert(chunk_hash(manifest, i));
    EXPECT_EQ(std::set<std::string>(arrivals.begin(), arrivals.end()), expected);
  }
  auto done = finish(job_id());
  ASSERT_EQ(done.status, DownloadJobStatus::Completed) << done.error.value_or("");
  EXPECT_EQ(installed("big.bin"), b.files.at("big.bin"));
  {
    // The slots freed while the slow one was out went to the remaining
    // chunks (asked for from several task threads at once, so their
    // requests may reach the server in any order).
    std::lock_guard lock(mu);
    ASSERT_EQ(arrivals.size(), kManyChunks);
    std::set<std::string> rest;
    for (std::size_t i = kChunksInFlight; i < kManyChunks; ++i) rest.insert(chunk_hash(manifest, i));
    EXPECT_EQ(std::set<std::string>(arrivals.begin() + static_cast<std::ptrdiff_t>(kChunksInFlight), arrivals.end()),
              rest);
  }
  // Progress grew by one chunk per event, to the whole build.
  std::uint64_t last = 0;
  for (const auto& e : events.seen()) {
    auto ev = json::from_text<DownloadProgressEvent>(e.substr(e.find(' ') + 1));
    ASSERT_TRUE(ev.ok());
    EXPECT_GE(ev->downloaded_bytes, last);
    last = ev->downloaded_bytes;
  }
  EXPECT_EQ(last, 8 * kManyChunks);
}

TEST_F(Installs, LargeChunksOfOneFileArrivingTogetherAreEachWrittenAtTheirPlace) {
  // Chunks too large for the task thread, all of one file, held back so that
  // a full set of them comes at once: each is decoded into the file on the
  // blocking pool, side by side with the others.
  constexpr std::size_t kChunk = 96 * 1024;
  constexpr std::size_t kChunks = 2 * kChunksInFlight + 5;
  std::string content(kChunks * kChunk - 777, '\0');
  std::uint64_t x = 0x2545F4914F6CDD1Dull;
  for (auto& c : content) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);  // stays about its raw size when stored
  }
  serve(Build{"b1", {{"big.bin", content}}, {"big.bin"}, kChunk});
  ASSERT_GT(store.begin()->second.size(), 64u * 1024);
  {
    std::lock_guard lock(mu);
    chunk_delay = 200ms;
  }
  start();
  auto done = finish(job_id(), 60s);
  ASSERT_EQ(done.status, DownloadJobStatus::Completed) << done.error.value_or("");
  EXPECT_TRUE(installed("big.bin") == content);
  EXPECT_FALSE(fs::exists(install_dir() / ("big.bin" + std::string(kPartSuffix))));
  std::lock_guard lock(mu);
  EXPECT_EQ(arrivals.size(), kChunks);
}

TEST_F(Installs, OneFailingChunkStopsTheOthersAndFailsTheJob) {
  Build b = many_chunks();
  serve(b);
  {
    std::lock_guard lock(mu);
    chunk_delay = 600ms;
    chunk_replies[chunk_hash(manifest, 2)] = FakeReply::text(404, "").after(100ms);
  }
  start();
  auto done = finish(job_id());
  ASSERT_EQ(done.status, DownloadJobStatus::Failed);
  EXPECT_EQ(done.error, "chunk download HTTP 404 Not Found");
  EXPECT_TRUE(part_files(staging_dir()).empty());
  EXPECT_FALSE(fs::exists(install_dir() / "big.bin"));
  std::this_thread::sleep_for(800ms);
  {
    // No chunk was started after the failure, and nothing wrote over it.
    std::lock_guard lock(mu);
    EXPECT_EQ(arrivals.size(), kChunksInFlight);
  }
  auto later = pq::testing::run_task(runtime, manager->get_download_progress(features, job_id()));
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->status, DownloadJobStatus::Failed);
  EXPECT_TRUE(part_files(staging_dir()).empty());

  // A new start fetches only what the failed run did not stage.
  {
    std::lock_guard lock(mu);
    chunk_replies.clear();
    chunk_delay = 0ms;
    fetches.clear();
  }
  start();
  ASSERT_EQ(finish(job_id()).status, DownloadJobStatus::Completed);
  EXPECT_EQ(installed("big.bin"), b.files.at("big.bin"));
}

// The program ends while a job's chunks are on their way and the server
// never answers them: the job, its transfer and its downloaders are freed
// with the runtime (the sanitizer build reports a leak otherwise), and the
// job is not reported completed.
TEST_F(Installs, EndingWhileChunksAreOnTheirWayFreesTheJob) {
  Build b = many_chunks();
  serve(b);
  {
    std::lock_guard lock(mu);
    for (std::size_t i = 0; i < kManyChunks; ++i) chunk_replies[chunk_hash(manifest, i)] = FakeReply::hang();
  }
  start();
  wait_arrivals(*this, kChunksInFlight);
  runtime.shutdown();
  const auto jobs = load_persisted_jobs(dir.path());
  ASSERT_TRUE(jobs.count(job_id()));
  EXPECT_NE(jobs.at(job_id()).status, DownloadJobStatus::Completed);
  EXPECT_FALSE(fs::exists(install_dir() / "big.bin"));
}

// More chunks than several chunk-URL requests carry.
constexpr std::size_t kBatchedChunks = 3 * kChunkUrlBatch + 7;
Build batched_chunks() {
  std::string content;
  for (std::size_t i = 0; i < kBatchedChunks; ++i) content += fmt::format("chk-{:04}", i);
  return Build{"b1", {{"big.bin", content}}, {"big.bin"}, 8};
}

TEST_F(Installs, ChunksOfManyBatchesAreEachFetchedOnceAndAFailedBatchEndsTheJob) {
  Build b = batched_chunks();
  serve(b);
  start();
  auto done = finish(job_id());
  ASSERT_EQ(done.status, DownloadJobStatus::Completed) << done.error.value_or("");
  EXPECT_EQ(installed("big.bin"), b.files.at("big.bin"));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(url_batches, (std::vector<std::size_t>{kChunkUrlBatch, kChunkUrlBatch, kChunkUrlBatch, 7}));
    EXPECT_EQ(fetches.size(), kBatchedChunks);
    for (const auto& [h, n] : fetches) EXPECT_EQ(n, 1) << h;
  }

  // The second request fails while the first batch's chunks are still
  // coming: the job fails with its text, and nothing keeps it running.
  fs::remove_all(dir.path() / "library");
  fs::remove_all(dir.path() / "downloads" / "staging");
  {
    std::lock_guard lock(mu);
    url_batches.clear();
    fetches.clear();
    failing_url_batch = 2;
    chunk_delay = 50ms;
  }
  start();
  done = finish(job_id());
  ASSERT_EQ(done.status, DownloadJobStatus::Failed);
  EXPECT_EQ(done.error->substr(0, 13), "API error 500") << *done.error;
  EXPECT_FALSE(pq::testing::run_task(runtime, manager->has_running_jobs()));
  EXPECT_FALSE(fs::exists(install_dir() / "big.bin"));
  std::this_thread::sleep_for(300ms);
  std::lock_guard lock(mu);
  EXPECT_EQ(url_batches.size(), 2u);
  EXPECT_LE(fetches.size(), kChunkUrlBatch);
}

// Downloads that end together leave one of them to record the newest count:
// the records of the transfer never go back, and the last of them counts
// every chunk, whichever downloads recorded it.
TEST_F(Installs, ProgressRecordsOfChunksEndingTogetherNeverGoBackAndCountEveryChunk) {
  Build b = batched_chunks();
  serve(b);
  events.clear();
  start();
  auto done = finish(job_id());
  ASSERT_EQ(done.status, DownloadJobStatus::Completed) << done.error.value_or("");
  std::uint64_t last = 0;
  std::size_t transfer_records = 0;
  for (const auto& seen : events.seen()) {
    const std::string_view prefix = "download-progress ";
    if (!seen.starts_with(prefix)) continue;
    auto record = json::from_text<DownloadProgressEvent>(seen.substr(prefix.size()));
    ASSERT_TRUE(record.ok()) << seen;
    if (record->status != DownloadJobStatus::Downloading) continue;
    EXPECT_GE(record->downloaded_bytes, last) << seen;
    last = record->downloaded_bytes;
    ++transfer_records;
  }
  EXPECT_GT(transfer_records, 1u);
  EXPECT_EQ(last, b.files.at("big.bin").size());
}

TEST_F(Installs, APauseLetsTheChunksInFlightFinishAndStartsNoOther) {
  Build b = many_chunks();
  serve(b);
  {
    std::lock_guard lock(mu);
    chunk_delay = 300ms;
  }
  start();
  wait_arrivals(*this, kChunksInFlight);
  EXPECT_TRUE(pq::testing::run_task(runtime, manager->has_running_jobs()));
  runtime.block_on(manager->pause_download(features, job_id()));
  std::this_thread::sleep_for(1200ms);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(arrivals.size(), kChunksInFlight);
  }
  // Paused, it is no running download: the disk measuring need not wait on it.
  EXPECT_FALSE(pq::testing::run_task(runtime, manager->has_running_jobs()));
  // Those in flight came in whole, were staged and were reported, as paused.
  for (std::size_t i = 0; i < kChunksInFlight; ++i) EXPECT_TRUE(is_staged(staging_dir(), chunk_hash(manifest, i))) << i;
  EXPECT_TRUE(part_files(staging_dir()).empty());
  const std::string last_event = events.seen().back();
  auto paused = json::from_text<DownloadProgressEvent>(last_event.substr(last_event.find(' ') + 1));
  ASSERT_TRUE(paused.ok());
  EXPECT_EQ(paused->status, DownloadJobStatus::Paused);
  EXPECT_EQ(paused->downloaded_bytes, 8 * kChunksInFlight);
  // The saved list holds what the page shows, so a restart shows it too.
  EXPECT_EQ(load_persisted_jobs(dir.path()).at(job_id()).downloaded_bytes, 8 * kChunksInFlight);

  {
    std::lock_guard lock(mu);
    chunk_delay = 0ms;
  }
  ASSERT_TRUE(pq::testing::run_task(runtime, manager->resume_download(features, job_id())).ok());
  ASSERT_EQ(finish(job_id()).status, DownloadJobStatus::Completed);
  EXPECT_EQ(installed("big.bin"), b.files.at("big.bin"));
  for (const auto& [h, n] : fetches) EXPECT_EQ(n, 1) << h;
}

// A paused job picked up again after a restart shows no less than it showed
// when paused, though counted chunks that never reached the staging folder
// are fetched again.
TEST_F(Installs, AJobResumedAfterARestartNeverShowsLessThanItDidWhenPaused) {
  Build b = many_chunks();
  serve(b);
  const std::uint64_t shown = 8 * kChunksInFlight;
  // What the last run left: the job paused at `shown`, half of it staged.
  fs::create_directories(staging_dir());
  for (std::size_t i = 0; i < kChunksInFlight / 2; ++i) {
    const std::string h = chunk_hash(manifest, i);
    std::ofstream(staging_dir() / h, std::ios::binary) << store.at(h);
  }
  JobTable jobs;
  jobs[job_id()] = PersistedJob{job_id(),
                                "g1",
                                "own-1",
                                "Game One",
                                "cover.png",
                                "b1",
                                DownloadJobStatus::Paused,
                                false,
                                shown,
                                manifest.total_bytes,
                                std::nullopt};
  ASSERT_TRUE(save_jobs(dir.path(), jobs).ok());

  // The page lists the jobs (read from the download root) before a resume.
  ASSERT_TRUE(pq::testing::run_task(runtime, manager->list_downloads(features)).ok());
  ASSERT_TRUE(pq::testing::run_task(runtime, manager->resume_download(features, job_id())).ok());
  ASSERT_EQ(finish(job_id()).status, DownloadJobStatus::Completed);
  std::size_t records = 0;
  for (const auto& seen : events.seen()) {
    const std::string_view prefix = "download-progress ";
    if (!seen.starts_with(prefix)) continue;
    auto record = json::from_text<DownloadProgressEvent>(seen.substr(prefix.size()));
    ASSERT_TRUE(record.ok()) << seen;
    EXPECT_GE(record->downloaded_bytes, shown) << seen;
    ++records;
  }
  EXPECT_GT(records, 1u);
  EXPECT_EQ(installed("big.bin"), b.files.at("big.bin"));
}

TEST_F(Installs, ACancelledUpdateLeavesTheInstalledFilesAsTheyWere) {
  Build b = game_v1();
  serve(b);
  start();
  ASSERT_EQ(finish(job_id()).status, DownloadJobStatus::Completed);
  const auto old_state = read_install_state_file(install_dir());
  ASSERT_TRUE(old_state.has_value());

  // The new game.exe comes whole while the last chunk of data/b.pak is late.
  Build v2 = b;
  v2.id = "b2";
  v2.files["game.exe"] = "MZ the new executable, in six chunks";
  v2.files["data/b.pak"] = "b changed in the update!";
  serve(v2, "update");
  const std::string late = std::get<ManifestChunkObject>(manifest.files[2].chunks.back().value).hash;
  {
    std::lock_guard lock(mu);
    chunk_replies[late] = FakeReply::text(200, store.at(late), "application/octet-stream").after(1500ms);
  }
  start();
  const fs::path building = install_dir() / "game.exe.pylora-part";
  bool whole = false;
  for (int i = 0; i < 500 && !whole; ++i) {
    std::error_code ec;
    const auto size = fs::file_size(building, ec);
    whole = !ec && size == v2.files.at("game.exe").size();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(whole) << "the new game.exe was not built beside the old one";
  std::this_thread::sleep_for(100ms);
  runtime.block_on(manager->cancel_download(features, "g1:b2"));
  // The cancelled job leaves the list at once, with the chunks it staged.
  EXPECT_FALSE(pq::testing::run_task(runtime, manager->get_download_progress(features, "g1:b2")).ok());
  EXPECT_FALSE(fs::exists(dir.path() / "downloads" / "staging" / "g1_b2"));

  // The chunk in flight still ends the run; then nothing being built stays,
  // every file is the old build's, and the state vouches for no file in a
  // form other than the old build's.
  auto building_left = [&] {
    std::vector<fs::path> left;
    for (const auto& e : fs::recursive_directory_iterator(install_dir()))
      if (e.path().extension() == ".pylora-part") left.push_back(e.path());
    return left;
  };
  for (int i = 0; i < 500 && !building_left().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(building_left().empty());
  for (const auto& [path, content] : b.files) EXPECT_EQ(installed(path), content) << path;
  auto state = read_install_state_file(install_dir());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->build_id, "b1");
  for (const auto& [path, digest] : state->files) EXPECT_EQ(digest, old_state->files.at(path)) << path;

  {
    std::lock_guard lock(mu);
    chunk_replies.clear();
  }
  start();
  ASSERT_EQ(finish("g1:b2").status, DownloadJobStatus::Completed);
  for (const auto& [path, content] : v2.files) EXPECT_EQ(installed(path), content) << path;
}

TEST_F(Installs, ACancelledFreshInstallLeavesNoGameFileBehind) {
  // game.exe comes whole, at its own name, while the last chunk of
  // data/b.pak is late; then the job is cancelled.
  Build b = game_v1();
  serve(b);
  const std::string late = std::get<ManifestChunkObject>(manifest.files[2].chunks.back().value).hash;
  {
    std::lock_guard lock(mu);
    chunk_replies[late] = FakeReply::text(200, store.at(late), "application/octet-stream").after(1500ms);
  }
  start();
  bool whole = false;
  for (int i = 0; i < 500 && !whole; ++i) {
    std::error_code ec;
    whole = fs::file_size(install_dir() / "game.exe", ec) == b.files.at("game.exe").size() && !ec;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(whole) << "game.exe was not built at its own name";
  runtime.block_on(manager->cancel_download(features, job_id()));
  auto game_files = [&] {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(install_dir()))
      if (e.is_regular_file()) found.push_back(e.path());
    return found;
  };
  for (int i = 0; i < 500 && !game_files().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(game_files().empty());

  // The next start fetches and builds every file again.
  {
    std::lock_guard lock(mu);
    chunk_replies.clear();
  }
  start();
  ASSERT_EQ(finish(job_id()).status, DownloadJobStatus::Completed);
  for (const auto& [path, content] : b.files) EXPECT_EQ(installed(path), content) << path;
}

TEST_F(Installs, ChunksComeOverHttpsFromAServerTheClientTrusts) {
  Build b{"b1", {{"one.bin", "one chunk"}}, {"one.bin"}, 16};
  serve(b);
  const std::string chunk = store.begin()->second;
  const fs::path ca = dir.path() / "test-ca.pem";
  pq::testing::TlsPeer peer(chunk, ca);
  {
    std::lock_guard lock(mu);
    chunk_url = peer.url("/chunks/" + store.begin()->first);
  }

  // The test's own certificate is not among the system's: refused.
  start();
  auto refused = finish(job_id());
  ASSERT_EQ(refused.status, DownloadJobStatus::Failed);
  EXPECT_EQ(refused.error->substr(0, 22), "chunk download failed:") << *refused.error;
  EXPECT_EQ(peer.answered(), 0);

  // Trusted through the client's setting, the chunk comes over TLS.
  ChunkFetchLimits limits{2000ms, 1s, 1 << 20};
  limits.ca_file = ca.string();
  manager = std::make_shared<DownloadManager>(limits);
  start();
  auto done = finish(job_id());
  ASSERT_EQ(done.status, DownloadJobStatus::Completed) << done.error.value_or("");
  EXPECT_EQ(installed("one.bin"), "one chunk");
  EXPECT_EQ(peer.answered(), 1);
}

TEST_F(Installs, ManifestPathsThatWouldCollideOrOverwriteTheLaunchersFilesFailFirst) {
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::string error;
  };
  const std::vector<Case> cases = {
      // Would collapse onto one file "x.bin" and install whichever came last.
      {"NUL", {std::string("x.bin\0a", 7), std::string("x.bin\0b", 7)}, "manifest path is not allowed"},
      // The build of "x" would take the listed file's place as its temporary.
      {"temporary name", {"x.pylora-part", "x"}, "manifest path is not allowed"},
      // Overwritten by the install state at the end.
      {"install state", {".pylora-install-state.json", "game.exe"}, "manifest path is not allowed"},
      // A folder of the state file's name: the state could no longer be written.
      {"inside the install state",
       {".pylora-install-state.json/inner.txt", "game.exe"},
       "manifest path is not allowed"},
      {"case", {"Game.exe", "game.exe"}, "manifest paths Game.exe and game.exe name the same file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Build b{"b1", {}, c.paths, 8};
    for (std::size_t i = 0; i < c.paths.size(); ++i) b.files[c.paths[i]] = "content of file " + std::to_string(i);
    serve(b);
    start();
    auto done = finish(job_id());
    ASSERT_EQ(done.status, DownloadJobStatus::Failed);
    EXPECT_EQ(done.error->substr(0, c.error.size()), c.error) << *done.error;
    EXPECT_TRUE(fetches.empty());
    EXPECT_TRUE(fs::is_empty(install_dir()));
  }
}

// A file outside every folder of the launcher, which links point at.
struct Outside {
  fs::path file;
  explicit Outside(const fs::path& dir) : file(dir / "outside" / "precious.txt") {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "precious";
  }
  std::string content() const { return *read_file(file); }
};

TEST_F(Installs, LinksPlantedAtTheNamesAnInstallWritesAreNeverWrittenThrough) {
  struct Case {
    std::string name;
    std::function<fs::path(Installs&)> link_at;  // where the link is planted
    bool old_game_file = false;  // a file stands at the game file's name: the new one is built beside it
  };
  const std::vector<Case> cases = {
      {"a game file's temporary name", [](Installs& t) { return t.install_dir() / "game.exe.pylora-part"; }, true},
      {"a staged chunk's temporary name",
       [](Installs& t) {
         return t.staging_dir() / (std::get<ManifestChunkObject>(t.manifest.files[0].chunks[0].value).hash + ".part");
       }},
      // A body that comes whole is written at the chunk's own name at once.
      {"a staged chunk's own name",
       [](Installs& t) {
         return t.staging_dir() / std::get<ManifestChunkObject>(t.manifest.files[0].chunks[0].value).hash;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "library");
    fs::remove_all(dir.path() / "downloads");
    fs::remove_all(dir.path() / "outside");
    Outside outside(dir.path());
    Build b = game_v1();
    serve(b);
    const fs::path link = c.link_at(*this);
    fs::create_directories(link.parent_path());
    fs::create_symlink(outside.file, link);
    if (c.old_game_file) {
      fs::create_directories(install_dir());
      std::ofstream(install_dir() / "game.exe") << "an older game.exe";
    }

    start();
    auto done = finish(job_id());
    ASSERT_EQ(done.status, DownloadJobStatus::Completed) << done.error.value_or("");
    EXPECT_EQ(outside.content(), "precious");
    for (const auto& [path, content] : b.files) {
      EXPECT_FALSE(fs::is_symlink(install_dir() / path)) << path;
      EXPECT_EQ(installed(path), content) << path;
    }
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link)));
  }
}

// Waits until nothing is left under the folder where finished jobs' staging
// folders are emptied.
bool removals_done(const fs::path& download_root) {
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (!fs::exists(removal_root(download_root), ec) || fs::is_empty(removal_root(download_root), ec)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(Installs, ACompletedJobsStagingFolderIsEmptiedAfterwardsWithoutFollowingLinks) {
  Outside outside(dir.path());
  Build b = game_v1();
  serve(b);
  fs::create_directories(staging_dir() / "a-folder");
  fs::create_symlink(outside.file, staging_dir() / "stray-link");
  fs::create_directory_symlink(outside.file.parent_path(), staging_dir() / "stray-folder-link");
  start();
  ASSERT_EQ(finish(job_id()).status, DownloadJobStatus::Completed);
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging_dir())));
  ASSERT_TRUE(removals_done(dir.path()));
  EXPECT_EQ(outside.content(), "precious");
  for (const auto& [path, content] : b.files) EXPECT_EQ(installed(path), content) << path;
}

TEST_F(Installs, StagingFoldersAnEarlierRunSetAsideAreRemovedWhenDownloadsStart) {
  Outside outside(dir.path());
  const fs::path left = removal_root(dir.path()) / "g1_b0-1";
  fs::create_directories(left / "inner");
  for (const char* name : {"0a", "0b", "inner/0c"}) std::ofstream(left / name) << "chunk";
  fs::create_symlink(outside.file, left / "to-outside");
  serve(game_v1());
  start();
  ASSERT_EQ(finish(job_id()).status, DownloadJobStatus::Completed);
  ASSERT_TRUE(removals_done(dir.path()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
  EXPECT_EQ(outside.content(), "precious");
}

TEST_F(Installs, NothingIsMovedOrRemovedThroughALinkWhereStagingFoldersAreSetAside) {
  // A folder elsewhere that looks like set-aside staging folders.
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere / "g1_b0-1");
  std::ofstream(elsewhere / "g1_b0-1" / "0a") << "keep";
  std::ofstream(elsewhere / "keep.txt") << "keep";
  fs::create_directories(removal_root(dir.path()).parent_path());
  fs::create_directory_symlink(elsewhere, removal_root(dir.path()));
  Build b = game_v1();
  serve(b);
  start();
  ASSERT_EQ(finish(job_id()).status, DownloadJobStatus::Completed);
  // The staging folder went where it was, not through the link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging_dir())));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(fs::exists(elsewhere / "g1_b0-1" / "0a"));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
  std::vector<fs::path> in_elsewhere;
  for (const auto& e : fs::directory_iterator(elsewhere)) in_elsewhere.push_back(e.path().filename());
  EXPECT_EQ(in_elsewhere.size(), 2u);
  for (const auto& [path, content] : b.files) EXPECT_EQ(installed(path), content) << path;
}

TEST_F(Installs, AGameFileThatIsALinkOutsideFailsTheJobAndIsLeftAlone) {
  Outside outside(dir.path());
  Build b = game_v1();
  serve(b);
  fs::create_directories(install_dir());
  fs::create_symlink(outside.file, install_dir() / "game.exe");

  start();
  auto done = finish(job_id());
  ASSERT_EQ(done.status, DownloadJobStatus::Failed);
  EXPECT_NE(done.error->find("game.exe is a link"), std::string::npos) << *done.error;
  EXPECT_EQ(outside.content(), "precious");
  EXPECT_TRUE(fs::is_symlink(install_dir() / "game.exe"));
  EXPECT_FALSE(fs::exists(install_dir() / "game.exe.pylora-part"));
  // The failed job let go of the game.
  EXPECT_TRUE(manager->try_lock_game("g1").has_value());
}

TEST_F(Installs, AFolderLinkInsideTheInstallFolderKeepsWorking) {
  // The user moved the big data folder to another disk and left a link.
  const fs::path moved = dir.path() / "other-disk" / "data";
  fs::create_directories(moved);
  fs::create_directories(install_dir());
  fs::create_directory_symlink(moved, install_dir() / "data");
  Build b = game_v1();
  serve(b);
  start();
  auto done = finish(job_id());
  ASSERT_EQ(done.status, DownloadJobStatus::Completed) << done.error.value_or("");
  EXPECT_TRUE(fs::is_symlink(install_dir() / "data"));
  EXPECT_EQ(*read_file(moved / "a.pak"), b.files.at("data/a.pak"));
  for (const auto& [path, content] : b.files) EXPECT_EQ(installed(path), content) << path;
}

TEST_F(Installs, ChunksDeclaringHugeRawSizesFailCleanlyAndFreeTheGame) {
  for (std::uint64_t declared : {std::uint64_t{256} << 20, UINT64_MAX - 1}) {
    SCOPED_TRACE(declared);
    fs::remove_all(dir.path() / "downloads" / "staging");
    serve(many_chunks());
    {
      std::lock_guard lock(mu);
      for (auto& c : manifest.files[0].chunks) std::get<ManifestChunkObject>(c.value).raw_size = declared;
    }
    start();
    auto done = finish(job_id());
    ASSERT_EQ(done.status, DownloadJobStatus::Failed);
    EXPECT_NE(done.error->find("raw chunk size mismatch"), std::string::npos) << *done.error;
    EXPECT_FALSE(pq::testing::run_task(runtime, manager->has_running_jobs()));
    EXPECT_TRUE(manager->try_lock_game("g1").has_value());
    EXPECT_FALSE(fs::exists(install_dir() / "big.bin"));
  }
}

TEST_F(Installs, TheInstallIsAnnouncedOnlyOnceStagingIsGoneAndTheCompletionSaved) {
  serve(game_v1());
  struct Seen {
    bool staging_left = true;
    std::optional<DownloadJobStatus> saved;
    std::atomic<int> calls{0};  // counted last: the rest is set by then
  };
  auto seen = std::make_shared<Seen>();
  manager->set_installed_hook(
      [this, seen](const api::FeatureContext&, const std::string& owned, const fs::path& folder) {
        EXPECT_EQ(owned, "own-1");
        EXPECT_EQ(folder, install_dir());
        seen->staging_left = fs::exists(staging_dir());
        auto jobs = load_persisted_jobs(dir.path());
        if (jobs.count(job_id())) seen->saved = jobs.at(job_id()).status;
        ++seen->calls;
      });
  start();
  ASSERT_EQ(finish(job_id()).status, DownloadJobStatus::Completed);
  for (int i = 0; i < 100 && seen->calls == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(seen->calls, 1);
  EXPECT_FALSE(seen->staging_left);
  EXPECT_EQ(seen->saved, DownloadJobStatus::Completed);
}

TEST_F(Installs, ANewBuildWaitsQueuedBehindAPausedJobOfTheGame) {
  Build b = many_chunks();
  serve(b);
  {
    std::lock_guard lock(mu);
    chunk_delay = 200ms;
  }
  start();
  wait_arrivals(*this, 1);
  runtime.block_on(manager->pause_download(features, job_id()));

  Build v2 = b;
  v2.id = "b2";
  v2.files["big.bin"] = "the second build";
  serve(v2);
  {
    std::lock_guard lock(mu);
    chunk_delay = 0ms;
  }
  start();
  auto status_of = [&](const std::string& id) {
    auto r = pq::testing::run_task(runtime, manager->get_download_progress(features, id));
    return r.ok() ? r->status : DownloadJobStatus::Failed;
  };
  for (int i = 0; i < 200 && status_of("g1:b2") != DownloadJobStatus::Queued; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(status_of("g1:b2"), DownloadJobStatus::Queued);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(status_of("g1:b2"), DownloadJobStatus::Queued);
  EXPECT_EQ(status_of("g1:b1"), DownloadJobStatus::Paused);

  // A check of the files says why it cannot run now.
  auto verified = pq::testing::run_task(runtime, verify_game_integrity(manager, features, "g1"));
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error().text(), kGameDownloadPaused);

  // Once the paused job is cancelled the queued one runs.
  runtime.block_on(manager->cancel_download(features, "g1:b1"));
  auto done = finish("g1:b2");
  ASSERT_EQ(done.status, DownloadJobStatus::Completed) << done.error.value_or("");
  EXPECT_EQ(installed("big.bin"), "the second build");
}

TEST_F(Installs, ChunksBeyondTheMemoryBudgetGoThroughStagingAndInstallWhole) {
  // Two chunks, each larger than the budget of bodies held in memory: both
  // pass through to staging as they come and are put in place from there.
  const std::size_t big = kBodyBytesBudget + (1u << 20);
  std::string content(2 * big, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (auto& c : content) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x & 0x0f);  // compresses well, decodes to many pieces
  }
  // The fake service copies each large body before its first byte; under the
  // sanitizers on a busy machine that takes seconds, which is no stall.
  manager = std::make_shared<DownloadManager>(ChunkFetchLimits{2000ms, 60s, 2 * big});
  serve(Build{"b1", {{"huge.bin", content}}, {"huge.bin"}, big});
  start();
  auto done = finish(job_id(), 120s);
  ASSERT_EQ(done.status, DownloadJobStatus::Completed) << done.error.value_or("");
  EXPECT_EQ(fs::file_size(install_dir() / "huge.bin"), content.size());
  EXPECT_TRUE(installed("huge.bin") == content);
}

}  // namespace
}  // namespace pq::downloads
