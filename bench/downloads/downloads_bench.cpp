// A whole install: a 1 GiB build in 1 MiB zstd chunks fetched over loopback
// HTTPS, each chunk staged and hashed, then every file decoded, checked and
// written. Beside it, on the same cores: as many parallel
// `zstd -d | tee <file> | openssl dgst -sha256` pipelines as the install runs
// chunk downloads (the chunks dealt out among them in turn), and the same
// pipeline once over all the chunks (single_pipeline); and, to show what
// the flush an install owes before its state names the files costs, the
// parallel pipelines followed by `sync -f` of what they wrote
// (pipelines_then_sync).
// Ours is counted until the staging folder the job set aside is gone: a job
// completes before its staged chunks are deleted, and that deletion is work
// the install does all the same (staging_removal_after_s shows how long it
// went on after the completion).
// The sides alternate which goes first from round to round; the counters are
// ours over each reference (total, and the min, median and max of the
// rounds), the rounds and the one-minute load before and after. On a busy
// machine the processor seconds per install tell more than the rates:
// ours_cpu_s (this process less what its two loopback servers' threads
// used: they stand for the service and the content server, whose work a
// launcher never pays; ours_with_servers_cpu_s is the whole process) and
// reference_cpu_s (the parallel pipelines' commands).
// The last install's files are removed between rounds, outside the times,
// and the disk is left to finish its writes before each side starts. The
// tiny files' rows set each side's output aside instead (see
// Fixture::settle) and remove it all once at the end of the row.
// install_peak_rss_mib is how far the process's resident memory rose above
// where it stood before the install (the chunk store of the fixture is
// resident throughout and not counted); stored_over_raw is how well the
// build's data compresses.
//
// PQ_BENCH_PAIRS sets the rounds (ten unless told). PQ_BENCH_SIDE=ours runs
// our side alone after the first round, for a profiler.
//
// BM_InstallLargeChunks installs 512 MiB in two 256 MiB chunks, to show the
// memory a job holds stays within its budget for chunks of any size.
// BM_InstallTinyFiles installs 10,000, 30,000 and 100,000 files of 100 bytes
// beside `tar -x && sync -f` of the same files from one archive: the ratio
// and the peak memory should not grow with the number of files.
// BM_TinyFilesDiskFloor does only the disk work such an install cannot do
// without, beside the same `tar -x && sync -f`.
// BM_ChunkGetsOverPlainCurl is the fetch alone: the same 100-byte chunks
// fetched from the same loopback server by as many downloads as an install
// runs, each through request_chunk and its body read as a download reads it,
// beside a plain libcurl program (one easy handle a thread on as many
// threads, each sending its share of the GETs with curl_easy_perform) and
// the same on one thread; both sides' processor time leaves out the server's
// (PQ_BENCH_SIDE=ours: ours alone, as for the installs).
// libcurl is set up by our client's first transfer, as in the launcher, so
// the plain loops run with the same memory functions as ours.
// With PQ_BENCH_REFERENCE_TWICE=1 our side runs the plain loop as well.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../side_by_side.hpp"
#include "api/backend.hpp"
#include "api/session_access.hpp"
#include "core/clock.hpp"
#include "core/event_sink.hpp"
#include "downloads/chunks.hpp"
#include "downloads/install_job.hpp"
#include "downloads/install_staging.hpp"
#include "downloads/install_transfer.hpp"
#include "downloads/install_write_lines.hpp"
#include "downloads/manager.hpp"
#include "downloads/staging_removal.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/scripted_session.hpp"
#include "features/downloads/tls_peer.hpp"
#include "json/codec.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace {

using namespace pq;
namespace fs = std::filesystem;

// A build's shape: files x chunks per file x chunk size.
struct Shape {
  std::size_t files;
  std::size_t chunks_per_file;
  std::size_t chunk;
};
constexpr Shape kGigabyte{16, 64, 1u << 20};     // 16 x 64 x 1 MiB = 1 GiB
constexpr Shape kLargeChunks{1, 2, 256u << 20};  // 2 x 256 MiB
constexpr std::size_t kTinyFileBytes = 100;

// Bytes that zstd about halves, as game data: every byte is one of sixteen
// values at random, so four of its eight bits carry information.
std::string chunk_bytes(std::uint64_t seed, std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::uint64_t word = 0;
    for (int b = 0; b < 8; ++b) word |= (((x >> (4 * b)) & 0x0f) | 0x40) << (8 * b);
    std::memcpy(out.data() + i, &word, std::min<std::size_t>(8, size - i));
  }
  return out;
}

// Compressed as a packer of large chunks would: a bounded window, so the
// decoder's memory does not follow the chunk's size.
std::string zstd_of(const std::string& raw) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, 23);
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  out.resize(ZSTD_compress2(cctx.get(), out.data(), out.size(), raw.data(), raw.size()));
  return out;
}

