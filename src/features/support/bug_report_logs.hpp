#pragma once
// The log sample of a bug report: the lines the program wrote during the
// last minutes, with the home folder, the user's name, tokens, secrets,
// cookies, e-mail addresses, card numbers, IBANs, private keys and recovery
// phrases masked (plain, escaped or percent-encoded), and its gzip packing
// for the preview and the upload. Everything here is blocking (files,
// compression): callers run it on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"

namespace pq::support {

// The sum over the sample's lines of their byte length plus one stays at
// or below this; the oldest lines go first.
inline constexpr std::uint64_t kLogSampleBudget = 25'165'824;
// The largest gzip data an upload carries without dropping lines.
inline constexpr std::uint64_t kLogUploadLimit = 2'097'152;

// What the masking reads of the environment: the home folder and the two
// variables the user's name may come from. Unset is none.
struct LogEnvironment {
  std::optional<std::string> home;
  std::optional<std::string> user;
  std::optional<std::string> username;
};

// $HOME, $USER and $USERNAME of this process ($USER only when valid UTF-8).
LogEnvironment process_log_environment();

// The masked lines of the "pylora*.log" files of `folder` written during the
// `minutes` before `now`, oldest first, within the sample budget. Never
// fails: what cannot be read is left out.
std::vector<std::string> collect_bug_report_logs(const std::filesystem::path& folder, std::uint32_t minutes,
                                                 UtcTime now, const LogEnvironment& env);

// One line masked as the sample masks it, by what a secret is rather than
// by the shapes seen so far, in this order: the home folder variants (plain,
// escaped, encoded once or twice), private key blocks, recovery phrases (12 to
// 24 words written as one text, or words that carry a phrase's checksum in
// any list or numbered form), credentials in a URL's user part, tokens
// (JWTs, bearer tokens bare or encoded, authorization headers of any scheme,
// tokens known by their prefix), cookies (headers and cookie jars), values
// named by a secret key (command-line flags, codes in groups, keys in any
// case, separator, quoting or encoding, and what follows a masked value
// through a separator), random-looking values beside a secret word or in a
// session's or webhook's path, e-mail addresses in any script, IBANs, card
// numbers of the issuers' ranges whatever space parts them, then the user's
// name as a whole word. The sample masks more than one line can show: a
// private key block over its lines and a phrase over any number of lines.
std::string mask_log_line(std::string_view line, const LogEnvironment& env);

// One gzip member (level 6, no name or time) of `bytes`, or "Failed to
// compress logs: {}".
Result<std::vector<std::uint8_t>> gzip_bytes(std::string_view bytes);

// The compressed size of the lines joined by line feeds with a final one.
Result<std::uint64_t> gzip_log_lines(const std::vector<std::string>& lines);

struct PackedLogs {
  std::string base64;                  // standard alphabet, "=" padded
  std::uint64_t compressed_bytes = 0;  // of the gzip data, not of the text
};

// Packs the lines for an upload; while the gzip data is over the upload
// limit and two lines or more remain, the older half of `lines` is dropped.
Result<PackedLogs> pack_log_lines_for_upload(std::vector<std::string>& lines);

}  // namespace pq::support
