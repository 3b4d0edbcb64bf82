// The list of installed game folders from the cache's owned games, external
// mirror, forgotten keys and save rows, over real folders.
#include <gtest/gtest.h>

#include "api/feature_context.hpp"
#include "cache_db/db.hpp"
#include "core/clock.hpp"
#include "core/uuid.hpp"
#include "fakes/scripted_session.hpp"
#include "features/game_folders/tree.hpp"
#include "json/codec.hpp"
#include "library/media.hpp"
#include "library/owned_library.hpp"
#include "local_storage/folders.hpp"
#include "local_storage/state.hpp"
#include "runtime/runtime.hpp"

namespace pq::local_storage {
namespace {

namespace fs = std::filesystem;
using records::LibrarySource;
using testing::Tree;

constexpr const char* kOwnedA = "11111111-1111-4111-8111-111111111111";
constexpr const char* kGameA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr const char* kOwnedB = "22222222-2222-4222-8222-222222222222";
constexpr const char* kGameB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
// B's owned game carries this id in game_id, while its game record says kGameB. Keeping the two
// apart shows which one picks the folder and the listed id.
constexpr const char* kServerGameB = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

// Both ids must be valid UUID text, because the parsed results are dereferenced unchecked. The
// title takes the first character of the id, so kOwnedA gives "Title 1". game_id is left at its
// default, which makes the game record's id decide unless a test sets it.
records::OwnedGameShort owned(const char* id, const char* game, bool installed, std::string main_image,
                              std::optional<std::string> icon) {
  records::OwnedGameShort o;
  o.id = *parse_uuid(id);
  o.installed = installed;
  o.game.id = *parse_uuid(game);
  o.game.title = std::string("Title ") + id[0];
  o.game.main_image = std::move(main_image);
  o.game.icon = std::move(icon);
  o.last_played = "2026-01-01T00:00:00Z";
  return o;
}

// The text must parse as a mirror entry, since the result is dereferenced without a check.
records::MirrorEntry mirror(const std::string& json) { return *json::from_text<records::MirrorEntry>(json); }

// Each test gets its own tree and empty sources, fills them, then calls run(). library() only
// builds the path; a game's folder exists once the test makes it through tree.
struct GatherFolders : ::testing::Test {
  Tree tree;
  FolderSources sources;
  fs::path library() { return tree / "library"; }
  std::vector<GameFolder> run() {
    return game_folders_from(sources, library(), [](std::string_view url) { return "resolved:" + std::string(url); });
  }
};

TEST_F(GatherFolders, OwnedGamesNeedTheInstalledFlagAnExistingFolderAndNoForgetting) {
  // No folder is made for kGameB, so the second game can only be listed if its game_id is used for
  // the path.
  tree.folder(std::string("library/") + kGameA);
  tree.folder(std::string("library/") + kServerGameB);  // game_id points here
  sources.owned.push_back(owned(kOwnedA, kGameA, true, "main.png", "icon.png"));
  auto b = owned(kOwnedB, kGameB, true, "", "icon.png");
  b.game_id = *parse_uuid(kServerGameB);
  sources.owned.push_back(b);
  sources.owned.push_back(owned("33333333-3333-4333-8333-333333333333", "dddddddd-dddd-4ddd-8ddd-dddddddddddd", true,
                                "m", std::nullopt));  // folder deleted
  // This one shares kGameA's existing folder, so the cleared installed flag is the only thing that
  // can keep it out.
  sources.owned.push_back(owned("44444444-4444-4444-8444-444444444444", kGameA, false, "m", std::nullopt));

  auto folders = run();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].key, std::string("pylora:") + kOwnedA);
  EXPECT_EQ(folders[0].size_key, folders[0].key);
  EXPECT_EQ(folders[0].install_path, library() / kGameA);
  // The cover of an owned game comes back without the "resolved:" mark, so it is handed on as
  // stored.
  EXPECT_EQ(folders[0].cover_url, "main.png");
  EXPECT_EQ(folders[0].game_id, kGameA);
  EXPECT_EQ(folders[0].owned_game_id, kOwnedA);
  EXPECT_EQ(folders[0].source, LibrarySource::Pylora);
  EXPECT_TRUE(folders[0].folders.empty());
  EXPECT_EQ(folders[0].manifest_size, std::nullopt);
  // The game's own id wins over the game record's; the icon stands in for an empty main image.
  EXPECT_EQ(folders[1].game_id, kServerGameB);
  EXPECT_EQ(folders[1].install_path, library() / kServerGameB);
  EXPECT_EQ(folders[1].cover_url, "icon.png");

