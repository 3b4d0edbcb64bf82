/*
 * Compiles the regular expressions that find secrets in log text and runs them through PCRE2. The
 * set is built once, on the first call of patterns(), and shared from then on; the maskers pick a
 * pattern from it and hand its raw pointer to the helpers here. A pattern that did not compile
 * stays in the set as null, and each helper has its own answer to that: substitution gives up the
 * whole text, the two lookups report no match. Matching skips PCRE2's UTF check, so text must be
 * valid UTF-8 before it gets here.
 */
#include "support/log_patterns.hpp"

namespace pq::support::log_masking {

// Returns an empty Code when the pattern is malformed; the error number and offset are taken
// because PCRE2 demands them, and are then dropped. With PCRE2_UCP, \d, \s and \b go by Unicode
// properties, while spelled-out classes such as [A-Za-z0-9] keep to the characters they list.
Code compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP, &error,
                          &offset, nullptr));
  // The result can be ignored: without JIT code, pcre2_match falls back to its interpreter.
  if (code) (void)pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  return code;
}

// Group numbers are a contract with the maskers, which put groups back by number. On "api_key":
// "abc", key_value gives the opening quote as 1, api_key as 2, the text between name and value as
// 3 and abc as 4. Where the value has no group, as in secret_pair, it runs from the end of group 2
// to the end of the match. A (?!<) keeps a placeholder from being masked again. The possessive ?+
// in authorization serves this too: in "Authorization: Bearer <token>" the scheme can't be given
// back and taken for the value, so nothing matches.
LogPatterns::LogPatterns()
    : utc_stamp(compile(R"(^\[(\d{4}-\d{2}-\d{2}T[\d:.]+Z)\]\[)")),
      split_stamp(compile(R"(^\[(\d{4}-\d{2}-\d{2})\]\[(\d{2}:\d{2}:\d{2})\]\[)")),
      jwt(compile(R"(eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)")),
      bearer(compile(R"((?i)(bearer\s+)[A-Za-z0-9._~+/=-]+)")),
      secret_pair(compile(
          R"((?i)\b((?:access_|refresh_|id_)?token|code|otp|password|secret|client_secret|api_key|key|sig|signature|x-amz-signature|x-amz-credential)(["']?\s*[=:]\s*["']?)[^\s&"',;}]+)")),
      email(compile(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})")),
      private_key(compile(
          R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----(?:(?!-----END ).)*(-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----)?)")),
      private_key_end(compile(R"(^.*?-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----)")),
      encoded_bearer(compile(R"((?i)(bearer(?:%20|\+)+)(?:[A-Za-z0-9._~/=-]|%(?!2[06Cc]|3[Bb])[0-9A-Fa-f]{2})+)")),
      authorization(compile(
          R"((?i)(?<![A-Za-z0-9])((?:proxy-)?authorization)((?:\\?["'])?\s*[=:]\s*(?:\\?["'])?)(?:([A-Za-z][A-Za-z0-9-]*)(\s+|%20|\+))?+(?!<)(?:(?!\\["'])[^\s&"',;}])+)")),
      cookie(compile(R"((?i)(?<![A-Za-z0-9-])(set-)?cookie(?:\\?["'])?\s*[=:]\s*(\\?["'])?)")),
      password_pair(compile(
          R"((?:(?<![A-Za-z0-9])|(?<=[_.-])|(?<=%[0-9A-Fa-f]{2})|(?<=[a-z0-9])(?=[A-Z])))"
          R"(((?i:(?:pg)?passwords?|passwd|passphrase)|(?-i:pwd|(?<=_)PWD|(?<=[a-z0-9])Pwd))(?![A-Za-z0-9]))"
          R"(((?:\\?["']|%(?:25)?2[27])?\s*(?:[=:]|%(?:25)?3[AaDd])\s*))"
          R"((?:(\\["']|["'])(?:(?!\3).)+(?=\3|$)|(?!<)[^\s&"',;}]+(?:[ \t]+(?![^\s=:&]+\s*[=:])(?!-)[^\s&"',;}<]+)*))")),
      credential_pair(compile(
          R"((?:(?<![A-Za-z0-9])|(?<=[_.-])|(?<=%[0-9A-Fa-f]{2})|(?<=%25[0-9A-Fa-f]{2})|(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])))"
          R"(((?i:tokens?|secret|password|passwd|passphrase|api_?key|key|credentials?|signature|pin(?:[_-]?code)?|otp(?:[_-]?code)?|(?:mfa|2fa|totp|auth|verification)[_-]?code|cvc2?|cvv2?|csc)|(?-i:pwd|(?<=_)PWD|(?<=[a-z0-9])Pwd))(?![A-Za-z0-9]))"
          R"(((?:\\?["']|%(?:25)?2[27])?\s*(?:[=:]|%(?:25)?3[AaDd])\s*(?:\\?["']|%(?:25)?2[27])?)(?:(?!%(?:25)?2[267Cc]|\\["'])[^\s&"',;}])+)")),
      named_token(compile(
          R"((?i)(?<![A-Za-z0-9_])((?:(?:access|refresh|id|auth|session|csrf|api|sdk)[ _-]?)?token)(\s+)(?=[^\s]*[0-9])(?=[^\s]*[A-Za-z])[A-Za-z0-9._~+/=-]{8,}(?![A-Za-z0-9._~+/=-]))")),
      encoded_email(compile(
          R"((?:(?<=%[0-9A-Fa-f]{2})(?<!%25)|(?<=%25[0-9A-Fa-f]{2})|(?<![A-Za-z0-9._%+-]))(?:[A-Za-z0-9._+-]|%(?:25)?2[Bb])+%(?:25)?40[A-Za-z0-9.-]+\.[A-Za-z]{2,})")),
      iban(compile(R"((?<![A-Za-z0-9])[A-Z]{2}[0-9]{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,3})?(?![A-Za-z0-9]))")),
      url_userinfo(compile(R"((?i)(?<![A-Za-z0-9+.-])([a-z][a-z0-9+.-]{0,15}://)([^\s/?#@"'<>\\]+)@)")),
      argv_user(compile(
          R"((?<![A-Za-z0-9_-])((?:-u|-U|--user|--proxy-user)(?:\s+|=)(?:\\?["'])?[^\s:"']*:)(?:(?!\\?["'])[^\s])+)")),
      token_prefix(compile(
          R"((?<![A-Za-z0-9_-])(?:gh[pousr]_[A-Za-z0-9]{30,}|github_pat_[A-Za-z0-9_]{30,}|)"
          R"(gl(?:pat|rt|dt|ptt|soat|cbt)-[A-Za-z0-9_-]{20,}|[sr]k_(?:live|test)_[A-Za-z0-9]{16,}|whsec_[A-Za-z0-9+/=]{20,}|)"
          R"(xox[abposre]-[A-Za-z0-9-]{10,}|xapp-[A-Za-z0-9-]{10,}|(?:AKIA|ASIA|AGPA|AIDA|AROA|ANPA|ANVA|AIPA)[A-Z0-9]{16}|)"
          R"(AIza[A-Za-z0-9_-]{35}|ya29\.[A-Za-z0-9_-]{20,}|1//0[A-Za-z0-9_-]{30,}|npm_[A-Za-z0-9]{36}|pypi-[A-Za-z0-9_-]{50,}|)"
          R"(hf_[A-Za-z0-9]{30,}|shp(?:at|ss|ca|pa)_[A-Fa-f0-9]{32}|SG\.[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{16,}|)"
          R"(sq0(?:atp|csp)-[A-Za-z0-9_-]{20,}|do[opr]_v1_[a-f0-9]{64}|dapi[a-f0-9]{32}|)"
          R"(sk-(?:proj-|ant-(?:api[0-9]{2}-)?)?[A-Za-z0-9_-]{20,}|dckr_pat_[A-Za-z0-9_-]{20,}|glc_[A-Za-z0-9+/=]{30,}|)"
          R"([0-9]{8,10}:AA[A-Za-z0-9_-]{33}|pqk_[A-Za-z0-9]{20,})(?![A-Za-z0-9_-]))")),
      argv_flag(compile(
          R"((?<![A-Za-z0-9_-])(--?[A-Za-z][A-Za-z0-9_.-]{0,63})((?:\\?["'])?\s*,\s*(?:\\?["'])|[ \t]+)(?!-)(?:(?!\\["'])[^\s"',;\]])+)")),
      key_value(compile(
          R"((?:(?<![A-Za-z0-9_.-])|(?<=%[0-9A-Fa-f]{2})|(?<=%25[0-9A-Fa-f]{2}))((?:\\?["'])?)([A-Za-z][A-Za-z0-9_.-]{0,63}(?:[ \t][A-Za-z][A-Za-z0-9_-]{0,31}){0,2}))"
          R"((\1\s*(?:[=:]|%(?:25)?3[AaDd])\s*(?:\\?["']|%(?:25)?2[27])?)((?:(?!%(?:25)?(?:2[267Cc]|3[AaDd])|\\["'])[^\s&"',;}=:])+))")),
      named_code(compile(
          R"((?i)(?<![A-Za-z0-9])((?:steam[ _-]?)?(?:2fa|mfa|two[ _-]?factor|totp|otp|backup|recovery|guard|security|)"
          R"(verification|confirmation|login|sign[ _-]?in|auth(?:entication|enticator)?|one[ _-]?time|sms|e-?mail|access|)"
          R"(pairing|device|activation|reset)[ _-]?(?:codes?|pins?)|pin(?:[ _-]?codes?)?|passcodes?))"
          R"((\\?["']?\s*(?:[=:]|\bis\b|\bwas\b)?\s*\\?["']?))"
          R"(((?-i:[2-9BCDFGHJKMNPQRTVWXY]{5})(?![A-Za-z0-9])|)"
          R"((?=[A-Za-z0-9]{0,11}[0-9])[A-Za-z0-9]{3,12}(?:[ -](?=[A-Za-z0-9]{0,11}[0-9])[A-Za-z0-9]{2,12})*)"
          R"((?:\s*,\s*(?=[A-Za-z0-9]{0,11}[0-9])[A-Za-z0-9]{3,12}(?:[ -](?=[A-Za-z0-9]{0,11}[0-9])[A-Za-z0-9]{2,12})*)*)(?![A-Za-z0-9]))")),
      random_beside_word(compile(
          R"((?i)(?<![A-Za-z0-9])((?:(?:secret|signing|private|priv|master|encryption|hmac|shared|client|api|access|session|wallet|account)[ _-]?)?)"
          R"((?:key|secret|seed|sk|salt|passphrase|password|pass|token)|secret[ _-]seed)(?![A-Za-z0-9]))"
          R"((\s*[=:]\s*(?:\\?["'])?|\s+(?:is\s+)?(?:\\?["'])?)([A-Za-z0-9+/_=.-]{16,})(?![A-Za-z0-9+/_=.-]))")),
      session_segment(compile(R"((?i)(/sessions?/)([A-Za-z0-9_-]{16,})(?=[/?#;\s"']|$))")),
      webhook(compile(
          R"((?i)((?:://[^/\s?#"'<>]+(?:/[^/\s?#"'<>]+)*?/(?:webhooks?|hooks)/|hooks\.slack\.com/(?:services|workflows|triggers)/)))"
          R"([^\s?#"'<>]+)")),
      chained_value(compile(
          R"((<redacted>(?:\\?["']|%(?:25)?2[27])?\s*(?:[=:]|%(?:25)?3[AaDd])\s*(?:\\?["']|%(?:25)?2[27])?)(?!<))"
          R"((?:(?!%(?:25)?2[267Cc]|\\["'])[^\s&"',;}])+)")),
      cookie_jar_value(compile(R"(((\\?")value\2\s*:\s*\2)(?:(?!\2)[^"\\])+)")),
      unicode_email(compile(
          R"((?<![\p{L}\p{M}\p{N}._%+-])[\p{L}\p{M}\p{N}._%+-]+@[\p{L}\p{M}\p{N}-]+(?:\.[\p{L}\p{M}\p{N}-]+)*\.\p{L}[\p{L}\p{M}]+)")),
      scale_suffix(
          compile(R"((?i)@[0-9]+(?:\.[0-9]+)?x\.(?:png|jpe?g|webp|gif|svg|bmp|tga|dds|ico|avif|ktx2?|tiff?)$)")),
      key_name(compile(
          R"((?i)^(?:(?:ctrl|control|shift|alt|altgr|meta|super|cmd|command|win|option|opt)\s*[+-]\s*)*)"
          R"((?:f(?:[1-9]|1[0-9]|2[0-4])|[a-z0-9]|tab|esc|escape|enter|return|space|spacebar|backspace|delete|del|insert|)"
          R"(ins|home|end|page_?up|page_?down|pgup|pgdn|up|down|left|right|arrow_?(?:up|down|left|right)|caps_?lock|)"
          R"(print_?screen|pause|none|unset|disabled|numpad_?[0-9]|key[a-z]|digit[0-9]|mouse[0-9]|button[0-9]{1,2})$)")),
      harmless_key(compile(
          R"((?i)(?:^|[^A-Za-z0-9])(?:sort|hot|short|shortcut|primary|foreign|partition|cache|lookup|group|order|index|i18n|translation|message|locale)[_.-]?$)")) {
}

