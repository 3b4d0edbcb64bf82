// The external-game mirror on a real cache and real folders, and the small
// shared operations around subjects: owned-game subjects from the cached
// list, the list ready for the web view, the scan's progress event and the
// open-session check.
#include <gtest/gtest.h>

#include <fstream>
#include <utility>

#include <cstdlib>

#include "cache_db/external_games.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "cache_db/save_state.hpp"
#include "core/clock.hpp"
#include "core/try.hpp"
#include "media_cache/media_cache.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/subjects.hpp"
#include "support/library_records.hpp"
#include "support/recording_events.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;
using pq::testing::owned_entry;
using pq::testing::test_uuid;

// An output stream does not create folders, so the parents are made first. The stream is a
// temporary, which closes the file at the end of the statement, so the code under test sees the
// whole content.
void write_file(const fs::path& path, std::string_view body = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << body;
}

// ---------------------------------------------------------------------------
// Owned-game subjects

class OwnedSubjectTest : public ::testing::Test {
 protected:
  // The session and the cache must name the same account under the same root. owned_game_subject
  // gets only the session and the root folder, and has to find this cache through them.
  OwnedSubjectTest() {
    session = "acc";
    cache = cache_db::prepare_local_cache(dir.path(), "acc").value();
  }
  testing::TempDir dir;
  std::optional<std::string> session;
  cache_db::LocalCache cache;
};

// A lookup compares the text with game_id and with game.id and answers with the subject of the
// owned entry, which is built from the entry's own id and not from the id that matched.
TEST_F(OwnedSubjectTest, MatchesTheGameIdOrTheGamesOwnIdInLowerCase) {
  // Entry 1 names its game only through game.id; entry 2 has a separate
  // game_id; entry 3 shares entry 2's game id as its game.id, but comes later.
  auto a = owned_entry(1);
  // This id contains letters, so its upper case form below is a different string. An id of digits
  // alone could not show that the comparison minds the case.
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
    // toupper is undefined for negative values other than EOF, so the character goes through
    // unsigned char first.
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
  // The expected subject is worked out from the loaded list with the same matching rule, so the
  // test does not depend on whether entry 2 or entry 3 is listed first.
  std::optional<std::string> first;
  for (const auto& item : list)
    if ((item.game_id && *item.game_id == test_uuid(7, 2)) || item.game.id == test_uuid(7, 2)) {
      first = "pylora:" + item.id.to_string();
      break;
    }
  // Without this check a list that matched nothing would give an empty expectation, and a lookup
  // that also found nothing would pass.
  ASSERT_TRUE(first);
  EXPECT_EQ(owned_game_subject(session, test_uuid(7, 2).to_string(), dir.path()), first);
}

TEST_F(OwnedSubjectTest, NoSignedInAccountOrNoListGivesNone) {
  ASSERT_TRUE(cache_db::replace_owned_games(cache, {owned_entry(1)}).ok());
  // The same id is found while the session is right, so the empty answers below come from the
  // changed session and not from a bad id.
  ASSERT_TRUE(owned_game_subject(session, test_uuid(1, 1).to_string(), dir.path()));
  session.reset();
  EXPECT_EQ(owned_game_subject(session, test_uuid(1, 1).to_string(), dir.path()), std::nullopt);

  session = "other-account";  // its cache holds no list
  EXPECT_EQ(owned_game_subject(session, test_uuid(1, 1).to_string(), dir.path()), std::nullopt);
}

TEST_F(OwnedSubjectTest, ViewListPointsImagesAtLocalCopiesAndKeepsTheRest) {
  auto a = owned_entry(1);
  auto b = owned_entry(2);
  // Entry 2 has no icon, which shows that an absent image stays absent and does not turn into some
  // local address.
  b.game.icon.reset();
  ASSERT_TRUE(cache_db::replace_owned_games(cache, {a, b}).ok());
  // Only game 1's main image has a local copy.
  const fs::path local = media::media_file_path(cache.media_dir, a.game.main_image);
  // The file has three bytes, the same number that is registered for it below. Both the file and
  // its record are in place before the list is built.
  write_file(local, "png");
  ASSERT_TRUE(media::register_media(cache, a.game.main_image, local, 3).ok());

  auto list = cached_owned_games_for_view(cache);
  ASSERT_EQ(list.size(), 2u);
  // The entries are told apart by id, so the test does not rely on the order of the list.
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
  // SQLite does not create missing folders, so this database cannot be opened. The view list has
  // no way to report an error and comes back empty.
  broken.db_path = dir / "no-such-folder" / "library.db";
  EXPECT_TRUE(cached_owned_games_for_view(broken).empty());
}

// Comparing the whole text fixes the order of the keys as well as their values. The closing event
// has no sources and must still carry an empty array.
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

// ---------------------------------------------------------------------------
// The external-game mirror

records::LaunchSpec launch_of(records::LaunchKind kind, std::string value) { return {kind, std::move(value), {}}; }

// Leaves the installs, the images and the cloud save exclusion at their defaults, so a test sets
// just the parts its case is about.
ExternalGame server_game(std::string id, records::LibrarySource source, std::string external_id, std::string title) {
  ExternalGame g;
  g.id = std::move(id);
  g.source = source;
  g.external_id = std::move(external_id);
  g.title = std::move(title);
  g.portability = "unknown";
  return g;
}

