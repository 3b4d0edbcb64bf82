// The cloud-save engine beside plain programs doing the same work, in the
// same run (ours_over_reference: our time over the reference's).
//
// BM_RestoreGigabyteVersion: restoring a 1 GiB version kept as blocks from a
// loopback server (fetching and checking every block, writing the files,
// setting the earlier files aside, reading the folder back to adopt the
// version) beside libcurl handles fetching the same blocks into files, each
// block hashed with OpenSSL (a digest fetched once) as it is written and
// checked against its name: as many handles, each on a thread of its own
// taking the next block in order, as the restore keeps blocks in flight, and
// one handle (the benchmark's argument). The last restore's folder is cleared between
// rounds, outside both times, and each side runs once untimed before the
// pairs. bytes_per_second is ours. PQ_BENCH_SIDE=ours (or =reference) runs
// that side alone, for a profiler.
//
// BM_RestoreGigabyteVersionOverCheckedAnchor: the same restore beside the
// least plain program that makes the restore's two checks: each of as many
// handles takes the next file and fetches its blocks in order, each block's
// bytes fed on arrival to the block's digest and to the file's and written
// at the file's end; a block that fails its hash, or a file that fails its
// own, fails the round. That is the second digest of every byte the restore
// owes (each file's SHA-256 beside its blocks'), with nothing read back.
//
// BM_ReconcileUnchangedTitles: one reconcile pass over 1,000 titles whose
// folders did not change since their last backup (each title's row read,
// its folder listed and fingerprinted, its row written back) beside a walk
// that only stats every file of the same folders. first_over_steady: the
// process's first pass over the median of the passes after it.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../side_by_side.hpp"
#include "cache_db/db.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/scripted_session.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"
#include "runtime/runtime.hpp"
#include "save_blocks/save_folder.hpp"
#include "save_sync/restore/version_restore.hpp"
#include "save_sync/shared/blocks.hpp"
#include "save_sync/sync_pass/loops.hpp"
#include "save_sync/transfer/versions.hpp"

namespace {

using namespace pq;
namespace fs = std::filesystem;

constexpr const char* kVersion = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kSubject = "pylora:00000000-0000-4000-8000-000000000001";

fs::path bench_folder(const char* name) {
  const fs::path p = fs::temp_directory_path() / ("pq-bench-save-sync-" + std::to_string(::getpid())) / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Removes a folder bench_folder made, and the process's folder once empty.
void remove_bench_folder(const fs::path& p) {
  fs::remove_all(p);
  std::error_code ec;
  fs::remove(p.parent_path(), ec);
}

// Bytes no two files share.
void write_random_file(const fs::path& path, std::uint64_t seed, std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, std::min<std::size_t>(8, size - i));
  }
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(out.data(), std::streamsize(out.size()));
}

std::string read_range(const fs::path& path, std::uint64_t offset, std::uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(std::streamoff(offset));
  std::string out(size, '\0');
  in.read(out.data(), std::streamsize(size));
  return out;
}

// A version of 64 files of 16 MiB, cut into blocks the way a backup cuts
// them, served with its blocks from a loopback server.
struct GigabyteVersion {
  GigabyteVersion() {
    const fs::path source = bench_folder("source");
    const char* files_text = std::getenv("PQ_BENCH_RESTORE_FILES");  // fewer files for a quick look
    const int files = files_text ? std::atoi(files_text) : 64;
    for (int i = 0; i < files; ++i) write_random_file(source / ("slot" + std::to_string(i) + ".sav"), i + 1, 16u << 20);
    auto cut = save_blocks::build_version_files(save_blocks::SaveLocation{source, std::nullopt}, {});
    if (!cut.ok()) std::abort();
    payload.files = cut->files;
    for (const auto& f : payload.files)
      for (const auto& c : f.chunks)
        if (!blocks.contains(c.sha256)) blocks[c.sha256] = read_range(source / f.path, c.offset, c.size_bytes);
    remove_bench_folder(source);
    server.set_handler([this](const testing::RecordedRequest& r) {
      const std::string path = r.path();
      if (path.starts_with("/blobs/")) {
        auto it = blocks.find(path.substr(7));
        if (it == blocks.end()) return testing::FakeReply::json(404, "{}");
        return testing::FakeReply::text(200, it->second, "application/octet-stream");
      }
      if (path.ends_with("/url")) return testing::FakeReply::json(200, json::to_text(payload));
      if (path.ends_with("/download-urls")) {
        auto body = json::parse(r.body);
        save_blocks::BlobUrlsResponse answer;
        const json::Value* hashes = body.ok() ? body->find("sha256") : nullptr;
        if (hashes && hashes->is_array())
          for (const auto& h : hashes->as_array())
            answer.urls.push_back({h.as_string(), server.origin() + "/blobs/" + h.as_string()});
        return testing::FakeReply::json(200, json::to_text(answer));
      }
      return testing::FakeReply::json(404, "{}");
    });
  }
  save_blocks::VersionPayload payload;
  std::map<std::string, std::string> blocks;
  testing::FakeBackend server;
};

