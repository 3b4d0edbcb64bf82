// Game builds of the development service: a build per owned game made from
// the seed (a few files cut into zstd-compressed chunks; one game's build is
// large, see kLargeGame), its target,
// manifest and chunk addresses, the chunks themselves on an open route of
// the same origin, and the install marks, kept per user in "downloads".
#include <zstd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "downloads/chunks.hpp"
#include "downloads/records.hpp"
#include "fakes/dev_body.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "json/codec.hpp"

namespace pq::testing {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

constexpr std::chrono::milliseconds kLargeChunkDelay{250};

struct DevBuild {
  downloads::ManifestResponse manifest;
  std::map<std::string, std::string> chunks;  // stored hash -> stored bytes
};

// The stand-in game built beside this service, when it is there.
std::optional<std::string> fixture_game_bytes() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  std::ifstream in(self.parent_path() / "pq-fixture-game", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string build_id_of(std::uint64_t seed, int n) {
  return seed_uuid(seed, "build", static_cast<std::uint64_t>(n)).to_string();
}

// The build of seeded game n: an executable and two data files of seeded
// bytes, some of them repeating so that chunks are shared.
const DevBuild& dev_build(std::uint64_t seed, int n) {
  static std::map<int, DevBuild> builds;  // handlers run one at a time
  if (auto it = builds.find(n); it != builds.end()) return it->second;
  DevBuild b;
  b.manifest.build_id = build_id_of(seed, n);
  SeedRandom random(seed * 7919 + static_cast<std::uint64_t>(n));
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"Game.exe", 200 * 1024 + random.below(1000)}, {"data/level0.pak", 3 * kChunkBytes}, {"data/readme.txt", 300}};
  for (const auto& [path, seeded_size] : files) {
    std::size_t size = seeded_size;
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      content[i] =
          path.ends_with(".pak") ? static_cast<char>('a' + (i / 4096) % 3) : static_cast<char>(random.below(96) + 32);
    if (n == kFixtureGame && path == "Game.exe") {
      if (auto game = fixture_game_bytes()) {
        content = std::move(*game);
        size = content.size();
      }
    }
    downloads::ManifestFile f{path, size, {}};
    for (std::size_t at = 0; at < size; at += kChunkBytes) {
      std::string raw = content.substr(at, kChunkBytes);
      std::string stored(ZSTD_compressBound(raw.size()), '\0');
      stored.resize(ZSTD_compress(stored.data(), stored.size(), raw.data(), raw.size(), 3));
      const std::string hash = downloads::sha256_hex(stored);
      f.chunks.push_back(downloads::ManifestChunk{
          downloads::ManifestChunkObject{hash, downloads::sha256_hex(raw), raw.size(), stored.size(), "zstd"}});
      b.chunks[hash] = std::move(stored);
    }
    b.manifest.total_bytes += size;
    b.manifest.files.push_back(std::move(f));
  }
  return builds.emplace(n, std::move(b)).first->second;
}

// The large build: files of seeded bytes that look like packed game data, cut
// into chunks stored as they are. Only the manifest is kept; a chunk's bytes
// are made again whenever it is asked for.
struct LargeBuild {
  downloads::ManifestResponse manifest;
  std::map<std::string, std::uint64_t> chunk_numbers;  // hash -> chunk number
};

constexpr std::array<std::pair<std::string_view, std::uint64_t>, 4> kLargeFiles = {{
    {"Game.exe", 48 * kLargeChunkBytes},
    {"data/world.pak", 1024 * kLargeChunkBytes},
    {"data/textures.pak", 640 * kLargeChunkBytes},
    {"data/audio.pak", 336 * kLargeChunkBytes},
}};

const LargeBuild& large_build(std::uint64_t seed) {
  static std::map<std::uint64_t, LargeBuild> builds;  // handlers run one at a time
  if (auto it = builds.find(seed); it != builds.end()) return it->second;
  LargeBuild b;
  b.manifest.build_id = build_id_of(seed, kLargeGame);
  std::uint64_t number = 0;
  std::string bytes;  // one buffer for every chunk
  for (const auto& [path, size] : kLargeFiles) {
    downloads::ManifestFile f{std::string(path), size, {}};
    for (std::uint64_t at = 0; at < size; at += kLargeChunkBytes, ++number) {
      fill_large_chunk(seed, number, bytes);
      const std::string hash = downloads::sha256_hex(bytes);
      f.chunks.push_back(
          downloads::ManifestChunk{downloads::ManifestChunkObject{hash, hash, bytes.size(), bytes.size(), "identity"}});
      b.chunk_numbers.emplace(hash, number);
    }
    b.manifest.total_bytes += size;
    b.manifest.files.push_back(std::move(f));
  }
  b.manifest.total_stored_bytes = b.manifest.total_bytes;
  return builds.emplace(seed, std::move(b)).first->second;
}

