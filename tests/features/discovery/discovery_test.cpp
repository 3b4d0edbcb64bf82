// Game discovery's logic on a fixture prefix: classification, verdicts, the
// store file and the ranking in batches with its back-off.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.hpp"
#include "discovery/classify.hpp"
#include "discovery/ranking.hpp"
#include "discovery/save_path_candidates.hpp"
#include "discovery/store.hpp"
#include "discovery/verdicts.hpp"
#include "fakes/fake_clock.hpp"
#include "game_folders/path_keys.hpp"
#include "json/reader.hpp"
#include "runtime/runtime.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_prefix.hpp"

namespace pq::discovery {
namespace {

namespace fs = std::filesystem;
using game_folders::DiscoveryEntry;

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kDay = 86'400;

// Each test lays out its files first, then calls open(), which fills env and the context that
// classify() passes on. Classifying before open() would work with an empty context.
struct Prefix : ::testing::Test {
  testing::WinePrefixFixture wine;
  platform::WindowsEnvironment env;
  ClassifyContext context;
  void open() {
    env = wine.open();
    context = classify_context(env);
  }
  fs::path c(const std::string& relative) { return wine.prefix() / "drive_c" / relative; }
  // Builds an entry from a path relative to drive_c. The flag ends up as the candidate's
  // from_game_config_store, which tells the two sources of the same exe apart.
  DiscoveryEntry entry(const std::string& relative, bool gcs = false) {
    return {c(relative), std::nullopt, std::nullopt, gcs};
  }
  std::vector<DiscoveryCandidate> classify(const std::vector<DiscoveryEntry>& entries,
                                           const DiscoveryExclusions& exclusions = {},
                                           const std::set<std::string>& refused = {}, DropTally* tally = nullptr) {
    // A refused set holds hashes of folder paths as path_sha256() makes them, not the paths
    // themselves. The tally may be null when a test does not look at the reasons for drops.
    return classify_discovery_entries(entries, exclusions, refused, context, tally);
  }
};

// Flattens the options to "id:location" texts in their given order, so one comparison checks which
// options there are, where each lies and how they are sorted.
std::vector<std::string> ids_and_places(const DiscoveryCandidate& c) {
  std::vector<std::string> out;
  for (const auto& o : c.options) out.push_back(o.id + ":" + o.location);
  return out;
}

TEST_F(Prefix, ClassificationKeepsOneCandidatePerGameWithItsRootOptions) {
  wine.file("drive_c/Games/Foo/Foo.exe", "MZ")
      .file("drive_c/Games/Bar/Bar.exe", "MZ")
      .file("drive_c/Games/Bar/tool.exe", "MZ-small")
      .file("drive_c/Loose.exe", "MZ")
      .file("drive_c/users/me/Downloads/Pack/Pack.exe", "MZ")
      .file("drive_c/users/me/Downloads/Single.exe", "MZ")
      .file("drive_c/Tools/Playnite.DesktopApp.exe", "MZ")
      .file("drive_c/Tools/steam.exe", "MZ")
      .user_reg("[Volatile Environment]\n\"USERPROFILE\"=\"C:\\\\users\\\\me\"\n");
  open();
  DropTally tally;
  // Nine entries go in. Foo, Bar and Pack are kept, the second Foo.exe is a duplicate, tool.exe is
  // grouped under Bar.exe, the two files in Tools are known applications, and Loose.exe and
  // Single.exe have no folder that could be their own root: 3 + 1 + 1 + 2 + 2 = 9.
  auto kept = classify(
      {entry("Games/Foo/Foo.exe", true), entry("Games/Foo/Foo.exe"), entry("Games/Bar/Bar.exe"),
       entry("Games/Bar/tool.exe"), entry("Loose.exe"), entry("users/me/Downloads/Pack/Pack.exe"),
       entry("users/me/Downloads/Single.exe"), entry("Tools/Playnite.DesktopApp.exe"), entry("Tools/steam.exe")},
      {}, {}, &tally);
  std::map<std::string, std::vector<std::string>> by_exe;
  for (const auto& k : kept) by_exe[k.exe.filename().string()] = ids_and_places(k);
  // The Games folder would span both games, so neither keeps it as parent.
  EXPECT_EQ(by_exe["Foo.exe"], (std::vector<std::string>{"exe_dir:other"}));
  // Bar's folder holds two executables but yields one candidate. It must be Bar.exe, since the
  // next check wants tool.exe gone altogether.
  EXPECT_EQ(by_exe["Bar.exe"], (std::vector<std::string>{"exe_dir:other"}));
  EXPECT_FALSE(by_exe.contains("tool.exe"));
  EXPECT_EQ(by_exe.count("Pack.exe"), 1u);
  EXPECT_EQ(kept.size(), 3u);
  for (const auto& k : kept) {
    if (k.exe.filename() == "Foo.exe") {
      EXPECT_TRUE(k.from_game_config_store);
    }
  }  // the first source wins
  // The whole map is compared, so a drop under a reason not named here fails the test as well.
  const std::map<std::string, std::uint64_t> reasons{
      {"duplicate", 1}, {"grouped", 1}, {"known_app", 2}, {"no_root", 2}};
  EXPECT_EQ(tally.by_reason, reasons);
  // by_path pairs the reason with a place. For Loose.exe that is the top of the drive, the folder
  // it lies in, rather than the exe.
  EXPECT_EQ(tally.by_path.count({"no_root", game_folders::path_key_text(c(""))}), 1u);
}

TEST_F(Prefix, OneGameInItsFolderGetsParentOnTheDriveAndAnUnrealLayoutClimbs) {
  wine.file("drive_c/Games/Foo/Foo.exe", "MZ").file("drive_c/Games/Big/Big/Binaries/Win64/Big-Win64-Shipping.exe");
  open();
  auto kept = classify({entry("Games/Foo/Foo.exe")});
  ASSERT_EQ(kept.size(), 1u);
  // The same Games folder was no option in the test above, where it held Foo and Bar. With a
  // single game among the entries it stays on offer as the parent.
  EXPECT_EQ(ids_and_places(kept[0]), (std::vector<std::string>{"exe_dir:other", "parent:drive_root"}));
  // The exe lies in Big/Big/Binaries/Win64, and the root is three folders above that one: past
  // Binaries and the inner Big to the outer Big.
  auto root = game_root_of_exe(c("Games/Big/Big/Binaries/Win64/Big-Win64-Shipping.exe"), context);
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, c("Games/Big"));
}

TEST_F(Prefix, InstallsRefusalsAndSameNamedCopiesDropTheirCandidates) {
  wine.file("drive_c/Owned/Game/owned.exe", "MZ")
      .file("drive_c/Owned/Game/Launcher.exe", "MZ")
      .file("drive_c/Copy/Here/owned.exe", "MZ")
      .file("drive_c/Other/X/Launcher.exe", "MZ")
      .file("drive_c/Refused/Y/y.exe", "MZ")
      .file("drive_c/Emu/emu.exe", "MZ")
      .file("drive_c/RetroArch/cores/core.exe", "MZ");
  open();
  // The three arguments are the folders of known installs, the emulators' executables, and the
  // emulators' root folders with their ids. Each leads to drop reasons of its own below.
  auto exclusions = build_discovery_exclusions({c("Owned/Game")}, {c("Emu/emu.exe")}, {{"retroarch", c("RetroArch")}});
  DropTally tally;
  // Six entries, five of them dropped for five different reasons, so one is left.
  auto kept = classify({entry("Owned/Game/owned.exe"), entry("Copy/Here/owned.exe"), entry("Other/X/Launcher.exe"),
                        entry("Refused/Y/y.exe"), entry("Emu/emu.exe"), entry("RetroArch/cores/core.exe")},
                       exclusions, {game_folders::path_sha256(c("Refused"))}, &tally);
  ASSERT_EQ(kept.size(), 1u);
  // An install holds a Launcher.exe too, yet the one in Other/X stays: a name this common does not
  // mark a copy, whereas owned.exe does.
  EXPECT_EQ(kept[0].exe.filename(), "Launcher.exe");
  EXPECT_EQ(tally.by_reason.at("under_install"), 1u);
  // The copy lies outside the install and is dropped for its file name alone, so the tally records
  // the name where other reasons record a folder.
  EXPECT_EQ(tally.by_path.count({"same_exe_as_install", "owned.exe"}), 1u);
  EXPECT_EQ(tally.by_reason.at("refused"), 1u);  // its parent option was refused
  EXPECT_EQ(tally.by_reason.at("emulator_exe"), 1u);
  EXPECT_EQ(tally.by_path.count({"under_emulator_root", game_folders::path_key_text(c("RetroArch"))}), 1u);
}

// Size and mtime are fixed numbers, not read from the disk. A stored verdict has to repeat 10 and
// 5 to count as made for this same file.
DiscoveryCandidate candidate(const fs::path& exe, std::vector<RootOption> options) {
  DiscoveryCandidate c;
  c.exe = exe;
  c.exe_sha256 = game_folders::path_sha256(exe);
  c.options = std::move(options);
  c.size = 10;
  c.mtime = 5;
  return c;
}

TEST_F(Prefix, StoredVerdictsDecideOnlyWhileFreshAndUnchanged) {
  wine.file("drive_c/G/A/a.exe", "MZ").file("drive_c/G/B/b.exe", "MZ");
  open();
  // Only this candidate has a "parent" option, so a verdict naming "parent" can be honoured for
  // it, and one naming "grandparent" cannot.
  const auto a =
      candidate(c("G/A/a.exe"), {{c("G/A"), "", "exe_dir", "other", 0}, {c("G"), "", "parent", "drive_root", 1}});
  const auto b = candidate(c("G/B/b.exe"), {{c("G/B"), "", "exe_dir", "other", 0}});
  // Makes a verdict on the first candidate whose mtime matches. Age, size and option vary, so each
  // case below breaks at most one condition.
  auto verdict = [&](std::int64_t age, std::uint64_t size, std::string option) {
    return StoredVerdict{a.exe_sha256, 5, size, std::move(option), std::nullopt, UtcTime{kNow - age, 0}};
  };
  struct Case {
    StoredVerdict v;
    bool cached;
  };
  // In order: 29 days old and matching, so used; 31 days old, too old; size 11 where the file has
  // 10; an option the candidate does not offer. The last three leave the candidate pending.
  for (const auto& [v, cached] :
       {Case{verdict(29 * kDay, 10, "parent"), true}, Case{verdict(31 * kDay, 10, "parent"), false},
        Case{verdict(kDay, 11, "parent"), false}, Case{verdict(kDay, 10, "grandparent"), false}}) {
    // The candidate with the verdict stands between two others on purpose. Once it is cached the
    // pending ones are numbered c0 and c1, without a gap, so ids follow the pending list and not
    // the position in the input.
    auto r = resolve_candidate_verdicts({b, a, b}, {v}, UtcTime{kNow, 0}, context);
    EXPECT_EQ(r.cached.size(), cached ? 1u : 0u) << v.checked_at.secs << " " << v.size << " " << v.root_option_id;
    std::vector<std::string> ids;
    for (const auto& p : r.pending) ids.push_back(p.payload.candidate_id);
    const std::vector<std::string> want =
        cached ? std::vector<std::string>{"c0", "c1"} : std::vector<std::string>{"c0", "c1", "c2"};
    EXPECT_EQ(ids, want);
    if (cached) {
      // The root is the folder of the remembered option, G, not the exe's own folder G/A, and the
      // key is the hash of that root.
      EXPECT_EQ(r.cached[0].root_path, c("G").string());
      EXPECT_EQ(r.cached[0].key, game_folders::path_sha256(c("G")));
    }
  }
}

TEST_F(Prefix, TitlesFallBackToTheStemCutTo200Characters) {
  const std::string stem(300, 'q');
  wine.file("drive_c/" + stem + ".exe", "MZ");
  open();
  // The candidate has no root options that could lend a folder name, so the title comes from the
  // file's stem, cut from 300 characters to 200.
  const auto title = candidate_title(candidate(c(stem + ".exe"), {}), context);
  EXPECT_EQ(title, std::string(200, 'q'));
}

TEST(FallbackRootOption, WalksGenericFoldersUntilAUserPlace) {
  auto root = [](std::string id, std::string name, std::string location) {
    RootOptionPayload p;
    p.option_id = std::move(id);
    p.name = std::move(name);
    p.location = std::move(location);
    return p;
  };
  CandidatePayload p;
  // The exe lies in Binaries/Win64 below a Games folder on the drive. Win64 is passed over as a
  // generic name, and the walk ends at Binaries because the next step up is a user's place.
  p.roots = {root("exe_dir", "Win64", "other"), root("parent", "Binaries", "other"),
             root("grandparent", "Games", "drive_root")};
  EXPECT_EQ(fallback_root_option(p), "parent");
  // A sign of a game engine in the Games folder itself outweighs its being a user's place, so the
  // walk may end there.
  p.roots[2].engine = "unity";
  EXPECT_EQ(fallback_root_option(p), "grandparent");
  // The engine set above is still in place. With both marks present, the store id on the parent
  // decides.
  p.roots[1].store_ids.itch = true;
  EXPECT_EQ(fallback_root_option(p), "parent");
  // With no roots at all the answer is still a valid option id, so callers need no case for an
  // empty one.
  EXPECT_EQ(fallback_root_option(CandidatePayload{}), "exe_dir");
}

struct Store : ::testing::Test {
  testing::TempDir dir;
  // Built from dir's path, so it must stay declared after dir: members are initialised in the
  // order of their declaration.
  DiscoveryStore store{dir.path()};
  // A file that is missing or cannot be read gives an empty text, which then fails to parse as
  // JSON where a test checks that.
  std::string text() { return read_file(store.file()).ok() ? *read_file(store.file()) : ""; }
};

StoredVerdict verdict_of(std::string exe, std::int64_t at, std::string option = "exe_dir") {
  return {std::move(exe), 1, 2, std::move(option), std::nullopt, UtcTime{at, 0}};
}

TEST_F(Store, VerdictsAreReplacedMovedLastAndAgedOut) {
  // No file exists yet, and each of the three lists loads as empty rather than as an error.
  EXPECT_TRUE(store.load_verdicts().empty());
  EXPECT_TRUE(store.load_last().empty());
  EXPECT_TRUE(store.load_refused().empty());
  // This save runs at a time 31 days back, so "a" is new then and is kept. It only becomes too old
  // for the next save.
  ASSERT_TRUE(store
                  .save_verdicts({verdict_of("a", kNow - 31 * kDay), verdict_of("b", kNow), verdict_of("c", kNow)},
                                 UtcTime{kNow - 31 * kDay, 0})
                  .ok());
  // Saving at kNow does three things at once: "a" is 31 days old and goes, the old "b" is replaced
  // by the new one, and "b" moves behind "c".
  ASSERT_TRUE(store.save_verdicts({verdict_of("b", kNow, "parent")}, UtcTime{kNow, 0}).ok());
  std::vector<std::string> order;
  for (const auto& v : store.load_verdicts()) order.push_back(v.exe + ":" + v.root_option_id);
  EXPECT_EQ(order, (std::vector<std::string>{"c:exe_dir", "b:parent"}));
}

TEST_F(Store, AnUndecodableListIsSetAsideBeforeItIsReplaced) {
  // The file is valid JSON, but its verdicts are an object where a list is expected. Only that key
  // is unreadable, the refused list beside it is fine.
  ASSERT_TRUE(write_file_atomic(store.file(), R"({"verdicts":{"not":"a list"},"refused":["k"]})").ok());
  EXPECT_TRUE(store.load_verdicts().empty());
  ASSERT_TRUE(store.save_verdicts({verdict_of("x", kNow)}, UtcTime{kNow, 0}).ok());
  EXPECT_EQ(store.load_verdicts().size(), 1u);
  EXPECT_EQ(store.load_refused(), std::vector<std::string>{"k"});  // the other keys stay
  // The copy is looked for by the start of its name and must still hold the old value's text, so
  // what could not be decoded is not lost when the new list is written.
  bool aside = false;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path() != store.file() && e.path().filename().string().starts_with("game-discovery")) {
      aside = read_file(e.path()).ok() && read_file(e.path())->find("a list") != std::string::npos;
    }
  EXPECT_TRUE(aside);
}

