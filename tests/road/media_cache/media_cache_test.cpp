/*
 * Tests the media cache from image address to local file: how files are named, which addresses are
 * collected from the records, how prefetching downloads and registers them, and how an address
 * resolves to the local copy. The fixture joins a temporary cache, a runtime that runs the
 * prefetch task to its end, and a fake server that counts requests. The bulk lookups are checked
 * against resolve_media_url called on each text alone, which serves as their reference. Redirects,
 * failed downloads and the separation of two accounts are covered at the end.
 */
#include "media_cache/media_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "assets/policy.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/log.hpp"
#include "fakes/fake_backend.hpp"
#include "json/writer.hpp"
#include "support/temp_dir.hpp"

namespace pq::media {
namespace {

namespace fs = std::filesystem;
using pq::testing::FakeBackend;
using pq::testing::FakeReply;

// A folder that cannot be opened gives an empty list instead of an exception. The names are sorted
// because a directory is iterated in no fixed order.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// For results whose order is not part of the check. Duplicates collapse here too, so a comparison
// through it does not show how often an address was collected.
std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// Members are destroyed in reverse order, so the temporary folder, declared first, outlives the
// runtime and the server that are used with it.
struct MediaCacheTest : ::testing::Test {
  pq::testing::TempDir dir;
  rt::Runtime runtime;
  FakeBackend server;
  LocalCache cache;

  void SetUp() override {
    auto prepared = cache_db::prepare_local_cache(dir.path(), "account-a");
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    cache = *prepared;
  }

  std::string url(const std::string& path) const { return server.origin() + path; }

