/*
 * Fetches the prepared export archive into a folder and then, if asked, the user's ready
 * cloud-save versions. download_export reads the current export, asks for the archive's address,
 * lets save_archive transfer and place the file, and walks the versions that list_versions
 * gathers. An ExportRun carries the stop: it is polled between steps and also ends a transfer
 * through the function given to hold_stop. A failure of the archive ends the command, while a
 * single save that fails is logged and passed over.
 */
#include "data_export/download.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "api/path.hpp"
#include "api/request.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "data_export/events.hpp"
#include "events/event.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/external/cloud_subject.hpp"
#include "save_sync/restore/export.hpp"
#include "save_sync/shared/blocks.hpp"
#include "save_sync/transfer/versions.hpp"

namespace pq::data_export {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "pylora_quenfel_desktop_lib::commands::data_export";

api::Error local(std::string text) { return api::Error::local(std::move(text)); }

void progress(const ExportDownload& d, std::string_view step, std::uint32_t done, std::uint32_t total) {
  // The result of emit is dropped on purpose: a progress message that cannot be sent does not end
  // the download.
  if (d.events) (void)events::emit(*d.events, kDataExportProgress, DataExportProgress{std::string(step), done, total});
}

// The offset of an RFC 3339 text in seconds east of UTC ("Z": 0), read from
// its end; the text has already been read as a time.
std::int64_t offset_seconds(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.back() == 'Z' || text.back() == 'z') return 0;
  const auto sign = text.find_last_of("+-");
  if (sign == std::string_view::npos) return 0;
  // Up to four digits after the sign are read as HHMM and the colon is skipped: "+05:30" gives 0,
  // 5, 3, 0 and so 5 * 3600 + 30 * 60 = 19800.
  int digits[4] = {0, 0, 0, 0};
  int n = 0;
  for (char c : text.substr(sign + 1))
    if (c >= '0' && c <= '9' && n < 4) digits[n++] = c - '0';
  const std::int64_t seconds = (digits[0] * 10 + digits[1]) * 3600 + (digits[2] * 10 + digits[3]) * 60;
  return text[sign] == '-' ? -seconds : seconds;
}

std::string date_text(std::int64_t secs) {
  std::int64_t days = secs / 86'400;
  // Division rounds toward zero, so a time before 1970 needs one day less: -1 second gives day 0,
  // corrected to -1, which is 19691231.
  if (secs % 86'400 < 0) --days;
  std::int64_t y = 0;
  unsigned m = 0, dd = 0;
  civil_from_days(days, y, m, dd);
  return fmt::format("{:04}{:02}{:02}", y, m, dd);
}

// The byte length of the UTF-8 character at the start, 1 for a byte that
// starts none.
std::size_t character_length(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s.front());
  // The lead byte tells the length. 0x80 to 0xC1 and 0xF5 upward start no valid character and
  // count as one byte, as does a sequence that is cut short or broken.
  const std::size_t n = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
  if (n > s.size()) return 1;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  return n;
}

api::ApiStatus unless_stopped(const ExportDownload& d) {
  if (d.run && d.run->stopped()) return make_err(local(std::string(kStoppedForUserChange)));
  return {};
}

// The archive under "<name>.part", checked, on the disk, then renamed; after
// any failure no part file stays and an earlier archive is as it was.
rt::Task<api::ApiStatus> save_archive(const ExportDownload& d, const DataExport& e, std::string url, fs::path target) {
  const fs::path part = fs::path(target.native() + ".part");
  // A copy, so that the cap set for this download does not change the engine's own limits.
  save_sync::TransferSettings settings = d.engine->transfer;
  settings.max_archive_bytes = kUndeclaredArchiveCap;
  save_sync::BlobFileCheck check;
  // A negative size counts as not declared, and so does an empty digest on the next line.
  if (e.size_bytes && *e.size_bytes >= 0) check.size = static_cast<std::uint64_t>(*e.size_bytes);
  if (e.sha256 && !e.sha256->empty()) check.sha256 = e.sha256;
  check.mismatch = std::string(kChecksumMismatch);
  check.too_large = "The archive is larger than an export may be.";
  check.status_phrase = false;
  // The function keeps its own share of the run, so it stays usable for as long as the transfer
  // holds it.
  if (d.run) check.hold_stop = [run = d.run](std::function<void()> stop) { run->hold_stop(std::move(stop)); };
  api::ApiStatus got = co_await save_sync::download_blob_to_file(settings, std::move(url), part, std::move(check));
  // A stop ends the transfer; its failure is told as the stop.
  if (auto stopped = unless_stopped(d); !stopped.ok()) got = std::move(stopped);
  if (got.ok()) {
    // The captures are references to this coroutine's locals, which stay alive because it waits
    // here for the blocking work to end.
    auto placed = co_await rt::spawn_blocking([&] { return sync_and_rename(part, target); });
    if (placed.ok()) co_return got;
    got = make_err(local(std::move(placed).error()));
  }
  // Reached only after a failure. An error from the removal is ignored, so the caller gets the
  // failure that led here.
  co_await rt::spawn_blocking([&] {
    std::error_code ec;
    fs::remove(part, ec);
  });
  co_return got;
}

struct Entry {
  std::string subject;
  save_blocks::CloudSaveVersion version;
};