TEST_F(Store, RejectingKeepsEachKeyOnceAndDropsItFromTheLastList) {
  ASSERT_TRUE(
      store.save_last({{"k1", "One", "/g/1", "/g/1/a.exe", std::nullopt}, {"k2", "Two", "/g/2", "/g/2/b.exe", "unity"}})
          .ok());
  ASSERT_TRUE(store.reject("k1").ok());
  // Rejecting the same key again succeeds and changes nothing, so a repeated call does no harm.
  ASSERT_TRUE(store.reject("k1").ok());
  EXPECT_EQ(store.load_refused(), std::vector<std::string>{"k1"});
  ASSERT_EQ(store.load_last().size(), 1u);
  EXPECT_EQ(store.load_last()[0].key, "k2");
}

TEST_F(Store, RejectionsFromManyThreadsAllLand) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this, t] {
      // Each thread uses keys of its own, so 8 times 5 gives 40. A rejection reads the list, adds
      // to it and writes it back; without a lock around the whole of that, two threads could
      // overwrite each other and the count would fall short.
      for (int i = 0; i < 5; ++i) EXPECT_TRUE(store.reject("k" + std::to_string(t) + "-" + std::to_string(i)).ok());
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(store.load_refused().size(), 40u);
}

// A change killed once its new file is written, just before that file
// replaces the old one, leaves the old file whole (the reject's second
// write: its first landed); the next change lands and leaves no temporary.
TEST_F(Store, AChangeKilledBeforeItsRenameLeavesAReadableFile) {
  struct Case {
    const char* name;
    std::function<Status(DiscoveryStore&)> change;
    // Counts from 1 the writes the child makes: 1 dies before the first rename, 2 lets the first
    // land and dies before the second.
    int killed_at_write;
    // What the file must hold after the kill. For the second write of a rejection, k1 is in both
    // lists: it is refused first and taken off the last list afterwards, so a kill in between
    // cannot lose the refusal.
    std::vector<std::string> refused, last;
    std::size_t verdicts;
  };
  const Case cases[] = {
      {"verdicts",
       [](DiscoveryStore& s) {
         return s.save_verdicts({verdict_of("b", kNow)}, UtcTime{kNow, 0});
       },
       1,
       {"k0"},
       {"k1", "k2"},
       1},
      {"last", [](DiscoveryStore& s) { return s.remove_from_last({"k2"}); }, 1, {"k0"}, {"k1", "k2"}, 1},
      {"reject, first write", [](DiscoveryStore& s) { return s.reject("k1"); }, 1, {"k0"}, {"k1", "k2"}, 1},
      {"reject, second write", [](DiscoveryStore& s) { return s.reject("k1"); }, 2, {"k0", "k1"}, {"k1", "k2"}, 1},
  };
  for (const auto& c : cases) {
    // Every case starts from the same state: k1 and k2 in the last list, k0 refused, one verdict.
    // Removing a file that is not there is no error.
    fs::remove(store.file());
    ASSERT_TRUE(store
                    .save_last({{"k1", "One", "/g/1", "/g/1/a.exe", std::nullopt},
                                {"k2", "Two", "/g/2", "/g/2/b.exe", std::nullopt}})
                    .ok());
    ASSERT_TRUE(store.reject("k0").ok());
    ASSERT_TRUE(store.save_verdicts({verdict_of("a", kNow)}, UtcTime{kNow, 0}).ok());
    // Static so that the hook, a lambda without captures, can reach it. A static is initialised
    // only once, hence the separate assignment for each case.
    static int writes_left = 0;
    writes_left = c.killed_at_write;
    // The child gets its own copy of the memory, so its countdown and its hook do not touch the
    // parent, whose later writes go through normally.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      detail::set_before_rename_hook([] {
        // SIGKILL cannot be caught, so no destructor or clean-up runs and the temporary file stays
        // behind, as after a real crash.
        if (--writes_left == 0) std::raise(SIGKILL);
      });
      DiscoveryStore own(dir.path());
      (void)c.change(own);
      // Reached only if the change made fewer writes than the case expects. It leaves without
      // running the test framework's exit code in the child, and the parent then sees a normal
      // exit and fails the case.
      std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.name << ": not killed at its write";
    // A new store, so the checks read what is on the disk and nothing the fixture's store might
    // hold.
    DiscoveryStore after(dir.path());
    ASSERT_TRUE(json::parse(text()).ok()) << c.name << ": " << text();
    EXPECT_EQ(after.load_refused(), c.refused) << c.name;
    std::vector<std::string> last;
    for (const auto& g : after.load_last()) last.push_back(g.key);
    EXPECT_EQ(last, c.last) << c.name;
    EXPECT_EQ(after.load_verdicts().size(), c.verdicts) << c.name;
    // Another change must work on top of what the killed one left, and the loop below checks that
    // the leftover temporary is gone after it.
    ASSERT_TRUE(after.reject("k9").ok()) << c.name;
    EXPECT_EQ(after.load_refused().back(), "k9") << c.name;
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << c.name << ": " << e.path().filename();
  }
}