// Resident memory of this process, in MiB: now and the peak since the last reset.
double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key))) / 1024.0;
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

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

// Rounds of a benchmark: PQ_BENCH_PAIRS when set (a profile wants fewer),
// else at least the ten pairs every figure needs.
benchmark::IterationCount pairs() {
  const char* set = std::getenv("PQ_BENCH_PAIRS");
  return set && std::atoi(set) > 0 ? std::atoi(set) : bench::kMinPairs;
}

// The file of the reference's `i`th stream of chunks.
std::string stream_name(std::size_t i) { return "chunks-" + std::to_string(i) + ".zst"; }

// Removes the tree at `folder`, each folder's files unlinked by several
// threads at once: on a file system that discards each freed block as it
// goes, one thread's unlinks wait on the disk one discard at a time.
void remove_tree(const fs::path& folder) {
  constexpr std::size_t kRemovers = 16;
  std::vector<std::string> files;
  std::vector<fs::path> folders;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.symlink_status(ec).type() == fs::file_type::directory)
      folders.push_back(e.path());
    else
      files.push_back(e.path().filename().string());
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> removers;
    for (std::size_t t = 0; t < std::min(kRemovers, files.size()); ++t)
      removers.emplace_back([&] {
        for (std::size_t i = next++; i < files.size(); i = next++) ::unlinkat(fd, files[i].c_str(), 0);
      });
    removers.clear();
    ::close(fd);
  }
  for (const auto& f : folders) remove_tree(f);
  ::rmdir(folder.c_str());
}

struct Fixture {
  fs::path dir;
  bool tiny = false;
  std::size_t set_aside = 0;  // outputs moved into trash() so far
  downloads::ManifestResponse manifest;
  std::string manifest_text;
  std::map<std::string, std::string> store;  // read only once built
  std::uint64_t raw_bytes = 0;
  std::unique_ptr<testing::FakeBackend> backend;
  std::unique_ptr<testing::TlsPeer> chunks;
  std::unique_ptr<rt::Runtime> runtime;
  std::unique_ptr<testing::ScriptedSession> session;
  testing::NoEvents events;
  SystemClock clock;
  downloads::Features features;

  std::uint64_t stored_bytes = 0;

