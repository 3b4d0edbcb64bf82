/*
 * Tests the reads and switches of the owned library against a fake backend, a temporary cache
 * folder and a fake clock. LibraryTest wires these to one AuthState. Its tests arrange a backend
 * reply, run a command through ctx(), then look at the answer, the cache rows, the offline flag
 * and the prefetched images. Offline mode is shared state: a fallback to the cache turns it on, so
 * a test that wants the next read to reach the backend must turn it off first. The
 * CachedLibraryAnswer tests leave the backend out and compare the stored answer text with the
 * records while SQL changes the cache beneath it.
 */
#include "library/owned_library.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/memory_credential_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth_state.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "fakes/fake_backend.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"
#include "library/library_media.hpp"
#include "library/media.hpp"
#include "media_cache/media_cache.hpp"
#include "platform/credential_store.hpp"
#include "support/auth_state.hpp"
#include "support/library_records.hpp"
#include "support/recording_events.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace pq::library {
namespace {

using pq::testing::FakeBackend;
using pq::testing::FakeReply;
using records::OwnedGameShort;
using testing::dlc_game;
using testing::owned_detail;
using testing::owned_entry;

// The time the fake clock shows, in Unix seconds. Token lifetimes are set relative to it, so
// expiry does not depend on when the tests run.
constexpr std::int64_t kNow = 1'700'000'000;
// Prefix FakeMedia gives to a resolved image. Tests look for this prefix to tell a local copy from
// a remote address.
constexpr std::string_view kLocalBase = "http://asset.localhost/";

using Events = pq::testing::RecordingEvents;

// Media already downloaded: these addresses resolve to a local copy. Records
// every prefetch.
class FakeMedia final : public LibraryMedia {
 public:
  std::string resolve_media_url(const cache_db::LocalCache&, std::string_view reference) override {
    std::lock_guard lock(mu_);
    for (const auto& d : downloaded)
      if (d == reference) return std::string(kLocalBase) + "file" + std::to_string(d.size());
    return std::string(reference);
  }
  // The addresses are sorted before they are kept, so tests can compare whole lists without
  // depending on the order in which the library collected them. The media folder is kept with them
  // to show which account's cache was meant.
  void prefetch_media(const cache_db::LocalCache& cache, std::vector<std::string> urls) override {
    std::lock_guard lock(mu_);
    std::sort(urls.begin(), urls.end());
    prefetched.push_back({cache.media_dir, std::move(urls)});
  }

  // Guards the two lists within the calls from the library, which can run on the runtime's worker
  // threads. Tests touch the lists directly, between runs.
  std::mutex mu_;
  std::vector<std::string> downloaded;
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> prefetched;
};

// Joins the last three characters of each id, as a UUID's text has 36 and 33 are skipped: an id
// ending in 000000000002 gives "002 ". The order of the list is kept, so comparing two results
// compares order as well.
std::string ids_of(const std::vector<OwnedGameShort>& list) {
  std::string out;
  for (const auto& e : list) out += e.id.to_string().substr(33) + " ";
  return out;
}

// The records road the command's answer is compared with: the command's rule
// (the backend's list, stored; the cache's when offline or when the backend
// gave no answer and the cache holds games) over decoded records.
rt::Task<api::ApiResult<std::vector<OwnedGameShort>>> fetch_owned_records(LibraryContext ctx, std::string path) {
  // Offline, the backend is not asked at all, and an empty cache is an error here and not an empty
  // list.
  if (ctx.session.network().offline()) {
    auto cached = load_cached_library(ctx);
    if (!cached.ok()) co_return err(cached.error());
    if (cached->empty()) co_return err(std::string(kNoCachedLibrary));
    co_return std::move(cached).value();
  }
  auto fresh = co_await api::authorized_get<std::vector<OwnedGameShort>>(ctx.session, std::move(path));
  // Only a good answer is stored. The result of storing is not looked at, so a cache that cannot
  // be written does not turn the answer into a failure.
  if (fresh.ok()) cache_owned_library(ctx, *fresh);
  if (fresh.ok() || !is_network_error(fresh.error())) co_return fresh;
  auto cached = load_cached_library(ctx);
  // When the cache fails or is empty the caller gets the backend's error, not the cache's, and
  // offline mode stays as it was.
  if (!cached.ok() || cached->empty()) co_return fresh;
  // Set only once there is something to show. A caller that compares two runs has to put the flag
  // back in between, as the second run would otherwise take the offline branch.
  ctx.session.network().set_offline_mode(true);
  co_return std::move(cached).value();
}

// Members are built in the order they are declared and destroyed in reverse. The road is made from
// the backend's origin, the session cache from the store and folder, and the auth state from the
// sessions, road and clock, so the state is made last, in the constructor, and goes first.
class LibraryTest : public ::testing::Test {
 protected:
  LibraryTest() {
    api::ClientLimits limits;
    limits.connect_timeout = std::chrono::milliseconds(2000);
    // Short limits keep the failure tests quick: a backend that accepts a request and then sends
    // nothing is given up on after about a second.
    limits.low_speed_time = std::chrono::seconds(1);
    road.client().set_limits(limits);
    state = std::make_unique<auth::AuthState>(testing::auth_state_options(
        auth::AuthConfig{backend.origin(), "pylora-desktop", "https://api.example.test"}, sessions, road, &clock));
    // Attached so that changes of the offline flag are recorded as events, which tests read with
    // events.take().
    state->attach_app_handle(&events);
    sign_in("account-a");
  }

  // The access token is "access-" plus the account's name, so a request's authorization header
  // shows whose session made it. It expires an hour after kNow, at 1,700,003,600, so requests need
  // no refresh.
  void sign_in(const std::string& account) {
    auth::CachedSession s{{account, "u@x.test", {}, {}, {}},
                          {"rt", "access-" + account, "id", static_cast<std::uint64_t>(kNow + 3600)},
                          static_cast<std::uint64_t>(kNow),
                          static_cast<std::uint64_t>(kNow)};
    state->replace_session(s);
  }

  LibraryContext ctx() { return {*state, dir.path(), *media}; }
  // Opened anew at each call for the account signed in at that moment, so the result follows
  // sign_in. It needs a session: value() is called without a check.
  cache_db::LocalCache cache() { return open_account_cache(*state, dir.path()).value(); }

  template <class T>
  T run(rt::Task<T> task) {
    // Takes the task by value and drives it to its end on the test's runtime, so a test body can
    // use the coroutine commands like plain calls.
    return pq::testing::run_task(runtime, std::move(task));
  }

  // The command's answer read back as records.
  api::ApiResult<std::vector<OwnedGameShort>> fetch_list(std::string path) {
    auto answer = run(fetch_owned_library_answer(ctx(), std::move(path)));
    if (!answer.ok()) return make_err(std::move(answer).error());
    // The answer is turned into its JSON text first and parsed again, so the tests see what a
    // reader of that text would see. A text that does not parse fails the test and yields an empty
    // list, while an error of the command is passed on unchanged.
    auto list = json::from_text<std::vector<OwnedGameShort>>(to_json(std::move(*answer)));
    EXPECT_TRUE(list.ok()) << list.error();
    return std::move(list).value_or({});
  }

  // Replaces the whole cached list of the current account, not adding to it. The ASSERT leaves
  // only this function when it fails, as the macro returns from the function it stands in.
  void seed_cache(std::vector<OwnedGameShort> list) { ASSERT_TRUE(cache_db::replace_owned_games(cache(), list).ok()); }

  static std::string list_json(const std::vector<OwnedGameShort>& list) { return json::to_text(list); }