  // Forgetting compares the whole key.
  sources.forgotten = {std::string("pylora:") + kOwnedA, std::string("PYLORA:") + kOwnedB};
  // Only A's key matches letter for letter. B's forgotten key differs in the case of its prefix,
  // so B stays.
  folders = run();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].owned_game_id, kOwnedB);

  // Without a library folder no owned game is listed.
  EXPECT_TRUE(game_folders_from(sources, std::nullopt, {}).empty());
}

TEST_F(GatherFolders, ExternalGamesFollowTheMirror) {
  const std::string steam = (tree.folder("steam/common/Half")).string();
  const std::string epic = (tree.folder("epic/Fort")).string();
  const std::string emu = (tree.folder("roms")).string();
  // Five entries, of which two may be listed. The emulator entry is left out although its folder
  // exists, the third has no folder on disk, and the fourth is not installed here although it
  // points at a real folder.
  sources.mirror = {
      mirror(R"({"key":"epic:fort","source":"epic","installed_here":true,"install_path":")" + epic +
             R"(","title":"Fort","external_id":"fort","declared_size":4096,"save_path":"/saves/Fort"})"),
      mirror(R"({"key":"emulator:x","source":"emulator","installed_here":true,"install_path":")" + emu + R"("})"),
      mirror(R"({"key":"gog:gone","source":"gog","installed_here":true,"install_path":"/no/such/folder"})"),
      mirror(R"({"key":"itch:off","source":"itch","installed_here":false,"install_path":")" + epic + R"("})"),
      mirror(R"({"key":"steam:70","source":"steam","installed_here":true,"install_path":")" + steam +
             R"(","title":"Half","external_id":"70","save_path":"/Saves/b","remote":{"id":"srv-70",)"
             R"("cover_url":"remote.png","last_played_at":"2026-02-02T00:00:00Z"}})"),
  };
  cache_db::SaveSyncRow row;
  // The subject joins a save row to an entry: "external:" followed by the id in the entry's remote
  // record, here srv-70.
  row.subject = "external:srv-70";
  row.save_path = "/saves/B";  // a letter-case repeat of the entry's own
  row.state_path = "/saves/a";
  sources.save_rows = {row};

  auto folders = run();
  ASSERT_EQ(folders.size(), 2u);
  const GameFolder& fort = folders[0];
  // With no remote record the key is built from the mirror's own key. size_key is that mirror key
  // without the "external:" prefix.
  EXPECT_EQ(fort.key, "external:epic:fort");
  EXPECT_EQ(fort.size_key, "epic:fort");
  EXPECT_EQ(fort.title, "Fort");
  EXPECT_EQ(fort.manifest_size, 4096u);
  EXPECT_EQ(fort.external_id, "fort");
  EXPECT_EQ(fort.folders, std::vector<fs::path>{"/saves/Fort"});
  // Cover and last played time come from the remote record, so an entry without one has neither.
  EXPECT_EQ(fort.cover_url, std::nullopt);
  EXPECT_EQ(fort.last_played, std::nullopt);
  EXPECT_EQ(fort.source, LibrarySource::Epic);

  const GameFolder& half = folders[1];
  // A remote record changes the key to its id, but size_key still follows the mirror key, so the
  // two can't be derived from each other.
  EXPECT_EQ(half.key, "external:srv-70");
  EXPECT_EQ(half.size_key, "steam:70");
  EXPECT_EQ(half.cover_url, "resolved:remote.png");
  EXPECT_EQ(half.last_played, "2026-02-02T00:00:00Z");
  // The install folder is never among the save folders.
  EXPECT_EQ(half.folders, (std::vector<fs::path>{"/saves/a", "/Saves/b"}));

  // Forgetting works on the listed key, the one with the server id, and not on the mirror key
  // steam:70.
  sources.forgotten = {"external:srv-70"};
  folders = run();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].key, "external:epic:fort");
}

