#include "support/bug_report_logs.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "account_crypto/bip39.hpp"
#include "core/encoding.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace pq::support {

namespace {

// The shortest recovery phrase masked as one; the launcher's own has 24 words.
constexpr std::size_t kPhraseMinWords = 12;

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
Code compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP, &error,
                          &offset, nullptr));
  if (code) (void)pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  return code;
}

// What a line becomes when a pattern cannot be applied to it: it is not
// sent as written.
constexpr std::string_view kUnmaskable = "<line left out: it could not be masked>";

// The six fixed patterns, compiled once for the process and only read after,
// and the masks of the other shapes secrets take in real logs.
struct LogPatterns {
  Code utc_stamp = compile(R"(^\[(\d{4}-\d{2}-\d{2}T[\d:.]+Z)\]\[)");
  Code split_stamp = compile(R"(^\[(\d{4}-\d{2}-\d{2})\]\[(\d{2}:\d{2}:\d{2})\]\[)");
  Code jwt = compile(R"(eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)");
  Code bearer = compile(R"((?i)(bearer\s+)[A-Za-z0-9._~+/=-]+)");
  Code secret_pair = compile(
      R"((?i)\b((?:access_|refresh_|id_)?token|code|otp|password|secret|client_secret|api_key|key|sig|signature|x-amz-signature|x-amz-credential)(["']?\s*[=:]\s*["']?)[^\s&"',;}]+)");
  Code email = compile(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
  // A private key block, to its end or to the end of the line (the block
  // then goes on over the next lines).
  Code private_key = compile(
      R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----(?:(?!-----END ).)*(-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----)?)");
  Code private_key_end = compile(R"(^.*?-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----)");
  // "Bearer" followed by an encoded blank, as a query or a form writes it.
  Code encoded_bearer = compile(R"((?i)(bearer(?:%20|\+)+)(?:[A-Za-z0-9._~/=-]|%(?!2[06Cc]|3[Bb])[0-9A-Fa-f]{2})+)");
  // An authorization header of any scheme ("Basic", "Token", "Digest"...),
  // the proxy's too: the scheme stays, its credentials go.
  Code authorization = compile(
      R"((?i)(?<![A-Za-z0-9])((?:proxy-)?authorization)((?:\\?["'])?\s*[=:]\s*(?:\\?["'])?)(?:([A-Za-z][A-Za-z0-9-]*)(\s+|%20|\+))?+(?!<)(?:(?!\\["'])[^\s&"',;}])+)");
  // A cookie header's name and separator; its pairs are read after it.
  Code cookie = compile(R"((?i)(?<![A-Za-z0-9-])(set-)?cookie(?:\\?["'])?\s*[=:]\s*(\\?["'])?)");
  // A password key whose value may hold blanks: a quoted value to its
  // closing quote, an unquoted one over the words up to the next key.
  Code password_pair = compile(
      R"((?:(?<![A-Za-z0-9])|(?<=[_.-])|(?<=%[0-9A-Fa-f]{2})|(?<=[a-z0-9])(?=[A-Z])))"
      R"(((?i:(?:pg)?passwords?|passwd|passphrase)|(?-i:pwd|(?<=_)PWD|(?<=[a-z0-9])Pwd))(?![A-Za-z0-9]))"
      R"(((?:\\?["']|%(?:25)?2[27])?\s*(?:[=:]|%(?:25)?3[AaDd])\s*))"
      R"((?:(\\["']|["'])(?:(?!\3).)+(?=\3|$)|(?!<)[^\s&"',;}]+(?:[ \t]+(?![^\s=:&]+\s*[=:])(?!-)[^\s&"',;}<]+)*))");
  // A key ending in a credential word, whatever its case and separator:
  // "accessToken", "API-KEY", "PYLORA_SDK_TOKEN", "x-auth-token", also
  // percent-encoded once or twice ("access_token%3D", "%253D") and inside
  // escaped JSON (\"token\":\"...\"). The word starts the key, follows "_",
  // "-", ".", an escape "%XX" or a camel-case hump, and ends it. The value
  // stops where a bare or encoded "&", quote or comma begins.
  Code credential_pair = compile(
      R"((?:(?<![A-Za-z0-9])|(?<=[_.-])|(?<=%[0-9A-Fa-f]{2})|(?<=%25[0-9A-Fa-f]{2})|(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])))"
      R"(((?i:tokens?|secret|password|passwd|passphrase|api_?key|key|credentials?|signature|pin(?:[_-]?code)?|otp(?:[_-]?code)?|(?:mfa|2fa|totp|auth|verification)[_-]?code|cvc2?|cvv2?|csc)|(?-i:pwd|(?<=_)PWD|(?<=[a-z0-9])Pwd))(?![A-Za-z0-9]))"
      R"(((?:\\?["']|%(?:25)?2[27])?\s*(?:[=:]|%(?:25)?3[AaDd])\s*(?:\\?["']|%(?:25)?2[27])?)(?:(?!%(?:25)?2[267Cc]|\\["'])[^\s&"',;}])+)");
  // A token after its name with no separator ("refresh token X"): only a
  // value of eight or more token characters holding a digit and a letter.
  Code named_token = compile(
      R"((?i)(?<![A-Za-z0-9_])((?:(?:access|refresh|id|auth|session|csrf|api|sdk)[ _-]?)?token)(\s+)(?=[^\s]*[0-9])(?=[^\s]*[A-Za-z])[A-Za-z0-9._~+/=-]{8,}(?![A-Za-z0-9._~+/=-]))");
  // An address whose "@" is percent-encoded (once or twice); its local part may hold "%2B".
  Code encoded_email = compile(
      R"((?:(?<=%[0-9A-Fa-f]{2})(?<!%25)|(?<=%25[0-9A-Fa-f]{2})|(?<![A-Za-z0-9._%+-]))(?:[A-Za-z0-9._+-]|%(?:25)?2[Bb])+%(?:25)?40[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
  // An IBAN, bare or in groups of four; masked once it passes the mod-97 check.
  Code iban = compile(R"((?<![A-Za-z0-9])[A-Z]{2}[0-9]{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,3})?(?![A-Za-z0-9]))");
  // Credentials in a URL's user part, whatever the scheme and the host (a
  // name, an address, none), with or without a user name.
  Code url_userinfo = compile(R"((?i)(?<![A-Za-z0-9+.-])([a-z][a-z0-9+.-]{0,15}://)([^\s/?#@"'<>\\]+)@)");
  // A user and password handed to a command line ("-u user:pass").
  Code argv_user = compile(
      R"((?<![A-Za-z0-9_-])((?:-u|-U|--user|--proxy-user)(?:\s+|=)(?:\\?["'])?[^\s:"']*:)(?:(?!\\?["'])[^\s])+)");
  // Tokens that say what they are by their prefix: source hosting, payment
  // providers, chat, cloud and package registries' keys, standing alone.
  Code token_prefix = compile(
      R"((?<![A-Za-z0-9_-])(?:gh[pousr]_[A-Za-z0-9]{30,}|github_pat_[A-Za-z0-9_]{30,}|)"
      R"(gl(?:pat|rt|dt|ptt|soat|cbt)-[A-Za-z0-9_-]{20,}|[sr]k_(?:live|test)_[A-Za-z0-9]{16,}|whsec_[A-Za-z0-9+/=]{20,}|)"
      R"(xox[abposre]-[A-Za-z0-9-]{10,}|xapp-[A-Za-z0-9-]{10,}|(?:AKIA|ASIA|AGPA|AIDA|AROA|ANPA|ANVA|AIPA)[A-Z0-9]{16}|)"
      R"(AIza[A-Za-z0-9_-]{35}|ya29\.[A-Za-z0-9_-]{20,}|1//0[A-Za-z0-9_-]{30,}|npm_[A-Za-z0-9]{36}|pypi-[A-Za-z0-9_-]{50,}|)"
      R"(hf_[A-Za-z0-9]{30,}|shp(?:at|ss|ca|pa)_[A-Fa-f0-9]{32}|SG\.[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{16,}|)"
      R"(sq0(?:atp|csp)-[A-Za-z0-9_-]{20,}|do[opr]_v1_[a-f0-9]{64}|dapi[a-f0-9]{32}|)"
      R"(sk-(?:proj-|ant-(?:api[0-9]{2}-)?)?[A-Za-z0-9_-]{20,}|dckr_pat_[A-Za-z0-9_-]{20,}|glc_[A-Za-z0-9+/=]{30,}|)"
      R"([0-9]{8,10}:AA[A-Za-z0-9_-]{33}|pqk_[A-Za-z0-9]{20,})(?![A-Za-z0-9_-]))");
  // A command-line flag and the value after it, parted by blanks or, in an
  // argument list written as JSON, by a comma between quotes; whether the
  // flag names a secret is decided on its words.
  Code argv_flag = compile(
      R"((?<![A-Za-z0-9_-])(--?[A-Za-z][A-Za-z0-9_.-]{0,63})((?:\\?["'])?\s*,\s*(?:\\?["'])|[ \t]+)(?!-)(?:(?!\\["'])[^\s"',;\]])+)");
  // A key (up to three words, quoted or not, plain or after an escape) with
  // its separator and value; whether the key names a secret is decided on
  // its words. The value stops where a bare or encoded "&", quote or comma
  // begins, and at "=" or ":", so a rejected key's value is looked through
  // once for keys (what goes on after a masked value is `chained_value`'s).
  Code key_value = compile(
      R"((?:(?<![A-Za-z0-9_.-])|(?<=%[0-9A-Fa-f]{2})|(?<=%25[0-9A-Fa-f]{2}))((?:\\?["'])?)([A-Za-z][A-Za-z0-9_.-]{0,63}(?:[ \t][A-Za-z][A-Za-z0-9_-]{0,31}){0,2}))"
      R"((\1\s*(?:[=:]|%(?:25)?3[AaDd])\s*(?:\\?["']|%(?:25)?2[27])?)((?:(?!%(?:25)?(?:2[267Cc]|3[AaDd])|\\["'])[^\s&"',;}=:])+))");
  // One-time, backup, guard and verification codes after their name, with
  // or without a separator, in groups parted by blanks or dashes, several
  // parted by commas.
  Code named_code = compile(
      R"((?i)(?<![A-Za-z0-9])((?:steam[ _-]?)?(?:2fa|mfa|two[ _-]?factor|totp|otp|backup|recovery|guard|security|)"
      R"(verification|confirmation|login|sign[ _-]?in|auth(?:entication|enticator)?|one[ _-]?time|sms|e-?mail|access|)"
      R"(pairing|device|activation|reset)[ _-]?(?:codes?|pins?)|pin(?:[ _-]?codes?)?|passcodes?))"
      R"((\\?["']?\s*(?:[=:]|\bis\b|\bwas\b)?\s*\\?["']?))"
      R"(((?-i:[2-9BCDFGHJKMNPQRTVWXY]{5})(?![A-Za-z0-9])|)"
      R"((?=[A-Za-z0-9]{0,11}[0-9])[A-Za-z0-9]{3,12}(?:[ -](?=[A-Za-z0-9]{0,11}[0-9])[A-Za-z0-9]{2,12})*)"
      R"((?:\s*,\s*(?=[A-Za-z0-9]{0,11}[0-9])[A-Za-z0-9]{3,12}(?:[ -](?=[A-Za-z0-9]{0,11}[0-9])[A-Za-z0-9]{2,12})*)*)(?![A-Za-z0-9]))");
  // A secret-looking word, then a value that looks random (decided on the
  // value): "secret seed 9f86...", "sk=4c1d...", "signing key: ...".
  Code random_beside_word = compile(
      R"((?i)(?<![A-Za-z0-9])((?:(?:secret|signing|private|priv|master|encryption|hmac|shared|client|api|access|session|wallet|account)[ _-]?)?)"
      R"((?:key|secret|seed|sk|salt|passphrase|password|pass|token)|secret[ _-]seed)(?![A-Za-z0-9]))"
      R"((\s*[=:]\s*(?:\\?["'])?|\s+(?:is\s+)?(?:\\?["'])?)([A-Za-z0-9+/_=.-]{16,})(?![A-Za-z0-9+/_=.-]))");
  // A session's id as a URL's path segment.
  Code session_segment = compile(R"((?i)(/sessions?/)([A-Za-z0-9_-]{16,})(?=[/?#;\s"']|$))");
  // A webhook's token in its URL's path.
  Code webhook = compile(
      R"((?i)((?:://[^/\s?#"'<>]+(?:/[^/\s?#"'<>]+)*?/(?:webhooks?|hooks)/|hooks\.slack\.com/(?:services|workflows|triggers)/)))"
      R"([^\s?#"'<>]+)");
  // A value written after a masked one and a separator: the masked text
  // was a key's name ("token: db_key = x") or the value was; either way
  // what follows is a secret too.
  Code chained_value =
      compile(R"((<redacted>(?:\\?["']|%(?:25)?2[27])?\s*(?:[=:]|%(?:25)?3[AaDd])\s*(?:\\?["']|%(?:25)?2[27])?)(?!<))"
              R"((?:(?!%(?:25)?2[267Cc]|\\["'])[^\s&"',;}])+)");
  // The value of a cookie in a cookie jar written as JSON.
  Code cookie_jar_value = compile(R"(((\\?")value\2\s*:\s*\2)(?:(?!\2)[^"\\])+)");
  // An e-mail address in any script.
  Code unicode_email = compile(
      R"((?<![\p{L}\p{M}\p{N}._%+-])[\p{L}\p{M}\p{N}._%+-]+@[\p{L}\p{M}\p{N}-]+(?:\.[\p{L}\p{M}\p{N}-]+)*\.\p{L}[\p{L}\p{M}]+)");
  // An image's scale suffix ("icon@2x.png"), not an address.
  Code scale_suffix =
      compile(R"((?i)@[0-9]+(?:\.[0-9]+)?x\.(?:png|jpe?g|webp|gif|svg|bmp|tga|dds|ico|avif|ktx2?|tiff?)$)");
  // A value that names a keyboard key ("F12", "Shift+Tab"), not a secret.
  Code key_name = compile(
      R"((?i)^(?:(?:ctrl|control|shift|alt|altgr|meta|super|cmd|command|win|option|opt)\s*[+-]\s*)*)"
      R"((?:f(?:[1-9]|1[0-9]|2[0-4])|[a-z0-9]|tab|esc|escape|enter|return|space|spacebar|backspace|delete|del|insert|)"
      R"(ins|home|end|page_?up|page_?down|pgup|pgdn|up|down|left|right|arrow_?(?:up|down|left|right)|caps_?lock|)"
      R"(print_?screen|pause|none|unset|disabled|numpad_?[0-9]|key[a-z]|digit[0-9]|mouse[0-9]|button[0-9]{1,2})$)");
  // A compound key ending in "key" that names no credential ("sort_key").
  Code harmless_key = compile(
      R"((?i)(?:^|[^A-Za-z0-9])(?:sort|hot|short|shortcut|primary|foreign|partition|cache|lookup|group|order|index|i18n|translation|message|locale)[_.-]?$)");
};

