/*
 * Gathers the log sample of a bug report and reads the environment that its masking needs. Files
 * are picked by name and last write time, then their lines by their own stamps, with unstamped
 * lines following the fate of the stamped line before them. Kept lines are masked file by file,
 * phrases across lines first and single lines after; only then is the oldest part cut to the
 * budget, which therefore counts masked text. A folder or file that cannot be opened adds nothing.
 */
#include "support/bug_report_logs.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/text.hpp"
#include "support/log_line_masker.hpp"
#include "support/log_patterns.hpp"
#include "support/log_phrases.hpp"

namespace pq::support {

using log_masking::home_variants;
using log_masking::LineMasker;
using log_masking::mask_phrases_over_lines;
using log_masking::user_pattern;

namespace {

using log_masking::groups;
using log_masking::LogPatterns;
using log_masking::patterns;

// Fails on a non-digit or a text that is too short; out may then hold a part of the number and
// must not be used.
bool read_digits(std::string_view s, std::size_t at, std::size_t n, unsigned& out) {
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

// "%Y-%m-%d" and "%H:%M:%S" as UTC; none for a date or time that is no such.
std::optional<UtcTime> split_stamp(std::string_view date, std::string_view time) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!read_digits(date, 0, 4, y) || !read_digits(date, 5, 2, mo) || !read_digits(date, 8, 2, d)) return std::nullopt;
  if (!read_digits(time, 0, 2, h) || !read_digits(time, 3, 2, mi) || !read_digits(time, 6, 2, s)) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // kDays allows 29 for February, so common years need the second test: 2024-02-29 passes,
  // 2023-02-29 does not.
  if (d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
  UtcTime t;
  // A leap second keeps second 59 and is marked in the nanos, so 23:59:60 does not spill into the
  // next day.
  t.secs = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + std::min(s, 59u);
  if (s == 60) t.nanos = kLeapNanos;
  return t;
}

std::optional<UtcTime> line_stamp(std::string_view line) {
  const LogPatterns& p = patterns();
  if (auto g = groups(p.utc_stamp.get(), line)) {
    auto parsed = parse_rfc3339((*g)[0]);
    // A stamp that matches the pattern but does not parse counts as none, so the collector treats
    // the line as a continuation.
    if (!parsed) return std::nullopt;
    return parsed.value();
  }
  if (auto g = groups(p.split_stamp.get(), line)) return split_stamp((*g)[0], (*g)[1]);
  return std::nullopt;
}

std::optional<std::string> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  // Only a read error counts: an empty file sets the failure on buf, not on in, and gives an empty
  // text.
  if (in.bad()) return std::nullopt;
  return std::move(buf).str();
}

}  // namespace

LogEnvironment process_log_environment() {
  LogEnvironment env;
  if (const char* home = std::getenv("HOME")) env.home = home;
  if (const char* user = std::getenv("USER"); user != nullptr && is_valid_utf8(user)) env.user = user;
  if (const char* name = std::getenv("USERNAME")) env.username = name;
  return env;
}

std::vector<std::string> collect_bug_report_logs(const std::filesystem::path& folder, std::uint32_t minutes,
                                                 UtcTime now, const LogEnvironment& env) {
  namespace fs = std::filesystem;
  const std::int64_t window = static_cast<std::int64_t>(minutes) * 60;
  const UtcTime cutoff{now.secs - window, now.nanos};

  struct Found {
    fs::path path;
    std::int64_t written_nanos;
  };
  std::vector<Found> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  const std::int64_t threshold_nanos = cutoff.secs * 1'000'000'000 + std::min(cutoff.nanos, 999'999'999u);
  for (const fs::directory_entry& entry : it) {
    const std::string name = utf8_lossy(entry.path().filename().string());
    if (!name.starts_with("pylora") || !name.ends_with(".log")) continue;
    std::error_code tec;
    const auto written = fs::last_write_time(entry.path(), tec);
    if (tec) continue;
    const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
    const std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A file last written before the cutoff is taken to hold no line of the window and is not
    // read.
    if (nanos < threshold_nanos) continue;
    files.push_back({entry.path(), nanos});
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const Found& a, const Found& b) { return a.written_nanos < b.written_nanos; });

  std::vector<std::string> sample;
  for (const Found& file : files) {
    // A new masker for each file, so a private key block left open in one does not hide the start
    // of the next.
    LineMasker masker(home_variants(env), user_pattern(env));
    // The file's kept lines, and whether each goes on from the one before.
    std::vector<std::string> kept;
    std::vector<bool> continues;
    auto content = read_whole(file.path);
    if (!content) continue;
    const std::string text = utf8_lossy(*content);
    // Unstamped lines before a file's first stamp are dropped, as nothing dates them.
    bool kept_previous = false;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + at, end - at);
      at = end + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      const std::optional<UtcTime> stamp = line_stamp(line);
      if (stamp) {
        kept_previous = *stamp >= cutoff;
        if (!kept_previous) continue;
      } else if (line.empty() || !kept_previous) {
        continue;
      }
      kept.emplace_back(line);
      continues.push_back(!stamp.has_value());
    }
    // A phrase may go on over the lines after the one it begins in.
    mask_phrases_over_lines(kept, continues);
    // Runs in line order, as the masker remembers an open private key block; a stamped line ends
    // it.
    for (std::size_t i = 0; i < kept.size(); ++i) sample.push_back(masker.mask(kept[i], !continues[i]));
  }

  std::uint64_t total = 0;
  // The extra byte is the line feed. Three lines of 9,000,000 bytes make 27,000,003, over the
  // budget; dropping the oldest leaves 18,000,002.
  for (const std::string& l : sample) total += l.size() + 1;
  std::size_t drop = 0;
  while (total > kLogSampleBudget && drop < sample.size()) total -= sample[drop++].size() + 1;
  sample.erase(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(drop));
  return sample;
}

}  // namespace pq::support
