/*
 * Joins log lines into one text, each ended by a newline, and gzips it in memory. The size query
 * returns only the compressed length, while the upload path drops old lines until the result fits,
 * then encodes it as base64.
 */
#include <zlib.h>

#include <span>

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/try.hpp"
#include "support/bug_report_logs.hpp"

namespace pq::support {

namespace {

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

Result<std::vector<std::uint8_t>> gzip_bytes(std::string_view bytes) {
  z_stream z{};
  // 15 + 16: a gzip wrapper with an empty header (no name, no time).
  if (int rc = deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); rc != Z_OK)
    return err(fmt::format("Failed to compress logs: {}", z.msg ? z.msg : zError(rc)));
  // deflateBound gives the worst case for this stream, so a single deflate call with Z_FINISH can
  // take the whole input; any other end than Z_STREAM_END is an error.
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

// Cuts the caller's own vector, from the front: 5 lines over the limit become the last 3, then the
// last 2, then 1. A single line is returned whatever its size. The limit is held against the gzip
// bytes, before base64 adds a third.
Result<PackedLogs> pack_log_lines_for_upload(std::vector<std::string>& lines) {
  for (;;) {
    PQ_TRY(auto packed, gzip_bytes(joined(lines)));
    if (packed.size() <= kLogUploadLimit || lines.size() < 2)
      return PackedLogs{base64_encode(std::span<const std::uint8_t>(packed)), packed.size()};
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() / 2));
  }
}

}  // namespace pq::support
