// Save archives and the restore of staged files: what lands where, what is
// refused, and that no original file is ever lost, also when the restore is
// killed.
#include "save_sync/restore/restore_files.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "features/save_sync/restore/restore_checks.hpp"
#include "save_sync/restore/version_restore.hpp"
#include "save_sync/shared/archive.hpp"
#include "save_sync/transfer/versions.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;
using testing::TempDir;
using testing::tree;
using testing_restore::folder_snapshot;

struct ZipEntry {
  std::string name;
  std::string bytes;
  bool link = false;
};

void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(za, nullptr);
  for (const auto& e : entries) {
    auto* copy = static_cast<char*>(malloc(e.bytes.size() + 1));
    memcpy(copy, e.bytes.data(), e.bytes.size());
    zip_source_t* src = zip_source_buffer(za, copy, e.bytes.size(), 1);
    auto index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << e.name;
    if (e.link)
      zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFLNK | 0777) << 16);
  }
  ASSERT_EQ(zip_close(za), 0);
}

TEST(SaveArchive, PackedFilesComeBackUnderTheirPathsWithFixedDateAndMode) {
  TempDir dir;
  spit(dir.path() / "save" / "b.sav", "bee");
  spit(dir.path() / "save" / "a" / "deep.sav", std::string(100'000, 'd'));
  const auto archive = dir.path() / "out.zip";
  ASSERT_TRUE(pack_save_archive(dir.path() / "save", archive).ok());

  int code = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(za, nullptr);
  ASSERT_EQ(zip_get_num_entries(za, 0), 2);
  EXPECT_STREQ(zip_get_name(za, 0, 0), "a/deep.sav");
  EXPECT_STREQ(zip_get_name(za, 1, 0), "b.sav");
  for (zip_uint64_t i = 0; i < 2; ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, i, 0, &st), 0);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    struct tm local {};
    localtime_r(&st.mtime, &local);
    EXPECT_EQ(local.tm_year, 80);
    EXPECT_EQ(local.tm_mon, 0);
    EXPECT_EQ(local.tm_mday, 1);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(za, i, 0, &opsys, &attributes);
    EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
    EXPECT_EQ(attributes >> 16, 0100644u);
  }
  zip_discard(za);

  ASSERT_TRUE(extract_save_archive(archive, dir.path() / "back").ok());
  EXPECT_EQ(tree(dir.path() / "back"), tree(dir.path() / "save"));

  fs::create_directories(dir.path() / "empty");
  auto empty = pack_save_archive(dir.path() / "empty", dir.path() / "empty.zip");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "nothing_to_back_up");
}

TEST(SaveArchive, ExtractionRefusesEscapesLinksAndOversizedArchives) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    ArchiveLimits limits;
  };
  ArchiveLimits few;
  few.max_entries = 2;
  ArchiveLimits small;
  small.max_unpacked_bytes = 1000;
  std::vector<Case> cases{
      {"climbing", {{"ok.sav", "ok"}, {"../x", "escaped"}}, {}},
      {"deep climbing", {{"a/../../x", "escaped"}}, {}},
      {"rooted", {{"/tmp/x", "escaped"}}, {}},
      {"link", {{"evil", "/etc/passwd", true}}, {}},
      {"too many entries", {{"1", "1"}, {"2", "2"}, {"3", "3"}}, few},
      {"too large", {{"big", std::string(2000, 'b')}}, small},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto archive = dir.path() / ("case" + std::to_string(n) + ".zip");
    const auto dest = dir.path() / ("dest" + std::to_string(n++)) / "files";
    write_zip(archive, c.entries);
    auto got = extract_save_archive(archive, dest, c.limits);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().rfind("Failed to restore the save files: ", 0), 0u) << got.error();
    EXPECT_TRUE(tree(dest).empty());
  }
  EXPECT_FALSE(fs::exists(dir.path() / "x"));

  spit(dir.path() / "not.zip", "plain text");
  auto broken = extract_save_archive(dir.path() / "not.zip", dir.path() / "d");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("The downloaded save archive could not be opened: ", 0), 0u);
}

