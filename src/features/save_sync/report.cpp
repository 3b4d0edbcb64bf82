/*
 * Builds the prefilled address of a save report and supplies small values used around cloud saves:
 * a file's version hash, fallback texts and the current time. No state is kept between calls.
 */
#include "save_sync/report.hpp"

#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/encoding.hpp"
#include "core/hash.hpp"

namespace pq::save_sync {

std::string url_encode(std::string_view text) { return percent_encode_path_segment(text); }

std::string save_report_url(std::string_view base, const ReportFields& f) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::vector<std::pair<std::string_view, std::string>> pairs = {
      {"template", "save-problem.yml"},
      {"title", "[save] " + f.title},
      {"game_id", f.game_id},
      {"source", f.source},
      {"os", f.os},
      {"app_version", f.app_version},
      {"portability", f.portability},
      {"detection", f.detection},
  };
  if (f.game_version_hash) pairs.emplace_back("game_version_hash", *f.game_version_hash);
  if (f.path_template) pairs.emplace_back("path_template", *f.path_template);
  std::string query;
  for (const auto& [key, value] : pairs) {
    // An empty value drops its whole pair, so the form gets no blank parameter; keys are fixed
    // plain words and go in unencoded.
    if (value.empty()) continue;
    if (!query.empty()) query += '&';
    query += key;
    query += '=';
    query += url_encode(value);
  }
  return std::string(base) + "/issues/new?" + query;
}

// The content is never read: 2048 bytes modified at second 1700000000 hash as "2048:1700000000",
// so a rewrite that keeps both size and second keeps the hash. Times before 1970 count as 0.
std::optional<std::string> game_version_hash(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  const long long seconds = st.st_mtim.tv_sec < 0 ? 0 : static_cast<long long>(st.st_mtim.tv_sec);
  return sha256_hex(std::to_string(static_cast<unsigned long long>(st.st_size)) + ":" + std::to_string(seconds));
}

std::string default_share_kind() { return "direct"; }
std::string default_plan_tier() { return "plus"; }
std::string default_unknown() { return "unknown"; }

std::uint64_t unix_time_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace pq::save_sync
