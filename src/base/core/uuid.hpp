#pragma once
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pq {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  bool is_nil() const;
  // The 36-character lower-case hyphenated form.
  std::string to_string() const;
  static constexpr std::size_t kTextSize = 36;
  // The same form written to `out` (kTextSize chars, no terminator), for
  // writers that need no string of their own.
  void write_text(char* out) const;
  auto operator<=>(const Uuid&) const = default;
};

// Reads the four text forms, hex digits in either case: 32 hex digits;
// 8-4-4-4-12; that form in braces; that form behind "urn:uuid:". The error is
// the reason only (callers add "UUID parsing failed: ").
Result<Uuid> parse_uuid(std::string_view text);

// The hyphenated form alone, from the kTextSize bytes at `text`: false, and
// `out` untouched, unless all of them are that form (either case).
bool read_hyphenated_uuid(const char* text, Uuid& out);

// A random version 4 UUID.
Uuid random_uuid_v4();

}  // namespace pq
