// A whole install: a 1 GiB build in 1 MiB zstd chunks fetched over loopback
// HTTPS, each chunk staged and hashed, then every file decoded, checked and
// written, beside `zstd -d | sha256sum` over the same chunks in one stream.
// bytes_per_second is ours (raw bytes installed); the reference's rate is
// ours divided by ours_over_reference. On a busy machine the processor
// seconds per install tell more than the rates: ours_cpu_s (this process,
// so the loopback servers' share too) and reference_cpu_s (both commands).
// The last install's files are removed between rounds, outside the times.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "../side_by_side.hpp"
#include "api/backend.hpp"
#include "api/session_access.hpp"
#include "core/clock.hpp"
#include "core/event_sink.hpp"
#include "downloads/chunks.hpp"
#include "downloads/manager.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/scripted_session.hpp"
#include "features/downloads/tls_peer.hpp"
#include "json/codec.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace pq;
namespace fs = std::filesystem;

constexpr std::size_t kChunk = 1u << 20;
constexpr std::size_t kChunksPerFile = 64;
constexpr std::size_t kFiles = 16;  // 16 x 64 x 1 MiB = 1 GiB

// Bytes that zstd roughly halves: each 8-byte word has random low half.
std::string chunk_bytes(std::uint64_t seed) {
  std::string out(kChunk, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < kChunk; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const std::uint64_t word = (x & 0x00000000FFFFFFFFull) | (static_cast<std::uint64_t>(i) << 40);
    std::memcpy(out.data() + i, &word, 8);
  }
  return out;
}

rt::Task<bool> run_install(std::shared_ptr<downloads::DownloadManager> m, downloads::Features f) {
  auto started = co_await m->start_game_download(f, "g1", "Game", "cover");
  if (!started.ok()) co_return false;
  for (;;) {
    co_await rt::sleep_for(std::chrono::milliseconds(2));
    if (co_await m->has_running_jobs()) continue;
    auto job = co_await m->get_download_progress(f, started->id);
    co_return job.ok() && job->status == downloads::DownloadJobStatus::Completed;
  }
}

struct Fixture {
  fs::path dir;
  downloads::ManifestResponse manifest;
  std::map<std::string, std::string> store;  // read only once built
  std::uint64_t raw_bytes = 0;
  std::unique_ptr<testing::FakeBackend> backend;
  std::unique_ptr<testing::TlsPeer> chunks;
  std::unique_ptr<rt::Runtime> runtime;
  std::unique_ptr<testing::ScriptedSession> session;
  testing::NoEvents events;
  SystemClock clock;
  downloads::Features features;

  Fixture() {
    dir = fs::temp_directory_path() / ("pq-downloads-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    manifest.build_id = "b1";
    std::ofstream all(dir / "chunks.zst", std::ios::binary);
    for (std::size_t f = 0; f < kFiles; ++f) {
      downloads::ManifestFile file{"data/file" + std::to_string(f) + ".pak", 0, {}};
      for (std::size_t c = 0; c < kChunksPerFile; ++c) {
        const std::string raw = chunk_bytes(f * kChunksPerFile + c);
        std::string stored(ZSTD_compressBound(raw.size()), '\0');
        stored.resize(ZSTD_compress(stored.data(), stored.size(), raw.data(), raw.size(), 1));
        const std::string h = downloads::sha256_hex(stored);
        file.chunks.push_back(downloads::ManifestChunk{
            downloads::ManifestChunkObject{h, downloads::sha256_hex(raw), raw.size(), stored.size(), "zstd"}});
        file.size += raw.size();
        all.write(stored.data(), static_cast<std::streamsize>(stored.size()));
        store.emplace(h, std::move(stored));
      }
      manifest.total_bytes += file.size;
      manifest.files.push_back(std::move(file));
    }
    all.close();
    raw_bytes = manifest.total_bytes;
    chunks = std::make_unique<testing::TlsPeer>(
        testing::TlsPeer::Borrowed{},
        [this](const std::string& path) {
          auto it = store.find(path.substr(path.rfind('/') + 1));
          return it == store.end() ? std::string_view() : std::string_view(it->second);
        },
        dir / "ca.pem");
    backend = std::make_unique<testing::FakeBackend>();
    backend->set_handler([this](const testing::RecordedRequest& r) { return answer(r); });
    runtime = std::make_unique<rt::Runtime>();
    session = std::make_unique<testing::ScriptedSession>("token", "user", backend->origin() + "/api");
    features = std::make_shared<api::FeatureContext>(api::FeatureContext{*session, events, clock, dir / "app"});
  }
  ~Fixture() {
    runtime.reset();
    chunks.reset();
    backend.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  testing::FakeReply answer(const testing::RecordedRequest& r) {
    const std::string path = r.path();
    if (path == "/api/downloads/games/g1/target")
      return testing::FakeReply::json(
          200, json::to_text(downloads::TargetResponse{"own-1", "g1", "install", {"b1", manifest.total_bytes}}));
    if (path == "/api/downloads/builds/b1/manifest") return testing::FakeReply::json(200, json::to_text(manifest));
    if (path == "/api/downloads/builds/b1/chunk-urls") {
      auto body = json::from_text<downloads::ChunkUrlsBody>(r.body);
      downloads::ChunkUrlsResponse out;
      for (const auto& h : body->hashes) out.urls.push_back({h, chunks->url("/chunks/" + h)});
      return testing::FakeReply::json(200, json::to_text(out));
    }
    if (path == "/api/library/me/games/own-1/install")
      return testing::FakeReply::json(200, R"({"id":"own-1","installed":true})");
    return testing::FakeReply::text(404, "");
  }

  // Clears what the last install left.
  void clear() {
    std::error_code ec;
    fs::remove_all(dir / "app", ec);
  }

  // One fresh install, start to completion.
  bool install() {
    downloads::ChunkFetchLimits limits;
    limits.ca_file = (dir / "ca.pem").string();
    auto manager = std::make_shared<downloads::DownloadManager>(limits);
    return runtime->block_on(run_install(manager, features));
  }
};

void BM_InstallOverHttps(benchmark::State& state) {
  static Fixture fixture;
  const std::string reference = "zstd -d -q -c '" + (fixture.dir / "chunks.zst").string() + "' | sha256sum > /dev/null";
  bool ok = true;
  double ours_cpu = 0, reference_cpu = 0;
  auto cpu_seconds = [](int who) {
    rusage u{};
    ::getrusage(who, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
  };
  bench::side_by_side(
      state, 1,
      [&] {
        const double before = cpu_seconds(RUSAGE_SELF);
        ok &= fixture.install();
        ours_cpu += cpu_seconds(RUSAGE_SELF) - before;
      },
      [&] {
        const double before = cpu_seconds(RUSAGE_CHILDREN);
        ok &= std::system(reference.c_str()) == 0;
        reference_cpu += cpu_seconds(RUSAGE_CHILDREN) - before;
      },
      [&] { fixture.clear(); });
  if (!ok) state.SkipWithError("an install or the reference failed");
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["ours_cpu_s"] = ours_cpu / n;
  state.counters["reference_cpu_s"] = reference_cpu / n;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.raw_bytes));
}
BENCHMARK(BM_InstallOverHttps)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