  // Blocks until the whole task is done, so the lines after a call can check files, rows and
  // request counts without waiting.
  void prefetch(const LocalCache& c, std::vector<std::string> urls, FetchOptions options = {}) {
    runtime.block_on(media_prefetch_task(c, std::move(urls), options));
  }
  void prefetch(std::vector<std::string> urls, FetchOptions options = {}) { prefetch(cache, std::move(urls), options); }
  // Reads the registered path without looking at the file, unlike resolve_media_url. It tells "no
  // row" apart from "a row whose file is missing".
  std::optional<std::string> row_path(const LocalCache& c, const std::string& key) {
    auto conn = cache_db::open_cache_connection(c);
    auto st = conn->prepare("SELECT local_path FROM media_cache WHERE url_or_key = ?1");
    st->bind(1, key);
    if (!*st->step()) return std::nullopt;
    return st->text(0);
  }
};

// The query is cut first, then the ending is lowered and matched: "cover.PNG?w=300" becomes
// "cover.PNG" and gives png, while "x?name=y.png" becomes "x" and gives img. An ending needs its
// dot, so "png" alone gives img and ".png" gives png.
TEST(MediaNames, ExtensionComesFromTheAddressBeforeItsQuery) {
  struct Case {
    const char* address;
    const char* ext;
  } cases[] = {
      {"https://cdn.example/a/cover.PNG?w=300", "png"},
      {"https://cdn.example/a/cover.jpeg", "jpg"},
      {"https://cdn.example/a/cover.JPG?v=2", "jpg"},
      {"https://cdn.example/a/cover.webp", "webp"},
      {"https://cdn.example/a/anim.gif#frag", "img"},  // the fragment is not cut
      {"https://cdn.example/a/logo.svg", "img"},
      {"https://cdn.example/a/noext", "img"},
      {"https://cdn.example/a/x?name=y.png", "img"},
      {"png", "img"},
      {".png", "png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_extension(c.address), c.ext) << c.address;
    // The file name is the SHA-256 of the whole address followed by the extension, so the name can
    // be worked out from the address without a database.
    EXPECT_EQ(media_file_path("/m", c.address), fs::path("/m") / (sha256_hex(c.address) + "." + c.ext)) << c.address;
  }
  // The digest covers the query: two files for two queries.
  EXPECT_NE(media_file_path("/m", "https://x/a.png?v=1"), media_file_path("/m", "https://x/a.png?v=2"));
}

TEST(MediaNames, LocalAddressEncodesEveryByteOutsideTheUnreservedSet) {
  // Separators are encoded as well, so a path becomes a single segment after the host: ':' turns
  // into %3A and '\' into %5C. In the second path 'é' is two UTF-8 bytes and gives %C3%A9.
  EXPECT_EQ(local_media_url("C:\\Users\\u\\media\\ab.png"), "asset://localhost/C%3A%5CUsers%5Cu%5Cmedia%5Cab.png");
  EXPECT_EQ(local_media_url("/home/j d/é~_-.png"), "asset://localhost/%2Fhome%2Fj%20d%2F%C3%A9~_-.png");
}

TEST(MediaNames, OnlyTrimmedHttpAddressesAreCollected) {
  // The main image is padded, and is collected without its spaces and newline. The icon is left
  // out for its upper-case scheme, since the scheme is matched as written.
  records::Game game;
  game.main_image = "  https://cdn.example/main.png \n";
  game.icon = "HTTPS://cdn.example/icon.png";
  records::DLC shared, other;
  shared.main_image = "https://cdn.example/main.png";
  shared.icon = "asset://localhost/%2Fx.png";
  other.main_image = "ftp://cdn.example/d.png";
  other.icon = "http://cdn.example/d-icon.png";
  records::DLC blank;
  blank.main_image = "   ";
  game.dlc = std::vector<records::DLC>{shared, other, blank};
  // The shared DLC repeats the game's main image, and its asset address, the ftp address and the
  // blank text are dropped, so two addresses remain.
  EXPECT_EQ(as_set(collect_game_media(game)),
            (std::set<std::string>{"https://cdn.example/main.png", "http://cdn.example/d-icon.png"}));

  // The owned list takes each game's own images, not its DLC.
  records::OwnedGameShort owned;
  // The copied game still carries its DLC, so the http icon of that DLC would appear in the result
  // if the owned list looked into it.
  owned.game = game;
  owned.game.icon.reset();
  records::OwnedGameShort second;
  second.game.main_image = "file:///tmp/x.png";
  EXPECT_EQ(collect_owned_games_media({owned, second}), (std::vector<std::string>{"https://cdn.example/main.png"}));

  records::ListableDlcGame listable;
  listable.main_image = "https://cdn.example/g.png";
  records::ListableDlcEntry e1, e2;
  e1.main_image = "https://cdn.example/e.png";
  e2.main_image = "https://cdn.example/g.png";
  listable.owned_dlcs = {e1, e2};
  EXPECT_EQ(as_set(collect_listable_dlc_media({listable})),
            (std::set<std::string>{"https://cdn.example/g.png", "https://cdn.example/e.png"}));
}

// The cache's root is a regular file, so neither a database nor a media folder can exist below it,
// and every lookup in it fails.
TEST(MediaResolve, LocalTextsAndBrokenCachesPassThrough) {
  pq::testing::TempDir dir;
  std::ofstream(dir / "not-a-folder") << "x";
  LocalCache broken;
  broken.root_dir = dir / "not-a-folder";
  broken.db_path = broken.root_dir / "library.db";
  broken.media_dir = broken.root_dir / "media";
  for (std::string text : {"", "   ", "asset://localhost/%2Fa.png", "http://asset.localhost/a.png", "file:///tmp/a.png",
                           "https://cdn.example/a.png"})
    EXPECT_EQ(resolve_media_url(broken, text), text);
  // The lower-level lookup reports the failure that resolve_media_url hides by returning the text
  // unchanged.
  EXPECT_FALSE(lookup_media(broken, "https://cdn.example/a.png").ok());

  // A list, short or long enough to be read whole, passes through as well.
  for (int copies : {1, 40}) {
    // Five texts a round: 5 in the short list and 200 in the long one.
    std::vector<std::string> texts;
    for (int i = 0; i < copies; ++i)
      for (const char* text :
           {"", "   ", "asset://localhost/%2Fa.png", "file:///tmp/a.png", "https://cdn.example/a.png"})
        texts.emplace_back(text);
    std::vector<std::string> resolved = texts;
    // The list is resolved in place through these pointers, so the vector must not grow once they
    // are taken.
    std::vector<std::string*> refs;
    for (auto& t : resolved) refs.push_back(&t);
    resolve_media_urls(broken, refs);
    EXPECT_EQ(resolved, texts) << copies;
  }
}

// A list resolves exactly as each of its texts would alone, whether it is
// looked up row by row (a few texts) or read whole with the media folder (a
// long list), for every kind of registered file.
TEST_F(MediaCacheTest, ListResolvesAsEachTextAlone) {
  // The target for the links and for the copy registered outside the media folder. It lies beside
  // the media folder, so a listing of that folder does not contain it.
  const fs::path outside = dir / "elsewhere.png";
  std::ofstream(outside) << "img";
  // One way a registered copy can look on disk. make puts that state in place for an address and
  // returns the path to register, or nothing when the address is to stay without a row.
  struct Kind {
    const char* name;
    bool local;                                                           // resolves to the local copy
    std::function<std::optional<fs::path>(const std::string& url)> make;  // the registered file, if any
  };
  const Kind kinds[] = {
      {"file in the media folder", true,
       [&](const std::string& url) {
         const fs::path file = media_file_path(cache.media_dir, url);
         std::ofstream(file) << "img";
         return std::optional<fs::path>(file);
       }},
      {"file gone", false,
       [&](const std::string& url) { return std::optional<fs::path>(media_file_path(cache.media_dir, url)); }},
      {"folder in its place", false,
       [&](const std::string& url) {
         // Something exists under the expected name, but it is not a regular file, so a check for
         // mere existence would wrongly accept it.
         const fs::path file = media_file_path(cache.media_dir, url);
         fs::create_directory(file);
         return std::optional<fs::path>(file);
       }},
      {"link to a file", true,
       [&](const std::string& url) {
         const fs::path file = media_file_path(cache.media_dir, url);
         fs::create_symlink(outside, file);
         return std::optional<fs::path>(file);
       }},
      {"link to nothing", false,
       [&](const std::string& url) {
         const fs::path file = media_file_path(cache.media_dir, url);
         // The link itself is listed in the folder while its target is missing, so the answer has
         // to come from following the link.
         fs::create_symlink(dir / "nothing.png", file);
         return std::optional<fs::path>(file);
       }},
      {"file outside the media folder", true, [&](const std::string&) { return std::optional<fs::path>(outside); }},
      {"file in the media folder that other addresses name too", true,
       [&](const std::string&) {
         const fs::path file = cache.media_dir / "shared.png";
         std::ofstream(file) << "img";
         return std::optional<fs::path>(file);
       }},
      {"file in the media folder whose name is percent-encoded", true,
       [&](const std::string&) {
         // The space, the comma and the percent sign all have to be encoded in the local address,
         // so a bulk lookup that pasted the name in raw would differ from the single one.
         const fs::path file = cache.media_dir / "a name, 100%.png";
         std::ofstream(file) << "img";
         return std::optional<fs::path>(file);
       }},
      {"link to a file that other addresses name too", true,
       [&](const std::string&) {
         const fs::path file = cache.media_dir / "shared-link.png";
         // From the second address on, the link is already there and creating it fails. The error
         // is taken into ec and ignored, because the link that stands is the one wanted.
         std::error_code ec;
         fs::create_symlink(outside, file, ec);
         return std::optional<fs::path>(file);
       }},
      {"not registered", false, [](const std::string&) { return std::optional<fs::path>(); }},
  };
  // Never reset, so no address of the second round meets a row or a file that the first round made
  // for its own address.
  int serial = 0;
  // Ten kinds and four leading texts make 14 texts for one copy and 204 for twenty, a short list
  // and a long one.
  for (int copies : {1, 20}) {
    std::vector<std::string> texts{"", "  ", "asset://localhost/%2Fa.png", "file:///tmp/a.png"};
    std::vector<bool> local(texts.size(), false);
    for (int i = 0; i < copies; ++i)
      for (const Kind& kind : kinds) {
        const std::string url = "https://cdn.example/" + std::to_string(++serial) + ".png";
        if (auto file = kind.make(url)) {
          ASSERT_TRUE(register_media(cache, url, *file, 3).ok()) << kind.name;
        }
        texts.push_back(url);
        local.push_back(kind.local);
      }
    std::vector<std::string> resolved = texts;
    std::vector<std::string*> refs;
    for (auto& t : resolved) refs.push_back(&t);
    resolve_media_urls(cache, refs);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The first check compares the list with the single lookup. The second compares it with what
      // the kind should give, so a mistake that both lookups share still shows.
      EXPECT_EQ(resolved[i], resolve_media_url(cache, texts[i])) << copies << " " << texts[i];
      EXPECT_EQ(resolved[i] != texts[i], local[i]) << copies << " " << texts[i];
    }
    // Told each text's registered copy, the copies' check shows what the
    // lookup shows, with the folder listed (a long list) or each file
    // looked at (a few texts); a text shown as it is stays so whatever path
    // it is told.
    for (const std::size_t lookups : {std::size_t{1}, texts.size() * 4}) {
      // The second argument announces how many lookups will follow. One keeps to looking at each
      // file, and four times the number of texts is 56 or 816 here.
      RegisteredCopies registered(cache, lookups);
      registered.ready();
      for (const auto& text : texts) {
        // An address without a row is told the media folder's own path. That path exists but is a
        // folder, so nothing may be shown for it.
        const auto path = row_path(cache, text);
        // The text already in the output must survive: a copy is appended after it, and when there
        // is none the output stays exactly "kept".
        std::string shown = "kept";
        const bool answered = registered.append_shown(text, path.value_or(cache.media_dir.string()), shown);
        std::string expected = "kept";
        if (resolve_media_url(cache, text) != text) pq::json::append_quoted(expected, resolve_media_url(cache, text));
        EXPECT_EQ(shown, expected) << lookups << " " << text;
        EXPECT_EQ(answered, expected != "kept") << lookups << " " << text;
      }
    }
  }
}

// A long list's copies are checked against the folder's listing, which a
// later check takes again while the folder's names stay as they were: every
// change of them since (a copy's file removed, made a folder, or added) is
// seen at the next check, as the lookup sees it.
TEST_F(MediaCacheTest, CopiesCheckedAgainstAKeptListingSeeEveryChangeOfTheFolder) {
  // Eighty registered copies, of which number 3 has a row but no file yet. Its file is the one
  // added later, so the row stands before the file does.
  std::vector<std::string> urls;
  for (int i = 0; i < 80; ++i) {
    urls.push_back("https://cdn.example/kept" + std::to_string(i) + ".png");
    const fs::path file = media_file_path(cache.media_dir, urls.back());
    if (i != 3) std::ofstream(file) << "img";
    ASSERT_TRUE(register_media(cache, urls.back(), file, 3).ok());
  }
  // The folder quiet for a while, as between two serves of the library.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  auto check = [&](const std::string& step) {
    // Two rounds with a fresh RegisteredCopies each: the second one can meet a listing that the
    // first one took, and must give the same answers.
    for (int round = 0; round < 2; ++round) {
      RegisteredCopies registered(cache, urls.size() * 2);
      registered.ready();
      for (const auto& url : urls) {
        std::string shown;
        // The path is told for every address, even where no file stands, so the answer depends on
        // what the folder holds at that moment.
        const bool answered = registered.append_shown(url, media_file_path(cache.media_dir, url).string(), shown);
        std::string expected;
        if (resolve_media_url(cache, url) != url) pq::json::append_quoted(expected, resolve_media_url(cache, url));
        EXPECT_EQ(shown, expected) << step << " " << round << " " << url;
        EXPECT_EQ(answered, !expected.empty()) << step << " " << round << " " << url;
      }
    }
  };
  check("as made");
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"a copy's file removed", [&] { fs::remove(media_file_path(cache.media_dir, urls[1])); }},
      {"a copy's file made a folder",
       [&] {
         fs::remove(media_file_path(cache.media_dir, urls[2]));
         fs::create_directory(media_file_path(cache.media_dir, urls[2]));
       }},
      {"a copy's file added", [&] { std::ofstream(media_file_path(cache.media_dir, urls[3])) << "img"; }},
  };
  // The changes add up: after the last step number 1 is gone, number 2 is a folder and number 3 is
  // a file, and all eighty are compared after each step.
  for (const auto& [step, change] : changes) {
    change();
    check(step);
  }
}

