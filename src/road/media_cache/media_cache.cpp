/*
 * Keeps the `media_cache` table that maps a remote address to a file on disk, and builds the
 * addresses under which such files are shown. A file's name comes from its address alone, so a
 * downloader can find it again without a row. resolve_media_url ties the parts together: it
 * screens the text, looks up its row, checks that the file is there and percent-encodes the path
 * behind the asset origin. The encoder first computes the exact output size, then writes into room
 * made once.
 */
#include "media_cache/media_cache.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <system_error>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "media_cache/media_files.hpp"

namespace pq::media {

namespace fs = std::filesystem;

namespace {

// The size test comes first: without it the unsigned subtraction would wrap for a text shorter
// than the suffix.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

namespace detail {

// With the error_code overload a missing or unreadable path answers false instead of throwing.
// status follows links, so a link to a regular file counts.
bool regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::status(p, ec).type() == fs::file_type::regular;
}

// Letters, digits and "-._~" are kept.
constexpr auto kKeep = [] {
  std::array<bool, 256> keep{};
  for (int c = 0; c < 256; ++c)
    keep[static_cast<std::size_t>(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                        c == '-' || c == '.' || c == '_' || c == '~';
  return keep;
}();

// The size of BYTES percent-encoded: every byte not kept takes three.
std::size_t percent_encoded_size(std::string_view bytes) {
  // Most texts (the media folder's names: hex digits and an extension) keep
  // every byte; sixteen are tested at a time until one is not kept.
  std::size_t kept = 0;
#ifdef __SSE2__
  for (; kept + 16 <= bytes.size(); kept += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + kept));
    // SSE2 compares bytes only as signed, so flipping the top bit after the subtraction maps
    // 0..255 onto -128..127 in order. For in('0', 10), '5' gives 5, flipped -123, below the bound
    // -118: inside. '/' gives 255, flipped 127: outside.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    // Whether each byte lies in [FIRST, FIRST + COUNT), as signed bytes.
    auto in = [&](char first, int count) {
      return _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(v, _mm_set1_epi8(first)), flip),
                            _mm_set1_epi8(static_cast<char>(0x80 + count)));
    };
    // Must accept the same bytes as kKeep, or the size would disagree with what
    // append_percent_encoded writes. in('-', 2) covers '-' and '.'.
    const __m128i keep =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(in('A', 26), in('a', 26)), _mm_or_si128(in('0', 10), in('-', 2))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')), _mm_cmpeq_epi8(v, _mm_set1_epi8('~'))));
    // One mask bit per byte. On a miss the whole block is left to the loop below, which also takes
    // a tail shorter than sixteen.
    if (_mm_movemask_epi8(keep) != 0xFFFF) break;
  }
#endif
  std::size_t size = kept;
  // Unsigned, so that bytes from 0x80 up index the upper half of the table rather than a negative
  // place.
  for (unsigned char c : bytes.substr(kept)) size += kKeep[c] ? 1 : 3;
  return size;
}

// Letters, digits and "-._~" are kept; every other byte is percent-encoded.
void append_percent_encoded(std::string& out, std::string_view bytes) {
  // "a b" has size 5 and becomes "a%20b". BYTES must not view OUT's own buffer, which the resize
  // may move.
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::size_t size = percent_encoded_size(bytes);
  if (size == bytes.size()) {
    out += bytes;
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + size);
  char* p = out.data() + at;
  for (unsigned char c : bytes) {
    if (kKeep[c]) {
      *p++ = static_cast<char>(c);
    } else {
      *p++ = '%';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 0xF];
    }
  }
}

}  // namespace detail

using detail::append_percent_encoded;
using detail::kLookupMedia;
using detail::needs_lookup;
using detail::regular_file_at;

// Registering a key again replaces its path, size and time, so a key keeps a single row.
Status register_media(const LocalCache& cache, std::string_view key, const fs::path& file, std::uint64_t bytes) {
  PQ_TRY(auto conn, cache_db::open_cache_connection(cache));
  PQ_TRY_WITH(auto st,
              conn.prepare("INSERT INTO media_cache(url_or_key, local_path, bytes, fetched_at) VALUES(?1, ?2, ?3, ?4)\n"
                           "         ON CONFLICT(url_or_key) DO UPDATE SET local_path = excluded.local_path, bytes = "
                           "excluded.bytes, fetched_at = excluded.fetched_at"),
              with_prefix("Failed to register media: "));
  st.bind(1, key)
      .bind(2, path_text(file))
      .bind(3, static_cast<std::int64_t>(bytes))
      .bind(4, cache_db::cache_timestamp(SystemClock().now_utc()));
  if (auto ran = st.run(); !ran) return err("Failed to register media: " + ran.error());
  return {};
}

Result<std::optional<std::string>> lookup_media(const LocalCache& cache, std::string_view key) {
  PQ_TRY(auto conn, cache_db::open_cache_connection(cache));
  PQ_TRY_WITH(auto st, conn.prepare(kLookupMedia), with_prefix("Failed to lookup media: "));
  st.bind(1, key);
  PQ_TRY_WITH(auto row, st.step(), with_prefix("Failed to lookup media: "));
  if (!row) return std::optional<std::string>();
  std::string local = st.text(0);
  // A row whose file has gone reads as no copy, not as an error; the row stays until
  // register_media overwrites it.
  if (!regular_file_at(fs::path(local))) return std::optional<std::string>();
  return std::optional<std::string>(std::move(local));
}

std::string media_extension(std::string_view address) {
  auto cut = address.substr(0, address.find('?'));
  std::string lower = to_lower_ascii(cut);
  if (lower.size() < 4) return "img";
  static constexpr std::pair<std::string_view, std::string_view> kRules[] = {
      {".png", "png"}, {".webp", "webp"}, {".gif", "gif"}, {".jpg", "jpg"}, {".jpeg", "jpg"}};
  for (const auto& [suffix, ext] : kRules)
    if (ends_with(lower, suffix)) return std::string(ext);
  return "img";
}

// Addresses that differ only in their query get separate files. Changing the hash or the extension
// rules would orphan files already on disk, since fetch_one looks for them under this name.
fs::path media_file_path(const fs::path& media_dir, std::string_view address) {
  return media_dir / fmt::format("{}.{}", sha256_hex(address), media_extension(address));
}

bool is_asset_address(std::string_view text) {
  return text.starts_with("asset://") || text.starts_with(kAssetHttpOrigin);
}

bool is_file_address(std::string_view text) { return text.starts_with("file://"); }

bool is_remote_media_address(std::string_view trimmed) {
  return trimmed.size() >= 7 && !is_asset_address(trimmed) && !is_file_address(trimmed) &&
         (trimmed.starts_with("http://") || trimmed.starts_with("https://"));
}

void append_local_media_url(std::string& out, std::string_view local_path) {
  out += kAssetOrigin;
  append_percent_encoded(out, local_path);
}

std::string local_media_url(std::string_view local_path) {
  std::string out;
  append_local_media_url(out, local_path);
  return out;
}

std::string resolve_media_url(const LocalCache& cache, std::string_view text) {
  if (!needs_lookup(text)) return std::string(text);
  auto found = lookup_media(cache, text);
  // A failed lookup and an absent copy end alike, with the text returned unchanged.
  if (found && *found) return local_media_url(**found);
  return std::string(text);
}

}  // namespace pq::media
