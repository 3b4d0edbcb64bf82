// The library shows images from the account's media cache.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cache_db/db.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "fakes/fake_backend.hpp"
#include "library/library_media.hpp"
#include "library/media.hpp"
#include "media_cache/media_cache.hpp"
#include "support/library_records.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pq;

TEST(LibraryMedia, OwnedGamesShowTheirDownloadedCopies) {
  pq::testing::TempDir dir;
  rt::Runtime runtime;
  pq::testing::FakeBackend server;
  // Any address would download successfully, so the icon stays remote below only because it is
  // never fetched.
  server.set_default(pq::testing::FakeReply::text(200, "img"));
  auto cache = cache_db::prepare_local_cache(dir.path(), "account-a");
  ASSERT_TRUE(cache.ok()) << cache.error();
  const std::string fetched = server.origin() + "/cover.png", missing = server.origin() + "/icon.png";
  // Waits until the download is complete, so the copy is registered before the list is resolved.
  runtime.block_on(media::media_prefetch_task(*cache, {fetched}));

  std::vector<records::OwnedGameShort> list(1);
  list[0].game.main_image = fetched;
  list[0].game.icon = missing;
  library::CachedLibraryMedia media;
  library::resolve_owned_games_media(media, *cache, list);
  EXPECT_EQ(list[0].game.main_image,
            media::local_media_url(media::media_file_path(cache->media_dir, fetched).string()));
  // An address without a local copy is left as it is, so the image can still be loaded from its
  // server.
  EXPECT_EQ(list[0].game.icon, missing);
  // Local copies are never collected for download again.
  EXPECT_EQ(library::collect_library_media_urls(list), std::vector<std::string>{missing});
}

// A coroutine, so that prefetch_media is called from within the runtime. It returns once the work
// is started, not when it is done; media is held by reference and has to outlive that work.
rt::Task<void> start_prefetch(library::CachedLibraryMedia& media, cache_db::LocalCache cache,
                              std::vector<std::string> urls) {
  media.prefetch_media(cache, std::move(urls));
  co_return;
}

// Once the list's images are in and their folder has settled, the list is
// kept as the next serve from the cache answers it.
TEST(LibraryMedia, TheListIsKeptOnceItsImagesHaveSettled) {
  pq::testing::TempDir dir;
  rt::Runtime runtime;
  pq::testing::FakeBackend server;
  server.set_default(pq::testing::FakeReply::text(200, "img"));
  auto cache = cache_db::prepare_local_cache(dir.path(), "account-a").value();
  // The main images' copies are in already; the icons are downloaded.
  std::vector<records::OwnedGameShort> list;
  for (int n = 1; n <= 100; ++n) {
    list.push_back(pq::testing::owned_entry(n));
    const std::string& url = list.back().game.main_image;
    const auto file = media::media_file_path(cache.media_dir, url);
    std::ofstream(file) << "img";
    // The 3 is the size in bytes of the "img" written above.
    ASSERT_TRUE(media::register_media(cache, url, file, 3).ok());
    list.back().game.icon = server.origin() + "/icon" + std::to_string(n) + ".png";
  }
  // The list has to be stored before the prefetch starts, because the prefetch keeps what the
  // cache holds when it settles.
  ASSERT_TRUE(cache_db::replace_owned_games(cache, list).ok());
  library::CachedLibraryMedia media(std::make_shared<library::LibraryPrefetches>());
  runtime.block_on(start_prefetch(media, cache, library::collect_library_media_urls(list)));
  bool kept = false;
  // Polls every 100 ms for at most 300 rounds, about 30 seconds, since nothing signals the end of
  // the background work.
  for (int wait = 0; wait < 300 && !kept; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto conn = cache_db::open_cache_connection(cache).value();
    auto st = conn.prepare("SELECT count(*) FROM owned_game_served").value();
    // One row in the table means that the list has been kept.
    kept = *st.step() && st.int64(0) == 1;
  }
  ASSERT_TRUE(kept);
  auto images = media.image_texts(cache);
  auto answer = cache_db::owned_games_answer(cache, *images);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->games, 100u);
  // One address of each kind: a main image registered by hand and an icon that was downloaded.
  // Both have to appear as local addresses in the answer.
  for (const std::string* url : {&list[0].game.main_image, &*list[99].game.icon})
    EXPECT_NE(answer->text.find(media::local_media_url(media::media_file_path(cache.media_dir, *url).string())),
              std::string::npos)
        << *url;
}

// Of one cache's prefetches running side by side, the last to settle keeps
// the list; another cache's (another account's) count apart.
TEST(LibraryMedia, OnlyTheLastOfACachesPrefetchesToSettleKeepsTheList) {
  // The paths serve only as keys to tell the counts apart; no file is opened.
  library::LibraryPrefetches prefetches;
  const std::filesystem::path a = "/cache/a/library.db", b = "/cache/b/library.db";
  prefetches.started(a);
  prefetches.started(a);
  prefetches.started(b);
  // Two were started for a, so the first to settle leaves one running and gets false. The single
  // one of b is its last at once, whatever a still has running.
  EXPECT_FALSE(prefetches.settled(a));
  EXPECT_TRUE(prefetches.settled(b));
  EXPECT_TRUE(prefetches.settled(a));
  // With the count already at zero, settling again must neither report a last one nor go below
  // zero, or the next start would be miscounted.
  EXPECT_FALSE(prefetches.settled(a)) << "none running";
  prefetches.started(a);
  EXPECT_TRUE(prefetches.settled(a)) << "a count starts again once its last settled";
}

}  // namespace