// Only a lookup that read its whole table says it may be asked from several
// threads at once, and it then answers each text as the text alone resolves;
// one that looks up row by row, or whose cache cannot be read, never says so.
TEST_F(MediaCacheTest, OnlyALookupReadWholeAnswersFromSeveralThreads) {
  // Only the even addresses get a file and a row, so 100 of the 200 resolve to a local copy and
  // their neighbours do not.
  std::vector<std::string> urls;
  for (int i = 0; i < 200; ++i) {
    urls.push_back("https://cdn.example/t" + std::to_string(i) + ".png");
    if (i % 2 != 0) continue;
    const fs::path file = media_file_path(cache.media_dir, urls.back());
    std::ofstream(file) << "img";
    ASSERT_TRUE(register_media(cache, urls.back(), file, 3).ok());
  }
  std::ofstream(dir / "not-a-folder") << "x";
  LocalCache broken;
  broken.root_dir = dir / "not-a-folder";
  broken.db_path = broken.root_dir / "library.db";
  broken.media_dir = broken.root_dir / "media";
  // An announced count of one makes it look up row by row. The broken cache is given the full
  // count, so there the refusal comes from the failed read and not from the size.
  EXPECT_FALSE(MediaLookup(cache, 1).ready_for_threads());
  EXPECT_FALSE(MediaLookup(broken, urls.size()).ready_for_threads());

  MediaLookup whole(cache, urls.size());
  ASSERT_TRUE(whole.ready_for_threads());
  // Sized before the threads start, so that no thread makes the vector grow while another writes
  // into it.
  std::vector<std::string> shown(urls.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread takes every fourth address from its own start (thread 1 takes 1, 5, 9 and so
      // on), so no two threads write the same element. When append_shown answers false the text
      // itself is put in.
      for (std::size_t i = t; i < urls.size(); i += 4)
        if (!whole.append_shown(urls[i], shown[i])) shown[i] = urls[i];
    });
  // All writes must be finished before the results are read below.
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < urls.size(); ++i) {
    EXPECT_EQ(shown[i], resolve_media_url(cache, urls[i])) << urls[i];
    EXPECT_EQ(shown[i] != urls[i], i % 2 == 0) << urls[i];
  }
  // The whole lookup also gives each local copy's address written as a JSON
  // string, and nothing for the texts shown as they are; one that looks up
  // row by row gives none.
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const auto quoted = whole.quoted_shown(urls[i]);
    if (i % 2 != 0) {
      EXPECT_FALSE(quoted) << urls[i];
      continue;
    }
    std::string expected;
    pq::json::append_quoted(expected, resolve_media_url(cache, urls[i]));
    ASSERT_TRUE(quoted) << urls[i];
    EXPECT_EQ(*quoted, expected);
  }
  MediaLookup by_rows(cache, 1);
  // This address has a registered copy, so the empty answer comes from the way of looking up and
  // not from a missing file.
  EXPECT_FALSE(by_rows.quoted_shown(urls[0]));
}

