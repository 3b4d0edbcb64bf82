// A failed restore into a save folder that is a file system's root (an SD
// card, a partition of its own): the folder's files went aside to the
// parent's disk and come back as they were, bytes, mode and times, and the
// next backup sees nothing to send.
//
// The save folder is a small tmpfs mounted in a child's own mount namespace
// (a user namespace first when not root); the child runs the restore test
// of this program on it. Where no namespace or mount can be made the test is
// skipped with a message.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "features/save_sync/engine_fixture.hpp"
#include "save_sync/restore/version_restore.hpp"
#include "support/file_tree.hpp"

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;
using testing::spit;
using testing_engine::run;

constexpr const char* kMountVariable = "PQ_TEST_SAVE_MOUNT";
// The child's exit code when it could not make the namespace or the mount.
constexpr int kNoMount = 97;

bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

struct FileState {
  std::string bytes;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  timespec mtime{};
  bool operator==(const FileState& o) const {
    return bytes == o.bytes && mode == o.mode && uid == o.uid && gid == o.gid && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

std::ostream& operator<<(std::ostream& os, const FileState& f) {
  return os << f.bytes.size() << " bytes, mode " << std::oct << f.mode << std::dec << ", owner " << f.uid << ":"
            << f.gid << ", mtime " << f.mtime.tv_sec << "." << f.mtime.tv_nsec;
}

std::map<std::string, FileState> file_states(const fs::path& folder) {
  std::map<std::string, FileState> out;
  for (const auto& [rel, bytes] : testing::tree(folder)) {
    struct ::stat st {};
    EXPECT_EQ(::lstat((folder / rel).c_str(), &st), 0);
    out[rel] = FileState{bytes, st.st_mode & 07777, st.st_uid, st.st_gid, st.st_mtim};
  }
  return out;
}

std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::string s(n, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return s;
}

TEST(RestoreIntoAMountPoint, AFailedRestoreKeepsEveryFileAsItWasAndTheNextBackupSendsNothing) {
  testing::TempDir dir;
  const fs::path card = dir.path() / "card";
  fs::create_directories(card);
  const std::string filter = "--gtest_filter=RestoreIntoAMountPointInside.DISABLED_AFailedRestoreOnTheMountedFolder";
  const std::string variable = std::string(kMountVariable) + "=" + card.string();
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(variable);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", also = "--gtest_also_run_disabled_tests";
  std::string filter_arg = filter;
  char* argv[] = {self.data(), filter_arg.data(), also.data(), nullptr};
  const std::string uid_map = "0 " + std::to_string(::geteuid()) + " 1";
  const std::string gid_map = "0 " + std::to_string(::getegid()) + " 1";
  const bool root = ::geteuid() == 0;

  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto give_up = [&](const char* what) {
      const std::string why = std::string(what) + ": " + std::strerror(errno);
      (void)!::write(pipe_fds[1], why.data(), why.size());
      ::_exit(kNoMount);
    };
    if (root) {
      if (::unshare(CLONE_NEWNS) != 0) give_up("unshare(CLONE_NEWNS)");
    } else {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) give_up("unshare(CLONE_NEWUSER|CLONE_NEWNS)");
      if (!write_text("/proc/self/setgroups", "deny") || !write_text("/proc/self/uid_map", uid_map) ||
          !write_text("/proc/self/gid_map", gid_map))
        give_up("mapping the user namespace");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) give_up("making the mounts private");
    if (::mount("pq-save-card", card.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) give_up("mounting a tmpfs");
    ::execve(argv[0], argv, envp.data());
    give_up("execve");
  }
  ::close(pipe_fds[1]);
  std::string why;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) why.append(buffer, std::size_t(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == kNoMount) GTEST_SKIP() << "no file system could be mounted for the save folder: " << why;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the restore on the mounted save folder failed (its output is above)";
}

// Run only by the test above, in the child, on the mounted folder.
class RestoreIntoAMountPointInside : public testing_engine::DevicesTest {};

TEST_F(RestoreIntoAMountPointInside, DISABLED_AFailedRestoreOnTheMountedFolder) {
  const char* mounted = std::getenv(kMountVariable);
  if (!mounted) GTEST_SKIP() << "run by RestoreIntoAMountPoint on a mounted folder";
  const fs::path card(mounted);
  struct ::stat here {
  }, parent{};
  ASSERT_EQ(::stat(card.c_str(), &here), 0);
  ASSERT_EQ(::stat(card.parent_path().c_str(), &parent), 0);
  ASSERT_NE(here.st_dev, parent.st_dev) << "the save folder is a file system's root";

  // The other device's version outgrows the card: 1.8 MiB on 1 MiB.
  b->set_up_row(subject);
  for (int i = 0; i < 3; ++i)
    spit(b->folder / (i == 0 ? "slot0.sav" : "big" + std::to_string(i) + ".bin"), random_bytes(600u << 10, 100 + i));
  ASSERT_TRUE(backup(*b, subject).ok());
  const std::string too_big = *b->row(subject).base_version_id;

  // This device's save on the card: files of several modes and times, one
  // of them where the version has a file too. Backed up over the other's.
  a->folder = card;
  a->set_up_row(subject);
  const mode_t modes[] = {0644, 0600, 0755, 0640, 0444};
  for (int i = 0; i < 10; ++i) {
    const fs::path f = card / (i < 5 ? "" : "profile") / ("slot" + std::to_string(i) + ".sav");
    spit(f, random_bytes(std::size_t(2000 + 3000 * i), std::uint64_t(i)));
    ASSERT_EQ(::chmod(f.c_str(), modes[i % 5]), 0);
    const timespec t[2] = {{1'600'000'000 + i * 86'400, 123'456'789L * i % 1'000'000'000},
                           {1'600'000'000 + i * 86'400, 987'654'321L * i % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), t, 0), 0);
  }
  ASSERT_TRUE(backup(*a, subject, true).ok());
  const SaveState synced = a->row(subject);
  ASSERT_EQ(synced.state, "synced");
  const auto before = file_states(card);

  SaveState row = a->row(subject);
  const RunProgress progress(engine_rows(*a->engine, a->cache), row);
  auto restored =
      run(runtime, restore_version_files(*a->engine, progress, CancelFlag::fresh(), card, too_big, std::nullopt));
  ASSERT_FALSE(restored.ok()) << "the version does not fit on the card";
  EXPECT_NE(restored.error().error.text().find(std::strerror(ENOSPC)), std::string::npos)
      << restored.error().error.text();

  const auto after = file_states(card);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [rel, state] : before) {
    SCOPED_TRACE(rel);
    ASSERT_TRUE(after.contains(rel));
    EXPECT_EQ(after.at(rel), state);
  }
  // Nothing of the restore is left beside the card.
  for (const auto& entry : fs::directory_iterator(card.parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".pylora-restore-"), std::string::npos) << entry.path();

  // The next backup finds the save as it last sent it: nothing goes up.
  auto uploads = [&] {
    std::size_t n = 0;
    for (const auto& r : service.requests())
      if (r.method == "POST" && r.path().ends_with("/versions")) ++n;
    return n;
  };
  const auto sent = uploads();
  auto next = backup(*a, subject);
  ASSERT_TRUE(next.ok()) << next.error().text();
  EXPECT_EQ(uploads(), sent);
  EXPECT_EQ(a->row(subject).state, "synced");
  EXPECT_EQ(a->row(subject).local_sha256, synced.local_sha256);
  EXPECT_EQ(a->row(subject).base_version_id, synced.base_version_id);
}

}  // namespace
}  // namespace pq::save_sync
