// A changed save always reaches the cloud: every way a file can change
// without a new size or modification time (a time set back, a second write
// in the same tick of the file system's clock, a file system of whole
// seconds) and the plain ones beside them, each backed up by "Back up now"
// and, with no command, by the next reconcile pass; and the same over
// random sequences of edits and passes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/event_sink.hpp"
#include "fakes/fake_clock.hpp"
#include "features/save_sync/engine_fixture.hpp"
#include "save_blocks/save_folder.hpp"
#include "save_blocks/version_files.hpp"
#include "save_sync/sync_pass/loops.hpp"
#include "support/file_tree.hpp"

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;
using testing::spit;
using testing_engine::Device;
using testing_engine::run;

constexpr int kFiles = 12;

fs::path slot(const fs::path& folder, int i) { return folder / ("slot" + std::to_string(i) + ".sav"); }

struct ::stat status_of(const fs::path& path) {
  struct ::stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st;
}

void set_mtime(const fs::path& path, const timespec& t) {
  const timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Overwrites the file in place (the same inode), as a game rewrites a save.
void overwrite(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(::close(fd), 0);
}

std::string bytes_of(int file, int generation, std::size_t size = 64) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = char('a' + (file * 7 + generation * 3 + int(i)) % 26);
  return out;
}

// The wall clock, moved on by `ahead`: a fingerprint taken on it finds
// files written moments ago long settled, as it would a pass that runs
// well after the last write.
class AheadClock final : public Clock {
 public:
  std::atomic<std::int64_t> ahead_nanos{0};
  UtcTime now_utc() const override {
    const UtcTime t = SystemClock::instance().now_utc();
    const std::int64_t n = t.secs * 1'000'000'000 + t.nanos + ahead_nanos.load();
    return {n / 1'000'000'000, static_cast<std::uint32_t>(n % 1'000'000'000)};
  }
  std::int64_t boot_nanos() const override { return SystemClock::instance().boot_nanos(); }
};

// ---- the file system's stamps, as the fingerprint sees them

// Files whose times the file system left as they were on a later write
// (the same tick of its clock): by inode, the times it keeps showing.
std::mutex g_pins_mu;
std::map<ino_t, std::pair<timespec, timespec>> g_pins;

void pinned_times(struct ::stat& st) {
  std::lock_guard lock(g_pins_mu);
  auto it = g_pins.find(st.st_ino);
  if (it == g_pins.end()) return;
  st.st_mtim = it->second.first;
  st.st_ctim = it->second.second;
}

void whole_seconds(struct ::stat& st) {
  st.st_mtim.tv_nsec = 0;
  st.st_ctim.tv_nsec = 0;
}

void pin(const fs::path& file) {
  const struct ::stat st = status_of(file);
  std::lock_guard lock(g_pins_mu);
  g_pins[st.st_ino] = {st.st_mtim, st.st_ctim};
}

struct StatViewScope {
  explicit StatViewScope(save_blocks::detail::StatView view) { save_blocks::detail::set_fingerprint_stat_view(view); }
  ~StatViewScope() {
    save_blocks::detail::set_fingerprint_stat_view(nullptr);
    std::lock_guard lock(g_pins_mu);
    g_pins.clear();
  }
  StatViewScope(const StatViewScope&) = delete;
  StatViewScope& operator=(const StatViewScope&) = delete;
};

// Passes every event on, and runs `during` once when a backup reports that
// it is uploading (its files already read).
class UploadHook final : public EventSink {
 public:
  explicit UploadHook(EventSink& next) : next_(next) {}
  std::function<void()> during;
  Status emit(std::string_view event, std::string_view payload) override {
    if (during && payload.find("uploading") != std::string_view::npos) std::exchange(during, {})();
    return next_.emit(event, payload);
  }

 private:
  EventSink& next_;
};

class ChangedSaveTest : public testing_engine::DevicesTest {
 protected:
  void SetUp() override {
    DevicesTest::SetUp();
    a->engine->clock = &clock;
    hook = std::make_unique<UploadHook>(a->events);
    a->engine->events = hook.get();
    a->state.cloud_saves.set(true);
    loops = std::make_shared<SaveLoops>();
    loops->engine = a->engine;
  }