  explicit Fixture(Shape shape, const std::string& name) {
    dir = fs::temp_directory_path() / ("pq-downloads-bench-" + name + "-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    manifest.build_id = "b1";
    std::ofstream all(dir / "chunks.zst", std::ios::binary);
    // Tiny files are also written out as one archive for `tar -x`; larger
    // chunks are also dealt out in turn into one stream per download.
    tiny = shape.chunk < 4096;
    std::vector<std::ofstream> streams;
    if (!tiny)
      for (std::size_t i = 0; i < downloads::kChunksInFlight; ++i)
        streams.emplace_back(dir / stream_name(i), std::ios::binary);
    if (tiny) fs::create_directories(dir / "tree" / "data");
    for (std::size_t f = 0; f < shape.files; ++f) {
      downloads::ManifestFile file{"data/file" + std::to_string(f) + ".pak", 0, {}};
      for (std::size_t c = 0; c < shape.chunks_per_file; ++c) {
        const std::string raw = chunk_bytes(f * shape.chunks_per_file + c, shape.chunk);
        if (tiny) std::ofstream(dir / "tree" / file.path, std::ios::binary) << raw;
        std::string stored = zstd_of(raw);
        stored_bytes += stored.size();
        const std::string h = downloads::sha256_hex(stored);
        file.chunks.push_back(downloads::ManifestChunk{
            downloads::ManifestChunkObject{h, downloads::sha256_hex(raw), raw.size(), stored.size(), "zstd"}});
        file.size += raw.size();
        all.write(stored.data(), static_cast<std::streamsize>(stored.size()));
        if (!tiny) {
          auto& stream = streams[(f * shape.chunks_per_file + c) % streams.size()];
          stream.write(stored.data(), static_cast<std::streamsize>(stored.size()));
        }
        store.emplace(h, std::move(stored));
      }
      manifest.total_bytes += file.size;
      manifest.files.push_back(std::move(file));
    }
    all.close();
    streams.clear();
    raw_bytes = manifest.total_bytes;
    // Served as stored, as a service serves a build's manifest: encoding it
    // again for every install would count in ours.
    manifest_text = json::to_text(manifest);
    if (tiny) {
      const std::string pack =
          "tar -cf '" + (dir / "files.tar").string() + "' -C '" + (dir / "tree").string() + "' data";
      if (std::system(pack.c_str()) != 0) std::abort();
      fs::remove_all(dir / "tree");
    }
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

  // The processor seconds the two loopback servers' threads have used.
  double servers_cpu_seconds() const {
    double backend_cpu = 0;
    if (const clockid_t c = backend_clock.load(); c != clockid_t{}) {
      timespec t{};
      if (::clock_gettime(c, &t) == 0)
        backend_cpu = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }
    return chunks->cpu_seconds() + backend_cpu;
  }
  // The clock of the backend's thread, the one that answers; set by its first answer.
  std::atomic<clockid_t> backend_clock{};

  testing::FakeReply answer(const testing::RecordedRequest& r) {
    if (backend_clock.load() == clockid_t{}) {
      clockid_t c{};
      if (::pthread_getcpuclockid(::pthread_self(), &c) == 0) backend_clock = c;
    }
    const std::string path = r.path();
    if (path == "/api/downloads/games/g1/target")
      return testing::FakeReply::json(
          200, json::to_text(downloads::TargetResponse{"own-1", "g1", "install", {"b1", manifest.total_bytes}}));
    if (path == "/api/downloads/builds/b1/manifest") return testing::FakeReply::json(200, manifest_text);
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
    fs::remove_all(dir / "untarred", ec);
    fs::remove_all(dir / "decoded", ec);
  }

  // Before each side: what the last side left is out of the way and all its
  // writes are on the disk, so every side starts on the same disk.
  // Large files are removed. 100,000 tiny files are set aside instead, their
  // folder renamed into trash(), and removed once at the end of the row by
  // empty_trash(): on this machine's file system, which discards each freed
  // block, removing one round's files took 15 s to minutes (each unlink
  // waiting on its discard), longer than the round itself, and the whole
  // row ran past a quarter of an hour. A rename frees no block, so nothing of
  // the last side is left for the disk to do once the file system is
  // flushed; the flush still waits on whatever the last side wrote or freed
  // itself (its staged chunks). What is set aside grows by one install's
  // and one `tar -x`'s files a pair, the sides alternating, so it is the
  // same for both.
  void settle() {
    if (!tiny) {
      clear();
      ::sync();
      return;
    }
    std::error_code ec;
    fs::create_directories(trash(), ec);
    for (const char* out : {"app", "untarred", "decoded"})
      if (fs::exists(dir / out, ec)) fs::rename(dir / out, trash() / std::to_string(set_aside++));
    sync_file_system();
  }
  // Removes what settle() set aside and flushes the file system; answers the seconds it took.
  double empty_trash() {
    const auto t0 = std::chrono::steady_clock::now();
    std::error_code ec;
    if (!fs::exists(trash(), ec)) return 0;
    remove_tree(trash());
    sync_file_system();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  fs::path trash() const { return dir / "trash"; }
  void sync_file_system() const {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) std::abort();
    ::close(fd);
  }

  // One fresh install, start to completion.
  bool install() {
    downloads::ChunkFetchLimits limits;
    limits.ca_file = (dir / "ca.pem").string();
    auto manager = std::make_shared<downloads::DownloadManager>(limits);
    return runtime->block_on(run_install(manager, features));
  }
};

// Waits until the staging folders that finished jobs set aside are gone;
// answers the seconds it waited.
double wait_for_staging_removal(const Fixture& fixture) {
  const auto t0 = std::chrono::steady_clock::now();
  const fs::path removing = downloads::removal_root(fixture.dir / "app");
  std::error_code ec;
  while (fs::exists(removing, ec) && !fs::is_empty(removing, ec))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A reference side: its counter's name and its shell command.
struct Reference {
  std::string counter;
  std::string command;
};

// One install per round beside each of `references` (shell commands), the
// install going first in one round and last in the next. Ours runs until
// the staging folder the job set aside is gone.
void install_side_by_side(benchmark::State& state, Fixture& fixture, const std::vector<Reference>& references) {
  bool ok = true;
  double ours_cpu = 0, ours_with_servers_cpu = 0, reference_cpu = 0, peak_rss = 0, removal_after = 0;
  using Clock = std::chrono::steady_clock;
  auto cpu_seconds = [](int who) {
    rusage u{};
    ::getrusage(who, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
  };
  // What the clearing and the last side left for the disk to do is done
  // before the next side's time starts, so it is billed to neither.
  auto settle = [&fixture] { fixture.settle(); };
  auto ours = [&] {
    settle();
    const double before = cpu_seconds(RUSAGE_SELF);
    const double servers_before = fixture.servers_cpu_seconds();
    const double resident = status_mib("VmRSS:");
    reset_peak_rss();
    const auto t0 = Clock::now();
    ok &= fixture.install();
    peak_rss = std::max(peak_rss, status_mib("VmHWM:") - resident);
    removal_after += wait_for_staging_removal(fixture);
    const double round = std::chrono::duration<double>(Clock::now() - t0).count();
    const double process_cpu = cpu_seconds(RUSAGE_SELF) - before;
    ours_with_servers_cpu += process_cpu;
    ours_cpu += process_cpu - (fixture.servers_cpu_seconds() - servers_before);
    return round;
  };
  auto reference = [&](const Reference& r, bool counted) {
    settle();
    const double children_before = cpu_seconds(RUSAGE_CHILDREN);
    const auto t0 = Clock::now();
    ok &= std::system(r.command.c_str()) == 0;
    const double round = std::chrono::duration<double>(Clock::now() - t0).count();
    if (counted) reference_cpu += cpu_seconds(RUSAGE_CHILDREN) - children_before;
    return round;
  };
  // One round of each side first, counted nowhere: the process's first install
  // sets up the transfer library and its TLS and faults in the loopback
  // server's memory, which a launcher pays once in its life, not each install
  // (each reference round is a fresh process and pays its own every time).
  {
    const double cpu = ours_cpu, with_servers = ours_with_servers_cpu, peak = peak_rss, removal = removal_after;
    ours();
    ours_cpu = cpu, ours_with_servers_cpu = with_servers, peak_rss = peak, removal_after = removal;
    for (const auto& r : references) reference(r, false);
  }
  if (const char* side = std::getenv("PQ_BENCH_SIDE"); side != nullptr && std::string_view(side) == "ours") {
    // Ours alone, round after round, for a profiler watching the process
    // from the line on standard error on (no ratio is reported).
    std::fprintf(stderr, "ours alone\n");
    for (auto _ : state) state.SetIterationTime(ours());
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ours_cpu_s"] = ours_cpu / n;
    state.counters["load"] = bench::load_average();
    if (!ok) state.SkipWithError("an install failed");
    return;
  }
  std::vector<bench::PairRatios> pairs(references.size());
  bool ours_first = true;
  for (auto _ : state) {
    std::vector<double> theirs(references.size());
    double mine = 0;
    if (ours_first) mine = ours();
    for (std::size_t i = 0; i < references.size(); ++i) theirs[i] = reference(references[i], i == 0);
    if (!ours_first) mine = ours();
    ours_first = !ours_first;
    for (std::size_t i = 0; i < references.size(); ++i) pairs[i].add(mine, theirs[i]);
    state.SetIterationTime(mine);
  }
  fixture.settle();
  const double trash_emptied = fixture.empty_trash();
  if (!ok) state.SkipWithError("an install or the reference failed");
  // The first reference's counters carry the plain names.
  for (std::size_t i = references.size(); i-- > 0;) pairs[i].report(state, references[i].counter);
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["ours_cpu_s"] = ours_cpu / n;
  state.counters["ours_with_servers_cpu_s"] = ours_with_servers_cpu / n;
  state.counters["reference_cpu_s"] = reference_cpu / n;
  state.counters["install_peak_rss_mib"] = peak_rss;
  state.counters["staging_removal_after_s"] = removal_after / n;
  if (fixture.tiny) state.counters["set_aside_removed_s"] = trash_emptied;
  state.counters["stored_over_raw"] =
      static_cast<double>(fixture.stored_bytes) / static_cast<double>(fixture.raw_bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.raw_bytes));
}

// The chunks decoded, written to a file and hashed: one pipeline per chunk
// download of the install, all at once, and the same pipeline over all the
// chunks in one stream.
std::vector<Reference> decode_references(const Fixture& fixture) {
  const std::string out = (fixture.dir / "decoded").string();
  auto pipeline = [&](const std::string& in, const std::string& to) {
    return "zstd -d -q -c '" + (fixture.dir / in).string() + "' | tee '" + out + "/" + to +
           "' | openssl dgst -sha256 > /dev/null";
  };
  std::string parallel = "mkdir -p '" + out + "' || exit 1; ";
  for (std::size_t i = 0; i < downloads::kChunksInFlight; ++i)
    parallel += "{ " + pipeline(stream_name(i), std::to_string(i)) + " || echo failed > '" + out + "/failed'; } & ";
  parallel += "wait; test ! -e '" + out + "/failed'";
  // The install must flush its files before its state names them: the same
  // pipelines with their output flushed after them show what that costs.
  return {{"ours_over_reference", parallel},
          {"ours_over_single_pipeline", "mkdir -p '" + out + "' && " + pipeline("chunks.zst", "all")},
          {"ours_over_pipelines_then_sync", parallel + " && sync -f '" + out + "'"}};
}

// `tar -x` of the same files, then their file system flushed.
std::vector<Reference> untar_reference(const Fixture& fixture) {
  const std::string out = (fixture.dir / "untarred").string();
  return {{"ours_over_reference", "mkdir -p '" + out + "' && tar -xf '" + (fixture.dir / "files.tar").string() +
                                      "' -C '" + out + "' && sync -f '" + out + "'"}};
}

void BM_InstallOverHttps(benchmark::State& state) {
  static Fixture fixture(kGigabyte, "gib");
  install_side_by_side(state, fixture, decode_references(fixture));
}
BENCHMARK(BM_InstallOverHttps)->Iterations(pairs())->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InstallLargeChunks(benchmark::State& state) {
  static Fixture fixture(kLargeChunks, "large");
  install_side_by_side(state, fixture, decode_references(fixture));
}
BENCHMARK(BM_InstallLargeChunks)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InstallTinyFiles(benchmark::State& state) {
  // One fixture per number of files, kept for the rounds of that number.
  static std::map<std::size_t, std::unique_ptr<Fixture>> fixtures;
  const auto files = static_cast<std::size_t>(state.range(0));
  if (!fixtures.count(files)) {
    fixtures.clear();  // the last number's files and chunks go first
    fixtures[files] = std::make_unique<Fixture>(Shape{files, 1, kTinyFileBytes}, "tiny");
  }
  auto& fixture = fixtures[files];
  install_side_by_side(state, *fixture, untar_reference(*fixture));
}
BENCHMARK(BM_InstallTinyFiles)
    ->Arg(10'000)
    ->Arg(30'000)
    ->Arg(100'000)
    ->Iterations(pairs())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The disk work alone that an install of tiny files cannot do without, with
// no network, hashing or decoding: each chunk appended as a record to one of
// the staging folder's packs (one a staging line), each game file made in its
// folder (as many threads as the install has write lines of each kind, the
// packs and the folder at once), and the packs removed. The second argument: 0, nothing
// flushed; 1, the files flushed to disk before the install state may name
// them, as the install does (for fewer files than FlushSettings names, each
// game file handed, once made, to a thread that starts its write-back and
// closes it, then each file and the folder flushed, as many at once as the
// install flushes; for more, as at 100,000, each file closed at once and the
// file system flushed whole), then the chunks removed; 2, the same with the chunks removed
// after the time, as a job that completes before its chunks are deleted.
// Beside the same `tar -x`: a floor for BM_InstallTinyFiles's ratio.
void BM_TinyFilesDiskFloor(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  const bool flush = state.range(1) != 0;
  const bool after = state.range(1) == 2;
  static std::map<std::size_t, std::unique_ptr<Fixture>> fixtures;
  if (!fixtures.count(files)) {
    fixtures.clear();
    fixtures[files] = std::make_unique<Fixture>(Shape{files, 1, kTinyFileBytes}, "tiny-floor");
  }
  Fixture& fixture = *fixtures[files];
  const fs::path staging = fixture.dir / "app" / "staging";
  const fs::path data = fixture.dir / "app" / "library" / "data";
  std::vector<const std::string*> stored;
  for (const auto& [hash, bytes] : fixture.store) stored.push_back(&bytes);
  const std::string raw = chunk_bytes(1, kTinyFileBytes);
  // The split of the work can be changed for a look by parts:
  // PQ_FLOOR_LINES (threads a folder, and packs), PQ_FLOOR_FLUSH (flushing
  // threads), PQ_FLOOR_WRITEBACK=0 (no write-back started as each file is
  // made), PQ_FLOOR_MAKING_LOCK=1 (a folder's files made one at a time
  // under a lock of ours, the threads waiting for it asleep instead of
  // spinning on the kernel's lock of the folder), PQ_FLOOR_MAKING_BATCH=N
  // (with that lock: each thread makes N files under one hold of it, then
  // writes them).
  auto knob = [](const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<std::size_t>(std::atoll(v)) : fallback;
  };
  const std::size_t kThreadsPerFolder = knob("PQ_FLOOR_LINES", downloads::WriteLines::kLinesAFolder);
  const std::size_t flush_threads = knob("PQ_FLOOR_FLUSH", downloads::FlushSettings{}.threads);
  // As the install: past FlushSettings' count of files, no write-back is
  // asked for file by file and the file system is flushed whole.
  const bool whole_file_system = files >= downloads::FlushSettings{}.whole_file_system_from;
  const bool write_back_early = knob("PQ_FLOOR_WRITEBACK", 1) != 0 && !whole_file_system;
  const bool making_lock = knob("PQ_FLOOR_MAKING_LOCK", 0) != 0;
  const std::size_t making_batch = std::max<std::size_t>(knob("PQ_FLOOR_MAKING_BATCH", 1), 1);
  std::mutex making;
  // Each phase's wall and processor time, summed over the rounds.
  double make_wall = 0, make_cpu = 0, flush_wall = 0, flush_cpu = 0, remove_wall = 0, remove_cpu = 0;
  // Runs `work(i)` for every file on `threads` threads.
  auto spread = [files](std::size_t threads, auto work) {
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (std::size_t i = next++; i < files; i = next++) work(i);
      });
  };
  auto make_at = [](int dir, const std::string& name, std::string_view bytes) {
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    return fd;
  };
  std::atomic<bool> flushed{true};
  auto flush_file = [&flushed](int dir, const std::string& name) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) flushed = false;
    if (fd >= 0) ::close(fd);
  };
  const std::string reference = untar_reference(fixture).front().command;
  std::vector<double> floor_rounds, reference_rounds;
  bool ok = true;
  using Clock = std::chrono::steady_clock;
  bench::side_by_side(
      state, 1,
      [&] {
        fs::create_directories(staging);
        fs::create_directories(data);
        const int staging_fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int data_fd = ::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const auto t0 = Clock::now();
        const double c0 = bench::cpu_seconds();
        {
          // The threads of each folder, the two folders at once, as the
          // install's write lines make them.
          // Small chunks are staged in packs, one a staging line, each
          // chunk one append of its record (head, hash and body).
          std::jthread staged([&] {
            std::vector<std::jthread> lines;
            for (std::size_t k = 0; k < kThreadsPerFolder; ++k)
              lines.emplace_back([&, k] {
                const int pack = make_at(staging_fd, std::to_string(k) + ".pack", {});
                std::string record;
                for (std::size_t i = k; i < files; i += kThreadsPerFolder) {
                  record.assign(downloads::kPackRecordHead, '\0');
                  record.append(*stored[i]);
                  if (::write(pack, record.data(), record.size()) != static_cast<ssize_t>(record.size())) std::abort();
                }
                ::close(pack);
              });
          });
          std::mutex mu;
          std::condition_variable more;
          std::vector<int> made;
          bool done = false;
          std::jthread write_back([&] {
            std::vector<int> taken;
            for (;;) {
              {
                std::unique_lock lock(mu);
                more.wait(lock, [&] { return done || !made.empty(); });
                if (made.empty()) return;
                taken.swap(made);
              }
              for (const int fd : taken) {
                ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
                ::close(fd);
              }
              taken.clear();
            }
          });
          // Each thread makes the files of a group at a time (one file
          // unless told), then writes them.
          const std::size_t groups = (files + making_batch - 1) / making_batch;
          std::atomic<std::size_t> next_group{0};
          std::vector<std::jthread> makers;
          for (std::size_t t = 0; t < kThreadsPerFolder; ++t)
            makers.emplace_back([&] {
              std::vector<int> fds;
              for (std::size_t g = next_group++; g < groups; g = next_group++) {
                const std::size_t first = g * making_batch, last = std::min(files, first + making_batch);
                fds.clear();
                {
                  std::unique_lock one_at_a_time(making, std::defer_lock);
                  if (making_lock) one_at_a_time.lock();
                  for (std::size_t i = first; i < last; ++i)
                    fds.push_back(::openat(data_fd, ("file" + std::to_string(i) + ".pak").c_str(),
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
                }
                for (const int fd : fds) {
                  if (fd < 0 || ::write(fd, raw.data(), raw.size()) != static_cast<ssize_t>(raw.size())) std::abort();
                  std::unique_lock lock(mu);
                  // As the install: past 256 waiting, a file is closed at once.
                  if (!flush || !write_back_early || made.size() >= 256) {
                    lock.unlock();
                    ::close(fd);
                    continue;
                  }
                  made.push_back(fd);
                  more.notify_one();
                }
              }
            });
          makers.clear();
          {
            std::lock_guard lock(mu);
            done = true;
          }
          more.notify_one();
        }
        const auto t1 = Clock::now();
        const double c1 = bench::cpu_seconds();
        make_wall += std::chrono::duration<double>(t1 - t0).count();
        make_cpu += c1 - c0;
        if (flush) {
          if (whole_file_system) {
            ok &= ::syncfs(data_fd) == 0;
          } else {
            spread(flush_threads, [&](std::size_t i) { flush_file(data_fd, "file" + std::to_string(i) + ".pak"); });
            ok &= flushed.load() && ::fsync(data_fd) == 0;
          }
        }
        const auto t2 = Clock::now();
        const double c2 = bench::cpu_seconds();
        flush_wall += std::chrono::duration<double>(t2 - t1).count();
        flush_cpu += c2 - c1;
        // As many threads as the install's removal unlinks on.
        auto remove_staged = [&] {
          const auto r0 = Clock::now();
          const double rc0 = bench::cpu_seconds();
          for (std::size_t k = 0; k < kThreadsPerFolder; ++k)
            ::unlinkat(staging_fd, (std::to_string(k) + ".pack").c_str(), 0);
          remove_wall += std::chrono::duration<double>(Clock::now() - r0).count();
          remove_cpu += bench::cpu_seconds() - rc0;
        };
        if (!after) remove_staged();
        floor_rounds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (after) remove_staged();
        ::close(staging_fd);
        ::close(data_fd);
      },
      [&] {
        const auto t0 = Clock::now();
        ok &= std::system(reference.c_str()) == 0;
        reference_rounds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      },
      [&] { fixture.settle(); });
  fixture.settle();
  state.counters["set_aside_removed_s"] = fixture.empty_trash();
  if (!ok) state.SkipWithError("the floor or the reference failed");
  // Each pair's floor round (the deletion counted or not, as asked) over
  // its reference round.
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(floor_rounds.size(), reference_rounds.size()); ++i)
    ratios.push_back(floor_rounds[i] / reference_rounds[i]);
  const bench::Spread s = bench::spread(ratios);
  state.counters["round_ratio_min"] = s.min;
  state.counters["round_ratio_median"] = s.median;
  state.counters["round_ratio_max"] = s.max;
  const double rounds = std::max<double>(1, static_cast<double>(floor_rounds.size()));
  state.counters["make_wall_s"] = make_wall / rounds;
  state.counters["make_cpu_s"] = make_cpu / rounds;
  state.counters["flush_wall_s"] = flush_wall / rounds;
  state.counters["flush_cpu_s"] = flush_cpu / rounds;
  state.counters["remove_wall_s"] = remove_wall / rounds;
  state.counters["remove_cpu_s"] = remove_cpu / rounds;
  state.counters["lines_a_folder"] = static_cast<double>(kThreadsPerFolder);
  state.counters["flush_threads"] = static_cast<double>(flush_threads);
}
// A plain program's loop of GETs: one easy handle on one thread, kept with its
// connection from round to round, the body gathered.
class PlainChunkGets {
 public:
  explicit PlainChunkGets(const std::string& ca_file) : easy_(curl_easy_init()) {
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
  }
  ~PlainChunkGets() { curl_easy_cleanup(easy_); }
  PlainChunkGets(const PlainChunkGets&) = delete;
  PlainChunkGets& operator=(const PlainChunkGets&) = delete;

  // The bytes of the bodies of `urls` from `first` on, every `step`th; 0 when one failed.
  std::uint64_t get(const std::vector<std::string>& urls, std::size_t first, std::size_t step) {
    std::uint64_t bytes = 0;
    for (std::size_t i = first; i < urls.size(); i += step) {
      body_.clear();
      curl_easy_setopt(easy_, CURLOPT_URL, urls[i].c_str());
      long status = 0;
      if (curl_easy_perform(easy_) != CURLE_OK) return 0;
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
      if (status != 200) return 0;
      bytes += body_.size();
    }
    return bytes;
  }

 private:
  static std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  }
  CURL* easy_;
  std::string body_;
};

// Ours: kChunksInFlight downloads on the runtime, each taking the next
// address, sending it through request_chunk and reading the body to its end.
rt::Task<std::uint64_t> fetch_chunks(api::HttpClient& client, const std::vector<downloads::ChunkUrlEntry>& entries) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<bool> failed{false};
  rt::Channel<int> ended;
  auto download = [&]() -> rt::Task<void> {
    std::string body;
    for (std::size_t i = next++; i < entries.size() && !failed; i = next++) {
      auto response = co_await downloads::request_chunk(client, entries[i]);
      if (!response.ok()) {
        failed = true;
        break;
      }
      body.clear();
      for (;;) {
        auto added = co_await response->read_some_into(body);
        if (!added.ok()) failed = true;
        if (!added.ok() || *added == 0) break;
      }
      bytes += body.size();
    }
    ended.try_send(1);
  };
  // The lambda stays alive in this frame while its tasks run.
  for (std::size_t k = 0; k < downloads::kChunksInFlight; ++k) rt::Runtime::current()->spawn(download(), "gets");
  for (std::size_t k = 0; k < downloads::kChunksInFlight; ++k) co_await ended.receive();
  co_return failed ? 0 : bytes.load();
}

void BM_ChunkGetsOverPlainCurl(benchmark::State& state) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> fixtures;
  const auto files = static_cast<std::size_t>(state.range(0));
  if (!fixtures.count(files)) {
    fixtures.clear();
    fixtures[files] = std::make_unique<Fixture>(Shape{files, 1, kTinyFileBytes}, "gets");
  }
  Fixture& fixture = *fixtures[files];
  std::vector<downloads::ChunkUrlEntry> entries;
  std::vector<std::string> urls;
  std::uint64_t want = 0;
  for (const auto& [hash, bytes] : fixture.store) {
    entries.push_back({hash, fixture.chunks->url("/chunks/" + hash)});
    urls.push_back(entries.back().url);
    want += bytes.size();
  }
  const std::string ca_file = (fixture.dir / "ca.pem").string();
  downloads::ChunkFetchLimits limits;
  limits.ca_file = ca_file;
  api::HttpClient client(downloads::chunk_client_limits(limits));
  // Made after our first round: see below.
  std::vector<std::unique_ptr<PlainChunkGets>> handles;
  std::optional<PlainChunkGets> alone_at;
  bool ok = true;
  // Wall seconds of one side; its processor seconds, the server's left out, added to `cpu`.
  using Clock = std::chrono::steady_clock;
  auto timed = [&fixture](double& cpu, auto work) {
    const double c0 = bench::cpu_seconds() - fixture.chunks->cpu_seconds();
    const auto t0 = Clock::now();
    work();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    cpu += bench::cpu_seconds() - fixture.chunks->cpu_seconds() - c0;
    return wall;
  };
  auto ours = [&] { ok &= fixture.runtime->block_on(fetch_chunks(client, entries)) == want; };
  auto plain = [&] {
    std::atomic<std::uint64_t> got{0};
    {
      std::vector<std::jthread> threads;
      for (std::size_t k = 0; k < handles.size(); ++k)
        threads.emplace_back([&, k] {
          ::pthread_setname_np(::pthread_self(), "plain-gets");  // told apart in a profile
          got += handles[k]->get(urls, k, handles.size());
        });
    }
    ok &= got == want;
  };
  auto plain_alone = [&] {
    std::jthread([&] {
      ::pthread_setname_np(::pthread_self(), "plain-gets");
      ok &= alone_at->get(urls, 0, 1) == want;
    });
  };
  // One round of each first, counted nowhere: the connections are made and
  // the TLS set up once, as in a launcher's life.
  double untimed = 0;
  timed(untimed, ours);
  // libcurl's process-wide set-up is the one our client makes with its first
  // transfer, as in the launcher, where nothing else sets libcurl up: the plain
  // handles made before it would set it up with libcurl's defaults instead (a
  // plain easy handle sets up what is not yet set up), and both sides, one
  // process, would run with those.
  for (std::size_t k = 0; k < downloads::kChunksInFlight; ++k)
    handles.push_back(std::make_unique<PlainChunkGets>(ca_file));
  alone_at.emplace(ca_file);
  timed(untimed, plain);
  timed(untimed, plain_alone);
  if (const char* side = std::getenv("PQ_BENCH_SIDE"); side != nullptr && std::string_view(side) == "ours") {
    // Ours alone, round after round, for a profiler watching the process
    // from the line on standard error on (no ratio is reported).
    std::fprintf(stderr, "ours alone\n");
    double cpu = 0;
    for (auto _ : state) state.SetIterationTime(timed(cpu, ours));
    const double gets = static_cast<double>(entries.size()) *
                        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ours_cpu_us_a_get"] = cpu / gets * 1e6;
    state.counters["load"] = bench::load_average();
    if (!ok) state.SkipWithError("a GET failed");
    return;
  }
  bench::PairRatios pairs, alone_pairs;
  double ours_cpu = 0, plain_cpu = 0, alone_cpu = 0;
  bool ours_first = true;
  // With PQ_BENCH_REFERENCE_TWICE=1 our side runs the plain loop too.
  const bool twice = bench::reference_twice();
  auto our_side = [&] { twice ? plain() : ours(); };
  for (auto _ : state) {
    double mine = 0, theirs = 0;
    if (ours_first) mine = timed(ours_cpu, our_side);
    theirs = timed(plain_cpu, plain);
    const double theirs_alone = timed(alone_cpu, plain_alone);
    if (!ours_first) mine = timed(ours_cpu, our_side);
    ours_first = !ours_first;
    pairs.add(mine, theirs);
    alone_pairs.add(mine, theirs_alone);
    state.SetIterationTime(mine);
  }
  if (!ok) state.SkipWithError("a GET failed");
  alone_pairs.report(state, "ours_over_one_thread");
  pairs.report(state);
  if (twice) state.counters["reference_twice"] = 1;
  const double gets = static_cast<double>(entries.size()) *
                      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["ours_cpu_us_a_get"] = ours_cpu / gets * 1e6;
  state.counters["reference_cpu_us_a_get"] = plain_cpu / gets * 1e6;
  state.counters["one_thread_cpu_us_a_get"] = alone_cpu / gets * 1e6;
  state.counters["cpu_over_reference"] = plain_cpu > 0 ? ours_cpu / plain_cpu : 0;
  state.counters["cpu_over_one_thread"] = alone_cpu > 0 ? ours_cpu / alone_cpu : 0;
}
BENCHMARK(BM_ChunkGetsOverPlainCurl)
    ->Arg(10'000)  // for a count of instructions, which a run under callgrind gives in minutes
    ->Arg(100'000)
    ->Iterations(pairs())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_TinyFilesDiskFloor)
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Args({100'000, 2})
    ->Iterations(pairs())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