// The user_device_id is the same for each record, so records differ by device_id alone. An empty
// device makes a record that names no device, which the merge treats differently depending on
// whether its own address is known.
ExternalGameInstall install_record(std::optional<std::string> device, bool installed,
                                   std::optional<std::string> install_template,
                                   std::optional<std::string> save_template,
                                   std::optional<records::LaunchSpec> launch = std::nullopt) {
  ExternalGameInstall i;
  i.user_device_id = "m";
  i.device_id = std::move(device);
  i.installed = installed;
  i.install_template = std::move(install_template);
  i.save_template = std::move(save_template);
  i.launch = std::move(launch);
  return i;
}

// Each test gets its own cache and its own HOME inside the temporary folder, so that templates
// such as "<home>/Games/Quest" resolve to folders the test controls. Tests put entries in through
// stored or merge and read them back through load, which goes to the database each time.
class MirrorTest : public ::testing::Test {
 protected:
  MirrorTest() {
    // The value is copied into a string at once, because the pointer from getenv may no longer be
    // valid after setenv.
    if (const char* h = std::getenv("HOME")) old_home = h;
    home = dir / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    cache_ = cache_db::prepare_local_cache(dir / "appdata", "acc").value();
  }
  // HOME belongs to the whole process, so it is put back for the tests that follow. If it was not
  // set before, it is removed, since an empty HOME is not the same as none.
  ~MirrorTest() override {
    if (old_home)
      ::setenv("HOME", old_home->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
  const cache_db::LocalCache& cache() const { return cache_; }
  // Merges as the program does with this device's address known; the
  // images to fetch ahead are kept in `prefetched`.
  Status merge(const std::vector<ExternalGame>& games, std::optional<std::string> address = "0xDEVICE") {
    // A failed merge returns here, before the push, so prefetched holds one list for each merge
    // that succeeded, in the order of the calls.
    PQ_TRY(auto media, merge_server_external_games(cache(), address, games, {}));
    prefetched.push_back(std::move(media));
    return {};
  }

  // The key is derived from the source and the external id, for example "steam:440" for Steam and
  // "440". The entry starts with installed_here false and no server record, so a test has to set
  // these itself.
  MirrorEntry entry(records::LibrarySource source, std::string external_id, std::string title) {
    MirrorEntry e;
    e.source = source;
    e.external_id = std::move(external_id);
    e.key = mirror_key(source, e.external_id);
    e.title = std::move(title);
    return e;
  }
  MirrorEntry stored(const MirrorEntry& e) {
    // This is an EXPECT because the fatal ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    EXPECT_TRUE(store_mirror_entry(cache(), e).ok());
    return e;
  }
  // Reads through load_mirror_entries, so a row that does not decode gives the same empty answer
  // as a row that is absent.
  std::optional<MirrorEntry> load(std::string_view key) {
    for (auto& e : load_mirror_entries(cache()))
      if (e.key == key) return e;
    return std::nullopt;
  }
  // A failed ASSERT in here leaves this helper but not the test that called it, so the test goes
  // on with the failure recorded.
  void save_row(const std::string& subject, std::optional<std::string> save_path = std::nullopt,
                std::optional<std::string> state_path = std::nullopt) {
    cache_db::SaveSyncRow row;
    row.subject = subject;
    row.state = "synced";
    row.save_path = std::move(save_path);
    row.state_path = std::move(state_path);
    ASSERT_TRUE(cache_db::store_save_state(cache(), row).ok());
  }
  // Two conditions have to hold: the read succeeded and it found a row. A missing row is a
  // successful read with an empty value.
  bool has_row(const std::string& subject) {
    auto row = cache_db::load_save_state(cache(), subject);
    return row.ok() && row->has_value();
  }

  // Declared first, so the folder exists before the members that use it and is removed after they
  // are destroyed.
  testing::TempDir dir;
  fs::path home;
  // Empty when HOME was not set, which the destructor tells apart from a HOME that was set.
  std::optional<std::string> old_home;
  cache_db::LocalCache cache_;
  std::vector<std::vector<std::string>> prefetched;
};

TEST_F(MirrorTest, StoredEntriesReadBackWholeAndAStoreReplacesTheRow) {
  auto e = entry(records::LibrarySource::Emulator, "snes:zelda", "Zelda");
  // The length is given because a string built from the literal alone would end at the NUL and
  // hold just "Ze".
  e.title = std::string("Ze\0lda", 6);  // a title with a NUL is stored as it is
  e.emulator_kind = "snes";
  e.install_path = (dir / "roms").string();
  e.launch_override = launch_of(records::LaunchKind::Exe, "/usr/bin/emu");
  e.candidates.push_back(records::SavePathCandidate{dir / "saves", 3, std::nullopt, "emulator battery saves"});
  e.steam_state = SteamCloudState{{"<home>/a/b"}, {}};
  e.declared_size = 1234;
  e.remote = server_game("srv-9", records::LibrarySource::Emulator, "snes:zelda", "Zelda");
  // Keys that the entry type does not know are collected in extra. They have to survive a load and
  // a store, or rewriting a row would drop them.
  e.extra["added_later"] = json::Value("kept");
  ASSERT_TRUE(store_mirror_entry(cache(), e).ok());
  // The whole entry is compared, so a field that storage loses or alters fails here without a
  // check of its own.
  EXPECT_EQ(load(e.key), e);

  // The key stays the same and one field changes. A single row afterwards shows that the store
  // replaced the old row and did not add a second.
  e.save_path = (dir / "saves").string();
  ASSERT_TRUE(store_mirror_entry(cache(), e).ok());
  auto all = load_mirror_entries(cache());
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], e);

