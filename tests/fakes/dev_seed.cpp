/*
 * Computes the development service's content from a seed: ids, users, games, pictures and large
 * chunks. Nothing is stored; each function rebuilds its result from its arguments, so a repeated
 * call agrees with the first. seed_uuid turns a seed, a kind and numbers into an id, and
 * SeedRandom supplies the further draws. Because each draw advances the generator, adding,
 * removing or reordering draws changes the values drawn later. Pictures are painted pixel by pixel
 * and then packed by encode_png.
 */
#include "fakes/dev_seed.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace pq::testing {

namespace {

// The titles' arithmetic uses the lengths of both word lists, and entries are chosen by position,
// so adding or moving a word renames games.
constexpr std::array<std::string_view, 24> kFirstWords = {
    "Crimson", "Silent", "Hollow", "Iron",   "Velvet", "Broken",  "Lunar",  "Amber",
    "Frozen",  "Hidden", "Wild",   "Copper", "Gilded", "Distant", "Sunken", "Electric",
    "Quiet",   "Shadow", "Ember",  "Paper",  "Glass",  "Stone",   "Neon",   "Ancient"};
constexpr std::array<std::string_view, 24> kSecondWords = {
    "Harbor", "Circuit", "Kingdom", "Orchard", "Frontier", "Lantern", "Citadel", "Voyage",
    "Garden", "Engine",  "Tides",   "Archive", "Summit",   "Hollow",  "Signal",  "Meadow",
    "Forge",  "Relic",   "Canyon",  "Station", "Spire",    "Atlas",   "Drift",   "Oath"};
// Two of the five entries are empty, so a title can go without a subtitle.
constexpr std::array<std::string_view, 5> kSubtitles = {"", "", ": Reforged", " II", ": Origins"};
constexpr std::array<std::string_view, 12> kTags = {"Action", "Adventure",  "Puzzle", "Strategy",
                                                    "RPG",    "Indie",      "Racing", "Simulation",
                                                    "Horror", "Platformer", "Co-op",  "Open World"};
// A publisher's id is derived from its position here, so reordering the names would give them
// other ids. The same holds for kTags.
constexpr std::array<std::string_view, 8> kPublishers = {
    "Northwind Interactive", "Pale Moth Games",    "Bright Anvil", "Tessellate Studio",
    "Kestrel Works",         "Lowtide Collective", "Orbital Yarn", "Cobalt Finch"};
constexpr std::array<std::string_view, 4> kDlcNames = {"Soundtrack", "Expansion Pass", "Deluxe Skins",
                                                       "The Lost Chapter"};

struct Rgb {
  double r, g, b;
};

// One full turn of the wheel is a hue of 1, and larger hues wrap round through the cosine. Each
// channel lies between 0.10 and 1.00 times light: hue 0 at light 0.95 gives red 0.95 and green and
// blue about 0.31.
Rgb hue_colour(double hue, double light) {
  // A soft hue wheel: three phase-shifted cosines.
  auto channel = [&](double shift) { return light * (0.55 + 0.45 * std::cos(6.2831853 * (hue + shift))); };
  return {channel(0.0), channel(1.0 / 3), channel(2.0 / 3)};
}

// Pixels lie row by row, three bytes each, and x and y must be inside the picture. The clamp is
// needed because disc highlights can push a channel past 1: 0.95 + 0.25 = 1.20 is written as 255,
// where converting 306 to a byte directly would be undefined.
void put(std::vector<std::uint8_t>& px, int width, int x, int y, Rgb c) {
  auto* p = &px[static_cast<std::size_t>((y * width + x) * 3)];
  p[0] = static_cast<std::uint8_t>(std::clamp(c.r, 0.0, 1.0) * 255);
  p[1] = static_cast<std::uint8_t>(std::clamp(c.g, 0.0, 1.0) * 255);
  p[2] = static_cast<std::uint8_t>(std::clamp(c.b, 0.0, 1.0) * 255);
}

// A diagonal gradient between two hues with a few soft discs: different for
// every (seed, kind, n), and plainly a picture rather than noise.
std::string picture(std::uint64_t seed, std::string_view kind, int n, int width, int height) {
  SeedRandom random(seed_uuid(seed, kind, static_cast<std::uint64_t>(n)).bytes[0] * 1000003ULL + n);
  const double hue = random.below(1000) / 1000.0;
  // The second hue is 0.15 to 0.449 of a turn past the first, so the two ends of the gradient
  // differ in hue.
  const double hue2 = hue + 0.15 + random.below(300) / 1000.0;
  struct Disc {
    double x, y, r;
  };
  std::vector<Disc> discs;
  // Centres fall inside the picture and radii are 0.15 to 0.399 of its shorter side, about 10 to
  // 25 pixels for a 64-pixel icon. Braced values are evaluated left to right, which fixes the
  // order of the draws as x, y, radius.
  for (int i = 0; i < 4; ++i)
    discs.push_back({random.below(1000) / 1000.0 * width, random.below(1000) / 1000.0 * height,
                     (0.15 + random.below(250) / 1000.0) * std::min(width, height)});
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width * height * 3));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Runs from 0 at the top left to just under 1 at the bottom right: pixel (63, 63) of a 64 by
      // 64 icon has t of about 0.98.
      const double t = (double(x) / width + double(y) / height) / 2;
      Rgb a = hue_colour(hue, 0.95), b = hue_colour(hue2, 0.35);
      Rgb c{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
      for (const Disc& d : discs) {
        const double dist = std::hypot(x - d.x, y - d.y);
        if (dist < d.r) {
          // The highlight fades from 0.25 at the centre to 0 at the rim, so discs have no hard
          // edge. Where discs overlap, their highlights add up.
          const double k = 0.25 * (1 - dist / d.r);
          c = {c.r + k, c.g + k, c.b + k};
        }
      }
      put(px, width, x, y, c);
    }
  return encode_png(width, height, px);
}

