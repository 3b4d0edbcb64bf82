// Installs killed with SIGKILL: a child process runs the install against a
// loopback backend and chunk store and is killed during the transfer, during
// the assembly of the files and at moments all through the job; then a new
// process resumes from what is on disk. The files it leaves must parse, and
// the finished install must match its manifest file by file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zstd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.hpp"
#include "downloads/chunks.hpp"
#include "downloads/files.hpp"
#include "downloads/install_job.hpp"
#include "downloads/install_staging.hpp"
#include "downloads/records.hpp"
#include "fakes/fake_backend.hpp"
#include "json/codec.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

extern char** environ;

namespace pq::downloads {
namespace {

namespace fs = std::filesystem;
using pq::testing::FakeBackend;
using pq::testing::FakeReply;
using pq::testing::RecordedRequest;
using namespace std::chrono_literals;

// Files of pseudo-random bytes (so zstd keeps them about their size), cut
// into chunks of `chunk` bytes.
struct KillBuild {
  std::string id;
  std::vector<std::pair<std::string, std::string>> files;
  std::size_t chunk;
};

std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

class KilledInstalls : public ::testing::Test {
 protected:
  KilledInstalls() {
    backend.set_handler([this](const RecordedRequest& r) { return answer(r); });
  }
  ~KilledInstalls() override { backend.set_handler(nullptr); }

  void serve(const KillBuild& b, std::string action = "install") {
    std::lock_guard lock(mu);
    manifest = ManifestResponse{b.id, 0, std::nullopt, {}};
    for (const auto& [path, content] : b.files) {
      ManifestFile f{path, content.size(), {}};
      for (std::size_t at = 0; at < content.size(); at += b.chunk) {
        std::string raw = content.substr(at, b.chunk);
        std::string stored(ZSTD_compressBound(raw.size()), '\0');
        stored.resize(ZSTD_compress(stored.data(), stored.size(), raw.data(), raw.size(), 1));
        const std::string h = sha256_hex(stored);
        store[h] = stored;
        f.chunks.push_back(ManifestChunk{ManifestChunkObject{h, sha256_hex(raw), raw.size(), stored.size(), "zstd"}});
      }
      manifest.total_bytes += content.size();
      manifest.files.push_back(std::move(f));
    }
    contents.assign(b.files.begin(), b.files.end());
    this->action = std::move(action);
  }

  FakeReply answer(const RecordedRequest& r) {
    std::lock_guard lock(mu);
    const std::string path = r.path();
    if (path == "/api/downloads/games/g1/target")
      return FakeReply::json(200, json::to_text(TargetResponse{"own-1", "g1", action,
                                                               TargetBuild{manifest.build_id, manifest.total_bytes}}));
    if (path == "/api/downloads/builds/" + manifest.build_id + "/manifest")
      return FakeReply::json(200, json::to_text(manifest));
    if (path == "/api/downloads/builds/" + manifest.build_id + "/chunk-urls") {
      auto body = json::from_text<ChunkUrlsBody>(r.body);
      ChunkUrlsResponse out;
      for (const auto& h : body->hashes) out.urls.push_back({h, backend.origin() + "/chunks/" + h});
      return FakeReply::json(200, json::to_text(out));
    }
    if (path.starts_with("/chunks/")) {
      ++chunk_requests;
      ++requests_of[path.substr(8)];
      auto it = store.find(path.substr(8));
      if (it == store.end()) return FakeReply::text(404, "");
      return FakeReply::text(200, it->second, "application/octet-stream").after(chunk_delay);
    }
    if (path == "/api/library/me/games/own-1/install")
      return FakeReply::json(200, R"({"id":"own-1","installed":true})");
    return FakeReply::text(404, "");
  }

  // Starts the install child; answers its process id.
  pid_t spawn_child(const char* option = nullptr) {
    const std::string origin = backend.origin();
    const std::string app_data = dir.path().string();
    // Found from the build folder, not named on the command line: an
    // absolute path there would keep a clone elsewhere from the compiler cache.
    const std::string child =
        (fs::path(::pq::testing::build_folder()) / "tests" / "features" / "downloads" / "downloads_install_child")
            .string();
    std::vector<char*> argv{const_cast<char*>(child.c_str()),    const_cast<char*>(origin.c_str()),
                            const_cast<char*>(app_data.c_str()), const_cast<char*>("g1"),
                            const_cast<char*>(option),           nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  }
  // Waits for the child's end; answers its exit status, or -1 when it was
  // killed by a signal.
  static int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static bool exited(pid_t pid, int* code) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }
  int run_to_end() { return reap(spawn_child()); }

  fs::path install_dir() const { return dir.path() / "library" / "g1"; }