// The anchor's block as it arrives: written to its file and hashed on the
// way, into its file's digest as well when the anchor checks files.
struct BlockSink {
  FILE* file = nullptr;
  EVP_MD_CTX* digest = nullptr;
  EVP_MD_CTX* whole = nullptr;
};

std::size_t write_and_hash(char* data, std::size_t size, std::size_t n, void* out) {
  auto* sink = static_cast<BlockSink*>(out);
  EVP_DigestUpdate(sink->digest, data, size * n);
  if (sink->whole) EVP_DigestUpdate(sink->whole, data, size * n);
  return std::fwrite(data, size, n, sink->file) * size;
}

std::string hex_of(const unsigned char* bytes, unsigned int len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// The restore's error text; empty on success.
rt::Task<std::string> restore_once(const save_sync::SaveEngine& engine, const cache_db::LocalCache& cache,
                                   save_sync::SaveState& row, save_sync::CancelFlag cancel, fs::path target) {
  const save_sync::RunProgress progress(save_sync::engine_rows(engine, cache), row);
  auto done = co_await save_sync::restore_version_files(engine, progress, std::move(cancel), std::move(target),
                                                        kVersion, std::nullopt);
  co_return done.ok() ? std::string() : done.error().error.text();
}

// The digest a context holds, as lower-case hex; the context is left spent.
std::string final_hex(EVP_MD_CTX* digest) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(digest, out, &len);
  return hex_of(out, len);
}

// One libcurl handle of the anchor and its sink, the file's digest too when
// it checks files.
struct AnchorHandle {
  explicit AnchorHandle(bool check_files) : easy(curl_easy_init()) {
    sink.digest = EVP_MD_CTX_new();
    if (check_files) sink.whole = EVP_MD_CTX_new();
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_and_hash);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  }
  ~AnchorHandle() {
    EVP_MD_CTX_free(sink.whole);
    EVP_MD_CTX_free(sink.digest);
    curl_easy_cleanup(easy);
  }
  AnchorHandle(const AnchorHandle&) = delete;
  AnchorHandle& operator=(const AnchorHandle&) = delete;

  // The block at URL into the sink's file: whether it came and hashed to
  // SHA256 (hex).
  bool fetch(const std::string& url, const std::string& sha256, const EVP_MD* md) {
    EVP_DigestInit_ex2(sink.digest, md, nullptr);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    return curl_easy_perform(easy) == CURLE_OK && final_hex(sink.digest) == sha256;
  }

  CURL* easy;
  BlockSink sink;
};

GigabyteVersion& gigabyte_version() {
  static GigabyteVersion version;
  return version;
}