const LogPatterns& patterns() {
  static const LogPatterns compiled;
  return compiled;
}

// Every non-overlapping match, left to right, replaced; "${n}" inserts group n.
std::string substitute(const pcre2_code* code, const std::string& text, std::string_view replacement) {
  // A mask that could not be built leaves no line unmasked.
  if (code == nullptr) return std::string(kUnmaskable);
  std::string out(text.size() + 64, '\0');
  std::uint32_t jit = 0;
  for (int round = 0; round < 3; ++round) {
    PCRE2_SIZE length = out.size();
    const int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                    PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH |
                                        PCRE2_SUBSTITUTE_UNSET_EMPTY | PCRE2_NO_UTF_CHECK | jit,
                                    nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                                    replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      out.resize(length);
      return out;
    }
    if (rc == PCRE2_ERROR_NOMEMORY) {
      out.assign(length, '\0');
    } else if (jit == 0) {
      jit = PCRE2_NO_JIT;
    } else {
      break;
    }
  }
  return std::string(kUnmaskable);
}

// The capture groups of a match at the start of `text`, or none.
std::optional<std::vector<std::string>> groups(const pcre2_code* code, std::string_view text) {
  if (code == nullptr) return std::nullopt;
  MatchData md(pcre2_match_data_create_from_pattern(code, nullptr));
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, PCRE2_NO_UTF_CHECK,
                             md.get(), nullptr);
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  std::vector<std::string> out;
  for (int i = 1; i < rc; ++i) out.emplace_back(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
  return out;
}