TEST_F(MediaCacheTest, DownloadsOnceAndServesTheFileFromDisk) {
  // The length of 13 is passed because the body holds a zero byte, where a plain C string would
  // end: eight signature bytes, the zero and "body".
  server.route("GET", "/img/cover.PNG", FakeReply::text(200, std::string("\x89PNG\r\n\x1a\n\0body", 13), "image/png"));
  const std::string address = url("/img/cover.PNG?size=big");

  EXPECT_EQ(resolve_media_url(cache, address), address);  // not there yet
  prefetch({address});
  const fs::path file = media_file_path(cache.media_dir, address);
  EXPECT_EQ(file.extension(), ".png");
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(*read_file(file), std::string("\x89PNG\r\n\x1a\n\0body", 13));
  // The finished file is the only entry, so the download left nothing temporary beside it.
  EXPECT_EQ(files_in(cache.media_dir), (std::vector<std::string>{file.filename().string()}));

  const std::string local = resolve_media_url(cache, address);
  EXPECT_EQ(local, local_media_url(file.string()));
  // The webview's asset handler decodes the request path (everything after
  // the host) and admits it by its scope; the database beside it stays out of reach.
  auto served = percent_decode(std::string_view(local).substr(kAssetOrigin.size() - 1));
  ASSERT_TRUE(served);
  // The cut keeps the slash that ends the origin, and the file's own path follows it decoded. For
  // an absolute path such as /tmp/x.png the result therefore starts with two slashes.
  EXPECT_EQ(*served, "/" + file.string());
  EXPECT_TRUE(assets::asset_scope_allows(dir.path(), *served));
  EXPECT_FALSE(assets::asset_scope_allows(dir.path(), cache.db_path.string()));

  // A second run finds the row and sends nothing.
  prefetch({address});
  EXPECT_EQ(server.request_count(), 1u);

  // A padded value was collected trimmed, but resolves only as given.
  EXPECT_EQ(resolve_media_url(cache, " " + address), " " + address);

  // The file vanished: the address resolves to itself and is fetched again.
  fs::remove(file);
  // A row alone is not enough: the file is looked at on each resolve, so a copy that was deleted
  // is not shown.
  EXPECT_EQ(resolve_media_url(cache, address), address);
  prefetch({address});
  // The missing file costs exactly one more request, and the address then resolves to the same
  // local copy as before.
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(resolve_media_url(cache, address), local);
}

