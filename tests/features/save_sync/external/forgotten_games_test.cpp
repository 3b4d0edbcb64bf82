// The forgotten-games store: changes under one lock, undecodable lists kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.hpp"
#include "save_sync/external/forgotten_games.hpp"
#include "save_sync/sync_pass/sync_pass.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;

// The second add of "external:a" succeeds but leaves the title "Alpha" in place. Entries keep the
// order in which they were added, in the file as well as in what load returns.
TEST(ForgottenGames, AddKeepsTheFirstTitleAndUnforgetWritesOnlyWhenSomethingWent) {
  testing::TempDir dir;
  ForgottenGames store(dir.path());
  ASSERT_TRUE(store.add("external:a", "Alpha").ok());
  ASSERT_TRUE(store.add("external:a", "Other").ok());
  ASSERT_TRUE(store.add("pylora:b", "Beta").ok());
  EXPECT_EQ(store.load(), (std::vector<ForgottenGame>{{"external:a", "Alpha"}, {"pylora:b", "Beta"}}));
  EXPECT_EQ(*read_file(store.file()),
            R"({"games":[{"key":"external:a","title":"Alpha"},{"key":"pylora:b","title":"Beta"}]})");
  EXPECT_EQ(load_forgotten_game_keys(dir.path()), (std::vector<std::string>{"external:a", "pylora:b"}));

  // Once the file is gone, unforget has nothing to take out, so it must succeed without writing. A
  // file that came back here would show a needless write.
  fs::remove(store.file());
  ASSERT_TRUE(store.unforget("external:a").ok());
  EXPECT_FALSE(fs::exists(store.file()));
}

// Eight threads add 20 distinct keys each, which makes 160. An add that read the list outside the
// lock could write back a stale copy and drop another thread's key, and the count would fall
// short.
TEST(ForgottenGames, EightThreadsLoseNothing) {
  testing::TempDir dir;
  ForgottenGames store(dir.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(store.add("k" + std::to_string(t) + "-" + std::to_string(i), "t").ok());
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store.load().size(), 160u);
}

TEST(ForgottenGames, AListThatDoesNotDecodeIsSetAsideBeforeTheWrite) {
  // One list has an entry without a title, one has a string where the array belongs, and one is no
  // JSON.
  const std::string damaged[] = {R"({"games":[{"key":"a"}]})", R"({"games":"x"})", "not json"};
  for (const auto& text : damaged) {
    testing::TempDir dir;
    ForgottenGames store(dir.path());
    ASSERT_TRUE(write_file_atomic(store.file(), text).ok());
    EXPECT_TRUE(store.load().empty()) << text;
    EXPECT_TRUE(load_forgotten_game_keys(dir.path()).empty()) << text;
    ASSERT_TRUE(store.add("b", "B").ok()) << text;
    EXPECT_EQ(store.load(), (std::vector<ForgottenGame>{{"b", "B"}})) << text;
    // The copy is found by its prefix, and exactly one must hold the damaged text unchanged.
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("forgotten-games.json.unreadable-"))
        kept.push_back(*read_file(e.path()));
    EXPECT_EQ(kept, std::vector<std::string>{text}) << text;
  }
}

}  // namespace
}  // namespace pq::save_sync