  rt::Runtime runtime{{.worker_threads = 2}};
  FakeBackend backend;
  testing::TempDir dir;
  // Must come before the session cache below, which is built from it. The roster file goes into
  // the temporary folder, so nothing outlives the test.
  platform::MemoryCredentialStore store;
  auth::SessionCache sessions{store, auth::RosterFile(dir.path() / "roster", [] { return std::string("t.app"); })};
  FakeClock clock{UtcTime{kNow, 0}};
  Events events;
  api::Backend road{testing::backend_at(backend.origin())};
  std::shared_ptr<FakeMedia> media = std::make_shared<FakeMedia>();
  std::unique_ptr<auth::AuthState> state;
};

// Checks the rule that decides on a fallback: failures to get a request through and a missing
// authorization count as network errors, while HTTP statuses, local errors, decode errors and a
// body that broke off do not. Several texts are chosen to mislead, such as a 502 that mentions a
// connection reset and must still give false.
TEST(NetworkError, IsDecidedOnTheKind) {
  using api::Error;
  using api::TransportErrorKind;
  struct Case {
    Error error;
    bool network;
  } cases[] = {
      {Error::request_failed({TransportErrorKind::Timeout, "error sending request"}, true), true},
      {Error::request_failed({TransportErrorKind::Connect, "error sending request for url (https://api.example/x)"},
                             false),
       true},
      {Error::request_failed({TransportErrorKind::Send, "error sending request"}, true), true},
      {Error::request_failed({TransportErrorKind::Builder, "builder error"}, true), true},
      {Error::unauthorized(), true},
      // Words in a text decide nothing.
      {Error::http(502, "upstream connection reset"), false},
      {Error::local("operation Timed Out"), false},
      {Error::http(404, "not found"), false},
      {Error::unread_body({TransportErrorKind::Body, "request or response body error"}), false},
      {Error::decode("expected value", ""), false},
      {Error::local("Corrupt list_payload: expected value"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_network_error(c.error), c.network) << c.error;
}

TEST_F(LibraryTest, FreshListIsAnsweredAsReceivedCachedAndItsImagesPrefetched) {
  std::vector<OwnedGameShort> list{owned_entry(1), owned_entry(2)};
  // Game 2 has no icon, so the two games have three images between them. The prefetch list below
  // must hold three addresses, with no empty one for the missing icon.
  list[1].game.icon.reset();
  // Routes carry the "/api" prefix and the commands' paths do not, because the client's base
  // address ends in it.
  backend.route("GET", "/api/library/me/list", FakeReply::json(200, list_json(list)));

  auto answer = fetch_list("/library/me/list");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(list_json(*answer), list_json(list)) << "friends and remote images come through unchanged";
  // The header shows that the request went out with the token of the signed-in account.
  EXPECT_EQ(backend.requests().at(0).header("authorization"), "Bearer access-account-a");

  auto cached = cache_db::load_owned_games_list(cache()).value();
  EXPECT_EQ(cached.size(), 2u);
  ASSERT_EQ(media->prefetched.size(), 1u);
  EXPECT_EQ(media->prefetched[0].first, cache().media_dir);
  EXPECT_EQ(media->prefetched[0].second,
            (std::vector<std::string>{"https://cdn.example/games/1/icon.webp", "https://cdn.example/games/1/main.png",
                                      "https://cdn.example/games/2/main.png"}));
  EXPECT_FALSE(state->offline());
}

TEST_F(LibraryTest, AListThatCannotBeCachedIsStillAnswered) {
  backend.route("GET", "/api/library/me", FakeReply::json(200, list_json({owned_entry(1)})));
  // The cache folder is a file: the cache cannot be opened.
  const auto cache_root = dir.path() / "cache";
  // The folder is removed and a plain file put under its name, so the directories of the cache
  // cannot be made there. The inner braces close the file before the read starts.
  std::filesystem::remove_all(cache_root);
  { std::ofstream(cache_root) << "x"; }
  auto answer = fetch_list("/library/me");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->size(), 1u);
  // No prefetch either, since images are downloaded into the cache's media folder and there is no
  // cache to hold them.
  EXPECT_TRUE(media->prefetched.empty());
}

TEST_F(LibraryTest, OfflineReadsComeFromTheCacheWithoutARequest) {
  state->set_offline_mode(true);
  // Both paths share one cached list, so both must give the same fixed error while it is empty.
  for (const char* path : {"/library/me", "/library/me/list"}) {
    auto empty = fetch_list(path);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().text(), kNoCachedLibrary);
  }
  // The lengths pin the two fixed texts, so an edit that changes their size shows up here even
  // though the other checks compare with the constants themselves.
  EXPECT_EQ(kNoCachedLibrary.size(), 67u);
  EXPECT_EQ(kDetailNotCached.size(), 65u);

  seed_cache({owned_entry(1), owned_entry(2), owned_entry(3)});
  {
    auto c = open_cache_connection(cache()).value();
    // The pattern finds the row by the tail of its UUID inside the stored JSON. A date later than
    // the other rows have must bring game 2 to the front, although it was seeded second.
    ASSERT_TRUE(c.exec("UPDATE owned_game SET updated_at = '2030-01-01T00:00:00+00:00' WHERE list_payload "
                       "LIKE '%000000000002%'")
                    .ok());
  }
  // Only the main image of game 2 counts as downloaded. Its icon and the images of the last game
  // must therefore keep their remote addresses, which shows that each address is resolved by
  // itself.
  media->downloaded = {"https://cdn.example/games/2/main.png"};
  auto answer = fetch_list("/library/me/list");
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_EQ(answer->size(), 3u);
  EXPECT_EQ(answer->front().id, testing::test_uuid(0, 2)) << "newest first";
  EXPECT_TRUE(answer->front().game.main_image.starts_with(kLocalBase));
  EXPECT_EQ(answer->front().game.icon, "https://cdn.example/games/2/icon.webp");
  EXPECT_EQ(answer->back().game.main_image.find(kLocalBase), std::string::npos);
  // Neither the two failed reads nor the served one sent a request.
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(LibraryTest, UnreachableBackendFallsBackToTheCacheOnlyWhenItHoldsGames) {
  // The connection is broken without a reply, so the client gets a transport error and not an HTTP
  // status.
  backend.route("GET", "/api/library/me/list", FakeReply::reset());
  auto nothing_cached = fetch_list("/library/me/list");
  ASSERT_FALSE(nothing_cached.ok());
  EXPECT_TRUE(nothing_cached.error().text().starts_with("Request failed")) << nothing_cached.error();
  EXPECT_FALSE(state->offline()) << "nothing to show: offline mode unchanged";
  // Empties the recorded events, so the comparison at the end sees only what the second read
  // causes.
  events.take();

  seed_cache({owned_entry(1), owned_entry(2), owned_entry(3), owned_entry(4), owned_entry(5)});
  auto answer = fetch_list("/library/me/list");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->size(), 5u);
  EXPECT_TRUE(state->offline());
  // Comparing the whole list proves that the switch is announced exactly once.
  EXPECT_EQ(events.take(), std::vector<std::string>{"auth-offline-changed {\"offline\":true}"});
}

TEST_F(LibraryTest, HttpErrorsNeverFallBackWhateverTheirBodySays) {
  // The cache holds a game on purpose: with an empty one the read would fail in either case and
  // the test would prove nothing about the fallback.
  seed_cache({owned_entry(1)});
  const std::pair<int, const char*> answers[] = {{500, R"({"message":"boom"})"}, {502, "upstream connection refused"}};
  for (const auto& [status, body] : answers) {
    // A pushed reply is meant for one request, so each turn of the loop meets its own status and
    // body.
    backend.push(FakeReply::text(status, body));
    auto answer = fetch_list("/library/me/list");
    ASSERT_FALSE(answer.ok()) << body;
    EXPECT_EQ(answer.error().kind(), api::ErrorKind::Http);
    EXPECT_TRUE(answer.error().text().starts_with("API error " + std::to_string(status))) << answer.error();
    EXPECT_FALSE(state->offline());
  }
}

// How one read of the backend fails, and whether the library's reads then
// answer from the cache. Every failure that got no answer from the backend
// falls back; an answer of the backend never does, whatever its body says.
class LibraryFailureTest;
// Carries its setup as a function over the fixture, while the fixture derives from
// WithParamInterface of this type. The class is declared ahead of both to break that circle, which
// is enough because only a reference to it is named here.
struct FailureCase {
  const char* name;
  // Runs after the cache is seeded and before the first read. It may change the backend, the
  // client's base address or the session.
  std::function<void(LibraryFailureTest&)> arrange;
  bool falls_back;
  api::ErrorKind kind;    // when it does not fall back
  // Left empty when only the kind of error is to be checked.
  std::string_view text;  // the exact text then, when fixed
};

// GoogleTest finds this function by the argument's type and uses it in failure messages. Without
// it the case would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class LibraryFailureTest : public LibraryTest, public ::testing::WithParamInterface<FailureCase> {
 public:
  using LibraryTest::backend;
  using LibraryTest::road;