// Ours against the plain handles: fetching and hashing each block
// (checked_anchor false), or also hashing each file as its blocks come in
// file order (true).
void restore_rows(benchmark::State& state, bool checked_anchor) {
  GigabyteVersion& version = gigabyte_version();
  const fs::path root = bench_folder("restore");
  auto cache = cache_db::prepare_local_cache(root / "account", "acc");
  if (!cache.ok()) std::abort();
  const fs::path target = root / "save";
  fs::create_directories(target);
  save_sync::SaveState row;
  row.subject = kSubject;
  row.state = "never";
  row.detection = "confirmed";
  row.save_path = target.string();
  if (!cache_db::store_save_state(*cache, row).ok()) std::abort();

  testing::ScriptedSession session("token-1", "account-1", version.server.origin() + "/api");
  save_sync::SaveSyncState sync_state;
  save_sync::SaveEngine engine;
  engine.session = &session;
  engine.state = &sync_state;
  engine.device_address = []() -> Result<std::string> { return std::string("device-bench"); };
  engine.journal_folder = root / "journals";
  rt::Runtime runtime;
  auto cancel = save_sync::CancelFlag::fresh();

  const fs::path plain = root / "plain";
  EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  std::uint64_t total = 0;
  std::vector<const std::string*> hashes;
  for (const auto& [h, bytes] : version.blocks) {
    total += bytes.size();
    hashes.push_back(&h);
  }
  // One handle fetching the blocks the shared counter hands it, in order.
  auto fetch = [&](std::atomic<std::size_t>& next, std::atomic<bool>& ok) {
    AnchorHandle handle(false);
    for (std::size_t i; (i = next.fetch_add(1)) < hashes.size();) {
      const std::string& h = *hashes[i];
      handle.sink.file = std::fopen((plain / h).c_str(), "wb");
      const bool got = handle.fetch(version.server.origin() + "/blobs/" + h, h, sha256);
      std::fclose(handle.sink.file);
      if (!got) ok = false;
    }
  };
  // One handle fetching whole files, the next the shared counter hands it,
  // each file's blocks in order: every byte goes to its block's digest and
  // to its file's.
  const auto& files = version.payload.files;
  auto fetch_files = [&](std::atomic<std::size_t>& next, std::atomic<bool>& ok) {
    AnchorHandle handle(true);
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
      const auto& file = files[i];
      handle.sink.file = std::fopen((plain / ("file" + std::to_string(i))).c_str(), "wb");
      EVP_DigestInit_ex2(handle.sink.whole, sha256, nullptr);
      for (const auto& chunk : file.chunks)
        if (!handle.fetch(version.server.origin() + "/blobs/" + chunk.sha256, chunk.sha256, sha256)) ok = false;
      std::fclose(handle.sink.file);
      if (final_hex(handle.sink.whole) != file.sha256) ok = false;
    }
  };
  const int handles = static_cast<int>(state.range(0));

  auto ours = [&] {
    std::string failure = runtime.block_on(restore_once(engine, *cache, row, cancel, target));
    if (!failure.empty()) {
      std::fprintf(stderr, "%s\n", failure.c_str());
      state.SkipWithError("the restore failed");
    }
  };
  auto reference = [&] {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    {
      std::vector<std::jthread> pool;
      auto one = [&] { checked_anchor ? fetch_files(next, ok) : fetch(next, ok); };
      for (int t = 1; t < handles; ++t) pool.emplace_back(one);
      one();
    }
    if (!ok) state.SkipWithError("the reference fetched a wrong block or file");
  };
  auto clear = [&] {
    for (const auto& entry : fs::directory_iterator(root))
      if (entry.path().filename().string().starts_with("save")) fs::remove_all(entry.path());
    fs::remove_all(plain);
    fs::create_directories(plain);
    fs::create_directories(target);
  };
  // One untimed round of each side first: the process's first transfers set
  // up libcurl and its TLS library, and the server's first answers fault in
  // their memory, which would fall on whichever side went first.
  clear();
  ours();
  clear();
  reference();
  if (const char* side = std::getenv("PQ_BENCH_SIDE")) {
    // One side alone, round after round, for a profiler watching the
    // process (no ratio is reported).
    const bool only_ours = std::string_view(side) == "ours";
    double cpu = 0;
    long switches = 0;
    auto switched = [] {
      rusage self{};
      ::getrusage(RUSAGE_SELF, &self);
      return self.ru_nvcsw + self.ru_nivcsw;
    };
    for (auto _ : state) {
      clear();
      const double cpu0 = bench::cpu_seconds();
      const long switches0 = switched();
      const auto t0 = std::chrono::steady_clock::now();
      if (only_ours)
        ours();
      else
        reference();
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      cpu += bench::cpu_seconds() - cpu0;
      switches += switched() - switches0;
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations()) * 1e3;
    state.counters["switches"] = double(switches) / double(state.iterations());
    state.counters["load"] = bench::load_average();
  } else {
    bench::side_by_side(state, 1, ours, reference, clear);
  }
  EVP_MD_free(sha256);
  state.SetBytesProcessed(std::int64_t(total) * state.iterations());
  state.counters["reference_handles"] = handles;
  state.counters["blocks"] = double(hashes.size());
  remove_bench_folder(root);
}

void BM_RestoreGigabyteVersion(benchmark::State& state) { restore_rows(state, false); }
BENCHMARK(BM_RestoreGigabyteVersion)
    ->Arg(static_cast<int>(pq::save_sync::kBlocksInFlight))
    ->Arg(1)
    ->ArgName("reference_handles")
    ->Iterations(bench::kMinPairs)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_RestoreGigabyteVersionOverCheckedAnchor(benchmark::State& state) { restore_rows(state, true); }
