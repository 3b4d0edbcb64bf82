// What became of a restore, as the backend hears it: the observer's steps
// around a play session arm and settle the restore with the newest file
// time of the save folder, a quick second restore rolls the first back, and
// each outcome carries the build hash of the title's game.
#include "save_sync/restore/restore_outcomes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "core/hash.hpp"
#include "fakes/fake_clock.hpp"
#include "features/save_sync/engine_fixture.hpp"
#include "json/codec.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/observer/observer.hpp"
#include "save_sync/restore/subject_restore.hpp"
#include "support/file_tree.hpp"

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pq::testing::spit;
using testing_engine::DevicesTest;
using testing_engine::run;

void set_mtime(const fs::path& file, std::int64_t secs) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(secs), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

TEST(NewestFileTime, TheNewestFileBelowTheFolderLinksNotFollowed) {
  pq::testing::TempDir dir;
  const fs::path save = dir.path() / "save";
  EXPECT_EQ(newest_file_time(save), std::nullopt) << "no folder";
  fs::create_directories(save / "empty");
  EXPECT_EQ(newest_file_time(save), 0) << "a folder without files";

  spit(save / "slot1.sav", "a");
  spit(save / "profile" / "deep" / "slot2.sav", "b");
  set_mtime(save / "slot1.sav", 1'700'000'000);
  set_mtime(save / "profile" / "deep" / "slot2.sav", 1'700'000'500);
  EXPECT_EQ(newest_file_time(save), 1'700'000'500);

  // A newer file reached through a link is not the folder's.
  spit(dir.path() / "elsewhere.sav", "c");
  set_mtime(dir.path() / "elsewhere.sav", 1'800'000'000);
  fs::create_symlink(dir.path() / "elsewhere.sav", save / "link.sav");
  fs::create_directory_symlink(dir.path(), save / "up");
  EXPECT_EQ(newest_file_time(save), 1'700'000'500);
  // The folder itself may be reached through a link.
  fs::create_directory_symlink(save, dir.path() / "save-link");
  EXPECT_EQ(newest_file_time(dir.path() / "save-link"), 1'700'000'500);
}

// One device restoring and playing a title, the observer driven by a fake
// clock (its waits advance it) and the tracker reading the same clock.
class RestoreOutcomeSteps : public DevicesTest {
 protected:
  void SetUp() override {
    DevicesTest::SetUp();
    a->engine->clock = &clock;
    docs = dir.path() / "docs";
    fs::create_directories(docs);
    a->set_up_row(subject);
    SaveState row = a->row(subject);
    row.game_id = "g-7";
    a->store(row);

    hooks.game_version_hash = version_hash;
    services.engine = a->engine;
    services.registry = registry;
    services.sleep = [this](std::chrono::seconds d) -> rt::Task<void> {
      advance(d);
      if (during) during((clock.boot_nanos() - launched) / 1'000'000'000);
      co_return;
    };
    services.snapshot = [](std::vector<fs::path>) -> rt::Task<std::optional<FileSnapshot>> {
      co_return FileSnapshot{};
    };
    services.template_context = [this](const std::optional<fs::path>&) {
      TemplateContext context;
      context.win_documents = docs;
      return context;
    };
    services.restore_launch_step = [this](std::string s) {
      return run_restore_outcome_step(a->engine, tracker, version_hash, std::move(s), OutcomeStep::Launch);
    };
    services.restore_exit_step = [this](std::string s) {
      return run_restore_outcome_step(a->engine, tracker, version_hash, std::move(s), OutcomeStep::Exit);
    };
  }

  void advance(std::chrono::seconds d) {
    clock.advance(d);
    now += std::uint64_t(d.count()) * 1000;
  }
  void restore(const std::string& version) {
    auto done = run(runtime, restore_subject_save(a->engine, hooks, *tracker, subject, version, true));
    ASSERT_TRUE(done.ok()) << done.error().text();
  }
  // The game is launched and its process ends after `secs`; `at` runs after
  // each of the observer's waits with the seconds since the launch.
  void play(std::int64_t secs, std::function<void(std::int64_t)> at = {}) {
    during = std::move(at);
    launched = clock.boot_nanos();
    auto flags = registry->try_register(subject);
    ASSERT_TRUE(flags);
    ProcessHandleTarget game{[this, secs] { return (clock.boot_nanos() - launched) / 1'000'000'000 >= secs; }};
    runtime.block_on(run_observer(services, subject, std::nullopt, game, flags));
  }
  // The outcomes the service received, in order, each with its build hash.
  std::vector<std::pair<std::string, std::string>> outcomes() {
    std::vector<std::pair<std::string, std::string>> out;
    const json::Value* mine = service.section("restore_outcomes").find(service.users().front().sub);
    if (!mine || !mine->is_array()) return out;
    for (const auto& sent : mine->as_array()) {
      auto body = json::from_text<RestoreOutcomeBody>(sent.as_string());
      EXPECT_TRUE(body.ok());
      if (!body.ok()) continue;
      EXPECT_EQ(body->subject, subject);
      EXPECT_EQ(body->os, "windows");
      out.emplace_back(body->outcome, body->game_version_hash.value_or("<none>"));
    }
    return out;
  }

  FakeClock clock;
  std::uint64_t now = 1'000'000;
  std::shared_ptr<OutcomeTracker> tracker = std::make_shared<OutcomeTracker>([this] { return now; });
  InstalledBuild installed = [](std::string game_id) -> rt::Task<std::optional<std::string>> {
    co_return game_id == "g-7" ? std::optional<std::string>("build-42") : std::nullopt;
  };
  GameVersionHash version_hash = [this](std::string s) {
    return subject_game_version_hash(a->engine, installed, std::move(s));
  };
  SubjectRestoreHooks hooks;
  std::shared_ptr<ObserverState> registry = std::make_shared<ObserverState>();
  ObserverServices services;
  fs::path docs;
  std::int64_t launched = 0;
  std::function<void(std::int64_t)> during;
};

TEST_F(RestoreOutcomeSteps, EachOutcomeOfARestoreIsReportedOnceWithTheBuildHash) {
  const auto [older, newer] = two_versions();
  const std::string build = sha256_hex("build-42");
  using Sent = std::vector<std::pair<std::string, std::string>>;
  Sent want;

  // Launched, and ended after 10 s: it failed to start.
  restore(older);
  EXPECT_EQ(outcomes(), want);
  play(10);
  want.insert(want.end(), {{"launched", build}, {"launch_failed", build}});
  EXPECT_EQ(outcomes(), want);

  // Another version 10 minutes after a restore rolls it back.
  restore(newer);
  advance(600s);
  restore(older);
  want.push_back({"rolled_back", build});
  EXPECT_EQ(outcomes(), want);

  // A minute of play that saves: the restored save was loaded.
  play(60, [this](std::int64_t at) {
    if (at == 30) {
      spit(a->folder / "slot1.sav", "played");
      set_mtime(a->folder / "slot1.sav", clock.now_utc().secs + 1'000);
    }
  });
  want.insert(want.end(), {{"launched", build}, {"save_loaded", build}});
  EXPECT_EQ(outcomes(), want);
  play(60);
  EXPECT_EQ(outcomes(), want) << "nothing waits any more";

  // A minute of play that leaves the save folder as it was says no more.
  restore(newer);
  play(60);
  want.push_back({"launched", build});
  EXPECT_EQ(outcomes(), want);
  EXPECT_FALSE(tracker->has_pending_outcome(subject));

  // The first launch 31 minutes after the restore says nothing.
  restore(older);
  advance(31min);
  play(10);
  EXPECT_EQ(outcomes(), want);
  EXPECT_FALSE(tracker->has_pending_outcome(subject));
}

TEST_F(RestoreOutcomeSteps, TheBuildHashOfOwnedAndExternalGames) {
  auto hash = [&](const std::string& s) { return run(runtime, subject_game_version_hash(a->engine, installed, s)); };
  using O = std::optional<std::string>;
  EXPECT_EQ(hash(subject), O(sha256_hex("build-42")));
  a->set_up_row(seeded_subject);
  EXPECT_EQ(hash(seeded_subject), O()) << "a row without a game";
  SaveState row = a->row(seeded_subject);
  row.game_id = "g-8";
  a->store(row);
  EXPECT_EQ(hash(seeded_subject), O()) << "a game not installed here";
  EXPECT_EQ(hash("pylora:no-row"), O());

  // An external game: the fingerprint of the executable its chosen launch
  // names, found by its server id or its key.
  const fs::path exe = dir.path() / "games" / "quest.exe";
  spit(exe, "MZ quest");
  set_mtime(exe, 1'700'000'123);
  MirrorEntry entry;
  entry.key = "manual:quest";
  entry.external_id = "quest";
  entry.title = "Quest";
  entry.remote = ExternalGame{};
  entry.remote->id = "ext-1";
  entry.launch = records::LaunchSpec{records::LaunchKind::Exe, exe.string(), {}};
  ASSERT_TRUE(store_mirror_entry(a->cache, entry).ok());
  const O fingerprint = sha256_hex(fmt::format("{}:{}", fs::file_size(exe), 1'700'000'123));
  EXPECT_EQ(hash("external:ext-1"), fingerprint);
  EXPECT_EQ(hash("external:manual:quest"), fingerprint);
  EXPECT_EQ(hash("external:ext-2"), O());

  struct Case {
    const char* name;
    std::optional<records::LaunchSpec> launch_override;
    bool exe_exists;
  };
  const Case cases[] = {
      {"a link chosen over the executable", records::LaunchSpec{records::LaunchKind::Uri, "steam://run/1", {}}, true},
      {"the executable is gone", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    entry.launch_override = c.launch_override;
    ASSERT_TRUE(store_mirror_entry(a->cache, entry).ok());
    if (!c.exe_exists) fs::remove(exe);
    EXPECT_EQ(hash("external:ext-1"), O());
  }
}

}  // namespace
}  // namespace pq::save_sync