// ---- the save-path candidates of a title

struct SaveCandidates : ::testing::Test {
  testing::TempDir dir;
  save_sync::TemplateContext templates;
  void SetUp() override {
    // Templates that start with <install> now resolve to folders inside the temporary one, the
    // same that at() names.
    templates.install = dir.path();
    for (const char* f : {"current", "guess", "reported", "manifest", "steam", "excluded/in"})
      EXPECT_TRUE(write_file_atomic(dir.path() / f / "slot.sav", "x").ok());
  }
  fs::path at(const std::string& f) { return dir.path() / f; }
  // A guess carries no level of its own here. The lists below show it with level 4.
  records::SavePathCandidate guess(const std::string& f) {
    records::SavePathCandidate c;
    c.path = at(f);
    c.files = 1;
    return c;
  }
  save_sync::SaveProfile profile(const std::string& f, std::uint8_t level, std::string origin = "manifest",
                                 std::optional<std::uint32_t> users = std::nullopt,
                                 std::optional<std::uint32_t> confirmations = std::nullopt) {
    save_sync::SaveProfile p;
    p.os = "windows";
    p.kind = "save";
    p.path_template = "<install>/" + f;
    p.level = level;
    p.origin = std::move(origin);
    p.distinct_users = users;
    p.confirmations = confirmations;
    return p;
  }
  // One text for each candidate: the last part of its path, the reason and the level, or "-"
  // without one. Folders with the same last name look alike here, so the wildcard test builds its
  // own texts.
  std::vector<std::string> listed(const SaveCandidateInputs& in) {
    std::vector<std::string> out;
    for (const auto& c : build_save_path_candidates(templates, in).candidates)
      out.push_back(c.path.filename().string() + "|" + c.reason + "|" + (c.level ? std::to_string(*c.level) : "-"));
    return out;
  }
};

