/*
 * Tests reading, walking and deleting in folders that other programs may change meanwhile. Files,
 * links and a FIFO are laid out in a temporary folder, and the functions under test must treat a
 * link as an entry of its own, not as what it points to. Walks and removals start from an opened
 * FolderHandle, whose own path may be a link. Several tests keep a folder outside the root to show
 * that nothing in it is reached.
 */
#include "core/outside_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace pq {
namespace {

// Makes missing parent folders too, so a test can describe a tree by its files alone.
void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(OutsideFile, ReadsOnlySmallRegularFilesAtThePathItself) {
  testing::TempDir dir;
  put(dir / "small", "480\n");
  put(dir / "at-cap", std::string(8, 'x'));
  put(dir / "over-cap", std::string(9, 'x'));
  put(dir / "empty", "");
  fs::create_symlink(dir / "small", dir / "link");
  fs::create_directory(dir / "folder");
  // A plain open of a FIFO for reading waits until a writer appears, and none ever does here. The
  // test would hang if the reader opened it that way.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    // Empty means that a refusal is expected; an empty file is a success with empty text. The cap
    // of 8 is inclusive: 8 bytes are read, 9 are refused.
    std::optional<std::string> text;
    std::string_view reason;
  } cases[] = {
      {"small", "480\n", ""},
      {"at-cap", std::string(8, 'x'), ""},
      {"empty", "", ""},
      {"over-cap", std::nullopt, "larger than 8 bytes"},
      {"link", std::nullopt, "Too many levels of symbolic links"},
      {"folder", std::nullopt, "not a file"},
      {"fifo", std::nullopt, "not a file"},
      {"missing", std::nullopt, "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto read = read_outside_file(dir / c.name, 8);
    if (c.text) {
      ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
      EXPECT_EQ(*read, *c.text) << c.name;
    } else {
      ASSERT_FALSE(read.ok()) << c.name;
      // The whole message is compared: a fixed start, the full path, then the reason, which for
      // links and missing files is the system's own text.
      EXPECT_EQ(read.error(), "Failed to read " + (dir / c.name).string() + ": " + std::string(c.reason)) << c.name;
    }
  }
}

TEST(FolderHandle, ChildrenOpenOnlyWhenTheyAreFoldersThemselves) {
  testing::TempDir dir;
  fs::create_directories(dir / "root/inner");
  put(dir / "root/file", "x");
  fs::create_directory_symlink(dir / "root/inner", dir / "root/inner-link");
  fs::create_directory_symlink(dir / "root", dir / "root-link");
  auto root = FolderHandle::open(dir / "root-link");  // the named place itself may be a link
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_TRUE(root->open_child("inner").ok());
  // A link is refused here even though it leads to a folder that opens under its own name.
  for (const char* refused : {"inner-link", "file", "missing"}) EXPECT_FALSE(root->open_child(refused).ok()) << refused;
  EXPECT_FALSE(FolderHandle::open(dir / "missing").ok());
}

// Every entry the walk reports, as "<folder>/<name>" with its kind and size.
std::map<std::string, std::string> walk_all(const FolderHandle& root,
                                            const std::function<WalkStep(const WalkEntry&)>& step) {
  std::map<std::string, std::string> seen;
  auto st = walk_folder(root, [&](const WalkEntry& e) {
    // Indexed by the numeric value of the entry's kind, so this list has to follow the order of
    // that enumeration.
    const char* kinds[] = {"file", "folder", "link", "other"};
    std::string key = e.folder.empty() ? std::string(e.name) : std::string(e.folder) + "/" + std::string(e.name);
    // Size and depth go into the text, so "file:6@3" is a file of 6 bytes three levels down.
    // Entries directly in the root have depth 1 and an empty folder.
    seen[key] =
        std::string(kinds[static_cast<int>(e.kind)]) + ":" + std::to_string(e.size) + "@" + std::to_string(e.depth);
    return step(e);
  });
  // The returned status is true on an error, so false means that the walk went well, also when the
  // step ended it early.
  EXPECT_FALSE(st) << st.message();
  return seen;
}

TEST(FolderWalk, ReportsLinksWithoutFollowingThemAndHonoursSkipAndStop) {
  testing::TempDir dir;
  put(dir / "outside/secret", "12345");
  put(dir / "root/a.sav", "abc");
  put(dir / "root/deep/er/b.sav", "abcdef");
  put(dir / "root/skipped/c.sav", "x");
  fs::create_directory_symlink(dir / "outside", dir / "root/deep/to-outside");
  fs::create_symlink(dir / "outside/secret", dir / "root/file-link");
  auto root = FolderHandle::open(dir / "root");
  ASSERT_TRUE(root.ok());

  // Skip still reports the folder itself and leaves out only its content, so "skipped/c.sav" is
  // missing from these seven entries. The full walk at the end reports it as the eighth.
  auto seen =
      walk_all(*root, [](const WalkEntry& e) { return e.name == "skipped" ? WalkStep::Skip : WalkStep::Enter; });
  EXPECT_EQ(seen, (std::map<std::string, std::string>{
                      {"a.sav", "file:3@1"},
                      {"deep", "folder:0@1"},
                      {"deep/er", "folder:0@2"},
                      {"deep/er/b.sav", "file:6@3"},
                      {"deep/to-outside", "link:0@2"},
                      {"file-link", "link:0@1"},
                      {"skipped", "folder:0@1"},
                  }));

  std::size_t visits = 0;
  // The count stays at 2 only if no entry is reported after Stop, whatever order the folder is
  // listed in.
  walk_all(*root, [&](const WalkEntry&) { return ++visits == 2 ? WalkStep::Stop : WalkStep::Enter; });
  EXPECT_EQ(visits, 2u);

  // The handle's own listing is not used up by a walk: a second walk sees the same.
  EXPECT_EQ(walk_all(*root, [](const WalkEntry&) { return WalkStep::Enter; }).size(), 8u);
}

TEST(FolderWalk, AFolderSwappedForALinkDuringTheWalkIsNotEntered) {
  testing::TempDir dir;
  put(dir / "outside/secret", "12345");
  put(dir / "root/game/save.dat", "x");
  auto root = FolderHandle::open(dir / "root");
  ASSERT_TRUE(root.ok());
  // The step runs after an entry was listed and before it is entered, which is the moment the swap
  // has to hit.
  auto seen = walk_all(*root, [&](const WalkEntry& e) {
    if (e.name == "game") {
      // Between the listing and the descent another program puts a link there.
      fs::rename(dir / "root/game", dir / "root/moved");
      fs::create_directory_symlink(dir / "outside", dir / "root/game");
    }
    return WalkStep::Enter;
  });
  // Neither the link's target nor the moved folder's content may appear under the old name.
  EXPECT_FALSE(seen.contains("game/secret"));
  EXPECT_FALSE(seen.contains("game/save.dat"));
}

TEST(RemoveEntry, RemovesTreesAndLinksWithoutFollowingThem) {
  testing::TempDir dir;
  put(dir / "outside/keep.txt", "mine");
  put(dir / "root/game/data/a.pak", "x");
  put(dir / "root/game/b.bin", "y");
  fs::create_directory_symlink(dir / "outside", dir / "root/game/data/to-outside");
  fs::create_symlink(dir / "outside/keep.txt", dir / "root/file-link");
  fs::create_directory_symlink(dir / "outside", dir / "root/folder-link");
  auto root = FolderHandle::open(dir / "root");
  ASSERT_TRUE(root.ok());
  // A missing entry is no error, since the wanted state is already there; a result that reads as
  // true means failure.
  for (const char* name : {"game", "file-link", "folder-link", "missing"})
    EXPECT_FALSE(remove_entry(*root, name)) << name;
  EXPECT_TRUE(fs::is_empty(dir / "root"));
  // Three links in the removed tree led to this folder or file, one of them nested inside "game",
  // and it must outlive them all.
  EXPECT_TRUE(fs::exists(dir / "outside/keep.txt"));
  // The name must be a single component. An empty name, the folder itself, its parent or a nested
  // path is refused with an error, so a removal cannot leave the opened folder.
  for (const char* name : {"", ".", "..", "a/b"}) EXPECT_TRUE(remove_entry(*root, name)) << name;
}

}  // namespace
}  // namespace pq
