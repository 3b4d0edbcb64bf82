#pragma once
// Small operations of the save-portability reports and the cloud-save
// requests: the prefilled issue form's address, the hash that names an
// installed game version, and URL encoding of path segments and query
// values.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "save_sync/records/sync_records.hpp"

namespace pq::save_sync {

// The public issue tracker the save reports go to.
inline constexpr std::string_view kSaveReportTracker = "https://github.com/kolvat/pylora-quenfel";

// Keeps ASCII letters, digits, "-", ".", "_" and "~"; every other byte of the
// UTF-8 text becomes "%" and two upper-case hex digits.
std::string url_encode(std::string_view text);
// base + "/issues/new?" + the report's non-empty fields as query pairs.
std::string save_report_url(std::string_view base, const ReportFields& fields);
// SHA-256 of "{size}:{mtime seconds}" of the file; none when its metadata
// cannot be read.
std::optional<std::string> game_version_hash(const std::filesystem::path& file);
// The values record readers give a missing text field: a share's kind, a
// plan offer's tier, a portability verdict.
std::string default_share_kind();
std::string default_plan_tier();
std::string default_unknown();

// Whole seconds since 1970 by the wall clock; 0 before it.
std::uint64_t unix_time_secs();

}  // namespace pq::save_sync
