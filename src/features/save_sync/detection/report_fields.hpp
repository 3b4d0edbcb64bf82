#pragma once
// The prefilled fields of a save-portability report about one subject, read
// from the account's local cache: the game's identity and source, the row's
// portability and detection, and its save folder as a template.
#include <filesystem>
#include <optional>
#include <string>

#include "cache_db/db.hpp"
#include "save_sync/detection/templates.hpp"
#include "save_sync/records/sync_records.hpp"

namespace pq::save_sync {

// The program version a report names; its os is kObservedOs, like every
// observation's.
inline constexpr std::string_view kReportAppVersion = "0.1.0";

// None without a save_sync row for the subject, for an "external:" subject no
// mirror entry's server record names, for a "pylora:" subject the owned-games
// list lacks, and for any other subject.
std::optional<ReportFields> report_fields_of_cache(const cache_db::LocalCache& cache, const std::string& subject,
                                                   const SteamRoots& steam_roots);
// The same through the signed-in account's cache; none when it cannot be opened.
std::optional<ReportFields> build_report_fields(const std::optional<std::string>& account_id,
                                                const std::string& subject, const SteamRoots& steam_roots,
                                                const std::optional<std::filesystem::path>& app_data = std::nullopt);

}  // namespace pq::save_sync