TEST_F(SaveCandidates, SourcesComeInOrderOfTrustAndEachFolderOnce) {
  SaveCandidateInputs in;
  // "reported" is both a guess and a profile. It is listed once, with the profile's reason, which
  // says more than "guess".
  in.heuristic_candidates = {guess("guess"), guess("reported")};
  // "steam" also comes from two sources: the consensus profile at level 3 and the Steam Cloud
  // template below. The template wins, so it is listed at level 2.
  in.profiles = {profile("manifest", 1), profile("reported", 4, "observing", 1), profile("steam", 3, "consensus", 5),
                 profile("guess", 1)};
  // Had this profile counted, "guess" would be listed at level 1 with the manifest's reason. It
  // stays a plain guess at level 4.
  in.profiles.back().os = "linux";  // only Windows profiles count
  save_sync::SaveTemplate steam;
  steam.os = "windows";
  steam.path_template = "<install>/steam";
  in.steam_templates = {steam};
  in.current_path = at("current");
  in.path_level = 2;
  EXPECT_EQ(listed(in),
            (std::vector<std::string>{"manifest|Pylora manifest|1", "steam|Steam Cloud manifest|2", "guess|guess|4",
                                      "reported|seen by 1 player|4", "current|current folder|2"}));
  // At level 0 the current folder leads, also when it is a guess.
  in.path_level = 0;
  in.current_path = at("guess");
  // The folder is both the current one and a guess. It moves to the front as the current folder
  // and is not repeated further down, so four entries remain of the five before.
  EXPECT_EQ(listed(in).front(), "guess|current folder|0");
  EXPECT_EQ(listed(in).size(), 4u);
}