// Fails as a whole only when the title list cannot be read or the run was stopped. A title whose
// versions cannot be fetched is logged and skipped, and versions with a status other than "ready"
// are left out.
rt::Task<api::ApiResult<std::vector<Entry>>> list_versions(const ExportDownload& d) {
  PQ_CO_TRY(auto listed, co_await api::authorized_get<SavesResponse>(*d.engine->session, "/cloud-saves"));
  std::vector<Entry> entries;
  for (const auto& save : listed.saves) {
    PQ_CO_TRY_STATUS(unless_stopped(d));
    auto detail = co_await save_sync::fetch_cloud_save(*d.engine, save.subject);
    if (!detail.ok()) {
      log::error(kTarget, "[data_export] versions for {} unavailable: {}", save.subject, detail.error().text());
      continue;
    }
    for (auto& version : detail->versions)
      if (version.status == "ready") entries.push_back(Entry{save.subject, std::move(version)});
  }
  co_return entries;
}

}  // namespace

void ExportRun::stop() {
  // The flag is set before the function is read, and hold_stop stores the function before it reads
  // the flag. Whichever comes second sees the other, so no stop is lost, though the function may
  // be called twice.
  stopped_.store(true);
  std::function<void()> stop_transfer;
  {
    std::lock_guard lock(mu_);
    stop_transfer = stop_transfer_;
  }
  // Called outside the lock, so a function that comes back into hold_stop does not deadlock.
  if (stop_transfer) stop_transfer();
}

void ExportRun::hold_stop(std::function<void()> stop_transfer) {
  {
    std::lock_guard lock(mu_);
    stop_transfer_ = std::move(stop_transfer);
  }
  // A stop that came before the transfer started ends it now.
  if (stopped()) stop();
}

std::shared_ptr<ExportRun> ExportRuns::start() {
  auto run = std::make_shared<ExportRun>();
  std::lock_guard lock(mu_);
  runs_.push_back(run);
  return run;
}

void ExportRuns::finish(const std::shared_ptr<ExportRun>& run) {
  std::lock_guard lock(mu_);
  std::erase(runs_, run);
}

void ExportRuns::stop_all() {
  std::vector<std::shared_ptr<ExportRun>> runs;
  {
    std::lock_guard lock(mu_);
    // Takes the list over under the lock and stops the runs after releasing it, so finish can be
    // called meanwhile. A run started after the swap is not stopped by this call.
    runs.swap(runs_);
  }
  for (const auto& run : runs) run->stop();
}

std::string export_archive_name(const DataExport& e, const Clock& clock) {
  const std::string& when = e.completed_at ? *e.completed_at : e.requested_at;
  auto parsed = parse_rfc3339(when);
  // Adding the offset turns UTC into the local time of the text: "2024-03-01T00:30:00+02:00" is
  // still February 29 in UTC but names the archive 20240301.
  const std::int64_t secs = parsed.ok() ? parsed->secs + offset_seconds(when) : clock.now_utc().secs;
  return "pylora-export-" + date_text(secs) + ".zip";
}

std::string subject_folder_name(std::string_view subject) {
  std::string name;
  while (!subject.empty()) {
    const char c = subject.front();
    const bool kept =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    name += kept ? c : '_';
    // Steps over a whole character, so a three-byte character becomes one "_" and not three.
    subject.remove_prefix(kept ? 1 : character_length(subject));
  }
  if (!name.empty() && name.find_first_not_of('.') == std::string::npos)
    std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

rt::Task<api::ApiResult<std::string>> download_export(ExportDownload d, std::string folder, bool include_saves) {
  // The checks that need no network come first, so a bad folder or a missing session fails before
  // any request.
  if (!is_existing_folder(folder)) co_return make_err(local(fmt::format("{} is not a folder.", folder)));
  if (!d.engine || !d.engine->session) co_return make_err(local("Not authenticated"));
  PQ_CO_TRY(auto envelope, co_await api::authorized_get<DataExportEnvelope>(*d.engine->session, "/account/export"));
  if (!envelope.export_) co_return make_err(local("Request an export before downloading it."));
  const DataExport& e = *envelope.export_;
  if (e.status != "ready") co_return make_err(local("Your export is not ready yet."));
  PQ_CO_TRY_STATUS(unless_stopped(d));
  progress(d, "Downloading your archive", 0, 1);
  PQ_CO_TRY(auto path, api::local_result(api::api_path("/account/export/{}/url", e.id)));
  PQ_CO_TRY(auto address, co_await api::authorized_get<ExportUrlResponse>(*d.engine->session, path));
  PQ_CO_TRY_STATUS(unless_stopped(d));
  const Clock& clock = d.engine->clock ? *d.engine->clock : SystemClock::instance();
  const fs::path archive = fs::path(folder) / export_archive_name(e, clock);
  // From here on the archive stays in the folder, even when a later step fails or is stopped.
  PQ_CO_TRY_STATUS(co_await save_archive(d, e, std::move(address.url), archive));
  progress(d, "Archive saved", 1, 1);
  if (!include_saves) co_return path_text(archive);

  PQ_CO_TRY(auto entries, co_await list_versions(d));
  const auto total = static_cast<std::uint32_t>(std::min<std::size_t>(entries.size(), UINT32_MAX));
  progress(d, "Downloading your cloud saves", 0, total);
  std::uint32_t done = 0;
  for (const Entry& entry : entries) {
    PQ_CO_TRY_STATUS(unless_stopped(d));
    // One file per version, such as "saves/<title>/3.zip" for seq 3.
    const fs::path target =
        fs::path(folder) / "saves" / subject_folder_name(entry.subject) / (std::to_string(entry.version.seq) + ".zip");
    auto written = co_await save_sync::export_save_version(*d.engine, entry.subject, entry.version.id, target);
    if (!written.ok())
      log::error(kTarget, "[data_export] {} v{} failed: {}", entry.subject, entry.version.seq, written.error().text());
    // A failed version is counted too, so the progress still reaches the total.
    progress(d, "Downloading your cloud saves", ++done, total);
  }
  progress(d, "Download complete", total, total);
  co_return path_text(archive);
}

}  // namespace pq::data_export