// The local static is initialised once even when threads race to the first call, and compiled
// patterns may be shared between threads for matching. The reference, and pointers taken from it,
// hold until the program's static objects are destroyed.
const LogPatterns& patterns() {
  static const LogPatterns compiled;
  return compiled;
}

// Replaces every match. The replacement follows PCRE2 syntax, so $1 inserts a group and a literal
// dollar must be doubled; a group that took no part inserts nothing instead of failing the call.
// On an error that retries can't cure, the result is kUnmaskable and never the original text.
std::string substitute(const pcre2_code* code, const std::string& text, std::string_view replacement) {
  // A mask that could not be built leaves no line unmasked.
  if (code == nullptr) return std::string(kUnmaskable);
  // The 64 spare bytes let small growth pass in one round. A text of 100 bytes gets 164; if the
  // result needs 180, the call fails but reports 181, with the closing zero, and the next round
  // fits.
  std::string out(text.size() + 64, '\0');
  std::uint32_t jit = 0;
  // Three rounds leave room for one larger buffer and one switch to the interpreter, in either
  // order, before the final try.
  for (int round = 0; round < 3; ++round) {
    PCRE2_SIZE length = out.size();
    const int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                    PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH |
                                        PCRE2_SUBSTITUTE_UNSET_EMPTY | PCRE2_NO_UTF_CHECK | jit,
                                    nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                                    replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    // A count of 0 is a success too: nothing matched and the buffer holds a copy of the text. The
    // length now leaves out the closing zero, so the resize trims it.
    if (rc >= 0) {
      out.resize(length);
      return out;
    }
    if (rc == PCRE2_ERROR_NOMEMORY) {
      out.assign(length, '\0');
    } else if (jit == 0) {
      // A match can fail under JIT alone, for instance when its small stack runs out, so the
      // interpreter gets a try before giving up.
      jit = PCRE2_NO_JIT;
    } else {
      break;
    }
  }
  return std::string(kUnmaskable);
}

