// Two pieces of support work that handle many megabytes, each beside a plain
// command doing comparable work, the sides alternating pair by pair:
//
// BM_CollectMaskPackLogs: a bug report's log sample from five log files of
// 4 MB each (the current file and four rotated ones, every line inside the
// window): lines gathered, masked (home folder, tokens, secrets, e-mail
// addresses, the user's name) and packed for the upload, beside `sed -E`
// with the same substitutions over the same files piped to `gzip -6`.
//
// BM_ExportDownloadToDisk: the data export's download of a 128 MiB archive
// from a loopback server (the export read, its address asked for, the body
// streamed into the part file, its size and SHA-256 checked, flushed to the
// disk and renamed), beside `curl -s -o` of the same address from the same
// server. Ours waits for the disk (fsync) and curl does not.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../side_by_side.hpp"
#include "core/hash.hpp"
#include "core/time.hpp"
#include "data_export/download.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/scripted_session.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/engine.hpp"
#include "support/bug_report_logs.hpp"

namespace {

using namespace pq;
namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'700'000'000;  // 2023-11-14T22:13:20Z
constexpr std::size_t kLogFileBytes = 4'000'000;
constexpr std::size_t kArchiveBytes = 128u << 20;

struct Folder {
  fs::path path;
  Folder() {
    path = fs::temp_directory_path() / fmt::format("pq-bench-support-{}", ::getpid());
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

int run(const std::string& command) { return std::system(command.c_str()); }

// The lines of one log file, each minute of the window a few, with what the
// masking must find.
std::string log_file(int file) {
  std::string text;
  for (std::size_t n = 0; text.size() < kLogFileBytes; ++n) {
    const std::int64_t at = kNow - 300 * 60 + static_cast<std::int64_t>((file * 1000 + n) % 17'000);
    const std::string stamp = format_rfc3339(UtcTime{at, 0}, UtcSuffix::Z, FractionDigits::Millis);
    switch (n % 4) {
      case 0:
        text +=
            fmt::format("[{}][INFO] library: opened /home/ann/Games/title-{}/save{}.dat for Ann\n", stamp, n % 97, n);
        break;
      case 1:
        text += fmt::format("[{}][DEBUG] api: GET /store/games/{} Authorization: Bearer eyJhbGciOi.eyJzdWIi{}.c2ln\n",
                            stamp, n, n % 1000);
        break;
      case 2:
        text += fmt::format("[{}][WARN] sync: retry {} with access_token=abc{}def&password=hunter{}\n", stamp, n % 5, n,
                            n % 13);
        break;
      default:
        text += fmt::format("[{}][ERROR] mail: could not reach ann.smith{}@example.com after {} ms\n", stamp, n % 50,
                            n % 3000);
    }
  }
  return text;
}

// The masking's substitutions for sed -E (GNU: \b, and I for case).
constexpr const char* kSedScript =
    "s#/home/ann#<home>#g\n"
    "s#eyJ[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+#<jwt>#g\n"
    "s#(bearer[[:space:]]+)[A-Za-z0-9._~+/=-]+#\\1<token>#gI\n"
    "s#\\b((access_|refresh_|id_)?token|code|otp|password|secret|client_secret|api_key|key|sig|signature|"
    "x-amz-signature|x-amz-credential)([\"']?[[:space:]]*[=:][[:space:]]*[\"']?)[^[:space:]&\"',;}]+#\\1\\3<redacted>#"
    "gI\n"
    "s#[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}#<email>#g\n"
    "s#\\bann\\b#<user>#gI\n";

void BM_CollectMaskPackLogs(benchmark::State& state) {
  Folder logs;
  const char* names[] = {"pylora.log", "pylora_2023-11-14_21-00-00-000.log", "pylora_2023-11-14_20-00-00-000.log",
                         "pylora_2023-11-14_19-00-00-000.log", "pylora_2023-11-14_18-00-00-000.log"};
  std::string files;
  for (int i = 0; i < 5; ++i) {
    std::ofstream(logs.path / names[i], std::ios::binary) << log_file(i);
    files += " '" + (logs.path / names[i]).string() + "'";
  }
  const fs::path script = logs.path / "mask.sed";
  std::ofstream(script) << kSedScript;
  const support::LogEnvironment env{"/home/ann", "ann", std::nullopt};
  std::size_t sent = 0;
  auto ours = [&] {
    auto lines = support::collect_bug_report_logs(logs.path, 360, UtcTime{kNow, 0}, env);
    auto packed = support::pack_log_lines_for_upload(lines);
    if (!packed.ok()) state.SkipWithError(packed.error().c_str());
    sent = lines.size();
  };
  const std::string masking = "sed -E -f '" + script.string() + "'" + files;
  if (run(masking + " > /dev/null") != 0) return state.SkipWithError("sed refused the substitutions");
  const std::string reference = masking + " | gzip -6 > /dev/null";
  bench::side_by_side(state, 1, ours, [&] {
    if (run(reference) != 0) state.SkipWithError("the reference failed");
  });
  state.counters["lines_sent"] = static_cast<double>(sent);
}
BENCHMARK(BM_CollectMaskPackLogs)->UseManualTime()->Iterations(bench::kMinPairs)->Unit(benchmark::kMillisecond);

// The failure's text; empty once the archive is saved.
rt::Task<std::string> download(const save_sync::SaveEngine* engine, std::string folder) {
  data_export::ExportDownload d;
  d.engine = engine;
  auto saved = co_await data_export::download_export(d, std::move(folder), false);
  co_return saved.ok() ? std::string() : saved.error().text();
}

void BM_ExportDownloadToDisk(benchmark::State& state) {
  Folder out;
  const std::string archive = [] {
    std::string bytes(kArchiveBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
  }();
  const std::string envelope =
      fmt::format(R"({{"export":{{"id":"e1","status":"ready","requested_at":"2023-11-13T08:00:00Z",)"
                  R"("completed_at":"2023-11-13T09:00:00Z","size_bytes":{},"sha256":"{}"}}}})",
                  archive.size(), sha256_hex(archive));
  testing::FakeBackend server;
  const std::string address = server.origin() + "/storage/export.zip";
  server.set_handler([&](const testing::RecordedRequest& r) {
    if (r.target == "/api/account/export") return testing::FakeReply::json(200, envelope);
    if (r.target == "/api/account/export/e1/url") return testing::FakeReply::json(200, R"({"url":")" + address + "\"}");
    if (r.target == "/storage/export.zip") return testing::FakeReply::text(200, archive, "application/zip");
    return testing::FakeReply::json(404, "no route");
  });
  testing::ScriptedSession session("bench-token", "account-bench", server.origin() + "/api");
  save_sync::SaveEngine engine;
  engine.session = &session;
  rt::Runtime runtime;
  const fs::path curl_file = out.path / "curl.zip";
  auto ours = [&] {
    const std::string failed = runtime.block_on(download(&engine, out.path.string()));
    if (!failed.empty()) state.SkipWithError(failed.c_str());
  };
  const std::string reference = "curl -s -o '" + curl_file.string() + "' '" + address + "'";
  auto clear = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(out.path, ec)) fs::remove(e.path(), ec);
  };
  bench::side_by_side(
      state, 1, ours, [&] { run(reference); }, clear);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kArchiveBytes));
}
BENCHMARK(BM_ExportDownloadToDisk)->UseManualTime()->Iterations(bench::kMinPairs)->Unit(benchmark::kMillisecond);

}  // namespace
