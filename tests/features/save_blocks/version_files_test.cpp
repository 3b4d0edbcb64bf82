/*
 * Checks how the file paths and block lists of a save version turn into places on disk, block
 * sources and a fingerprint. Paths go from the plain join below a base folder to the choice
 * between save and state folder, and then to a map from block hash to the local file and offset
 * that hold it. The remaining tests cover the fingerprint over paths and hashes, the picking of
 * blocks, and the path comparison by components. The block tests share the small file() builder.
 */
#include "save_blocks/version_files.hpp"

#include <gtest/gtest.h>

#include "core/hash.hpp"

namespace pq::save_blocks {
namespace {

namespace fs = std::filesystem;

// The refused path is appended to this text unchanged, so the tests compare whole messages.
const std::string kUnsafe = "This save carries an unsafe file path: ";

TEST(JoinSavePath, KeepsVersionPathsBelowTheBase) {
  const fs::path base = "/home/u/saves";
  // Doubled slashes, a "." in the middle and a trailing slash are tidied away, and names that
  // merely contain dots, such as "..a", pass as ordinary names.
  const std::pair<const char*, const char*> joined[] = {
      {"saves/profile.dat", "/home/u/saves/saves/profile.dat"},
      {"saves//profile.dat", "/home/u/saves/saves/profile.dat"},
      {"saves/./profile.dat", "/home/u/saves/saves/profile.dat"},
      {"saves/", "/home/u/saves/saves"},
      {"a b/ü.sav", "/home/u/saves/a b/ü.sav"},
      {"..a/b..", "/home/u/saves/..a/b.."},
  };
  for (auto [relative, expected] : joined) {
    auto path = join_save_path(base, relative);
    ASSERT_TRUE(path.ok()) << relative << ": " << path.error();
    EXPECT_EQ(*path, fs::path(expected)) << relative;
  }
  // A ".." is refused even where the result would stay below the base, as in "a/../b", and a
  // leading "./" is refused although "saves/./profile.dat" is accepted. The elements are
  // std::string so that the entry built with length 3 keeps its embedded zero byte.
  const std::string refused[] = {
      "",         "./saves/profile.dat",  "/saves", "../x", "a/../b", "a/..", "..", ".", "a\\b", "c:x",
      "saves/c:", std::string("a\0b", 3), "//x",
  };
  for (const std::string& relative : refused) {
    auto path = join_save_path(base, relative);
    ASSERT_FALSE(path.ok()) << relative;
    EXPECT_EQ(path.error(), kUnsafe + relative);
  }
}

TEST(ResolveVersionPath, StatePrefixGoesToTheStateFolder) {
  const SaveLocation with_state{"/s/save", fs::path("/s/state")};
  const SaveLocation without_state{"/s/save", std::nullopt};
  struct Case {
    const SaveLocation* location;
    const char* path;
    const char* expected;
  };
  // The prefix is stripped only if the location has a state folder, the case matches exactly and
  // something follows the slash. Otherwise the path is joined to the save folder whole, prefix
  // included.
  const Case cases[] = {
      {&with_state, "pylora-states/profile/opts.ini", "/s/state/profile/opts.ini"},
      {&without_state, "pylora-states/profile/opts.ini", "/s/save/pylora-states/profile/opts.ini"},
      {&with_state, "pylora-states/", "/s/save/pylora-states"},
      {&with_state, "pylora-states", "/s/save/pylora-states"},
      {&with_state, "Pylora-States/x", "/s/save/Pylora-States/x"},
      {&with_state, "slot1.sav", "/s/save/slot1.sav"},
  };
  for (const Case& c : cases) {
    auto path = resolve_version_path(c.path, *c.location);
    ASSERT_TRUE(path.ok()) << c.path;
    EXPECT_EQ(*path, fs::path(c.expected)) << c.path;
  }
  // The part after the prefix is held to the same path rules, and the message quotes the path with
  // its prefix.
  auto unsafe = resolve_version_path("pylora-states/../../etc/passwd", with_state);
  ASSERT_FALSE(unsafe.ok());
  EXPECT_EQ(unsafe.error(), kUnsafe + "pylora-states/../../etc/passwd");
}

TEST(SaveLocation, StateFolderOverlappingTheSaveFolderIsDropped) {
  struct Case {
    const char* save;
    std::optional<const char*> state;
    bool kept;
  };
  // The state folder is dropped if it equals, contains or lies inside the save folder, with
  // "/g/save/" and "/g/./save" counting as equal to "/g/save". Siblings that only share leading
  // letters, such as "/g/save2", are kept.
  const Case cases[] = {
      {"/g/save", "/g/state", true},        {"/g/save", "/g/save2", true},         {"/g/save2", "/g/save", true},
      {"/g/save", "/g/save", false},        {"/g/save", "/g/save/", false},        {"/g/save", "/g/./save", false},
      {"/g/save", "/g/save/states", false}, {"/g/save/deep/er", "/g/save", false}, {"/g/save", "/g", false},
      {"/g/save", std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::optional<fs::path> state;
    if (c.state) state = *c.state;
    SaveLocation location = save_location(c.save, state);
    EXPECT_EQ(location.save_folder, fs::path(c.save));
    EXPECT_EQ(location.state_folder.has_value(), c.kept) << c.save << " with " << c.state.value_or("none");
    if (c.kept) {
      EXPECT_EQ(*location.state_folder, fs::path(*c.state));
    }
  }
}

// The size comes last, unlike in FileEntry, because most calls leave it at 0.
FileEntry file(std::string path, std::string sha, std::vector<Chunk> chunks = {}, std::uint64_t size = 0) {
  return FileEntry{std::move(path), size, std::move(sha), std::move(chunks)};
}

TEST(ResolveVersionPaths, FirstFileHoldingABlockIsItsSource) {
  const SaveLocation location{"/s/save", fs::path("/s/state")};
  const std::vector<FileEntry> files = {
      file("a.sav", "fa", {{"h1", 10, 0}, {"h2", 20, 10}}),
      file("pylora-states/b.ini", "fb", {{"h2", 20, 0}, {"h3", 5, 20}}),
      file("c.sav", "fc", {{"h1", 10, 0}}),
  };
  auto map = resolve_version_paths(files, location);
  ASSERT_TRUE(map.ok());
  ASSERT_EQ(map->size(), 3u);
  EXPECT_EQ(map->at("h1").local_path, fs::path("/s/save/a.sav"));
  // Block h2 is in both a.sav at offset 10 and b.ini at offset 0; the earlier file in the list
  // supplies path and offset together.
  EXPECT_EQ(map->at("h2").local_path, fs::path("/s/save/a.sav"));
  EXPECT_EQ(map->at("h2").offset, 10u);
  EXPECT_EQ(map->at("h2").size, 20u);
  EXPECT_EQ(map->at("h3").local_path, fs::path("/s/state/b.ini"));
  EXPECT_EQ(map->at("h3").offset, 20u);

  std::vector<FileEntry> unsafe = files;
  // Two bad paths are present, at index 1 and at the end. The message names the earlier one, and
  // one bad path refuses the whole map.
  unsafe.insert(unsafe.begin() + 1, file("../evil", "fe", {{"h9", 1, 0}}));
  unsafe.push_back(file("/rooted", "fr"));
  auto refused = resolve_version_paths(unsafe, location);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kUnsafe + "../evil");
}

TEST(FilesFingerprint, HashesSortedPathAndHashLines) {
  // The worked example: one file "a" with hash text "b" hashes 61 00 62 0A.
  EXPECT_EQ(files_fingerprint(std::vector<FileEntry>{file("a", "b")}), sha256_hex(std::string("a\0b\n", 4)));
  EXPECT_EQ(files_fingerprint({}), sha256_hex(""));

  // Lines sort bytewise: "a\0..." before "a/x\0..." before "ab\0...".
  const std::vector<FileEntry> files = {file("ab", "h3"), file("a/x", "h2"), file("a", "h1")};
  // The length must be given because of the zero bytes: 5 + 7 + 6 = 18.
  EXPECT_EQ(files_fingerprint(files), sha256_hex(std::string("a\0h1\na/x\0h2\nab\0h3\n", 18)));

  std::vector<FileEntry> reordered = {files[1], files[2], files[0]};
  EXPECT_EQ(files_fingerprint(reordered), files_fingerprint(files));
  std::vector<FileEntry> resized = files;
  // Size and chunks are not part of the fingerprint; only a path or a file hash changes it.
  resized[0].size_bytes = 99;
  resized[0].chunks = {{"other", 99, 0}};
  EXPECT_EQ(files_fingerprint(resized), files_fingerprint(files));
  std::vector<FileEntry> changed = files;
  changed[0].sha256 = "h4";
  EXPECT_NE(files_fingerprint(changed), files_fingerprint(files));
}

TEST(BlockChoice, AbsentBlobsAndDistinctHashes) {
  const std::vector<FileEntry> files = {
      file("a", "fa", {{"x", 1, 0}, {"y", 2, 1}}),
      file("b", "fb", {{"y", 2, 7}, {"z", 3, 9}}),
      file("c", "fc", {{"y", 2, 5}, {"x", 1, 4}}),
  };
  EXPECT_TRUE(absent_blob_hashes(files, {}).empty());
  const std::vector<std::string> missing = {"z", "y", "not-in-version", "y"};
  // The result follows the order of the files, not of the request: y comes before z, once despite
  // being asked for twice, and with offset 1 from its first holder. A hash no file contains is
  // ignored.
  EXPECT_EQ(absent_blob_hashes(files, missing), (std::vector<Chunk>{{"y", 2, 1}, {"z", 3, 9}}));
  EXPECT_EQ(distinct_block_hashes(files), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(distinct_block_hashes({}).empty());
}

TEST(PathWithin, ComparesWholeComponents) {
  EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_within("/a/b", "/a/b/"));
  // A plain text prefix test would wrongly accept "b2" as lying within "b".
  EXPECT_FALSE(path_within("/a/b2", "/a/b"));
  EXPECT_FALSE(path_within("/a", "/a/b"));
  EXPECT_FALSE(path_within("a/b", "/a"));
}

}  // namespace
}  // namespace pq::save_blocks