  // What a kill may leave: both files parse whole, and the install state
  // lists only files that are whole on disk.
  void expect_files_sound() {
    const fs::path jobs = jobs_file(dir.path());
    if (fs::exists(jobs)) {
      auto text = read_file(jobs);
      ASSERT_TRUE(text.ok());
      auto parsed = json::from_text<std::vector<PersistedJob>>(*text);
      EXPECT_TRUE(parsed.ok()) << *text;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "downloads" / "downloads.json.bad"));
    const fs::path state_path = install_dir() / std::string(kInstallStateFile);
    if (!fs::exists(state_path)) return;
    auto text = read_file(state_path);
    ASSERT_TRUE(text.ok());
    auto state = json::from_text<InstallState>(*text);
    ASSERT_TRUE(state.ok()) << *text;
    std::lock_guard lock(mu);
    for (const auto& f : manifest.files) {
      auto listed = state->files.find(f.path);
      if (listed == state->files.end() || listed->second != chunk_list_digest(*resolve_chunks(f.chunks))) continue;
      EXPECT_TRUE(verify_installed_file(install_dir() / f.path, f).ok()) << f.path << " is listed but not whole";
    }
  }

  void expect_installed() {
    std::lock_guard lock(mu);
    for (const auto& f : manifest.files) {
      auto checked = verify_installed_file(install_dir() / f.path, f);
      EXPECT_TRUE(checked.ok()) << f.path << ": " << checked.error();
    }
    for (const auto& [path, content] : contents) EXPECT_EQ(*read_file(install_dir() / path), content) << path;
    EXPECT_EQ(read_install_state(install_dir()), manifest.build_id);
  }

  FakeBackend backend;
  pq::testing::TempDir dir;
  std::mutex mu;
  ManifestResponse manifest;
  std::map<std::string, std::string> store;
  std::vector<std::pair<std::string, std::string>> contents;
  std::string action = "install";
  std::chrono::milliseconds chunk_delay{0};
  int chunk_requests = 0;
  std::map<std::string, int> requests_of;  // per stored hash
};

TEST_F(KilledInstalls, AKillDuringTheTransferResumesFromTheStagedChunks) {
  serve(KillBuild{"b1", {{"a.bin", noise(12 * 4096, 1)}, {"data/b.bin", noise(4 * 4096 + 17, 2)}}, 4096});
  const int chunks = 12 + 5;
  {
    std::lock_guard lock(mu);
    chunk_delay = 60ms;
  }
  pid_t child = spawn_child();
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(mu);
      if (chunk_requests >= 9) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  ::kill(child, SIGKILL);
  ASSERT_EQ(reap(child), -1);
  expect_files_sound();
  int before;
  {
    std::lock_guard lock(mu);
    before = chunk_requests;
    chunk_delay = 0ms;
  }
  ASSERT_LT(before, chunks);

  ASSERT_EQ(run_to_end(), 0);
  expect_installed();
  std::lock_guard lock(mu);
  // Only what was not staged yet came again: at most those in flight at the
  // kill twice.
  EXPECT_LE(chunk_requests, chunks + static_cast<int>(kChunksInFlight));
  EXPECT_FALSE(fs::exists(dir.path() / "downloads" / "staging" / "g1_b1"));
}

TEST_F(KilledInstalls, AKillDuringAssemblyNeverLeavesAHalfFileListedAsFinished) {
  // A first build installed, then an update whose files all change, killed
  // while it writes them.
  const std::size_t mib = 1 << 20;
  serve(
      KillBuild{"b1", {{"a.pak", noise(6 * mib, 1)}, {"b.pak", noise(6 * mib, 2)}, {"c.pak", noise(6 * mib, 3)}}, mib});
  ASSERT_EQ(run_to_end(), 0);
  serve(
      KillBuild{"b2", {{"a.pak", noise(6 * mib, 4)}, {"b.pak", noise(6 * mib, 5)}, {"c.pak", noise(6 * mib, 6)}}, mib},
      "update");

  pid_t child = spawn_child();
  bool in_assembly = false;
  int code = 0;
  bool ended = false;
  for (int i = 0; i < 60000 && !in_assembly && !ended; ++i) {
    std::error_code ec;
    for (const auto& name : {"a.pak.pylora-part", "b.pak.pylora-part", "c.pak.pylora-part"})
      in_assembly |= fs::exists(install_dir() / name, ec);
    if (!in_assembly) {
      ended = exited(child, &code);
      std::this_thread::sleep_for(500us);
    }
  }
  ASSERT_TRUE(in_assembly) << "the install ended (" << code << ") before its assembly was seen";
  ::kill(child, SIGKILL);
  ASSERT_EQ(reap(child), -1);
  expect_files_sound();
  // The old build's state no longer vouches for the files being replaced.
  auto state = read_install_state_file(install_dir());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->build_id, "b1");
  EXPECT_TRUE(state->files.empty());