TEST(SaveArchive, ExtractionDoesNotWriteThroughALinkInTheDestination) {
  TempDir dir;
  spit(dir.path() / "outside.txt", "untouched");
  fs::create_directories(dir.path() / "dest");
  fs::create_symlink(dir.path() / "outside.txt", dir.path() / "dest" / "game.sav");
  write_zip(dir.path() / "a.zip", {{"game.sav", "new"}});
  EXPECT_FALSE(extract_save_archive(dir.path() / "a.zip", dir.path() / "dest").ok());
  EXPECT_EQ(slurp(dir.path() / "outside.txt"), "untouched");
}

class RestoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path save = dir.path() / "Saves" / "Game";
  fs::path staging = dir.path() / "staging";
  fs::path journals = dir.path() / "journals";

  StagedRestore restore_of(std::optional<fs::path> state = std::nullopt) {
    StagedRestore r;
    r.save_folder = save;
    r.state_folder = std::move(state);
    r.files_staging = staging / "files";
    r.states_staging = staging / "states";
    r.aside_suffix = ".pylora-restore-1000";
    r.journal_folder = journals;
    return r;
  }
};

TEST_F(RestoreTest, CurrentFilesGoAsideAndTheVersionComesIn) {
  spit(save / "slot1.sav", "old one");
  spit(save / "sub" / "slot2.sav", "old two");
  spit(staging / "files" / "slot1.sav", "new one");
  spit(staging / "files" / "pylora-states" / "quick.sav", "state");
  auto got = restore_staged_files(restore_of());
  ASSERT_TRUE(got.ok()) << got.error();
  const fs::path aside = save.string() + ".pylora-restore-1000";
  ASSERT_EQ(*got, std::optional<fs::path>(aside));
  EXPECT_EQ(tree(save), (std::map<std::string, std::string>{{"slot1.sav", "new one"}, {"quick.sav", "state"}}));
  EXPECT_EQ(tree(aside), (std::map<std::string, std::string>{{"slot1.sav", "old one"}, {"sub/slot2.sav", "old two"}}));
  EXPECT_TRUE(tree(journals).empty());
}

TEST_F(RestoreTest, AnEmptyOrMissingSaveFolderIsCreatedAndNothingIsAside) {
  spit(staging / "files" / "slot1.sav", "new one");
  auto got = restore_staged_files(restore_of());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_EQ(tree(save).size(), 1u);
  EXPECT_FALSE(fs::exists(save.string() + ".pylora-restore-1000"));
}

// Links planted where a restore writes: at a subfolder of the save folder
// the version has files in, and at the aside folder's name. Nothing outside
// changes; a link in the way of the version's files fails the restore, which
// puts the user's files back.
TEST_F(RestoreTest, LinksPlantedAtTheNamesARestoreWritesAreNeverWrittenThrough) {
  const fs::path outside = dir.path() / "outside";
  spit(outside / "precious.txt", "precious");
  const auto untouched = tree(outside);

  {
    SCOPED_TRACE("a link at a subfolder of the save folder");
    spit(save / "slot1.sav", "old one");
    fs::create_directory_symlink(outside, save / "sub");
    spit(staging / "files" / "sub" / "slot2.sav", "new two");
    auto got = restore_staged_files(restore_of());
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().find("link"), std::string::npos) << got.error();
    EXPECT_EQ(tree(outside), untouched);
    EXPECT_EQ(slurp(save / "slot1.sav"), "old one");
    EXPECT_TRUE(fs::is_symlink(save / "sub"));
    fs::remove_all(save);
    fs::remove_all(staging);
    fs::remove_all(save.string() + ".pylora-restore-1000");
  }
  {
    SCOPED_TRACE("a link at the aside folder's name");
    spit(save / "slot1.sav", "old one");
    spit(staging / "files" / "slot1.sav", "new one");
    const fs::path planted = save.string() + ".pylora-restore-1000";
    fs::create_directory_symlink(outside, planted);
    auto got = restore_staged_files(restore_of());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(tree(outside), untouched);
    ASSERT_TRUE(got->has_value());
    EXPECT_NE(**got, planted);
    EXPECT_FALSE(fs::is_symlink(**got));
    EXPECT_EQ(tree(**got), (std::map<std::string, std::string>{{"slot1.sav", "old one"}}));
    EXPECT_EQ(tree(save), (std::map<std::string, std::string>{{"slot1.sav", "new one"}}));
    EXPECT_TRUE(fs::is_symlink(planted));
  }
}

