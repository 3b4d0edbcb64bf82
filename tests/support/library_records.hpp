#pragma once
// Small owned-library records for tests: owned game n has id ...0n, its game
// ...1n, so tests can tell them apart.
#include <fmt/format.h>

#include <string>

#include "core/uuid.hpp"
#include "records/owned_game.hpp"

namespace pq::testing {

inline Uuid test_uuid(int group, int n) {
  return parse_uuid(fmt::format("00000000-0000-4000-8{:03d}-{:012d}", group, n)).value();
}

inline records::Game test_game(int n) {
  records::Game g;
  g.id = test_uuid(1, n);
  g.title = fmt::format("Game {}", n);
  g.description = "A game";
  g.main_image = fmt::format("https://cdn.example/games/{}/main.png", n);
  g.icon = fmt::format("https://cdn.example/games/{}/icon.webp", n);
  g.us_price = 19.99f;
  g.publisher = records::Publisher{test_uuid(3, n), "Studio"};
  return g;
}

inline records::OwnedGameShort owned_entry(int n) {
  records::OwnedGameShort e;
  e.id = test_uuid(0, n);
  e.game = test_game(n);
  e.hours = n;
  e.last_played = "2025-03-01T10:00:00Z";
  e.purchase_type = "purchase";
  e.is_favorite = false;
  e.friends = std::vector<records::GameFriendEntry>{{test_uuid(4, n), "friend", std::nullopt, "owned", 3}};
  return e;
}

inline records::OwnedGame owned_detail(int n) {
  records::OwnedGame d;
  d.id = test_uuid(0, n);
  d.game = test_game(n);
  d.hours = 10 + n;
  d.last_played = UtcTime{1'740'000'000, 0};
  d.is_favorite = true;
  d.resale_eligible = false;
  return d;
}

inline records::ListableDlcGame dlc_game(int n) {
  records::ListableDlcGame g;
  g.game_id = test_uuid(1, n);
  g.title = fmt::format("Game {}", n);
  g.main_image = fmt::format("https://cdn.example/games/{}/main.png", n);
  records::ListableDlcEntry e;
  e.owned_dlc_id = test_uuid(5, n);
  e.dlc_id = test_uuid(6, n);
  e.title = "Expansion";
  e.dlc_type = records::DLCType::Expansion;
  e.main_image = fmt::format("https://cdn.example/dlc/{}.jpg", n);
  e.base_us_price = 4.99f;
  g.owned_dlcs.push_back(e);
  return g;
}

}  // namespace pq::testing