  // The SHA-256 the cloud's head carries for the folder as it is now.
  std::string folder_sha() {
    auto files = save_blocks::build_version_files(save_blocks::SaveLocation{a->folder, std::nullopt}, {});
    EXPECT_TRUE(files.ok()) << (files.ok() ? "" : files.error());
    return files.ok() ? save_blocks::files_fingerprint(files->files) : std::string();
  }
  std::string head_sha() {
    auto got = run(runtime, fetch_cloud_save(*a->engine, subject));
    EXPECT_TRUE(got.ok()) << (got.ok() ? std::string() : got.error().text());
    return got.ok() && got->head ? got->head->sha256 : std::string();
  }
  // "Back up now": the command's backup, which reads the files.
  SaveRunStatus back_up_now() { return run(runtime, backup_subject(a->engine, subject, false, true)); }
  void pass() { runtime.block_on(reconcile_save_sync(loops)); }

  AheadClock clock;
  std::unique_ptr<UploadHook> hook;
  std::shared_ptr<SaveLoops> loops;
};

// ---- the named cases

struct ChangeCase {
  const char* name;
  // The fingerprints are taken long after the files were written, so an
  // unchanged folder is skipped without a read: what tells the change is
  // then the fingerprint's own lines. Otherwise they are taken at once, in
  // the file system's tick of the writes, and cannot tell.
  bool settled;
  save_blocks::detail::StatView view;
  // The change of slot 3, after the folder was backed up.
  void (*change)(ChangedSaveTest& t, const fs::path& file);
  // Whether the change happens during the next backup instead, with `change`
  // made first.
  void (*during)(const fs::path& file) = nullptr;
};

const ChangeCase kCases[] = {
    {"the same size with the time set back", true, nullptr,
     [](ChangedSaveTest&, const fs::path& f) {
       const timespec before = status_of(f).st_mtim;
       // A tick of the clock later, as a later run of the game would write.
       std::this_thread::sleep_for(std::chrono::milliseconds(30));
       overwrite(f, bytes_of(3, 1));
       set_mtime(f, before);
     }},
    {"a second write in the same millisecond", false, &pinned_times,
     [](ChangedSaveTest&, const fs::path& f) {
       pin(f);
       overwrite(f, bytes_of(3, 1));
     }},
    {"a file system of whole seconds", false, &whole_seconds,
     [](ChangedSaveTest&, const fs::path& f) { overwrite(f, bytes_of(3, 1)); }},
    {"a new modification time", true, nullptr,
     [](ChangedSaveTest&, const fs::path& f) {
       timespec later = status_of(f).st_mtim;
       later.tv_sec += 5;
       overwrite(f, bytes_of(3, 1));
       set_mtime(f, later);
     }},
    {"a replacement of the same size and time", true, nullptr,
     [](ChangedSaveTest&, const fs::path& f) {
       const timespec before = status_of(f).st_mtim;
       const fs::path other = f.parent_path() / ".slot3.tmp";
       overwrite(other, bytes_of(3, 1));
       set_mtime(other, before);
       ASSERT_EQ(::rename(other.c_str(), f.c_str()), 0);
     }},
    {"a change during the backup", true, nullptr,
     [](ChangedSaveTest&, const fs::path& f) { overwrite(f, bytes_of(3, 1, 80)); },
     [](const fs::path& f) {
       const timespec before = status_of(f).st_mtim;
       overwrite(f, bytes_of(3, 2, 80));
       set_mtime(f, before);
     }},
};

class ChangedSaveCases : public ChangedSaveTest, public ::testing::WithParamInterface<std::tuple<std::size_t, bool>> {};

