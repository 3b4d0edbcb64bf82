#pragma once
// The patterns of the log sample's masks and the matching every mask shares
// (PCRE2, UTF mode): compiled once for the process, read by every line.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pq::support::log_masking {

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;
struct MatchFree {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchFree>;

// UTF mode with Unicode classes: \d, \s and \b see every script.
// Compiled for the JIT as well where it is available; matching falls back
// to the interpreter when the JIT's stack runs out.
Code compile(std::string_view pattern);

// What a line becomes when a pattern cannot be applied to it: it is not
// sent as written.
inline constexpr std::string_view kUnmaskable = "<line left out: it could not be masked>";

// The six fixed patterns, compiled once for the process and only read after,
// and the masks of the other shapes secrets take in real logs.
struct LogPatterns {
  LogPatterns();

  Code utc_stamp;
  Code split_stamp;
  Code jwt;
  Code bearer;
  Code secret_pair;
  Code email;
  // A private key block, to its end or to the end of the line (the block
  // then goes on over the next lines).
  Code private_key;
  Code private_key_end;
  // "Bearer" followed by an encoded blank, as a query or a form writes it.
  Code encoded_bearer;
  // An authorization header of any scheme ("Basic", "Token", "Digest"...),
  // the proxy's too: the scheme stays, its credentials go.
  Code authorization;
  // A cookie header's name and separator; its pairs are read after it.
  Code cookie;
  // A password key whose value may hold blanks: a quoted value to its
  // closing quote, an unquoted one over the words up to the next key.
  Code password_pair;
  // A key ending in a credential word, whatever its case and separator:
  // "accessToken", "API-KEY", "PYLORA_SDK_TOKEN", "x-auth-token", also
  // percent-encoded once or twice ("access_token%3D", "%253D") and inside
  // escaped JSON (\"token\":\"...\"). The word starts the key, follows "_",
  // "-", ".", an escape "%XX" or a camel-case hump, and ends it. The value
  // stops where a bare or encoded "&", quote or comma begins.
  Code credential_pair;
  // A token after its name with no separator ("refresh token X"): only a
  // value of eight or more token characters holding a digit and a letter.
  Code named_token;
  // An address whose "@" is percent-encoded (once or twice); its local part may hold "%2B".
  Code encoded_email;
  // An IBAN, bare or in groups of four; masked once it passes the mod-97 check.
  Code iban;
  // Credentials in a URL's user part, whatever the scheme and the host (a
  // name, an address, none), with or without a user name.
  Code url_userinfo;
  // A user and password handed to a command line ("-u user:pass").
  Code argv_user;
  // Tokens that say what they are by their prefix: source hosting, payment
  // providers, chat, cloud and package registries' keys, standing alone.
  Code token_prefix;
  // A command-line flag and the value after it, parted by blanks or, in an
  // argument list written as JSON, by a comma between quotes; whether the
  // flag names a secret is decided on its words.
  Code argv_flag;
  // A key (up to three words, quoted or not, plain or after an escape) with
  // its separator and value; whether the key names a secret is decided on
  // its words. The value stops where a bare or encoded "&", quote or comma
  // begins, and at "=" or ":", so a rejected key's value is looked through
  // once for keys (what goes on after a masked value is `chained_value`'s).
  Code key_value;
  // One-time, backup, guard and verification codes after their name, with
  // or without a separator, in groups parted by blanks or dashes, several
  // parted by commas.
  Code named_code;
  // A secret-looking word, then a value that looks random (decided on the
  // value): "secret seed 9f86...", "sk=4c1d...", "signing key: ...".
  Code random_beside_word;
  // A session's id as a URL's path segment.
  Code session_segment;
  // A webhook's token in its URL's path.
  Code webhook;
  // A value written after a masked one and a separator: the masked text
  // was a key's name ("token: db_key = x") or the value was; either way
  // what follows is a secret too.
  Code chained_value;
  // The value of a cookie in a cookie jar written as JSON.
  Code cookie_jar_value;
  // An e-mail address in any script.
  Code unicode_email;
  // An image's scale suffix ("icon@2x.png"), not an address.
  Code scale_suffix;
  // A value that names a keyboard key ("F12", "Shift+Tab"), not a secret.
  Code key_name;
  // A compound key ending in "key" that names no credential ("sort_key").
  Code harmless_key;
};

const LogPatterns& patterns();

// Every non-overlapping match, left to right, replaced; "${n}" inserts group n.
std::string substitute(const pcre2_code* code, const std::string& text, std::string_view replacement);

// The capture groups of a match at the start of `text`, or none.
std::optional<std::vector<std::string>> groups(const pcre2_code* code, std::string_view text);

bool matches(const pcre2_code* code, std::string_view text);

// One match's groups; an unset group is empty.
struct Match {
  std::string_view text;
  const PCRE2_SIZE* ov;
  int count;
  std::string_view group(int n) const {
    if (n >= count || ov[2 * n] == PCRE2_UNSET) return {};
    return text.substr(ov[2 * n], ov[2 * n + 1] - ov[2 * n]);
  }
  std::size_t begin(int n) const { return ov[2 * n]; }
  std::size_t end(int n) const { return ov[2 * n + 1]; }
};

// Every match of `code` replaced by what `replace` gives for it; a match it
// gives none for stays as written.
// With `resume_inside`, a match kept as written is searched again from its
// second character, so a key that a wider match took for a value ("label:
// db_key = x") is still found.
template <typename Replace>
std::string replace_each(const pcre2_code* code, const std::string& text, Replace replace, bool resume_inside = false) {
  if (code == nullptr) return std::string(kUnmaskable);
  MatchData md(pcre2_match_data_create_from_pattern(code, nullptr));
  std::string out;
  std::size_t copied = 0, at = 0;
  while (at <= text.size()) {
    const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    int rc = pcre2_match(code, subject, text.size(), at, PCRE2_NO_UTF_CHECK, md.get(), nullptr);
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH)
      rc = pcre2_match(code, subject, text.size(), at, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, md.get(), nullptr);
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) return std::string(kUnmaskable);
    if (rc <= 0) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    const Match m{text, ov, rc};
    if (std::optional<std::string> with = replace(m)) {
      out.append(text, copied, ov[0] - copied);
      out.append(*with);
      copied = ov[1];
    } else if (resume_inside && ov[1] > ov[0]) {
      at = ov[0] + 1;
      while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
      continue;
    }
    if (ov[1] > ov[0]) {
      at = ov[1];
    } else {
      // An empty match: step over one whole character.
      at = ov[0] + 1;
      while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

// The bytes a mask reads a text by.
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace pq::support::log_masking
