#include "support/bug_report_logs.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace pq::support {

namespace {

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;
struct MatchFree {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchFree>;

// UTF mode with Unicode classes: \d, \s and \b see every script.
Code compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  return Code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP, &error,
                            &offset, nullptr));
}

// The six fixed patterns, compiled once for the process and only read after.
struct LogPatterns {
  Code utc_stamp = compile(R"(^\[(\d{4}-\d{2}-\d{2}T[\d:.]+Z)\]\[)");
  Code split_stamp = compile(R"(^\[(\d{4}-\d{2}-\d{2})\]\[(\d{2}:\d{2}:\d{2})\]\[)");
  Code jwt = compile(R"(eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)");
  Code bearer = compile(R"((?i)(bearer\s+)[A-Za-z0-9._~+/=-]+)");
  Code secret_pair = compile(
      R"((?i)\b((?:access_|refresh_|id_)?token|code|otp|password|secret|client_secret|api_key|key|sig|signature|x-amz-signature|x-amz-credential)(["']?\s*[=:]\s*["']?)[^\s&"',;}]+)");
  Code email = compile(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
};

const LogPatterns& patterns() {
  static const LogPatterns compiled;
  return compiled;
}

// Every non-overlapping match, left to right, replaced; "${n}" inserts group n.
std::string substitute(const pcre2_code* code, const std::string& text, std::string_view replacement) {
  if (code == nullptr) return text;
  std::string out(text.size() + 64, '\0');
  for (int round = 0; round < 2; ++round) {
    PCRE2_SIZE length = out.size();
    const int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                    PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_NO_UTF_CHECK,
                                    nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                                    replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      out.resize(length);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) return text;
    out.assign(length, '\0');
  }
  return text;
}

// The capture groups of a match at the start of `text`, or none.
std::optional<std::vector<std::string>> groups(const pcre2_code* code, std::string_view text) {
  if (code == nullptr) return std::nullopt;
  MatchData md(pcre2_match_data_create_from_pattern(code, nullptr));
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, PCRE2_NO_UTF_CHECK,
                             md.get(), nullptr);
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  std::vector<std::string> out;
  for (int i = 1; i < rc; ++i) out.emplace_back(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
  return out;
}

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
  if (d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
  UtcTime t;
  t.secs = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + std::min(s, 59u);
  if (s == 60) t.nanos = kLeapNanos;
  return t;
}

std::optional<UtcTime> line_stamp(std::string_view line) {
  const LogPatterns& p = patterns();
  if (auto g = groups(p.utc_stamp.get(), line)) {
    auto parsed = parse_rfc3339((*g)[0]);
    if (!parsed) return std::nullopt;
    return parsed.value();
  }
  if (auto g = groups(p.split_stamp.get(), line)) return split_stamp((*g)[0], (*g)[1]);
  return std::nullopt;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out.append(to);
  }
  if (at == 0) return;
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

// The home folder as raw text, JSON-escaped, with either slash; longest first.
std::vector<std::string> home_variants(const LogEnvironment& env) {
  std::vector<std::string> list;
  if (!env.home) return list;
  const std::string home = utf8_lossy(*env.home);
  if (home.size() <= 1) return list;
  std::string doubled, forward = home, backward = home;
  for (char c : home) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
  std::replace(forward.begin(), forward.end(), '\\', '/');
  std::replace(backward.begin(), backward.end(), '/', '\\');
  list = {doubled, forward, backward, home};
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// "(?i)\b" + the name with every ASCII symbol escaped + "\b"; none for a
// name of two bytes or fewer. $USER decides when it is set, blank or not.
Code user_pattern(const LogEnvironment& env) {
  const std::optional<std::string>& source = env.user ? env.user : env.username;
  if (!source) return nullptr;
  const std::string name(trim_ascii(*source));
  if (name.size() <= 2) return nullptr;
  std::string pattern = "(?i)\\b";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u)) pattern += '\\';
    pattern += c;
  }
  pattern += "\\b";
  return compile(pattern);
}

