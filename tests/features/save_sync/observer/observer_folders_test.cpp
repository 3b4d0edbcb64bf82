// What the game observer learns from the disk: the folders it watches, its
// snapshots of them, and the folders whose files changed like saves.
#include "save_sync/observer/observer_folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;
using testing::spit;
using testing::TempDir;

constexpr std::uint64_t kMiB = 1024 * 1024;

// The eight paths set up below boil down to eight roots because three settings add nothing: the
// Mac folder does not exist, ProgramData repeats the roaming folder, and the install folder
// repeats LocalAppData but for its trailing slash. Home is set too, yet it does not become a root
// itself. The expected vector also fixes the order, in which My Games follows directly after
// Documents.
TEST(ObservationRoots, ExistingFoldersInOrderEachOnce) {
  TempDir dir;
  const fs::path& d = dir.path();
  for (const char* f : {"docs/My Games", "saved", "roaming", "local", "low", "config", "steam/123/4711"})
    fs::create_directories(d / f);
  TemplateContext context;
  context.win_documents = d / "docs";
  context.win_saved_games = d / "saved";
  context.win_app_data = d / "roaming";
  context.win_local_app_data = d / "local";
  context.win_local_low = d / "low";
  context.mac_app_support = d / "missing";
  context.xdg_config = d / "config";
  context.steam_accounts = {SteamAccountFolder{d / "steam" / "123", 123, 0}};
  context.win_program_data = d / "roaming";
  context.home = d;
  context.install = d / "local/";  // the same folder as LocalAppData

  EXPECT_EQ(observation_roots(context, "4711"),
            (std::vector<fs::path>{d / "docs", d / "docs" / "My Games", d / "saved", d / "roaming", d / "local",
                                   d / "low", d / "config", d / "steam" / "123" / "4711"}));
  // Without a folder name no Steam account folder is watched.
  EXPECT_EQ(observation_roots(context, std::nullopt).size(), 7u);

  // Without Documents neither it nor its My Games is watched.
  context.win_documents = std::nullopt;
  // This My Games folder really exists below the new home, so its absence from the roots shows
  // that the search does not fall back to the home folder when Documents is unset.
  fs::create_directories(d / "elsewhere" / "My Games");
  context.home = d / "elsewhere";
  const auto roots = observation_roots(context, std::nullopt);
  EXPECT_EQ(roots.front(), d / "saved");
  EXPECT_EQ(std::count(roots.begin(), roots.end(), d / "elsewhere" / "My Games"), 0);
}

