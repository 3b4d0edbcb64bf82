/*
 * Follows save-folder evidence from single file names up to a ranked list and its JSON text. The
 * name classifiers and folder statistics come first, then the walk that turns one folder into a
 * candidate, then the ranking of candidates and their record form. The ranking leans on the same 0
 * to 2 save signal that the statistics give, and works it out from the folder when a candidate
 * brings none. Tests that need real files make their own Tree.
 */
#include <gtest/gtest.h>

#include "game_folders/save_evidence.hpp"
#include "json/codec.hpp"
#include "tree.hpp"

namespace pq::game_folders {
namespace {

using testing::Tree;

// The log check wins over the extension: changelog.txt is a log, while readme.txt, also tagged
// txt, passes as a save. Names without a dot can be saves too (world, slot3), but plain "log" is
// neither. The tag comes from what follows the last dot, so archive.tar.gz gives gz. An empty,
// hyphenated or non-ASCII ending gives "other".
TEST(SaveFileNames, ClassifiersFollowTheirOrder) {
  struct Case {
    const char* name;
    bool log;
    bool save;
    const char* tag;
  } cases[] = {
      {"save.log", true, false, "log"},       {"changelog.txt", true, false, "txt"},
      {"readme.txt", false, true, "txt"},     {"notes.ini", false, true, "ini"},
      {"player.prefs", false, true, "prefs"}, {"world", false, true, "other"},
      {"data.sav1", false, false, "sav1"},    {"crash.dmp", true, false, "dmp"},
      {"slot3", false, true, "other"},        {"texture.png", false, false, "png"},
      {"name.", false, false, "other"},       {"backup.savegame1", false, true, "other"},
      {"a.tar-gz", false, false, "other"},    {"archive.tar.gz", false, false, "gz"},
      {".config", false, false, "config"},    {"x.\xC3\xA9t\xC3\xA9", false, false, "other"},
      {"log", false, false, "other"},         {"trace.trace", true, false, "trace"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_log_or_dump_file(c.name), c.log) << c.name;
    EXPECT_EQ(looks_like_save_file(c.name), c.save) << c.name;
    EXPECT_EQ(extension_tag(c.name), c.tag) << c.name;
  }
}

// Spaces, punctuation and symbols drop out, so both spellings of the apostrophe and its absence
// meet in one key. Only A to Z are folded, so names that differ in É and é keep different keys. A
// name with no letter or digit gives an empty key, which says nothing about the name.
TEST(NameKey, KeepsLettersAndDigitsAndFoldsOnlyAscii) {
  struct Case {
    // The É row is split into two literals because C is a hex digit: written in one piece, the
    // \x89 escape would run on into "COLE".
    const char* text;
    const char* key;
  } cases[] = {
      {"Baldur's Gate 3", "baldursgate3"},
      {"Baldurs Gate 3", "baldursgate3"},
      {"Baldur\xE2\x80\x99s Gate 3", "baldursgate3"},  // typographic apostrophe
      {"Hades II", "hadesii"},
      {"\xC3\x89"
       "COLE",
       "\xC3\x89"
       "cole"},  // É stays upper-case
      {"!!! ... ???", ""},
      {"", ""},
      {"Caf\xC3\xA9 \xE2\x91\xA1 \xE2\x85\xA2", "caf\xC3\xA9\xE2\x91\xA1\xE2\x85\xA2"},  // No and Nl digits stay
      {"\xE3\x82\xBC\xE3\x83\xAB\xE3\x83\x80 \xE2\x99\xA5", "\xE3\x82\xBC\xE3\x83\xAB\xE3\x83\x80"},  // a symbol drops
  };
  for (const auto& c : cases) EXPECT_EQ(name_key(c.text), c.key) << c.text;
}

TEST(FolderStats, PoolsTagsBeyondEightUnderOther) {
  FolderStats s;
  const char* names[] = {"a.t1", "a.t2", "a.t3", "a.t4", "a.t5", "a.t6", "a.t7", "a.t8", "a.t9", "b.t1", "c.t10"};
  // The first eight names take the eight places. a.t9 and c.t10 then go to the pool, while b.t1
  // still counts under t1, which already has its place.
  for (auto n : names) s.record_file(n, 1, {100, 0});
  // Eight named tags plus the pool, which may be added on top of the limit.
  EXPECT_EQ(s.extensions.size(), 9u);
  EXPECT_EQ(s.extensions.at("other"), 2u);
  EXPECT_EQ(s.extensions.at("t1"), 2u);
  EXPECT_FALSE(s.extensions.contains("t9"));

  FolderStats t;
  t.record_file("z.t9", 5, {200, 0});
  // This name also raises the autocloud flag, yet the file is counted in files and bytes like the
  // others.
  t.record_file("steam_autocloud.vdf", 5, {50, 0});
  t.merge(s);
  // t holds t9 and vdf; s's tags come in key order: its pool "other", then
  // t1 to t5 fill the eight places and t6 to t8 go to the pool.
  EXPECT_EQ(t.extensions.size(), 8u);
  EXPECT_EQ(t.extensions.at("t9"), 1u);
  EXPECT_EQ(t.extensions.at("t5"), 1u);
  EXPECT_FALSE(t.extensions.contains("t6"));
  // 2 come over from the pool of s, and t6, t7 and t8 add one each.
  EXPECT_EQ(t.extensions.at("other"), 2u + 3u);
  // 2 files of its own and 11 merged; the bytes likewise are 5 + 5 + 11 = 21.
  EXPECT_EQ(t.files, 13u);
  EXPECT_EQ(t.bytes, 21u);
  EXPECT_EQ(t.newest, (UtcTime{200, 0}));
  EXPECT_TRUE(t.autocloud);
}

// The signal is 0 with only logs, 1 once some other file is present and 2 once a save-like file
// is. The byte sum stops at the largest 64-bit value: adding 10 would otherwise wrap round to 9.
TEST(FolderStats, SaturatesAndSignals) {
  FolderStats s;
  s.record_file("debug.log", ~0ULL, {1, 0});
  EXPECT_EQ(s.save_signal(), 0);
  s.record_file("x.png", 10, {1, 0});
  EXPECT_EQ(s.bytes, ~0ULL);
  EXPECT_EQ(s.save_signal(), 1);
  s.record_file("slot.sav", 1, {1, 0});
  EXPECT_EQ(s.save_signal(), 2);
  // Only x.png counts here; debug.log falls in neither this count nor save_like_files.
  EXPECT_EQ(s.other_files, 1u);
  EXPECT_EQ(s.save_like_files, 1u);
}

TEST(InspectSaveFolder, CountsFilesFourLevelsDown) {
  Tree t;
  t.file("s/a.sav");
  t.file("s/1/2/3/b.sav");
  t.file("s/1/2/3/4/too_deep.sav");
  t.touch("s/1/2/3/b.sav", 1'600'000'000);
  t.touch("s/a.sav", 1'500'000'000);
  // The file that lies too deep gets the latest time of all, so a walk that reached it would show
  // in newest_at as well as in the count.
  t.touch("s/1/2/3/4/too_deep.sav", 1'700'000'000);
  t.file("plain.txt");
  t.folder("empty");

  auto c = inspect_save_folder(t / "s", "why");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->files, 2u);
  EXPECT_EQ(c->newest_at, (UtcTime{1'600'000'000, 0}));
  EXPECT_EQ(c->reason, "why");
  // Size, signal and match kind stay unset, which is different from zero: the ranking treats an
  // absent signal as one still to be worked out.
  EXPECT_FALSE(c->bytes);
  EXPECT_FALSE(c->signal);
  EXPECT_FALSE(c->match_kind);

  // An empty folder is still a candidate, with 0 files and no time. Only a path that is no folder
  // gives no result.
  auto empty = inspect_save_folder(t / "empty", "why");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->files, 0u);
  EXPECT_FALSE(empty->newest_at);
  EXPECT_FALSE(inspect_save_folder(t / "plain.txt", "why"));
  EXPECT_FALSE(inspect_save_folder(t / "missing", "why"));
}

// The signal has no default, because nullopt and a number take different ways through the ranking.
SavePathCandidate candidate(std::filesystem::path path, std::uint32_t files, std::optional<std::uint8_t> signal,
                            std::optional<UtcTime> newest = std::nullopt) {
  SavePathCandidate c;
  c.path = std::move(path);
  c.files = files;
  c.signal = signal;
  c.newest_at = newest;
  return c;
}

std::vector<std::string> paths(const std::vector<SavePathCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.path.string());
  return out;
}

TEST(RankSaveCandidates, WalksForAMissingSignal) {
  Tree t;
  t.file("x/debug.log");
  t.folder("y");
  // x would lead by its one file, but the walk finds only a log there, so its signal is 0 and y
  // with 1 goes first.
  auto ranked = rank_save_candidates({candidate(t / "x", 1, std::nullopt), candidate(t / "y", 0, 1)});
  EXPECT_EQ(paths(ranked), (std::vector<std::string>{(t / "y").string(), (t / "x").string()}));
  EXPECT_FALSE(ranked[1].signal);  // records come back unchanged
}

TEST(RankSaveCandidates, OrdersByKeysStablyAndDropsAdjacentDuplicates) {
  const UtcTime early{100, 0}, late{200, 0};
  // Each neighbouring pair in the result shows one key: signal first (weak is last despite 50
  // files), then having files at all (nofiles), then the newest time with none at the end, then
  // the file count (3 before 1). tie_a and tie_b are equal in all of them and keep their input
  // order.
  auto ranked = rank_save_candidates({
      candidate("/n/none", 5, 2),
      candidate("/n/early", 1, 2, early),
      candidate("/n/late", 1, 2, late),
      candidate("/n/nofiles", 0, 2, late),
      candidate("/n/weak", 50, 1, late),
      candidate("/n/tie_a", 3, 2, early),
      candidate("/n/tie_b", 3, 2, early),
  });
  EXPECT_EQ(paths(ranked), (std::vector<std::string>{"/n/late", "/n/tie_a", "/n/tie_b", "/n/early", "/n/none",
                                                     "/n/nofiles", "/n/weak"}));

  auto deduped = rank_save_candidates({candidate("/a", 1, 2), candidate("/a", 1, 2), candidate("/b", 1, 1)});
  EXPECT_EQ(paths(deduped), (std::vector<std::string>{"/a", "/b"}));
  // The second /a takes the first one's signal (2, not its own 0) and
  // sorts apart from it: both stay.
  auto apart = rank_save_candidates({candidate("/a", 0, 2), candidate("/b", 1, 2), candidate("/a", 5, 0)});
  // With signal 2 for all three, the order is by files: 5, 1, 0. /b stands between the two /a
  // entries, so they are not adjacent and neither is dropped.
  EXPECT_EQ(paths(apart), (std::vector<std::string>{"/a", "/b", "/a"}));
  EXPECT_EQ(apart[0].files, 5u);
}

TEST(SavePathCandidateRecord, WritesEveryKeyInOrder) {
  SavePathCandidate c;
  c.path = "/home/p/Saves";
  c.files = 13;
  c.newest_at = UtcTime{1'714'558'830, 120'000'000};
  c.reason = "saved games folder";
  c.signal = 2;
  c.match_kind = "exact";
  c.extensions = {{"sav", 12}, {"bak", 1}};
  // The whole text is compared, so key order is part of the format. Unset optionals are written as
  // null rather than left out, and extensions is a list of pairs that keeps its order.
  EXPECT_EQ(
      json::to_text(c),
      R"({"path":"/home/p/Saves","files":13,"newest_at":"2024-05-01T10:20:30.120Z","reason":"saved games folder",)"
      R"("level":null,"bytes":null,"signal":2,"match_kind":"exact","autocloud":false,)"
      R"("extensions":[["sav",12],["bak",1]],"active_during_session":false,"restore_safe":null})");

  struct Case {
    UtcTime t;
    const char* text;
  } times[] = {{{1'714'558'830, 0}, "2024-05-01T10:20:30Z"},
               {{1'714'558'830, 123'456'000}, "2024-05-01T10:20:30.123456Z"},
               {{1'714'558'830, 1}, "2024-05-01T10:20:30.000000001Z"}};
  // The fraction is written with no digits, or with 3, 6 or 9, whichever is the shortest that
  // loses nothing: 120,000,000 ns gives .120 and 1 ns needs all nine.
  for (const auto& tc : times) {
    c.newest_at = tc.t;
    EXPECT_NE(json::to_text(c).find(std::string("\"newest_at\":\"") + tc.text + "\""), std::string::npos) << tc.text;
  }

  // c still holds the last time of the loop, so the round trip must also carry a single
  // nanosecond.
  auto back = json::from_text<SavePathCandidate>(json::to_text(c));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, c);

  // The byte FF never occurs in UTF-8. Such a path is refused with an error instead of being
  // written in altered form.
  c.path = std::filesystem::path("/bad/\xFF");
  auto refused = json::try_to_text(c);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace pq::game_folders