std::string mask_with(std::string_view line, const std::vector<std::string>& homes, const pcre2_code* user) {
  std::string text(line);
  for (const std::string& h : homes) replace_all(text, h, "<home>");
  const LogPatterns& p = patterns();
  text = substitute(p.jwt.get(), text, "<jwt>");
  text = substitute(p.bearer.get(), text, "${1}<token>");
  text = substitute(p.secret_pair.get(), text, "${1}${2}<redacted>");
  text = substitute(p.email.get(), text, "<email>");
  if (user != nullptr) text = substitute(user, text, "<user>");
  return text;
}

std::optional<std::string> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buf).str();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) {
    text += l;
    text += '\n';
  }
  if (lines.empty()) text = "\n";
  return text;
}

}  // namespace

LogEnvironment process_log_environment() {
  LogEnvironment env;
  if (const char* home = std::getenv("HOME")) env.home = home;
  if (const char* user = std::getenv("USER"); user != nullptr && is_valid_utf8(user)) env.user = user;
  if (const char* name = std::getenv("USERNAME")) env.username = name;
  return env;
}

std::string mask_log_line(std::string_view line, const LogEnvironment& env) {
  const Code user = user_pattern(env);
  return mask_with(utf8_lossy(line), home_variants(env), user.get());
}

std::vector<std::string> collect_bug_report_logs(const std::filesystem::path& folder, std::uint32_t minutes,
                                                 UtcTime now, const LogEnvironment& env) {
  namespace fs = std::filesystem;
  const std::int64_t window = static_cast<std::int64_t>(minutes) * 60;
  const UtcTime cutoff{now.secs - window, now.nanos};
  const std::vector<std::string> homes = home_variants(env);
  const Code user = user_pattern(env);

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
    if (nanos < threshold_nanos) continue;
    files.push_back({entry.path(), nanos});
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const Found& a, const Found& b) { return a.written_nanos < b.written_nanos; });

  std::vector<std::string> sample;
  for (const Found& file : files) {
    auto content = read_whole(file.path);
    if (!content) continue;
    const std::string text = utf8_lossy(*content);
    bool kept_previous = false;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + at, end - at);
      at = end + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (auto stamp = line_stamp(line)) {
        kept_previous = *stamp >= cutoff;
        if (!kept_previous) continue;
      } else if (line.empty() || !kept_previous) {
        continue;
      }
      sample.push_back(mask_with(line, homes, user.get()));
    }
  }

  std::uint64_t total = 0;
  for (const std::string& l : sample) total += l.size() + 1;
  std::size_t drop = 0;
  while (total > kLogSampleBudget && drop < sample.size()) total -= sample[drop++].size() + 1;
  sample.erase(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(drop));
  return sample;
}

Result<std::vector<std::uint8_t>> gzip_bytes(std::string_view bytes) {
  z_stream z{};
  // 15 + 16: a gzip wrapper with an empty header (no name, no time).
  if (int rc = deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); rc != Z_OK)
    return err(fmt::format("Failed to compress logs: {}", z.msg ? z.msg : zError(rc)));
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const std::string message = z.msg ? z.msg : zError(rc);
  const auto produced = out.size() - z.avail_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return err(fmt::format("Failed to compress logs: {}", message));
  out.resize(produced);
  return out;
}

Result<std::uint64_t> gzip_log_lines(const std::vector<std::string>& lines) {
  PQ_TRY(auto packed, gzip_bytes(joined(lines)));
  return static_cast<std::uint64_t>(packed.size());
}

Result<PackedLogs> pack_log_lines_for_upload(std::vector<std::string>& lines) {
  for (;;) {
    PQ_TRY(auto packed, gzip_bytes(joined(lines)));
    if (packed.size() <= kLogUploadLimit || lines.size() < 2)
      return PackedLogs{base64_encode(std::span<const std::uint8_t>(packed)), packed.size()};
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() / 2));
  }
}

}  // namespace pq::support
