#include "ownership_log/bytes.hpp"

namespace pq::ownership_log {

Read<std::uint64_t> read_u64_be(ByteView data, std::size_t at) {
  if (at > data.size() || data.size() - at < 8) return read_err<std::uint64_t>("truncated u64");
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | data[at + i];
  return read_ok(v);
}

Read<std::uint16_t> read_u16_be(ByteView data, std::size_t at) {
  if (at > data.size() || data.size() - at < 2) return read_err<std::uint16_t>("truncated u16");
  return read_ok(static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]));
}

Read<Str16> read_str16(ByteView data, std::size_t at) {
  auto len = read_u16_be(data, at);
  if (!len.ok()) return read_err<Str16>(len.error());
  const std::size_t start = at + 2;
  const std::size_t n = len.value();
  if (data.size() - start < n) return read_err<Str16>("truncated utf8 field");
  ByteView bytes = data.subspan(start, n);
  if (auto e = utf8_error(bytes)) return read_err<Str16>(*e);
  return read_ok(Str16{std::string(reinterpret_cast<const char*>(bytes.data()), n), start + n});
}

Read<std::string> uuid_text(ByteView sixteen) {
  if (sixteen.size() != 16) return read_err<std::string>("uuid must be 16 bytes");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[sixteen[i] >> 4]);
    out.push_back(kHex[sixteen[i] & 0x0f]);
  }
  return read_ok(std::move(out));
}

namespace {

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

std::string invalid(std::size_t len, std::size_t at) {
  return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(at);
}

std::string incomplete(std::size_t at) { return "incomplete utf-8 byte sequence from index " + std::to_string(at); }

}  // namespace

// Walks the bytes one sequence at a time. The reported length is the number of
// bytes that form the longest prefix of a valid sequence before the fault (at
// least 1); a sequence cut off by the end of the input is incomplete instead.
std::optional<std::string> utf8_error(ByteView bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t first = bytes[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    int width = 0;
    if (first >= 0xC2 && first <= 0xDF)
      width = 2;
    else if (first >= 0xE0 && first <= 0xEF)
      width = 3;
    else if (first >= 0xF0 && first <= 0xF4)
      width = 4;
    if (width == 0) return invalid(1, i);
    if (i + 1 >= n) return incomplete(i);
    const std::uint8_t second = bytes[i + 1];
    bool second_ok = false;
    switch (width) {
      case 2:
        second_ok = is_continuation(second);
        break;
      case 3:
        second_ok = (first == 0xE0)   ? (second >= 0xA0 && second <= 0xBF)
                    : (first == 0xED) ? (second >= 0x80 && second <= 0x9F)
                                      : is_continuation(second);
        break;
      case 4:
        second_ok = (first == 0xF0)   ? (second >= 0x90 && second <= 0xBF)
                    : (first == 0xF4) ? (second >= 0x80 && second <= 0x8F)
                                      : is_continuation(second);
        break;
    }
    if (!second_ok) return invalid(1, i);
    for (int k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete(i);
      if (!is_continuation(bytes[i + k])) return invalid(static_cast<std::size_t>(k), i);
    }
    i += static_cast<std::size_t>(width);
  }
  return std::nullopt;
}

}  // namespace pq::ownership_log
