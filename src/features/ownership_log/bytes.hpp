#pragma once
// Byte readers of the ownership-log payload decoder. Every reader checks its
// bounds and reports a short input as an error text; none reads outside the
// given bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace pq::ownership_log {

using ByteView = std::span<const std::uint8_t>;

// A value or an error text; the library keeps to the standard library only.
template <class T>
struct Read {
  std::variant<T, std::string> v;
  bool ok() const { return v.index() == 0; }
  const T& value() const { return std::get<0>(v); }
  T& value() { return std::get<0>(v); }
  const std::string& error() const { return std::get<1>(v); }
};

template <class T>
Read<T> read_ok(T value) {
  return Read<T>{std::variant<T, std::string>(std::in_place_index<0>, std::move(value))};
}
template <class T>
Read<T> read_err(std::string text) {
  return Read<T>{std::variant<T, std::string>(std::in_place_index<1>, std::move(text))};
}

// The 8 bytes at `at`, big-endian; "truncated u64" when fewer remain.
Read<std::uint64_t> read_u64_be(ByteView data, std::size_t at);

// The 2 bytes at `at`, big-endian; "truncated u16" when fewer remain.
Read<std::uint16_t> read_u16_be(ByteView data, std::size_t at);

struct Str16 {
  std::string text;
  std::size_t next = 0;  // index just after the field
};

// A text field: u16 byte count n, then n bytes of UTF-8.
Read<Str16> read_str16(ByteView data, std::size_t at);

// UUID text of exactly 16 bytes: 32 lower-case hex digits grouped 8-4-4-4-12.
Read<std::string> uuid_text(ByteView sixteen);

// The UTF-8 check of a text field. Nothing when the bytes are well-formed;
// otherwise "invalid utf-8 sequence of {} bytes from index {}" or
// "incomplete utf-8 byte sequence from index {}", the index counted from the
// start of the bytes given.
std::optional<std::string> utf8_error(ByteView bytes);

}  // namespace pq::ownership_log
