// A conflict settled in a child program that is killed without warning
// while files are being written: the local save is as it was or whole, no
// half copy of the cloud side stands under the kept name, and the next call
// completes. The child is a program of its own (never a fork of this
// threaded process).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "features/save_sync/engine_fixture.hpp"
#include "save_sync/backup/conflict.hpp"
#include "save_sync/restore/version_restore.hpp"
#include "save_sync/shared/units.hpp"
#include "support/file_tree.hpp"

extern char** environ;

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;
using pq::testing::spit;
using pq::testing::tree;
using testing_engine::DevicesTest;
using testing_engine::run;

::testing::AssertionResult killed_child(const std::vector<std::string>& args) {
  const fs::path child = fs::read_symlink("/proc/self/exe").parent_path() / "conflict_kill_child";
  std::vector<std::string> all{child.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return ::testing::AssertionFailure() << "could not start " << child;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return ::testing::AssertionFailure() << "lost the child";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the child was not killed (status " << status << ")";
}

using ConflictKillTest = DevicesTest;

rt::Task<api::ApiResult<ConflictResolution>> settle(std::shared_ptr<const SaveEngine> engine, std::string subject,
                                                    std::string keep) {
  SubjectRestoreHooks hooks;
  OutcomeTracker outcomes;
  co_return co_await resolve_subject_conflict(std::move(engine), hooks, outcomes, std::move(subject), std::move(keep),
                                              true);
}

TEST_F(ConflictKillTest, KeepingBothKilledWhileTheCloudSideIsCopiedLeavesNoHalfCopy) {
  // Another device's save of many files is the cloud's head; this device's
  // own save differs and was never backed up.
  b->set_up_row(subject);
  for (int f = 0; f < 300; ++f) spit(b->folder / ("slot" + std::to_string(f) + ".sav"), "cloud " + std::to_string(f));
  ASSERT_TRUE(backup(*b, subject).ok());
  a->set_up_row(subject);
  spit(a->folder / "slot0.sav", "local");
  ASSERT_EQ(backup(*a, subject).error().text(), "This save was changed on another device. Resolve the conflict.");
  const auto local_before = tree(a->folder);
  const auto cloud_side = tree(b->folder);
  const fs::path kept = fs::path(a->folder.native() + ".cloud-" + std::to_string(cloud(subject).head->seq));

  // The kill falls once some 40 files of the copy are written, under the
  // kept name or the name the copy is made under.
  const fs::path partial = kept.parent_path() / ("." + kept.filename().string() + ".partial");
  ASSERT_TRUE(killed_child({service.origin() + "/api", "engine-test-token", (dir.path() / "a").string(), subject,
                            "both", kept.string() + "|" + partial.string(), "40"}))
      << "the copy was not killed part way";
  EXPECT_EQ(tree(a->folder), local_before) << "keeping both never writes into the save folder";
  EXPECT_TRUE(!fs::exists(kept) || tree(kept) == cloud_side) << "no half copy under the kept name";
  // The restart: interrupted restores are mended and old staging goes.
  mend_restores_at_start(*a->engine);
  clear_version_staging(a->cache, a->state);

  auto done = run(runtime, settle(a->engine, subject, "both"));
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ(done->kept_copy_path, kept.string());
  EXPECT_EQ(tree(kept), cloud_side);
  EXPECT_EQ(tree(a->folder), local_before);
  EXPECT_EQ(a->row(subject).state, "synced");
  EXPECT_EQ(cloud(subject).head->sha256, a->row(subject).local_sha256) << "the local side went up over the cloud";
}

TEST_F(ConflictKillTest, APerUnitRestoreKilledWhileItWritesLeavesEachWorldOldOrWhole) {
  // The seeded save kept world by world; this device's worlds differ and
  // both are marked in conflict.
  a->set_up_row(worlds_subject, true);
  spit(a->folder / "Northlands" / "level.dat", "northlands, here");
  spit(a->folder / "Isle" / "level.dat", "isle, here");
  for (int f = 0; f < 50; ++f) spit(a->folder / "Isle" / ("chunk" + std::to_string(f)), "here");
  SaveState row = a->row(worlds_subject);
  for (const char* name : {"Northlands", "Isle"}) mark_unit_conflict(row, world_unit(name));
  a->store(row);
  const std::map<std::string, std::string> cloud_world{{"level.dat", "isle, day 4"}};
  const auto isle_before = tree(a->folder / "Isle");
  const auto north_before = tree(a->folder / "Northlands");

  ASSERT_TRUE(killed_child({service.origin() + "/api", "engine-test-token", (dir.path() / "a").string(), worlds_subject,
                            "cloud", a->folder.string(), "1"}))
      << "the restore was not killed part way";
  // The restart puts back what a killed restore left half done.
  mend_restores_at_start(*a->engine);
  clear_version_staging(a->cache, a->state);
  const auto isle = tree(a->folder / "Isle");
  EXPECT_TRUE(isle == isle_before || isle == cloud_world) << "a world is as it was or as the version restored";
  const auto north = tree(a->folder / "Northlands");
  EXPECT_TRUE(north == north_before ||
              north == (std::map<std::string, std::string>{{"level.dat", "northlands, day 9"}}));

  auto done = run(runtime, settle(a->engine, worlds_subject, "cloud"));
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ(tree(a->folder / "Isle"), cloud_world);
  EXPECT_EQ(tree(a->folder / "Northlands"), (std::map<std::string, std::string>{{"level.dat", "northlands, day 9"}}));
}

}  // namespace
}  // namespace pq::save_sync