TEST_F(SaveCandidates, PlayerCountsRejectedAndExcludedFoldersAndScores) {
  struct Case {
    save_sync::SaveProfile p;
    std::string reason;
  };
  // Confirmations come before the number of players: 2 players and 3 confirmations read as
  // "confirmed by 3 players". With both at zero the text names no number.
  for (const auto& [p, reason] : {Case{profile("reported", 3, "consensus", 5), "seen by 5 players"},
                                  Case{profile("reported", 3, "consensus", 0, 0), "seen by other players"},
                                  Case{profile("reported", 3, "consensus", 2, 3), "confirmed by 3 players"}}) {
    SaveCandidateInputs in;
    in.profiles = {p};
    EXPECT_EQ(listed(in), std::vector<std::string>{"reported|" + reason + "|3"});
  }
  SaveCandidateInputs in;
  in.heuristic_candidates = {guess("guess"), guess("excluded/in"), guess("reported")};
  // Level 0 would put this folder first, but it is also in the rejected list, and the rejection
  // wins.
  in.current_path = at("current");
  in.path_level = 0;
  in.rejected_paths = {at("current")};
  // The exclusion names the parent folder and takes out the guess inside it, excluded/in.
  in.excluded_folders = {at("excluded")};
  // Only "reported" has a score. It moves ahead of "guess" and gets a reason of its own, while the
  // level of both stays 4.
  in.rank_scores = save_sync::RankScores{"m", {{at("reported"), 0.9f}}};
  EXPECT_EQ(listed(in), (std::vector<std::string>{"reported|best match for this game|4", "guess|guess|4"}));
  // Scores that name no folder change nothing: the order of the guesses and their plain reason are
  // back.
  in.rank_scores = save_sync::RankScores{"m", {}};
  EXPECT_EQ(listed(in), (std::vector<std::string>{"guess|guess|4", "reported|guess|4"}));
  auto none = build_save_path_candidates(templates, {});
  EXPECT_TRUE(none.candidates.empty());
  EXPECT_FALSE(none.path || none.level || none.restore_safe);
}