BENCHMARK(BM_RestoreGigabyteVersionOverCheckedAnchor)
    ->Arg(static_cast<int>(pq::save_sync::kBlocksInFlight))
    ->ArgName("reference_handles")
    ->Iterations(bench::kMinPairs)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_ReconcileUnchangedTitles(benchmark::State& state) {
  constexpr int kTitles = 1000;
  const fs::path root = bench_folder("reconcile");
  auto cache = cache_db::prepare_local_cache(root / "account", "acc");
  if (!cache.ok()) std::abort();
  std::vector<fs::path> folders;
  for (int t = 0; t < kTitles; ++t) {
    const fs::path folder = root / "saves" / ("title" + std::to_string(t));
    for (int f = 0; f < 4; ++f)
      write_random_file(folder / (f < 2 ? "" : "profile") / ("slot" + std::to_string(f) + ".sav"), t * 8 + f, 4096);
    folders.push_back(folder);
  }
  // As folders that did not change lately: their files' times lie further
  // back than the file system's tick, so their fingerprints can tell.
  std::this_thread::sleep_for(std::chrono::nanoseconds(save_blocks::kFileTimeWindowNanos + 100'000'000));
  for (int t = 0; t < kTitles; ++t) {
    const fs::path& folder = folders[std::size_t(t)];
    auto scan = save_blocks::folder_fingerprint(save_blocks::SaveLocation{folder, std::nullopt}, {});
    if (!scan.ok() || !scan->can_tell) std::abort();
    save_sync::SaveState row;
    row.subject = "pylora:00000000-0000-4000-8000-" + fmt::format("{:012}", t);
    // As a finished backup leaves the row: a pass rewrites a row that does
    // not read so (one committed write per title).
    row.state = "synced";
    row.progress = 100;
    row.detection = "confirmed";
    row.save_path = folder.string();
    row.scan_fingerprint = scan->value;
    row.local_sha256 = std::string(64, 'a');
    row.base_version_id = kVersion;
    save_sync::CloudSaveSummary summary;
    summary.subject = row.subject;
    save_blocks::CloudSaveVersion head;
    head.id = kVersion;
    head.sha256 = *row.local_sha256;
    head.status = "ready";
    summary.head = head;
    row.summary = json::to_text(summary);
    if (!cache_db::store_save_state(*cache, row).ok()) std::abort();
  }

  testing::ScriptedSession session("token-1", "account-1", "http://127.0.0.1:9/api");
  save_sync::SaveSyncState sync_state;
  sync_state.cloud_saves.set(true);
  auto engine = std::make_shared<save_sync::SaveEngine>();
  engine->session = &session;
  engine->state = &sync_state;
  engine->open_cache = [c = *cache]() -> Result<cache_db::LocalCache> { return c; };
  auto loops = std::make_shared<save_sync::SaveLoops>();
  loops->engine = engine;
  rt::Runtime runtime;

  std::uint64_t seen = 0;
  // Each pass's own time: the first one in the process against the steady
  // ones after it (goal: first at most 2x the steady median).
  std::vector<double> passes;
  bench::side_by_side(
      state, 1,
      [&] {
        const auto t0 = std::chrono::steady_clock::now();
        runtime.block_on(save_sync::reconcile_save_sync(loops));
        passes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      },
      [&] {
        struct stat st {};
        for (const auto& folder : folders)
          for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (::lstat(entry.path().c_str(), &st) == 0) seen += std::uint64_t(st.st_size);
      });
  benchmark::DoNotOptimize(seen);
  auto after = cache_db::load_save_state(*cache, "pylora:00000000-0000-4000-8000-000000000000");
  if (!after.ok() || !*after || (*after)->state != "synced") state.SkipWithError("a title did not stay synced");
  state.counters["titles"] = kTitles;
  if (passes.size() > 1) {
    const double steady = bench::spread(std::vector<double>(passes.begin() + 1, passes.end())).median;
    state.counters["first_pass_ms"] = passes.front();
    state.counters["steady_median_ms"] = steady;
    state.counters["first_over_steady"] = steady > 0 ? passes.front() / steady : 0;
  }
  remove_bench_folder(root);
}
BENCHMARK(BM_ReconcileUnchangedTitles)->Iterations(bench::kMinPairs)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