// The staging folder's name can be foreseen: a link or a folder put there
// beforehand is refused, never downloaded into, and left as it was.
TEST_F(RestoreTest, AStagingFolderIsMadeFreshOrNotAtAll) {
  const fs::path outside = dir.path() / "outside";
  spit(outside / "precious.txt", "precious");
  cache_db::LocalCache cache;
  cache.root_dir = dir.path() / "account";
  const std::string version = "00000000-0000-4000-8000-000000000001";
  const fs::path name = cache.root_dir / "save-staging" / ("pylora-save-restore-" + version + "-1000");
  fs::create_directories(name.parent_path());
  fs::create_directory_symlink(outside, name);
  auto planted = create_version_staging_dir(cache, version, 1000);
  EXPECT_FALSE(planted.ok());
  EXPECT_TRUE(fs::is_symlink(name));
  EXPECT_EQ(tree(outside), (std::map<std::string, std::string>{{"precious.txt", "precious"}}));

  auto fresh = create_version_staging_dir(cache, version, 1001);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(*fresh)));
  EXPECT_TRUE(fs::is_empty(*fresh));
}

TEST_F(RestoreTest, AFailedCopyPutsBackTheFilesOfBothFolders) {
  const fs::path state = dir.path() / "States";
  spit(save / "slot1.sav", "old one");
  spit(state / "q.state", "old state");
  fs::create_directories(state / "blocker");  // a folder where the version has a file
  spit(staging / "files" / "slot1.sav", "new one");
  spit(staging / "files" / "pylora-states" / "blocker", "a file");
  auto got = restore_staged_files(restore_of(state));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(slurp(save / "slot1.sav"), "old one");
  EXPECT_EQ(slurp(state / "q.state"), "old state");
  EXPECT_FALSE(fs::exists(save.string() + ".pylora-restore-1000"));
  EXPECT_FALSE(fs::exists(state.string() + ".pylora-restore-1000"));
  EXPECT_TRUE(tree(journals).empty());
}

TEST_F(RestoreTest, AFileThatCannotGoBackKeepsItsAsideFolder) {
  const fs::path aside = dir.path() / "aside";
  spit(aside / "slot.sav", "the only copy");
  spit(save / "slot.sav" / "in-the-way", "x");  // a non-empty folder at the file's place
  EXPECT_FALSE(put_back_moved_files(save, aside, {"slot.sav"}));
  EXPECT_EQ(slurp(aside / "slot.sav"), "the only copy");

  fs::remove_all(save / "slot.sav");
  EXPECT_TRUE(put_back_moved_files(save, aside, {"slot.sav"}));
  EXPECT_EQ(slurp(save / "slot.sav"), "the only copy");
  EXPECT_FALSE(fs::exists(aside));
}

