// The local store and rating commands as the web interface calls them, on the
// assembled application with real store files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/config.hpp"
#include "app/run.hpp"
#include "core/fs.hpp"
#include "core/paths.hpp"
#include "fakes/headless_backend.hpp"
#include "program/commands.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"
#include "web_stores/web_stores.hpp"

namespace pq {
namespace {

namespace fs = std::filesystem;

// Every test runs on its own temporary data folder. The application is not started by SetUp, so a
// test can first lay down a store file and then call start(). backend and app are references into
// assembled, which therefore has to be declared before them.
struct LocalStoreCommands : ::testing::Test {
  pq::testing::TempDir home;
  // Empty means the variable was not set at all, which TearDown has to tell apart from a variable
  // set to an empty string.
  std::optional<std::string> old_data_home;
  pq::testing::AssembledApp assembled;
  fw::HeadlessBackend& backend = assembled.windows;
  fw::AppHandle& app = assembled.app;

  void SetUp() override {
    // The value is copied into a string before setenv runs, because the pointer from getenv may no
    // longer be valid after the variable changes.
    if (const char* v = std::getenv("XDG_DATA_HOME")) old_data_home = v;
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  }
  void start() { assembled.start(); }
  void TearDown() override {
    if (old_data_home)
      ::setenv("XDG_DATA_HOME", old_data_home->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }
  // The folder is looked up on each call, so it must be called after SetUp has pointed
  // XDG_DATA_HOME at the temporary folder.
  fs::path store_file(const std::string& name) const { return roaming_app_data_dir() / name; }
  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return assembled.call(command, body);
  }
  // The value travels as JSON text inside a JSON string: to_json quotes it, so the text 1 is sent
  // as "valueJson":"1". The store and key are spliced in unescaped and must hold no quotes or
  // backslashes.
  std::string set(const std::string& store, const std::string& key, const std::string& value_json) {
    std::string body =
        R"({"store":")" + store + R"(","key":")" + key + R"(","valueJson":)" + fw::to_json(value_json) + "}";
    return call("local_store_set", body).json;
  }
  // Returns the raw answer: a stored value comes back as a JSON string holding JSON text, a
  // missing key as a bare null.
  std::string get(const std::string& store, const std::string& key) {
    return call("local_store_get", R"({"store":")" + store + R"(","key":")" + key + R"("})").json;
  }
};

TEST_F(LocalStoreCommands, OnlyTheFourStoreNamesAreAccepted) {
  start();
  for (const char* name : {"app-prefs.json", "wallet-prefs.json", "library-local.json", "game-local.json"}) {
    EXPECT_EQ(set(name, "k", "1"), "null") << name;
    // The number 1 went in as text and comes back as text, hence the quotes inside the expected
    // answer.
    EXPECT_EQ(get(name, "k"), "\"1\"") << name;
  }
  // Near misses: the extension left off, another letter case, a path that climbs out of the
  // folder, and names that are not on the list.
  for (const char* name : {"app-prefs", "APP-PREFS.JSON", "../app-prefs.json", "other.json", "accounts-roster.json"}) {
    auto r = call("local_store_get", std::string(R"({"store":")") + name + R"(","key":"k"})");
    EXPECT_FALSE(r.ok) << name;
    // The error is itself a JSON string, so the expected prefix begins with a quote.
    EXPECT_TRUE(r.json.starts_with("\"invalid args `store` for command `local_store_get`")) << r.json;
  }
  auto wrong_type = call("local_store_save", R"({"store":3})");
  EXPECT_FALSE(wrong_type.ok);
  // Nothing but the four files (and none outside the folder) was created.
  EXPECT_FALSE(fs::exists(store_file("app-prefs")));
  EXPECT_FALSE(fs::exists(home.path() / "app-prefs.json"));
}

TEST_F(LocalStoreCommands, ValuesRoundTripAsCompactJsonText) {
  start();
  EXPECT_EQ(get("library-local.json", "never"), "null");
  // Reading a key from a store that has no file must not create one.
  EXPECT_FALSE(fs::exists(store_file("library-local.json")));

  EXPECT_EQ(set("library-local.json", "n", "null"), "null");
  // A stored null is answered as the string "null", which keeps it distinct from the bare null of
  // a missing key above.
  EXPECT_EQ(get("library-local.json", "n"), R"("null")");
  EXPECT_EQ(set("library-local.json", "obj", R"( { "b" : [1, 2.5, "x"], "a" : {"z":true} } )"), "null");
  // The text is parsed and written anew: the spaces are gone and the keys are sorted, so "a" now
  // precedes "b" although it was sent second.
  EXPECT_EQ(get("library-local.json", "obj"), R"("{\"a\":{\"z\":true},\"b\":[1,2.5,\"x\"]}")");

  // An unclosed object, two values in a row, empty text and a trailing comma. to_json keeps the
  // request itself well formed, so it is the value that gets rejected.
  for (const char* bad : {"{", "1 2", "", "[1,]"}) {
    auto r = call("local_store_set", std::string(R"({"store":"library-local.json","key":"obj","valueJson":)") +
                                         fw::to_json(std::string(bad)) + "}");
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_TRUE(r.json.starts_with("\"Invalid value for obj: ")) << r.json;
  }
  // The four rejected writes went to this same key and must have left its earlier value alone.
  EXPECT_EQ(get("library-local.json", "obj"), R"("{\"a\":{\"z\":true},\"b\":[1,2.5,\"x\"]}")");

  // The answer tells whether the key was there, so deleting it a second time gives false.
  EXPECT_EQ(call("local_store_delete", R"({"store":"library-local.json","key":"n"})").json, "true");
  EXPECT_EQ(call("local_store_delete", R"({"store":"library-local.json","key":"n"})").json, "false");
  // Entries are pairs of key and JSON text. The deleted "n" is gone from them.
  EXPECT_EQ(call("local_store_entries", R"({"store":"library-local.json"})").json,
            R"([["obj","{\"a\":{\"z\":true},\"b\":[1,2.5,\"x\"]}"]])");
  EXPECT_EQ(call("local_store_entries", R"({"store":"wallet-prefs.json"})").json, "[]");

  // Saved at once on request, as one JSON object.
  EXPECT_EQ(call("local_store_save", R"({"store":"library-local.json"})").json, "null");
  // On disk the value is a nested object and not the quoted text that the commands exchange.
  EXPECT_EQ(*read_file(store_file("library-local.json")), R"({"obj":{"a":{"z":true},"b":[1,2.5,"x"]}})");
}

TEST_F(LocalStoreCommands, CorruptFileIsKeptAsideAndNotOverwritten) {
  // The text breaks off after a comma, so it cannot be parsed, although a rating for g1 is visible
  // in it.
  const std::string broken = R"({"games": {"g1": {"rating": 4}, )";
  ASSERT_TRUE(write_file_atomic(store_file("game-local.json"), broken).ok());
  start();
  // The store counts as empty: the rating 4 in the broken text is not salvaged.
  EXPECT_EQ(call("get_library_rating", R"({"key":"g1"})").json, "null");
  // Setting a rating writes the file at once, so this is the step that would destroy the broken
  // text if it had not been moved aside.
  EXPECT_EQ(call("set_library_rating", R"({"key":"g2","rating":3})").json, "null");

  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(roaming_app_data_dir()))
    if (e.path().filename().string().starts_with("game-local.json.unreadable-")) aside.push_back(e.path());
  // One copy is expected although two commands used the store. The assertion also guards the
  // aside[0] below.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(*read_file(aside[0]), broken);
  EXPECT_EQ(*read_file(store_file("game-local.json")), R"({"games":{"g2":{"rating":3}}})");
  // No temporary files are left beside the store.
  for (const auto& e : fs::directory_iterator(roaming_app_data_dir()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

TEST_F(LocalStoreCommands, RatingsAreClampedStoredAndReadBack) {
  ASSERT_TRUE(
      write_file_atomic(store_file("game-local.json"),
                        R"({"games":{"keep":{"launchOptions":"-x","autoUpdate":"always","rating":2},)"
                        R"("frac":{"rating":4.0},"text":{"rating":"4"},"hand":{"rating":9},)"
                        R"("wide":{"rating":4294967297},"neg":{"rating":-1},"huge":{"rating":18446744073709551615}}})")
          .ok());
  start();
  // Reading does not clamp: 9 and -1 come back as they stand in the file. 4294967297 is 2^32 + 1
  // and reads as 1, its low 32 bits, while 2^64 - 1, the fraction 4.0 and the string "4" read as
  // no rating.
  struct Read {
    const char* key;
    const char* answer;
  } reads[] = {{"keep", "2"}, {"frac", "null"}, {"text", "null"}, {"hand", "9"},
               {"wide", "1"}, {"neg", "-1"},    {"huge", "null"}, {"absent", "null"}};
  for (const auto& r : reads)
    EXPECT_EQ(call("get_library_rating", std::string(R"({"key":")") + r.key + R"("})").json, r.answer) << r.key;

  // Writing clamps to 0 through 5, so 7 is stored as 5 and -3 as 0, and both calls still succeed.
  struct Write {
    const char* rating;
    const char* ok_or_error;
    const char* stored;
  } writes[] = {{"7", "null", "5"}, {"-3", "null", "0"}, {"4", "null", "4"}};
  for (const auto& w : writes) {
    EXPECT_EQ(call("set_library_rating", std::string(R"({"key":"keep","rating":)") + w.rating + "}").json,
              w.ok_or_error);
    EXPECT_EQ(call("get_library_rating", R"({"key":"keep"})").json, w.stored);
  }
  // These fail as arguments and are not clamped. 2147483648 is one more than a signed 32-bit
  // integer can hold.
  for (const char* bad : {"3.5", "\"4\"", "2147483648", "null"}) {
    auto r = call("set_library_rating", std::string(R"({"key":"keep","rating":)") + bad + "}");
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_TRUE(r.json.starts_with("\"invalid args `rating` for command `set_library_rating`")) << r.json;
  }
  // The entry's other keys stay; the file is written at once.
  auto file = fw::parse_json(*read_file(store_file("game-local.json")));
  ASSERT_TRUE(file.ok());
  // The rating is the 4 of the last accepted write, so the rejected ones changed nothing.
  EXPECT_EQ(fw::write_json(*file->find("games")->find("keep")),
            R"({"autoUpdate":"always","launchOptions":"-x","rating":4})");
  EXPECT_EQ(web_stores::read_launch_options(app->state<web_stores::LocalStores>(), "keep"),
            std::vector<std::string>{"-x"});
}

TEST_F(LocalStoreCommands, GamesThatIsNotAnObjectIsReplaced) {
  ASSERT_TRUE(write_file_atomic(store_file("game-local.json"), R"({"games":[1,2],"other":true})").ok());
  start();
  EXPECT_EQ(call("set_library_rating", R"({"key":"g","rating":1})").json, "null");
  // Only the unusable "games" value is replaced; its neighbour "other" survives the write.
  EXPECT_EQ(*read_file(store_file("game-local.json")), R"({"games":{"g":{"rating":1}},"other":true})");
}

TEST_F(LocalStoreCommands, WebWritesAreSeenByNativeReadersAtOnce) {
  start();
  EXPECT_EQ(web_stores::read_launch_options(app->state<web_stores::LocalStores>(), "g"), std::nullopt);
  // After JSON decoding, the options of g read -windowed "C:\My Games\x" -log.
  EXPECT_EQ(set("game-local.json", "games",
                R"({"g":{"launchOptions":"-windowed \"C:\\My Games\\x\" -log"},"blank":{"launchOptions":"  "},)"
                R"("num":{"launchOptions":5}})"),
            "null");
  // Quotes group the path with its space into one argument and are dropped, while the backslashes
  // stay.
  EXPECT_EQ(web_stores::read_launch_options(app->state<web_stores::LocalStores>(), "g"),
            (std::vector<std::string>{"-windowed", "C:\\My Games\\x", "-log"}));
  // Blank options give an empty list. A value that is not a string, or an absent game, gives no
  // list at all.
  EXPECT_EQ(web_stores::read_launch_options(app->state<web_stores::LocalStores>(), "blank"),
            std::vector<std::string>{});
  EXPECT_EQ(web_stores::read_launch_options(app->state<web_stores::LocalStores>(), "num"), std::nullopt);
  EXPECT_EQ(web_stores::read_launch_options(app->state<web_stores::LocalStores>(), "absent"), std::nullopt);
  EXPECT_FALSE(fs::exists(store_file("game-local.json")));  // not yet written
}

TEST_F(LocalStoreCommands, AFailedSaveIsReported) {
  // The application-data folder is a file: nothing can be written below it.
  std::ofstream(roaming_app_data_dir()) << "in the way";
  start();
  // A rating is saved within its own call, so the failure shows up here.
  auto rating = call("set_library_rating", R"({"key":"g","rating":2})");
  EXPECT_FALSE(rating.ok);
  EXPECT_TRUE(rating.json.starts_with("\"Failed to store your rating: ")) << rating.json;
  // A plain set changes the store in memory and succeeds; the error surfaces only when the save is
  // requested.
  EXPECT_EQ(set("app-prefs.json", "prefs", "{}"), "null");
  auto saved = call("local_store_save", R"({"store":"app-prefs.json"})");
  EXPECT_FALSE(saved.ok);
  EXPECT_TRUE(saved.json.starts_with("\"Failed to save app-prefs.json: ")) << saved.json;
}

}  // namespace
}  // namespace pq