  ASSERT_EQ(run_to_end(), 0);
  expect_installed();
}

TEST_F(KilledInstalls, KillsAllThroughAJobLeaveFilesThatParse) {
  serve(KillBuild{"b1", {{"a.bin", noise(20 * 2048, 7)}, {"b.bin", noise(9 * 2048, 8)}}, 2048});
  // The files flushed one by one, and as an install of many files flushes
  // them: by their file system, with no write-back asked for file by file.
  for (const char* flush : {static_cast<const char*>(nullptr), "--flush-file-systems"}) {
    SCOPED_TRACE(flush ? flush : "file by file");
    fs::remove_all(dir.path() / "library");
    fs::remove_all(dir.path() / "downloads");
    {
      std::lock_guard lock(mu);
      chunk_delay = 20ms;
    }
    // Each run is killed a little later than the one before; every run
    // starts from what the runs before it left.
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(round);
      pid_t child = spawn_child(flush);
      std::this_thread::sleep_for(std::chrono::milliseconds(40 + 35 * round));
      ::kill(child, SIGKILL);
      reap(child);
      expect_files_sound();
    }
    {
      std::lock_guard lock(mu);
      chunk_delay = 0ms;
    }
    ASSERT_EQ(reap(spawn_child(flush)), 0);
    expect_installed();
  }
}

TEST_F(KilledInstalls, ManySmallFilesInManyFoldersResumeAfterKillsWithTheirBytes) {
  // More folders than an install keeps open at once, each with small files
  // of one chunk, some in nested folders.
  KillBuild build{"b1", {}, 4096};
  for (int f = 0; f < 600; ++f) {
    const std::string folder = "d" + std::to_string(f % 80) + (f % 3 == 0 ? "/deep" : "");
    build.files.emplace_back(folder + "/f" + std::to_string(f) + ".bin", noise(100 + f % 7, 100 + f));
  }
  serve(build);
  // Each chunk staged whole when a run was killed, with the requests made
  // for it until then.
  std::map<std::string, int> staged_at_kill;
  const fs::path staging = dir.path() / "downloads" / "staging" / "g1_b1";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int start = [&] {
      std::lock_guard lock(mu);
      return chunk_requests;
    }();
    pid_t child = spawn_child();
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mu);
        if (chunk_requests >= start + 150) break;
      }
      std::this_thread::sleep_for(2ms);
    }
    ::kill(child, SIGKILL);
    reap(child);
    expect_files_sound();
    std::error_code ec;
    std::lock_guard lock(mu);
    for (const auto& entry : fs::directory_iterator(staging, ec)) {
      const std::string name = entry.path().filename().string();
      auto bytes = read_file(entry.path());
      if (bytes && sha256_hex(*bytes) == name) staged_at_kill.emplace(name, requests_of[name]);
    }
    // Small chunks are staged in packs.
    const UniqueFd fd(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    StagedPacks packs;
    packs.read(fd.get());
    std::string body;
    for (const auto& [hash, stored] : store)
      if (const PackedChunk* packed = packs.find(hash);
          packed && packs.read_body(*packed, body).ok() && sha256_hex(body) == hash)
        staged_at_kill.emplace(hash, requests_of[hash]);
  }
  ASSERT_EQ(run_to_end(), 0);
  expect_installed();
  EXPECT_FALSE(fs::exists(staging));
  for (const auto& entry : fs::recursive_directory_iterator(install_dir()))
    EXPECT_FALSE(entry.path().string().ends_with(kPartSuffix)) << entry.path();
  std::lock_guard lock(mu);
  // What the killed runs staged was not fetched again (a chunk in flight or
  // not yet written when its run died comes again).
  EXPECT_FALSE(staged_at_kill.empty());
  for (const auto& [hash, requests] : staged_at_kill) EXPECT_EQ(requests_of[hash], requests) << hash;
}

TEST_F(KilledInstalls, ADeathAsTheInstallIsAnnouncedFindsTheJobCompletedAndStagingGone) {
  serve(KillBuild{"b1", {{"a.bin", noise(6 * 2048, 3)}}, 2048});
  // The process dies the moment the rest of the launcher is told the game is
  // installed: every step before it is already on disk.
  ASSERT_EQ(reap(spawn_child("--die-when-installed")), 9);
  expect_files_sound();
  expect_installed();
  auto jobs = load_persisted_jobs(dir.path());
  ASSERT_EQ(jobs.count("g1:b1"), 1u);
  EXPECT_EQ(jobs.at("g1:b1").status, DownloadJobStatus::Completed);
  EXPECT_FALSE(fs::exists(dir.path() / "downloads" / "staging" / "g1_b1"));
}

}  // namespace
}  // namespace pq::downloads