  // The row's time is the cache's UTC form.
  auto conn = cache_db::open_cache_connection(cache()).value();
  // The table holds exactly one row at this point, so the query needs neither a condition nor an
  // order.
  auto stmt = conn.prepare("SELECT updated_at FROM external_game_local").value();
  ASSERT_TRUE(stmt.step().value());
  const std::string updated = stmt.text(0);
  EXPECT_TRUE(updated.ends_with("+00:00")) << updated;
  EXPECT_TRUE(parse_rfc3339(updated).ok()) << updated;
}

// One bad row must not hide the good ones, and it must not block its key either: the next store of
// "steam:2" writes over it and the entry loads again.
TEST_F(MirrorTest, AnUnreadableRowIsSkippedUntilTheNextStoreOfItsKey) {
  stored(entry(records::LibrarySource::Gog, "1", "Fine"));
  {
    // The connection and the statement live only in this block, so both are closed before the
    // cache is read and written again below.
    auto conn = cache_db::open_cache_connection(cache()).value();
    auto stmt = conn.prepare("INSERT INTO external_game_local VALUES (?1, ?2, '2026-01-01T00:00:00+00:00')").value();
    // The payload is valid JSON, but its remote id is a number and it has no title. It is inserted
    // with SQL because store_mirror_entry writes whole entries.
    stmt.bind(1, "steam:2").bind(2, R"({"key":"steam:2","source":"steam","remote":{"id":5}})");
    ASSERT_TRUE(stmt.run().ok());
  }
  auto keys = [&] {
    std::vector<std::string> out;
    for (const auto& e : load_mirror_entries(cache())) out.push_back(e.key);
    return out;
  };
  EXPECT_EQ(keys(), std::vector<std::string>{"gog:1"});
  stored(entry(records::LibrarySource::Steam, "2", "Again"));
  EXPECT_EQ(keys(), (std::vector<std::string>{"gog:1", "steam:2"}));
  EXPECT_EQ(load("steam:2")->title, "Again");
}

TEST_F(MirrorTest, RowsLoadInKeyOrderAndOnlyWithTheirRequiredKeys) {
  stored(entry(records::LibrarySource::Steam, "9", "Late"));
  stored(entry(records::LibrarySource::Epic, "b", "B"));
  stored(entry(records::LibrarySource::Epic, "a", "A"));
  // Four rows each break one rule: installed_here absent, installed_here null, title absent,
  // candidates null. The fifth has the required keys and an unknown one, and it alone loads. So
  // candidates may be left out, but may not be null.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"gog:1", R"({"key":"gog:1","source":"gog","external_id":"1","title":"No mark"})"},
      {"gog:2", R"({"key":"gog:2","source":"gog","external_id":"2","title":"Null","installed_here":null})"},
      {"gog:3", R"({"key":"gog:3","source":"gog","external_id":"3","installed_here":true})"},
      {"gog:4",
       R"({"key":"gog:4","source":"gog","external_id":"4","title":"T","installed_here":true,"candidates":null})"},
      {"gog:5", R"({"key":"gog:5","source":"gog","external_id":"5","title":"Kept","installed_here":true,"more":[1]})"},
  };
  {
    auto conn = cache_db::open_cache_connection(cache()).value();
    for (const auto& [key, payload] : rows) {
      auto stmt = conn.prepare("INSERT INTO external_game_local VALUES (?1, ?2, '2026-01-01T00:00:00+00:00')").value();
      stmt.bind(1, key).bind(2, payload);
      ASSERT_TRUE(stmt.run().ok());
    }
  }
  std::vector<std::string> keys;
  for (const auto& e : load_mirror_entries(cache())) keys.push_back(e.key);
  // The entries were stored as steam:9, epic:b, epic:a and come back sorted by key.
  EXPECT_EQ(keys, (std::vector<std::string>{"epic:a", "epic:b", "gog:5", "steam:9"}));
  // The one extra key is "more". The known keys of the row do not end up in extra.
  EXPECT_EQ(load("gog:5")->extra.size(), 1u);
}

TEST_F(MirrorTest, AStoreIntoABrokenCacheSaysWhatFailed) {
  cache_db::LocalCache broken = cache();
  // The folder is missing, so the database cannot be opened, and the failure has to come back as a
  // status.
  broken.db_path = dir / "missing" / "library.db";
  auto st = store_mirror_entry(broken, entry(records::LibrarySource::Gog, "1", "A"));
  EXPECT_FALSE(st.ok());
}

