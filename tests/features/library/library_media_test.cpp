// The library shows images from the account's media cache.
#include <gtest/gtest.h>

#include "cache_db/db.hpp"
#include "fakes/fake_backend.hpp"
#include "library/library_media.hpp"
#include "library/media.hpp"
#include "media_cache/media_cache.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pq;

TEST(LibraryMedia, OwnedGamesShowTheirDownloadedCopies) {
  pq::testing::TempDir dir;
  rt::Runtime runtime;
  pq::testing::FakeBackend server;
  server.set_default(pq::testing::FakeReply::text(200, "img"));
  auto cache = cache_db::prepare_local_cache(dir.path(), "account-a");
  ASSERT_TRUE(cache.ok()) << cache.error();
  const std::string fetched = server.origin() + "/cover.png", missing = server.origin() + "/icon.png";
  runtime.block_on(media::media_prefetch_task(*cache, {fetched}));

  std::vector<records::OwnedGameShort> list(1);
  list[0].game.main_image = fetched;
  list[0].game.icon = missing;
  library::CachedLibraryMedia media;
  library::resolve_owned_games_media(media, *cache, list);
  EXPECT_EQ(list[0].game.main_image,
            media::local_media_url(media::media_file_path(cache->media_dir, fetched).string()));
  EXPECT_EQ(list[0].game.icon, missing);
  // Local copies are never collected for download again.
  EXPECT_EQ(library::collect_library_media_urls(list), std::vector<std::string>{missing});
}

}  // namespace
