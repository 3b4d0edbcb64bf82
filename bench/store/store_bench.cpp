// Reading and writing back the store's two largest answers: a home of 12
// sections of 8 entries each and a game page with 200 reviews. Ours decodes
// into the records and writes them for the page; the reference parses the
// same text into a general JSON tree and prints it again.
//
// Then the whole road of the home's command on loopback: the signed-in read
// (token, headers, the multi-interface client on the task runtime, decoding
// into the records) and the answer written for the page, beside a plain
// libcurl easy GET whose body a general JSON parser reads and prints. Once as
// the command's body alone, once called by name through the assembled
// application's command table as the main page calls it.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <optional>
#include <string>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "../plain_curl_get.hpp"
#include "../side_by_side.hpp"
#include "api/backend.hpp"
#include "api/feature_context.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/scripted_session.hpp"
#include "framework/invoke.hpp"
#include "runtime/runtime.hpp"
#include "store/records.hpp"
#include "store/request.hpp"
#include "support/app_fixture.hpp"

namespace bench {

using namespace pq;

std::string card(int n) {
  return R"({"id":"game-)" + std::to_string(n) +
         R"(","title":"A game title","description":"A longer description of the game for its card.",)"
         R"("base_us_price":1999,"promo":0.25,"promo_ends_at":"2026-12-31T23:59:59Z","currency":"usd",)"
         R"("main_image":"https://media.example/games/cover.png","media_path":["a.png","b.png","c.mp4"],)"
         R"("preview_video_url":null,"preview_poster_url":null,"release_date":"2024-05-01T00:00:00Z",)"
         R"("is_anticipated":false,"is_early_access":false,"allows_preorder":false,"positive_count":1234,)"
         R"("negative_count":56,"publisher":{"id":"p1","name":"Publisher"},"tags":["RPG","Co-op","Indie"],)"
         R"("tagline":"A tagline.","developer":{"name":"Studio"}})";
}

std::string home_text() {
  std::string out = "{";
  for (int s = 0; s < 12; ++s) {
    if (s) out += ',';
    out += "\"SECTION_" + std::to_string(s) + "\":[";
    for (int i = 0; i < 8; ++i) {
      if (i) out += ',';
      out += R"({"store_section":"SECTION","position":)" + std::to_string(i) +
             R"(,"expires_at":"2026-12-31T00:00:00Z","game":)" + card(s * 8 + i) +
             R"(,"tags":[{"tag":{"id":"t1","name":"RPG"}}],"friends":[],)"
             R"("chart_stats":{"players_24h":1200,"players_7d":9000,"wishlists_7d":30,"wishlists_total":800}})";
    }
    out += "]";
  }
  return out + "}";
}

std::string page_text() {
  std::string reviews;
  for (int i = 0; i < 200; ++i) {
    if (i) reviews += ',';
    reviews += R"({"id":"r)" + std::to_string(i) +
               R"(","is_positive":true,"body":"Great fun with friends, runs well on my machine.",)"
               R"("played_time":12.5,"purchase_type":"purchase","language_code":"en",)"
               R"("created_at":"2025-01-01T00:00:00Z","updated_at":null,"helpful_yes_count":3,)"
               R"("helpful_no_count":1,"funny_count":0,"award_count":0,)"
               R"("user":{"id":"u1","pseudo":"player","logto_id":null,"avatar_url":null},"game_update":null})";
  }
  return R"({"id":"g1","title":"T","description":"D","tagline":null,"base_us_price":1999,"promo":null,)"
         R"("currency":"usd","marketplace_price":null,"main_image":"m.png","media_path":["a"],)"
         R"("markdown_zip_path":"z","release_date":"2024-01-01","is_anticipated":false,"positive_count":12,)"
         R"("negative_count":5,"approval_rate":0.7,"publisher":{"id":"p","name":"P"},)"
         R"("developer":{"id":"p","name":"P"},"game_requirements":[],"achievements":[],"reviews":[)" +
         reviews + R"(],"dlcs":[],"editions":[],"tags":["rpg"]})";
}

template <class T>
void round_trip(benchmark::State& state, const std::string& text) {
  side_by_side(
      state, 20,
      [&] {
        auto read = json::from_text<T>(text);
        if (!read.ok()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(json::to_text(*read));
      },
      [&] { benchmark::DoNotOptimize(nlohmann::json::parse(text).dump()); });
}

// The same against simdjson's DOM parse and minify of the same text.
template <class T>
void round_trip_simdjson(benchmark::State& state, const std::string& text) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  interleaved(
      state, 20,
      [&] {
        auto read = json::from_text<T>(text);
        if (!read.ok()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(json::to_text(*read));
      },
      [&] {
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc) != simdjson::SUCCESS) state.SkipWithError("simdjson failed");
        benchmark::DoNotOptimize(simdjson::minify(doc));
      });
}