  // A session whose access token has expired: the next request needs a refresh.
  void sign_in_expired() {
    // The token ran out at kNow - 60, a minute before the time the fake clock shows. The account
    // is the same as in the constructor, so the cache seeded before stays the one that is read.
    auth::CachedSession s{{"account-a", "u@x.test", {}, {}, {}},
                          {"rt", "access-account-a", "id", static_cast<std::uint64_t>(kNow - 60)},
                          static_cast<std::uint64_t>(kNow),
                          static_cast<std::uint64_t>(kNow)};
    state->replace_session(s);
  }
  // Fills the cache for each of the three reads in the test. Without this a failed read would have
  // nothing to fall back to, and the cases that expect a fallback could not pass.
  void seed_every_read() {
    seed_cache({owned_entry(1), owned_entry(2)});
    ASSERT_TRUE(cache_db::store_owned_game_detail(cache(), owned_detail(1)).ok());
    ASSERT_TRUE(cache_db::store_owned_dlc_list(cache(), {dlc_game(1)}).ok());
  }
};

TEST_P(LibraryFailureTest, ReadsFallBackToTheCacheOnlyWithoutAnAnswer) {
  const FailureCase& c = GetParam();
  // Seeding comes first, so the failure is in force only for the reads themselves.
  seed_every_read();
  c.arrange(*this);
  const std::string id = testing::test_uuid(0, 1).to_string();

  // Each read starts online, so each one meets the failure itself.
  auto check = [&](const char* read, const auto& answer, auto&& served) {
    // Names the read in any failure message, as the three reads run the same checks.
    SCOPED_TRACE(read);
    if (c.falls_back) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      served(*answer);
      EXPECT_TRUE(state->offline()) << "a fallback switches to offline mode";
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().kind(), c.kind) << answer.error();
      if (!c.text.empty()) {
        EXPECT_EQ(answer.error().text(), c.text);
      }
      EXPECT_FALSE(state->offline());
    }
    // A fallback leaves offline mode on, and the next read would then go straight to the cache
    // without meeting the failure. The next call's answer is computed only after this line,
    // because it is an argument of the following check.
    state->set_offline_mode(false);
  };
  check("list", fetch_list("/library/me/list"), [](const auto& list) {
    // Compares ids in their order, so the fallback must give both games in the order they were
    // seeded.
    EXPECT_EQ(ids_of(list), ids_of({owned_entry(1), owned_entry(2)}));
  });
  check("dlc", run(get_listable_dlc_games(ctx())),
        [](const auto& list) { EXPECT_EQ(json::to_text(list), json::to_text(std::vector{dlc_game(1)})); });
  check("detail", run(get_owned_game_details(ctx(), id)), [](const auto& detail) {
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(detail->id, owned_detail(1).id);
  });
}