// Returns the captured groups of the first match without the whole match, so index 0 is group 1:
// utc_stamp on "[2024-05-01T10:00:00Z][" yields one string, split_stamp yields date and time. No
// match and a match error both give nullopt.
std::optional<std::vector<std::string>> groups(const pcre2_code* code, std::string_view text) {
  if (code == nullptr) return std::nullopt;
  MatchData md(pcre2_match_data_create_from_pattern(code, nullptr));
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, PCRE2_NO_UTF_CHECK,
                             md.get(), nullptr);
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  std::vector<std::string> out;
  // rc is the highest group that took part plus one, so unset groups at the end are missing from
  // the vector rather than empty. A group before that must have taken part, as an unset one has no
  // offsets to cut by.
  for (int i = 1; i < rc; ++i) out.emplace_back(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
  return out;
}

// Looks for a match anywhere in the text, so a pattern that must fit the whole value needs its own
// ^ and $, as key_name has: "Ctrl+S" fits, "Ctrl+Secret" does not. Errors count as no match. The
// maskers of named values use a true answer to spare a value, so a failure here leads to masking.
bool matches(const pcre2_code* code, std::string_view text) {
  if (code == nullptr) return false;
  MatchData md(pcre2_match_data_create_from_pattern(code, nullptr));
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, PCRE2_NO_UTF_CHECK, md.get(),
                     nullptr) >= 0;
}

}  // namespace pq::support::log_masking
