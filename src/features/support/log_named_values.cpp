#include "support/log_named_values.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

namespace pq::support::log_masking {

namespace {

bool equals_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A status or exit code ("code: 0", "status code=503"): up to three digits.
bool is_status_code(std::string_view value) {
  if (value.starts_with('-')) value.remove_prefix(1);
  return !value.empty() && value.size() <= 3 &&
         std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A placeholder of an earlier mask that a key's value holds.
bool already_masked(std::string_view value) {
  static constexpr std::string_view kPlaceholders[] = {"<private key>",     "<redacted>",    "<token>", "<jwt>",
                                                       "<recovery phrase>", "<card number>", "<iban>",  "<email>"};
  // A value that stops at a placeholder's blank holds only its head ("<recovery").
  return std::any_of(std::begin(kPlaceholders), std::end(kPlaceholders), [&](std::string_view p) {
    return value.find(p) != std::string_view::npos || (value.size() >= 4 && p.starts_with(value));
  });
}

// The words of a key's name, lower case: parted by blanks, "_", "-", "." and
// camel-case humps ("accessToken", "APIKey", "X-Auth-Token").
std::vector<std::string> key_words(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(std::exchange(word, {}));
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
    if (!upper && !lower && !digit) {
      flush();
      continue;
    }
    if (upper && i > 0) {
      const char before = name[i - 1];
      const bool after_lower = (before >= 'a' && before <= 'z') || (before >= '0' && before <= '9');
      const bool hump_end =
          before >= 'A' && before <= 'Z' && i + 1 < name.size() && name[i + 1] >= 'a' && name[i + 1] <= 'z';
      if (after_lower || hump_end) flush();
    }
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  flush();
  return words;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Whether a key's name says its value is a secret: its last word is a
// credential word ("token", "password", "verifier", "seed"...), or a key,
// code, id or phrase of a kind that is one ("api key", "auth code", "session
// id", "recovery phrase"). "token_type", "sort_key", "exit_code" are not.
bool names_secret(std::string_view name) {
  const std::vector<std::string> words = key_words(name);
  if (words.empty()) return false;
  const std::string& last = words.back();
  const std::string_view before = words.size() > 1 ? std::string_view(words[words.size() - 2]) : std::string_view();
  // The shell's working folder, not a password.
  if (name == "PWD" || name == "OLDPWD") return false;
  // Short words that name a secret only as a key's own part ("db_pass",
  // "--auth"), not as the last word of a phrase ("shadow pass: 3 ms").
  if (one_of(last, {"pass", "auth", "sig"}) && name.find_first_of(" \t") != std::string_view::npos) return false;
  if (one_of(last,
             {"token",     "tokens",     "secret",   "secrets",    "password",    "passwords",    "passwd", "pwd",
              "pass",      "passphrase", "apikey",   "credential", "credentials", "creds",        "cookie", "cookies",
              "sessionid", "sessid",     "sid",      "jsessionid", "phpsessid",   "aspsessionid", "otp",    "totp",
              "pin",       "passcode",   "verifier", "seed",       "mnemonic",    "signature",    "sig",    "cvc",
              "cvc2",      "cvv",        "cvv2",     "csc",        "privatekey",  "auth"}))
    return true;
  if (last == "key" || last == "keys")
    return words.size() == 1 ||
           one_of(before, {"api",        "private", "secret",     "access", "signing", "license", "licence",
                           "product",    "auth",    "encryption", "master", "client",  "session", "cd",
                           "activation", "app",     "recovery",   "ssh",    "gpg",     "account", "wallet",
                           "sdk",        "shared",  "hmac",       "serial", "steam",   "game",    "redeem"});
  if (last == "code" || last == "codes")
    return words.size() == 1 ||
           one_of(before, {"auth",     "oauth",  "authorization", "verification", "security", "guard",  "backup",
                           "recovery", "2fa",    "mfa",           "otp",          "totp",     "pin",    "sms",
                           "email",    "login",  "confirm",       "confirmation", "reset",    "device", "activation",
                           "pairing",  "access", "redeem",        "gift",         "voucher",  "steam",  "one",
                           "time",     "factor", "signin"});
  if (last == "id") return before == "session";
  if (last == "phrase" || last == "words") return one_of(before, {"recovery", "seed", "secret", "backup", "mnemonic"});
  return false;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// A value that looks drawn at random rather than written: sixteen characters
// or more of two kinds or more (lower, upper, digits), hex digits or of many
// distinct characters. Ids of digits, dates, versions and GUIDs are not.
bool looks_random(std::string_view value) {
  while (!value.empty() && value.back() == '=') value.remove_suffix(1);
  if (value.size() < 16) return false;
  bool lower = false, upper = false, digit = false;
  int counts[256] = {};
  std::size_t dots = 0, dashes = 0;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    ++counts[u];
    lower = lower || (c >= 'a' && c <= 'z');
    upper = upper || (c >= 'A' && c <= 'Z');
    digit = digit || (c >= '0' && c <= '9');
    dots += c == '.';
    dashes += c == '-';
  }
  if (static_cast<int>(lower) + static_cast<int>(upper) + static_cast<int>(digit) < 2) return false;
  // Hex digits of both kinds: a key or a seed as most tools print them.
  if (std::all_of(value.begin(), value.end(), [](char c) { return is_hex_digit(c); })) return true;
  // A GUID, a date or a version: parted into short runs.
  if (dashes == 4 && value.size() == 36) return false;
  if (dots >= 2 && dots * 6 > value.size()) return false;
  double entropy = 0;
  std::size_t distinct = 0;
  for (int n : counts) {
    if (n == 0) continue;
    ++distinct;
    const double p = static_cast<double>(n) / static_cast<double>(value.size());
    entropy -= p * std::log2(p);
  }
  return distinct >= 8 && entropy >= 3.0;
}

// A key and its value (`key_value`): masked when the key names a secret.
std::optional<std::string> mask_named_value(const Match& m) {
  const std::string_view key = m.group(2), value = m.group(4);
  const LogPatterns& p = patterns();
  if (already_masked(value) || !names_secret(key)) return std::nullopt;
  // ... nor as the word after another ("shadow pass: 3 ms" found again from "pass").
  const std::vector<std::string> words = key_words(key);
  const std::string& last_word = words.back();
  if (words.size() == 1 && one_of(last_word, {"pass", "auth", "sig"}) && m.begin(0) >= 2 &&
      (m.text[m.begin(0) - 1] == ' ' || m.text[m.begin(0) - 1] == '\t') &&
      std::isalnum(static_cast<unsigned char>(m.text[m.begin(0) - 2])) != 0)
    return std::nullopt;
  // "Cookie: sid=x": what stands before "=" is the next key, judged on its own.
  if (m.end(4) < m.text.size() && m.text[m.end(4)] == '=') return std::nullopt;
  if ((last_word == "code" || last_word == "pin") && is_status_code(value)) return std::nullopt;
  if (last_word == "key" && matches(p.key_name.get(), value)) return std::nullopt;
  return std::string(m.group(1)) + std::string(key) + std::string(m.group(3)) + "<redacted>";
}

// A flag and the value after it (`argv_flag`): masked when the flag names a secret.
std::optional<std::string> mask_flag_value(const Match& m) {
  const std::string_view value = m.text.substr(m.end(2), m.end(0) - m.end(2));
  if (already_masked(value) || !names_secret(m.group(1))) return std::nullopt;
  return std::string(m.group(1)) + std::string(m.group(2)) + "<redacted>";
}

// A value beside a secret-looking word: masked when it looks random.
std::optional<std::string> mask_random_value(const Match& m) {
  const std::string_view value = m.group(3);
  if (already_masked(value) || !looks_random(value)) return std::nullopt;
  return std::string(m.group(1)) + std::string(m.group(2)) + "<redacted>";
}

// The Part-fixed key pattern: a "code" that is a status code and a "key"
// that names a keyboard key are no secrets.
std::optional<std::string> mask_secret_pair(const Match& m) {
  const std::string_view key = m.group(1);
  const std::string_view value = m.text.substr(m.end(2), m.end(0) - m.end(2));
  const LogPatterns& p = patterns();
  if (value.starts_with("<private key>") || value.starts_with("<recovery phrase>")) return std::nullopt;
  if (equals_ignore_case(key, "code") && is_status_code(value)) return std::nullopt;
  if (equals_ignore_case(key, "key") && matches(p.key_name.get(), value)) return std::nullopt;
  return std::string(key) + std::string(m.group(2)) + "<redacted>";
}

std::optional<std::string> mask_credential_pair(const Match& m) {
  const std::string_view word = m.group(1);
  const std::string_view value = m.text.substr(m.end(2), m.end(0) - m.end(2));
  const LogPatterns& p = patterns();
  if (already_masked(value)) return std::nullopt;
  if (equals_ignore_case(word, "key")) {
    if (matches(p.key_name.get(), value)) return std::nullopt;
    // The key's own name, up to the word: "sort_key", "cache.key".
    std::size_t from = m.begin(1);
    while (from > 0 && (std::isalnum(static_cast<unsigned char>(m.text[from - 1])) != 0 ||
                        std::string_view("_.-").find(m.text[from - 1]) != std::string_view::npos))
      --from;
    if (matches(p.harmless_key.get(), m.text.substr(from, m.begin(1) - from))) return std::nullopt;
  }
  return std::string(word) + std::string(m.group(2)) + "<redacted>";
}

// A cookie header's pairs: every value of a request's "Cookie", the first
// (the cookie itself, not its attributes) of a response's "Set-Cookie".
std::string mask_cookies(const std::string& text) {
  const LogPatterns& p = patterns();
  std::string out;
  std::size_t copied = 0;
  replace_each(p.cookie.get(), text, [&](const Match& m) -> std::optional<std::string> {
    const bool set = !m.group(1).empty();
    std::size_t at = m.end(0);
    for (int pair = 0;; ++pair) {
      while (at < text.size() && text[at] == ' ') ++at;
      std::size_t name_end = at;
      while (name_end < text.size() && std::string_view("=; \t\"'\\,").find(text[name_end]) == std::string_view::npos)
        ++name_end;
      if (name_end == at || name_end >= text.size() || text[name_end] != '=') break;
      const std::size_t value_begin = name_end + 1;
      std::size_t value_end = value_begin;
      while (value_end < text.size() && std::string_view("; \t\"'\\,").find(text[value_end]) == std::string_view::npos)
        ++value_end;
      if ((!set || pair == 0) && value_end > value_begin) {
        out.append(text, copied, value_begin - copied);
        out += "<redacted>";
        copied = value_end;
      }
      at = value_end;
      if (at >= text.size() || text[at] != ';') break;
      ++at;
    }
    return std::nullopt;
  });
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace pq::support::log_masking