// A new detection replaces what was scanned before but carries over the chosen launch and save
// folder if they pass a check. An executable must exist and must not lie under WindowsApps, a URI
// is kept without a check, and a save path must be an existing folder.
TEST_F(MirrorTest, ReDetectionKeepsOnlySettledChoicesThatStillHold) {
  const fs::path exe = dir / "apps" / "game.exe";
  const fs::path store_exe = dir / "WindowsApps" / "game.exe";
  const fs::path save = dir / "save";
  write_file(exe);
  // This file really exists, so its case is refused for the folder it lies in and not because the
  // file is missing.
  write_file(store_exe);
  fs::create_directories(save);
  // A plain file exists at this path, which shows that a save path has to be a folder and not
  // merely something that exists.
  write_file(dir / "a-file");

  struct Case {
    std::string name;
    std::optional<records::LaunchSpec> override_in;
    std::optional<std::string> save_in;
    bool keeps_override;
    bool keeps_save;
  };
  const Case cases[] = {
      {"existing exe, existing folder", launch_of(records::LaunchKind::Exe, exe.string()), save.string(), true, true},
      {"exe in a store app folder", launch_of(records::LaunchKind::Exe, store_exe.string()), std::nullopt, false,
       false},
      {"exe gone, folder gone", launch_of(records::LaunchKind::Exe, (dir / "gone.exe").string()),
       (dir / "gone").string(), false, false},
      {"uri whatever, a file as folder", launch_of(records::LaunchKind::Uri, "steam://run/1"),
       (dir / "a-file").string(), true, false},
  };
  FoundGame found;
  found.source = records::LibrarySource::Steam;
  found.external_id = "440";
  found.title = "Found Title";
  found.install_path = dir / "install";
  found.launch = launch_of(records::LaunchKind::Uri, "steam://run/440");
  found.candidates.push_back(records::SavePathCandidate{dir / "cand", 1, std::nullopt, "found"});
  found.declared_size = 77;
  for (const auto& c : cases) {
    // The old entry carries values that must survive, such as the server record and its title,
    // next to values that must not, such as the cover, the candidates and installed_here being
    // false. The found title differs, so it can be seen to land in scanned_title.
    auto old = entry(records::LibrarySource::Steam, "440", "Server Title");
    old.remote = server_game("srv-1", records::LibrarySource::Steam, "440", "Server Title");
    old.launch_override = c.override_in;
    old.save_path = c.save_in;
    old.candidates.push_back(records::SavePathCandidate{dir / "old", 1, std::nullopt, "old"});
    old.installed_here = false;
    old.cover_url = "old-cover";
    auto e = mirror_entry_from_detection(found, old);
    EXPECT_EQ(e.launch_override, c.keeps_override ? c.override_in : std::nullopt) << c.name;
    EXPECT_EQ(e.save_path, c.keeps_save ? c.save_in : std::nullopt) << c.name;
    EXPECT_EQ(e.title, "Server Title") << c.name;
    EXPECT_EQ(e.scanned_title, "Found Title") << c.name;
    EXPECT_EQ(e.remote, old.remote) << c.name;
    EXPECT_EQ(e.candidates, found.candidates) << c.name;  // the old ones are not kept
    EXPECT_EQ(e.cover_url, std::nullopt) << c.name;
    EXPECT_TRUE(e.installed_here) << c.name;
  }

  // Without an old entry the found title becomes the title itself, and there is no server record
  // to carry over.
  auto fresh = mirror_entry_from_detection(found, std::nullopt);
  EXPECT_EQ(fresh.key, "steam:440");
  EXPECT_EQ(fresh.title, "Found Title");
  EXPECT_EQ(fresh.remote, std::nullopt);
  EXPECT_EQ(fresh.install_path, (dir / "install").string());
  EXPECT_EQ(fresh.launch, found.launch);
  EXPECT_EQ(fresh.declared_size, 77u);
}

// The merge resolves the templates of this device's installed record against the local folders. It
// takes over a launch when it is a URI and drops an executable path.
TEST_F(MirrorTest, MergeTakesThisDevicesFoldersAndOnlyAUriLaunch) {
  fs::create_directories(home / "Games" / "Quest" / "saves");
  fs::create_directories(home / "Games" / "Tool");
  auto uri_game = server_game("srv-1", records::LibrarySource::Epic, "quest", "Quest");
  // The first record is of another device and the second is not installed, so the third has to be
  // picked. Its save template builds on its install folder: "<install>/saves" becomes
  // Games/Quest/saves under HOME.
  uri_game.installs = {
      install_record("0xOTHER", true, "<home>/Games/Elsewhere", std::nullopt),
      install_record("0xDEVICE", false, "<home>/Games/NotInstalled", std::nullopt),
      install_record("0xDEVICE", true, "<home>/Games/Quest", "<install>/saves",
                     launch_of(records::LaunchKind::Uri, "epic://launch/quest")),
  };
  uri_game.cover_url = "https://img/cover";
  uri_game.hero_url = "https://img/hero";
  uri_game.screenshot_urls = {"https://img/s1", "https://img/s2"};
  auto exe_game = server_game("srv-2", records::LibrarySource::Gog, "tool", "Tool");
  exe_game.installs = {install_record("0xDEVICE", true, "<home>/Games/Tool", "<install>/missing",
                                      launch_of(records::LaunchKind::Exe, "/games/tool.exe"))};
  exe_game.cover_url = "https://img/tool";

  ASSERT_TRUE(merge({uri_game, exe_game}).ok());

  auto quest = load("epic:quest");
  ASSERT_TRUE(quest);
  EXPECT_EQ(quest->install_path, (home / "Games" / "Quest").string());
  EXPECT_EQ(quest->save_path, (home / "Games" / "Quest" / "saves").string());
  EXPECT_EQ(quest->launch, uri_game.installs[2].launch);
  EXPECT_TRUE(quest->installed_here);
  EXPECT_EQ(quest->remote, uri_game);
  EXPECT_EQ(quest->title, "Quest");

  auto tool = load("gog:tool");
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->install_path, (home / "Games" / "Tool").string());
  EXPECT_EQ(tool->save_path, std::nullopt);  // the template names no folder here
  EXPECT_EQ(tool->launch, std::nullopt);
  EXPECT_TRUE(tool->installed_here);  // no executable launch: the install folder decides

  // One merge gives one list for both games, in the order of the games and, within a game, cover,
  // hero, then screenshots.
  EXPECT_EQ(prefetched,
            (std::vector<std::vector<std::string>>{
                {"https://img/cover", "https://img/hero", "https://img/s1", "https://img/s2", "https://img/tool"}}));
}

