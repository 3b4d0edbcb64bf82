/*
 * Turns bytes into percent-encoded, base64 and hex text and back, keeping no state between calls.
 * The percent encoders share one loop that takes the set of kept bytes as a parameter, and the
 * base64 functions share one encoder and one decoder that take the alphabet. Decoders check as
 * they go and give nullopt at the first bad symbol, so a caller gets the whole result or none.
 */
#include "core/encoding.hpp"

namespace pq {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// keep is asked first, so a space becomes "+" only when keep refuses it. The loop variable is
// unsigned, which holds c >> 4 within 0 to 15 for bytes above 127: 0xC3 gives "%C3".
template <class Keep>
std::string encode(std::string_view s, Keep keep, bool space_as_plus) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (keep(c)) {
      out.push_back(static_cast<char>(c));
    } else if (space_as_plus && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHexUpper[c >> 4]);
      out.push_back(kHexUpper[c & 15]);
    }
  }
  return out;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string b64_encode(std::span<const std::uint8_t> d, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((d.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= d.size(); i += 3) {
    std::uint32_t v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  std::size_t rest = d.size() - i;
  // One byte left over fills two symbols and two bytes fill three, with zero bits below: 0x4D
  // gives v = 0x4D0000, symbols 19 and 16, so "TQ", then "==" when padded.
  if (rest) {
    std::uint32_t v = d[i] << 16;
    if (rest == 2) v |= d[i + 1] << 8;
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::optional<Bytes> b64_decode(std::string_view s, const char* alphabet) {
  int table[256];
  for (int& t : table) t = -1;
  for (int k = 0; k < 64; ++k) table[static_cast<unsigned char>(alphabet[k])] = k;
  std::size_t end = s.size();
  if (end % 4 == 0 && end >= 4) {
    // Padding, when present, must complete the last quantum.
    if (s[end - 1] == '=') --end;
    if (s[end - 1] == '=') --end;
  }
  // A single symbol beyond a multiple of four carries 6 bits, too few for a byte.
  if (end % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(end / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < end; ++i) {
    int v = table[static_cast<unsigned char>(s[i])];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Drops the bits just written out, so that the test after the loop sees only the leftover
      // ones.
      acc &= (1u << bits) - 1;
    }
  }
  // "TR" would give 0x4D and leave acc = 1, while "TQ" gives the same byte and leaves 0; only the
  // second is accepted.
  if (acc != 0) return std::nullopt;  // stray low bits in the last symbol
  return out;
}

}  // namespace

std::string percent_encode_path_segment(std::string_view s) { return encode(s, is_unreserved, false); }

std::string percent_encode_query(std::string_view s) { return encode(s, is_unreserved, false); }

std::string form_urlencode(std::string_view s) {
  // A literal "+" is encoded as %2B, so it stays distinct from an encoded space.
  return encode(
      s, [](unsigned char c) { return (is_unreserved(c) && c != '~') || c == '*'; }, true);
}

std::optional<std::string> percent_decode(std::string_view s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside s: for "%4", i + 2 equals the size, and s[i + 2] would be past
      // the end.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Steps over the two digits. Decoded output is not scanned again, so "%2541" gives "%41".
      i += 2;
    } else if (plus_as_space && c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> data) { return b64_encode(data, kB64, true); }
std::string base64url_encode(std::span<const std::uint8_t> data, bool pad) { return b64_encode(data, kB64Url, pad); }
std::optional<Bytes> base64_decode(std::string_view s) { return b64_decode(s, kB64); }
std::optional<Bytes> base64url_decode(std::string_view s) { return b64_decode(s, kB64Url); }

std::string hex_encode(std::span<const std::uint8_t> data) {
  std::string out(data.size() * 2, '\0');
  char* at = out.data();
  for (auto b : data) {
    *at++ = kHexLower[b >> 4];
    *at++ = kHexLower[b & 15];
  }
  return out;
}

std::optional<Bytes> hex_decode(std::string_view s) {
  if (s.size() % 2) return std::nullopt;
  Bytes out(s.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_value(s[2 * i]), lo = hex_value(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

}  // namespace pq
