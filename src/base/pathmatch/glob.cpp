/*
 * Translates globs into regular-expression bodies and runs them through PCRE2. A glob is decoded
 * to code points and rewritten in one left-to-right pass; the bodies of several globs are then
 * joined as alternatives of one compiled pattern, which tests a text in a single match call. The
 * bodies carry no anchors: the compile flags tie the match to both ends of the text. Malformed
 * globs and failed compilations come back as nullopt, while a match that ends in an error counts
 * as no match.
 */
#include "pathmatch/glob.hpp"

// Has to come before pcre2.h, which maps its unsuffixed names to the 8-bit functions by this
// value.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/text_unicode.hpp"

namespace pq::pathmatch {

namespace {

// Writes everything but ASCII letters and digits as a hexadecimal escape, so "." becomes "\x{2E}"
// and no character of the glob can act as regex syntax, inside a class or outside.
void append_literal(std::string& out, char32_t c) {
  bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (alnum)
    out.push_back(static_cast<char>(c));
  else
    out += fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(c));
}

}  // namespace

std::optional<std::string> glob_to_regex(std::string_view glob, GlobOptions options) {
  if (!is_valid_utf8(glob)) return std::nullopt;
  // Working on code points lets "?" and class ranges count whole characters, in step with
  // PCRE2_UTF below.
  const std::vector<char32_t> cps = decode_utf8(glob);
  const bool sep = options.literal_separator;
  const std::size_t size = cps.size();

  std::string out;
  bool in_braces = false;
  std::vector<std::string> alternatives;
  std::string current;
  // Text inside braces collects in `current` until "," or "}" ends the alternative; all else goes
  // straight to `out`.
  auto sink = [&]() -> std::string& { return in_braces ? current : out; };

  for (std::size_t i = 0; i < size;) {
    char32_t c = cps[i];
    if (c == '?') {
      sink() += sep ? "[^/]" : ".";
      ++i;
    } else if (c == '*') {
      std::size_t j = i;
      while (j < size && cps[j] == '*') ++j;
      bool whole_component =
          sep && !in_braces && j - i >= 2 && (i == 0 || cps[i - 1] == '/') && (j == size || cps[j] == '/');
      if (whole_component) {
        if (j == size) {
          // "**" alone, or "/**" at the end: everything, at any depth.
          out += ".*";
        } else {
          // "**/" at the start or "/**/" inside: zero or more whole folders.
          out += "(?:.*/)?";
          ++j;
        }
      } else {
        sink() += sep ? "[^/]*" : ".*";
      }
      i = j;
    } else if (c == '[') {
      std::size_t j = i + 1;
      bool negated = false;
      if (j < size && (cps[j] == '!' || cps[j] == '^')) {
        negated = true;
        ++j;
      }
      std::string cls;
      bool first = true;
      for (;;) {
        if (j >= size) return std::nullopt;  // unclosed class
        char32_t m = cps[j];
        // A "]" in first place is a member, so "[]a]" matches "]" or "a".
        if (m == ']' && !first) break;
        first = false;
        // A "-" just before the closing bracket forms no range: "[a-]" matches "a" or "-".
        if (j + 2 < size && cps[j + 1] == '-' && cps[j + 2] != ']') {
          char32_t hi = cps[j + 2];
          if (m > hi) return std::nullopt;
          append_literal(cls, m);
          cls += '-';
          append_literal(cls, hi);
          j += 3;
        } else {
          append_literal(cls, m);
          ++j;
        }
      }
      // With the literal separator a class, like "?", never matches "/",
      // even one that lists it or a range that spans it.
      if (sep) sink() += "(?!/)";
      sink() += negated ? "[^" : "[";
      sink() += cls;
      sink() += ']';
      i = j + 1;
    } else if (c == '{') {
      if (in_braces) return std::nullopt;  // no nested alternatives
      in_braces = true;
      alternatives.clear();
      current.clear();
      ++i;
    } else if (c == ',' && in_braces) {
      // Empty alternatives are dropped, so "{a,,b}" equals "{a,b}".
      if (!current.empty()) alternatives.push_back(std::move(current));
      current.clear();
      ++i;
    } else if (c == '}' && in_braces) {
      if (!current.empty()) alternatives.push_back(std::move(current));
      current.clear();
      in_braces = false;
      // The group limits the reach of "|": "{a,b}c" becomes "(?:a|b)c".
      out += "(?:";
      for (std::size_t k = 0; k < alternatives.size(); ++k) {
        if (k) out += '|';
        out += alternatives[k];
      }
      out += ')';
      ++i;
    } else {
      // Outside braces, "," and "}" also end up here as plain characters.
      append_literal(sink(), c);
      ++i;
    }
  }
  if (in_braces) return std::nullopt;  // unclosed brace
  return out;
}

// Owns the compiled pattern. Copies of a GlobSet share it, and the last one frees it.
struct GlobSet::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

std::optional<GlobSet> GlobSet::build(const std::vector<std::string>& regex_bodies) {
  if (regex_bodies.empty()) return std::nullopt;
  std::string pattern;
  for (std::size_t k = 0; k < regex_bodies.size(); ++k) {
    if (k) pattern += '|';
    // Each body gets its own group, so its contents stay apart from the "|" that joins the globs.
    pattern += "(?:";
    pattern += regex_bodies[k];
    pattern += ')';
  }
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  const std::uint32_t flags = PCRE2_UTF | PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_ANCHORED | PCRE2_ENDANCHORED;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error_code,
                                   &error_offset, nullptr);
  if (!code) return std::nullopt;
  // The interpreter serves when the JIT is unavailable.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto holder = std::make_shared<Code>();
  holder->code = code;
  GlobSet set;
  set.code_ = std::move(holder);
  return set;
}

bool GlobSet::matches(std::string_view text) const {
  std::string repaired;
  if (!is_valid_utf8(text)) {
    // The match below skips PCRE2's own UTF check, so the text has to be well-formed. `repaired`
    // lives at function scope because `text` points into it.
    repaired = utf8_lossy(text);
    text = repaired;
  }
  // Match data is created for each call, so concurrent calls share only the read-only compiled
  // pattern.
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  if (!data) return false;
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  int rc = pcre2_match(code_->code, subject, text.size(), 0, PCRE2_NO_UTF_CHECK, data, nullptr);
  // The JIT's fixed stack can run out where the interpreter, which works on
  // the heap, still gets through.
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH)
    rc = pcre2_match(code_->code, subject, text.size(), 0, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, data, nullptr);
  pcre2_match_data_free(data);
  return rc >= 0;
}

std::optional<GlobSet> compile_glob(std::string_view glob, GlobOptions options) {
  auto body = glob_to_regex(glob, options);
  if (!body) return std::nullopt;
  return GlobSet::build({*body});
}

}  // namespace pq::pathmatch