// The merge fills in fields that are empty and leaves the others alone, even an install path that
// no longer exists. The title is the exception and follows the server.
TEST_F(MirrorTest, MergeKeepsWhatTheEntryHasAndNeverClearsInstalledHere) {
  fs::create_directories(home / "Games" / "New");
  auto old = entry(records::LibrarySource::Steam, "10", "Old Title");
  old.install_path = (dir / "gone").string();  // no longer there
  old.save_path = (dir / "kept-save").string();
  old.launch = launch_of(records::LaunchKind::Uri, "steam://run/10");
  old.installed_here = true;
  old.scanned_title = "Scanned";
  stored(old);
  auto game = server_game("srv-10", records::LibrarySource::Steam, "10", "New Title");
  // The record offers a different value for the install folder, the save folder and the launch, so
  // a field that was overwritten would show.
  game.installs = {install_record("0xDEVICE", true, "<home>/Games/New", "<install>",
                                  launch_of(records::LaunchKind::Uri, "steam://other"))};
  ASSERT_TRUE(merge({game}).ok());
  auto e = load("steam:10");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->install_path, old.install_path);
  EXPECT_EQ(e->save_path, old.save_path);
  EXPECT_EQ(e->launch, old.launch);
  EXPECT_EQ(e->scanned_title, "Scanned");
  EXPECT_EQ(e->title, "New Title");
  EXPECT_TRUE(e->installed_here);
}

TEST_F(MirrorTest, OnlyThisDevicesInstalledRecordMarksTheGameInstalledHere) {
  // Emulated games are never switched by the cache itself, so what the
  // merge decides stays visible.
  fs::create_directories(dir / "roms");
  // The entry starts as not installed in each case and its install folder exists, so the server's
  // record alone decides the outcome.
  struct Case {
    std::string name;
    std::optional<std::string> device;
    bool installed;
    bool expected;
  };
  const Case cases[] = {{"this device, installed", "0xDEVICE", true, true},
                        {"this device, not installed", "0xDEVICE", false, false},
                        {"another device, installed", "0xOTHER", true, false}};
  // A new id for each case gives it its own row, so no case sees what an earlier one stored.
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "rom" + std::to_string(n++);
    auto e = entry(records::LibrarySource::Emulator, id, "R");
    e.install_path = (dir / "roms").string();
    stored(e);
    auto game = server_game("srv-" + id, records::LibrarySource::Emulator, id, "R");
    game.installs = {install_record(c.device, c.installed, std::nullopt, std::nullopt)};
    ASSERT_TRUE(merge({game}).ok()) << c.name;
    EXPECT_EQ(load("emulator:" + id)->installed_here, c.expected) << c.name;
  }
}

// For a game that is not installed here, the merge looks through the other devices' save templates
// and offers the first folder that exists on this device, unless the game already has a save row.
TEST_F(MirrorTest, GamesOfOtherDevicesGiveAtMostOneCandidate) {
  const fs::path first = home / "Saves" / "First";
  const fs::path second = home / "Saves" / "Second";
  write_file(first / "slot1.sav", "abc");
  write_file(second / "slot2.sav");
  // The order matters: Missing does not exist and is passed over, First is taken, and Second must
  // then not be added, although it exists as well.
  const auto installs = std::vector<ExternalGameInstall>{
      install_record("0xOTHER", true, std::nullopt, "<home>/Saves/Missing"),
      install_record("0xOTHER", true, std::nullopt, "<home>/Saves/First"),
      install_record("0xTHIRD", false, std::nullopt, "<home>/Saves/Second"),
      install_record("0xDEVICE", false, std::nullopt, "<home>/Saves/Second"),
  };
  struct Case {
    std::string name;
    std::string id;
    bool save_row;
    std::optional<fs::path> known_candidate;
    std::vector<fs::path> expected;
  };
  const Case cases[] = {
      {"no row: the first existing folder", "srv-a", false, std::nullopt, {first}},
      {"a save row: none", "srv-b", true, std::nullopt, {}},
      {"already a candidate: not twice", "srv-c", false, first, {first}},
  };
  for (const auto& c : cases) {
    // The save row is found through the server id, so its subject is "external:" and that id, not
    // the mirror key.
    if (c.save_row) save_row("external:" + c.id);
    if (c.known_candidate) {
      // The folder known already is the first one that exists. The merge neither adds it again nor
      // moves on to Second.
      auto e = entry(records::LibrarySource::Itch, c.id, "T");
      e.candidates.push_back(records::SavePathCandidate{*c.known_candidate, 0, std::nullopt, "earlier"});
      stored(e);
    }
    auto game = server_game(c.id, records::LibrarySource::Itch, c.id, "T");
    game.installs = installs;
    ASSERT_TRUE(merge({game}).ok()) << c.name;
    auto e = load("itch:" + c.id);
    ASSERT_TRUE(e) << c.name;
    std::vector<fs::path> paths;
    for (const auto& cand : e->candidates) paths.push_back(cand.path);
    EXPECT_EQ(paths, c.expected) << c.name;
    // Checked only for a candidate that the merge itself added. First holds one file, hence the
    // count of 1.
    if (!c.known_candidate && !c.expected.empty()) {
      EXPECT_EQ(e->candidates[0].reason, "synced from another device") << c.name;
      EXPECT_EQ(e->candidates[0].files, 1u) << c.name;
    }
    EXPECT_FALSE(e->installed_here) << c.name;
  }
}