// A wildcard template names every folder it matches, profile and Steam
// Cloud rule alike; without the glob flag a "*" is still a wildcard.
TEST_F(SaveCandidates, GlobTemplatesNameEveryMatchingFolder) {
  // Two of the three profiles have a saves folder. carl has only "other" and must not appear.
  for (const char* f : {"profiles/alice/saves", "profiles/bob/saves", "profiles/carl/other", "cloud/7/remote"})
    ASSERT_TRUE(write_file_atomic(at(f) / "slot.sav", "x").ok());
  SaveCandidateInputs in;
  in.profiles = {profile("profiles/*/saves", 1)};
  in.profiles[0].is_glob = true;
  save_sync::SaveTemplate steam;
  steam.os = "windows";
  steam.path_template = "<install>/cloud/?/remote";
  steam.is_glob = true;
  in.steam_templates = {steam};
  std::vector<std::string> paths;
  for (const auto& c : build_save_path_candidates(templates, in).candidates)
    paths.push_back(fs::relative(c.path, dir.path()).generic_string() + "|" + c.reason + "|" +
                    std::to_string(c.level.value_or(9)));
  EXPECT_EQ(paths,
            (std::vector<std::string>{"profiles/alice/saves|Pylora manifest|1", "profiles/bob/saves|Pylora manifest|1",
                                      "cloud/7/remote|Steam Cloud manifest|2"}));
  // A pattern that matches nothing names nothing.
  in.profiles[0].path_template = "<install>/nowhere*/saves";
  in.steam_templates.clear();
  EXPECT_TRUE(build_save_path_candidates(templates, in).candidates.empty());
}

