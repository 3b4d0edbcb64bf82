// An upload killed without warning at each of its steps: after the restart
// no row claims "synced" for a version the cloud does not hold, and the next
// backup completes it. The upload runs in a child program of its own (never
// a fork of this threaded process) that kills itself at the step.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "features/save_sync/engine_fixture.hpp"
#include "save_blocks/save_folder.hpp"
#include "save_sync/restore/version_restore.hpp"
#include "support/file_tree.hpp"

extern char** environ;

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;
using pq::testing::spit;
using pq::testing::tree;
using testing_engine::Device;
using testing_engine::DevicesTest;
using testing_engine::run;

// Runs the child to its end; true when it was killed by SIGKILL. `started`,
// when given, gets the child's id before it can send a request.
::testing::AssertionResult killed_child(const std::vector<std::string>& args, std::atomic<pid_t>* started = nullptr) {
  const fs::path child = fs::read_symlink("/proc/self/exe").parent_path() / "upload_kill_child";
  std::vector<std::string> all{child.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return ::testing::AssertionFailure() << "could not start " << child;
  if (started) started->store(pid);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return ::testing::AssertionFailure() << "lost the child";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return ::testing::AssertionSuccess();
  if (WIFSIGNALED(status)) return ::testing::AssertionFailure() << "the child died of signal " << WTERMSIG(status);
  return ::testing::AssertionFailure() << "the child ended with " << WEXITSTATUS(status);
}

using UploadKillTest = DevicesTest;

TEST_F(UploadKillTest, NoRowClaimsSyncedForAVersionTheCloudDoesNotHold) {
  struct Step {
    const char* name;
    const char* part;  // of the event the child dies at
    int n;
  };
  const Step steps[] = {
      {"before the announcement", R"("message":"uploading")", 1},
      {"among the blocks", R"("message":"uploading")", 4},
      {"all blocks sent, not completed", R"("message":"finishing")", 1},
      {"completed and written", R"("state":"synced")", 1},
  };
  int i = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string name = "step" + std::to_string(i);
    const std::string s = "pylora:00000000-0000-4000-8000-00000000010" + std::to_string(i++);
    Device d(dir.path(), name, service.origin() + "/api", "engine-test-token");
    d.set_up_row(s);
    for (int f = 0; f < 12; ++f)
      spit(d.folder / ("slot" + std::to_string(f) + ".sav"), name + std::string(3000, char('a' + f)));
    ASSERT_TRUE(backup(d, s).ok());
    const SaveState before = d.row(s);
    ASSERT_EQ(before.state, "synced");
    // New blocks the service has never seen.
    for (int f = 0; f < 12; ++f)
      spit(d.folder / ("slot" + std::to_string(f) + ".sav"), name + std::string(3000, char('A' + f)));

    ASSERT_TRUE(killed_child({service.origin() + "/api", "engine-test-token", (dir.path() / name).string(), s,
                              step.part, std::to_string(step.n)}))
        << "the upload was not killed at the step";

    // The restart: interrupted restores are mended, then the row is read.
    mend_restores_at_start(*d.engine);
    const SaveState after = d.row(s);
    const auto detail = cloud(s);
    ASSERT_TRUE(detail.head);
    if (after.state == "synced") {
      EXPECT_EQ(after.base_version_id, detail.head->id);
      EXPECT_EQ(after.local_sha256, detail.head->sha256);
      EXPECT_NE(after.base_version_id, before.base_version_id) << "synced names the new version";
    } else {
      EXPECT_EQ(after.base_version_id, before.base_version_id) << "no unfinished version is recorded";
      EXPECT_EQ(after.local_sha256, before.local_sha256);
    }

    // The next backup brings the cloud in line with the folder.
    auto again = backup(d, s);
    ASSERT_TRUE(again.ok()) << again.error().text();
    const SaveState done = d.row(s);
    EXPECT_EQ(done.state, "synced");
    const auto head = cloud(s).head;
    ASSERT_TRUE(head);
    EXPECT_EQ(done.base_version_id, head->id);
    SaveState other = done;
    const fs::path elsewhere = dir.path() / (name + "-check");
    other.save_path = elsewhere.string();
    fs::create_directories(elsewhere);
    const RunProgress progress(engine_rows(*d.engine, d.cache), other);
    auto restored = run(
        runtime, restore_version_files(*d.engine, progress, CancelFlag::fresh(), elsewhere, head->id, std::nullopt));
    ASSERT_TRUE(restored.ok()) << restored.error().error.text();
    EXPECT_EQ(tree(elsewhere), tree(d.folder)) << "the cloud's head holds the folder as it is now";
  }
}

// The upload's run dies after the cloud completed the version and before the
// row records it (the service kills the child between completing the version
// and answering). One device uploaded everything the cloud holds, so when
// the folder changes once more the next backup goes up on top of that
// version: no conflict.
TEST_F(UploadKillTest, AKillAfterTheCloudCompletedTheVersionLeavesNoConflict) {
  const std::string s = "pylora:00000000-0000-4000-8000-000000000200";
  Device d(dir.path(), "completed", service.origin() + "/api", "engine-test-token");
  d.set_up_row(s);
  auto fill = [&](char first) {
    for (int f = 0; f < 4; ++f)
      spit(d.folder / ("slot" + std::to_string(f) + ".sav"), std::string(3000, char(first + f)));
  };
  fill('a');
  ASSERT_TRUE(backup(d, s).ok());
  const SaveState before = d.row(s);
  fill('A');

  std::atomic<pid_t> child{0};
  service.after_handling([&](const pq::testing::RecordedRequest& r) {
    if (r.method != "POST" || !r.path().ends_with("/complete")) return;
    // The spawn may not have handed out the id yet.
    while (child.load() == 0) std::this_thread::yield();
    ::kill(child.load(), SIGKILL);
  });
  ASSERT_TRUE(killed_child({service.origin() + "/api", "engine-test-token", (dir.path() / "completed").string(), s,
                            "no event kills it", "1"},
                           &child))
      << "the upload was not killed after its completion";
  service.after_handling({});
  const auto completed = cloud(s).head;
  ASSERT_TRUE(completed);
  ASSERT_NE(completed->id, before.base_version_id) << "the cloud completed the killed run's version";
  EXPECT_EQ(d.row(s).base_version_id, before.base_version_id) << "the row never heard of the completion";

  // The folder changes again before the next backup.
  fill('0');
  mend_restores_at_start(*d.engine);
  auto again = backup(d, s);
  ASSERT_TRUE(again.ok()) << again.error().text();
  const SaveState done = d.row(s);
  EXPECT_EQ(done.state, "synced") << done.message.value_or("");
  const auto head = cloud(s).head;
  ASSERT_TRUE(head);
  EXPECT_NE(head->id, completed->id);
  EXPECT_EQ(done.base_version_id, head->id);
  EXPECT_EQ(done.local_sha256, head->sha256);
  EXPECT_FALSE(done.pending_version_id);
}

}  // namespace
}  // namespace pq::save_sync
