// The library's items as every page open reads them: `get_library_items`
// through the assembled application's dispatcher over 5,000 owned games and
// 2,000 games of other launchers in the account's cache, beside
// `sqlite3 -json` reading the same rows (the owned list and the external
// mirror) of the same file in the same run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../side_by_side.hpp"
#include "cache_db/db.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "core/clock.hpp"
#include "fakes/fake_backend.hpp"
#include "framework/invoke.hpp"
#include "json/codec.hpp"
#include "records/owned_game.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/records/state_records.hpp"
#include "support/app_fixture.hpp"

extern char** environ;

namespace bench {

using namespace pq;
namespace fs = std::filesystem;

constexpr int kOwned = 5000;
constexpr int kExternal = 2000;
constexpr const char* kAccount = "bench-account";

Uuid uuid_for(int i, int salt) {
  Uuid id;
  id.bytes[0] = static_cast<std::uint8_t>(i);
  id.bytes[1] = static_cast<std::uint8_t>(i >> 8);
  id.bytes[2] = static_cast<std::uint8_t>(salt);
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  return id;
}

std::vector<records::OwnedGameShort> owned_list() {
  std::vector<records::OwnedGameShort> list;
  for (int i = 0; i < kOwned; ++i) {
    const std::string num = std::to_string(i);
    records::OwnedGameShort e;
    e.id = uuid_for(i, 1);
    e.installed = i % 4 == 0;
    e.game.id = uuid_for(i, 2);
    e.game.title = "Game number " + num;
    e.game.description = "A long description of game " + num + " with \"quotes\" and a line\nbreak.";
    e.game.main_image = "https://cdn.example.com/games/" + num + "/main.webp";
    e.game.icon = "https://cdn.example.com/games/" + num + "/icon.png";
    e.game_id = e.game.id;
    e.hours = i % 300;
    e.last_played = "2024-05-01T12:00:00Z";
    e.created_at = "2023-11-14T22:13:20Z";
    e.purchase_type = "purchase";
    list.push_back(std::move(e));
  }
  return list;
}

// Steam, Epic and itch games as the scan and the account's list leave them:
// a backend record each, half of them installed here with a program.
save_sync::MirrorEntry external_entry(int i) {
  static constexpr records::LibrarySource kSources[] = {records::LibrarySource::Steam, records::LibrarySource::Epic,
                                                        records::LibrarySource::Itch};
  const std::string num = std::to_string(i);
  save_sync::MirrorEntry e;
  e.source = kSources[i % 3];
  e.external_id = std::to_string(10000 + i);
  e.key = save_sync::mirror_key(e.source, e.external_id);
  e.title = "Other game " + num;
  e.scanned_title = e.title;
  save_sync::ExternalGame remote;
  remote.id = "ext-" + num;
  remote.source = e.source;
  remote.external_id = e.external_id;
  remote.title = e.title;
  remote.cover_url = "https://cdn.example.com/external/" + num + "/cover.jpg";
  remote.playtime_seconds = static_cast<std::int64_t>(i) * 600;
  remote.last_played_at = "2024-04-01T10:00:00Z";
  e.remote = std::move(remote);
  if (i % 2 == 0) {
    e.installed_here = true;
    e.install_path = "/nonexistent/pq-bench/games/" + num;
    records::LaunchSpec launch;
    launch.kind = records::LaunchKind::Exe;
    launch.value = *e.install_path + "/game.exe";
    e.launch = launch;
  }
  return e;
}

bool run_sqlite(const fs::path& db) {
  std::string program = "sqlite3", flag = "-json", file = db.string(),
              sql =
                  "SELECT id, game_id, list_payload, detail_payload FROM owned_game ORDER BY rowid;"
                  "SELECT external_id_key, payload FROM external_game_local ORDER BY rowid;";
  std::vector<char*> argv{program.data(), flag.data(), file.data(), sql.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A call goes to the application's IPC entry on the main loop and the loop
// runs on this thread until the answer is in (the headless window backend's
// call helper polls every millisecond, which would measure its polling).
fw::InvokeResponse dispatch(testing::AssembledApp& harness, const std::string& command, const std::string& body) {
  fw::InvokeMessage message;
  message.command = command;
  message.body = body;
  message.headers = {{"Origin", "app://localhost"}};
  message.caller = {"main", "main", std::string("app://localhost/index.html")};
  fw::InvokeResponse answer{false, "\"no answer\""};
  auto& loop = harness.loop;
  loop.post([&] {
    harness.app->handle_ipc(std::move(message), [&](fw::InvokeResponse r) {
      answer = std::move(r);
      loop.quit();
    });
  });
  loop.run();
  return answer;
}

void LibraryItemsOverSqliteJson(benchmark::State& state) {
  // The user's data folder and the Wine prefix are the run's own (an empty
  // prefix: no launcher's record of played programs).
  testing::TempDir home;
  fs::create_directories(home.path() / "prefix");
  ::setenv("XDG_DATA_HOME", home.path().string().c_str(), 1);
  ::setenv("WINEPREFIX", (home.path() / "prefix").string().c_str(), 1);

  testing::AssembledApp harness;
  harness.start();
  harness.sign_in(testing::AssembledApp::live_session(kAccount, SystemClock::instance().unix_secs()));
  harness.auth->set_cloud_user_id("cloud-bench");

  auto cache = cache_db::open_local_cache_db(std::string(kAccount), harness.dir.path());
  if (!cache.ok() || !cache_db::replace_owned_games(*cache, owned_list()).ok()) {
    state.SkipWithError("the owned list was not stored");
    return;
  }
  {
    auto held = cache_db::hold_cache_connection(*cache);
    if (!held.ok()) {
      state.SkipWithError("the cache did not open");
      return;
    }
    for (int i = 0; i < kExternal; ++i)
      if (!save_sync::store_mirror_entry(*held, external_entry(i)).ok()) {
        state.SkipWithError("the mirror was not stored");
        return;
      }
  }

  const std::string body = R"({"cloudSaves":false,"emulators":false})";
  const auto first = dispatch(harness, "get_library_items", body);
  const auto items = json::from_text<std::vector<save_sync::LibraryItem>>(first.json);
  if (!first.ok || !items.ok() || items->size() != kOwned + kExternal) {
    state.SkipWithError(("the items did not come back: " + first.json.substr(0, 200)).c_str());
    return;
  }
  if (!run_sqlite(cache->db_path)) {
    state.SkipWithError("sqlite3 did not run");
    return;
  }

  side_by_side(
      state, 1,
      [&] {
        const auto answer = dispatch(harness, "get_library_items", body);
        if (!answer.ok) state.SkipWithError("the items did not come back");
        benchmark::DoNotOptimize(answer.json);
      },
      [&] {
        if (!run_sqlite(cache->db_path)) state.SkipWithError("sqlite3 did not run");
      });
  state.counters["items"] = static_cast<double>(items->size());
}
BENCHMARK(LibraryItemsOverSqliteJson)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace bench

BENCHMARK_MAIN();
