// Reading and writing back the store's two largest answers: a home of 12
// sections of 8 entries each and a game page with 200 reviews. Ours decodes
// into the records and writes them for the page; the reference parses the
// same text into a general JSON tree and prints it again.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "../side_by_side.hpp"
#include "store/records.hpp"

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

void StoreHomeRoundTrip(benchmark::State& state) { round_trip<store::StoreHome>(state, home_text()); }
void GamePageRoundTrip(benchmark::State& state) { round_trip<store::GameDetailsResponse>(state, page_text()); }
BENCHMARK(StoreHomeRoundTrip)->UseManualTime();
BENCHMARK(GamePageRoundTrip)->UseManualTime();

}  // namespace bench
