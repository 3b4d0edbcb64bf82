#include "desktop/body_coding.hpp"

#include <zlib.h>

#include <algorithm>

#include "core/in_ranges.hpp"
#include "core/text.hpp"

namespace pq::desktop {

namespace {

// The fastest level: the list codes to about a ninth at some 250 MB/s a
// thread, where the next levels save a few per cent for more time.
constexpr int kLevel = 1;
constexpr std::size_t kPieceBytes = std::size_t{4} << 20;
// What zlib takes in one call (its counts are 32 bits).
constexpr std::size_t kMostIn = std::size_t{1} << 30;

// Codes IN as a part of a raw deflate stream into OUT: the last part ends
// the stream, any other ends with a sync flush (byte-aligned, no final
// block), so that parts coded apart follow one another as one stream.
bool deflate_piece(std::string_view in, bool last, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(in.size() / 6 + 1024);
  std::size_t written = 0;
  std::size_t fed = 0;
  bool ok = true;
  for (;;) {
    if (z.avail_in == 0 && fed < in.size()) {
      const std::size_t n = std::min(in.size() - fed, kMostIn);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    const bool all_fed = fed == in.size();
    const int flush = !all_fed ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
    if (written == out.size()) out.resize(out.size() + out.size() / 2 + 1024);
    const std::size_t room = std::min(out.size() - written, kMostIn);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + written);
    z.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&z, flush);
    written += room - z.avail_out;
    if (rc == Z_STREAM_ERROR) {
      ok = false;
      break;
    }
    if (!all_fed || z.avail_in != 0) continue;
    // Done once the flush left room unused (or the stream ended).
    if (last ? rc == Z_STREAM_END : z.avail_out != 0) break;
  }
  deflateEnd(&z);
  out.resize(written);
  return ok;
}

}  // namespace

bool accepts_deflate_raw(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (!equals_ignore_ascii_case(name, kAcceptBodyCodingHeader)) continue;
    // A list of codings, as an Accept header has them.
    for (std::string_view item : split(value, ','))
      if (trim_ascii(item) == kDeflateRaw) return true;
  }
  return false;
}

unsigned deflate_ranges(std::size_t n) { return range_count(n, kPieceBytes, 8); }

std::optional<std::string> deflate_raw(std::string_view body, unsigned ranges) {
  ranges = std::max(ranges, 1u);
  std::vector<std::string> pieces(ranges);
  std::vector<char> ok(ranges, 0);
  in_ranges(body.size(), ranges, [&](unsigned range, std::size_t first, std::size_t last) {
    ok[range] = deflate_piece(body.substr(first, last - first), range + 1 == ranges, pieces[range]);
  });
  std::size_t total = 0;
  for (unsigned i = 0; i < ranges; ++i) {
    if (!ok[i]) return std::nullopt;
    total += pieces[i].size();
  }
  std::string out = std::move(pieces[0]);
  out.reserve(total);
  for (unsigned i = 1; i < ranges; ++i) {
    out += pieces[i];
    std::string().swap(pieces[i]);
  }
  return out;
}

}  // namespace pq::desktop
