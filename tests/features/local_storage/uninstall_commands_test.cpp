// The uninstall commands called the way the web interface calls them, on the
// assembled application, against a fake backend, with games in real folders,
// a Wine prefix's registry and the account's cache.
#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "api/backend.hpp"
#include "cache_db/db.hpp"
#include "cache_db/external_games.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "cache_db/save_state.hpp"
#include "downloads/chunks.hpp"
#include "downloads/files.hpp"
#include "downloads/records.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_process_table.hpp"
#include "json/codec.hpp"
#include "local_storage/mod.hpp"
#include "local_storage/uninstall_local.hpp"
#include "support/immutable_folder.hpp"
#include "support/process_app.hpp"
#include "support/wine_prefix.hpp"

namespace pq {
namespace {

namespace fs = std::filesystem;
namespace ls = local_storage;
using namespace std::chrono_literals;
using testing::FakeReply;
using testing::RecordedRequest;

// Removes games through the uninstall commands of one application kept for the process, with a
// Wine prefix and a temporary games folder made anew for each test. SetUp fills the hooks of
// UninstallServices and empties the account's cache tables; a test then lays out folders, cache
// rows and registry entries, which together decide how the game is removed. The results are read
// from the answer, the files left, the events delivered and the requests noted by answer().
// TearDown deletes the folders and delivers late events, so that they do not count in the next
// test.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::string_view kAccount = "u1";

// Creates the missing parent folders first, so a test can name a deeply nested file and get the
// whole tree.
void write(const fs::path& p, std::string_view content = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A missing file reads as an empty string, so comparing the result with a non-empty text also
// proves that the file is still there.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists folders as well as files, relative to the root and with forward slashes, for example
// "user" and "user/Saves". The root must exist, or the iterator throws.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.insert(it->path().lexically_relative(root).generic_string());
  return out;
}

// "Z:\a\b" for "/a/b": the prefix's drive Z: is the host's root.
std::string z_path(const fs::path& host) {
  std::string out = "Z:";
  // relative_path() leaves out the leading slash, which would otherwise count as a part of its own
  // and add a stray backslash.
  for (const auto& part : host.relative_path()) out += "\\" + part.string();
  return out;
}

// Puts a backslash before each backslash and quote, as text inside quotes in a registry file
// needs: Z:\a becomes Z:\\a.
std::string reg_escaped(std::string_view v) {
  std::string out;
  for (char ch : v) {
    if (ch == '\\' || ch == '"') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

struct UninstallCommands : ::testing::Test {
  static pq::testing::AssembledApp* harness;
  static FakeClock clock;
  // Bound when the fixture is constructed. That happens after SetUpTestSuite, so harness is
  // already set.
  testing::FakeBackend& server = harness->backend;
  std::shared_ptr<ls::UninstallServices> services;
  // Shared with the services, so a test can change the list of processes after SetUp has handed
  // the table over.
  std::shared_ptr<platform::FakeProcessTable> processes = std::make_shared<platform::FakeProcessTable>();
  testing::WinePrefixFixture wine;
  testing::TempDir games;
  // Counts the runs of the backup hook. SetUp does not reset it, so a test that calls SetUp again
  // sets it to 0 itself.
  std::atomic<int> backups{0};

  static void SetUpTestSuite() {
    // OwnedGames inherits this function, so it runs once for each of the two suites; the second
    // run keeps the application that is already there.
    if (harness) return;
    harness = pq::testing::new_process_app();
    pq::testing::AssembledApp::Options options;
    options.sign_in_origin = harness->backend.origin();
    options.clock = &clock;
    harness->start(std::move(options));
  }
  void SetUp() override {
    // API requests go below /api, the prefix answer() matches; chunk addresses are built from the
    // bare origin.
    harness->auth->backend().set_base(server.origin() + "/api");
    harness->sign_in(pq::testing::AssembledApp::live_session(std::string(kAccount), kNow));
    // The handler points at this fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    server.set_handler([this](const RecordedRequest& r) { return answer(r); });
    services = harness->app->state_shared<ls::UninstallServices>();
    services->set_environment([prefix = wine.prefix()] { return platform::WindowsEnvironment::open(prefix); });
    services->set_processes(processes);
    services->set_places(ls::UninstallPlaces{{games / "home"}});
    // Starts with no confirmed install. A test that expects a folder to be deleted has to call
    // scanned() first.
    services->set_scanned_installs({});
    services->set_watch_timing(ls::RemovalWatchTiming{50ms, 20s});
    // This backup succeeds but writes no save_sync row. Success alone is not enough for the
    // uninstall, so a test that wants to get past the backup also stores a "synced" row.
    services->set_backup([this](std::string) -> rt::Task<Status> {
      ++backups;
      co_return Status{};
    });
    // The library lies inside this test's own games folder, and OwnedGames::folder() relies on
    // that name.
    ASSERT_TRUE(call("set_download_install_directory", R"({"path":")" + (games / "library").string() + R"("})").ok);
    auto conn = cache_db::open_cache_connection(cache());
    ASSERT_TRUE(conn.ok());
    // The account's database outlives a test. Without this, rows of an earlier test would show up
    // as games, and the plain INSERT in mirror() would meet its own key again.
    ASSERT_TRUE(conn->exec("DELETE FROM external_game_local; DELETE FROM save_sync; DELETE FROM owned_game;"
                           "DELETE FROM local_install_size;")
                    .ok());
    // The list of delivered events only grows over the process, so its present length marks where
    // this test's events begin.
    delivered_before = harness->windows.delivered().size();
  }
  void TearDown() override {
    // A removal watch of this test sees its folder go now and reports it
    // here, not in the next test.
    std::error_code ec;
    // The error_code form does not throw when something cannot be deleted, so the rest of the
    // clean-up still runs.
    fs::remove_all(games.path(), ec);
    std::this_thread::sleep_for(200ms);
    // Events delivered now are already in the list when the next SetUp takes its length, so they
    // are not counted there.
    harness->loop.run_pending();
    server.set_handler(nullptr);
    // The hook from SetUp points at this fixture too; its replacement captures nothing.
    services->set_backup([](std::string) -> rt::Task<Status> { co_return err("unset"); });
  }

  // Plays the backend for both the uninstall and the download. The lock is held for the whole
  // answer, since the fields it reads and writes are also used by the test body.
  FakeReply answer(const RecordedRequest& r) {
    std::lock_guard lock(mu);
    const std::string p = r.path();
    if (r.method == "DELETE" && p.starts_with("/api/library/me/games/")) {
      deletes.push_back(p);
      delete_at = std::chrono::steady_clock::now();
      return delete_reply;
    }
    if (r.method == "POST" && p.starts_with("/api/library/me/games/")) {
      // The install mark of a download. The time is noted when the request comes in and the delay
      // is put on the reply, so the job stays busy for mark_delay after mark_at.
      mark_at = std::chrono::steady_clock::now();
      marked = true;
      FakeReply reply = FakeReply::json(200, R"({"id":"x","installed":true})");
      reply.delay = mark_delay;
      return reply;
    }
    // The target names the ids and the build given to serve_build(), and the job then asks for
    // that build's manifest and chunk addresses below.
    if (p.starts_with("/api/downloads/games/"))
      return FakeReply::json(200, json::to_text(downloads::TargetResponse{
                                      download_owned, download_game, "install", {build.build_id, build.total_bytes}}));
    if (p == "/api/downloads/builds/" + build.build_id + "/manifest") return FakeReply::json(200, json::to_text(build));
    if (p == "/api/downloads/builds/" + build.build_id + "/chunk-urls") {
      downloads::ChunkUrlsResponse out;
      for (const auto& [h, stored] : chunks) out.urls.push_back({h, server.origin() + "/chunks/" + h});
      return FakeReply::json(200, json::to_text(out));
    }
    if (p.starts_with("/chunks/")) {
      // "/chunks/" is 8 characters long, so "/chunks/ab12" looks up "ab12".
      auto it = chunks.find(p.substr(8));
      if (it != chunks.end()) return FakeReply::text(200, it->second, "application/octet-stream");
    }
    // A request no branch expects gets a 404, so it fails instead of passing unnoticed.
    return FakeReply::text(404, "");
  }
  // The one build the fake backend hands out: one small file.
  void serve_build(std::string game, std::string owned, std::string content) {
    std::lock_guard lock(mu);
    download_game = std::move(game);
    download_owned = std::move(owned);
    // The buffer starts at the largest size the compressed data can need and is then cut to the
    // length ZSTD_compress returns.
    std::string stored(ZSTD_compressBound(content.size()), '\0');
    stored.resize(ZSTD_compress(stored.data(), stored.size(), content.data(), content.size(), 1));
    // The chunk is named by the hash of its compressed bytes. The hash of the plain content goes
    // into the manifest as a separate value.
    const std::string h = downloads::sha256_hex(stored);
    chunks = {{h, stored}};
    build = downloads::ManifestResponse{"build-1", content.size(), std::nullopt, {}};
    // One chunk covers the whole file, so the plain size of the chunk equals the size of the file;
    // the stored size is that of the compressed bytes.
    build.files.push_back({"Game.exe",
                           content.size(),
                           {downloads::ManifestChunk{downloads::ManifestChunkObject{
                               h, downloads::sha256_hex(content), content.size(), stored.size(), "zstd"}}}});
  }

  // Uses the same data folder and account as the signed-in application, so rows written through it
  // are the ones the commands read.
  cache_db::LocalCache cache() { return *cache_db::prepare_local_cache(harness->dir.path(), kAccount); }

  // A game of another launcher, installed here in `folder`.
  // The local scan of the game's launcher found it installed in `folder` of
  // the library at `games`.
  void scanned(std::vector<std::pair<std::string, fs::path>> installs) {
    std::vector<ls::ScannedInstall> list;
    // Adds the "external:" prefix, so callers write "gog:1" as they do for mirror(). The library
    // of each entry is the games folder itself.
    for (auto& [key, folder] : installs) list.push_back({"external:" + key, games.path(), folder});
    services->set_scanned_installs(std::move(list));
  }
  // Writes the cache row directly, under the key without "external:". A save path or external id
  // that is not given is left out of the payload, not written as null.
  void mirror(const std::string& key, const std::string& source, const fs::path& folder,
              std::optional<fs::path> save = std::nullopt, std::optional<std::string> external_id = std::nullopt) {
    json::Object o;
    o["key"] = json::Value(key);
    o["source"] = json::Value(source);
    o["installed_here"] = json::Value(true);
    o["install_path"] = json::Value(folder.string());
    o["title"] = json::Value("Game " + key);
    if (save) o["save_path"] = json::Value(save->string());
    if (external_id) o["external_id"] = json::Value(*external_id);
    auto conn = cache_db::open_cache_connection(cache());
    auto stmt =
        conn->prepare("INSERT INTO external_game_local(external_id_key, payload, updated_at) VALUES (?1, ?2, ?3)");
    stmt->bind(1, key).bind(2, json::to_text(json::Value(std::move(o)))).bind(3, "2026-01-01T00:00:00+00:00");
    ASSERT_TRUE(stmt->step().ok());
  }
  // The subject is the full key, "external:gog:1", while mirror() and size_row() take "gog:1" for
  // the same game.
  void save_row(const std::string& subject, const std::string& state) {
    cache_db::SaveSyncRow row;
    row.subject = subject;
    row.state = state;
    ASSERT_TRUE(cache_db::store_save_state(cache(), row).ok());
  }
  // The size of 10 has no meaning; the tests only check whether the row is still there afterwards.
  void size_row(const std::string& key, const fs::path& folder) {
    ASSERT_TRUE(cache_db::store_install_size(cache(), {key, folder.string(), 10, "walk", UtcTime{kNow, 0}}).ok());
  }
  std::set<std::string> size_keys() {
    std::set<std::string> out;
    for (const auto& row : *cache_db::load_install_sizes(cache())) out.insert(row.item_key);
    return out;
  }
  // An uninstall entry of the prefix's registry (64-bit view).
  void registry_entry(const std::string& name, const std::string& location, const std::string& command) {
    // Location and command are passed as plain Windows text and escaped here. The name goes in as
    // it is, so it must hold no quote or backslash.
    wine.system_reg("#arch=win64\n\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\" + name +
                    "]\n\"DisplayName\"=\"" + name + "\"\n\"InstallLocation\"=\"" + reg_escaped(location) +
                    "\"\n\"UninstallString\"=\"" + reg_escaped(command) + "\"\n\n");
  }
  // An uninstaller that removes the folder it lies in.
  fs::path uninstaller_in(const fs::path& folder) {
    const fs::path script = folder / "uninstall.sh";
    // The script finds its folder from $0, so it works only when started by its path, not through
    // a bare name.
    write(script, "#!/bin/sh\nrm -rf \"$(dirname \"$0\")\"\n");
    // Without the execute permission the script could not be started as a program.
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return harness->call(command, body, 10s);
  }
  fw::InvokeResponse uninstall(const std::string& key, bool skip_backup = false) {
    return call("uninstall_local_game",
                R"({"key":")" + key + R"(","skipBackup":)" + (skip_backup ? "true" : "false") + "}");
  }
  // The events since the test began, as "<name> <payload>".
  std::vector<std::string> events() {
    harness->loop.run_pending();  // events reach the windows on the main thread
    std::vector<std::string> out;
    auto all = harness->windows.delivered();
    // Starts at the length noted in SetUp and keeps only the local-storage events, as downloads
    // and other commands may send events too.
    for (std::size_t i = delivered_before; i < all.size(); ++i)
      if (all[i].event.starts_with("local-storage")) out.push_back(all[i].event + " " + all[i].payload_json);
    return out;
  }
  // Asks every 20 ms, at most 200 times, so it waits about 4 seconds. It returns whatever has come
  // by then, and the caller's comparison shows what is missing.
  std::vector<std::string> wait_for_events(std::size_t n) {
    for (int i = 0; i < 200 && events().size() < n; ++i) std::this_thread::sleep_for(20ms);
    return events();
  }

  std::mutex mu;
  std::vector<std::string> deletes;
  std::string download_game, download_owned;
  downloads::ManifestResponse build;
  std::map<std::string, std::string> chunks;
  std::chrono::milliseconds mark_delay{0};
  // Atomic because the download test polls it without taking the lock.
  std::atomic<bool> marked{false};
  std::chrono::steady_clock::time_point mark_at, delete_at;
  // A good answer needs an id; UninstallOwnedGameTable shows that an answer without one is
  // rejected.
  FakeReply delete_reply = FakeReply::json(200, R"({"id":"x","installed":false})");
  std::size_t delivered_before = 0;
};

pq::testing::AssembledApp* UninstallCommands::harness = nullptr;
FakeClock UninstallCommands::clock{UtcTime{kNow, 0}};

const std::string kRemoved = R"(local-storage-removed {"key":"external:gog:1","source":"gog"})";
const std::string kChanged = "local-storage-changed null";

// ---- another program removes the game, saves inside backed up first ----

TEST_F(UninstallCommands, RegistryUninstallerAfterABackupAndTheWatchReportsOnce) {
  const fs::path g = games / "Reg Game";
  write(g / "game.exe");
  const fs::path script = uninstaller_in(g);
  // The Saves folder is never created. That the record places it inside the game folder is enough
  // to ask for a backup.
  mirror("gog:1", "gog", g, g / "Saves");
  save_row("external:gog:1", "synced");
  size_row("gog:1", g);
  // The path holds a space, "Reg Game", so the quotes are needed to tell the program from its
  // argument /S.
  registry_entry("RegGame", z_path(g), "\"" + z_path(script) + "\" /S");

  auto r = uninstall("external:gog:1");
  ASSERT_TRUE(r.ok) << r.json;
  // The answer says removed false because the uninstaller is another program that was only
  // started. The watch on the folder sends the events and drops the size row once the folder is
  // gone.
  EXPECT_EQ(r.json, R"({"kind":"registry","removed":false})");
  EXPECT_EQ(backups.load(), 1);
  EXPECT_EQ(wait_for_events(2), (std::vector<std::string>{kRemoved, kChanged}));
  EXPECT_FALSE(fs::exists(g));
  EXPECT_EQ(size_keys(), std::set<std::string>{});
  // Leaves time for a second report, which would raise the count to 3 or more.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events().size(), 2u);  // reported once
}

TEST_F(UninstallCommands, BackupOutcomes) {
  struct Case {
    std::string name;
    bool skip_backup;
    bool backup_fails;
    std::string row_state;  // "" for none
    std::string answer;     // the answer or the rejection
    int backups;
  };
  // Used by two cases: the hook reports success in both, but the game's row is not "synced", or
  // there is no row at all.
  const std::string unfinished =
      "SAVES_NOT_BACKED_UP The backup did not finish — it may be waiting for a connection or for the game to close.";
  const std::vector<Case> cases = {
      {"backup fails", false, true, "synced", "SAVES_NOT_BACKED_UP disk on fire", 1},
      {"row still syncing", false, false, "syncing", unfinished, 1},
      {"no row", false, false, "", unfinished, 1},
      {"skipped", true, true, "", R"({"kind":"registry","removed":false})", 0},
  };
  for (const auto& c : cases) {
    // Each case uses the key gog:1 again, so the tables have to be emptied and the hooks set anew.
    SetUp();
    // The folder carries the case's name, because the folders of refused cases stay on disk while
    // the next case runs.
    const fs::path g = games / ("G " + c.name);
    write(g / "game.exe");
    const fs::path script = uninstaller_in(g);
    mirror("gog:1", "gog", g, g / "Saves");
    if (!c.row_state.empty()) save_row("external:gog:1", c.row_state);
    registry_entry("G", z_path(g), "\"" + z_path(script) + "\"");
    services->set_backup([this, fails = c.backup_fails](std::string subject) -> rt::Task<Status> {
      ++backups;
      // A wrong subject changes the rejection text, so the comparison with the expected answer
      // checks the subject as well.
      if (subject != "external:gog:1") co_return err("wrong subject " + subject);
      if (fails) co_return err("disk on fire");
      co_return Status{};
    });
    backups = 0;
    auto r = uninstall("external:gog:1", c.skip_backup);
    // A rejection arrives as a JSON string and is decoded before it is compared; a success is
    // compared as raw JSON.
    EXPECT_EQ(r.ok ? r.json : json::from_text<std::string>(r.json).value_or(r.json), c.answer) << c.name;
    EXPECT_EQ(backups.load(), c.backups) << c.name;
    if (!r.ok) {
      // An uninstaller started by mistake would run on its own, so it gets time to delete the
      // folder before the check.
      std::this_thread::sleep_for(100ms);
      EXPECT_TRUE(fs::exists(g)) << c.name << ": no uninstaller may start";
    }
  }
}

TEST_F(UninstallCommands, TheBackupHookFailsClearlyUntilTheCloudSaveEngineFillsIt) {
  // Takes the hook a newly made UninstallServices carries and puts it in place of the one from
  // SetUp.
  services->set_backup(ls::UninstallServices().backup());
  const fs::path g = games / "Unbacked";
  write(g / "game.exe");
  mirror("gog:1", "gog", g, g / "Saves");
  registry_entry("G", z_path(g), "\"" + z_path(uninstaller_in(g)) + "\"");
  auto r = uninstall("external:gog:1");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(*json::from_text<std::string>(r.json),
            "SAVES_NOT_BACKED_UP Saves cannot be backed up yet: this version has no cloud-save engine.");
}

TEST_F(UninstallCommands, OtherWaysAndTheirTexts) {
  const fs::path steam = games / "Steam Game";
  write(steam / "game.exe");
  mirror("steam:440", "steam", steam, steam / "saves", "440");
  // The Steam game has an uninstaller in the registry as well, and still the launcher's way is
  // expected.
  registry_entry("Steam", z_path(steam), "\"" + z_path(uninstaller_in(steam)) + "\"");
  const fs::path folder = games / "Folder Game";
  // Two bytes are enough for the file to be picked as the folder's uninstaller, but not for it to
  // run. The expected error therefore shows which way was chosen.
  write(folder / "unins000.exe", "MZ");
  mirror("epic:2", "epic", folder, games / "elsewhere");
  const fs::path kept = games / "Minecraft";
  write(kept / "a.jar");
  mirror("minecraft:3", "minecraft", kept);

  backups = 0;
  // The saves lie inside this folder, so the backup is skipped explicitly; no save row exists that
  // would let it pass.
  auto r = uninstall("external:steam:440", true);
  EXPECT_EQ(r.json, R"({"kind":"launcher","removed":false})");
  ASSERT_FALSE(harness->shell.calls().empty());
  EXPECT_EQ(harness->shell.calls().back().target, "steam://uninstall/440");

  // The folder's own uninstaller; its saves lie elsewhere: no backup.
  r = uninstall("external:epic:2");
  ASSERT_FALSE(r.ok);
  EXPECT_TRUE(json::from_text<std::string>(r.json)->starts_with("Failed to start the uninstaller: ")) << r.json;
  EXPECT_EQ(backups.load(), 0);

  r = uninstall("external:minecraft:3");
  EXPECT_EQ(*json::from_text<std::string>(r.json), "No uninstaller was found for this game.");
  r = uninstall("external:nothing:9");
  EXPECT_EQ(*json::from_text<std::string>(r.json), "This game is no longer installed on this PC.");
}

// ---- the folder deleted by the command ----

TEST_F(UninstallCommands, DeleteKeepsTheSaveFolderAndItsParents) {
  const fs::path g = games / "Loose Game";
  // No registry entry and no uninstaller in the folder, so what remains is deleting the files,
  // which also needs the scan set below.
  write(g / "game.exe");
  write(g / "data" / "level.pak");
  write(g / "user" / "Saves" / "slot1.sav", "my save");
  mirror("gog:1", "gog", g, g / "user" / "Saves");
  size_row("gog:1", g);
  scanned({{"gog:1", g}});

  auto r = uninstall("external:gog:1");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, R"({"kind":"delete","removed":true})");
  EXPECT_EQ(backups.load(), 0);  // deleting keeps the saves instead
  // game.exe and data are gone. The folder "user" stays only because the save folder lies in it.
  EXPECT_EQ(tree(g), (std::set<std::string>{"user", "user/Saves", "user/Saves/slot1.sav"}));
  EXPECT_EQ(read(g / "user" / "Saves" / "slot1.sav"), "my save");
  // Read without waiting: the command deletes the folder itself, so both events are sent by the
  // time it answers.
  EXPECT_EQ(events(), (std::vector<std::string>{kRemoved, kChanged}));
  EXPECT_EQ(size_keys(), std::set<std::string>{});
}

TEST_F(UninstallCommands, DeleteRefusals) {
  const fs::path running = games / "Running";
  write(running / "bin" / "game.exe");
  mirror("gog:1", "gog", running);
  // Both folders are confirmed by the scan, so the refusals below come from the running game and
  // from the save folder, not from a missing confirmation.
  scanned({{"gog:1", running}, {"gog:2", games / "Self Saving"}});
  // The program lies in a subfolder, so a process anywhere below the game folder has to count, not
  // only one directly in it.
  processes->processes = {{42, running / "bin" / "game.exe", {}, std::nullopt, {}}};
  auto r = uninstall("external:gog:1");
  EXPECT_EQ(*json::from_text<std::string>(r.json), "Close the game before deleting it.");
  EXPECT_TRUE(fs::exists(running / "bin" / "game.exe"));
  processes->processes.clear();

  const fs::path self = games / "Self Saving";
  write(self / "save.dat");
  // Folder and save folder are the same path, so there is nothing that could be deleted while
  // keeping the saves.
  mirror("gog:2", "gog", self, self);
  r = uninstall("external:gog:2");
  EXPECT_EQ(*json::from_text<std::string>(r.json),
            "This game's save folder is the game folder itself, so Pylora cannot delete the game without deleting "
            "its saves.");
  EXPECT_TRUE(fs::exists(self / "save.dat"));
  EXPECT_TRUE(events().empty());
}

// The record's folder is deleted only when the local scan of the launcher
// reported that very folder as the game's install inside its library.
TEST_F(UninstallCommands, DeleteOnlyWhatTheLauncherScanConfirmed) {
  const fs::path g = games / "Record Game";
  write(g / "game.exe", "mine");
  mirror("gog:1", "gog", g);
  // Each row fails a different condition: the key, the folder, the folder being below the library
  // and not the library itself, and the library that has to contain it. In the last row the
  // library is games/library, while the game lies beside it.
  const struct {
    const char* name;
    std::vector<ls::ScannedInstall> scan;
  } cases[] = {
      {"no scan", {}},
      {"another game's install", {{"external:gog:9", games.path(), g}}},
      {"another folder of the game", {{"external:gog:1", games.path(), games / "Other"}}},
      {"the library root itself", {{"external:gog:1", g, g}}},
      {"outside the library", {{"external:gog:1", games / "library", g}}},
  };
  for (const auto& c : cases) {
    services->set_scanned_installs(c.scan);
    auto r = uninstall("external:gog:1");
    ASSERT_FALSE(r.ok) << c.name;
    EXPECT_EQ(*json::from_text<std::string>(r.json),
              "Pylora could not confirm that this folder is the game's install in its launcher's library, so it does "
              "not delete it. Delete the folder by hand.")
        << c.name;
    // Reading the content proves that the file was left alone, not just that some file has this
    // name.
    EXPECT_EQ(read(g / "game.exe"), "mine") << c.name;
  }
  EXPECT_TRUE(events().empty());
}

// Without elevation here, a folder the user may not fully delete is left to
// be deleted by hand; with saves inside it is never deleted as administrator.
TEST_F(UninstallCommands, DeleteWithoutTheRight) {
  const fs::path with_saves = games / "With Saves";
  // The file that cannot be deleted lies in its own subfolder, so the command meets it inside a
  // folder that is otherwise deletable.
  write(with_saves / "locked" / "a.pak");
  write(with_saves / "Saves" / "s.sav", "mine");
  mirror("gog:1", "gog", with_saves, with_saves / "Saves");
  const fs::path without = games / "Without";
  write(without / "locked" / "a.pak");
  mirror("gog:2", "gog", without, games / "elsewhere");
  scanned({{"gog:1", with_saves}, {"gog:2", without}});
  // Both objects last until the test body ends, which is before TearDown deletes the games folder.
  testing::ImmutableFolder first(with_saves / "locked"), second(without / "locked");
  // Setting the flag needs rights and a file system that has it, so the test is skipped where that
  // fails.
  if (!first.ok() || !second.ok()) GTEST_SKIP() << "the immutable flag cannot be set here";

  auto r = uninstall("external:gog:1");
  EXPECT_EQ(*json::from_text<std::string>(r.json),
            "Deleting this folder needs administrator rights, and Pylora never deletes it as administrator while your "
            "saves are inside it. Delete the game files by hand and keep the save folder.");
  EXPECT_EQ(read(with_saves / "Saves" / "s.sav"), "mine");
  // The same obstacle without saves inside gives another text: here it is the missing elevation
  // that leaves the folder to the user.
  r = uninstall("external:gog:2");
  EXPECT_EQ(*json::from_text<std::string>(r.json), "This folder can only be deleted by hand.");
  EXPECT_TRUE(fs::exists(without / "locked" / "a.pak"));
  EXPECT_TRUE(events().empty());
}

// ---- the launcher's own install ----

struct OwnedGames : UninstallCommands {
  // The game's id names the folder and the download. The owned id forms the item key and the path
  // the backend is called with.
  const std::string game = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
  const std::string owned = "11111111-1111-4111-8111-111111111111";
  fs::path folder() { return games / "library" / game; }
  void own(bool installed = true) {
    records::OwnedGameShort o;
    o.id = *parse_uuid(owned);
    o.installed = installed;
    o.game.id = *parse_uuid(game);
    o.game.title = "Owned";
    ASSERT_TRUE(cache_db::replace_owned_games(cache(), {o}).ok());
  }
  // Returns a copy taken under the lock, so the caller can compare it while the backend goes on
  // noting requests.
  std::vector<std::string> sent_deletes() {
    std::lock_guard lock(mu);
    return deletes;
  }
};

TEST_F(OwnedGames, TheOwnWayDeletesTellsTheBackendAndForgetsTheSize) {
  own();
  write(folder() / "Game.exe");
  write(folder() / "saves" / "s.sav");
  size_row("pylora:" + owned, folder());
  auto r = uninstall("pylora:" + owned);
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, R"({"kind":"pylora","removed":true})");
  EXPECT_FALSE(fs::exists(folder()));  // saves inside go too on this way
  EXPECT_EQ(sent_deletes(), (std::vector<std::string>{"/api/library/me/games/" + owned + "/install"}));
  EXPECT_EQ(size_keys(), std::set<std::string>{});
  auto list = cache_db::load_owned_games_list(cache());
  // The size is checked before the first element is read below, which would be undefined for an
  // empty list.
  ASSERT_TRUE(list.ok() && list->size() == 1u);
  EXPECT_FALSE((*list)[0].installed) << "the cached row still lists the removed game as installed";
}

// A game installed before the install folder changed stays where it went:
// its page names that folder, and the uninstall removes it there and
// forgets it, leaving the new library folder alone.
TEST_F(OwnedGames, AnInstallInAnEarlierLibraryFolderIsFoundAndUninstalledThere) {
  own();
  const fs::path earlier_library = games / "earlier-library";
  const fs::path earlier = earlier_library / game;
  // Set before the download starts, so the game is installed into the earlier library.
  ASSERT_TRUE(call("set_download_install_directory", R"({"path":")" + earlier_library.string() + R"("})").ok);
  serve_build(game, owned, "the game's only file");
  auto started = call("start_game_download", R"({"gameId":")" + game + R"(","title":"T","cover":"c"})");
  ASSERT_TRUE(started.ok) << started.json;
  // Polls for about 5 seconds. Running out is no failure by itself; the check for Game.exe after
  // the loop decides.
  for (int i = 0; i < 500 && call("list_downloads", "{}").json.find(R"("status":"completed")") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(earlier / "Game.exe"));
  ASSERT_TRUE(call("set_download_install_directory", R"({"path":")" + folder().parent_path().string() + R"("})").ok);
  // Makes a folder with the game's name in the new library too, so an uninstall that picked the
  // current library would be caught by the loss of this file.
  write(folder() / "unrelated.txt");
  auto path = call("get_game_install_path", R"({"gameId":")" + game + R"("})");
  ASSERT_TRUE(path.ok) << path.json;
  EXPECT_EQ(path.json, json::to_text(downloads::GameInstallPath{earlier.string(), true}));
  auto r = call("uninstall_owned_game", R"({"gameId":")" + game + R"(","ownedGameId":")" + owned + R"("})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_TRUE(fs::exists(folder() / "unrelated.txt"));
  // The remembered install folder has to go with the files, or the next lookup would still name
  // the earlier library.
  EXPECT_TRUE(downloads::load_install_folders(harness->dir.path()).empty());
  // With nothing remembered, the path comes from the current library again. It says exists because
  // unrelated.txt keeps that folder there.
  path = call("get_game_install_path", R"({"gameId":")" + game + R"("})");
  EXPECT_EQ(path.json, json::to_text(downloads::GameInstallPath{folder().string(), true}));
}

// The game page's uninstall: its measured size goes with the folder, and the
// storage view hears it at once, not at the worker's next pass.
TEST_F(OwnedGames, UninstallOwnedGameForgetsTheSizeAndTellsTheStorageView) {
  own();
  write(folder() / "Game.exe");
  // The size row uses the key made from the owned id, although the command itself is called with
  // both ids.
  size_row("pylora:" + owned, folder());
  auto r = call("uninstall_owned_game", R"({"gameId":")" + game + R"(","ownedGameId":")" + owned + R"("})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(size_keys(), std::set<std::string>{});
  EXPECT_EQ(wait_for_events(2),
            (std::vector<std::string>{R"(local-storage-removed {"key":"pylora:)" + owned + R"(","source":"pylora"})",
                                      kChanged}));
}

TEST_F(OwnedGames, UninstallOwnedGameTable) {
  struct Case {
    std::string name;
    std::string game_id;
    bool folder;
    FakeReply reply;
    bool signed_in;
    std::string error;  // "" for success
    // Whether a DELETE reaches the backend at all; signed out, none may be sent.
    bool sent;
  };
  const std::vector<Case> cases = {
      {"installed", game, true, FakeReply::json(200, R"({"id":"x","installed":false})"), true, "", true},
      {"no folder on disk", game, false, FakeReply::json(200, R"({"id":"x","installed":false})"), true, "", true},
      {"backend 404", game, true, FakeReply::json(404, R"({"error":"nope"})"), true,
       R"(API error 404 Not Found: {"error":"nope"})", true},
      {"answer without id", game, true, FakeReply::json(200, R"({"installed":false})"), true, "missing field `id`",
       true},
      {"signed out", game, true, FakeReply::json(200, "{}"), false, "User not authenticated", false},
  };
  for (const auto& c : cases) {
    SetUp();
    // Done after SetUp, which has just signed the account in.
    if (!c.signed_in) harness->auth->replace_session(std::nullopt);
    if (c.folder) write(folder() / "Game.exe");
    {
      // The list and the reply are also used by answer(), so they change under the lock. It is
      // released before the command runs, because answer() needs it.
      std::lock_guard lock(mu);
      deletes.clear();
      delete_reply = c.reply;
    }
    auto r = call("uninstall_owned_game", R"({"gameId":")" + c.game_id + R"(","ownedGameId":")" + owned + R"("})");
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << c.name << ": " << r.json;
      EXPECT_EQ(r.json, "null") << c.name;
    } else {
      EXPECT_FALSE(r.ok) << c.name;
      const std::string text = json::from_text<std::string>(r.json).value_or(r.json);
      // Looks for the text inside the message, so other words may stand around it.
      EXPECT_NE(text.find(c.error), std::string::npos) << c.name << ": " << text;
    }
    // Holds for the failing cases too: a backend error or a missing session does not keep the
    // files.
    EXPECT_FALSE(fs::exists(folder())) << c.name << ": the folder goes first";
    EXPECT_EQ(sent_deletes().size(), c.sent ? 1u : 0u) << c.name;
  }
}

// A game running from its folder keeps its files, by either command, until
// it has ended.
TEST_F(OwnedGames, ARunningGameIsNotUninstalled) {
  own();
  write(folder() / "Game.exe");
  size_row("pylora:" + owned, folder());
  processes->processes = {{42, folder() / "Game.exe", {}, std::nullopt, {}}};
  const auto by_owned = [&] {
    return call("uninstall_owned_game", R"({"gameId":")" + game + R"(","ownedGameId":")" + owned + R"("})");
  };
  // Both commands run before the first check, as the list is built first. Neither may delete
  // anything, so the second still finds the game in place.
  for (const auto& r : {by_owned(), uninstall("pylora:" + owned)}) {
    EXPECT_FALSE(r.ok) << r.json;
    EXPECT_EQ(json::from_text<std::string>(r.json).value_or(r.json), "Close the game before uninstalling it.");
  }
  EXPECT_TRUE(fs::exists(folder() / "Game.exe"));
  EXPECT_TRUE(sent_deletes().empty());
  // A launch of the launcher's own that runs from elsewhere (a copy, a
  // runner) counts too.
  processes->processes.clear();
  bool launched = true;
  services->set_launched_game_runs([&](const std::string& id) { return launched && id == game; });
  // The process table is empty now, so this refusal can only come from the launched-game hook.
  EXPECT_FALSE(by_owned().ok);
  EXPECT_TRUE(fs::exists(folder() / "Game.exe"));
  launched = false;
  EXPECT_TRUE(by_owned().ok);
  EXPECT_FALSE(fs::exists(folder()));
}

// A job of the game still running (a cancelled one may be assembling or
// marking the game installed) finishes before the folder is deleted and
// before the backend hears of the removal.
TEST_F(OwnedGames, UninstallWaitsForTheRunningJobOfTheGame) {
  serve_build(game, owned, "the game's only file");
  // Holds back the reply to the install mark, so the job is still running when the uninstall is
  // called.
  mark_delay = 800ms;
  auto r = call("start_game_download", R"({"gameId":")" + game + R"(","title":"T","cover":"c"})");
  ASSERT_TRUE(r.ok) << r.json;
  // Waits until the backend has received the mark. Uninstalling earlier could meet the job before
  // its files were assembled.
  for (int i = 0; i < 500 && !marked; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(marked) << "the job never reached its install mark";
  ASSERT_TRUE(fs::exists(folder() / "Game.exe"));  // assembled, the mark is on its way

  r = call("uninstall_owned_game", R"({"gameId":")" + game + R"(","ownedGameId":")" + owned + R"("})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_FALSE(fs::exists(folder()));
  // Its finished download went with the files: no "Completed · Play" left.
  const auto listed = call("list_downloads", "{}");
  ASSERT_TRUE(listed.ok) << listed.json;
  EXPECT_EQ(listed.json, "[]");
  std::lock_guard lock(mu);
  ASSERT_EQ(deletes.size(), 1u);
  // The mark's reply is held for 800 ms, so a DELETE that waited for the job comes at least about
  // that long after the mark; 700 leaves room for timing.
  EXPECT_GE(delete_at - mark_at, 700ms) << "the removal did not wait for the job's install mark";
}

TEST_F(OwnedGames, AGameIdThatIsNoFolderNameDeletesAndSendsNothing) {
  // The folder x really exists, so "x\.." would lead through it to the library itself if the id
  // were followed as a path.
  write(games / "library" / "x" / "keep.txt");
  // The four backslashes become two in the JSON body and one in the id the command receives.
  for (std::string id : {"x\\\\..", "C:x", ".."}) {
    auto r = call("uninstall_owned_game", R"({"gameId":")" + id + R"(","ownedGameId":")" + owned + R"("})");
    EXPECT_FALSE(r.ok) << id;
  }
  EXPECT_TRUE(fs::exists(games / "library" / "x" / "keep.txt"));
  EXPECT_TRUE(fs::exists(games / "library"));
  EXPECT_TRUE(sent_deletes().empty());
}

}  // namespace
}  // namespace pq