// The file is put where the address would store it, with no row. The prefetch must notice it, ask
// the server for nothing and add the row with the size found on disk, five bytes for "12345".
TEST_F(MediaCacheTest, FileAlreadyInPlaceIsRegisteredWithoutARequest) {
  const std::string address = url("/lost-row.gif");
  const fs::path file = media_file_path(cache.media_dir, address);
  ASSERT_TRUE(write_file_atomic(file, "12345").ok());
  prefetch({address});
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(row_path(cache, address), file.string());
  auto conn = cache_db::open_cache_connection(cache);
  auto st = conn->prepare("SELECT bytes FROM media_cache WHERE url_or_key = ?1");
  st->bind(1, address);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->int64(0), 5);
}

TEST_F(MediaCacheTest, FailedDownloadsLeaveNoFileNoRowAndDoNotStopTheList) {
  // The log gets a folder of its own, so its file does not mix with the cache that is being
  // checked.
  pq::testing::TempDir logs;
  log::Config lc;
  lc.to_stdout = false;
  lc.folder = logs.path();
  log::init(lc);

  FetchOptions options;
  // The cap lies between the bodies used here: 5000 bytes are refused, while the 800-byte bodies
  // fail only because they are cut or stall.
  options.limits.max_body_bytes = 1000;
  // Ends the two stalled transfers after about a second, so the test does not sit out a longer
  // default.
  options.limits.low_speed_time = std::chrono::seconds(1);
  server.route("GET", "/missing.png", FakeReply::text(404, "no"));
  server.route("GET", "/proxy.png", FakeReply::text(407, "no"));
  server.route("GET", "/odd.png", FakeReply::text(599, "no"));
  server.route("GET", "/huge.png", FakeReply::text(200, std::string(5000, 'x')));
  server.route("GET", "/stall.png", FakeReply::hang());
  // The head announces 800 bytes and the connection closes after 100, so the part received must
  // not be kept as a file.
  FakeReply cut = FakeReply::text(200, std::string(800, 'y'));
  cut.action = FakeReply::Action::CloseMidBody;
  cut.cut_after = 100;
  server.route("GET", "/cut.png", cut);
  FakeReply stall_body = FakeReply::text(200, std::string(800, 'z'));
  stall_body.action = FakeReply::Action::HangAfterHead;
  server.route("GET", "/stall-body.png", stall_body);
  server.route("GET", "/ok.png", FakeReply::text(200, "fine"));
  // An empty body with status 200 is a finished download and gets both a file and a row.
  server.route("GET", "/empty.png", FakeReply::text(200, ""));

  const std::vector<std::string> failing = {
      url("/missing.png"),
      url("/proxy.png"),
      url("/odd.png"),
      url("/huge.png"),
      url("/stall.png"),
      url("/cut.png"),
      url("/stall-body.png"),
      "http://cdn.example.com/plain.png",  // plain http leaves the machine: refused
      "https://127.0.0.1:" + std::to_string(pq::testing::unused_loopback_port()) + "/refused.png",
  };
  // One good address is placed third, after two failures, and the other comes last, behind every
  // failing one. Both can only arrive if no failure ends the list.
  std::vector<std::string> all = failing;
  all.insert(all.begin() + 2, url("/ok.png"));
  all.push_back(url("/empty.png"));
  prefetch(all, options);

  for (const auto& address : failing) {
    EXPECT_FALSE(fs::exists(media_file_path(cache.media_dir, address))) << address;
    EXPECT_FALSE(row_path(cache, address)) << address;
  }
  EXPECT_EQ(*read_file(media_file_path(cache.media_dir, url("/ok.png"))), "fine");
  EXPECT_EQ(*read_file(media_file_path(cache.media_dir, url("/empty.png"))), "");
  EXPECT_TRUE(row_path(cache, url("/empty.png")));
  // Only the two finished files; no temporary leftovers.
  EXPECT_EQ(files_in(cache.media_dir).size(), 2u);

  // The log is closed before it is read, so the messages of the failed downloads are in the file.
  log::shutdown();
  auto text = read_file(logs / "pylora.log");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("[ERROR][pylora_quenfel_desktop_lib::cache_db::media] library media download HTTP 404 "
                       "Not Found for " +
                       url("/missing.png")),
            std::string::npos)
      << *text;
  // Every status is written with the API client's reason phrases.
  EXPECT_NE(text->find("library media download HTTP 407 Proxy Authentication Required for " + url("/proxy.png")),
            std::string::npos);
  EXPECT_NE(text->find("library media download HTTP 599 <unknown status code> for " + url("/odd.png")),
            std::string::npos);
  // A failure while the body arrives is worded differently from one that stops the request itself,
  // such as the refused plain http address below.
  EXPECT_NE(text->find("library media download body failed for " + url("/huge.png")), std::string::npos);
  EXPECT_NE(text->find("library media download failed for http://cdn.example.com/plain.png"), std::string::npos);

  // A failed address has no row, so a later task tries it again.
  server.route("GET", "/missing.png", FakeReply::text(200, "now"));
  prefetch({url("/missing.png")});
  EXPECT_EQ(*read_file(media_file_path(cache.media_dir, url("/missing.png"))), "now");
}

