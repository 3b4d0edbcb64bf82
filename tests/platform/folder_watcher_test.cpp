/*
 * Drives the inotify folder watcher with real changes in temporary folders, and its fake with
 * made-up ones. The tree tests make a change, then block in Collector::saw() until the matching
 * event arrives, so the next step starts from a known state. Batches can come from another thread,
 * so the collected ones sit behind a mutex. Options replace single system calls to bring about a
 * full queue or a used-up watch limit.
 */
#include "platform/folder_watcher.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "fakes/fake_folder_watch.hpp"
#include "support/temp_dir.hpp"

namespace pq::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using K = FolderEvent::Kind;

// Gathers the batches a watcher delivers.
class Collector {
 public:
  // The function keeps a pointer to this Collector, so the tests declare it before the watcher:
  // locals are destroyed in reverse order and the watcher goes first.
  FolderEventSink sink() {
    return [this](std::vector<FolderEvent> batch) {
      std::lock_guard lock(mutex_);
      batches_.push_back(std::move(batch));
      changed_.notify_all();
    };
  }
  // Waits until `event` was delivered (up to a generous limit).
  bool saw(const FolderEvent& event) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before the first wait, so an event already delivered returns true
    // at once. The search covers all batches so far, which means a repeat of an earlier event
    // cannot be told apart from it.
    return changed_.wait_for(lock, 10s, [&] {
      for (const auto& b : batches_)
        if (std::find(b.begin(), b.end(), event) != b.end()) return true;
      return false;
    });
  }
  std::vector<std::vector<FolderEvent>> batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  std::size_t count(K kind) {
    std::size_t n = 0;
    for (const auto& b : batches())
      for (const auto& e : b) n += e.kind == kind;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<FolderEvent>> batches_;
};

// Append mode creates a missing file and otherwise makes it longer. The temporary stream closes at
// the end of the statement, so the text is written out before the caller waits.
void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::app) << text; }

FolderEvent ev(K kind, const fs::path& path) { return FolderEvent{kind, path}; }

// The changes every mode must report, one step after another.
void exercise_tree(const fs::path& root, Collector& seen) {
  write(root / "a.sav", "1");
  EXPECT_TRUE(seen.saw(ev(K::Created, root / "a.sav")));
  write(root / "old.sav", "x");
  EXPECT_TRUE(seen.saw(ev(K::Created, root / "old.sav")));
  std::this_thread::sleep_for(20ms);
  write(root / "a.sav", "22");
  EXPECT_TRUE(seen.saw(ev(K::Modified, root / "a.sav")));
  fs::rename(root / "old.sav", root / "new.sav");
  EXPECT_TRUE(seen.saw(ev(K::Removed, root / "old.sav")));
  EXPECT_TRUE(seen.saw(ev(K::Created, root / "new.sav")));
  fs::remove(root / "new.sav");
  EXPECT_TRUE(seen.saw(ev(K::Removed, root / "new.sav")));
  // The file is written right behind its new folders, possibly before they are watched, and must
  // still be reported.
  fs::create_directories(root / "slot1" / "deep");
  write(root / "slot1" / "deep" / "early.sav", "e");
  EXPECT_TRUE(seen.saw(ev(K::Created, root / "slot1")));
  EXPECT_TRUE(seen.saw(ev(K::Created, root / "slot1" / "deep" / "early.sav")));
  std::this_thread::sleep_for(100ms);
  write(root / "slot1" / "deep" / "late.sav", "l");
  EXPECT_TRUE(seen.saw(ev(K::Created, root / "slot1" / "deep" / "late.sav"))) << "new folders are watched";
}

// insert().second is false for a path already met, so a file created and then changed within one
// batch must come as one event. Later batches may name the path again.
void expect_one_event_per_path(Collector& seen) {
  for (const auto& batch : seen.batches()) {
    std::set<fs::path> paths;
    for (const auto& e : batch) EXPECT_TRUE(paths.insert(e.path).second) << "twice in a batch: " << e.path;
  }
}

TEST(FolderWatcher, ReportsChangesInARealTree) {
  testing::TempDir dir;
  fs::create_directories(dir / "Saves");
  const fs::path root = dir / "Saves";
  Collector seen;
  InotifyWatchService watches;
  auto watcher = watches.watch(root, seen.sink());
  exercise_tree(root, seen);
  for (int i = 0; i < 50; ++i) write(root / "burst.sav", "x");
  EXPECT_TRUE(seen.saw(ev(K::Created, root / "burst.sav")));
  watcher->stop();
  expect_one_event_per_path(seen);
  EXPECT_EQ(seen.count(K::Rescan), 0u);
}

