/*
 * Checks a JSON key-value store kept in a file. Changes stay in memory and are written together
 * after a delay, at once by save(), or when the store closes. A file that cannot be read as an
 * object is moved aside under a new name, and only a few such copies are kept. The tests compare
 * the exact bytes on disk, in temporary folders of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "core/fs.hpp"
#include "framework/store.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pq;

fw::JsonValue text(std::string s) { return fw::JsonValue(std::move(s)); }

// Polls for up to 500 times 10 ms, about five seconds. On a timeout it returns what the file holds
// at that moment, so the failing comparison shows it, or nullopt if it cannot be read.
std::optional<std::string> wait_for_file(const std::filesystem::path& p, const std::string& want) {
  for (int i = 0; i < 500; ++i) {
    auto content = read_file(p);
    if (content && *content == want) return *content;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto content = read_file(p);
  return content ? std::optional<std::string>(*content) : std::nullopt;
}

TEST(Store, SavesChangesTogetherAfterTheDelay) {
  pq::testing::TempDir dir;
  rt::Runtime runtime;
  auto path = dir / "prefs.json";
  auto store = fw::Store::open(path, runtime);
  store->set("b", text("2"));
  store->set("a", fw::JsonValue(true));
  store->set("c", text("x"));
  EXPECT_TRUE(store->remove("c"));
  EXPECT_FALSE(store->remove("c"));
  // Nothing is written before the delay has passed.
  EXPECT_FALSE(std::filesystem::exists(path));
  // Keys are written in sorted order, although "b" was set first, and the removed "c" leaves no
  // trace.
  EXPECT_EQ(wait_for_file(path, R"({"a":true,"b":"2"})"), R"({"a":true,"b":"2"})");
  // A change after the first write has to schedule a write of its own.
  store->set("a", fw::JsonValue(false));
  EXPECT_EQ(wait_for_file(path, R"({"a":false,"b":"2"})"), R"({"a":false,"b":"2"})");

  auto reopened = fw::Store::open(path, runtime);
  ASSERT_TRUE(reopened->get("b"));
  EXPECT_EQ(reopened->get("b")->as_string(), "2");
}

// A change saved at once leaves no delayed write behind: one that ran later
// would put this store's older values over what was saved since.
TEST(Store, AChangeSavedAtOnceIsNotWrittenAgainLater) {
  pq::testing::TempDir dir;
  rt::Runtime runtime;
  auto path = dir / "list.json";
  auto first = fw::Store::open(path, runtime);
  first->set("a", text("1"));
  ASSERT_TRUE(first->save());
  {
    // Another writer of the file (a second open, another process) saves
    // after it and is gone.
    auto second = fw::Store::open(path, runtime);
    second->set("b", text("2"));
    ASSERT_TRUE(second->save());
  }
  // Past the delay, with the first store still open: the file keeps both.
  std::this_thread::sleep_for(fw::Store::kSaveDelay * 4);
  // The first store knows only "a", so a late write of its own would have left {"a":"1"} and lost
  // "b".
  auto content = read_file(path);
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, R"({"a":"1","b":"2"})");
}

TEST(Store, PendingChangeIsSavedWhenTheStoreCloses) {
  pq::testing::TempDir dir;
  rt::Runtime runtime;
  auto path = dir / "sub" / "state.json";
  {
    // Leaving the block drops the store before the delay is waited for, so the write has to come
    // from closing it. It also has to create the missing folder "sub".
    auto store = fw::Store::open(path, runtime);
    store->set("k", fw::JsonValue(7));
  }
  auto content = read_file(path);
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, R"({"k":7})");
}

TEST(Store, UnreadableFileIsKeptAsideNotOverwritten) {
  pq::testing::TempDir dir;
  rt::Runtime runtime;
  // Three ways to be unreadable: JSON that is cut off, valid JSON that is not an object, and bytes
  // that are not UTF-8.
  for (const char* bad : {"{\"a\": 1,", "[1,2]", "\xff\xfe"}) {
    auto path = dir / "broken.json";
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before the store opens it.
    std::ofstream(path) << bad;
    auto store = fw::Store::open(path, runtime);
    EXPECT_TRUE(store->entries().empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (e.path().filename().string().starts_with("broken.json.unreadable-")) {
        ++kept;
        EXPECT_EQ(*read_file(e.path()), bad);
        // Removed so that the next round again counts exactly one copy.
        std::filesystem::remove(e.path());
      }
    }
    EXPECT_EQ(kept, 1) << bad;
  }
}

TEST(Store, OnlyTheNewestThreeUnreadableCopiesStay) {
  pq::testing::TempDir dir;
  rt::Runtime runtime;
  auto path = dir / "broken.json";
  for (int i = 0; i < 5; ++i) {
    std::ofstream(path) << "{\"take\": " << i;
    // Opening moves the file aside, which lets the next round write a fresh one under the same
    // name.
    fw::Store::open(path, runtime);
  }
  std::vector<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("broken.json.unreadable-")) kept.push_back(*read_file(e.path()));
  // A directory is listed in no particular order. Of takes 0 to 4 the two oldest, 0 and 1, have to
  // be gone.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"{\"take\": 2", "{\"take\": 3", "{\"take\": 4"}));
}

}  // namespace