// ---- ranking

struct Ranking : ::testing::Test {
  rt::Runtime runtime;
  FakeClock clock;
  RankingBackoff backoff;
  // The size of each batch in the order sent. post() also takes the number of the current batch
  // from its length, so clearing it starts the numbering again.
  std::vector<std::size_t> sent;
  std::vector<CandidatePayload> pending(std::size_t n) {
    std::vector<CandidatePayload> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i].candidate_id = "c" + std::to_string(i);
    return out;
  }
  // Answers every candidate of a batch, or fails the batch numbered `fail_at`.
  RankPost post(std::size_t fail_at, api::Error error) {
    // The body is taken by value so that it lives in the coroutine itself. The captures live in
    // the function object, which must therefore outlive each task it returns.
    return [this, fail_at, error](RankBody body) -> rt::Task<RankAnswer> {
      sent.push_back(body.candidates.size());
      EXPECT_EQ(body.os, "windows");
      // The size was added just above, so the first batch is number 1 and a fail_at of 0 never
      // matches.
      if (sent.size() == fail_at) co_return make_err(error);
      records::game_discovery::RankResponse answer;
      for (const auto& c : body.candidates) answer.candidates.push_back({c.candidate_id, "exe_dir"});
      co_return answer;
    };
  }
  RankedAnswers rank(RankPost p, std::size_t n) {
    return testing::run_task(runtime, rank_discovery_candidates(std::move(p), backoff, clock, pending(n)));
  }
};

