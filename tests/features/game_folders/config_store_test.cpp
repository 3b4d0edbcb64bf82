/*
 * Composes Wine registry text by hand, runs the game config store scan over it in a temporary
 * prefix, and checks which children become entries and how the others are counted. A fake clock
 * fixes the present, so the limits on access times can be tested to the second. The remaining
 * tests cover what is done with such times, namely finding the latest one under a folder and
 * merging it with a stored text, and the lookup of profile subfolders.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fakes/fake_clock.hpp"
#include "game_folders/game_config_store.hpp"
#include "support/wine_prefix.hpp"
#include "tree.hpp"

namespace pq::game_folders {
namespace {

namespace fs = std::filesystem;

// A REG_QWORD FILETIME value in Wine's registry text.
std::string filetime(std::string_view name, std::int64_t unix_secs, std::uint32_t nanos = 0) {
  // FILETIME counts 100 ns steps from 1601, which is 11,644,473,600 seconds before the Unix epoch.
  // 123,456,700 ns therefore adds 1,234,567 steps, and anything finer than 100 ns is lost.
  std::uint64_t count = static_cast<std::uint64_t>(unix_secs + 11'644'473'600) * 10'000'000 + nanos / 100;
  std::string out = fmt::format("\"{}\"=hex(b):", name);
  // REG_QWORD data is stored lowest byte first, as eight hex pairs with a comma before each pair
  // but the first.
  for (int i = 0; i < 8; ++i) out += fmt::format("{}{:02x}", i ? "," : "", (count >> (8 * i)) & 0xFF);
  return out + "\n";
}

// Four backslashes in the source become two in the text, which is how Wine's registry file escapes
// one separator. The body needs no final newline, as one is added here.
std::string subkey(std::string_view name, std::string_view body) {
  return fmt::format("[System\\\\GameConfigStore\\\\Children\\\\{}]\n{}\n", name, body);
}

// The twelve children split into seven entries, three without a usable exe (e, f, g), one naming a
// folder (c) and one whose folder is gone (d). Child b is counted in exe_missing and is still an
// entry, because its folder exists.
TEST(GameConfigStore, KeepsPlausibleEntriesAndCountsTheRest) {
  testing::WinePrefixFixture wine;
  const std::int64_t jan_2023 = 1'672'531'200;
  std::string reg;
  // The value carries spaces and quotes around the path, and both have to be stripped for entry 0
  // to match the real file.
  reg += subkey("a", R"("MatchedExeFullPath"="  \"C:\\Games\\A\\a.exe\"  ")"
                     "\n"
                     R"("Type"=dword:00000002)"
                     "\n" +
                         filetime("LastAccessed", jan_2023, 123'456'700));
  reg += subkey("b", R"("MatchedExeFullPath"="C:\\Games\\B\\deleted.exe")"
                     "\n" +
                         filetime("lastaccessed", jan_2023));
  reg += subkey("c", R"("MatchedExeFullPath"="C:\\Games\\A")");
  reg += subkey("d", R"("MatchedExeFullPath"="C:\\Nowhere\\x.exe")");
  reg += subkey("e", R"("Type"=dword:00000001)");
  reg += subkey("f", R"("MatchedExeFullPath"="  \"\"  ")");
  reg += subkey("g", R"("MatchedExeFullPath"=dword:00000001)");
  // Right names with the wrong registry type: plain hex is binary data, so neither the time nor
  // the type is taken, but the entry itself stays.
  reg += subkey("h", R"("MatchedExeFullPath"="C:\\Games\\A\\a.exe")"
                     "\n"
                     R"("LastAccessed"=hex:01,02,03,04,05,06,07,08)"
                     "\n"
                     R"("Type"=hex:02,00,00,00)");
  reg += subkey("i", R"("MatchedExeFullPath"="C:\\Games\\A\\a.exe")"
                     "\n"
                     R"("LastAccessed"=hex(b):01,02,03,04)");
  // One second before the start of 2000 in UTC, so the time is dropped and the entry kept.
  reg += subkey("j", R"("MatchedExeFullPath"="C:\\Games\\A\\a.exe")"
                     "\n" +
                         filetime("LastAccessed", 946'684'799));
  // A time may lie up to one day ahead of the clock: 86,401 seconds is too far, while exactly
  // 86,400 in the next child is accepted.
  reg += subkey("k", R"("MatchedExeFullPath"="C:\\Games\\A\\a.exe")"
                     "\n" +
                         filetime("LastAccessed", 1'700'000'000 + 86'401));
  reg += subkey("l", R"("MatchedExeFullPath"="C:\\Games\\A\\a.exe")"
                     "\n" +
                         filetime("LastAccessed", 1'700'000'000 + 86'400));
  wine.user_reg(reg).file("drive_c/Games/A/a.exe").folder("drive_c/Games/B");
  FakeClock clock({1'700'000'000, 0});
  const auto scan = game_config_store_entries(wine.open(), clock);

  EXPECT_TRUE(scan.opened);
  EXPECT_EQ(scan.children, 12u);
  EXPECT_EQ(scan.unreadable, 0u);
  EXPECT_EQ(scan.no_exe, 3u);
  EXPECT_EQ(scan.folder_path, 1u);
  EXPECT_EQ(scan.gone, 1u);
  EXPECT_EQ(scan.exe_missing, 1u);
  ASSERT_EQ(scan.entries.size(), 7u);

  const auto a_exe = fs::canonical(wine.prefix() / "drive_c/Games/A/a.exe");
  const auto& a = scan.entries[0];
  EXPECT_EQ(a.exe, a_exe);
  EXPECT_EQ(a.gcs_type, 2u);
  EXPECT_EQ(a.last_accessed, (UtcTime{jan_2023, 123'456'700}));
  EXPECT_TRUE(a.from_game_config_store);
  EXPECT_EQ(scan.entries[1].last_accessed, (UtcTime{jan_2023, 0}));  // the name in lower case
  EXPECT_EQ(scan.entries[1].exe.filename(), "deleted.exe");
  for (std::size_t i = 2; i <= 5; ++i)
    EXPECT_FALSE(scan.entries[i].last_accessed) << i;  // binary, 4 bytes, 1999, +1 day 1 s
  EXPECT_FALSE(scan.entries[2].gcs_type);
  EXPECT_EQ(scan.entries[6].last_accessed, (UtcTime{1'700'000'000 + 86'400, 0}));
}

// The opened flag tells a missing key from a key that has no children.
TEST(GameConfigStore, WithoutTheKeyNothingIsOpened) {
  testing::WinePrefixFixture wine;
  const auto scan = game_config_store_entries(wine.open());
  EXPECT_FALSE(scan.opened);
  EXPECT_TRUE(scan.entries.empty());
  EXPECT_EQ(scan.children, 0u);
}

// Foobar's 900 must not count for Foo, although the text of one path begins with the other. Letter
// case and slash direction are ignored, so the third entry's 300 beats 100, and the entry without
// a time is passed over.
TEST(LatestAccess, WholeComponentsOnly) {
  auto entry = [](const char* exe, std::optional<std::int64_t> secs) {
    DiscoveryEntry e;
    e.exe = exe;
    if (secs) e.last_accessed = UtcTime{*secs, 0};
    return e;
  };
  const std::vector<DiscoveryEntry> entries = {
      entry("C:\\Games\\Foo\\bin\\foo.exe", 100), entry("C:\\Games\\Foobar\\foo.exe", 900),
      entry("c:/games/foo/x.exe", 300), entry("C:\\Games\\Foo\\y.exe", std::nullopt)};
  EXPECT_EQ(latest_access_under(entries, "C:\\Games\\Foo"), (UtcTime{300, 0}));
  EXPECT_EQ(latest_access_under(entries, "C:\\Games\\Foo\\"), (UtcTime{300, 0}));
  EXPECT_FALSE(latest_access_under(entries, "C:\\Other"));
  EXPECT_FALSE(latest_access_under(entries, "/"));  // an empty key
}

// The candidate is 10:20:30.123 UTC. It replaces a text only when it is later, so a tie keeps the
// stored text with its offset, while 10:20:30Z is 123 ms earlier and gives way. Unreadable text
// loses to a candidate but survives without one.
TEST(LaterTimeText, KeepsTheLaterInstant) {
  const UtcTime t{1'714'558'830, 123'000'000};
  struct Case {
    std::optional<std::string> current;
    std::optional<UtcTime> candidate;
    std::optional<std::string> result;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"kept as is", std::nullopt, "kept as is"},
      {std::nullopt, t, "2024-05-01T10:20:30.123Z"},
      {"no date", t, "2024-05-01T10:20:30.123Z"},
      {"2024-05-01T10:20:30.124Z", t, "2024-05-01T10:20:30.124Z"},
      {"2024-05-01T12:20:30.123+02:00", t, "2024-05-01T12:20:30.123+02:00"},  // equal instant
      {"2024-05-01T10:20:30Z", t, "2024-05-01T10:20:30.123Z"},
      {std::nullopt, UtcTime{1'714'558'830, 0}, "2024-05-01T10:20:30.000Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(later_time_text(c.current, c.candidate), c.result) << c.current.value_or("(none)");
}

// An existing current folder wins, as Documents does over My Documents. Application Data is used
// because AppData has no Roaming folder here. With neither layout present, the current path is
// returned even though it does not exist.
TEST(ProfileSubfolder, CurrentThenOlderLayout) {
  testing::Tree t;
  t.folder("p1/Application Data");
  t.folder("p1/AppData/Local");
  t.folder("p1/My Documents");
  t.folder("p1/Documents");
  EXPECT_EQ(profile_subfolder(t / "p1", kRoamingFolder), t / "p1/Application Data");
  EXPECT_EQ(profile_subfolder(t / "p1", kLocalFolder), t / "p1/AppData/Local");
  EXPECT_EQ(profile_subfolder(t / "p1", kDocumentsFolder), t / "p1/Documents");
  t.folder("p2");
  EXPECT_EQ(profile_subfolder(t / "p2", kLocalFolder), t / "p2/AppData/Local");
}

}  // namespace
}  // namespace pq::game_folders