TEST_F(MirrorTest, ARecordWithoutADeviceIsAnotherDeviceOnlyWhileTheAddressIsKnown) {
  write_file(home / "A" / "s.sav");
  write_file(home / "B" / "s.sav");
  // Both folders exist, so the choice depends on the device alone. With the address known, the
  // record without a device is another device's and comes first, so A is taken. With it unknown,
  // that record is skipped as this device's own, and B is left.
  const std::vector<ExternalGameInstall> installs = {install_record(std::nullopt, false, std::nullopt, "<home>/A"),
                                                     install_record("0xOTHER", true, std::nullopt, "<home>/B")};
  struct Case {
    std::string name;
    std::optional<std::string> address;
    fs::path expected;
  };
  // With the address unknown (the wallet failed) a record without a device
  // id counts as this device's.
  const Case cases[] = {{"known address", std::string("0xDEVICE"), home / "A"},
                        {"unknown address", std::nullopt, home / "B"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "x" + std::to_string(n++);
    auto game = server_game("srv-" + id, records::LibrarySource::Manual, id, "X");
    game.installs = installs;
    ASSERT_TRUE(merge({game}, c.address).ok()) << c.name;
    auto e = load("manual:" + id);
    ASSERT_TRUE(e) << c.name;
    ASSERT_EQ(e->candidates.size(), 1u) << c.name;
    EXPECT_EQ(e->candidates[0].path, c.expected) << c.name;
  }
}

// Each removed key is recorded, even "gog:9", for which there is no entry. The save row goes only
// where the removed entry has a server record that gives its subject.
TEST_F(MirrorTest, RemovedGamesAreRecordedOnceAndLoseTheirSaveRows) {
  auto a = entry(records::LibrarySource::Steam, "1", "A");
  a.remote = server_game("srv-a", records::LibrarySource::Steam, "1", "A");
  auto b = entry(records::LibrarySource::Steam, "2", "B");  // no server record
  auto c = entry(records::LibrarySource::Steam, "3", "C");
  c.remote = server_game("srv-c", records::LibrarySource::Steam, "3", "C");
  stored(a);
  stored(b);
  stored(c);
  save_row("external:srv-a");
  save_row("external:srv-c");
  save_row("external:steam:2");
  // "steam:2" is on the list beforehand, so the removal below must not add it again. It keeps its
  // first place, and the new keys follow in the order they were given.
  ASSERT_TRUE(cache_db::store_removed_external_games(cache(), {"steam:2"}).ok());

  ASSERT_TRUE(remove_external_games_locally(cache(), {"steam:1", "steam:2", "gog:9"}).ok());
  EXPECT_EQ(cache_db::load_removed_external_games(cache()).value(),
            (std::vector<std::string>{"steam:2", "steam:1", "gog:9"}));
  std::vector<std::string> left;
  for (const auto& e : load_mirror_entries(cache())) left.push_back(e.key);
  EXPECT_EQ(left, std::vector<std::string>{"steam:3"});
  EXPECT_FALSE(has_row("external:srv-a"));
  EXPECT_TRUE(has_row("external:srv-c"));
  EXPECT_TRUE(has_row("external:steam:2"));  // a key is no subject
}

TEST_F(MirrorTest, EmulatorGamesOfOneKindGoWithoutBeingRecorded) {
  auto snes1 = entry(records::LibrarySource::Emulator, "snes:a", "A");
  snes1.emulator_kind = "snes";
  snes1.remote = server_game("srv-1", records::LibrarySource::Emulator, "snes:a", "A");
  auto snes2 = entry(records::LibrarySource::Emulator, "snes:b", "B");
  snes2.emulator_kind = "snes";
  // The kind is compared with its case, so "SNES" is not "snes" and this entry stays.
  auto upper = entry(records::LibrarySource::Emulator, "SNES:c", "C");
  upper.emulator_kind = "SNES";
  auto manual = entry(records::LibrarySource::Manual, "snes-like", "D");
  manual.emulator_kind = "snes";  // not of source "emulator"
  // Two of the four entries match on both source and kind. The other two each miss by one of them.
  for (const auto* e : {&snes1, &snes2, &upper, &manual}) stored(*e);
  save_row("external:srv-1");

  std::vector<std::string> kinds;
  for (const auto& e : emulator_games(cache(), "snes")) kinds.push_back(e.key);
  EXPECT_EQ(kinds, (std::vector<std::string>{"emulator:snes:a", "emulator:snes:b"}));

  ASSERT_TRUE(remove_emulator_games_locally(cache(), "snes").ok());
  std::vector<std::string> left;
  for (const auto& e : load_mirror_entries(cache())) left.push_back(e.key);
  EXPECT_EQ(left, (std::vector<std::string>{"emulator:SNES:c", "manual:snes-like"}));
  EXPECT_FALSE(has_row("external:srv-1"));
  // This is where it differs from remove_external_games_locally, which records the keys it was
  // given.
  EXPECT_TRUE(cache_db::load_removed_external_games(cache()).value().empty());
}

// A payload is built for each entry installed here, with paths turned back into templates. A
// measured size counts if it was taken in the current install folder; otherwise the declared size
// is used.
TEST_F(MirrorTest, SyncPayloadsOfInstalledEntries) {
  const fs::path install = home / "Games" / "Quest";
  fs::create_directories(install / "saves");
  auto measured = entry(records::LibrarySource::Epic, "quest", std::string("Qu\0est", 6));
  measured.install_path = install.string();
  measured.save_path = (install / "saves").string();
  measured.launch = launch_of(records::LaunchKind::Uri, "epic://quest");
  measured.declared_size = 5;
  measured.installed_here = true;
  auto declared = entry(records::LibrarySource::Gog, "tool", "Tool");
  // The length 7 takes in the literal's own closing NUL, so the title has three of them. They are
  // removed, and the scanned title is preferred to "Tool".
  declared.scanned_title = std::string("Sc\0an\0", 7);
  declared.install_path = (home / "Tool").string();
  declared.launch = launch_of(records::LaunchKind::Exe, "/x/tool.exe");
  declared.declared_size = 99;
  declared.installed_here = true;
  auto bare = entry(records::LibrarySource::Manual, "bare", "Bare");
  bare.declared_size = 12;  // no install folder: no size
  bare.installed_here = true;
  // Not marked as installed here, so it gets no payload. It stands second in the input below,
  // which shows that the remaining entries close up in order.
  auto elsewhere = entry(records::LibrarySource::Steam, "9", "Elsewhere");
  // A size row of the right key but another folder does not count.
  ASSERT_TRUE(
      cache_db::store_install_size(cache(), {"epic:quest", install.string(), 4096, "walk", UtcTime{1'700'000'000, 0}})
          .ok());
  ASSERT_TRUE(
      cache_db::store_install_size(cache(), {"gog:tool", "/somewhere/else", 1, "walk", UtcTime{1'700'000'000, 0}})
          .ok());
  // Taken before the call, because a declared size is stamped with the current time, and the stamp
  // can then be checked as not earlier than this second.
  const auto before = SystemClock::instance().now_utc().secs;
  auto games = build_sync_game_payloads(cache(), {measured, elsewhere, declared, bare}, {});
  ASSERT_EQ(games.size(), 3u);

  EXPECT_EQ(games[0].title, "Quest");
  // The install folder lies under HOME and the save folder under the install folder, so each is
  // written relative to the nearer one.
  EXPECT_EQ(games[0].install_template, "<home>/Games/Quest");
  EXPECT_EQ(games[0].save_template, "<install>/saves");
  EXPECT_EQ(games[0].launch, measured.launch);
  // The measured 4096 wins over the declared 5, and the time sent is that of the measurement:
  // 1,700,000,000 seconds in UTC.
  EXPECT_EQ(games[0].size_bytes, 4096u);
  EXPECT_EQ(games[0].size_measured_at, "2023-11-14T22:13:20Z");

  EXPECT_EQ(games[1].title, "Scan");
  EXPECT_EQ(games[1].launch, std::nullopt);  // an executable is this device's own
  EXPECT_EQ(games[1].size_bytes, 99u);
  ASSERT_TRUE(games[1].size_measured_at);
  auto when = parse_rfc3339(*games[1].size_measured_at);
  ASSERT_TRUE(when.ok());
  EXPECT_GE(when->secs, before);

  EXPECT_EQ(games[2].external_id, "bare");
  EXPECT_EQ(games[2].install_template, std::nullopt);
  EXPECT_EQ(games[2].size_bytes, std::nullopt);
  EXPECT_EQ(games[2].size_measured_at, std::nullopt);
}

TEST_F(MirrorTest, SyncPayloadsStopAtTwoThousandGames) {
  std::vector<MirrorEntry> entries;
  for (int i = 0; i < 2001; ++i) {
    auto e = entry(records::LibrarySource::Manual, std::to_string(i), "G");
    // Entries not installed here are left out, so without this mark the list would be empty and
    // never reach the limit.
    e.installed_here = true;
    entries.push_back(std::move(e));
  }
  auto games = build_sync_game_payloads(cache(), entries, {});
  ASSERT_EQ(games.size(), 2000u);
  // With 2001 entries numbered from 0, the last one kept is 1999, so the list is cut at its end
  // and the first 2000 stay.
  EXPECT_EQ(games.back().external_id, "1999");
}

TEST_F(MirrorTest, LookupsBySubjectCompareWithTheServerIdOnly) {
  auto a = entry(records::LibrarySource::Steam, "1", "A");
  a.install_path = (dir / "a").string();
  a.remote = server_game("srv-a", records::LibrarySource::Steam, "1", "A");
  a.remote->cloud_save_excluded = true;
  auto b = entry(records::LibrarySource::Steam, "2", "B");
  b.install_path = (dir / "b").string();
  b.remote = server_game("srv-b", records::LibrarySource::Steam, "2", "B");
  // An entry without a server record has no subject, so a lookup by subject cannot reach it. Its
  // install folder is still part of the full list at the end.
  auto local_only = entry(records::LibrarySource::Gog, "3", "C");
  local_only.install_path = (dir / "c").string();
  for (const auto* e : {&a, &b, &local_only}) stored(*e);

  struct Case {
    std::string subject;
    std::optional<fs::path> install;
    bool excluded;
  };
  // Just the exact "external:" and server id match. A mirror key after the prefix, a missing
  // prefix, another prefix and a different case each find nothing.
  const Case cases[] = {
      {"external:srv-a", dir / "a", true},
      {"external:srv-b", dir / "b", false},
      {"external:steam:1", std::nullopt, false},
      {"external:gog:3", std::nullopt, false},
      {"srv-a", std::nullopt, false},
      {"pylora:srv-a", std::nullopt, false},
      {"external:SRV-A", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(external_install_folder(cache(), c.subject), c.install) << c.subject;
    EXPECT_EQ(external_game_cloud_excluded(cache(), c.subject), c.excluded) << c.subject;
  }
  EXPECT_EQ(cloud_excluded_subjects(cache()), std::set<std::string>{"external:srv-a"});

  ASSERT_TRUE(set_external_save_field(cache(), "external:srv-b", "/new/save").ok());
  EXPECT_EQ(load("steam:2")->save_path, "/new/save");
  // A subject that matches no entry is not an error. The call succeeds and the entry whose key it
  // names stays as it was.
  ASSERT_TRUE(set_external_save_field(cache(), "external:gog:3", "/nope").ok());
  EXPECT_EQ(load("gog:3")->save_path, std::nullopt);

  EXPECT_EQ(external_install_folders(cache()), (std::vector<fs::path>{dir / "c", dir / "a", dir / "b"}));  // key order
}

// The folders are listed only while the game is excluded from cloud saves, and are read from the
// first list of its Steam state.
TEST_F(MirrorTest, SteamManagedFoldersOfAnExcludedGame) {
  const fs::path install = dir / "steamapps" / "common" / "Game";
  auto e = entry(records::LibrarySource::Steam, "7", "G");
  e.install_path = install.string();
  e.remote = server_game("srv-7", records::LibrarySource::Steam, "7", "G");
  e.remote->cloud_save_excluded = true;
  // Three of the six entries in the first list are kept. The bare "<install>", the "<home>/Only"
  // one level below HOME and the path without a template are dropped, while "<home>/Deep/Er" lies
  // deep enough. Nothing from the second list is used.
  e.steam_state = SteamCloudState{
      {"<install>/saves", "<install>", "<home>/Only", "<home>/Deep/Er", "<install>/cfg", "C:/bad"}, {"<install>/auto"}};
  stored(e);
  EXPECT_EQ(steam_managed_save_folders(cache(), "external:srv-7", {}),
            (std::vector<fs::path>{install / "saves", home / "Deep" / "Er", install / "cfg"}));
  EXPECT_TRUE(steam_managed_save_folders(cache(), "external:steam:7", {}).empty());

  e.remote->cloud_save_excluded = false;
  // The change has to be stored, because the lookup reads the entry from the cache and not from
  // this object.
  stored(e);
  EXPECT_TRUE(steam_managed_save_folders(cache(), "external:srv-7", {}).empty());
}

// The row is chosen by the exact subject, whether it is an owned game or an external one, and the
// other row stays.
TEST_F(MirrorTest, DeletingASubjectsRowTakesAnySubject) {
  save_row("pylora:00000000-0000-4000-8000-000000000001");
  save_row("external:srv-1");
  ASSERT_TRUE(delete_subject_save_state(cache(), "pylora:00000000-0000-4000-8000-000000000001").ok());
  EXPECT_FALSE(has_row("pylora:00000000-0000-4000-8000-000000000001"));
  EXPECT_TRUE(has_row("external:srv-1"));
}

// A name made up of spaces, tabs or line breaks counts as blank. Any other name is used unchanged,
// so " box " keeps its spaces.
TEST(DeviceIdentity, LabelFallsBackOnlyForABlankHostName) {
  struct Case {
    std::optional<std::string> host;
    std::string label;
  };
  const Case cases[] = {
      {std::nullopt, "This device"}, {"", "This device"}, {"   ", "This device"},
      {"\t\n", "This device"},       {" box ", " box "},  {"desk-01", "desk-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(device_label_from(c.host), c.label) << c.host.value_or("<none>");
}

TEST(DeviceIdentity, AddressIsTheSignedInAccountsWallet) {
  std::vector<std::string> asked;
  Result<std::string> wallet = std::string("0xDEVICE");
  // The wallet is captured by reference, so giving it a new value below changes what later calls
  // return. The list of asked accounts shows which id was passed and how often.
  auto ensure = [&](std::string_view account) {
    asked.emplace_back(account);
    return wallet;
  };
  // Signed out, or a session not linked to the backend yet: the wallet is
  // not asked.
  const std::pair<std::optional<std::string>, std::optional<std::string>> unlinked[] = {
      {std::nullopt, std::nullopt}, {std::nullopt, "acct-1"}, {"backend-9", std::nullopt}};
  // Either id missing is enough to refuse, with the same message each time.
  for (const auto& [backend, account] : unlinked) {
    auto none = current_device_address(backend, account, ensure);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "Not authenticated");
  }
  EXPECT_TRUE(asked.empty());

  // The wallet is the local account's, whatever the backend calls the user.
  EXPECT_EQ(current_device_address("backend-9", "acct-1", ensure).value(), "0xDEVICE");
  // The wallet's own error has to come through unchanged and must not be replaced by "Not
  // authenticated".
  wallet = err("The secret store is locked");
  auto failed = current_device_address("backend-9", "acct-1", ensure);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "The secret store is locked");
  // Two entries for the two linked calls, each with the local account and not "backend-9". The
  // three refused calls left no trace.
  EXPECT_EQ(asked, (std::vector<std::string>{"acct-1", "acct-1"}));
}

}  // namespace
}  // namespace pq::save_sync