bool read_digits(std::string_view s, std::size_t at, std::size_t n, unsigned& out) {
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

// "%Y-%m-%d" and "%H:%M:%S" as UTC; none for a date or time that is no such.
std::optional<UtcTime> split_stamp(std::string_view date, std::string_view time) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!read_digits(date, 0, 4, y) || !read_digits(date, 5, 2, mo) || !read_digits(date, 8, 2, d)) return std::nullopt;
  if (!read_digits(time, 0, 2, h) || !read_digits(time, 3, 2, mi) || !read_digits(time, 6, 2, s)) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
  UtcTime t;
  t.secs = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + std::min(s, 59u);
  if (s == 60) t.nanos = kLeapNanos;
  return t;
}

std::optional<UtcTime> line_stamp(std::string_view line) {
  const LogPatterns& p = patterns();
  if (auto g = groups(p.utc_stamp.get(), line)) {
    auto parsed = parse_rfc3339((*g)[0]);
    if (!parsed) return std::nullopt;
    return parsed.value();
  }
  if (auto g = groups(p.split_stamp.get(), line)) return split_stamp((*g)[0], (*g)[1]);
  return std::nullopt;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out.append(to);
  }
  if (at == 0) return;
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

// `text` percent-encoded: every byte but A-Z a-z 0-9 "-._~" and those of
// `kept`, with upper- or lower-case hex.
std::string percent_encoded(std::string_view text, std::string_view kept, bool lower) {
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 && u < 0x80) {
      out += c;
    } else if (std::string_view("-._~").find(c) != std::string_view::npos || kept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += digits[u >> 4];
      out += digits[u & 15];
    }
  }
  return out;
}

