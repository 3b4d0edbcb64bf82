#pragma once
// Seed data of the development service, derived from the seed whenever it is
// asked for: the same seed gives the same users, games, images and ids.
//
// The catalogue holds kSeedGames games (game n = 0 .. kSeedGames - 1); the
// first seeded user owns 60 of them, the second 18, and a user made at
// sign-in 12. Image addresses point at the service's own /media/ routes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding.hpp"
#include "fakes/dev_service.hpp"
#include "records/owned_game.hpp"

namespace pq::testing {

inline constexpr int kSeedGames = 80;
// The catalogue's last games are not out yet: no seeded user owns them, and
// every page shows them as upcoming, on the day upcoming_release_days names.
inline constexpr int kFirstUpcomingGame = 68;
inline constexpr bool is_upcoming_game(int n) { return n >= kFirstUpcomingGame && n < kSeedGames; }
// Days from today to an upcoming game's release: two games a day, twenty days apart.
inline constexpr int upcoming_release_days(int n) { return (n - kFirstUpcomingGame) / 2 * 20; }

// A small deterministic generator (splitmix64).
class SeedRandom {
 public:
  explicit SeedRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // 0 .. bound - 1
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }

 private:
  std::uint64_t state_;
};

// A version 4 UUID drawn from (seed, kind, a, b).
Uuid seed_uuid(std::uint64_t seed, std::string_view kind, std::uint64_t a, std::uint64_t b = 0);

std::deque<DevUser> seeded_users(std::uint64_t seed);
// Whether the user is one of the seeded ones (ada, grace), who arrive with a
// history; an account made on its first sign-in starts empty.
inline bool dev_seeded_user(const DevUser& user) { return user.index < 2; }
// Whether two users are friends: the seeded users are each other's; anyone
// else once one accepted the other's request.
bool dev_are_friends(DevService& service, const DevUser& a, const DevUser& b);
// The e-mail the service gives a user: "<name>@example.com".
std::string dev_user_email(const DevUser& user);
DevUser made_user(std::uint64_t seed, std::string name, int index);

// Game n of the catalogue; image addresses under `origin`.
records::Game seed_game(std::uint64_t seed, int n, std::string_view origin);
// The catalogue number of the game with this id; none for another id.
std::optional<int> seed_game_number(std::uint64_t seed, std::string_view id);
// The catalogue numbers of the games the user owns, in library order.
std::vector<int> owned_game_numbers(std::uint64_t seed, const DevUser& user);
Uuid owned_game_id(std::uint64_t seed, const DevUser& user, int n);
Uuid owned_dlc_id(std::uint64_t seed, const DevUser& user, int n, int dlc);

// The game whose build is large enough to watch a download: 2 GiB in chunks of
// kLargeChunkBytes, each made from the seed when asked for (large_chunk).
// Both seeded users own it and have never played it.
inline constexpr int kLargeGame = 57;
// The game whose build runs: its Game.exe is the stand-in game pq-fixture-game
// (taken from beside the service's own executable), which plays a short
// session on the local SDK server. Both seeded users own it.
inline constexpr int kFixtureGame = 56;
inline constexpr std::uint64_t kLargeChunkBytes = 1024 * 1024;
// Chunk `number` of the large build: a short header naming it, then bytes as
// varied as packed game data. Different for every number.
std::string large_chunk(std::uint64_t seed, std::uint64_t number);
// The same into `out`, whose storage is reused.
void fill_large_chunk(std::uint64_t seed, std::uint64_t number, std::string& out);

// Images, made by the program: a PNG cover (460 x 215) and icon (64 x 64) of
// game n, and a user's avatar (128 x 128).
std::string cover_png(std::uint64_t seed, int n);
std::string icon_png(std::uint64_t seed, int n);
std::string avatar_png(std::uint64_t seed, int user_index);
// The pictures the backend finds for a game of another launcher, by its id:
// its cover (460 x 215), its hero picture (920 x 300) and screenshots
// (640 x 360). `kind` is "cover", "hero" or "shot-1"/"shot-2"; none for
// another kind.
std::optional<std::string> external_picture_png(std::uint64_t seed, std::string_view id, std::string_view kind);

// A PNG file of 8-bit RGB pixels (row by row, 3 bytes each).
std::string encode_png(int width, int height, const std::vector<std::uint8_t>& rgb);

}  // namespace pq::testing