// Each case becomes a test named after its name field. GoogleTest accepts only letters, digits and
// underscores there and wants the names unique, which binds any case added to the list.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, LibraryFailureTest,
    ::testing::Values(
        FailureCase{"ConnectionRefused",
                    [](LibraryFailureTest& t) {
                      // A port nothing listens on makes the connection itself fail, before any
                      // request is written.
                      t.road.set_base("http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/api");
                    },
                    true,
                    {},
                    {}},
        FailureCase{"TimedOut", [](LibraryFailureTest& t) { t.backend.set_default(FakeReply::hang()); }, true, {}, {}},
        FailureCase{
            "ConnectionReset", [](LibraryFailureTest& t) { t.backend.set_default(FakeReply::reset()); }, true, {}, {}},
        FailureCase{
            "RequestNotSent", [](LibraryFailureTest& t) { t.road.set_base("http://example.test/api"); }, true, {}, {}},
        FailureCase{"RefreshRefused",
                    [](LibraryFailureTest& t) {
                      t.sign_in_expired();
                      // The expired token makes the client ask for a refresh first, so it is the
                      // refresh that gets the 503. The read itself is never answered and may fall
                      // back, unlike the 502 case below, where the read gets the status.
                      t.backend.set_default(FakeReply::json(503, "down"));
                    },
                    true,
                    {},
                    {}},
        FailureCase{"RefreshUnreachable",
                    [](LibraryFailureTest& t) {
                      t.sign_in_expired();
                      // The connection breaks during the refresh, so the failure comes before the
                      // read can be sent.
                      t.backend.set_default(FakeReply::reset());
                    },
                    true,
                    {},
                    {}},
        FailureCase{"ServerErrorNamingAConnection",
                    [](LibraryFailureTest& t) {
                      // The words in the body sound like a transport failure, but the status came
                      // from the backend, so the read must fail with the HTTP error and keep the
                      // body in its text.
                      t.backend.set_default(FakeReply::text(502, "upstream connection timed out: request failed"));
                    },
                    false, api::ErrorKind::Http,
                    "API error 502 Bad Gateway: upstream connection timed out: request failed"},
        FailureCase{"RefusalNamingAnUnauthenticatedUser",
                    [](LibraryFailureTest& t) {
                      // The body has words close to those of a missing session, which does count
                      // as a network error. As the text of a 403 it must not lead to a fallback.
                      t.backend.set_default(FakeReply::json(403, R"({"message":"user not authenticated"})"));
                    },
                    false, api::ErrorKind::Http, R"(API error 403 Forbidden: {"message":"user not authenticated"})"},
        FailureCase{"AnswerThatIsNotTheList",
                    [](LibraryFailureTest& t) {
                      // Status 200 with a text that is not JSON: the backend did answer, so the
                      // result is a decode error although the text reads like a failed request.
                      t.backend.set_default(FakeReply::text(200, "error sending request: failed to refresh"));
                    },
                    false,
                    api::ErrorKind::Decode,
                    {}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// This command has no way to report an error, so an empty cache, an unreadable row and a missing
// session must each come out as an empty list.
TEST_F(LibraryTest, CachedListCommandNeverFails) {
  EXPECT_TRUE(get_cached_user_library_list(ctx()).empty());
  seed_cache({owned_entry(1), owned_entry(2)});
  EXPECT_EQ(get_cached_user_library_list(ctx()).size(), 2u);
  {
    auto c = open_cache_connection(cache()).value();
    // Only one of the two rows is damaged, yet the whole list comes back empty: the readable row
    // is not shown alone.
    ASSERT_TRUE(c.exec("UPDATE owned_game SET list_payload = 'broken' WHERE rowid = 1").ok());
  }
  EXPECT_TRUE(get_cached_user_library_list(ctx()).empty());
  state->replace_session(std::nullopt);
  EXPECT_TRUE(get_cached_user_library_list(ctx()).empty());
}

// The commands answer with the text written from the cache; it has the bytes
// of the lists the records road gives, and the same failures, in every
// situation that reaches the cache or not.
TEST_F(LibraryTest, CommandAnswersHaveTheBytesOfTheListsWritten) {
  auto same = [&](const char* situation) {
    SCOPED_TRACE(situation);
    // The records road may turn offline mode on when it falls back. The flag is put back before
    // the command runs, so both start from the same state and the command has to find the fallback
    // itself.
    const bool was_offline = state->offline();
    auto list = run(fetch_owned_records(ctx(), "/library/me/list"));
    state->set_offline_mode(was_offline);
    auto answer = run(fetch_owned_library_answer(ctx(), "/library/me/list"));
    // Both must succeed or both fail. Checking this first also makes sure that the answer is read
    // below only when there is one.
    ASSERT_EQ(answer.ok(), list.ok());
    if (list.ok())
      EXPECT_EQ(to_json(std::move(*answer)), list_json(*list));
    else
      EXPECT_EQ(answer.error().text(), list.error().text());
    // The command that reads the cache alone is compared in each situation too, also after the
    // reads above have replaced the cached list.
    EXPECT_EQ(to_json(cached_user_library_list_answer(ctx())), list_json(get_cached_user_library_list(ctx())));
  };
  state->set_offline_mode(true);
  same("offline, nothing cached");

  std::vector<OwnedGameShort> list{owned_entry(1), owned_entry(2), owned_entry(3)};
  // Quotes, a newline and a letter outside ASCII are where two JSON writers would most easily
  // differ in their bytes. The missing icon and favourite flag below do the same for absent
  // values.
  list[0].game.title = "\"Quoted\" caf\u00e9\n";
  list[1].game.icon.reset();
  list[2].is_favorite.reset();
  seed_cache(list);
  {
    auto c = open_cache_connection(cache()).value();
    // Moves game 3 to the front, so the text must follow the date order and not the order in which
    // the rows were stored.
    ASSERT_TRUE(c.exec("UPDATE owned_game SET updated_at = '2030-01-01T00:00:00+00:00' WHERE list_payload "
                       "LIKE '%000000000003%'")
                    .ok());
  }
  // One main image and one icon, of different games, so that both kinds of image are replaced in
  // the text while their neighbours stay remote.
  media->downloaded = {"https://cdn.example/games/1/main.png", "https://cdn.example/games/3/icon.webp"};
  same("offline, cached");

  state->set_offline_mode(false);
  backend.route("GET", "/api/library/me/list", FakeReply::reset());
  same("unreachable, cached");
  // The flag was put back to online after the records road, so it is the command's own fallback
  // that turned it on here.
  EXPECT_TRUE(state->offline());

  state->set_offline_mode(false);
  // Replaces the route that broke the connection. The single game 4 differs from the cached games,
  // so an answer taken from the cache would be noticed.
  backend.route("GET", "/api/library/me/list", FakeReply::json(200, list_json({owned_entry(4)})));
  same("fresh");

  {
    auto c = open_cache_connection(cache()).value();
    // Without a WHERE clause this damages each row, and the fresh list just stored is what it
    // hits. Both roads must then report the same error text.
    ASSERT_TRUE(c.exec("UPDATE owned_game SET list_payload = 'broken'").ok());
  }
  state->set_offline_mode(true);
  same("offline, cache broken");
  state->replace_session(std::nullopt);
  same("no session");
}

// Runs SQL on CACHE through a connection of its own, as another writer would.
void exec_in_cache(const cache_db::LocalCache& cache, const std::string& sql) {
  // Opening a separate connection means the change reaches the cache only through the database, so
  // whatever has to follow it must be done by triggers or noticed at the next read.
  auto conn = cache_db::open_cache_connection(cache).value();
  ASSERT_TRUE(conn.exec(sql).ok()) << sql;
}

// The cached library answer for ACCOUNT, checked to be the text of the
// records the cache holds; CONTEXT names the check when it fails.
void cached_answer_as_records(const std::string& account, const std::filesystem::path& app_data,
                              const std::string& context, std::string& text) {
  // A new media object for each call, so nothing an earlier check looked up is held in this one.
  CachedLibraryMedia media;
  auto answer = cached_library_answer(media, account, app_data);
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto records = load_cached_library(media, account, app_data);
  ASSERT_TRUE(records.ok()) << records.error();
  // The text is compared as a whole, so order, escaping and image addresses all have to match
  // those of the records.
  EXPECT_EQ(answer->text, json::to_text(*records)) << context;
  // Handed back through a parameter because the ASSERT macros need a function that returns void.
  // It stays untouched when a check above fails, which is why callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  text = std::move(answer->text);
}

// The media cache's own lookup shows in the answer the copies it shows in the
// records, for a short list (row by row), a long one (the media table and
// folder read whole) and one long enough that its images are shown by a few
// threads, under a folder whose name must be percent-encoded.
TEST(CachedLibraryAnswer, ShowsTheCopiesTheRecordsShow) {
  pq::testing::TempDir dir;
  const std::filesystem::path app_data = dir.path() / "app data \u00e9";
  for (int games : {3, 80, 600}) {
    // Each size gets its own account and so its own cache under the same folder. The lists do not
    // mix.
    const std::string account = "account-" + std::to_string(games);
    auto cache = cache_db::prepare_local_cache(app_data, account).value();
    std::vector<OwnedGameShort> list;
    for (int n = 1; n <= games; ++n) {
      list.push_back(owned_entry(n));
      // Games 3, 6, 9 and so on have no icon, so rows with one image are mixed with rows that have
      // two. The loop below then meets a null pointer and skips it.
      if (n % 3 == 0) list.back().game.icon.reset();
      // Every other image has its copy; one in four of those is a folder.
      for (const std::string* url :
           {&list.back().game.main_image, list.back().game.icon ? &*list.back().game.icon : nullptr}) {
        // Even games get no copy. With three games this leaves game 1, whose copies are folders,
        // and game 3, which has a file for its main image.
        if (!url || n % 2 == 0) continue;
        const auto file = media::media_file_path(cache.media_dir, *url);
        // Games 1, 5 and 9 get a folder where the file should be, and games 3, 7 and 11 a real
        // file. Both are registered below, so the table alone cannot tell which copy can be shown.
        if (n % 4 == 1)
          std::filesystem::create_directory(file);
        else
          std::ofstream(file) << "img";
        ASSERT_TRUE(media::register_media(cache, *url, file, 3).ok());
      }
    }
    ASSERT_TRUE(cache_db::replace_owned_games(cache, list).ok());
    std::string text;
    ASSERT_NO_FATAL_FAILURE(cached_answer_as_records(account, app_data, std::to_string(games), text));
    // The space becomes %20 and the accented letter, two bytes in UTF-8, becomes %C3%A9. Finding
    // them also proves that at least one local copy was shown, so the comparison was not made on
    // remote addresses alone.
    EXPECT_NE(text.find("%20data%20%C3%A9"), std::string::npos) << games;
  }
}

// The stored answers carry their images' registered copies: a copy
// registered, replaced by another file, removed from the table or gone from
// the folder after the answers were stored is shown (or no longer shown) as
// the records show it, in a short list and in long ones.
TEST(CachedLibraryAnswer, CopiesFollowEveryChangeAfterTheAnswersWereStored) {
  pq::testing::TempDir dir;
  const std::filesystem::path app_data = dir.path() / "app data";
  for (int games : {3, 80, 600}) {
    const std::string account = "account-" + std::to_string(games);
    auto cache = cache_db::prepare_local_cache(app_data, account).value();
    std::vector<OwnedGameShort> list;
    for (int n = 1; n <= games; ++n) list.push_back(owned_entry(n));
    ASSERT_TRUE(cache_db::replace_owned_games(cache, list).ok());
    // These refer into the list, which stays unchanged for the rest of the loop body, so they
    // remain valid through all the steps.
    const std::string& first = list[0].game.main_image;
    const std::string& second = *list[1].game.icon;
    auto exec = [&](const std::string& sql) { exec_in_cache(cache, sql); };
    // Equality with the records is not enough, since both could miss the same copy. Counting the
    // local addresses in the text fixes how many images must be shown at each step.
    auto same = [&](const char* step, std::size_t copies) {
      std::string text;
      ASSERT_NO_FATAL_FAILURE(cached_answer_as_records(account, app_data, std::to_string(games) + " " + step, text));
      std::size_t shown = 0;
      for (std::size_t at = text.find("asset://"); at != std::string::npos; at = text.find("asset://", at + 1)) ++shown;
      EXPECT_EQ(shown, copies) << games << " " << step;
    };
    // The copy a row carries for REFERENCE, as the rows hold it.
    auto carried = [&](const std::string& reference) {
      auto conn = cache_db::open_cache_connection(cache).value();
      auto st = conn.prepare(
                        "SELECT first_copy FROM owned_game_answer_copy WHERE first_reference = ?1 "
                        "UNION ALL SELECT second_copy FROM owned_game_answer_copy WHERE second_reference = ?1")
                    .value();
      st.bind(1, reference);
      EXPECT_TRUE(*st.step()) << reference;
      return st.opt_text(0);
    };
    same("none registered", 0);
    const auto file = media::media_file_path(cache.media_dir, first);
    std::ofstream(file) << "img";
    // Registered after the answers were stored, so the copy can reach the row only through the
    // change to the media table.
    ASSERT_TRUE(media::register_media(cache, first, file, 3).ok());
    same("one registered", 1);
    EXPECT_EQ(carried(first), file.string());
    // The same address's copy replaced by a file elsewhere in the folder.
    const auto other = cache.media_dir / "replaced.png";
    std::ofstream(other) << "img";
    // The same address is registered with a second file, so the count stays at one while the path
    // has to change. The first file is left in the folder, which means a stale path would still
    // point to something that exists.
    ASSERT_TRUE(media::register_media(cache, first, other, 3).ok());
    same("replaced", 1);
    EXPECT_EQ(carried(first), other.string());
    {
      CachedLibraryMedia media;
      // The count cannot tell the old file from the new one, so the new name is looked for in the
      // answer itself.
      EXPECT_NE(cached_library_answer(media, account, app_data)->text.find("replaced.png"), std::string::npos);
    }
    const auto second_file = media::media_file_path(cache.media_dir, second);
    std::ofstream(second_file) << "img";
    ASSERT_TRUE(media::register_media(cache, second, second_file, 3).ok());
    same("two registered", 2);
    // A copy whose file is gone, and a row removed by another writer.
    std::filesystem::remove(other);
    // Only the file was removed and its table row remains. The copy the answer carries must
    // therefore be checked against the folder before it is shown.
    same("file gone", 1);
    // Drops from one copy to none, because the first image's file is already gone and this takes
    // away the second image's row.
    exec("DELETE FROM media_cache WHERE url_or_key = '" + second + "'");
    same("row removed", 0);
    EXPECT_EQ(carried(second), std::nullopt);
    // A row whose address changes to another image's, by another writer.
    std::ofstream(other) << "img";
    // The file is made again first, so the copy can be shown. Changing the key moves it from one
    // image to the other: the first must lose it and the second gain it, with one copy shown in
    // total.
    exec("UPDATE media_cache SET url_or_key = '" + second + "' WHERE url_or_key = '" + first + "'");
    same("address changed", 1);
    EXPECT_EQ(carried(first), std::nullopt);
    EXPECT_EQ(carried(second), other.string());
  }
}

// A cache written before the answers carried their copies, or by a program
// that stores the answers without them, or whose copies name another image
// than the answer's, is served as the records show it: such images are
// looked up; the next replace carries them again.
TEST(CachedLibraryAnswer, AnswersWithoutTheirCopiesAreServedByTheLookup) {
  pq::testing::TempDir dir;
  const std::filesystem::path app_data = dir.path() / "app data";
  for (int games : {3, 80, 600}) {
    const std::string account = "account-" + std::to_string(games);
    auto cache = cache_db::prepare_local_cache(app_data, account).value();
    std::vector<OwnedGameShort> list;
    for (int n = 1; n <= games; ++n) {
      list.push_back(owned_entry(n));
      if (n % 2 == 0) continue;
      const std::string& url = list.back().game.main_image;
      const auto file = media::media_file_path(cache.media_dir, url);
      std::ofstream(file) << "img";
      ASSERT_TRUE(media::register_media(cache, url, file, 3).ok());
    }
    auto exec = [&](const std::string& sql) { exec_in_cache(cache, sql); };
    auto same = [&](const char* step) {
      std::string text;
      ASSERT_NO_FATAL_FAILURE(cached_answer_as_records(account, app_data, std::to_string(games) + " " + step, text));
      // Guards against a comparison that passes because neither side shows any copy.
      EXPECT_NE(text.find("asset://"), std::string::npos) << games << " " << step;
    };
    // The copies were registered before this, so the replace itself has to put them into the rows,
    // without help from a later change to the media table.
    ASSERT_TRUE(cache_db::replace_owned_games(cache, list).ok());
    same("carried");
    // Copies naming another image than the answer's, and a third of the
    // rows without theirs, as a program that does not know them stores them.
    exec(
        "UPDATE owned_game_answer_copy SET first_copy = '/elsewhere.png', "
        "first_reference = 'https://other.example/a.png' WHERE answer_rowid % 3 = 1");
    // Rowids 1, 4 and 7 now name a foreign image, and 2, 5 and 8 have no copies. Of those left,
    // rowids divisible by 5, such as 10 and 15, get a negative number that belongs to no answer.
    // The rest still carry theirs, so one list mixes all of these.
    exec("DELETE FROM owned_game_answer_copy WHERE answer_rowid % 3 = 2");
    exec("UPDATE owned_game_answer_copy SET answer_rowid = -answer_rowid WHERE answer_rowid % 5 = 0");
    same("some not carried");
    // The cache as made before the copies were carried: their table and
    // triggers absent, every answer stored.
    exec(
        "DROP TABLE owned_game_answer_copy; DROP TRIGGER media_cache_answer_insert;"
        "DROP TRIGGER media_cache_answer_update; DROP TRIGGER media_cache_answer_delete;");
    same("previous schema");
    // Made again by a program that keeps the table but drops media_cache
    // and its triggers: the copies it holds are no longer kept.
    cache = cache_db::prepare_local_cache(app_data, account).value();
    // The tables were just made again by prepare_local_cache. This replace fills them, so the rows
    // carry copies once more before the media table is swapped.
    ASSERT_TRUE(cache_db::replace_owned_games(cache, list).ok());
    // In SQLite, dropping a table drops its triggers with it. The new table has the same name but
    // no triggers, so the copies already in the rows no longer follow what is registered in it.
    exec(
        "DROP TABLE media_cache;"
        "CREATE TABLE media_cache (url_or_key TEXT PRIMARY KEY, local_path TEXT NOT NULL, bytes INTEGER, "
        "fetched_at TEXT NOT NULL);");
    // Its copies registered again, the first game's at another file.
    for (int n = 1; n <= games; n += 2) {
      const std::string& url = list[static_cast<std::size_t>(n - 1)].game.main_image;
      // Game 1 gets another file than the one its row still carries. Had the old copy been kept,
      // the answer would show the former path and differ from the records.
      const auto file = n == 1 ? cache.media_dir / "moved.png" : media::media_file_path(cache.media_dir, url);
      std::ofstream(file) << "img";
      ASSERT_TRUE(media::register_media(cache, url, file, 3).ok());
    }
    cache = cache_db::prepare_local_cache(app_data, account).value();
    {
      auto conn = cache_db::open_cache_connection(cache).value();
      auto left = conn.prepare("SELECT count(*) FROM owned_game_answer_copy").value();
      ASSERT_TRUE(*left.step());
      // Opening the cache has to notice that the triggers were gone and empty the table. The
      // copies may be out of date by then, as that of game 1 is.
      EXPECT_EQ(left.int64(0), 0) << "copies no trigger kept are forgotten";
    }
    same("previous schema opened");
    // A copy registered now reaches the rows once they carry copies again.
    ASSERT_TRUE(cache_db::replace_owned_games(cache, list).ok());
    // Game 2 is even and has had no copy so far. Its row was stored again just above, so the new
    // copy arrives through the triggers that opening the cache put back.
    const std::string& late = list[1].game.main_image;
    const auto file = media::media_file_path(cache.media_dir, late);
    std::ofstream(file) << "img";
    ASSERT_TRUE(media::register_media(cache, late, file, 3).ok());
    same("replaced again");
  }
}

// The kept list as the cache holds it: its text, none when none is kept.
std::optional<std::string> kept_list(const cache_db::LocalCache& cache) {
  auto conn = cache_db::open_cache_connection(cache).value();
  auto st = conn.prepare("SELECT CAST(answer AS TEXT) FROM owned_game_served WHERE id = 1").value();
  if (!*st.step()) return std::nullopt;
  return st.text(0);
}

// Keeps the cached list as the launcher does once its images have settled;
// whether it was kept.
bool keep_list(const cache_db::LocalCache& cache) {
  CachedLibraryMedia media;
  auto images = media.image_texts(cache);
  auto kept = cache_db::keep_owned_games_answer(cache, *images);
  EXPECT_TRUE(kept.ok()) << kept.error();
  return kept.ok() && *kept;
}

// A list kept once its images' folder had settled is answered as it was
// kept, and only while nothing it was made from changed: a change of an
// entry, of the order, of a copy's row or of the list, made by this program
// or another writer, is answered as the records show it, and so is a copy's
// file gone from the folder; a cache that lost the triggers counting the
// changes drops the kept list when opened.
TEST(CachedLibraryAnswer, AKeptListIsAnsweredOnlyWhileNothingItWasMadeFromChanged) {
  pq::testing::TempDir dir;
  const std::filesystem::path app_data = dir.path() / "app data";
  const std::string account = "account-kept";
  auto cache = cache_db::prepare_local_cache(app_data, account).value();
  std::vector<OwnedGameShort> list;
  // With 300 games, each image is given a file and a table row, so any change to one of them
  // touches something the kept list was made from.
  for (int n = 1; n <= 300; ++n) {
    list.push_back(owned_entry(n));
    for (const std::string* url :
         {&list.back().game.main_image, list.back().game.icon ? &*list.back().game.icon : nullptr}) {
      const auto file = media::media_file_path(cache.media_dir, *url);
      std::ofstream(file) << "img";
      ASSERT_TRUE(media::register_media(cache, *url, file, 3).ok());
    }
  }
  ASSERT_TRUE(cache_db::replace_owned_games(cache, list).ok());
  auto exec = [&](const std::string& sql) { exec_in_cache(cache, sql); };
  // Compares with the records as well as returning the text. While a marked list is in place, this
  // is what detects a kept list answered by mistake, since the marker does not equal the records.
  auto served = [&](const std::string& step) {
    std::string text;
    cached_answer_as_records(account, app_data, step, text);
    return text;
  };
  // Keeps the list, then puts a text no serve would make in its place: a
  // serve that answers the kept list answers that text, which is not the
  // records'.
  constexpr std::string_view kMarked = "[{\"kept\":1}]";
  auto keep_marked = [&](const std::string& step) {
    ASSERT_TRUE(keep_list(cache)) << step;
    // Writes only the kept row, which is not among the things the list was made from, so the
    // marked text still counts as current. The cast keeps it a blob, as the real answer is.
    exec("UPDATE owned_game_served SET answer = CAST('" + std::string(kMarked) + "' AS BLOB)");
  };

  EXPECT_FALSE(keep_list(cache)) << "a folder just written is not kept";
  EXPECT_EQ(kept_list(cache), std::nullopt);
  // Lets the folder's last change grow old enough for the folder to count as settled. A shorter
  // wait would risk the next keep being refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  ASSERT_TRUE(keep_list(cache));
  const std::string first = served("kept");
  EXPECT_EQ(kept_list(cache), first);
  EXPECT_NE(first.find("asset://"), std::string::npos);
  keep_marked("kept");
  auto answered = [&] {
    CachedLibraryMedia media;
    return cached_library_answer(media, account, app_data)->text;
  };
  EXPECT_EQ(answered(), kMarked) << "answered as it stands";
  // A copy registered again where it was changes nothing it was made from.
  ASSERT_TRUE(media::register_media(cache, list[2].game.main_image,
                                    media::media_file_path(cache.media_dir, list[2].game.main_image), 3)
                  .ok());
  EXPECT_EQ(answered(), kMarked) << "a copy registered again";
  // Returns true and leaves the marker in place, which shows that a list that is still current is
  // not written again.
  EXPECT_TRUE(keep_list(cache)) << "kept already";
  EXPECT_EQ(kept_list(cache), kMarked);

  const std::string& image = list[7].game.main_image;
  const std::string id = list[7].id.to_string();
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  // Each change touches something the kept list depends on, and all of them are made in database
  // rows and not in the images' folder. The folder stays settled, so the list can be kept again
  // before the next change without another wait.
  const std::vector<Change> changes = {
      {"favourite", [&] { ASSERT_TRUE(cache_db::patch_cached_favorite(cache, id, true).ok()); }},
      {"order", [&] { exec("UPDATE owned_game SET updated_at = '2999-01-01T00:00:00Z' WHERE id = '" + id + "'"); }},
      {"copy's row removed", [&] { exec("DELETE FROM media_cache WHERE url_or_key = '" + image + "'"); }},
      {"list replaced",
       [&] {
         // Works on a copy of the list, because the image reference above points into the original
         // and the original is stored again later.
         auto shorter = list;
         shorter.erase(shorter.begin() + 3);
         ASSERT_TRUE(cache_db::replace_owned_games(cache, shorter).ok());
       }},
      {"detail stored", [&] { ASSERT_TRUE(cache_db::store_owned_game_detail(cache, owned_detail(40)).ok()); }},
  };
  for (const auto& change : changes) {
    // Keeps a new list that reflects the change before, then marks it. Each change is thus tested
    // against a list that was current until that moment.
    keep_marked(change.name);
    change.make();
    served(change.name);
    // The outdated text is passed over but not removed or replaced: only keeping writes that row.
    EXPECT_EQ(kept_list(cache), kMarked) << change.name << ": a serve keeps nothing";
  }
  // A row without its stored answer keeps the list from being kept.
  exec("UPDATE owned_game_answer SET payload = NULL WHERE rowid = 5");
  EXPECT_FALSE(keep_list(cache));
  ASSERT_TRUE(cache_db::replace_owned_games(cache, list).ok());

  // A copy's file gone from the folder.
  keep_marked("file");
  // No table row changes here, so no trigger can count this. The serve has to notice it from the
  // folder.
  std::filesystem::remove(media::media_file_path(cache.media_dir, list[20].game.main_image));
  EXPECT_EQ(
      served("file gone").find(media::media_file_path(cache.media_dir, list[20].game.main_image).filename().string()),
      std::string::npos);
  // Removing a file changes the folder, so it counts as unsettled again, and the wait below is
  // needed before the next keep.
  EXPECT_FALSE(keep_list(cache)) << "the folder changed just now";

  // The triggers counting the changes lost, as by a program that made the
  // answers' table again without them.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  keep_marked("triggers");
  // Without this trigger, later changes to the stored answers would go uncounted and the kept list
  // could seem current when it is not. Opening the cache must therefore drop it.
  exec("DROP TRIGGER owned_game_answer_update");
  cache = cache_db::prepare_local_cache(app_data, account).value();
  EXPECT_EQ(kept_list(cache), std::nullopt);
  // One made before the triggers counted: made again, and the kept list
  // dropped; its changes count from then on.
  keep_marked("triggers before counting");
  // The trigger exists under its usual name but only deletes the answer and counts nothing.
  // Finding a trigger of that name is thus not enough for opening to leave the kept list alone.
  exec(
      "DROP TRIGGER owned_game_answer_delete; CREATE TRIGGER owned_game_answer_delete AFTER DELETE ON owned_game "
      "BEGIN DELETE FROM owned_game_answer WHERE id = OLD.id; END;");
  cache = cache_db::prepare_local_cache(app_data, account).value();
  EXPECT_EQ(kept_list(cache), std::nullopt);
  keep_marked("after the triggers were made again");
  // Goes through the trigger just put back. If it did not count, the serve below would give the
  // marked text and fail the comparison.
  exec("DELETE FROM owned_game WHERE rowid = 2");
  served("a row removed after the triggers were made again");
}

TEST_F(LibraryTest, WithoutASessionReadsFailAndDetailsSwitchOfflineFirst) {
  state->replace_session(std::nullopt);
  auto list = fetch_list("/library/me/list");
  EXPECT_EQ(list.error().text(), "User not authenticated");
  auto dlc = run(get_listable_dlc_games(ctx()));
  EXPECT_EQ(dlc.error().text(), "User not authenticated");
  // Details word the error differently from the two lists, and they also leave offline mode on,
  // which the checks below pin down.
  auto detail = run(get_owned_game_details(ctx(), testing::test_uuid(0, 1).to_string()));
  EXPECT_EQ(detail.error().text(), "Not authenticated");
  EXPECT_TRUE(state->offline());
  // All three reads stop before a request is sent.
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(LibraryTest, DetailsKeepTheFirstElementAndStoreIt) {
  const std::string id = testing::test_uuid(0, 1).to_string();
  // Has the id that was asked for but the contents of game 2, so only the position in the array
  // tells which one should be kept.
  auto second = owned_detail(2);
  second.id = owned_detail(1).id;
  backend.route("GET", "/api/library/me/" + id,
                FakeReply::json(200, json::to_text(std::vector{owned_detail(1), second})));
  auto answer = run(get_owned_game_details(ctx(), id));
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(json::to_text(**answer), json::to_text(owned_detail(1)));
  auto stored = cache_db::load_owned_game_detail(cache(), id).value();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(json::to_text(stored->game), json::to_text(owned_detail(1)));
  ASSERT_EQ(media->prefetched.size(), 1u);

  const std::string other = testing::test_uuid(0, 7).to_string();
  // An empty array is a good answer that holds no game: the result is ok without a value, and
  // nothing is stored for that id.
  backend.route("GET", "/api/library/me/" + other, FakeReply::json(200, "[]"));
  auto none = run(get_owned_game_details(ctx(), other));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(cache_db::load_owned_game_detail(cache(), other).value(), std::nullopt);

  // The id is one path segment, whatever it holds.
  backend.set_default(FakeReply::json(200, "[]"));
  // The slash is sent as %2F, so the id stays inside its own segment and does not turn the request
  // into one for another path.
  ASSERT_TRUE(run(get_owned_game_details(ctx(), "../names")).ok());
  EXPECT_EQ(backend.requests().back().target, "/api/library/me/..%2Fnames");
}

TEST_F(LibraryTest, DetailsOfflineServeStoredDetailsOrTheFixedText) {
  const std::string id = testing::test_uuid(0, 1).to_string();
  // Stores a list row without a detail. The first read must not build a detail from it.
  seed_cache({owned_entry(1)});
  backend.set_default(FakeReply::reset());
  // This read starts online, fails on the broken connection and turns offline mode on before it
  // reports the fixed text. The later read relies on that flag.
  auto missing = run(get_owned_game_details(ctx(), id));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), kDetailNotCached) << "a list row without a detail is not a detail";
  EXPECT_TRUE(state->offline());

  auto old = owned_detail(1);
  ASSERT_TRUE(cache_db::store_owned_game_detail(cache(), old).ok());
  {
    auto c = open_cache_connection(cache()).value();
    // Gives the detail an old sync date, to show that age does not keep it from being served
    // offline.
    ASSERT_TRUE(c.exec("UPDATE owned_game SET detail_synced_at = '2024-01-01T00:00:00+00:00'").ok());
  }
  media->downloaded = {"https://cdn.example/games/1/icon.webp"};
  // The first read did send a request, so the count is compared with this value and not with zero.
  const auto requests_before = backend.request_count();
  auto served = run(get_owned_game_details(ctx(), id));
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ((*served)->hours, old.hours);
  EXPECT_TRUE((*served)->game.icon->starts_with(kLocalBase));
  EXPECT_EQ(backend.request_count(), requests_before) << "offline: no request";
}

TEST_F(LibraryTest, DlcListIsStoredAndServedWhenUnreachable) {
  state->set_offline_mode(true);
  // An empty cache gives an empty list here, where the list of owned games would give an error.
  auto fresh_device = run(get_listable_dlc_games(ctx()));
  ASSERT_TRUE(fresh_device.ok());
  EXPECT_TRUE(fresh_device->empty());
  state->set_offline_mode(false);

  backend.push(FakeReply::reset());
  auto nothing = run(get_listable_dlc_games(ctx()));
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  EXPECT_TRUE(nothing->empty());
  // Unlike the owned list, this read turns offline mode on even when the cache had nothing to
  // give, so the flag must be cleared again before the next step.
  EXPECT_TRUE(state->offline());
  state->set_offline_mode(false);

  backend.route("GET", "/api/library/me/dlc-listable", FakeReply::json(200, json::to_text(std::vector{dlc_game(1)})));
  auto fresh = run(get_listable_dlc_games(ctx()));
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(json::to_text(*fresh), json::to_text(std::vector{dlc_game(1)}));
  // One entry in all: the two earlier reads, which got nothing from the backend, started no
  // prefetch.
  ASSERT_EQ(media->prefetched.size(), 1u);
  EXPECT_EQ(media->prefetched[0].second,
            (std::vector<std::string>{"https://cdn.example/dlc/1.jpg", "https://cdn.example/games/1/main.png"}));

  // The pushed reply is taken ahead of the route set above. By now the cache holds a list, and a
  // 404 must still be passed on as an error.
  backend.push(FakeReply::json(404, "not found"));
  auto refused = run(get_listable_dlc_games(ctx()));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().text().starts_with("API error 404")) << refused.error();

  media->downloaded = {"https://cdn.example/dlc/1.jpg"};
  // Replaces the earlier route, so the stored list is now the only source. The image marked as
  // downloaded must come back with its local address.
  backend.route("GET", "/api/library/me/dlc-listable", FakeReply::reset());
  auto cached = run(get_listable_dlc_games(ctx()));
  ASSERT_TRUE(cached.ok()) << cached.error();
  ASSERT_EQ(cached->size(), 1u);
  EXPECT_TRUE(cached->at(0).owned_dlcs.at(0).main_image.starts_with(kLocalBase));
  EXPECT_TRUE(state->offline());
}

