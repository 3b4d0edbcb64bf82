/*
 * Builds real folders in temporary directories and checks what listing, fingerprinting, stamping
 * and version building make of them. The results line up by path: a listing gives sorted paths,
 * the fingerprint hashes one line of file status per path, and a version adds content hashes and
 * blocks. Small helpers write files and set modification times, but the change time and inode come
 * from the system and have to be read back. Tests with unreadable files run the build in a child
 * process without super-user rights. One test replaces a shared view of file status and has to put
 * it back.
 */
#include "save_blocks/save_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/hash.hpp"
#include "save_blocks/file_blocks.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_blocks {
namespace {

namespace fs = std::filesystem;
using pq::testing::TempDir;

// Compared in full, for a single folder as well as for a save and state folder counted together.
const std::string kTooManyFiles =
    "This save folder holds more than 5000 files, which is more than a cloud save can carry.";

// Creates missing parent folders. An existing file is emptied and rewritten in place, so it keeps
// its inode, and the temporary stream closes it before the call returns.
void write(const fs::path& path, std::string_view content = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Sets access and modification time alike. The change time cannot be set this way: the kernel
// stamps it with the current time on this very call, which the fingerprint tests have to allow
// for.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanos) {
  timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Keeps the order of the listing, so comparing with a literal list checks the sorting too.
std::vector<std::string> paths(const FileListing& listing) {
  std::vector<std::string> out;
  for (const auto& f : listing.files) out.push_back(f.path);
  return out;
}

// A failed listing is recorded as a test failure and returned as an empty list, so callers need no
// check of their own.
std::vector<std::string> listed(const fs::path& folder, const ListingFilter& filter = {}) {
  auto listing = list_folder_files(folder, filter);
  EXPECT_TRUE(listing.ok()) << listing.error();
  return listing.ok() ? paths(*listing) : std::vector<std::string>{};
}

TEST(ListFolderFiles, SortedRelativePathsAndSizes) {
  TempDir dir;
  write(dir / "b.sav", "12345");
  write(dir / "a/z.sav", "123");
  write(dir / "a/b/c.sav", "");
  write(dir / "A.sav", "1");
  auto listing = list_folder_files(dir.path(), {});
  ASSERT_TRUE(listing.ok());
  // The order is by byte value over the whole relative path, so the capital "A.sav" comes before
  // anything in folder "a".
  EXPECT_EQ(paths(*listing), (std::vector<std::string>{"A.sav", "a/b/c.sav", "a/z.sav", "b.sav"}));
  // 5 + 3 + 0 + 1 bytes.
  EXPECT_EQ(listing->total_bytes, 9u);
  EXPECT_EQ(listing->files[1].local_path, dir / "a/b/c.sav");
}

TEST(ListFolderFiles, LinksAndSpecialFilesAreNeitherListedNorFollowed) {
  TempDir dir;
  TempDir outside;
  write(outside / "secret.dat", "do not upload");
  write(dir / "real.sav");
  fs::create_symlink(outside / "secret.dat", dir / "link.sav");
  fs::create_directory_symlink(outside.path(), dir / "linked_folder");
  // Opening a pipe that nobody writes to would block, so a listing that tried to read it would
  // hang here.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(listed(dir.path()), (std::vector<std::string>{"real.sav"}));
}

TEST(ListFolderFiles, DepthLimit) {
  TempDir dir;
  fs::path deep = dir.path();
  // The file of level n lies inside n - 1 folders, so f1 is at the top and f13, inside 12 folders,
  // is the one left out.
  for (int level = 1; level <= 13; ++level) {
    write(deep / ("f" + std::to_string(level)));
    deep /= "d";
  }
  auto files = listed(dir.path());
  ASSERT_EQ(files.size(), 12u);
  // Level 12, inside 11 folders, is the deepest listed.
  EXPECT_EQ(files.front(), "d/d/d/d/d/d/d/d/d/d/d/f12");
  // "d/..." sorts before "f1" at every level, which puts the deepest file first and the top one
  // last.
  EXPECT_EQ(files.back(), "f1");
}

TEST(ListFolderFiles, PrefixAndExclusions) {
  TempDir dir;
  write(dir / "profile1_save.dat");
  write(dir / "PROFILE1_data/x.bin");
  write(dir / "other/Profile1.cfg");
  write(dir / "profile2_save.dat");
  write(dir / "other/y.bin");
  // The prefix ignores case and may match a folder on the way, as for x.bin, or the file's own
  // name inside another folder, as for Profile1.cfg.
  EXPECT_EQ(listed(dir.path(), {"Profile1", {}}),
            (std::vector<std::string>{"PROFILE1_data/x.bin", "other/Profile1.cfg", "profile1_save.dat"}));
  EXPECT_EQ(listed(dir.path(), {"", {}}).size(), 5u);
  // This pattern takes out whatever lies in a subfolder and leaves the files at the top.
  EXPECT_EQ(listed(dir.path(), {std::nullopt, {"*/**"}}),
            (std::vector<std::string>{"profile1_save.dat", "profile2_save.dat"}));
  // A pattern without a slash applies at any depth, so "*.bin" also drops PROFILE1_data/x.bin;
  // "other/" drops the whole folder, Profile1.cfg included.
  EXPECT_EQ(listed(dir.path(), {std::nullopt, {"*.bin", "other/"}}),
            (std::vector<std::string>{"profile1_save.dat", "profile2_save.dat"}));
  // Both filters apply: the prefix picks three files, then the exclusion takes profile1_save.dat
  // away.
  EXPECT_EQ(listed(dir.path(), {"profile1", {"*.dat"}}),
            (std::vector<std::string>{"PROFILE1_data/x.bin", "other/Profile1.cfg"}));
}

TEST(ListFolderFiles, MissingFolderIsEmpty) {
  TempDir dir;
  // A missing folder is an empty listing, not an error; refusing to back up nothing is left to
  // list_backup_files and build_version_files, tested further down.
  auto listing = list_folder_files(dir / "missing", {});
  ASSERT_TRUE(listing.ok());
  EXPECT_TRUE(listing->files.empty());
  EXPECT_EQ(listing->total_bytes, 0u);
}

// Makes empty files f0, f1 and so on. The assertion leaves only this helper, not the test that
// called it.
void make_files(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    int fd = ::open((folder / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
}

TEST(ListFolderFiles, FileLimits) {
  TempDir dir;
  make_files(dir / "five_thousand", 5000);
  auto at_limit = list_folder_files(dir / "five_thousand", {});
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit->files.size(), 5000u);

  // One file over the limit fails the whole listing instead of cutting it short. Excluding "f0"
  // matches that one name only and brings the count back to exactly 5000.
  make_files(dir / "one_more", 5001);
  auto over = list_folder_files(dir / "one_more", {});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), kTooManyFiles);
  // Excluded files do not count.
  EXPECT_TRUE(list_folder_files(dir / "one_more", {std::nullopt, {"f0"}}).ok());

  make_files(dir / "save", 3000);
  make_files(dir / "state", 3000);
  // Each folder is below the limit alone; it is the sum of 6000 that is refused, and the
  // fingerprint fails on it in the same way.
  auto combined = list_location_files(SaveLocation{dir / "save", dir / "state"}, {});
  ASSERT_FALSE(combined.ok());
  EXPECT_EQ(combined.error(), kTooManyFiles);
  EXPECT_FALSE(folder_fingerprint(SaveLocation{dir / "save", dir / "state"}, {}).ok());
}

TEST(ListLocationFiles, StateFilesCarryThePrefix) {
  TempDir dir;
  write(dir / "save/slot.sav", "12");
  write(dir / "save/q.sav", "1");
  write(dir / "state/opts.ini", "123");
  write(dir / "state/skip.log", "1234");
  auto listing = list_location_files(SaveLocation{dir / "save", dir / "state"}, {std::nullopt, {"*.log"}});
  ASSERT_TRUE(listing.ok());
  // The prefixed state files are sorted in among the save files, not appended: "p" comes before
  // "q" and "s".
  EXPECT_EQ(paths(*listing), (std::vector<std::string>{"pylora-states/opts.ini", "q.sav", "slot.sav"}));
  // The prefix exists only in the listed path; local_path still points at the real file in the
  // state folder.
  EXPECT_EQ(listing->files[0].local_path, dir / "state/opts.ini");
  // 3 + 1 + 2 bytes: the excluded log in the state folder adds nothing.
  EXPECT_EQ(listing->total_bytes, 6u);
}

TEST(ListBackupFiles, NothingToBackUp) {
  TempDir dir;
  fs::create_directory(dir / "empty");
  for (const fs::path& folder : {dir / "empty", dir / "missing"}) {
    const SaveLocation location{folder, std::nullopt};
    auto files = list_backup_files(location, {});
    ASSERT_FALSE(files.ok());
    // A fixed code, unlike the full sentences of the other errors, and the same from the listing
    // and the build.
    EXPECT_EQ(files.error(), "nothing_to_back_up");
    auto version = build_version_files(location, {});
    ASSERT_FALSE(version.ok());
    EXPECT_EQ(version.error(), "nothing_to_back_up");
    // The fingerprint does not share that error: no files means no lines, so it hashes nothing,
    // and with no time stamps to doubt it can tell even at the current clock.
    auto fingerprint = folder_fingerprint(location, {});
    ASSERT_TRUE(fingerprint.ok());
    EXPECT_EQ(fingerprint->value, sha256_hex(""));
    EXPECT_TRUE(fingerprint->can_tell);
  }
}

// Well after every time a test sets or a write gives: the fingerprint can tell.
constexpr UtcTime kLater{4'000'000'000, 0};

struct ::stat status_of(const fs::path& path) {
  // Zeroed first, so a failed lstat leaves defined values as well as a recorded failure.
  struct ::stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st;
}

TEST(FolderFingerprint, LinesCarrySizeBothTimesInFullAndTheInode) {
  TempDir dir;
  write(dir / "save/a.sav", "abc");
  write(dir / "state/b.ini", "");
  set_mtime(dir / "save/a.sav", 1700000000, 123999999);
  // Five seconds before 1970, to check that a negative time is written with its sign.
  set_mtime(dir / "state/b.ini", -5, 0);
  const SaveLocation location{dir / "save", dir / "state"};
  auto fingerprint = folder_fingerprint(location, {}, kLater);
  ASSERT_TRUE(fingerprint.ok());
  EXPECT_TRUE(fingerprint->can_tell);
  // Read after the times were set, because setting them moves the change time that goes into the
  // expected line.
  const struct ::stat a = status_of(dir / "save/a.sav");
  const struct ::stat b = status_of(dir / "state/b.ini");
  using namespace std::string_literals;
  // Path, size, modification time, change time and inode, with a zero byte between the fields and
  // a newline at the end. File names cannot contain a zero byte, so two fields can never run
  // together. The mtime argument brings its own zero byte between seconds and nanoseconds.
  auto line = [](std::string path, std::string size, std::string mtime, const struct ::stat& st) {
    return path + '\0' + size + '\0' + mtime + '\0' + std::to_string(st.st_ctim.tv_sec) + '\0' +
           std::to_string(st.st_ctim.tv_nsec) + '\0' + std::to_string(st.st_ino) + '\n';
  };
  // The s suffix keeps the zero byte inside the string. The digits after it stand in a literal of
  // their own because "\0123" would be read as the octal escape \012 followed by 3.
  EXPECT_EQ(fingerprint->value, sha256_hex(line("a.sav", "3", "1700000000\0"s + "123999999", a) +  // nanoseconds kept
                                           line("pylora-states/b.ini", "0", "-5\0"s + "0", b)));   // before 1970 too
}

// A write that leaves size and modification time as they were (a time set
// back, a file replaced by one of the same size and time) still moves the
// fingerprint: the change time or the inode tells it.
TEST(FolderFingerprint, EveryWriteMovesItEvenAtTheSameSizeAndTime) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& file);
  };
  const Case cases[] = {
      {"a new modification time", [](const fs::path& f) { set_mtime(f, 1600000001, 0); }},
      {"the same size, the time set back",
       [](const fs::path& f) {
         // 2999 + 1 bytes, the same 3000 as before, written into the same inode. With the
         // modification time set back, only the change time differs.
         write(f, std::string(2999, 'a') + "b");
         set_mtime(f, 1600000000, 0);
       }},
      {"replaced by a file of the same size and time",
       [](const fs::path& f) {
         // The new content is prepared beside the file and renamed over it, so other.tmp is gone
         // afterwards and the folder still lists one file, now with another inode.
         const fs::path other = f.parent_path() / "other.tmp";
         write(other, std::string(2999, 'a') + "c");
         set_mtime(other, 1600000000, 0);
         ASSERT_EQ(::rename(other.c_str(), f.c_str()), 0);
       }},
      {"the mode changed", [](const fs::path& f) { ASSERT_EQ(::chmod(f.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write(dir / "slot.sav", std::string(3000, 'a'));
    // A time far in the past, which the changes below can restore exactly.
    set_mtime(dir / "slot.sav", 1600000000, 0);
    const SaveLocation location{dir.path(), std::nullopt};
    // The fixed later time keeps the answer independent of how fast the test runs.
    auto before = folder_fingerprint(location, {}, kLater);
    ASSERT_TRUE(before.ok());
    // The change below comes a tick of the file system's clock later (a
    // change in the same tick is what the fingerprint cannot tell, below).
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    c.change(dir / "slot.sav");
    auto after = folder_fingerprint(location, {}, kLater);
    ASSERT_TRUE(after.ok());
    // This also holds for the case that only changes the mode: the fingerprint may move although
    // the bytes are the same, but it must not stay still after a write.
    EXPECT_NE(after->value, before->value);
    // A folder that did not change keeps it.
    auto again = folder_fingerprint(location, {}, kLater);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->value, after->value);
  }
}

// Whole seconds, as a file system that keeps no finer times gives them.
void whole_seconds(struct ::stat& st) {
  // Drops the fraction of both times, since either of them can make a file look recent.
  st.st_mtim.tv_nsec = 0;
  st.st_ctim.tv_nsec = 0;
}

TEST(FolderFingerprint, CannotTellWhileAFileIsStampedWithinTheFileSystemsTick) {
  TempDir dir;
  write(dir / "old.sav", "o");
  write(dir / "new.sav", "n");
  // With old modification times on both files, only their change times, stamped just now, can hold
  // the answer back.
  set_mtime(dir / "old.sav", 1600000000, 0);
  set_mtime(dir / "new.sav", 1600000000, 0);
  const SaveLocation location{dir.path(), std::nullopt};
  auto nanos = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  // The newest stamp among the files decides, so the window is measured from the later of the two.
  const std::int64_t latest =
      std::max(nanos(status_of(dir / "new.sav").st_ctim), nanos(status_of(dir / "old.sav").st_ctim));
  auto at = [&](std::int64_t nanos_after) {
    const std::int64_t t = latest + nanos_after;
    // Splits the count back into seconds and nanoseconds: 1,500,000,000 becomes 1 and 500,000,000.
    auto got = folder_fingerprint(location, {}, UtcTime{t / 1'000'000'000, std::uint32_t(t % 1'000'000'000)});
    EXPECT_TRUE(got.ok());
    return got.ok() && got->can_tell;
  };
  // The change time of a write moments ago: it cannot tell, whatever the
  // modification time says, until the window has passed.
  EXPECT_FALSE(at(0));
  // The end of the window still belongs to it: a stamp exactly this old cannot be told apart, one
  // nanosecond older can.
  EXPECT_FALSE(at(kFileTimeWindowNanos));
  EXPECT_TRUE(at(kFileTimeWindowNanos + 1));
  // Now as the fingerprint is taken by default: the clock now.
  EXPECT_FALSE(folder_fingerprint(location, {})->can_tell);
  // A modification time in the future never settles before it.
  set_mtime(dir / "old.sav", 3'000'000'000, 0);
  // A thousand seconds before the stamp. An age below zero counts as too recent, not as long past.
  EXPECT_FALSE(folder_fingerprint(location, {}, UtcTime{2'999'999'000, 0})->can_tell);
  EXPECT_TRUE(folder_fingerprint(location, {}, UtcTime{3'000'000'003, 0})->can_tell);
  set_mtime(dir / "old.sav", 1600000000, 0);

  // On a file system of whole seconds a write late in a second is stamped
  // with its start: the window counts from there.
  detail::set_fingerprint_stat_view(&whole_seconds);
  // The two looks fall 1,999,999,999 and 2,000,000,001 nanoseconds after the start of this second,
  // just inside and just outside the window.
  const std::int64_t second = latest / 1'000'000'000;
  EXPECT_FALSE(folder_fingerprint(location, {}, UtcTime{second + 1, 999'999'999})->can_tell);
  EXPECT_TRUE(folder_fingerprint(location, {}, UtcTime{second + 2, 1})->can_tell);
  // The view is shared state that outlives this test; left in place, it would strip the
  // nanoseconds from later fingerprints in the same process.
  detail::set_fingerprint_stat_view(nullptr);
}

TEST(FolderStamp, FollowsNamesSizesAndModificationSeconds) {
  TempDir dir;
  fs::create_directory(dir / "empty");
  write(dir / "file-not-folder", "abc");
  // An empty folder, a missing one and a plain file give no stamp at all, so a caller cannot tell
  // these three apart by the result.
  for (const char* name : {"empty", "missing", "file-not-folder"}) EXPECT_EQ(folder_stamp(dir / name), std::nullopt);

  write(dir / "save/slot1.sav", "aaaa");
  set_mtime(dir / "save/slot1.sav", 1'700'000'000, 0);
  auto base = folder_stamp(dir / "save");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(folder_stamp(dir / "save"), base);

  // Same size, same second, other bytes: unchanged.
  write(dir / "save/slot1.sav", "bbbb");
  // The folder_fingerprint tests above demand the opposite for such a rewrite. The stamp leaves
  // out the change time and the inode, so it is the coarser of the two.
  set_mtime(dir / "save/slot1.sav", 1'700'000'000, 0);
  EXPECT_EQ(folder_stamp(dir / "save"), base);

  // One second is the smallest step in time that has to show.
  set_mtime(dir / "save/slot1.sav", 1'700'000'001, 0);
  auto touched = folder_stamp(dir / "save");
  EXPECT_NE(touched, base);

  write(dir / "save/slot1.sav", "bbbbb");
  // The time is set back to that of the previous stamp, so only the growth from 4 to 5 bytes can
  // make the difference.
  set_mtime(dir / "save/slot1.sav", 1'700'000'001, 0);
  EXPECT_NE(folder_stamp(dir / "save"), touched);

  // Links are not followed, and files deeper than 6 levels do not count.
  auto before = folder_stamp(dir / "save");
  write(dir / "other/x.bin", "0123456789");
  fs::create_directory_symlink(dir / "other", dir / "save/link");
  // Six folders down makes this level 7, one too deep. The new folders themselves do not count
  // either, or the stamp would change here.
  write(dir / "save/1/2/3/4/5/6/deep.bin", "1234");
  EXPECT_EQ(folder_stamp(dir / "save"), before);
  // Inside five folders, so level 6, the last that counts.
  write(dir / "save/1/2/3/4/5/level6.bin", "1234");
  EXPECT_NE(folder_stamp(dir / "save"), before);
}

std::string folder_random(std::size_t n, std::uint64_t seed) {
  std::string s(n, '\0');
  // A seed of 0 would give only zero bytes, since the shifts and xors never leave 0.
  std::uint64_t x = seed;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  return s;
}

TEST(BuildVersionFiles, FilesWithTheirBlocks) {
  TempDir dir;
  const std::size_t mib = 1024 * 1024;
  // Longer than the largest block of 16 MiB, so at least two blocks are certain wherever the
  // content cuts.
  const std::string big = folder_random(20 * mib, 11);
  // Exactly 1 MiB, a size that is never split, so the expected entry can be written out by hand as
  // one block.
  const std::string small = folder_random(mib, 12);
  write(dir / "save/big.dat", big);
  write(dir / "save/small.dat", small);
  write(dir / "save/empty.dat", "");
  write(dir / "state/opts.ini", "volume=3");
  auto version = build_version_files(SaveLocation{dir / "save", dir / "state"}, {});
  ASSERT_TRUE(version.ok()) << version.error();
  ASSERT_EQ(version->files.size(), 4u);
  // The last 8 bytes are "volume=3" from the state folder.
  EXPECT_EQ(version->total_bytes, big.size() + small.size() + 8);

  const FileEntry& big_entry = version->files[0];
  EXPECT_EQ(big_entry.path, "big.dat");
  EXPECT_EQ(big_entry.size_bytes, big.size());
  EXPECT_EQ(big_entry.sha256, sha256_hex(big));
  ASSERT_GE(big_entry.chunks.size(), 2u);
  std::uint64_t offset = 0;
  // The blocks have to follow one another without gap or overlap; together with the check on the
  // final offset this proves that they cover the file.
  for (const Chunk& c : big_entry.chunks) {
    EXPECT_EQ(c.offset, offset);
    EXPECT_EQ(c.sha256, sha256_hex(std::string_view(big).substr(c.offset, c.size_bytes)));
    offset += c.size_bytes;
  }
  EXPECT_EQ(offset, big.size());

  // An empty file keeps its entry and hash but has no blocks.
  EXPECT_EQ(version->files[1], (FileEntry{"empty.dat", 0, sha256_hex(""), {}}));
  // A block is given as hash, size and offset. A file of one block has the same hash as that
  // block.
  EXPECT_EQ(version->files[2],
            (FileEntry{"pylora-states/opts.ini", 8, sha256_hex("volume=3"), {{sha256_hex("volume=3"), 8, 0}}}));
  EXPECT_EQ(version->files[3], (FileEntry{"small.dat", mib, sha256_hex(small), {{sha256_hex(small), mib, 0}}}));

  // The hashes alone: the same files, sizes and hashes, no blocks.
  auto hashed = hash_version_files(SaveLocation{dir / "save", dir / "state"}, {});
  ASSERT_TRUE(hashed.ok()) << hashed.error();
  EXPECT_EQ(hashed->total_bytes, version->total_bytes);
  ASSERT_EQ(hashed->files.size(), version->files.size());
  for (std::size_t i = 0; i < hashed->files.size(); ++i) {
    // Clearing the blocks of a copy lets the two entries be compared whole, path, size and hash at
    // once.
    FileEntry without_blocks = version->files[i];
    without_blocks.chunks.clear();
    EXPECT_EQ(hashed->files[i], without_blocks);
  }
}

// A file whose hash is known from a look moments ago is taken with that
// hash, through a rename too, until it changes; a look in the clock's own
// tick, or a file that changed while it was read, gives no entry.
TEST(HashVersionFiles, KnownFilesAreNotReadAgainUntilTheyChange) {
  TempDir dir;
  write(dir / "staged" / "a.sav", "alpha");
  write(dir / "staged" / "b.sav", "beta");
  write(dir / "save" / "c.sav", "gamma");
  // Takes the status before the file would be read; known_file_hash is given it to compare with
  // the file.
  auto look = [](const fs::path& p) {
    struct ::stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st;
  };
  const auto a = look(dir / "staged" / "a.sav");
  const auto b = look(dir / "staged" / "b.sav");
  // The next whole second after the last write, so the look falls clearly after the stamp.
  const std::int64_t later = a.st_mtim.tv_sec + 1;
  KnownFileHashes known;
  // "a.sav" is recorded under a hash it does not have: taken, it shows.
  auto entry = known_file_hash(dir / "staged" / "a.sav", a, later, 0, "recorded for a");
  ASSERT_TRUE(entry);
  known.insert(*entry);
  entry = known_file_hash(dir / "staged" / "b.sav", b, later, 0, "recorded for b");
  ASSERT_TRUE(entry);
  known.insert(*entry);
  // A look at the very time of the last write proves nothing, because a second write in that tick
  // would leave the same stamp.
  EXPECT_FALSE(known_file_hash(dir / "staged" / "a.sav", a, a.st_mtim.tv_sec, a.st_mtim.tv_nsec, "x"))
      << "looked at in the tick of its last write";
  auto changed = a;
  // As if the file had been one byte longer when the look began; the status no longer fits the
  // file, so its hash must not be kept.
  changed.st_size += 1;
  EXPECT_FALSE(known_file_hash(dir / "staged" / "a.sav", changed, later, 0, "x")) << "changed while it was read";

  // The rename keeps inode, size and modification time. The entry was made under the staged path,
  // so the lookup cannot rest on the path.
  fs::rename(dir / "staged" / "a.sav", dir / "save" / "a.sav");
  fs::rename(dir / "staged" / "b.sav", dir / "save" / "b.sav");
  // "b.sav" is written again after its look, with another time.
  struct ::timespec times[2] = {{0, UTIME_OMIT}, {b.st_mtim.tv_sec + 5, 0}};
  // "BETA" has as many bytes as "beta" and goes into the same inode, so size and inode still fit
  // the old entry. The time five seconds on, set below, is what makes the change certain to show.
  write(dir / "save" / "b.sav", "BETA");
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "save" / "b.sav").c_str(), times, 0), 0);
  auto hashed = hash_version_files(SaveLocation{dir / "save", std::nullopt}, {}, known);
  ASSERT_TRUE(hashed.ok()) << hashed.error();
  ASSERT_EQ(hashed->files.size(), 3u);
  // The made-up hash comes back unchanged, which proves that the file was not read.
  EXPECT_EQ(hashed->files[0], (FileEntry{"a.sav", 5, "recorded for a", {}}));
  EXPECT_EQ(hashed->files[1], (FileEntry{"b.sav", 4, sha256_hex("BETA"), {}}));
  // No entry was recorded for this one, so it is read and hashed in the normal way.
  EXPECT_EQ(hashed->files[2], (FileEntry{"c.sav", 5, sha256_hex("gamma"), {}}));
}

TEST(BuildVersionFiles, BlockLimit) {
  TempDir dir;
  // Three files of 1024 all-zero bytes at the smallest sizes: each is one block of 1024.
  write(dir / "a", std::string(2048, '\0'));
  // Together with the two blocks of "a" this file and "c" make 2 + 1 + 1 = 4 blocks.
  write(dir / "b", std::string(1024, '\0'));
  write(dir / "c", std::string(1024, '\0'));
  const SaveLocation location{dir.path(), std::nullopt};
  const ChunkerParams tiny{64, 256, 1024};
  // The limit counts blocks across all files and may be reached: 4 passes with a limit of 4, while
  // a limit of 3 is refused and named in the message.
  auto at_limit = detail::build_version_files(location, {}, tiny, 4);
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit->files[0].chunks.size(), 2u);
  auto over = detail::build_version_files(location, {}, tiny, 3);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(),
            "This save folder is split into more than 3 blocks, which is more than a cloud save can carry.");
}

// The threads take the largest files first; the version lists the files in
// path order, each with the blocks a cut of that file alone gives, whatever
// the number of threads.
TEST(BuildVersionFiles, TheSameVersionWhateverTheThreadCount) {
  TempDir dir;
  const ChunkerParams tiny{64, 256, 1024};
  // Sizes that fall as the names rise, some equal, one empty, from one to
  // a few dozen blocks.
  std::vector<std::string> names;
  for (int i = 0; i < 24; ++i) {
    char name[24];
    // The files are spread over three folders, so path order (d0 first, then d1, then d2) differs
    // from the order of size.
    std::snprintf(name, sizeof name, "d%d/f%02d.sav", i % 3, i);
    // The division drops the remainder, so sizes come in pairs: 8400 for i = 0, 7700 for both 1
    // and 2, down to 0 for 23. The multiples add up to 12 + 2 * 66 = 144, the total checked at the
    // end.
    std::string content(static_cast<std::size_t>((24 - i) / 2 * 700), '\0');
    // A different start for each file, so files of equal size still differ in content and a mix-up
    // between them would show.
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(i);
    for (char& c : content) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    write(dir / name, content);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  const SaveLocation location{dir.path(), std::nullopt};

  std::vector<FileEntry> expected;
  for (const std::string& name : names) {
    // Cut one at a time without the builder, so the expected list owes nothing to threads.
    auto cut = cut_file(tiny, dir / name);
    ASSERT_TRUE(cut.ok()) << name;
    FileEntry entry{name, cut->size, cut->sha256, {}};
    for (const CutBlock& block : cut->blocks) entry.chunks.push_back(Chunk{block.sha256, block.length, block.offset});
    expected.push_back(std::move(entry));
  }
  // One thread is the plain case; 32 is more than the 24 files, so some threads may find no work.
  for (std::size_t threads : {1, 2, 3, 4, 7, 32}) {
    SCOPED_TRACE(threads);
    auto version = detail::build_version_files(location, {}, tiny, 20000, threads);
    ASSERT_TRUE(version.ok()) << version.error();
    EXPECT_EQ(version->files, expected);
    EXPECT_EQ(version->total_bytes, 144u * 700u);
  }
}

TEST(BuildVersionFiles, NamesThatCannotBeRestoredAreRefused) {
  // Left the name on disk, right the form shown in messages. On Windows a backslash separates
  // folders and a colon marks a drive or a stream; the bytes ff and fe never occur in valid UTF-8
  // and are shown as the replacement character, ef bf bd.
  const std::pair<std::string, std::string> cases[] = {
      {"back\\slash.sav", "back\\slash.sav"},
      {"drive:stream.sav", "drive:stream.sav"},
      {"bad\xff.sav", "bad\xef\xbf\xbd.sav"},
      {"dir\xfe/ok.sav", "dir\xef\xbf\xbd/ok.sav"},
  };
  for (const auto& [name, shown] : cases) {
    TempDir dir;
    // An ordinary file beside it, so the refusal comes from the other name and one file is left
    // when that is filtered out.
    write(dir / "fine.sav");
    write(dir / name);
    const SaveLocation location{dir.path(), std::nullopt};
    auto version = build_version_files(location, {});
    ASSERT_FALSE(version.ok()) << shown;
    EXPECT_EQ(version.error(), "This save holds a file whose name cannot be restored: " + shown +
                                   ". Rename or exclude the file to back up this save.");
    auto hashed = hash_version_files(location, {});
    ASSERT_FALSE(hashed.ok()) << shown;
    EXPECT_EQ(hashed.error(), version.error());
    // Listing and fingerprint still see it; excluding it lets the backup through.
    auto listing = list_location_files(location, {});
    ASSERT_TRUE(listing.ok());
    // Each of the bad names sorts before "fine.sav", so it is the first entry. The listing already
    // carries the replaced form.
    EXPECT_EQ(paths(*listing)[0], shown);
    EXPECT_TRUE(folder_fingerprint(location, {}).ok());
    EXPECT_TRUE(build_version_files(location, {"fine", {}}).ok());
  }
}

TEST(BuildVersionFiles, UnreadableFileFailsTheWholeCall) {
  TempDir dir;
  write(dir / "a.sav");
  write(dir / "b.sav");
  // The child may run as another user, so others need to read and enter the folder; otherwise the
  // error would be about the folder and not about b.sav.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  // a.sav stays readable and comes first. The expected text is anchored at both ends, so nothing
  // may be built or printed for it before the failure.
  fs::permissions(dir / "b.sav", fs::perms::none);
  // The call runs in a child that gives up the super-user's rights, which
  // ignore file permissions.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(2);
        auto version = build_version_files(SaveLocation{dir.path(), std::nullopt}, {});
        std::fputs(version.ok() ? "built" : version.error().c_str(), stderr);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "^Failed to read b.sav: Permission denied$");
}

// Many files are cut at once; the outcome is still the one a walk in path
// order meets first: the first unreadable file, or the block limit at the
// file that passes it, whichever comes first in that order.
TEST(BuildVersionFiles, TheFirstFaultInPathOrderIsTheOneReported) {
  struct Case {
    const char* name;
    std::vector<int> unreadable;  // file numbers
    // With one block per file, a limit of n is passed at file number n, counting from 0.
    std::size_t max_blocks;
    const char* expected;
  };
  // With a limit of 40 the files f00 to f39 fill it and f40 passes it, ahead of the unreadable f50
  // but after f30. With 63 it is the last file, f63, that goes over, and 64 is just enough.
  const Case cases[] = {
      {"one unreadable late file", {57}, 1000, "Failed to read f57.sav: Permission denied"},
      {"the earliest of several unreadable files", {61, 9, 33}, 1000, "Failed to read f09.sav: Permission denied"},
      {"the limit passed before the unreadable file",
       {50},
       40,
       "This save folder is split into more than 40 blocks, which is more than a cloud save can carry."},
      {"the unreadable file before the limit is passed", {30}, 40, "Failed to read f30.sav: Permission denied"},
      {"the limit passed at the last file",
       {},
       63,
       "This save folder is split into more than 63 blocks, which is more than a cloud save can carry."},
      {"every file fits", {}, 64, "built 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // 64 files of one block each: below the smallest block size of 64.
    for (int i = 0; i < 64; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%02d.sav", i);
      // Sizes run from 20 to 59 and then start again at 20 for f40, so the largest file is f39 and
      // work by size begins in the middle of the path order.
      write(dir / name, std::string(20 + i % 40, char('a' + i % 26)));
    }
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // Done after all files are written, since a file without permissions could no longer be opened
    // for writing by an ordinary user.
    for (int i : c.unreadable) {
      char name[16];
      std::snprintf(name, sizeof name, "f%02d.sav", i);
      fs::permissions(dir / name, fs::perms::none);
    }
    // Anchored, so a second message or a partial one does not match.
    const std::string expected = std::string("^") + c.expected + "$";
    // The threads take the files by size, not in path order.
    for (std::size_t threads : {1, 4, 7}) {
      SCOPED_TRACE(threads);
      // The build runs inside the child, which starts its own threads. Only the text on stderr and
      // the exit code come back; code 2 means the rights could not be given up and fails the test,
      // as the file permissions would then have no effect.
      EXPECT_EXIT(
          {
            if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(2);
            auto version = detail::build_version_files(SaveLocation{dir.path(), std::nullopt}, {}, {64, 256, 1024},
                                                       c.max_blocks, threads);
            std::fputs(
                version.ok() ? ("built " + std::to_string(version->files.size())).c_str() : version.error().c_str(),
                stderr);
            ::_exit(0);
          },
          ::testing::ExitedWithCode(0), expected);
    }
  }
}

}  // namespace
}  // namespace pq::save_blocks