void StoreHomeRoundTrip(benchmark::State& state) { round_trip<store::StoreHome>(state, home_text()); }
void GamePageRoundTrip(benchmark::State& state) { round_trip<store::GameDetailsResponse>(state, page_text()); }
void StoreHomeRoundTripOverSimdjson(benchmark::State& state) {
  round_trip_simdjson<store::StoreHome>(state, home_text());
}
void GamePageRoundTripOverSimdjson(benchmark::State& state) {
  round_trip_simdjson<store::GameDetailsResponse>(state, page_text());
}
BENCHMARK(StoreHomeRoundTrip)->UseManualTime();
BENCHMARK(GamePageRoundTrip)->UseManualTime();
BENCHMARK(StoreHomeRoundTripOverSimdjson)->UseManualTime();
BENCHMARK(GamePageRoundTripOverSimdjson)->UseManualTime();

// ---- the home's road on loopback ----

// What the home's command hands the page: the signed-in read decoded into
// the records and written again; empty when the read failed.
rt::Task<std::string> home_for_page(api::FeatureContext& context) {
  auto got = co_await store::signed_in_or_public_get<store::StoreHome>(context, "/store/home");
  co_return got.ok() && got->size() == 12 ? json::to_text(*got) : std::string();
}

// The reference the home's road is held against: a plain libcurl GET whose
// body a general JSON parser reads and prints again.
void plain_home_read(PlainCurlGet& plain, benchmark::State& state) {
  if (plain.get() != 200) state.SkipWithError("curl answer not 200");
  benchmark::DoNotOptimize(nlohmann::json::parse(plain.body()).dump());
}

void StoreHomeOverLoopback(benchmark::State& state) {
  testing::FakeBackend fake;
  fake.route("GET", "/api/store/home", testing::FakeReply::json(200, home_text()));
  rt::Runtime runtime({.worker_threads = 1});
  testing::ScriptedSession session("bench-token", "bench-account", fake.origin() + "/api");
  testing::NoEvents events;
  api::FeatureContext context{session, events, SystemClock::instance(), {}};
  PlainCurlGet reference(fake.origin() + "/api/store/home", "bench-token");

  side_by_side(
      state, 50,
      [&] {
        const std::string page = runtime.block_on(home_for_page(context));
        if (page.empty()) state.SkipWithError("the home did not come back");
        benchmark::DoNotOptimize(page);
      },
      [&] { plain_home_read(reference, state); });
}
BENCHMARK(StoreHomeOverLoopback)->UseManualTime()->Unit(benchmark::kMillisecond);

// The assembled application, signed in, its backend the fake one. A call
// goes to the application's IPC entry on the main loop as the main page's
// call arrives there, and the loop runs on this thread until the answer is
// in (the headless window backend's own call helper polls the loop every
// millisecond, which would measure its polling rather than the road).
class Dispatch {
 public:
  explicit Dispatch(testing::AssembledApp& harness) : harness_(harness) {}

  fw::InvokeResponse operator()(const std::string& command, const std::string& body) {
    fw::InvokeMessage message;
    message.command = command;
    message.body = body;
    message.headers = {{"Origin", "app://localhost"}};
    message.caller = {"main", "main", std::string("app://localhost/index.html")};
    fw::InvokeResponse answer{false, "\"no answer\""};
    auto& loop = harness_.loop;
    loop.post([&] {
      harness_.app->handle_ipc(std::move(message), [&](fw::InvokeResponse r) {
        answer = std::move(r);
        loop.quit();
      });
    });
    loop.run();
    return answer;
  }

 private:
  testing::AssembledApp& harness_;
};

void StoreHomeThroughDispatcher(benchmark::State& state) {
  testing::AssembledApp harness;
  harness.backend.route("GET", "/api/store/home", testing::FakeReply::json(200, home_text()));
  harness.start();
  harness.sign_in(testing::AssembledApp::live_session("bench-account", SystemClock::instance().unix_secs()));
  Dispatch call(harness);

  // The answer is the page's home: twelve sections, read back to be sure.
  const auto first = call("get_store_home", "{}");
  const auto sections = json::from_text<store::StoreHome>(first.json);
  if (!first.ok || !sections.ok() || sections->size() != 12) {
    state.SkipWithError(("the home did not come back: " + first.json.substr(0, 200)).c_str());
    return;
  }
  const auto requests = harness.backend.requests();
  if (requests.empty() || !requests.back().header("authorization")) {
    state.SkipWithError("the home was not read signed in");
    return;
  }
  harness.backend.clear_log();
  PlainCurlGet reference(harness.backend.origin() + "/api/store/home", "access-1");

  side_by_side(
      state, 50,
      [&] {
        const auto answer = call("get_store_home", "{}");
        if (!answer.ok || answer.json.size() < 2) state.SkipWithError("the home did not come back");
        benchmark::DoNotOptimize(answer.json);
      },
      [&] { plain_home_read(reference, state); });
}
BENCHMARK(StoreHomeThroughDispatcher)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace bench