TEST_F(LibraryTest, PickerAndNamesAlwaysAskTheBackend) {
  // Offline mode is on and the cache holds a game, yet both reads go to the backend. The names
  // prove it, since they come from the reply.
  state->set_offline_mode(true);
  seed_cache({owned_entry(1)});
  backend.route("GET", "/api/library/me/names",
                FakeReply::json(200, R"([{"id":")" + testing::test_uuid(0, 1).to_string() + R"(","game":{"id":")" +
                                         testing::test_uuid(1, 1).to_string() + R"(","title":"Game 1"}}])"));
  auto names = run(get_owned_games_names(ctx()));
  ASSERT_TRUE(names.ok()) << names.error();
  EXPECT_EQ(names->at(0).game.title, "Game 1");
  backend.route("GET", "/api/library/me/picker", FakeReply::reset());
  auto picker = run(get_owned_games_picker(ctx()));
  // The broken connection is reported although the cache has a game: the picker has no fallback.
  ASSERT_FALSE(picker.ok());
  EXPECT_TRUE(picker.error().text().starts_with("Request failed")) << picker.error();
}

// The lists of every owned game grow with the library past the client's body
// cap (a list of 50,000 games is well over its 64 MiB): they are read whole,
// while an answer of another kind of the same size is still cut at the cap.
TEST_F(LibraryTest, TheOwnedListsAreReadPastTheClientsBodyCap) {
  // Starts from the limits already set, so the short timeouts stay and only the body cap changes.
  api::ClientLimits limits = road.client().limits();
  limits.max_body_bytes = 16u << 10;
  road.client().set_limits(limits);
  std::vector<OwnedGameShort> list;
  for (int i = 1; i <= 200; ++i) list.push_back(owned_entry(i));
  const std::string body = list_json(list);
  // The cap is 16,384 bytes, so the body must be larger than 65,536, or about 328 bytes for each
  // of the 200 games. This guards the test itself: a smaller body would pass without exceeding the
  // cap.
  ASSERT_GT(body.size(), 4 * limits.max_body_bytes);
  for (const std::string path : {"/library/me/list", "/library/me"}) {
    SCOPED_TRACE(path);
    backend.route("GET", "/api" + path, FakeReply::json(200, body));
    auto answer = fetch_list(path);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->size(), list.size());
  }
  // The same body as the lists serves here, as the picker finds the fields it needs in it.
  backend.route("GET", "/api/library/me/picker", FakeReply::json(200, body));
  auto picker = run(get_owned_games_picker(ctx()));
  ASSERT_TRUE(picker.ok()) << picker.error();
  EXPECT_EQ(picker->size(), list.size());
  // The names request keeps the cap, so the same body is cut off while it is read. The error is
  // about reading the response and not about its JSON.
  backend.route("GET", "/api/library/me/names", FakeReply::json(200, body));
  auto names = run(get_owned_games_names(ctx()));
  ASSERT_FALSE(names.ok());
  EXPECT_TRUE(names.error().text().starts_with("Failed to read response: request or response body error"))
      << names.error();
}

