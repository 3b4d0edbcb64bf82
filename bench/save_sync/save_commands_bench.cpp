// The cloud-save commands' heavy steps, each beside a reference doing the
// same work another way, both as ratios in one run.
//
// BM_BackupUnchangedFolder: `backup_subject` of a title whose 2,000-file save
// folder did not change since its last backup (the row read, the folder
// listed and fingerprinted, nothing sent) beside a walk that only stats
// every file of the folder.
//
// BM_CloudSaveDetail500Versions: the answer of `get_cloud_save_detail` for a
// title holding 500 versions, read by the request road's reader for the
// command's answer (the backend's text carried over to the bytes the
// record's writer gives, without the record in between) and written as the
// command's answer, beside nlohmann-json parsing the same bytes and writing
// them again. The loopback exchange is left out of both. BM_CloudSaveDetail500VersionsOverSimdjson: the same beside
// simdjson's DOM parse and minify of the same bytes, call by call (goal: at
// most 0.8).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <simdjson.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "../side_by_side.hpp"
#include "api/decode.hpp"
#include "cache_db/db.hpp"
#include "cache_db/save_state.hpp"
#include "fakes/scripted_session.hpp"
#include "json/codec.hpp"
#include "runtime/runtime.hpp"
#include "save_blocks/save_folder.hpp"
#include "save_sync/backup/backup.hpp"
#include "save_sync/commands/cloud_save_detail_answer.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/rows/rows.hpp"