// PNG stores its integers highest byte first: a width of 460 becomes 00 00 01 CC.
void append_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// The length counts the data alone, while the checksum covers type and data. An empty chunk such
// as IEND therefore has length 0 but still a checksum over its four type letters.
void append_chunk(std::string& out, std::string_view type, std::string_view data) {
  append_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  out += body;
  append_be32(out, static_cast<std::uint32_t>(
                       crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

// This is the SplitMix64 generator. It relies on unsigned wrap-around, and changing a constant or
// shift would change all content drawn from it.
std::uint64_t SeedRandom::next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The kind keeps ids for the same number apart, such as "game" 3 and "publisher" 3. a and b are
// multiplied by different odd constants before they are mixed in, so swapping them gives another
// input: (1, 2) is not (2, 1).
Uuid seed_uuid(std::uint64_t seed, std::string_view kind, std::uint64_t a, std::uint64_t b) {
  std::uint64_t h = seed * 0x100000001b3ULL;
  for (char c : kind) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ULL;
  SeedRandom random(h ^ (a * 0x9e3779b97f4a7c15ULL) ^ (b * 0xc2b2ae3d27d4eb4fULL));
  Uuid id;
  // Two draws fill the 16 bytes, low byte first by shifting, so the id does not depend on the
  // machine's byte order.
  for (std::size_t i = 0; i < 16; i += 8) {
    std::uint64_t v = random.next();
    for (std::size_t k = 0; k < 8; ++k) id.bytes[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  // Marks the id as a version 4, RFC-variant UUID by overwriting the top bits: 0xE7 becomes 0x47
  // in byte 6 and 0xA7 in byte 8.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

// sub comes from an id of its own kind, so it is not a prefix of user_id. The index feeds both,
// and it also decides which games the user owns.
DevUser made_user(std::uint64_t seed, std::string name, int index) {
  DevUser u;
  u.sub = "acct-" + seed_uuid(seed, "account", static_cast<std::uint64_t>(index)).to_string().substr(0, 8);
  u.user_id = seed_uuid(seed, "user", static_cast<std::uint64_t>(index)).to_string();
  u.name = std::move(name);
  u.index = index;
  return u;
}

// Indexes 0 and 1 are the ones owned_game_numbers gives games to.
std::deque<DevUser> seeded_users(std::uint64_t seed) {
  return {made_user(seed, "ada", 0), made_user(seed, "grace", 1)};
}

std::string dev_user_email(const DevUser& user) { return user.name + "@example.com"; }

records::Game seed_game(std::uint64_t seed, int n, std::string_view origin) {
  SeedRandom random(seed * 7919 + static_cast<std::uint64_t>(n));
  records::Game g;
  g.id = seed_uuid(seed, "game", static_cast<std::uint64_t>(n));
  // Titles are unique: the word pair differs for every n below 96, and the
  // seed turns both word lists by its own amount.
  SeedRandom turn(seed);
  // n and n + 24 share the first word, so each block of 24 moves the second word on by 5. With
  // both turns at 0, n = 3 gives "Iron Orchard" and n = 27 gives index 27 + 5 = 32, wrapped to 8,
  // so "Iron Garden".
  const std::size_t k = static_cast<std::size_t>(n);
  const std::size_t first = (k + turn.below(kFirstWords.size())) % kFirstWords.size();
  const std::size_t second = (k + 5 * (k / kFirstWords.size()) + turn.below(kSecondWords.size())) % kSecondWords.size();
  g.title =
      fmt::format("{} {}{}", kFirstWords[first], kSecondWords[second], kSubtitles[random.below(kSubtitles.size())]);
  const std::size_t publisher_at = random.below(kPublishers.size());
  const auto& publisher = kPublishers[publisher_at];
  g.description = fmt::format("{} is a game by {}.", g.title, publisher);
  g.main_image = fmt::format("{}/media/games/{}/cover.png", origin, n);
  g.icon = fmt::format("{}/media/games/{}/icon.png", origin, n);
  // Ten steps of 5 from 4.99 to 49.99; a draw of 3 gives 19.99.
  g.us_price = static_cast<float>(4.99 + 5.0 * static_cast<double>(random.below(10)));
  // The id is the name's: one id names one publisher. The draw that chose it
  // once stays, so the dates and tags drawn after it do not move.
  (void)random.below(kPublishers.size());
  g.publisher = records::Publisher{seed_uuid(seed, "publisher", publisher_at), std::string(publisher)};
  g.developer = g.publisher;
  // Years run from 2010 to 2024, and days stop at 28 so that the date exists in every month.
  g.release_date =
      fmt::format("20{:02}-{:02}-{:02}T00:00:00Z", 10 + random.below(15), 1 + random.below(12), 1 + random.below(28));
  std::vector<records::LibraryGameTag> tags;
  // Every tenth game, from the second, carries seven: more than a game page
  // shows before its "{n} more tags".
  const std::size_t drawn_tags = 1 + random.below(3);
  // The count is drawn even for the games that ignore it, so the start drawn next is the same
  // either way.
  const std::size_t tag_count = n % 10 == 1 ? 7 : drawn_tags;
  const std::size_t tag_start = random.below(kTags.size());
  for (std::size_t i = 0; i < tag_count; ++i) {
    // 5 and 12 share no factor, so the tags of one game do not repeat: a start of 10 with seven
    // tags visits 10, 3, 8, 1, 6, 11 and 4.
    const std::size_t t = (tag_start + i * 5) % kTags.size();
    tags.push_back({seed_uuid(seed, "tag", t), std::string(kTags[t])});
  }
  g.tags = std::move(tags);
  // What the game page and the library's game info list alike.
  g.languages = std::vector<records::GameLanguage>{{"English", true, true, true},    {"French", true, true, false},
                                                   {"German", true, true, false},    {"Spanish", true, true, false},
                                                   {"Japanese", true, false, false}, {"Polish", false, true, false},
                                                   {"Korean", false, true, false}};
  records::GameRequirements needs;
  needs.id = seed_uuid(seed, "requirements", static_cast<std::uint64_t>(n));
  needs.storage_type = records::StorageType::Ssd;
  needs.min_storage_size = 20;
  needs.min_ram = 8;
  needs.min_cpu = "Quad-core 3 GHz";
  needs.min_gpu = "GTX 1060";
  needs.reco_storage_size = 30;
  needs.reco_ram = 16;
  needs.reco_cpu = "Eight-core 3.5 GHz";
  needs.reco_gpu = "RTX 3060";
  // The demo's games run here as well as on Windows.
  needs.os = "Windows 10 or Linux";
  g.game_requirements = std::vector<records::GameRequirements>{std::move(needs)};
  // Every fourth game has downloadable content.
  if (n % 4 == 0) {
    std::vector<records::DLC> dlc;
    // One to three items: n = 0 has one, n = 4 two and n = 8 three. Item 1 takes the name
    // "Expansion Pass", which is why it alone gets the Expansion type below.
    for (int d = 0; d < 1 + n % 3; ++d) {
      records::DLC item;
      item.id = seed_uuid(seed, "dlc", static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(d));
      item.title = fmt::format("{}: {}", g.title, kDlcNames[static_cast<std::size_t>(d) % kDlcNames.size()]);
      item.description = "Extra content.";
      item.base_us_price = 2.99f + static_cast<float>(d);
      item.main_image = g.main_image;
      item.icon = g.icon;
      // Dereferences the optional, so the game's publisher must be set before this loop, as must
      // the images copied above.
      item.publisher = *g.publisher;
      item.dlc_type = d == 1 ? records::DLCType::Expansion : records::DLCType::Dlc;
      dlc.push_back(std::move(item));
    }
    g.dlc = std::move(dlc);
  }
  return g;
}

// An id cannot be turned back into its number, so the ids of all kSeedGames games are rebuilt and
// compared. The text must match to_string() exactly, letter case included; otherwise the result is
// empty.
std::optional<int> seed_game_number(std::uint64_t seed, std::string_view id) {
  for (int n = 0; n < kSeedGames; ++n)
    if (seed_uuid(seed, "game", static_cast<std::uint64_t>(n)).to_string() == id) return n;
  return std::nullopt;
}

// User 0 owns games 0 to 59 and user 1 games 50 to 67, so the ten games from 50 to 59 belong to
// both.
std::vector<int> owned_game_numbers(std::uint64_t seed, const DevUser& user) {
  std::vector<int> out;
  if (user.index == 0) {
    for (int n = 0; n < 60; ++n) out.push_back(n);
  } else if (user.index == 1) {
    for (int n = 50; n < 68; ++n) out.push_back(n);
  }
  // An account made on its first sign-in owns nothing yet.
  (void)seed;
  return out;
}

Uuid owned_game_id(std::uint64_t seed, const DevUser& user, int n) {
  return seed_uuid(seed, "owned", static_cast<std::uint64_t>(user.index), static_cast<std::uint64_t>(n));
}

// Packs game and item into one number, n = 4 and dlc = 1 giving 65. This stays unique as long as
// dlc is between 0 and 15.
Uuid owned_dlc_id(std::uint64_t seed, const DevUser& user, int n, int dlc) {
  return seed_uuid(seed, "owned-dlc", static_cast<std::uint64_t>(user.index),
                   static_cast<std::uint64_t>(n) * 16 + static_cast<std::uint64_t>(dlc));
}

// Writes into the caller's string, so a loop over many chunks can reuse one buffer. Whatever out
// held before is overwritten.
void fill_large_chunk(std::uint64_t seed, std::uint64_t number, std::string& out) {
  out.resize(kLargeChunkBytes);
  const std::string header = fmt::format("PQPK chunk {:08}\n", number);
  out.replace(0, header.size(), header);
  // The chunk number is mixed in itself because the id contributes a single byte, which different
  // chunks can share.
  SeedRandom random(seed_uuid(seed, "large-chunk", number).bytes[0] ^ (seed * 0x9e3779b97f4a7c15ULL) ^ number);
  std::size_t at = header.size();
  // Whole eight-byte steps start right after the header, at 20 for numbers of up to eight digits,
  // an offset memcpy can write to without alignment. The loop below fills the remaining bytes with
  // one draw each.
  for (; at + 8 <= out.size(); at += 8) {
    const std::uint64_t v = random.next();
    std::memcpy(out.data() + at, &v, 8);
  }
  for (; at < out.size(); ++at) out[at] = static_cast<char>(random.next());
}

std::string large_chunk(std::uint64_t seed, std::uint64_t number) {
  std::string out;
  fill_large_chunk(seed, number, out);
  return out;
}

std::string cover_png(std::uint64_t seed, int n) { return picture(seed, "cover", n, 460, 215); }
std::string icon_png(std::uint64_t seed, int n) { return picture(seed, "icon", n, 64, 64); }
std::string avatar_png(std::uint64_t seed, int user_index) { return picture(seed, "avatar", user_index, 128, 128); }

std::optional<std::string> external_picture_png(std::uint64_t seed, std::string_view id, std::string_view kind) {
  // The id's own number, so one game keeps its pictures across runs.
  std::uint64_t h = 14695981039346656037ULL;
  // A 64-bit FNV-1a hash rather than std::hash, whose values may differ between library
  // implementations. The remainder is at most 1000000006, which fits an int.
  for (const char c : id) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  const int n = static_cast<int>(h % 1000000007ULL);
  if (kind == "cover") return picture(seed, "external-cover", n, 460, 215);
  if (kind == "hero") return picture(seed, "external-hero", n, 920, 300);
  if (kind == "shot-1") return picture(seed, "external-shot-1", n, 640, 360);
  if (kind == "shot-2") return picture(seed, "external-shot-2", n, 640, 360);
  return std::nullopt;
}

// rgb must hold width * height * 3 bytes, top row first, since rows are read from it without a
// size check.
std::string encode_png(int width, int height, const std::vector<std::uint8_t>& rgb) {
  // Each row: filter type 0, then its pixels.
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height * (1 + width * 3)));
  for (int y = 0; y < height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(&rgb[static_cast<std::size_t>(y * width * 3)]),
               static_cast<std::size_t>(width * 3));
  }
  // compressBound gives the worst-case size for the buffer. compress2 then overwrites packed_size
  // with the bytes really used, so the resize has to come after it.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 6);
  packed.resize(packed_size);

  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  append_be32(header, static_cast<std::uint32_t>(width));
  append_be32(header, static_cast<std::uint32_t>(height));
  // The explicit length of 5 is needed because the literal contains zero bytes, where a plain C
  // string would end. With the two sizes the header data makes 13 bytes.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit, RGB, deflate, no filter choice, no interlace
  // PNG requires IHDR first and IEND last.
  append_chunk(out, "IHDR", header);
  append_chunk(out, "IDAT", packed);
  append_chunk(out, "IEND", "");
  return out;
}

}  // namespace pq::testing
