/*
 * Exercises file writing, folder creation and setting files aside on a real temporary folder.
 * Writes go to a temporary file beside the target that is then renamed over it, so the tests look
 * at the folder's names as well as at the content. Leftovers of dead writers are cleared by the
 * next write of the same target. Modes, links and locks are set up with direct system calls, so
 * that the functions under test meet states they did not make themselves.
 */
#include "core/fs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace pq {
namespace {

// Sorted because a directory iterator gives no fixed order, and the callers compare whole lists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicWrite, CreatesFoldersAndReplacesContent) {
  testing::TempDir dir;
  auto path = dir / "a/b/settings.json";
  ASSERT_TRUE(write_file_atomic(path, "first").ok());
  EXPECT_EQ(read_file(path).value(), "first");
  ASSERT_TRUE(write_file_atomic(path, "second, longer").ok());
  EXPECT_EQ(read_file(path).value(), "second, longer");
  // No temporary files are left beside it.
  int count = 0;
  for (auto& e : std::filesystem::directory_iterator(path.parent_path())) {
    (void)e;
    ++count;
  }
  EXPECT_EQ(count, 1);
}

TEST(AtomicWrite, CrashBeforeRenameLeavesTheOldFileIntact) {
  testing::TempDir dir;
  auto path = dir / "store.json";
  ASSERT_TRUE(write_file_atomic(path, "{\"old\":true}").ok());

  // The crash is played in a child process. The hook is set in the child's memory only, so the
  // parent's later write of the same path runs through to its rename.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The process dies after the new content is written and synced but before
    // the rename.
    detail::set_before_rename_hook([] { ::_exit(42); });
    (void)write_file_atomic(path, "{\"new\":true, \"half\": ");
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // 42 shows that the hook ended the child. A 0 would mean that the write returned and the crash
  // was never reached.
  ASSERT_EQ(WEXITSTATUS(status), 42);
  EXPECT_EQ(read_file(path).value(), "{\"old\":true}");
  // The dead writer's temporary file is there until the next write of the
  // same target, which succeeds and removes it.
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
  ASSERT_TRUE(write_file_atomic(path, "{\"new\":true}").ok());
  EXPECT_EQ(read_file(path).value(), "{\"new\":true}");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"store.json"});
}

TEST(AtomicWrite, RemovesOnlyUnheldTemporariesOfItsOwnTarget) {
  testing::TempDir dir;
  const std::string hex = "0123456789abcdef";
  // A writer's temporary is named by a dot, the target's name, a dot, 16 lower-case hex digits and
  // ".tmp". Each row marked false breaks one part of that pattern or belongs to another target.
  struct Entry {
    std::string name;
    bool removed;
  };
  const Entry entries[] = {
      {".store.json." + hex + ".tmp", true},
      {".store.json.fedcba9876543210.tmp", true},
      {".store.json.0123.tmp", false},              // not a writer's name
      {".store.json.0123456789ABCDEF.tmp", false},  // upper-case digits: not ours
      {".store.json." + hex + ".tmp.bak", false},
      {".other.json." + hex + ".tmp", false},  // another target's
      {".store.json.json." + hex + ".tmp", false},
      {"store.json." + hex + ".tmp", false},
  };
  for (const auto& e : entries) ASSERT_TRUE(write_file_atomic(dir / e.name, "x").ok());
  // A writer that is still at work holds its temporary file locked.
  const fs::path held = dir / (".store.json.00000000000000aa.tmp");
  int fd = ::open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description, so a second open of the same file conflicts
  // with it even inside this one process. That lets the test play another writer without a fork;
  // closing the descriptor below releases the lock.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // A symbolic link with a writer's name is no writer's file: it and its target stay.
  ASSERT_TRUE(write_file_atomic(dir / "kept.txt", "target").ok());
  const fs::path link = dir / ".store.json.00000000000000bb.tmp";
  fs::create_symlink(dir / "kept.txt", link);

  ASSERT_TRUE(write_file_atomic(dir / "store.json", "{}").ok());
  for (const auto& e : entries) EXPECT_EQ(fs::exists(dir / e.name), !e.removed) << e.name;
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(dir / "kept.txt").value(), "target");
  ::close(fd);
  // Once its writer is gone, the next write removes it.
  ASSERT_TRUE(write_file_atomic(dir / "store.json", "{}").ok());
  // The same name survived the previous write, so only the released lock makes the difference.
  EXPECT_FALSE(fs::exists(held));
}