const downloads::ManifestResponse& manifest_of(std::uint64_t seed, int n) {
  return n == kLargeGame ? large_build(seed).manifest : dev_build(seed, n).manifest;
}

// The stored bytes of a chunk of game n's build, or none.
std::optional<std::string> chunk_of(std::uint64_t seed, int n, const std::string& hash) {
  if (n == kLargeGame) {
    const LargeBuild& b = large_build(seed);
    auto it = b.chunk_numbers.find(hash);
    if (it == b.chunk_numbers.end()) return std::nullopt;
    return large_chunk(seed, it->second);
  }
  const DevBuild& b = dev_build(seed, n);
  auto it = b.chunks.find(hash);
  if (it == b.chunks.end()) return std::nullopt;
  return it->second;
}

// The owned game whose catalogue id is `game_id`.
std::optional<int> owned_game_number(DevRequest& r, std::string_view game_id) {
  for (int n : dev_owned_numbers(r))
    if (seed_uuid(r.seed, "game", static_cast<std::uint64_t>(n)).to_string() == game_id) return n;
  return std::nullopt;
}

std::optional<int> build_number(DevRequest& r, std::string_view build_id) {
  for (int n : dev_owned_numbers(r))
    if (build_id_of(r.seed, n) == build_id) return n;
  return std::nullopt;
}

json::Value& marks(DevRequest& r) {
  json::Value& part = r.service.section("downloads")[r.user->user_id];
  if (!part.is_object()) part = json::Value(json::Object{});
  return part;
}

}  // namespace

void add_downloads_endpoints(DevService& s) {
  s.add("GET", "/api/downloads/games/{}/target", [](DevRequest& r) {
    auto n = owned_game_number(r, r.params.at(0));
    if (!n) return dev_error(404, "not_owned");
    const std::string owned = owned_game_id(r.seed, *r.user, *n).to_string();
    const bool installed = marks(r).find(owned) != nullptr;
    // The large build's size is known without making its manifest.
    std::uint64_t total = 0;
    if (*n == kLargeGame)
      for (const auto& file : kLargeFiles) total += file.second;
    else
      total = dev_build(r.seed, *n).manifest.total_bytes;
    downloads::TargetResponse t{owned, r.params.at(0), installed ? "update" : "install",
                                downloads::TargetBuild{build_id_of(r.seed, *n), total}};
    return dev_json(200, json::to_text(t));
  });
  s.add("GET", "/api/downloads/builds/{}/manifest", [](DevRequest& r) {
    auto n = build_number(r, r.params.at(0));
    if (!n) return dev_error(404, "build_not_found");
    return dev_json(200, json::to_text(manifest_of(r.seed, *n)));
  });
  s.add("POST", "/api/downloads/builds/{}/chunk-urls", [](DevRequest& r) {
    auto n = build_number(r, r.params.at(0));
    if (!n) return dev_error(404, "build_not_found");
    auto body = dev_read_body<downloads::ChunkUrlsBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    downloads::ChunkUrlsResponse out;
    for (const auto& h : body->hashes) {
      const bool known = *n == kLargeGame ? large_build(r.seed).chunk_numbers.count(h) != 0
                                          : dev_build(r.seed, *n).chunks.count(h) != 0;
      if (known) out.urls.push_back({h, r.origin + "/dev-chunks/" + std::to_string(*n) + "/" + h});
    }
    return dev_json(200, json::to_text(out));
  });
  s.add(
      "GET", "/dev-chunks/{}/{}",
      [](DevRequest& r) {
        int n = 0;
        try {
          n = std::stoi(r.params.at(0));
        } catch (...) {
          return dev_error(404, "not_found");
        }
        if (n < 0 || n >= kSeedGames) return dev_error(404, "not_found");
        auto bytes = chunk_of(r.seed, n, r.params.at(1));
        if (!bytes) return dev_error(404, "not_found");
        FakeReply reply = FakeReply::text(200, std::move(*bytes), "application/octet-stream");
        // The large game comes at a watchable rate: with the launcher's four
        // chunks in flight, about 16 MiB/s, two minutes for the whole build.
        if (n == kLargeGame) reply.after(kLargeChunkDelay);
        return reply;
      },
      DevAccess::Open);
  s.add("POST", "/api/library/me/games/{}/install", [](DevRequest& r) {
    auto body = dev_read_body<downloads::MarkInstalledBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    marks(r)[r.params.at(0)] = json::Value(body->build_id);
    r.service.save();
    return dev_json(200, json::to_text(downloads::MarkInstalledResponse{r.params.at(0), true}));
  });
  s.add("DELETE", "/api/library/me/games/{}/install", [](DevRequest& r) {
    json::Value& m = marks(r);
    if (m.is_object()) m.as_object().erase(r.params.at(0));
    r.service.save();
    return dev_json(200, json::to_text(downloads::MarkInstalledResponse{r.params.at(0), false}));
  });
}

}  // namespace pq::testing