// The home folder as raw text, JSON-escaped, with either slash, and
// percent-encoded as a whole query value or as a URL's path (either hex
// case); longest first.
std::vector<std::string> home_variants(const LogEnvironment& env) {
  std::vector<std::string> list;
  if (!env.home) return list;
  const std::string home = utf8_lossy(*env.home);
  if (home.size() <= 1) return list;
  std::string doubled, forward = home, backward = home;
  for (char c : home) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
  std::replace(forward.begin(), forward.end(), '\\', '/');
  std::replace(backward.begin(), backward.end(), '/', '\\');
  list = {doubled, forward, backward, home};
  // What a URL's path keeps as it is: the sub-delimiters, ":", "@" and "/".
  constexpr std::string_view kPathKept = "!$&'()*+,;=:@/";
  for (const std::string* form : {&forward, &backward})
    for (bool lower : {false, true}) {
      list.push_back(percent_encoded(*form, "", lower));
      list.push_back(percent_encoded(*form, kPathKept, lower));
    }
  // Encoded twice, as a redirect inside a query holds it: "%252F".
  for (std::size_t i = 0, encoded = list.size(); i < encoded; ++i)
    if (list[i].find('%') != std::string::npos) {
      std::string twice;
      for (char c : list[i]) twice += c == '%' ? std::string("%25") : std::string(1, c);
      list.push_back(std::move(twice));
    }
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// The user's name as a whole word, in any case, wherever it stands (also
// right after an encoded slash or backslash, "%2Fdeck"). None for a name of
// two bytes or fewer. $USER decides when it is set, blank or not.
Code user_pattern(const LogEnvironment& env) {
  const std::optional<std::string>& source = env.user ? env.user : env.username;
  if (!source) return nullptr;
  const std::string name(trim_ascii(*source));
  if (name.size() <= 2) return nullptr;
  std::string pattern = R"((?i)(?:\b|(?<=%2[Ff])|(?<=%5[Cc])))";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u)) pattern += '\\';
    pattern += c;
  }
  pattern += "\\b";
  return compile(pattern);
}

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

bool matches(const pcre2_code* code, std::string_view text) {
  if (code == nullptr) return false;
  MatchData md(pcre2_match_data_create_from_pattern(code, nullptr));
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, PCRE2_NO_UTF_CHECK, md.get(),
                     nullptr) >= 0;
}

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

// An e-mail address, unless it is an image's scale suffix ("icon@2x.png").
std::optional<std::string> mask_email(const Match& m) {
  const std::string_view found = m.group(0);
  const std::size_t at = found.rfind('@');
  if (at != std::string_view::npos && matches(patterns().scale_suffix.get(), found.substr(at))) return std::nullopt;
  return std::string("<email>");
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

// The mod-97 check of an IBAN, blanks left out.
bool iban_valid(std::string_view run) {
  std::string compact;
  for (char c : run)
    if (c != ' ') compact += c;
  if (compact.size() < 15 || compact.size() > 34) return false;
  const std::string moved = compact.substr(4) + compact.substr(0, 4);
  unsigned rest = 0;
  for (char c : moved) {
    const unsigned v = c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'A' + 10);
    rest = (v >= 10 ? rest * 100 : rest * 10) + v;
    rest %= 97;
  }
  return rest == 1;
}