// Keeps the permission, set-id and sticky bits and drops the file type. When stat fails, the test
// is marked failed and the zeroed struct gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(AtomicWrite, PrivateFilesAndFoldersAreTheOwnersOnly) {
  // The mask is process-wide and decides the mode of new shared files: 0666 without 022 is 0644.
  // It is fixed here so that the result does not depend on the caller's shell, and put back at the
  // end.
  const mode_t old_mask = ::umask(022);
  testing::TempDir dir;
  struct Case {
    const char* name;
    FileAccess access;
    int before;  // -1: a new file
    mode_t after;
  };
  // Private takes the group and other bits from an existing mode and leaves the owner's: 0755
  // becomes 0700, not 0600. Shared keeps the mode that the replaced file had.
  const Case cases[] = {
      {"new-private", FileAccess::Private, -1, 0600},  {"new-shared", FileAccess::Shared, -1, 0644},
      {"was-open", FileAccess::Private, 0644, 0600},   {"was-executable", FileAccess::Private, 0755, 0700},
      {"shared-kept", FileAccess::Shared, 0755, 0755},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / "data" / c.name;
    // The earlier file gets its mode by chmod, which the mask does not touch, so each row starts
    // from exactly the mode it names.
    if (c.before >= 0) {
      ASSERT_TRUE(write_file_atomic(file, "old").ok());
      ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.before)), 0);
    }
    ASSERT_TRUE(write_file_atomic(file, "new", c.access).ok());
    EXPECT_EQ(mode_of(file), c.after) << c.name;
  }
  // Missing folders are created for the owner only; existing ones keep their mode.
  EXPECT_EQ(mode_of(dir / "data"), 0700u);
  ASSERT_TRUE(create_private_folders(dir / "a/b/c").ok());
  for (const char* f : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(dir / f), 0700u) << f;
  // Opened up on purpose: a second call that passes through "a" must leave it at 0755 and still
  // make the new "d" 0700.
  ASSERT_EQ(::chmod((dir / "a").c_str(), 0755), 0);
  ASSERT_TRUE(create_private_folders(dir / "a/d").ok());
  EXPECT_EQ(mode_of(dir / "a"), 0755u);
  EXPECT_EQ(mode_of(dir / "a/d"), 0700u);
  ::umask(old_mask);
}

TEST(AtomicWrite, ReportsFailures) {
  testing::TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "file", "x").ok());
  // A regular file where a folder is needed.
  auto bad = write_file_atomic(dir / "file/inner.json", "x");
  ASSERT_FALSE(bad.ok());
  // The message must name the path concerned, so a caller can show it as it is.
  EXPECT_NE(bad.error().find("file"), std::string::npos);
  auto missing = read_file(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("missing"), std::string::npos);
}

TEST(ExistingFolder, FollowsLinksAndReadsFailuresAsNoFolder) {
  testing::TempDir dir;
  fs::create_directories(dir / "folder/inner");
  ASSERT_TRUE(write_file_atomic(dir / "file", "x").ok());
  fs::create_directory_symlink(dir / "folder", dir / "folder-link");
  fs::create_symlink(dir / "file", dir / "file-link");
  fs::create_symlink(dir / "missing", dir / "dangling");
  // Links count as what they lead to, so a dangling one is no folder. "file/below" goes through a
  // regular file, which is a lookup error and not a plain absence; it too must read as false.
  const struct {
    const char* name;
    bool folder;
  } cases[] = {
      {"folder", true},    {"folder/inner", true}, {"folder-link", true}, {"file", false},      {"file-link", false},
      {"dangling", false}, {"missing", false},     {"file/below", false}, {"missing/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_existing_folder(dir / c.name), c.folder) << c.name;
  EXPECT_FALSE(is_existing_folder(""));
}

// A failed read gives a marker text, so the caller's comparison fails with a readable message and
// no missing value is accessed.
std::string content_of(const fs::path& file) {
  auto text = read_file(file);
  return text.ok() ? *text : "<unreadable>";
}

TEST(SetAside, KeepsTheNewestThreeCopiesOfTheFileOnly) {
  testing::TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "store.json", "broken").ok());
  // Three numbered copies exist already, so the next one pushes out number 100. The last three
  // names do not fit: one belongs to another file, one has a suffix that is not a number, one uses
  // another word.
  for (const char* other : {"store.json.unreadable-100", "store.json.unreadable-300", "store.json.unreadable-200",
                            "other.json.unreadable-1", "store.json.unreadable-x1", "store.json.corrupt-1"})
    ASSERT_TRUE(write_file_atomic(dir / other, other).ok());

  auto moved = set_file_aside(dir / "store.json");
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_FALSE(fs::exists(dir / "store.json"));
  EXPECT_EQ(content_of(*moved), "broken");
  // The list is in text order, which is why the new copy stands before "-200" although it counts
  // as the newest.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other.json.unreadable-1", "store.json.corrupt-1",
                                                            moved->filename().string(), "store.json.unreadable-200",
                                                            "store.json.unreadable-300", "store.json.unreadable-x1"}));

  // Two more within the same millisecond get names of their own, and the
  // oldest copies go.
  ASSERT_TRUE(write_file_atomic(dir / "store.json", "second").ok());
  // Copy mode leaves the original in place, so the same file can be set aside again right after.
  auto copied = set_file_aside(dir / "store.json", AsideMode::Copy);
  ASSERT_TRUE(copied.ok()) << copied.error();
  EXPECT_EQ(content_of(dir / "store.json"), "second");
  auto third = set_file_aside(dir / "store.json", AsideMode::Copy);
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_NE(*copied, *third);
  // Five copies have been kept or made by now: 200, 300, moved, copied and third. The limit of
  // three leaves the last three, so 200 and 300 are gone.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"other.json.unreadable-1", "store.json", "store.json.corrupt-1",
                                      moved->filename().string(), copied->filename().string(),
                                      third->filename().string(), "store.json.unreadable-x1"}));
  EXPECT_EQ(content_of(*third), "second");
}

TEST(SetAside, ReportsAFileThatIsNotThere) {
  testing::TempDir dir;
  EXPECT_FALSE(set_file_aside(dir / "missing.json").ok());
  EXPECT_FALSE(set_file_aside(dir / "missing.json", AsideMode::Copy).ok());
  // A refused call must not leave an empty copy behind in either mode.
  EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace pq
