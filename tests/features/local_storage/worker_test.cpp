// The local-storage state and worker on a fake machine (processes, processor,
// clock) with real install folders and a real account cache.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cache_db/external_games.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_storage_platform.hpp"
#include "features/game_folders/tree.hpp"
#include "local_storage/worker.hpp"
#include "runtime/runtime.hpp"
#include "support/run_task.hpp"

namespace pq::local_storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cache_db::InstallSizeRow;
using cache_db::store_install_size;
using testing::FakeStoragePlatform;
using testing::Tree;

constexpr UtcTime kNow{1'767'323'045, 0};

GameFolder folder(std::string key, fs::path path, std::string title, std::optional<std::uint64_t> manifest = {}) {
  GameFolder f;
  f.size_key = key;
  f.key = key;
  f.title = std::move(title);
  f.install_path = std::move(path);
  f.manifest_size = manifest;
  return f;
}

TEST(NeedsMeasuring, DecidesInTheRuleOrder) {
  const GameFolder plain = folder("a", "/g/a", "A");
  const GameFolder manifest = folder("m", "/g/m", "M", 10);
  auto row = [](std::string key, std::string path, std::string source, UtcTime at) {
    return InstallSizeRow{std::move(key), std::move(path), 1, std::move(source), at};
  };
  const UtcTime week_ago{kNow.secs - 604'800, 0};
  struct Case {
    const char* name;
    const GameFolder& f;
    std::vector<InstallSizeRow> rows;
    std::set<std::string> requested;
    bool expected;
  } cases[] = {
      {"requested beats a fresh row", plain, {row("a", "/g/a", "walk", kNow)}, {"a"}, true},
      {"requested beats a manifest", manifest, {}, {"m"}, true},
      {"a manifest figure is never walked", manifest, {}, {}, false},
      {"no row", plain, {row("b", "/g/a", "walk", kNow)}, {}, true},
      {"row for another path", plain, {row("a", "/g/A", "walk", kNow)}, {}, true},
      {"row from a manifest", plain, {row("a", "/g/a", "manifest", kNow)}, {}, true},
      {"exactly seven days", plain, {row("a", "/g/a", "walk", week_ago)}, {}, false},
      {"seven days and a nanosecond", plain, {row("a", "/g/a", "walk", {week_ago.secs - 1, 999'999'999})}, {}, true},
      {"the first row counts", plain, {row("a", "/g/a", "walk", kNow), row("a", "/g/b", "walk", kNow)}, {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(needs_measuring(c.f, c.rows, c.requested, kNow), c.expected) << c.name;
  // A fraction past seven days is stale too.
  EXPECT_TRUE(needs_measuring(plain, {row("a", "/g/a", "walk", week_ago)}, {}, {kNow.secs, 1}));
}

TEST(LocalStorageStateTest, StoppedGamesAreRequestedAgainAndWakeUpsCollapse) {
  LocalStorageState state;
  state.set_running({"a", "b"});
  EXPECT_TRUE(state.requested_snapshot().empty());
  state.set_running({"b"});
  EXPECT_EQ(state.requested_snapshot(), std::set<std::string>{"a"});
  state.clear_requested("a");
  EXPECT_TRUE(state.requested_snapshot().empty());

  rt::Runtime runtime;
  auto wait_ms = [&](auto timeout) {
    auto start = std::chrono::steady_clock::now();
    pq::testing::run_task(runtime, state.wake().wait_for(timeout));
    return std::chrono::steady_clock::now() - start;
  };
  // Switching on twice stores one wake-up: the first wait ends at once, the next one runs out.
  state.set_enabled(true);
  state.set_enabled(true);
  EXPECT_LT(wait_ms(10s), 2s);
  EXPECT_GE(wait_ms(150ms), 150ms);
  // A request without keys still wakes.
  state.request_measure({});
  EXPECT_LT(wait_ms(10s), 2s);
  // A wake-up during a wait ends it early.
  std::thread waker([&] {
    std::this_thread::sleep_for(100ms);
    state.request_measure({"x"});
  });
  EXPECT_LT(wait_ms(20s), 10s);
  waker.join();
  EXPECT_EQ(state.requested_snapshot(), std::set<std::string>{"x"});
}

struct WorkerPass : ::testing::Test {
  Tree tree;
  FakeClock clock{kNow};
  std::shared_ptr<FakeStoragePlatform> platform = std::make_shared<FakeStoragePlatform>();
  std::shared_ptr<LocalStorageState> state = std::make_shared<LocalStorageState>();
  std::vector<GameFolder> folders;
  std::atomic<bool> downloading{false};
  std::atomic<int> events{0};
  std::atomic<int> folder_reads{0};
  std::atomic<int> cache_opens{0};
  cache_db::LocalCache cache = *cache_db::prepare_local_cache(tree / "data", "acc");
  rt::Runtime runtime;

  std::shared_ptr<WorkerDeps> deps() {
    auto d = std::make_shared<WorkerDeps>();
    d->state = state;
    d->platform = platform;
    d->open_cache = [this]() -> Result<cache_db::LocalCache> {
      ++cache_opens;
      return cache;
    };
    d->folders = [this](cache_db::LocalCache from) -> rt::Task<Result<std::vector<GameFolder>>> {
      ++folder_reads;
      if (from.db_path != cache.db_path) co_return err(std::string("listed from another cache"));
      co_return folders;
    };
    d->has_running_jobs = [this]() -> rt::Task<bool> { co_return downloading.load(); };
    d->emit_changed = [this] { ++events; };
    d->clock = &clock;
    d->pacing = WalkPacing{0ms, 0s};
    return d;
  }
  PassEnd pass() { return pq::testing::run_task(runtime, run_local_storage_pass(deps())); }
  std::map<std::string, InstallSizeRow> rows() {
    std::map<std::string, InstallSizeRow> out;
    for (auto& r : *cache_db::load_install_sizes(cache)) out[r.item_key] = r;
    return out;
  }
  void add_game(const std::string& key, std::size_t bytes, std::optional<std::uint64_t> manifest = {}) {
    tree.file("games/" + key + "/data.bin", bytes);
    folders.push_back(folder(key, tree / ("games/" + key), "Title " + key, manifest));
  }
};

TEST_F(WorkerPass, MeasuresDueInstallsInFolderOrderAndEndsIdle) {
  add_game("b", 300);
  add_game("a", 100);
  add_game("m", 50, 4096);  // a launcher's figure: copied, not walked
  EXPECT_EQ(pass(), PassEnd::Done);
  auto r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r["b"], (InstallSizeRow{"b", (tree / "games/b").string(), 300, "walk", kNow}));
  EXPECT_EQ(r["a"].bytes, 100u);
  EXPECT_EQ(r["m"], (InstallSizeRow{"m", (tree / "games/m").string(), 4096, "manifest", kNow}));
  EXPECT_EQ(state->status_snapshot(), idle_status(kNow));
  EXPECT_EQ(events.load(), 3);  // measuring b, measuring a, idle
  // One cache for the whole pass: the installs are listed from it.
  EXPECT_EQ(cache_opens.load(), 1);
  EXPECT_EQ(folder_reads.load(), 1);

  // Nothing due after an idle pass: no event, and the manifest row is not rewritten.
  clock.advance(10s);
  EXPECT_EQ(pass(), PassEnd::Done);
  EXPECT_EQ(events.load(), 3);
  EXPECT_EQ(rows()["m"].measured_at, kNow);
  EXPECT_EQ(state->status_snapshot().checked_at, status_time_text({kNow.secs + 10, 0}));

  // A changed manifest figure is copied again (and announced); a walked row never gives way to it.
  folders[2].manifest_size = 5000;
  ASSERT_TRUE(cache_db::store_install_size(cache, {"a", (tree / "games/a").string(), 1, "walk", kNow}).ok());
  folders[1].manifest_size = 7;
  EXPECT_EQ(pass(), PassEnd::Done);
  EXPECT_EQ(events.load(), 4);
  EXPECT_EQ(rows()["m"].bytes, 5000u);
  EXPECT_EQ(rows()["a"], (InstallSizeRow{"a", (tree / "games/a").string(), 1, "walk", kNow}));
}

TEST_F(WorkerPass, PausesForAGameADownloadOrABusyMachineWithTheRemainingCount) {
  add_game("a", 10);
  add_game("b", 20);
  add_game("c", 30);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    WorkerStatus expected;
  } cases[] = {
      {"game running", [&] { platform->run(tree / "games/b/bin/game.exe"); },
       paused_status(PauseReason::GameRunning, "Title b", 3)},
      {"downloading", [&] { downloading = true; }, paused_status(PauseReason::Downloading, std::nullopt, 3)},
      {"busy processor", [&] { platform->set_usage(50.0); }, paused_status(PauseReason::CpuBusy, std::nullopt, 3)},
  };
  for (const auto& c : cases) {
    platform->stop_all();
    platform->set_usage(49.9);
    downloading = false;
    c.arrange();
    const int before = events.load();
    EXPECT_EQ(pass(), PassEnd::Paused) << c.name;
    EXPECT_EQ(state->status_snapshot(), c.expected) << c.name;
    EXPECT_EQ(events.load(), before + 1) << c.name;
    EXPECT_TRUE(rows().empty()) << c.name;
  }
  // A pass with nothing due right after a paused one announces the idle status.
  platform->stop_all();
  platform->set_usage(1.0);
  downloading = false;
  EXPECT_EQ(pass(), PassEnd::Done);
  EXPECT_EQ(rows().size(), 3u);
  const int before = events.load();
  state->set_status(paused_status(PauseReason::CpuBusy, std::nullopt, 1));
  EXPECT_EQ(pass(), PassEnd::Done);
  EXPECT_EQ(events.load(), before + 1);
  EXPECT_EQ(state->status_snapshot().phase, WorkerPhase::Idle);
}

TEST_F(WorkerPass, AGameThatStoppedIsMeasuredAgain) {
  add_game("a", 10);
  EXPECT_EQ(pass(), PassEnd::Done);
  tree.file("games/a/more.bin", 5);
  clock.advance(60s);
  platform->run(tree / "games/a/game.exe");
  // Its row is fresh: nothing is due, but the pass notes the game as running.
  EXPECT_EQ(pass(), PassEnd::Done);
  EXPECT_EQ(rows()["a"].bytes, 10u);
  platform->stop_all();
  EXPECT_EQ(pass(), PassEnd::Done);
  EXPECT_EQ(rows()["a"].bytes, 15u);
  EXPECT_EQ(rows()["a"].measured_at, (UtcTime{kNow.secs + 60, 0}));
  EXPECT_TRUE(state->requested_snapshot().empty());
}

TEST_F(WorkerPass, AWalkThatMeetsABusyMachineStoresNothing) {
  for (int i = 0; i < 600; ++i) tree.file("games/big/f" + std::to_string(i), 1);
  folders.push_back(folder("big", tree / "games/big", "Big"));
  state->request_measure({"big"});
  // The check before the install finds the machine quiet, the walk's own check busy.
  platform->script_usage({1.0, 80.0});
  EXPECT_EQ(pass(), PassEnd::Paused);
  EXPECT_EQ(state->status_snapshot(), paused_status(PauseReason::CpuBusy, std::nullopt, 1));
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(state->requested_snapshot(), std::set<std::string>{"big"});
}

TEST_F(WorkerPass, AnInstalledFolderIsMeasuredAgainAndAForgottenKeyLosesItsRow) {
  ASSERT_TRUE(store_install_size(cache, {"a", "C:\\Games\\X\\", 5, "walk", kNow}).ok());
  ASSERT_TRUE(store_install_size(cache, {"b", "c:/games/x", 6, "manifest", kNow}).ok());
  ASSERT_TRUE(store_install_size(cache, {"c", "C:\\Games\\X2", 7, "walk", kNow}).ok());
  invalidate_install_size(state.get(), cache, "c:/Games/x");
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_TRUE(rows().contains("c"));
  EXPECT_EQ(state->requested_snapshot(), (std::set<std::string>{"a", "b"}));
  // The worker was woken: its next wait ends at once.
  auto start = std::chrono::steady_clock::now();
  pq::testing::run_task(runtime, state->wake().wait_for(20s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // Without a cache only the wake-up; without a state nothing at all.
  invalidate_install_size(state.get(), err(std::string("Not authenticated")), "C:\\Games\\X2");
  invalidate_install_size(nullptr, cache, "C:\\Games\\X2");
  EXPECT_TRUE(rows().contains("c"));
  start = std::chrono::steady_clock::now();
  pq::testing::run_task(runtime, state->wake().wait_for(20s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  forget_install_size(cache, "c");
  forget_install_size(err(std::string("Not authenticated")), "c");
  EXPECT_TRUE(rows().empty());
}

TEST_F(WorkerPass, NoFoldersOrNoCacheEndThePassQuietly) {
  add_game("a", 10);
  auto d = deps();
  d->open_cache = []() -> Result<cache_db::LocalCache> { return err(std::string("Not authenticated")); };
  EXPECT_EQ(pq::testing::run_task(runtime, run_local_storage_pass(d)), PassEnd::Done);
  d->folders = [](cache_db::LocalCache) -> rt::Task<Result<std::vector<GameFolder>>> {
    co_return err(std::string("Not authenticated"));
  };
  EXPECT_EQ(pq::testing::run_task(runtime, run_local_storage_pass(d)), PassEnd::Done);
  EXPECT_EQ(state->status_snapshot(), WorkerStatus{});
  EXPECT_EQ(events.load(), 0);
}

TEST_F(WorkerPass, SwitchedOffNeverMeasuresAndAWakeUpEndsTheWait) {
  add_game("a", 10);
  auto d = deps();
  d->timings = WorkerTimings{0ms, 1h, 1h};
  runtime.spawn(run_local_storage_worker(d));
  // Switched off: the worker waits and never reads a folder.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(folder_reads.load(), 0);
  EXPECT_TRUE(rows().empty());
  // But the wait while off is a long one: switching on wakes it.
  state->set_enabled(true);
  for (int i = 0; i < 500 && rows().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rows().size(), 1u);
  const int reads = folder_reads.load();
  // A measure request ends the following hour-long wait at once.
  tree.file("games/a/more.bin", 5);
  state->request_measure({"a"});
  for (int i = 0; i < 500 && rows()["a"].bytes != 15; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rows()["a"].bytes, 15u);
  EXPECT_EQ(folder_reads.load(), reads + 1);
  d->stop->store(true);
  state->wake().notify();
}

TEST_F(WorkerPass, AMeasureRequestMadeDuringTheWalkOfThatFolderMeasuresItAgain) {
  // Enough entries that the walk asks for pauses (and so lists processes)
  // while it runs; the first such listing stands for a request arriving then.
  for (int i = 0; i < 600; ++i) tree.file("games/a/f" + std::to_string(i), 1);
  folders.push_back(folder("a", tree / "games/a", "Title a"));
  std::atomic<int> walk_checks{0};
  platform->on_processes = [this, &walk_checks] {
    if (state->status_snapshot().phase != WorkerPhase::Measuring) return;
    if (walk_checks.fetch_add(1) == 0) state->request_measure({"a"});
  };
  auto d = deps();
  d->pacing = WalkPacing{0ms, 0s};
  d->timings = WorkerTimings{0ms, 1h, 1h};
  state->set_enabled(true);
  runtime.spawn(run_local_storage_worker(d));
  // The request outlives the walk it arrived in: a second walk follows.
  auto second_walk_done = [&] {
    return walk_checks.load() >= 2 && state->status_snapshot().phase == WorkerPhase::Idle;
  };
  for (int i = 0; i < 1000 && !second_walk_done(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(second_walk_done());
  EXPECT_EQ(folder_reads.load(), 2);
  EXPECT_EQ(rows()["a"].bytes, 600u);
  EXPECT_TRUE(state->requested_snapshot().empty());
  d->stop->store(true);
  state->wake().notify();
}

TEST(LinuxReadings, MountsProcessorTimes) {
  const char* mountinfo =
      "22 1 0:21 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "23 22 0:5 / /proc rw - proc proc rw\n"
      "24 22 8:17 / /mnt/Game\\040Disk rw shared:7 - ext4 /dev/sdb1 rw\n"
      "25 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
      "26 22 0:40 / /srv/share rw - nfs4 host:/share rw\n"
      "27 22 0:41 / /mnt/Game\\040Disk rw - xfs /dev/sdc1 rw\n"
      "bad line\n";
  auto mounts = parse_mountinfo(mountinfo);
  ASSERT_EQ(mounts.size(), 6u);
  EXPECT_EQ(mounts[2], (MountEntry{"/mnt/Game Disk", "ext4", "/dev/sdb1"}));
  auto disks = disk_mounts(mounts);
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(disks[0].mount, "/");
  EXPECT_EQ(disks[1], (MountEntry{"/srv/share", "nfs4", "host:/share"}));
  EXPECT_EQ(disks[2], (MountEntry{"/mnt/Game Disk", "xfs", "/dev/sdc1"}));
  // "/" counts even on an overlay.
  EXPECT_EQ(disk_mounts(parse_mountinfo("1 0 0:1 / / rw - overlay overlay rw\n")).size(), 1u);
  // In a chroot "/" is no mount of its own: only the mounts inside it show, and
  // "/" still counts, first, holding what they do not.
  auto chroot =
      disk_mounts(parse_mountinfo("30 29 0:5 / /proc rw - proc proc rw\n"
                                  "31 29 0:6 / /dev rw - devtmpfs udev rw\n"
                                  "32 29 8:17 / /mnt/games rw - ext4 /dev/sdb1 rw\n"));
  ASSERT_EQ(chroot.size(), 2u);
  EXPECT_EQ(chroot[0], (MountEntry{"/", "", ""}));
  EXPECT_EQ(chroot[1].mount, "/mnt/games");

  auto a = parse_proc_stat("cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3 4\n");
  auto b = parse_proc_stat("cpu  150 0 150 750 150 0 0 0 0 0\n");
  ASSERT_TRUE(a && b);
  EXPECT_DOUBLE_EQ(cpu_usage_between(*a, *b), 50.0);
  EXPECT_DOUBLE_EQ(cpu_usage_between(*a, *a), 0.0);
  EXPECT_FALSE(parse_proc_stat("intr 1 2 3\n"));
  // The real machine answers something sensible.
  auto linux_platform = make_linux_storage_platform();
  auto usage = linux_platform->processor_usage();
  ASSERT_TRUE(usage.has_value());
  EXPECT_GE(*usage, 0.0);
  EXPECT_LE(*usage, 100.0);
  EXPECT_EQ(linux_platform->system_drive(), "/");
  bool root_listed = false;
  for (const auto& d : linux_platform->disks()) root_listed |= d.mount == "/" && d.total > 0;
  EXPECT_TRUE(root_listed);
}

}  // namespace
}  // namespace pq::local_storage