TEST_F(MediaCacheTest, RedirectsAreFollowedAFewTimes) {
  server.route("GET", "/moved.png", FakeReply::text(302, "").with_header("Location", "/real/cover.png"));
  server.route("GET", "/real/cover.png", FakeReply::text(200, "cover"));
  server.route("GET", "/loop.png", FakeReply::text(301, "").with_header("Location", "/loop.png"));
  FetchOptions options;
  // Counts the redirects followed after the first request, so a loop ends after 1 + 3 = 4
  // requests.
  options.max_redirects = 3;
  options.loopback_redirects = true;  // the test server lives on loopback
  prefetch({url("/moved.png"), url("/loop.png")}, options);
  // The file is kept under the address that was asked for.
  EXPECT_EQ(*read_file(media_file_path(cache.media_dir, url("/moved.png"))), "cover");
  EXPECT_FALSE(fs::exists(media_file_path(cache.media_dir, url("/loop.png"))));
  // Two requests for the moved image, its address and its target, and four for the loop.
  EXPECT_EQ(server.request_count(), 2u + 4u);
}

TEST(MediaRedirects, OnlyHttpsToPublicAddressesIsFollowed) {
  struct Case {
    const char* target;
    bool followed;
  };
  const Case cases[] = {
      {"https://cdn.example.com/a.png", true},
      {"https://93.184.216.34/a.png", true},
      {"https://[2606:4700::1111]/a.png", true},
      {"http://cdn.example.com/a.png", false},
      {"http://127.0.0.1:8080/a.png", false},
      {"ftp://cdn.example.com/a.png", false},
      {"https://127.0.0.1/a.png", false},
      {"https://2130706433/a.png", false},  // 127.0.0.1 written as one number
      {"https://0x7f.1/a.png", false},
      {"https://localhost:9000/a.png", false},
      {"https://admin.LOCALHOST./a.png", false},
      {"https://10.0.0.8/a.png", false},
      {"https://192.168.1.1/a.png", false},
      {"https://169.254.169.254/latest/meta-data", false},
      {"https://[::1]/a.png", false},
      {"https://[fd00::5]/a.png", false},
      {"https://[::ffff:127.0.0.1]/a.png", false},
  };
  for (const auto& c : cases) {
    auto target = url::Url::parse(c.target);
    ASSERT_TRUE(target) << c.target;
    // refuse_redirect returns a reason or nothing, hence the negation. The default options are
    // used, which leave loopback redirects off.
    EXPECT_EQ(!refuse_redirect(*target, FetchOptions{}).has_value(), c.followed) << c.target;
  }
}