TEST(FolderWatcher, AFullQueueGivesOneRescan) {
  testing::TempDir dir;
  std::atomic<int> injected{0};
  FolderWatchOptions options;
  options.seams.read = [&](int fd, void* buffer, std::size_t size) -> ssize_t {
    ssize_t n = ::read(fd, buffer, size);
    // Errors and empty reads pass through. The first read with data gets both records, which
    // brings injected to 2, and later reads are left alone.
    if (n <= 0 || injected >= 2) return n;
    // The kernel's record for a full queue, twice over.
    for (int i = 0; i < 2; ++i) {
      // Zeroed, so len is 0 and no name follows: each record is just the 16-byte header and n
      // grows by 32 in all.
      inotify_event overflow{};
      overflow.wd = -1;
      overflow.mask = IN_Q_OVERFLOW;
      std::memcpy(static_cast<char*>(buffer) + n, &overflow, sizeof overflow);
      n += sizeof overflow;
      ++injected;
    }
    return n;
  };
  Collector seen;
  InotifyWatchService watches(options);
  auto watcher = watches.watch(dir.path(), seen.sink());
  write(dir / "a", "1");
  ASSERT_TRUE(seen.saw(ev(K::Rescan, dir.path())));
  EXPECT_EQ(seen.count(K::Rescan), 1u);
  write(dir / "b", "1");
  EXPECT_TRUE(seen.saw(ev(K::Created, dir / "b"))) << "watching goes on after the rescan";
}

TEST(FolderWatcher, ALostWatchGivesOneRescan) {
  testing::TempDir dir;
  const fs::path root = dir / "Saves";
  fs::create_directories(root / "sub");
  Collector seen;
  InotifyWatchService watches;
  auto watcher = watches.watch(root, seen.sink());
  // Deleting a watched folder also ends its watch in the kernel; for a subfolder that must count
  // as a plain removal, for the root below as a lost watch.
  fs::remove_all(root / "sub");
  EXPECT_TRUE(seen.saw(ev(K::Removed, root / "sub")));
  EXPECT_EQ(seen.count(K::Rescan), 0u) << "a deleted subfolder is no lost watch";
  fs::remove_all(root);
  EXPECT_TRUE(seen.saw(ev(K::Rescan, root)));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(seen.count(K::Rescan), 1u);
}

TEST(FolderWatcher, TheWatchLimitFallsBackToPolling) {
  struct Case {
    const char* what;
    int watches_allowed;  // add_watch fails with ENOSPC after this many
  };
  for (const auto& c : {Case{"limit at the start", 0}, Case{"limit at a new folder", 1}}) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    std::atomic<int> calls{0};
    FolderWatchOptions options;
    options.poll_interval = 30ms;
    options.seams.add_watch = [&](int fd, const char* path, std::uint32_t mask) {
      // With 0 allowed the first call fails; with 1 the first succeeds and the second, made for
      // the new folder, fails.
      if (calls++ >= c.watches_allowed) {
        errno = ENOSPC;
        return -1;
      }
      return ::inotify_add_watch(fd, path, mask);
    };
    Collector seen;
    InotifyWatchService watches(options);
    auto watcher = watches.watch(dir.path(), seen.sink());
    // Polling from the start has no switch to report, so a Rescan is awaited just for the change
    // in mid-run. Waiting here also puts exercise_tree wholly after it.
    if (c.watches_allowed > 0) {
      fs::create_directories(dir / "new");
      EXPECT_TRUE(seen.saw(ev(K::Rescan, dir.path()))) << "events may have been lost while switching";
    }
    exercise_tree(dir.path(), seen);
    watcher->stop();
    expect_one_event_per_path(seen);
  }
}

TEST(FolderWatcher, StopWhileEventsArrive) {
  testing::TempDir dir;
  std::atomic<int> delivered{0};
  std::atomic<bool> writing{true};
  InotifyWatchService watches(FolderWatchOptions{.settle = 1ms});
  auto watcher = watches.watch(dir.path(), [&](std::vector<FolderEvent>) { ++delivered; });
  std::thread writer([&] {
    for (int i = 0; writing; ++i) write(dir / ("f" + std::to_string(i % 20)), "x");
  });
  while (delivered < 3) std::this_thread::sleep_for(1ms);
  watcher->stop();
  // The writer is still busy, so a watcher that went on delivering would raise the count during
  // the pause.
  const int at_stop = delivered;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(delivered, at_stop) << "nothing is delivered after stop() returns";
  // Must come before join(), or the writer would loop forever.
  writing = false;
  writer.join();
  watcher.reset();
}

TEST(FolderWatcher, TheFakeDeliversToRunningWatchers) {
  FakeFolderWatchService fake;
  Collector a;
  Collector b;
  auto wa = fake.watch("/saves", a.sink());
  auto wb = fake.watch("/other", b.sink());
  EXPECT_EQ(fake.watching("/saves"), 1u);
  fake.emit("/saves", {ev(K::Created, "/saves/x")});
  // Checked without waiting: the fake has to deliver before emit() returns.
  EXPECT_EQ(a.batches().size(), 1u);
  EXPECT_TRUE(b.batches().empty());
  wa->stop();
  EXPECT_EQ(fake.watching("/saves"), 0u);
  fake.emit("/saves", {ev(K::Removed, "/saves/x")});
  EXPECT_EQ(a.batches().size(), 1u);
}

}  // namespace
}  // namespace pq::platform
