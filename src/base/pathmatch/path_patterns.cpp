/*
 * Sorts exclusion patterns into three glob sets and tests relative paths against them. Each
 * pattern is trimmed, its slashes are normalized, and its shape decides whether it applies to the
 * last component, to folder components or to the path from the top. A set that receives no usable
 * pattern stays empty and its test is skipped; one hit in any set excludes the path.
 */
#include "pathmatch/path_patterns.hpp"

#include <vector>

namespace pq::pathmatch {

namespace {

// Length of the Unicode White_Space character at the start of s, or 0.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  // Reads past the end give 0, which matches no continuation byte, so a truncated sequence is not
  // taken for a space.
  auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  unsigned c = b(0);
  if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;    // U+1680
  if (c == 0xE2 && b(1) == 0x80) {
    unsigned d = b(2);
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the Unicode White_Space character at the end of s, or 0.
std::size_t trailing_space(std::string_view s) {
  // The space has to fill the suffix exactly: for "x ab" the suffix " ab" starts with a space of
  // length 1, not 3, so nothing is trimmed.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (leading_space(s.substr(s.size() - n)) == n) return n;
  return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (std::size_t n = leading_space(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

// The trial build matters because the patterns of a set are compiled together: one refused body
// would make the whole set fail.
void add_glob(std::vector<std::string>& bodies, std::string_view glob, bool literal_separator) {
  auto body = glob_to_regex(glob, GlobOptions{literal_separator});
  if (!body) return;
  // A glob that the regular-expression engine refuses is left out alone.
  if (!GlobSet::build({*body})) return;
  bodies.push_back(std::move(*body));
}

}  // namespace

// For example, ".\cache\" becomes "./cache/", loses its "./" and its last slash, and lands in
// `folder_names` as "cache".
PathPatternSet compile_path_glob(std::span<const std::string> patterns) {
  std::vector<std::string> names, paths, folder_names;
  for (const std::string& raw : patterns) {
    std::string text(trim_unicode_space(raw));
    if (text.empty()) continue;
    for (char& c : text)
      if (c == '\\') c = '/';
    std::string_view t = text;
    while (t.starts_with("./")) t.remove_prefix(2);
    // Noted before the slashes go, since "/x" and "x" look the same afterwards: the first is a
    // path from the top, the second a name at any depth.
    const bool anchored = t.starts_with('/');
    while (t.starts_with('/')) t.remove_prefix(1);
    const bool trailing_slash = !t.empty() && t.ends_with('/');
    while (t.ends_with('/')) t.remove_suffix(1);
    if (t.empty()) continue;

    if (!anchored && t.find('/') == std::string_view::npos) {
      add_glob(trailing_slash ? folder_names : names, t, false);
      continue;
    }
    add_glob(paths, t, true);
    if (t.size() > 3 && t.ends_with("/**")) {
      std::string_view folder = t.substr(0, t.size() - 3);
      if (folder.find_first_of("*?[{") == std::string_view::npos) add_glob(paths, folder, true);
    }
  }
  PathPatternSet set;
  set.name_set = GlobSet::build(names);
  set.path_set = GlobSet::build(paths);
  set.folder_name_set = GlobSet::build(folder_names);
  return set;
}

bool glob_matches_path(const PathPatternSet& set, std::string_view path) {
  const std::size_t last_slash = path.rfind('/');
  // For "a/cache/b.txt" this tests "a" and "cache" but not "b.txt", so "cache/" does not exclude a
  // file named "cache".
  if (set.folder_name_set && last_slash != std::string_view::npos) {
    std::string_view folders = path.substr(0, last_slash);
    std::size_t start = 0;
    for (;;) {
      std::size_t end = folders.find('/', start);
      std::string_view component = folders.substr(start, end == std::string_view::npos ? end : end - start);
      if (set.folder_name_set->matches(component)) return true;
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  if (set.name_set) {
    std::string_view name = last_slash == std::string_view::npos ? path : path.substr(last_slash + 1);
    if (set.name_set->matches(name)) return true;
  }
  if (set.path_set) {
    if (set.path_set->matches(path)) return true;
    // Tests the leading folders too: for "a/b/c" these are "a" and "a/b", so a pattern that
    // matches a folder excludes everything below it.
    for (std::size_t pos = path.find('/'); pos != std::string_view::npos; pos = path.find('/', pos + 1))
      if (set.path_set->matches(path.substr(0, pos))) return true;
  }
  return false;
}

}  // namespace pq::pathmatch
