#include "support/log_line_masker.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/text.hpp"
#include "support/log_named_values.hpp"
#include "support/log_personal_data.hpp"
#include "support/log_phrases.hpp"

namespace pq::support::log_masking {

namespace {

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

}  // namespace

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

std::string LineMasker::mask(std::string_view line, bool stamped) {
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

}  // namespace pq::support::log_masking

namespace pq::support {

using log_masking::home_variants;
using log_masking::LineMasker;
using log_masking::user_pattern;

std::string mask_log_line(std::string_view line, const LogEnvironment& env) {
  LineMasker masker(home_variants(env), user_pattern(env));
  return masker.mask(utf8_lossy(line), false);
}

}  // namespace pq::support