// The tree holds one trap for each rule of the walk. three.sav lies three levels below the root
// and is kept, four.sav lies four levels below and is dropped, and the folders with telltale names
// are not entered.
TEST(FileSnapshots, DepthPruningAndTheEntryCap) {
  TempDir dir;
  const fs::path root = dir.path() / "cache";  // a root named "cache" is walked
  spit(root / "a.sav", "12345");
  spit(root / "one" / "two" / "three.sav", "x");
  spit(root / "one" / "two" / "three" / "four.sav", "x");  // four levels below
  spit(root / "ShaderCache" / "s.bin", "x");
  spit(root / "Logs" / "l.txt", "x");
  spit(root / "node_modules" / "m.js", "x");
  spit(root / ".git" / "HEAD", "x");
  spit(root / "cache.sav", "x");  // only folders are pruned
  // If the walk entered this link, link/two/three.sav would turn up as a second copy of a file
  // already listed, at a depth that is still allowed.
  fs::create_directory_symlink(root / "one", root / "link");

  const FileSnapshot snapshot = snapshot_files({root});
  std::vector<fs::path> files;
  for (const auto& [path, stamp] : snapshot) files.push_back(path);
  // The comparison depends on the snapshot iterating in path order, which puts a.sav before
  // cache.sav before one/two/three.sav.
  EXPECT_EQ(files, (std::vector<fs::path>{root / "a.sav", root / "cache.sav", root / "one" / "two" / "three.sav"}));
  EXPECT_EQ(snapshot.at(root / "a.sav").size, 5u);
  // The bound shows that the stamp is in milliseconds: 1,600,000,000,000 ms after the Unix epoch
  // lies in 2020, while a present-day stamp in seconds would be near 1,700,000,000 and fail.
  EXPECT_GT(snapshot.at(root / "a.sav").modified_ms, 1'600'000'000'000);

  // More than 20,000 entries: the root stops at the cap, the next root is
  // still walked.
  const fs::path big = dir.path() / "big";
  fs::create_directories(big);
  for (int i = 0; i < 20'005; ++i) spit(big / ("f" + std::to_string(i)), "");
  // The order of the roots matters here. The oversized one comes first, so finding files of the
  // second shows that the cap is counted per root; the missing one at the end must simply add
  // nothing.
  const FileSnapshot capped = snapshot_files({big, root, dir.path() / "missing"});
  std::size_t from_big = 0;
  for (const auto& [path, stamp] : capped)
    if (path.parent_path() == big) ++from_big;
  // With a cap of 20,000 entries and one taken by the root, 19,999 of the 20,005 files fit.
  EXPECT_EQ(from_big, 19'999u) << "the root itself counts as one entry";
  EXPECT_TRUE(capped.contains(root / "a.sav"));
}

// Names are matched by contained words without regard to case, so "VIDEO" gives "video" and
// "ShaderCache" gives "shader". A name with more than one telling word still gets a single answer,
// as "logs_temp" gives "temp".
TEST(FileSnapshots, FolderSkipSuggestion) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"Screenshots", "screenshot"}, {"ShaderCache", "shader"}, {"Saves", std::nullopt},
      {"logs_temp", "temp"},         {"crash_cache", "crash"},  {"VIDEO", "video"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(folder_skip_suggestion(name), want) << name;
  // The arguments are the path, its depth below the root, whether it is a folder and whether it is
  // a link. Depth 0 is the root, which is kept even under a name that is pruned further down.
  EXPECT_FALSE(keep_snapshot_entry("/r/Crashes", 1, true, false));
  EXPECT_TRUE(keep_snapshot_entry("/r/Crashes", 1, true, true)) << "a link is yielded, never entered";
  EXPECT_TRUE(keep_snapshot_entry("/r/cache", 0, true, false));
}

// A session from snapshots given as (path, modified, size) lists.
SessionWatch session(const std::vector<FileSnapshot>& snapshots) {
  // The first snapshot is the baseline and counts as no comparison, so a list of n snapshots gives
  // n - 1 comparisons. The list must not be empty, because front() needs an element.
  SessionWatch watch = start_session_watch(snapshots.front());
  for (std::size_t i = 1; i < snapshots.size(); ++i) merge_snapshot(watch, snapshots[i]);
  return watch;
}

TEST(SessionWatches, EqualSnapshotsGiveNothing) {
  const FileSnapshot same{{"/g/save/slot1.sav", {1000, 10}}, {"/g/save/steam_autocloud.vdf", {5, 1}}};
  const SessionWatch watch = session({same, same, same, same});
  EXPECT_EQ(watch.snapshots, 4u);
  for (const auto& [path, h] : watch.history) EXPECT_EQ(h.changes, 0u) << path;
  const auto folders = observed_save_folders(watch);
  ASSERT_EQ(folders.size(), 1u) << "only the autocloud marker's folder, with no files";
  EXPECT_EQ(folders[0].files, 0u);
  EXPECT_TRUE(folders[0].autocloud);
  EXPECT_FALSE(folders[0].active_during_session);

  const FileSnapshot plain{{"/g/save/slot1.sav", {1000, 10}}};
  EXPECT_TRUE(observed_save_folders(session({plain, plain, plain})).empty());
}

TEST(SessionWatches, MergeCountsNewChangedAndVanishedFiles) {
  SessionWatch watch = start_session_watch({{"/s/a", {1, 10}}, {"/s/b", {1, 10}}});
  merge_snapshot(watch, {{"/s/a", {2, 8}}, {"/s/c", {3, 4}}});  // a changed and shrank, b gone, c new
  merge_snapshot(watch, {{"/s/a", {2, 8}}, {"/s/c", {3, 4}}});
  // The values are the first size, the last size, the last modified time, the number of changes
  // and whether the file ever shrank. File a went from 10 to 8 bytes at time 2, so it has one
  // change and the shrink flag.
  EXPECT_EQ(watch.history.at("/s/a"), (FileHistory{10, 8, 2, 1, true}));
  // Vanishing is one change and no shrink. The file is still missing in the third snapshot, but
  // that is not counted again.
  EXPECT_EQ(watch.history.at("/s/b"), (FileHistory{10, 10, 1, 1, false})) << "kept with its last size";
  // A file absent from the baseline starts at size 0, and its appearance is its one change.
  EXPECT_EQ(watch.history.at("/s/c"), (FileHistory{0, 4, 3, 1, false}));
  EXPECT_EQ(watch.snapshots, 3u);
}

TEST(SessionWatches, WhichChangedFilesCount) {
  struct Case {
    const char* name;
    std::vector<FileSnapshot> snapshots;
    std::vector<std::uint64_t> files_per_folder;  // of the result, in its order
  };
  const std::string f = "/g/save/save.dat";
  // Most rows use three snapshots, hence two comparisons. The growth rule needs both a change in
  // each comparison and steady growth: 1,024 bytes to 3 MiB to 5 MiB is turned down, while 6 MiB
  // falling back to 5 MiB is accepted. Logs are likewise turned down only when they change each
  // time. The file of 200 MiB is out although it changed just once.
  const Case cases[] = {
      {"two snapshots give nothing", {{{f, {1, 1}}}, {{f, {2, 1}}}}, {}},
      {"changed once in two comparisons", {{{f, {1, 1}}}, {{f, {2, 1}}}, {{f, {2, 1}}}}, {1}},
      {"grew by 5 MiB in every comparison", {{{f, {1, 1024}}}, {{f, {2, 3 * kMiB}}}, {{f, {3, 5 * kMiB}}}}, {}},
      {"grew by 5 MiB but once shrank", {{{f, {1, 1024}}}, {{f, {2, 6 * kMiB}}}, {{f, {3, 5 * kMiB}}}}, {1}},
      {"a new 5 MiB file changed every time", {{}, {{f, {2, 1 * kMiB}}}, {{f, {3, 5 * kMiB}}}}, {}},
      {"200 MiB never counts", {{{f, {1, 200 * kMiB}}}, {{f, {2, 200 * kMiB}}}, {{f, {2, 200 * kMiB}}}}, {}},
      {"a log changed every time",
       {{{"/g/save/game.log", {1, 1}}}, {{"/g/save/game.log", {2, 2}}}, {{"/g/save/game.log", {3, 3}}}},
       {}},
      {"a log changed once",
       {{{"/g/save/game.log", {1, 1}}}, {{"/g/save/game.log", {2, 2}}}, {{"/g/save/game.log", {2, 2}}}},
       {1}},
      {"a deleted file counts", {{{f, {1, 1}}}, {}, {}}, {1}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint64_t> got;
    for (const auto& folder : observed_save_folders(session(c.snapshots))) got.push_back(folder.files);
    EXPECT_EQ(got, c.files_per_folder) << c.name;
  }
}

TEST(SessionWatches, BackupCopiesCountWithTheirSave) {
  FileSnapshot first{{"/g/p/profile.sav", {1, 10}},
                     {"/g/p/profile.sav.bak", {1, 10}},
                     {"/g/p/profile.sav.BAK", {1, 10}},
                     {"/g/p/profile.sav.12", {1, 10}},
                     {"/g/p/profile.sav.1a", {1, 10}},
                     {"/g/p/profile.sav.", {1, 10}},
                     {"/g/p/profile.sav.old", {1, 200 * kMiB}},
                     {"/g/p/sub/profile.sav.bak", {1, 10}}};
  FileSnapshot second = first;
  // Only the save itself changes; the copies keep their stamps and count purely through their
  // names. Left out are the suffix "1a", which is not all digits, the empty suffix, the .old copy
  // for its 200 MiB, and the copy in the subfolder.
  second["/g/p/profile.sav"] = {2, 12};
  const auto folders = observed_save_folders(session({first, second, second}));
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].path, "/g/p");
  EXPECT_EQ(folders[0].files, 4u) << "profile.sav with .bak, .BAK and .12";
  EXPECT_EQ(folders[0].max_changes, 1u);
  // One change in two comparisons is not enough for this flag; the next test sets it with a file
  // that changes in both.
  EXPECT_FALSE(folders[0].active_during_session);
  EXPECT_EQ(folders[0].comparisons, 2u);
}