namespace {

using namespace pq;
namespace fs = std::filesystem;

constexpr const char* kVersion = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kSubject = "pylora:00000000-0000-4000-8000-000000000001";

fs::path bench_folder(const char* name) {
  const fs::path p = fs::temp_directory_path() / ("pq-bench-save-commands-" + std::to_string(::getpid())) / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

rt::Task<bool> backed_up(std::shared_ptr<const save_sync::SaveEngine> engine) {
  auto done = co_await save_sync::backup_subject(std::move(engine), kSubject, false);
  co_return done.ok();
}

void BM_BackupUnchangedFolder(benchmark::State& state) {
  constexpr int kFiles = 2000;
  const fs::path root = bench_folder("backup");
  const fs::path folder = root / "save";
  for (int f = 0; f < kFiles; ++f) {
    const fs::path file = folder / fmt::format("region{:02}", f % 40) / fmt::format("chunk{:04}.dat", f);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(512 + f % 97, char('a' + f % 26));
  }
  auto cache = cache_db::prepare_local_cache(root / "account", "acc");
  if (!cache.ok()) std::abort();
  // As a folder that did not change lately: its files' times lie further
  // back than the file system's tick, so its fingerprint can tell.
  std::this_thread::sleep_for(std::chrono::nanoseconds(save_blocks::kFileTimeWindowNanos + 100'000'000));
  auto scan = save_blocks::folder_fingerprint(save_blocks::SaveLocation{folder, std::nullopt}, {});
  if (!scan.ok() || !scan->can_tell) std::abort();
  save_sync::SaveState row;
  row.subject = kSubject;
  row.state = "synced";
  row.detection = "confirmed";
  row.save_path = folder.string();
  row.scan_fingerprint = scan->value;
  row.local_sha256 = std::string(64, 'a');
  row.base_version_id = kVersion;
  save_sync::CloudSaveSummary summary;
  summary.subject = kSubject;
  save_blocks::CloudSaveVersion head;
  head.id = kVersion;
  head.sha256 = *row.local_sha256;
  head.status = "ready";
  summary.head = head;
  row.summary = json::to_text(summary);
  if (!cache_db::store_save_state(*cache, row).ok()) std::abort();

  // No backend answers: an unchanged folder needs none.
  testing::ScriptedSession session("token-1", "account-1", "http://127.0.0.1:9/api");
  save_sync::SaveSyncState sync_state;
  auto engine = std::make_shared<save_sync::SaveEngine>();
  engine->session = &session;
  engine->state = &sync_state;
  engine->open_cache = [c = *cache]() -> Result<cache_db::LocalCache> { return c; };
  rt::Runtime runtime;
  bool failed = false;
  std::uint64_t seen = 0;
  bench::side_by_side(
      state, 1, [&] { failed = failed || !runtime.block_on(backed_up(engine)); },
      [&] {
        struct stat st {};
        for (const auto& entry : fs::recursive_directory_iterator(folder))
          if (::lstat(entry.path().c_str(), &st) == 0) seen += std::uint64_t(st.st_size);
      });
  benchmark::DoNotOptimize(seen);
  auto after = cache_db::load_save_state(*cache, kSubject);
  if (failed || !after.ok() || !*after || (*after)->state != "synced")
    state.SkipWithError("the unchanged title did not stay synced");
  state.counters["files"] = kFiles;
  fs::remove_all(root);
}
BENCHMARK(BM_BackupUnchangedFolder)->Iterations(bench::kMinPairs)->UseManualTime()->Unit(benchmark::kMillisecond);

// A title's cloud record with 500 versions, as the backend writes it.
std::string detail_answer() {
  save_sync::CloudSaveDetail d;
  d.subject = kSubject;
  d.cloud_save_id = "0b9f3c8e-5b1a-4f7e-9a63-3d2f6c1e8a40";
  d.versions_kept = 500;
  for (int v = 500; v >= 1; --v) {
    save_blocks::CloudSaveVersion version;
    version.id = fmt::format("00000000-0000-4000-8000-{:012}", v);
    version.seq = v;
    version.unit_key = v % 3 == 0 ? "all" : fmt::format("world:{:016x}", std::uint64_t(v % 3) * 0x9e3779b97f4a7c15ull);
    version.size_bytes = 1'000'000 + v;
    version.sha256 = std::string(64, char('a' + v % 6));
    version.root_template = "{winDocuments}/My Games/Seeded Game/Saves";
    save_blocks::CloudSaveDiffSummary diff;
    diff.added = v % 4;
    diff.modified = v % 7;
    diff.bytes_added = 4096 * (v % 5);
    version.diff_summary = diff;
    save_blocks::CloudSaveDevice device;
    device.id = "machine-1";
    device.label = "Living room PC";
    version.device = device;
    version.status = "ready";
    version.created_at = fmt::format("2025-{:02}-{:02}T10:{:02}:00Z", 1 + v % 12, 1 + v % 28, v % 60);
    d.versions.push_back(std::move(version));
  }
  d.head = d.versions.front();
  d.stored_bytes = 500'000'000;
  return json::to_text(d);
}

void BM_CloudSaveDetail500Versions(benchmark::State& state) {
  const std::string body = detail_answer();
  std::size_t written = 0;
  bool failed = false;
  bench::side_by_side(
      state, 20,
      [&] {
        auto detail = api::decode_api_answer<save_sync::CloudSaveDetailAnswer>("GET", "/cloud-saves/x",
                                                                               api::RawApiResponse{200, body, {}});
        if (!detail.ok()) {
          failed = true;
          return;
        }
        written += save_sync::to_json(std::move(*detail)).size();
      },
      [&] {
        auto parsed = nlohmann::json::parse(body);
        written += parsed.dump().size();
      });
  benchmark::DoNotOptimize(written);
  if (failed) state.SkipWithError("the answer did not decode");
  state.counters["answer_bytes"] = double(body.size());
}
BENCHMARK(BM_CloudSaveDetail500Versions)->Iterations(bench::kMinPairs)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CloudSaveDetail500VersionsOverSimdjson(benchmark::State& state) {
  const std::string body = detail_answer();
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(body);
  std::size_t written = 0;
  bool failed = false;
  // The command decodes the body the client hands it; each of our calls
  // takes a copy made before its time starts, as simdjson takes its padded
  // copy made once.
  std::string handed;
  auto ours = [&] {
    auto detail = api::decode_api_answer<save_sync::CloudSaveDetailAnswer>(
        "GET", "/cloud-saves/x", api::RawApiResponse{200, std::move(handed), {}});
    if (!detail.ok()) {
      failed = true;
      return;
    }
    written += save_sync::to_json(std::move(*detail)).size();
  };
  auto reference = [&] {
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc) != simdjson::SUCCESS) {
      failed = true;
      return;
    }
    written += simdjson::minify(doc).size();
  };
  auto untimed = [&] { handed = body; };
  // Call by call: each of our calls beside one of simdjson's.
  bench::pair_rounds(state, 20, 1, ours, reference, untimed);
  state.counters["calls_a_pair"] = 20;
  benchmark::DoNotOptimize(written);
  if (failed) state.SkipWithError("the answer did not decode");
  state.counters["answer_bytes"] = double(body.size());
}
BENCHMARK(BM_CloudSaveDetail500VersionsOverSimdjson)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