TEST(ExternalGameFolders, TheEntrysOwnAndItsSubjectsRowSortedOnce) {
  auto row = [](std::string subject, std::optional<std::string> save, std::optional<std::string> state) {
    cache_db::SaveSyncRow r;
    r.subject = std::move(subject);
    r.save_path = std::move(save);
    r.state_path = std::move(state);
    return r;
  };
  // No case below refers to srv-0, so "/elsewhere" turning up in a result would mean rows are not
  // filtered by subject. The srv-2 row has an empty save path and a state path that differs from
  // "/saves/b" only in case.
  const std::vector<cache_db::SaveSyncRow> rows = {
      row("external:srv-0", "/elsewhere", std::nullopt),
      row("external:srv-1", "/saves/b", "/saves/a/states"),
      row("external:srv-2", "", "/saves/B"),
  };
  struct Case {
    std::string entry;
    std::vector<fs::path> folders;
  } cases[] = {
      // An exact repeat is listed once.
      {R"({"key":"steam:1","source":"steam","save_path":"/saves/b","remote":{"id":"srv-1"}})",
       {"/saves/a/states", "/saves/b"}},
      // Without a server record only its own folder counts.
      {R"({"key":"steam:1","source":"steam","save_path":"/saves/b"})", {"/saves/b"}},
      // Empty texts are no folders; a letter-case repeat keeps the first in order.
      {R"({"key":"gog:2","source":"gog","save_path":"/saves/b","remote":{"id":"srv-2"}})", {"/saves/b"}},
      {R"({"key":"gog:3","source":"gog","save_path":"","remote":{"id":"srv-3"}})", {}},
  };
  // Folders are compared in order, so sorting is checked too. For srv-1 the own "/saves/b" and the
  // row's "/saves/b" and "/saves/a/states" give two folders, states first. The entry text is
  // printed on failure to tell the cases apart.
  for (const auto& c : cases) EXPECT_EQ(external_game_folders(mirror(c.entry), rows), c.folders) << c.entry;
}

// A signed-in session that counts the reads of its account id: every opening
// of the account's cache reads it once.
class CountingSession final : public api::SessionAccess {
 public:
  rt::Task<std::optional<std::string>> valid_access_token(bool force) override {
    return inner_.valid_access_token(force);
  }
  void mark_session_lost(std::string_view reason) override { inner_.mark_session_lost(reason); }
  // Counts before forwarding, so a read is recorded whatever the inner session returns. The other
  // methods pass straight through and leave the count alone.
  std::optional<std::string> account_id() override {
    ++account_reads;
    return inner_.account_id();
  }
  std::optional<std::string> backend_user_id() override { return inner_.backend_user_id(); }
  api::NetworkStatus& network() override { return inner_.network(); }
  api::Backend& backend() override { return inner_.backend(); }

  int account_reads = 0;

 private:
  pq::testing::ScriptedSession inner_{"token", "acc"};
};

// Hands references back unchanged and ignores prefetching, so the listing runs without fetching
// media.
class PlainMedia final : public library::LibraryMedia {
 public:
  std::string resolve_media_url(const cache_db::LocalCache&, std::string_view reference) override {
    return std::string(reference);
  }
  void prefetch_media(const cache_db::LocalCache&, std::vector<std::string>) override {}
};

TEST_F(GatherFolders, ListsFromTheOperationsOneOpenCache) {
  CountingSession session;
  pq::testing::NoEvents events;
  auto features = std::make_shared<api::FeatureContext>(
      api::FeatureContext{session, events, SystemClock::instance(), tree / "data"});
  auto cache = library::open_account_cache(features->session, features->app_data);
  ASSERT_TRUE(cache.ok()) << cache.error();
  // Opening the cache here accounts for the one expected read. Checking it now gives the last
  // assertion a known starting point.
  ASSERT_EQ(session.account_reads, 1);

  const std::string install = tree.folder("epic/Fort").string();
  auto conn = cache_db::open_cache_connection(*cache);
  ASSERT_TRUE(conn.ok());
  // The row goes straight into the table, so the listing has to read the entry back from the
  // cache. The values are given by position: mirror key, entry as JSON, then a time, and must
  // follow the table's column order.
  ASSERT_TRUE(conn->exec(R"(INSERT INTO external_game_local VALUES ('epic:fort', '{"key":"epic:fort","source":"epic",)"
                         R"("installed_here":true,"install_path":")" +
                         install + R"(","save_path":"/saves/Fort"}', '2026-01-01T00:00:00Z'))")
                  .ok());

  PlainMedia media;
  rt::Runtime runtime;
  // The listing is a task, so block_on drives it to its end before the results are checked. It
  // receives the cache already opened above.
  auto folders = runtime.block_on(gather_game_folders(*cache, features, nullptr, media));
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].key, "external:epic:fort");
  EXPECT_EQ(folders[0].folders, std::vector<fs::path>{"/saves/Fort"});
  // The list opened the account's cache no second time.
  EXPECT_EQ(session.account_reads, 1);
}

}  // namespace
}  // namespace pq::local_storage