TEST(SessionWatches, FolderEvidenceAndOrder) {
  const FileSnapshot first{{"/g/b/1.sav", {1, 1}}, {"/g/b/2.SAV", {1, 1}}, {"/g/b/3.dat", {1, 1}},
                           {"/g/a/x.sav", {1, 1}}, {"/g/c/y.sav", {1, 1}}, {"/g/c/steam_autocloud.vdf", {1, 1}}};
  FileSnapshot second = first;
  for (const char* p : {"/g/b/1.sav", "/g/b/2.SAV", "/g/b/3.dat", "/g/a/x.sav", "/g/c/y.sav"})
    second[p] = {1'700'000'000'123, 2};
  FileSnapshot third = second;
  // A third state for x.sav alone makes /g/a the folder that changed in both comparisons. It still
  // sorts last, so activity does not outrank the autocloud marker or the number of files.
  third["/g/a/x.sav"] = {1'700'000'000'999, 3};
  const auto folders = observed_save_folders(session({first, second, third}));
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0].path, "/g/c") << "autocloud first";
  EXPECT_EQ(folders[1].path, "/g/b") << "then more files";
  EXPECT_EQ(folders[2].path, "/g/a");
  EXPECT_EQ(folders[1].pattern, "*.sav");
  // Extensions are counted in lower case, so 1.sav and 2.SAV make two. The list is ordered by name
  // and not by count, which is why dat comes first.
  EXPECT_EQ(folders[1].extensions, (std::vector<std::pair<std::string, std::uint32_t>>{{"dat", 1}, {"sav", 2}}));
  EXPECT_TRUE(folders[2].active_during_session);
  // 1,700,000,000,999 ms splits into 1,700,000,000 whole seconds and 999 ms, given as 999,000,000
  // ns.
  EXPECT_EQ(folders[2].newest_at, (UtcTime{1'700'000'000, 999'000'000}));
}

TEST(SessionWatches, PatternTiesAndOddNames) {
  // Both extensions occur once, and the tie goes to the alphabetically smaller one, not to the
  // file listed first. Below, a leading dot alone makes no extension, while a trailing dot makes
  // an empty one. A modified time of 0 gives no time at all.
  EXPECT_EQ(dominant_extension_pattern({"/a/x.b", "/a/y.a"}), "*.a");
  EXPECT_EQ(dominant_extension_pattern({"/a/.profile"}), std::nullopt);
  EXPECT_EQ(dominant_extension_pattern({"/a/name."}), "*.");
  EXPECT_EQ(newest_change_time({"/a"}, {{"/a", FileHistory{0, 0, 0, 1, false}}}), std::nullopt);
}

}  // namespace
}  // namespace pq::save_sync