TEST_F(RestoreTest, PruningKeepsYoungOddlyNamedAndJournalledFolders) {
  const std::uint64_t now = 10'000'000;
  std::map<std::string, bool> deleted{
      {"Game.pylora-restore-99", true},
      {"Game.pylora-restore-+99", true},
      {"Game.pylora-restore-" + std::to_string(now - 604'800), true},
      {"Game.pylora-restore-" + std::to_string(now - 604'799), false},
      {"Game.pylora-restore-", false},
      {"Game.pylora-restore-+", false},
      {"Game.pylora-restore-12a", false},
      // Made beside a taken name: the seconds and a random ending.
      {"Game.pylora-restore-99-0123456789abcdef", true},
      {"Game.pylora-restore-99-0123", false},
      {"Other.pylora-restore-99", false},
      {"Game.pylora-restore-98", false},  // named by an unfinished restore
      // The folder a version was written into first, left by a killed run.
      {"Game.pylora-restore-99-incoming", true},
      {"Game.pylora-restore-99-incoming-0123456789abcdef", true},
      {"Game.pylora-restore-99-incomin", false},
  };
  for (auto& [name, gone] : deleted) fs::create_directories(save.parent_path() / name / "inner");
  fs::create_directories(journals);
  const fs::path named = save.parent_path() / "Game.pylora-restore-98";
  std::string journal = std::to_string(save.native().size()) + "\n" + save.native() + "\n" +
                        std::to_string(named.native().size()) + "\n" + named.native() + "\n";
  spit(journals / "x.restore-journal", journal);
  prune_moved_aside_folders(save, now, journals);
  for (auto& [name, gone] : deleted) EXPECT_EQ(!fs::exists(save.parent_path() / name), gone) << name;
}

std::size_t count_files(const fs::path& folder, std::string_view ending = "") {
  std::size_t n = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename().string().ends_with(ending) && !it->is_directory(ec)) ++n;
  return n;
}

// A restore killed at each of its steps: after the start-up mend the folder
// is again what it was, every original file back with its bytes and time and
// none of the version's left among them. The child kills itself right after
// the file that ends the step, so no step can be raced past on a busy machine.
TEST_F(RestoreTest, ARestoreKilledAtAnyStepLosesNoFile) {
  constexpr int kFiles = 600;
  std::map<std::string, std::string> original, version;
  for (int i = 0; i < kFiles; ++i) {
    original["dir" + std::to_string(i % 7) + "/old" + std::to_string(i) + ".sav"] = "old " + std::to_string(i);
    version["dir" + std::to_string(i % 5) + "/new" + std::to_string(i) + ".sav"] =
        std::string(2000, char('a' + i % 26));
  }
  original["dir1/new1.sav"] = "an original the version replaces";
  // Folders only the version has: they go again with its files.
  for (int i = 0; i < 3; ++i) version["only/v" + std::to_string(i) + "/x.sav"] = "new in a new folder";
  const int written_all = static_cast<int>(version.size());
  const int moved_all = written_all + static_cast<int>(original.size());
  const int copied_all = moved_all + written_all;
  const fs::path aside = save.string() + ".pylora-restore-1000";
  const std::vector<std::pair<const char*, int>> steps{
      {"first file written beside the folder", 1},
      {"half written beside", written_all / 2},
      {"all written beside", written_all},
      {"first file moved aside", written_all + 1},
      {"half moved aside", written_all + static_cast<int>(original.size()) / 2},
      {"all moved aside", moved_all},
      {"first file moved in", moved_all + 1},
      {"half moved in", moved_all + kFiles / 2},
      {"all moved in, journal still there", copied_all},
  };
  for (const auto& [name, kill_after] : steps) {
    SCOPED_TRACE(name);
    fs::remove_all(dir.path() / "Saves");
    fs::remove_all(staging);
    fs::remove_all(journals);
    for (auto& [p, b] : original) spit(save / p, b);
    for (auto& [p, b] : version) spit(staging / "files" / p, b);
    const auto before = folder_snapshot(save);
    auto r = restore_of();
    int done_files = 0;
    r.file_done = [&done_files, n = kill_after] {
      if (++done_files == n) raise(SIGKILL);
    };
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto done = restore_staged_files(r);
      _exit(done.ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the restore was not killed at the step";
    EXPECT_EQ(count_files(journals, ".restore-journal"), 1u);

    EXPECT_EQ(mend_interrupted_restores(journals), 1u);
    EXPECT_EQ(folder_snapshot(save), before);
    EXPECT_EQ(count_files(journals, ".restore-journal"), 0u);
    EXPECT_EQ(folder_snapshot(save.parent_path()).size(), before.size() + 1) << "no aside or incoming folder left";
  }
}

// A real full disk: the save folder on a small file system of its own (a
// tmpfs mounted in a child's own mount namespace, where the machine allows
// one), the version staged on another and too large for it. The restore
// fails with the system's reason at a middle file, and the folder is as it
// was, with nothing left beside it.
TEST_F(RestoreTest, ARestoreOntoAFullDiskLeavesTheFolderAsItWas) {
  const fs::path small = dir.path() / "small";
  fs::create_directories(small);
  constexpr int kCannotMount = 77;
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
      _exit(kCannotMount);
    const fs::path game = small / "Game";
    spit(game / "slot1.sav", std::string(10'000, 'o'));
    spit(game / "sub" / "slot2.sav", std::string(10'000, 'p'));
    for (int i = 0; i < 4; ++i)
      spit(staging / "files" / ("big" + std::to_string(i) + ".sav"), std::string(80'000, 'n'));
    const auto before = folder_snapshot(small);
    auto r = restore_of();
    r.save_folder = game;
    int written = 0;
    r.file_done = [&written] { ++written; };
    auto got = restore_staged_files(r);
    int code = 0;
    if (got.ok()) code |= 1;
    if (!got.ok() && got.error().find("No space left on device") == std::string::npos) code |= 2;
    if (written == 0 || written >= 3) code |= 4;  // the disk filled at a middle file
    if (folder_snapshot(small) != before) code |= 8;
    if (!tree(journals).empty()) code |= 16;
    if (code != 0 && !got.ok()) fprintf(stderr, "restore: %s\n", got.error().c_str());
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "no file system of its own can be mounted here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: told as done, 2: another reason, 4: not at a middle file, "
                                       "8: the folder changed, 16: a journal left";
}

// The restore reports each file it writes beside the folder, each it moves
// aside and each it moves in.
TEST_F(RestoreTest, EachMovedAndCopiedFileIsReported) {
  spit(save / "a.sav", "old a");
  spit(save / "sub/b.sav", "old b");
  spit(staging / "files" / "c.sav", "new c");
  auto r = restore_of();
  int reported = 0;
  r.file_done = [&reported] { ++reported; };
  ASSERT_TRUE(restore_staged_files(r).ok());
  EXPECT_EQ(reported, 4);
}

// The names beside a folder that begin with its own.
std::set<std::string> names_beside(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder.parent_path()))
    if (e.path().filename().native().starts_with(folder.filename().native())) out.insert(e.path().filename());
  return out;
}

class FailingRestoreTest : public RestoreTest {
 protected:
  testing_restore::FaultAt fault;
};

// A restore that fails at any file, for want of room or for another write
// error, leaves the save folder and the state folder exactly as they were:
// the files it replaced back with their bytes and times, none of the
// version's among them, no folder it made, files it does not list untouched,
// nothing beside them, no journal; and it says it failed.
TEST_F(FailingRestoreTest, AFailedWriteLeavesBothFoldersAsTheyWere) {
  const fs::path state = dir.path() / "States";
  auto set_up = [&] {
    fs::remove_all(dir.path());
    spit(save / "slot1.sav", "old one");
    spit(save / "old-only.sav", "the version lacks it");
    spit(save / "keep" / "notes.txt", "not listed, never moved");
    fs::create_directories(save / "empty-folder");
    spit(state / "q.state", "old state");
    spit(staging / "files" / "slot1.sav", "new one");
    spit(staging / "files" / "added.sav", "new where nothing was");
    spit(staging / "files" / "new" / "deep" / "added.sav", "new in new folders");
    spit(staging / "files" / "keep" / "more.sav", "new beside an unlisted file");
    spit(staging / "files" / "pylora-states" / "q2.state", "new state");
  };
  auto request = [&] {
    auto r = restore_of(state);
    r.listing.exclusions = {"keep/notes.txt"};
    r.write_fault = fault.hook();
    return r;
  };

  // A restore that succeeds asks the seam once a step: 5 files written
  // beside the folders, 3 moved aside, 5 moved in.
  set_up();
  fault.arm(0);
  ASSERT_TRUE(restore_staged_files(request()).ok());
  const int steps = fault.steps();
  ASSERT_EQ(steps, 13);

  struct Case {
    const char* name;
    int step;
    int error;
  };
  const Case cases[] = {
      {"the disk fills at the first file", 1, ENOSPC},
      {"the disk fills at a middle file", 3, ENOSPC},
      {"the disk fills at the last file written", 5, ENOSPC},
      {"a write error moving a file aside", 7, EIO},
      {"a read-only file at a middle file moved in", 10, EROFS},
      {"the disk fills at the very last file moved in", steps, ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_up();
    const auto save_before = folder_snapshot(save);
    const auto state_before = folder_snapshot(state);
    fault.arm(c.step, c.error);
    auto got = restore_staged_files(request());
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().find(std::error_code(c.error, std::generic_category()).message()), std::string::npos)
        << got.error();
    EXPECT_EQ(folder_snapshot(save), save_before);
    EXPECT_EQ(folder_snapshot(state), state_before);
    EXPECT_EQ(names_beside(save), std::set<std::string>{"Game"}) << "no aside or incoming folder left";
    EXPECT_EQ(names_beside(state), std::set<std::string>{"States"});
    EXPECT_EQ(count_files(journals, ".restore-journal"), 0u);
  }
}

}  // namespace
}  // namespace pq::save_sync
