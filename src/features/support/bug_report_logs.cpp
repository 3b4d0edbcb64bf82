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
#include <unordered_set>

#include <fmt/format.h>

#include "account_crypto/bip39.hpp"
#include "core/encoding.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace pq::support {

namespace {

// The shortest recovery phrase masked as one; the launcher's own has 24 words.
constexpr std::size_t kPhraseMinWords = 12;

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;
struct MatchFree {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchFree>;

// UTF mode with Unicode classes: \d, \s and \b see every script.
// Compiled for the JIT as well where it is available; matching falls back
// to the interpreter when the JIT's stack runs out.
Code compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP, &error,
                          &offset, nullptr));
  if (code) (void)pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  return code;
}

// What a line becomes when a pattern cannot be applied to it: it is not
// sent as written.
constexpr std::string_view kUnmaskable = "<line left out: it could not be masked>";

// The six fixed patterns, compiled once for the process and only read after.
struct LogPatterns {
  Code utc_stamp = compile(R"(^\[(\d{4}-\d{2}-\d{2}T[\d:.]+Z)\]\[)");
  Code split_stamp = compile(R"(^\[(\d{4}-\d{2}-\d{2})\]\[(\d{2}:\d{2}:\d{2})\]\[)");
  Code jwt = compile(R"(eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)");
  Code bearer = compile(R"((?i)(bearer\s+)[A-Za-z0-9._~+/=-]+)");
  Code secret_pair = compile(
      R"((?i)\b((?:access_|refresh_|id_)?token|code|otp|password|secret|client_secret|api_key|key|sig|signature|x-amz-signature|x-amz-credential)(["']?\s*[=:]\s*["']?)[^\s&"',;}]+)");
  Code email = compile(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
  // A key ending in a credential word, whatever its case and separator:
  // "accessToken", "API-KEY", "PYLORA_SDK_TOKEN", "x-auth-token", also
  // percent-encoded ("access_token%3D"). The word starts the key, follows
  // "_", "-", ".", an escape "%XX" or a camel-case hump, and ends it. The
  // value stops where a bare or encoded "&", quote or comma begins.
  Code credential_pair =
      compile(R"((?:(?<![A-Za-z0-9])|(?<=[_.-])|(?<=%[0-9A-Fa-f]{2})|(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])))"
              R"(((?i:tokens?|secret|password|passwd|passphrase|api_?key|key|credentials?|signature))(?![A-Za-z0-9]))"
              R"(((?:["']|%2[27])?\s*(?:[=:]|%3[AaDd])\s*(?:["']|%2[27])?)(?:(?!%2[267Cc])[^\s&"',;}])+)");
  // An address whose "@" is percent-encoded; its local part may hold "%2B".
  Code encoded_email = compile(
      R"((?:(?<=%[0-9A-Fa-f]{2})|(?<![A-Za-z0-9._%+-]))(?:[A-Za-z0-9._+-]|%2[Bb])+%40[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
  // A run of 13 to 19 digits, bare or grouped by single spaces or dashes,
  // beginning as payment card numbers do; masked once it passes the Luhn check.
  Code card_run = compile(R"((?<![0-9])(?<![0-9][ -])[2-6](?:[ -]?[0-9]){12,18}(?![ -]?[0-9]))");
};

const LogPatterns& patterns() {
  static const LogPatterns compiled;
  return compiled;
}

// Every non-overlapping match, left to right, replaced; "${n}" inserts group n.
std::string substitute(const pcre2_code* code, const std::string& text, std::string_view replacement) {
  if (code == nullptr) return text;
  std::string out(text.size() + 64, '\0');
  std::uint32_t jit = 0;
  for (int round = 0; round < 3; ++round) {
    PCRE2_SIZE length = out.size();
    const int rc =
        pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                         PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_NO_UTF_CHECK | jit, nullptr,
                         nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                         reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      out.resize(length);
      return out;
    }
    if (rc == PCRE2_ERROR_NOMEMORY) {
      out.assign(length, '\0');
    } else if (jit == 0) {
      jit = PCRE2_NO_JIT;
    } else {
      break;
    }
  }
  return std::string(kUnmaskable);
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

// `text` percent-encoded: every byte but A-Z a-z 0-9 "-._~" and those of
// `kept`, with upper- or lower-case hex.
std::string percent_encoded(std::string_view text, std::string_view kept, bool lower) {
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 && u < 0x80) {
      out += c;
    } else if (std::string_view("-._~").find(c) != std::string_view::npos || kept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += digits[u >> 4];
      out += digits[u & 15];
    }
  }
  return out;
}

// The home folder as raw text, JSON-escaped, with either slash, and
// percent-encoded as a whole query value or as a URL's path (either hex
// case); longest first.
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
  // What a URL's path keeps as it is: the sub-delimiters, ":", "@" and "/".
  constexpr std::string_view kPathKept = "!$&'()*+,;=:@/";
  for (const std::string* form : {&forward, &backward})
    for (bool lower : {false, true}) {
      list.push_back(percent_encoded(*form, "", lower));
      list.push_back(percent_encoded(*form, kPathKept, lower));
    }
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