TEST_F(MediaCacheTest, RedirectsToThisMachineAreNotFollowed) {
  pq::testing::TempDir logs;
  log::Config lc;
  lc.to_stdout = false;
  lc.folder = logs.path();
  log::init(lc);
  // The targets name the fake server's real port, so a redirect that was followed with plain http
  // would reach it and be counted.
  const std::string port = std::to_string(server.port());
  const std::vector<std::string> targets = {
      "/inside.png",  // plain http on loopback, relative
      "http://127.0.0.1:" + port + "/inside.png",
      "https://127.0.0.1:" + port + "/inside.png",
      "https://localhost:" + port + "/inside.png",
      "https://[::1]:" + port + "/inside.png",
      "//127.0.0.1:" + port + "/inside.png",  // takes the scheme of the image address
  };
  std::vector<std::string> images;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::string path = "/r" + std::to_string(i) + ".png";
    server.route("GET", path, FakeReply::text(302, "").with_header("Location", targets[i]));
    images.push_back(url(path));
  }
  server.route("GET", "/inside.png", FakeReply::text(200, "local secret"));
  // Run with the default options. The image addresses are themselves plain http on loopback and
  // are still fetched; it is the step to the redirect's target that is refused.
  prefetch(images);
  for (const auto& image : images) EXPECT_FALSE(fs::exists(media_file_path(cache.media_dir, image))) << image;
  // Only the image addresses themselves were asked for.
  EXPECT_EQ(server.request_count(), images.size());
  log::shutdown();
  auto text = read_file(logs / "pylora.log");
  ASSERT_TRUE(text);
  // The relative target is resolved against the image address before it is judged, so the log
  // names it in full. It fails on both scheme and address, and the scheme is the reason given.
  EXPECT_NE(text->find("library media download failed for " + images[0] + ": redirect to http://127.0.0.1:" + port +
                       "/inside.png refused: not https"),
            std::string::npos)
      << *text;
  // This target is https, so it passes the scheme check and is refused for its host.
  EXPECT_NE(text->find("library media download failed for " + images[3] + ": redirect to https://localhost:" + port +
                       "/inside.png refused: not a public address"),
            std::string::npos)
      << *text;
}

TEST_F(MediaCacheTest, TwoAccountsKeepSeparateMedia) {
  // Any path gets the same reply, so only the request count tells whether the second account
  // downloaded for itself.
  server.set_default(FakeReply::text(200, "shared image"));
  std::optional<std::string> session;
  session = "account-a";
  auto a = cache_db::open_local_cache_db(session, dir.path());
  session = "account-b";
  auto b = cache_db::open_local_cache_db(session, dir.path());
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_NE(a->media_dir, b->media_dir);

  const std::string address = url("/cover.png");
  prefetch(*a, {address});
  EXPECT_TRUE(resolve_media_url(*a, address).starts_with(kAssetOrigin));
  // The other account has neither row nor file for an address that the first one already holds, so
  // it still shows the original address.
  EXPECT_EQ(resolve_media_url(*b, address), address);
  EXPECT_TRUE(files_in(b->media_dir).empty());

  prefetch(*b, {address});
  // The second account sends a request of its own instead of taking over the first one's file.
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(row_path(*b, address), media_file_path(b->media_dir, address).string());
  EXPECT_NE(resolve_media_url(*a, address), resolve_media_url(*b, address));
}

}  // namespace
}  // namespace pq::media
