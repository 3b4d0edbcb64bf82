// The external-game mirror on a real cache and real folders, and the small
// shared operations around subjects: owned-game subjects from the cached
// list, the list ready for the web view, the scan's progress event and the
// open-session check.
#include <gtest/gtest.h>

#include <fstream>

#include "cache_db/owned_games.hpp"
#include "media_cache/media_cache.hpp"
#include "save_sync/subjects.hpp"
#include "support/library_records.hpp"
#include "support/recording_events.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;
using pq::testing::owned_entry;
using pq::testing::test_uuid;

class FakeSession : public cache_db::SessionAccount {
 public:
  Result<std::optional<std::string>> session_user_id() const override { return id; }
  std::optional<std::string> id;
};

void write_file(const fs::path& path, std::string_view body = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << body;
}

// ---------------------------------------------------------------------------
// Owned-game subjects

class OwnedSubjectTest : public ::testing::Test {
 protected:
  OwnedSubjectTest() {
    session.id = "acc";
    cache = cache_db::prepare_local_cache(dir.path(), "acc").value();
  }
  testing::TempDir dir;
  FakeSession session;
  cache_db::LocalCache cache;
};

TEST_F(OwnedSubjectTest, MatchesTheGameIdOrTheGamesOwnIdInLowerCase) {
  // Entry 1 names its game only through game.id; entry 2 has a separate
  // game_id; entry 3 shares entry 2's game id as its game.id, but comes later.
  auto a = owned_entry(1);
  a.game.id = parse_uuid("abcdef01-0000-4000-8001-00000000000a").value();
  auto b = owned_entry(2);
  b.game_id = test_uuid(7, 2);
  auto c = owned_entry(3);
  c.game.id = test_uuid(7, 2);
  ASSERT_TRUE(cache_db::replace_owned_games(cache, {a, b, c}).ok());
  const auto subject_of = [](int n) { return "pylora:" + test_uuid(0, n).to_string(); };

  struct Case {
    std::string game_id;
    std::optional<std::string> subject;
  };
  const std::string upper = [] {
    std::string s = "abcdef01-0000-4000-8001-00000000000a";
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  }();
  const Case cases[] = {
      {"abcdef01-0000-4000-8001-00000000000a", subject_of(1)},  // game.id, no game_id
      {test_uuid(1, 2).to_string(), subject_of(2)},             // game.id beside a game_id still matches
      {upper, std::nullopt},                                    // upper case finds nothing
      {test_uuid(0, 1).to_string(), std::nullopt},              // the owned id itself is not a game id
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(owned_game_subject(session, c.game_id, dir.path()), c.subject) << c.game_id;
  // The list is read newest first; whichever of entries 2 and 3 comes first
  // in it wins, and both name the shared id.
  auto list = cache_db::load_owned_games_list(cache).value();
  std::optional<std::string> first;
  for (const auto& item : list)
    if ((item.game_id && *item.game_id == test_uuid(7, 2)) || item.game.id == test_uuid(7, 2)) {
      first = "pylora:" + item.id.to_string();
      break;
    }
  ASSERT_TRUE(first);
  EXPECT_EQ(owned_game_subject(session, test_uuid(7, 2).to_string(), dir.path()), first);
}

TEST_F(OwnedSubjectTest, NoSignedInAccountOrNoListGivesNone) {
  ASSERT_TRUE(cache_db::replace_owned_games(cache, {owned_entry(1)}).ok());
  ASSERT_TRUE(owned_game_subject(session, test_uuid(1, 1).to_string(), dir.path()));
  session.id.reset();
  EXPECT_EQ(owned_game_subject(session, test_uuid(1, 1).to_string(), dir.path()), std::nullopt);

  session.id = "other-account";  // its cache holds no list
  EXPECT_EQ(owned_game_subject(session, test_uuid(1, 1).to_string(), dir.path()), std::nullopt);
}

TEST_F(OwnedSubjectTest, ViewListPointsImagesAtLocalCopiesAndKeepsTheRest) {
  auto a = owned_entry(1);
  auto b = owned_entry(2);
  b.game.icon.reset();
  ASSERT_TRUE(cache_db::replace_owned_games(cache, {a, b}).ok());
  // Only game 1's main image has a local copy.
  const fs::path local = media::media_file_path(cache.media_dir, a.game.main_image);
  write_file(local, "png");
  ASSERT_TRUE(media::register_media(cache, a.game.main_image, local, 3).ok());

  auto list = cached_owned_games_for_view(cache);
  ASSERT_EQ(list.size(), 2u);
  for (const auto& item : list) {
    if (item.id == a.id) {
      EXPECT_EQ(item.game.main_image, media::local_media_url(local.string()));
      EXPECT_EQ(item.game.icon, a.game.icon);  // no copy: the address stays
    } else {
      EXPECT_EQ(item.game.main_image, b.game.main_image);
      EXPECT_EQ(item.game.icon, std::nullopt);
    }
  }
}

TEST_F(OwnedSubjectTest, ViewListOfAnUnreadableCacheIsEmpty) {
  cache_db::LocalCache broken = cache;
  broken.db_path = dir / "no-such-folder" / "library.db";
  EXPECT_TRUE(cached_owned_games_for_view(broken).empty());
}

TEST(LibraryScanProgressEvent, CarriesTheArgumentsInItsKeyOrder) {
  pq::testing::RecordingEvents events;
  emit_library_scan_progress(events, "steam", 4, {{records::LibrarySource::Steam, 3}, {records::LibrarySource::Gog, 1}},
                             false);
  emit_library_scan_progress(events, "done", 0, {}, true);
  EXPECT_EQ(
      events.take(),
      (std::vector<std::string>{
          R"(library-scan-progress {"step":"steam","found":4,"sources":[{"source":"steam","count":3},{"source":"gog","count":1}],"done":false})",
          R"(library-scan-progress {"step":"done","found":0,"sources":[],"done":true})"}));
}

TEST(SessionExists, AnEntryOfThatIdWhoseGameIsExactlyTheGivenOne) {
  SessionTracker tracker;
  tracker.sessions["s1"] = TrackedSession{"game-a", "user", 10, false, true};
  tracker.sessions["s2"] = TrackedSession{"game-b", "user", 0, true, false};
  struct Case {
    std::string session, game;
    bool expected;
  };
  const Case cases[] = {
      {"s1", "game-a", true},  {"s1", "game-b", false}, {"s2", "game-b", true},
      {"s3", "game-a", false}, {"S1", "game-a", false}, {"s1", "GAME-A", false},
  };
  for (const auto& c : cases) EXPECT_EQ(session_exists(tracker, c.session, c.game), c.expected) << c.session;
}

}  // namespace
}  // namespace pq::save_sync