TEST_P(ChangedSaveCases, IsBackedUpByBackUpNowAndByTheNextPass) {
  const ChangeCase& c = kCases[std::get<0>(GetParam())];
  const bool by_command = std::get<1>(GetParam());
  StatViewScope view(c.view);
  if (c.settled) clock.ahead_nanos = 10'000'000'000;
  if (c.view == &whole_seconds) {
    // The writes below within one second, as one run of a game makes them.
    while (SystemClock::instance().now_utc().nanos > 300'000'000)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  a->set_up_row(subject);
  for (int i = 0; i < kFiles; ++i) spit(slot(a->folder, i), bytes_of(i, 0));
  ASSERT_TRUE(run(runtime, backup_subject(a->engine, subject, false)).ok());
  ASSERT_EQ(head_sha(), folder_sha());
  // Settled, the folder's fingerprint is kept and trusted: a pass over the
  // unchanged folder sends nothing. Otherwise none is kept yet.
  EXPECT_EQ(a->row(subject).scan_fingerprint.has_value(), c.settled);
  if (c.settled) {
    const auto requests = service.request_count();
    a->events.clear();
    pass();
    ASSERT_EQ(service.request_count(), requests) << "an unchanged folder sends nothing";
    ASSERT_TRUE(a->events.seen().empty()) << "and is not read: its row is not touched";
  }

  const std::string before = folder_sha();
  c.change(*this, slot(a->folder, 3));
  ASSERT_NE(folder_sha(), before);
  if (c.during) {
    hook->during = [&] { c.during(slot(a->folder, 3)); };
    if (by_command)
      (void)back_up_now();
    else
      pass();
    ASSERT_FALSE(hook->during) << "the backup read the changed folder and uploaded";
  }

  if (by_command) {
    auto done = back_up_now();
    ASSERT_TRUE(done.ok()) << done.error().text();
  } else {
    pass();
  }
  EXPECT_EQ(head_sha(), folder_sha());
  EXPECT_EQ(a->row(subject).state, "synced");

  // Nothing changed since: "Back up now" reads the files and sends nothing.
  const auto requests = service.request_count();
  ASSERT_TRUE(back_up_now().ok());
  EXPECT_EQ(service.request_count(), requests);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedSaveCases,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kCases)), ::testing::Bool()),
                         [](const auto& info) {
                           std::string name = kCases[std::get<0>(info.param)].name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name + (std::get<1>(info.param) ? "_by_back_up_now" : "_by_the_next_pass");
                         });

// A change that no time or inode shows (a file system whose times do not
// move, or a tool that writes the old times back to the second and leaves
// the change time alone): the fingerprint is blind to it, and "Back up now"
// still backs it up, because it reads the files.
TEST_F(ChangedSaveTest, BackUpNowReadsTheFilesWhereNoTimeShowsTheChange) {
  StatViewScope view(&pinned_times);
  clock.ahead_nanos = 10'000'000'000;
  a->set_up_row(subject);
  for (int i = 0; i < kFiles; ++i) spit(slot(a->folder, i), bytes_of(i, 0));
  ASSERT_TRUE(run(runtime, backup_subject(a->engine, subject, false)).ok());
  ASSERT_TRUE(a->row(subject).scan_fingerprint);
  for (int i = 0; i < kFiles; ++i) pin(slot(a->folder, i));
  overwrite(slot(a->folder, 5), bytes_of(5, 1));
  ASSERT_NE(head_sha(), folder_sha());

  auto done = back_up_now();
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ(head_sha(), folder_sha());
  EXPECT_EQ(a->row(subject).state, "synced");
}

// ---- random sequences

// The file system of the property: a clock the test moves on, which stamps
// each write with its time cut to the file system's tick, and leaves a time
// set back as the tool set it; the fingerprint sees these stamps (by inode)
// in place of the real ones.
std::mutex g_fs_mu;
std::map<ino_t, std::pair<timespec, timespec>> g_stamps;

void simulated_stamps(struct ::stat& st) {
  std::lock_guard lock(g_fs_mu);
  auto it = g_stamps.find(st.st_ino);
  if (it == g_stamps.end()) return;
  st.st_mtim = it->second.first;
  st.st_ctim = it->second.second;
}

timespec at_nanos(std::int64_t n) {
  return {static_cast<time_t>(n / 1'000'000'000), static_cast<long>(n % 1'000'000'000)};
}

enum class EditKind { Content, Size, TimeSetBack, SameTick };

struct Step {
  enum class Kind { Edit, Pass, BackUpNow } kind = Kind::Pass;
  EditKind edit = EditKind::Content;
  int file = 0;
  std::int64_t wait_nanos = 0;  // the clock moves on this much before the step
};