TEST_F(LibraryTest, FavouriteFollowsTheBackendIntoTheCache) {
  auto first = owned_entry(1);
  first.is_favorite = true;
  seed_cache({first, owned_entry(2)});
  {
    auto c = open_cache_connection(cache()).value();
    // Puts both rows far in the past. The change below then gives game 1 a newer date than game 2,
    // which makes the order at the end meaningful.
    ASSERT_TRUE(c.exec("UPDATE owned_game SET updated_at = '2000-01-01T00:00:00+00:00'").ok());
  }
  const std::string id = testing::test_uuid(0, 1).to_string();

  // The refusal has to come before any write to the cache, so the flag set above must still be
  // true afterwards.
  backend.push(FakeReply::json(500, "boom"));
  auto failed = run(set_owned_game_favorite(ctx(), id, false));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "API error 500 Internal Server Error: boom");
  for (const auto& e : cache_db::load_owned_games_list(cache()).value()) {
    if (e.id.to_string() == id) {
      EXPECT_EQ(e.is_favorite, true) << "a refused change leaves the cache alone";
    }
  }

  // An empty body with status 200 counts as success, so the reply is not parsed as JSON.
  backend.push(FakeReply::text(200, ""));
  auto done = run(set_owned_game_favorite(ctx(), id, false));
  ASSERT_TRUE(done.ok()) << done.error();
  const auto req = backend.requests().back();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path(), "/api/library/favorite");
  // Compares the exact bytes, so both the field names and their order are fixed.
  EXPECT_EQ(req.body, R"({"id":")" + id + R"(","is_favorite":false})");
  auto list = cache_db::load_owned_games_list(cache()).value();
  EXPECT_EQ(list.front().id.to_string(), id) << "the patched game is the newest row";
  EXPECT_EQ(list.front().is_favorite, false);

  // Unknown games and unreadable rows do not fail the switch.
  backend.set_default(FakeReply::json(200, "{}"));
  // The backend accepts the change and the cache has no such row, which is not treated as an
  // error. The same holds below for rows whose payload cannot be read.
  EXPECT_TRUE(run(set_owned_game_favorite(ctx(), "not-cached", true)).ok());
  {
    auto c = open_cache_connection(cache()).value();
    ASSERT_TRUE(c.exec("UPDATE owned_game SET list_payload = 'broken'").ok());
  }
  EXPECT_TRUE(run(set_owned_game_favorite(ctx(), id, true)).ok());
}