// Every match of `code` for which `keep` is false replaced by `replacement`.
template <typename Keep>
std::string substitute_unless(const pcre2_code* code, const std::string& text, std::string_view replacement,
                              Keep keep) {
  if (code == nullptr) return text;
  MatchData md(pcre2_match_data_create_from_pattern(code, nullptr));
  std::string out;
  std::size_t copied = 0, at = 0;
  while (at <= text.size()) {
    const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    int rc = pcre2_match(code, subject, text.size(), at, PCRE2_NO_UTF_CHECK, md.get(), nullptr);
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH)
      rc = pcre2_match(code, subject, text.size(), at, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, md.get(), nullptr);
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) return std::string(kUnmaskable);
    if (rc <= 0) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    const std::string_view found(text.data() + ov[0], ov[1] - ov[0]);
    if (!keep(found)) {
      out.append(text, copied, ov[0] - copied);
      out.append(replacement);
      copied = ov[1];
    }
    at = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

// The Luhn check over the digits of `run`, whatever separates them.
bool luhn_valid(std::string_view run) {
  int sum = 0;
  bool doubled = false;
  for (auto it = run.rbegin(); it != run.rend(); ++it) {
    if (*it < '0' || *it > '9') continue;
    int d = *it - '0';
    if (doubled && (d *= 2) > 9) d -= 9;
    sum += d;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Between two words of a pasted phrase: blanks, commas, quotes and the
// escapes "\n", "\r" and "\t" that log lines and JSON write for breaks.
bool is_phrase_gap(std::string_view gap) {
  if (gap.empty()) return false;
  for (std::size_t i = 0; i < gap.size(); ++i) {
    const char c = gap[i];
    if (c == ' ' || c == '\t' || c == ',' || c == '"' || c == '\'') continue;
    if (c == '\\' && i + 1 < gap.size() && (gap[i + 1] == 'n' || gap[i + 1] == 'r' || gap[i + 1] == 't')) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

const std::unordered_set<std::string_view>& recovery_words() {
  static const std::unordered_set<std::string_view> words = [] {
    const auto list = account_crypto::bip39_english_words();
    return std::unordered_set<std::string_view>(list.begin(), list.end());
  }();
  return words;
}

// Twelve or more words of the recovery phrase's list in a row, in any case,
// replaced by "<recovery phrase>" as one.
std::string mask_recovery_phrases(const std::string& text) {
  const auto& words = recovery_words();
  struct Word {
    std::size_t begin, end;
  };
  std::vector<Word> run;
  std::string out;
  std::size_t copied = 0;
  auto close_run = [&] {
    if (run.size() >= kPhraseMinWords) {
      out.append(text, copied, run.front().begin - copied);
      out += "<recovery phrase>";
      copied = run.back().end;
    }
    run.clear();
  };
  std::string lowered;
  std::size_t i = 0;
  while (i < text.size()) {
    // An escape's letter belongs to the gap, not to the word after it.
    if (text[i] == '\\' && i + 1 < text.size() && is_ascii_letter(text[i + 1])) {
      i += 2;
      continue;
    }
    if (!is_ascii_letter(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_ascii_letter(text[end])) ++end;
    const bool glued =
        (i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1])) != 0) ||
        (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_'));
    // The list's words are three to eight letters long.
    const bool listed = !glued && end - i >= 3 && end - i <= 8 && [&] {
      lowered.assign(text, i, end - i);
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return words.contains(lowered);
    }();
    if (!listed) {
      close_run();
    } else {
      if (!run.empty() && !is_phrase_gap(std::string_view(text).substr(run.back().end, i - run.back().end)))
        close_run();
      run.push_back({i, end});
    }
    i = end;
  }
  close_run();
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

std::string mask_with(std::string_view line, const std::vector<std::string>& homes, const pcre2_code* user) {
  std::string text(line);
  for (const std::string& h : homes) replace_all(text, h, "<home>");
  const LogPatterns& p = patterns();
  text = substitute(p.jwt.get(), text, "<jwt>");
  text = substitute(p.bearer.get(), text, "${1}<token>");
  text = substitute(p.secret_pair.get(), text, "${1}${2}<redacted>");
  text = substitute(p.credential_pair.get(), text, "${1}${2}<redacted>");
  text = substitute(p.email.get(), text, "<email>");
  // Cheap looks first: most lines hold no encoded "@" and no card-long run of digits.
  if (text.find("%40") != std::string::npos) text = substitute(p.encoded_email.get(), text, "<email>");
  if (std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) >= 13)
    text = substitute_unless(p.card_run.get(), text, "<card number>",
                             [](std::string_view run) { return !luhn_valid(run); });
  text = mask_recovery_phrases(text);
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