TEST_F(Ranking, SixtyCandidatesGoInThreeBatchesAndAnOfflineBatchStopsTheRest) {
  EXPECT_EQ(rank(post(0, api::Error::local("")), 60).size(), 60u);
  EXPECT_EQ(sent, (std::vector<std::size_t>{25, 25, 10}));
  sent.clear();
  auto answers = rank(post(2, api::Error::local("Network error [pylora:offline]")), 60);
  // The answers of the first batch are kept although the second failed. The ten candidates of the
  // third were never sent.
  EXPECT_EQ(answers.size(), 25u);
  EXPECT_EQ(sent, (std::vector<std::size_t>{25, 25}));
  // Being offline is not a refusal by the service, so no waiting time is set and the next pass may
  // ask at once.
  EXPECT_FALSE(backoff.deadline.deadline().has_value());
}

TEST_F(Ranking, RefusalsSetTheBackoffTheirStatusAsks) {
  struct Case {
    api::Error error;
    std::optional<std::int64_t> seconds;
  };
  // A delay of 120 is taken as given. A negative or missing one falls back to 900 seconds, a 404
  // asks for 21,600, which is six hours, and a 500 asks for none.
  const Case cases[] = {{api::Error::http(429, R"({"retry_after_seconds":120})"), 120},
                        {api::Error::http(429, R"({"retry_after_seconds":-4})"), 900},
                        {api::Error::http(429, "{}"), 900},
                        {api::Error::http(404, "{}"), 21'600},
                        {api::Error::http(500, "{}"), std::nullopt}};
  for (const auto& [error, seconds] : cases) {
    // A back-off of its own for each case, or the longer wait of one case would hold up the next.
    RankingBackoff fresh;
    clock.advance(std::chrono::hours(1));
    std::vector<std::size_t> batches;
    RankPost p = [&batches, error](RankBody body) -> rt::Task<RankAnswer> {
      batches.push_back(body.candidates.size());
      co_return make_err(error);
    };
    // Thirty candidates would make batches of 25 and 5. One request shows that a refusal, even one
    // without a back-off, ends the pass.
    testing::run_task(runtime, rank_discovery_candidates(p, fresh, clock, pending(30)));
    EXPECT_EQ(batches.size(), 1u) << error.text();
    auto deadline = fresh.deadline.deadline();
    ASSERT_EQ(deadline.has_value(), seconds.has_value()) << error.text();
    if (seconds) {
      // The expected deadline is counted from the fake clock's boot time, so the back-off has to
      // follow the clock it is given and not the machine's.
      const std::chrono::steady_clock::time_point now{std::chrono::nanoseconds(clock.boot_nanos())};
      EXPECT_EQ(*deadline, now + std::chrono::seconds(*seconds)) << error.text();
      // Up to the last second of the back-off nothing is sent; at its end the ranking asks again.
      batches.clear();
      clock.advance(std::chrono::seconds(*seconds - 1));
      testing::run_task(runtime, rank_discovery_candidates(p, fresh, clock, pending(3)));
      EXPECT_TRUE(batches.empty()) << error.text();
      // This reaches the deadline exactly, which already counts as passed: with 120 seconds,
      // nothing is sent at 119 and a batch of 3 goes out at 120.
      clock.advance(std::chrono::seconds(1));
      testing::run_task(runtime, rank_discovery_candidates(p, fresh, clock, pending(3)));
      EXPECT_EQ(batches, std::vector<std::size_t>{3}) << error.text();
    }
  }
}

TEST(RankingBackoffDeadline, ALaterDeadlineStaysAndAHugeCountSaturates) {
  RankingBackoff b;
  b.deadline.until(21'600);
  const auto later = b.deadline.deadline();
  // A shorter wait asked for later does not cut the longer one: 900 seconds leave the deadline of
  // 21,600 in place.
  b.deadline.until(900);
  EXPECT_EQ(b.deadline.deadline(), later);
  // Added plainly, this many seconds would overflow the clock's range and could land in the past.
  // The deadline stops at the largest time point instead.
  b.deadline.until(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(b.deadline.deadline(), std::chrono::steady_clock::time_point::max());
}

}  // namespace
}  // namespace pq::discovery
