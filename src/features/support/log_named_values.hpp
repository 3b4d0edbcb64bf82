#pragma once
// The masks of values by the name they stand after: a key's, a flag's, a
// credential word's, a cookie header's, and random-looking values beside a
// secret-looking word.
#include <optional>
#include <string>
#include <string_view>

#include "support/log_patterns.hpp"

namespace pq::support::log_masking {

// A value that looks drawn at random rather than written: sixteen characters
// or more of two kinds or more (lower, upper, digits), hex digits or of many
// distinct characters. Ids of digits, dates, versions and GUIDs are not.
bool looks_random(std::string_view value);

// A key and its value (`key_value`): masked when the key names a secret.
std::optional<std::string> mask_named_value(const Match& m);

// A flag and the value after it (`argv_flag`): masked when the flag names a secret.
std::optional<std::string> mask_flag_value(const Match& m);

// A value beside a secret-looking word: masked when it looks random.
std::optional<std::string> mask_random_value(const Match& m);

// The Part-fixed key pattern: a "code" that is a status code and a "key"
// that names a keyboard key are no secrets.
std::optional<std::string> mask_secret_pair(const Match& m);

std::optional<std::string> mask_credential_pair(const Match& m);

// A cookie header's pairs: every value of a request's "Cookie", the first
// (the cookie itself, not its attributes) of a response's "Set-Cookie".
std::string mask_cookies(const std::string& text);

}  // namespace pq::support::log_masking