TEST_F(ChangedSaveTest, TheCloudHeadIsTheFolderAfterEveryBackUpNowAndEveryPass) {
  StatViewScope view(&simulated_stamps);
  FakeClock fake({1'800'000'000, 0});
  a->engine->clock = &fake;
  a->set_up_row(subject);
  int generation = 0;
  int round = 0;

  const auto waits =
      rc::gen::element<std::int64_t>(0, 300'000, 1'000'000, 400'000'000, 1'500'000'000, 2'500'000'000, 60'000'000'000);
  const auto step = rc::gen::build<Step>(
      rc::gen::set(&Step::kind, rc::gen::element(Step::Kind::Edit, Step::Kind::Edit, Step::Kind::Pass, Step::Kind::Pass,
                                                 Step::Kind::BackUpNow)),
      rc::gen::set(&Step::edit,
                   rc::gen::element(EditKind::Content, EditKind::Size, EditKind::TimeSetBack, EditKind::SameTick)),
      rc::gen::set(&Step::file, rc::gen::inRange(0, 3)), rc::gen::set(&Step::wait_nanos, waits));

  auto params = rc::detail::configuration().testParams;
  params.maxSuccess = std::min(params.maxSuccess, 40);
  rc::detail::TestMetadata metadata;
  metadata.id = metadata.description = "the cloud head is the folder";
  const auto result = rc::detail::checkTestable(
      [&] {
        // The file system's tick: nanoseconds, a coarse clock's milliseconds,
        // whole seconds, two seconds.
        const std::int64_t tick = *rc::gen::element<std::int64_t>(1, 4'000'000, 1'000'000'000, 2'000'000'000);
        const auto steps = *rc::gen::resize(12, rc::gen::container<std::vector<Step>>(step));
        auto stamp_now = [&] {
          const UtcTime t = fake.now_utc();
          const std::int64_t n = t.secs * 1'000'000'000 + t.nanos;
          return at_nanos(n / tick * tick);
        };
        auto write = [&](int file, EditKind kind) {
          const fs::path f = slot(a->folder, file);
          const auto old_size = fs::exists(f) ? fs::file_size(f) : 64;
          const std::size_t size = kind == EditKind::Size ? (old_size == 64 ? 100 : 64) : old_size;
          overwrite(f, bytes_of(file, ++generation, size));
          const timespec now = stamp_now();
          std::lock_guard lock(g_fs_mu);
          auto& [mtime, ctime] = g_stamps[status_of(f).st_ino];
          const timespec kept = mtime;
          mtime = kind == EditKind::TimeSetBack && kept.tv_sec != 0 ? kept : now;
          ctime = now;
        };
        // A fresh folder of three files, in the cloud as it is.
        ++round;
        fs::remove_all(a->folder);
        fs::create_directories(a->folder);
        {
          std::lock_guard lock(g_fs_mu);
          g_stamps.clear();
        }
        for (int i = 0; i < 3; ++i) write(i, EditKind::Content);
        fake.advance(std::chrono::milliseconds(10));
        RC_ASSERT(back_up_now().ok());
        RC_ASSERT(head_sha() == folder_sha());

        for (const Step& s : steps) {
          fake.advance(
              std::chrono::nanoseconds(s.kind == Step::Kind::Edit && s.edit == EditKind::SameTick ? 0 : s.wait_nanos));
          switch (s.kind) {
            case Step::Kind::Edit:
              write(s.file, s.edit);
              break;
            case Step::Kind::Pass:
              pass();
              RC_ASSERT(a->row(subject).state == "synced");
              RC_ASSERT(head_sha() == folder_sha());
              break;
            case Step::Kind::BackUpNow:
              RC_ASSERT(back_up_now().ok());
              RC_ASSERT(head_sha() == folder_sha());
              break;
          }
        }
        // Two passes after the last edit, a long while later: the second
        // finds the folder settled and reads nothing (its row is not
        // touched).
        fake.advance(std::chrono::seconds(60));
        pass();
        RC_ASSERT(head_sha() == folder_sha());
        a->events.clear();
        pass();
        RC_ASSERT(a->events.seen().empty());
      },
      metadata, params);
  rc::detail::printResultMessage(result, std::cerr);
  EXPECT_TRUE(result.template is<rc::detail::SuccessResult>()) << "after " << round << " rounds";
}

}  // namespace
}  // namespace pq::save_sync
