#pragma once
// Downloading the personal data export into a folder the user chose: the
// archive, checked against its declared size and digest, and optionally every
// ready cloud-save version as a ZIP file of its own below "saves".
//
// Nothing is ever half written under a final name: the archive arrives as
// "<name>.part" (made anew, a link at that name never written through),
// reaches the disk and only then takes its name; any failure removes it. A
// download belongs to the user who started it: a user change stops it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "core/clock.hpp"
#include "core/event_sink.hpp"
#include "data_export/records.hpp"
#include "runtime/task.hpp"

namespace pq::save_sync {
struct SaveEngine;
}

namespace pq::data_export {

inline constexpr std::string_view kChecksumMismatch = "The downloaded archive does not match its checksum.";
inline constexpr std::string_view kStoppedForUserChange = "The download stopped because the signed-in user changed.";
// The largest archive taken when the export declares no size.
inline constexpr std::uint64_t kUndeclaredArchiveCap = 64ull << 30;

// One running download: stopped once, from any thread; a transfer under way
// ends at once.
class ExportRun {
 public:
  bool stopped() const { return stopped_.load(); }
  void stop();
  // The way to end the transfer under way; an empty one once it ended.
  void hold_stop(std::function<void()> stop_transfer);

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mu_;
  std::function<void()> stop_transfer_;
};

// The downloads under way. Managed: the sign-in's user change stops them all.
class ExportRuns {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::data_export::ExportRuns";
  std::shared_ptr<ExportRun> start();
  void finish(const std::shared_ptr<ExportRun>& run);
  void stop_all();

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<ExportRun>> runs_;
};

// "pylora-export-YYYYMMDD.zip": the date of `completed_at` (else
// `requested_at`) in that time's own offset, today's UTC date when it does
// not read as a time.
std::string export_archive_name(const DataExport& e, const Clock& clock);

// The folder of one title below "saves": each character outside A-Z, a-z,
// 0-9, "_", "-" and "." becomes one "_", and a name of dots alone (which
// would name "saves" itself or its parent) becomes as many "_".
std::string subject_folder_name(std::string_view subject);

struct ExportDownload {
  const save_sync::SaveEngine* engine = nullptr;  // its session, clock and transfer limits
  EventSink* events = nullptr;                    // the progress; none: not told
  std::shared_ptr<ExportRun> run;
};

// The whole command: the saved archive's path as text, or the failure.
rt::Task<api::ApiResult<std::string>> download_export(ExportDownload d, std::string folder, bool include_saves);

}  // namespace pq::data_export
