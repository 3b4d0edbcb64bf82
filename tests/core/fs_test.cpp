#include "core/fs.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace pq {
namespace {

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
  ASSERT_EQ(WEXITSTATUS(status), 42);
  EXPECT_EQ(read_file(path).value(), "{\"old\":true}");
  // The next write still succeeds despite the stray temporary file.
  ASSERT_TRUE(write_file_atomic(path, "{\"new\":true}").ok());
  EXPECT_EQ(read_file(path).value(), "{\"new\":true}");
}

TEST(AtomicWrite, ReportsFailures) {
  testing::TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "file", "x").ok());
  // A regular file where a folder is needed.
  auto bad = write_file_atomic(dir / "file/inner.json", "x");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("file"), std::string::npos);
  auto missing = read_file(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("missing"), std::string::npos);
}

}  // namespace
}  // namespace pq