// The longest run of the match's leading groups that passes the check, so a
// word of four capitals after an IBAN does not hide it.
std::optional<std::string> mask_iban(const Match& m) {
  std::string_view run = m.group(0);
  for (;;) {
    if (iban_valid(run)) return "<iban>" + std::string(m.group(0).substr(run.size()));
    const std::size_t blank = run.rfind(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    run = run.substr(0, blank);
  }
}

// The Luhn check over the digits of `run`, whatever separates them.
bool luhn_valid(std::string_view run) {
  int sum = 0;
  bool doubled = false;
  for (auto it = run.rbegin(); it != run.rend(); ++it) {
    if (*it < '0' || *it > '9') continue;
    int d = *it - '0';
    if (doubled && (d *= 2) > 9) d -= 9;
    sum += d;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// How many bytes of a blank that parts a card's groups stand at `at`: a
// space, a dash, or a no-break, thin, figure or other Unicode space; 0 when
// none does.
std::size_t group_separator_width(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  if (text[at] == ' ' || text[at] == '-' || text[at] == '\t') return 1;
  if (byte(at) == 0xC2 && byte(at + 1) == 0xA0) return 2;
  if (byte(at) == 0xE2 && byte(at + 1) == 0x80 &&
      ((byte(at + 2) >= 0x80 && byte(at + 2) <= 0x8A) || byte(at + 2) == 0xAF))
    return 3;
  if (byte(at) == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) return 3;
  if (byte(at) == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) return 3;
  return 0;
}

// Whether the card issuers give numbers of this length that begin so: Visa,
// Mastercard, American Express, Discover, Diners, JCB, UnionPay, Mir and the
// Maestro ranges that are printed as cards. An id of 16 digits outside them
// is no card.
bool issued_as_card(std::string_view digits) {
  const std::size_t n = digits.size();
  auto prefix = [&](std::size_t k) {
    unsigned v = 0;
    for (std::size_t i = 0; i < k && i < n; ++i) v = v * 10 + static_cast<unsigned>(digits[i] - '0');
    return v;
  };
  const unsigned p2 = prefix(2), p3 = prefix(3), p4 = prefix(4), p6 = prefix(6);
  if (digits.starts_with('4')) return n == 13 || n == 16 || n == 19;                            // Visa
  if (p2 == 34 || p2 == 37) return n == 15;                                                     // American Express
  if ((p3 >= 300 && p3 <= 305) || p2 == 36 || p2 == 38 || p2 == 39) return n >= 14 && n <= 19;  // Diners
  const bool long_card = n >= 16 && n <= 19;
  if ((p2 >= 51 && p2 <= 55) || (p4 >= 2221 && p4 <= 2720)) return n == 16;                           // Mastercard
  if (p4 == 6011 || (p3 >= 644 && p3 <= 649) || p2 == 65) return long_card;                           // Discover
  if (p2 == 62 || (p6 >= 622126 && p6 <= 622925)) return long_card;                                   // UnionPay
  if (p4 >= 3528 && p4 <= 3589) return long_card;                                                     // JCB
  if (p4 >= 2200 && p4 <= 2204) return long_card;                                                     // Mir
  if (p4 == 6304 || p4 == 6759 || (p4 >= 6761 && p4 <= 6763) || p2 == 50) return n >= 12 && n <= 19;  // Maestro
  return false;
}

// Card numbers: a run of 13 to 16 digits, or digits in the groups cards are
// printed in (4-4-4-4, 4-4-4-4-3, 4-6-5, 4-6-4, 4-4-4-3), beginning as payment
// cards do and passing the Luhn check. Groups are parted by one blank, dash
// or "%20"; what stands before or after the card (a quantity, its security
// code or expiry) is not part of it. A bare run of 17 digits or more is an
// id, not a card, and so is a run glued to a letter or a decimal point; an
// escape ("%22", "\n") before or after it is no letter.
std::string mask_card_numbers(const std::string& text) {
  if (std::count_if(text.begin(), text.end(), is_digit) < 13) return text;
  struct Group {
    std::size_t begin, end;
    bool glued_before, glued_after;
  };
  std::vector<std::vector<Group>> sequences(1);
  auto escape_before = [&](std::size_t at) {
    return (at >= 3 && text[at - 3] == '%' && is_hex(text[at - 2]) && is_hex(text[at - 1])) ||
           (at >= 2 && text[at - 2] == '\\' && is_ascii_letter(text[at - 1]));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      // An escape: a separator of its own, "%20" between groups.
      if (text.compare(i, 3, "%20") != 0 && !sequences.back().empty()) sequences.emplace_back();
      i += 3;
      continue;
    }
    if (!is_digit(text[i])) {
      // Only a blank right after a digit can part a card's groups.
      const std::size_t width = i > 0 && is_digit(text[i - 1]) ? group_separator_width(text, i) : 0;
      const bool separator =
          width > 0 && i + width < text.size() && is_digit(text[i + width]) && i > 0 && is_digit(text[i - 1]);
      if (!separator && !sequences.back().empty()) sequences.emplace_back();
      i += separator ? width : 1;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_digit(text[end])) ++end;
    const char before = i > 0 ? text[i - 1] : ' ';
    const char after = end < text.size() ? text[end] : ' ';
    const bool glued_before = !escape_before(i) && (is_ascii_letter(before) || before == '_' ||
                                                    (before == '.' && i >= 2 && is_digit(text[i - 2])));
    const bool glued_after =
        is_ascii_letter(after) || after == '_' || (after == '.' && end + 1 < text.size() && is_digit(text[end + 1]));
    sequences.back().push_back({i, end, glued_before, glued_after});
    i = end;
  }
  static constexpr std::array<std::array<int, 5>, 5> kShapes = {{
      {4, 4, 4, 4, 3},
      {4, 4, 4, 4, 0},
      {4, 6, 5, 0, 0},
      {4, 6, 4, 0, 0},
      {4, 4, 4, 3, 0},
  }};
  std::string out;
  std::size_t copied = 0;
  auto digits_of = [&](std::size_t from, std::size_t to) {
    std::string digits;
    for (std::size_t k = from; k < to; ++k)
      if (is_digit(text[k])) digits += text[k];
    return digits;
  };
  auto card_start = [&](const Group& g) { return text[g.begin] >= '2' && text[g.begin] <= '6'; };
  for (const auto& groups : sequences) {
    for (std::size_t s = 0; s < groups.size();) {
      const Group& first = groups[s];
      std::size_t taken = 0;
      if (!first.glued_before && card_start(first)) {
        const std::size_t len = first.end - first.begin;
        if (len >= 13 && len <= 16 && !first.glued_after && luhn_valid(text.substr(first.begin, len)) &&
            issued_as_card(text.substr(first.begin, len)))
          taken = 1;
        for (const auto& shape : kShapes) {
          if (taken != 0 || len != 4) break;
          std::size_t n = 0;
          while (n < shape.size() && shape[n] != 0) ++n;
          if (s + n > groups.size()) continue;
          bool fits = !groups[s + n - 1].glued_after;
          for (std::size_t k = 0; k < n && fits; ++k)
            fits = groups[s + k].end - groups[s + k].begin == static_cast<std::size_t>(shape[k]);
          if (fits && luhn_valid(text.substr(first.begin, groups[s + n - 1].end - first.begin)) &&
              issued_as_card(digits_of(first.begin, groups[s + n - 1].end)))
            taken = n;
        }
      }
      if (taken == 0) {
        ++s;
        continue;
      }
      out.append(text, copied, first.begin - copied);
      out += "<card number>";
      copied = groups[s + taken - 1].end;
      s += taken;
    }
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

// Between two words of a pasted phrase: blanks, commas, quotes, "+", "-",
// "%20", the escapes "\n", "\r" and "\t" that log lines and JSON write for
// breaks, the numbers of a numbered list ("2.", "2)", "2 "), and the marks of
// a numbered JSON object ("\"2\": ").
struct Gap {
  bool phrase = false;  // every character is one of those above
  bool listed = false;  // a comma or a quote: a list of items, not one text
};
Gap read_gap(std::string_view gap) {
  Gap out;
  bool numbered = false;
  if (gap.empty()) return out;
  for (std::size_t i = 0; i < gap.size(); ++i) {
    const char c = gap[i];
    if (c == ' ' || c == '\t' || c == '+' || c == '-') continue;
    // A colon only after an item's number ("\"2\": "), never after a key
    // that is itself a word of the list ("phrase": ...).
    if (c == ',' || c == '"' || c == '\'' || (c == ':' && numbered)) {
      out.listed = true;
      continue;
    }
    if (c == '\\' && i + 1 < gap.size() && (gap[i + 1] == 'n' || gap[i + 1] == 'r' || gap[i + 1] == 't')) {
      ++i;
      continue;
    }
    if (c == '\\' && i + 1 < gap.size() && gap[i + 1] == '"') {
      out.listed = true;
      ++i;
      continue;
    }
    if (gap.substr(i).starts_with("%20")) {
      i += 2;
      continue;
    }
    if (is_digit(c)) {
      std::size_t end = i;
      while (end < gap.size() && end - i < 3 && is_digit(gap[end])) ++end;
      if (end < gap.size() && end - i <= 2 && std::string_view(".):\"'\\ ").find(gap[end]) != std::string_view::npos) {
        // "2." and "2)" end at their mark; "2:" and "\"2\"" go on to theirs.
        i = gap[end] == '.' || gap[end] == ')' ? end : end - 1;
        numbered = true;
        continue;
      }
    }
    return {};
  }
  out.phrase = true;
  return out;
}

const std::unordered_map<std::string_view, std::uint16_t>& recovery_words() {
  static const std::unordered_map<std::string_view, std::uint16_t> words = [] {
    const auto list = account_crypto::bip39_english_words();
    std::unordered_map<std::string_view, std::uint16_t> map;
    for (std::size_t i = 0; i < list.size(); ++i) map.emplace(list[i], static_cast<std::uint16_t>(i));
    return map;
  }();
  return words;
}

// True when some 12, 15, 18, 21 or 24 words in a row carry a valid checksum:
// the last bits of their positions are the first bits of the SHA-256 of the
// bits before.
bool holds_checked_phrase(const std::vector<std::uint16_t>& positions) {
  for (std::size_t n : {12u, 15u, 18u, 21u, 24u}) {
    for (std::size_t from = 0; from + n <= positions.size(); ++from) {
      const std::size_t bits = n * 11, entropy_bits = bits * 32 / 33, check_bits = bits - entropy_bits;
      std::vector<std::uint8_t> entropy(entropy_bits / 8, 0);
      unsigned check = 0;
      for (std::size_t b = 0; b < bits; ++b) {
        const unsigned bit = (positions[from + b / 11] >> (10 - b % 11)) & 1u;
        if (b < entropy_bits)
          entropy[b / 8] = static_cast<std::uint8_t>(entropy[b / 8] | (bit << (7 - b % 8)));
        else
          check = (check << 1) | bit;
      }
      const Sha256Digest digest = sha256(std::span<const std::uint8_t>(entropy));
      if (static_cast<unsigned>(digest[0] >> (8 - check_bits)) == check) return true;
    }
  }
  return false;
}

// The runs of the recovery list's words in `text`, in any case, each word
// parted from the one before by a gap a phrase is written with.
struct PhraseRun {
  std::size_t begin, end;
  std::vector<std::uint16_t> positions;
  bool listed = false;
};
std::vector<PhraseRun> phrase_runs(std::string_view text) {
  const auto& words = recovery_words();
  std::vector<PhraseRun> runs;
  PhraseRun run;
  auto close_run = [&] {
    if (!run.positions.empty()) runs.push_back(std::move(run));
    run = PhraseRun{};
  };
  // Where the last escape ("\n", "%20") ended: a word there is not glued to it.
  std::size_t escape_end = std::string_view::npos;
  std::string lowered;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\' && i + 1 < text.size() && is_ascii_letter(text[i + 1])) {
      i += 2;
      escape_end = i;
      continue;
    }
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      i += 3;
      escape_end = i;
      continue;
    }
    if (!is_ascii_letter(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_ascii_letter(text[end])) ++end;
    const bool glued =
        (i > 0 && i != escape_end && std::isalnum(static_cast<unsigned char>(text[i - 1])) != 0) ||
        (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_'));
    // The list's words are three to eight letters long.
    std::optional<std::uint16_t> position;
    if (!glued && end - i >= 3 && end - i <= 8) {
      lowered.assign(text, i, end - i);
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (auto it = words.find(lowered); it != words.end()) position = it->second;
    }
    if (!position) {
      close_run();
    } else {
      if (!run.positions.empty()) {
        const Gap gap = read_gap(text.substr(run.end, i - run.end));
        if (!gap.phrase) close_run();
        run.listed = run.listed || gap.listed;
      }
      if (run.positions.empty()) run.begin = i;
      run.positions.push_back(*position);
      run.end = end;
    }
    i = end;
  }
  close_run();
  return runs;
}

// A run masked as a phrase: 12, 15, 18, 21 or 24 words written as one text;
// otherwise (a list of items such as tags, or a run of another length such
// as a sentence of the list's words) only words that carry a phrase's
// checksum.
bool is_phrase(const PhraseRun& run) {
  const std::size_t n = run.positions.size();
  if (n < kPhraseMinWords) return false;
  if (!run.listed && n <= 24 && n % 3 == 0) return true;
  return holds_checked_phrase(run.positions);
}

std::string mask_recovery_phrases(const std::string& text) {
  std::string out;
  std::size_t copied = 0;
  for (const PhraseRun& run : phrase_runs(text)) {
    if (!is_phrase(run)) continue;
    out.append(text, copied, run.begin - copied);
    out += "<recovery phrase>";
    copied = run.end;
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

// A phrase over any number of lines (a word a line, three lines of eight, a
// JSON array written one item a line): the run that ends a line, the lines
// that hold nothing but a run, and the run that begins the line after, each
// line a continuation of the one before. Masked in every line when together
// they are a phrase. `continues[i]`: line i goes on from line i - 1.
void mask_phrases_over_lines(std::vector<std::string>& lines, const std::vector<bool>& continues) {
  struct Piece {
    std::size_t line, begin, end;
  };
  std::vector<Piece> pieces;
  PhraseRun joined;
  auto only_gap = [](std::string_view s) {
    const Gap gap = read_gap(s);
    return std::pair<bool, bool>{s.empty() || gap.phrase, gap.listed};
  };
  auto close = [&] {
    if (pieces.size() >= 2 && is_phrase(joined)) {
      // Right to left within a line keeps the earlier offsets.
      for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
        lines[it->line].replace(it->begin, it->end - it->begin, "<recovery phrase>");
    }
    pieces.clear();
    joined = PhraseRun{};
  };
  auto add = [&](std::size_t line, const PhraseRun& run, bool listed) {
    pieces.push_back({line, run.begin, run.end});
    joined.positions.insert(joined.positions.end(), run.positions.begin(), run.positions.end());
    joined.listed = joined.listed || run.listed || listed;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // Cheap look first: a line without a letter holds no word.
    const bool letters = std::any_of(line.begin(), line.end(), is_ascii_letter);
    const std::vector<PhraseRun> runs = letters ? phrase_runs(line) : std::vector<PhraseRun>{};
    const bool goes_on = i < continues.size() && continues[i];
    std::size_t first_unused = 0;
    if (!pieces.empty()) {
      const auto [head_gap, head_listed] =
          runs.empty() ? std::pair<bool, bool>{false, false} : only_gap(line.substr(0, runs.front().begin));
      if (goes_on && head_gap) {
        add(i, runs.front(), head_listed);
        first_unused = 1;
        const auto [tail_gap, tail_listed] = only_gap(line.substr(runs.front().end));
        if (runs.size() == 1 && tail_gap) {
          joined.listed = joined.listed || tail_listed;
          continue;  // a line of one run: the phrase may go on
        }
      }
      close();
    }
    if (runs.size() > first_unused) {
      const PhraseRun& last = runs.back();
      const auto [tail_gap, tail_listed] = only_gap(line.substr(last.end));
      if (tail_gap) add(i, last, tail_listed);
    }
  }
  close();
}

// Masks lines in order; a private key block that a line opens goes on over
// the lines after it until its end line or the next stamped line.
class LineMasker {
 public:
  LineMasker(std::vector<std::string> homes, Code user) : homes_(std::move(homes)), user_(std::move(user)) {}

  std::string mask(std::string_view line, bool stamped) {
    std::string text(line);
    const LogPatterns& p = patterns();
    if (in_private_key_ && stamped) in_private_key_ = false;
    if (in_private_key_) {
      MatchData md(pcre2_match_data_create_from_pattern(p.private_key_end.get(), nullptr));
      if (pcre2_match(p.private_key_end.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                      PCRE2_NO_UTF_CHECK, md.get(), nullptr) < 0)
        return "<private key>";
      in_private_key_ = false;
      text = "<private key>" + text.substr(pcre2_get_ovector_pointer(md.get())[1]);
    }
    for (const std::string& h : homes_) replace_all(text, h, "<home>");
    if (text.find("PRIVATE KEY") != std::string::npos)
      text = replace_each(p.private_key.get(), text, [&](const Match& m) -> std::optional<std::string> {
        in_private_key_ = m.group(1).empty();
        return "<private key>";
      });
    // A phrase first, before a key's mask takes its first word for a value.
    text = mask_recovery_phrases(text);
    // The masks below that need a word are tried only on a line that holds
    // it, whatever its case (most lines hold none of them).
    const std::string lower = to_lower_ascii(text);
    auto holds = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    // Credentials by where they stand: a URL's user part, a header, a cookie.
    if (holds("://") && holds("@")) text = substitute(p.url_userinfo.get(), text, "${1}<redacted>@");
    text = substitute(p.jwt.get(), text, "<jwt>");
    text = substitute(p.bearer.get(), text, "${1}<token>");
    if (holds("bearer")) text = substitute(p.encoded_bearer.get(), text, "${1}<token>");
    if (holds("authorization")) text = substitute(p.authorization.get(), text, "${1}${2}${3}${4}<redacted>");
    if (holds("cookie")) text = mask_cookies(text);
    if (holds("cookie") || holds("\"domain") || holds("httponly"))
      text = substitute(p.cookie_jar_value.get(), text, "${1}<redacted>");
    // Tokens by what they are: their prefix says so.
    text = substitute(p.token_prefix.get(), text, "<token>");
    // Values by the name they stand after: a command line's flags, codes
    // written in groups, keys in any case, separator and quoting.
    // A flag begins with a dash that follows no word (a stamp's dashes
    // follow digits).
    bool flag_may_start = false;
    for (std::size_t i = 0; i < text.size() && !flag_may_start; ++i)
      flag_may_start = text[i] == '-' && (i == 0 || (std::isalnum(static_cast<unsigned char>(text[i - 1])) == 0 &&
                                                     text[i - 1] != '_' && text[i - 1] != '-'));
    if (flag_may_start) {
      text = substitute(p.argv_user.get(), text, "${1}<redacted>");
      text = replace_each(p.argv_flag.get(), text, mask_flag_value, true);
    }
    if (holds("code") || holds("pin")) text = substitute(p.named_code.get(), text, "${1}${2}<redacted>");
    if (holds("pass") || holds("pwd")) text = substitute(p.password_pair.get(), text, "${1}${2}${3}<redacted>");
    text = replace_each(p.secret_pair.get(), text, mask_secret_pair);
    text = replace_each(p.credential_pair.get(), text, mask_credential_pair);
    text = replace_each(p.key_value.get(), text, mask_named_value, true);
    // A chain of them ("a: b = c : d") is followed to its end.
    for (int round = 0; round < 8 && text.find("<redacted>") != std::string::npos; ++round) {
      std::string chained = substitute(p.chained_value.get(), text, "${1}<redacted>");
      if (chained == text) break;
      text = std::move(chained);
    }
    if (holds("token")) text = substitute(p.named_token.get(), text, "${1}${2}<redacted>");
    // Values that look random beside a secret-looking word, or in a URL's
    // path where sessions and webhooks keep theirs.
    if (holds("key") || holds("secret") || holds("seed") || holds("sk") || holds("salt") || holds("pass") ||
        holds("token"))
      text = replace_each(p.random_beside_word.get(), text, mask_random_value, true);
    if (holds("/session"))
      text = replace_each(p.session_segment.get(), text, [](const Match& m) -> std::optional<std::string> {
        if (!looks_random(m.group(2))) return std::nullopt;
        return std::string(m.group(1)) + "<redacted>";
      });
    if (holds("hook")) text = substitute(p.webhook.get(), text, "${1}<redacted>");
    // Personal data: addresses in any script, bank accounts, cards.
    // An address in another script first, so the fixed pattern does not take
    // its ASCII tail alone ("jürgen.mü" + "ller@example.de").
    if (text.find('@') != std::string::npos &&
        std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      text = replace_each(p.unicode_email.get(), text, mask_email);
    text = replace_each(p.email.get(), text, mask_email);
    // Cheap looks first: most lines hold no encoded "@" and no card-long run of digits.
    if (text.find("%40") != std::string::npos || text.find("%2540") != std::string::npos)
      text = substitute(p.encoded_email.get(), text, "<email>");
    text = replace_each(p.iban.get(), text, mask_iban);
    text = mask_card_numbers(text);
    // The user's name, except where it is the word of a placeholder ("<user>").
    if (user_ != nullptr)
      text = replace_each(user_.get(), text, [](const Match& m) -> std::optional<std::string> {
        if (m.begin(0) > 0 && m.text[m.begin(0) - 1] == '<' && m.end(0) < m.text.size() && m.text[m.end(0)] == '>')
          return std::nullopt;
        return std::string("<user>");
      });
    return text;
  }

 private:
  std::vector<std::string> homes_;
  Code user_;
  bool in_private_key_ = false;
};

std::optional<std::string> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buf).str();
}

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

LogEnvironment process_log_environment() {
  LogEnvironment env;
  if (const char* home = std::getenv("HOME")) env.home = home;
  if (const char* user = std::getenv("USER"); user != nullptr && is_valid_utf8(user)) env.user = user;
  if (const char* name = std::getenv("USERNAME")) env.username = name;
  return env;
}

std::string mask_log_line(std::string_view line, const LogEnvironment& env) {
  LineMasker masker(home_variants(env), user_pattern(env));
  return masker.mask(utf8_lossy(line), false);
}

std::vector<std::string> collect_bug_report_logs(const std::filesystem::path& folder, std::uint32_t minutes,
                                                 UtcTime now, const LogEnvironment& env) {
  namespace fs = std::filesystem;
  const std::int64_t window = static_cast<std::int64_t>(minutes) * 60;
  const UtcTime cutoff{now.secs - window, now.nanos};

  struct Found {
    fs::path path;
    std::int64_t written_nanos;
  };
  std::vector<Found> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  const std::int64_t threshold_nanos = cutoff.secs * 1'000'000'000 + std::min(cutoff.nanos, 999'999'999u);
  for (const fs::directory_entry& entry : it) {
    const std::string name = utf8_lossy(entry.path().filename().string());
    if (!name.starts_with("pylora") || !name.ends_with(".log")) continue;
    std::error_code tec;
    const auto written = fs::last_write_time(entry.path(), tec);
    if (tec) continue;
    const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
    const std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    if (nanos < threshold_nanos) continue;
    files.push_back({entry.path(), nanos});
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const Found& a, const Found& b) { return a.written_nanos < b.written_nanos; });

  std::vector<std::string> sample;
  for (const Found& file : files) {
    LineMasker masker(home_variants(env), user_pattern(env));
    // The file's kept lines, and whether each goes on from the one before.
    std::vector<std::string> kept;
    std::vector<bool> continues;
    auto content = read_whole(file.path);
    if (!content) continue;
    const std::string text = utf8_lossy(*content);
    bool kept_previous = false;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + at, end - at);
      at = end + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      const std::optional<UtcTime> stamp = line_stamp(line);
      if (stamp) {
        kept_previous = *stamp >= cutoff;
        if (!kept_previous) continue;
      } else if (line.empty() || !kept_previous) {
        continue;
      }
      kept.emplace_back(line);
      continues.push_back(!stamp.has_value());
    }
    // A phrase may go on over the lines after the one it begins in.
    mask_phrases_over_lines(kept, continues);
    for (std::size_t i = 0; i < kept.size(); ++i) sample.push_back(masker.mask(kept[i], !continues[i]));
  }

  std::uint64_t total = 0;
  for (const std::string& l : sample) total += l.size() + 1;
  std::size_t drop = 0;
  while (total > kLogSampleBudget && drop < sample.size()) total -= sample[drop++].size() + 1;
  sample.erase(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(drop));
  return sample;
}

Result<std::vector<std::uint8_t>> gzip_bytes(std::string_view bytes) {
  z_stream z{};
  // 15 + 16: a gzip wrapper with an empty header (no name, no time).
  if (int rc = deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); rc != Z_OK)
    return err(fmt::format("Failed to compress logs: {}", z.msg ? z.msg : zError(rc)));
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

Result<PackedLogs> pack_log_lines_for_upload(std::vector<std::string>& lines) {
  for (;;) {
    PQ_TRY(auto packed, gzip_bytes(joined(lines)));
    if (packed.size() <= kLogUploadLimit || lines.size() < 2)
      return PackedLogs{base64_encode(std::span<const std::uint8_t>(packed)), packed.size()};
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() / 2));
  }
}

}  // namespace pq::support