TEST_F(LibraryTest, DlcSwitchesPatchOneSegmentAndAnswerTheUpdate) {
  const std::string dlc = testing::test_uuid(5, 1).to_string();
  // The fields come in another order than the record writes them. The comparison below can succeed
  // only if the reply was parsed into the record and written out again.
  const std::string answer = R"({"enabled":false,"installed":true,"id":")" + dlc + R"("})";
  backend.set_default(FakeReply::json(200, answer));
  auto enabled = run(set_owned_dlc_enabled(ctx(), dlc, false));
  ASSERT_TRUE(enabled.ok()) << enabled.error();
  EXPECT_EQ(json::to_text(*enabled), R"({"id":")" + dlc + R"(","installed":true,"enabled":false})");
  auto req = backend.requests().back();
  EXPECT_EQ(req.method, "PATCH");
  EXPECT_EQ(req.target, "/api/library/me/dlc/" + dlc + "/enable");
  EXPECT_EQ(req.body, R"({"enabled":false})");

  // An id with a slash and a question mark is sent as a%2Fb%3Fc, so it can neither add a segment
  // nor start a query.
  ASSERT_TRUE(run(set_owned_dlc_installed(ctx(), "a/b?c", true)).ok());
  req = backend.requests().back();
  EXPECT_EQ(req.target, "/api/library/me/dlc/a%2Fb%3Fc/install");
  EXPECT_EQ(req.body, R"({"installed":true})");

  // The reply lacks "enabled". It is reported as a parse error that names the field, not filled in
  // with a default.
  backend.set_default(FakeReply::json(200, R"({"id":")" + dlc + R"(","installed":true})"));
  auto partial = run(set_owned_dlc_installed(ctx(), dlc, true));
  ASSERT_FALSE(partial.ok());
  EXPECT_TRUE(partial.error().text().starts_with("Failed to parse JSON response: missing field `enabled`"))
      << partial.error();
}

TEST_F(LibraryTest, EachAccountReadsItsOwnCache) {
  seed_cache({owned_entry(1), owned_entry(2)});
  sign_in("account-b");
  // Account b starts with an empty cache of its own, although both accounts use the same data
  // folder.
  EXPECT_TRUE(get_cached_user_library_list(ctx()).empty());
  seed_cache({owned_entry(3)});
  EXPECT_EQ(ids_of(get_cached_user_library_list(ctx())), ids_of({owned_entry(3)}));
  sign_in("account-a");
  // Signing in again finds both games of account a, so the list stored for account b did not
  // replace them.
  EXPECT_EQ(get_cached_user_library_list(ctx()).size(), 2u);
}

}  // namespace
}  // namespace pq::library
