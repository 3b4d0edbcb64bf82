/*
 * Reduces paths to text that can be compared, hashed, matched and logged. Only canonical_path_text
 * asks the file system; the rest works on characters, so the path need not exist. path_sha256 and
 * path_identity_key both hash what path_key_text returns, so spellings that fold to one key hash
 * alike. The name functions go through last_component, which relies on split_path_text when a
 * drive or double-separator prefix is present. The one piece of shared state is a salt made once
 * per process.
 */
#include "game_folders/path_keys.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <random>

#include "core/hash.hpp"
#include "core/text.hpp"
#include "core/text_unicode.hpp"

namespace pq::game_folders {

namespace fs = std::filesystem;

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// The views point into `text` and live no longer than its characters. Runs of separators give no
// empty parts, but "." and ".." are kept: "a//./b/" gives "a", "." and "b".
std::vector<std::string_view> raw_components(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_sep(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_sep(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// The last named component: none for a bare root, drive or share, nor when
// the path ends in "..".
std::string last_component(std::string_view text) {
  const bool drive =
      text.size() >= 2 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) && text[1] == ':';
  const bool prefixed = text.size() >= 2 && is_sep(text[0]) && is_sep(text[1]);
  if (!drive && !prefixed) {
    // No prefix whose parts are not components: the last component is the
    // last one that is not ".", read from the end without splitting the rest.
    std::size_t end = text.size();
    // Each round strips separators and takes one component, and a "." starts another round.
    // "/games/x/./" first finds ".", then returns "x"; for "/" start and end meet at 0 and nothing
    // is returned.
    for (;;) {
      while (end > 0 && is_sep(text[end - 1])) --end;
      std::size_t start = end;
      while (start > 0 && !is_sep(text[start - 1])) --start;
      if (start == end) return {};
      const std::string_view c = text.substr(start, end - start);
      if (c == "..") return {};
      if (c != ".") return std::string(c);
      end = start;
    }
  }
  // A trailing ".." has to be caught on the raw parts: split_path_text drops it, so "C:\a\.."
  // would otherwise yield "a".
  std::vector<std::string_view> raw = raw_components(text);
  while (!raw.empty() && raw.back() == ".") raw.pop_back();
  if (raw.empty() || raw.back() == "..") return {};
  PathParts parts = split_path_text(text);
  return parts.normal.empty() ? std::string{} : parts.normal.back();
}

const std::array<std::uint8_t, 32>& log_salt() {
  // A function-local static is initialised once even when threads race for it, so hashes made by
  // different threads stay comparable.
  static const std::array<std::uint8_t, 32> salt = [] {
    std::array<std::uint8_t, 32> s{};
    if (RAND_bytes(s.data(), static_cast<int>(s.size())) != 1) {
      std::random_device rd;
      for (auto& b : s) b = static_cast<std::uint8_t>(rd());
    }
    return s;
  }();
  return salt;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string path_key_text(const fs::path& path) {
  std::string text = utf8_lossy(path.native());
  for (char& c : text)
    if (c == '\\') c = '/';
  while (!text.empty() && text.back() == '/') text.pop_back();
  return to_lower_unicode(text);
}

fs::path canonical_path_text(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) resolved = path;
  const std::string& text = resolved.native();
  constexpr std::string_view kUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kVerbatim = "\\\\?\\";
  // This test comes first because the UNC prefix begins with the verbatim one; the other order
  // would turn "\\?\UNC\srv\s" into "UNC\srv\s".
  if (text.starts_with(kUnc)) return fs::path("\\\\" + utf8_lossy(std::string_view(text).substr(kUnc.size())));
  if (text.starts_with(kVerbatim)) return fs::path(utf8_lossy(std::string_view(text).substr(kVerbatim.size())));
  return resolved;
}

std::string path_sha256(const fs::path& path) { return sha256_hex(path_key_text(path)); }

std::string short_sha256_hex(std::string_view text) {
  Sha256 h;
  const auto& salt = log_salt();
  h.update(std::span<const std::uint8_t>(salt.data(), salt.size()));
  h.update(text);
  const auto digest = h.finish();
  std::string out;
  // Four digest bytes give eight digits, high half first (0xAF becomes "af"). That leaves 32 bits,
  // so two texts can share a value.
  for (int i = 0; i < 4; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// The hash part is salted, so this key matches only within one process; path_sha256 is the one
// that stays equal between runs.
std::string path_identity_key(const fs::path& path) {
  return utf8_lossy(last_component(path.native())) + "#" + short_sha256_hex(path_key_text(path));
}

std::string file_name_string(const fs::path& path) {
  std::string name = last_component(path.native());
  // An ASCII name is valid text already and lowers as ASCII.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return to_lower_ascii(name);
  return to_lower_unicode(utf8_lossy(name));
}

std::string file_stem_string(const fs::path& path) {
  std::string name = file_name_string(path);
  const auto dot = name.rfind('.');
  // "a.tar.gz" becomes "a.tar" and "game." becomes "game", while ".config" has its dot at 0 and
  // stays whole.
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool matches_name_pattern(std::string_view pattern, std::string_view name) {
  const std::string lowered = to_lower_ascii(name);
  auto all_digits = [](std::string_view s) {
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (pattern.empty()) return lowered.empty();
  if (!pattern.ends_with('#')) return lowered == pattern;
  const std::string_view prefix = pattern.substr(0, pattern.size() - 1);
  // The name must be longer than the prefix, because all_digits accepts an empty rest. With
  // "save#", "Save12" leaves "12" and matches, but "save" does not; likewise "#" rejects an empty
  // name.
  if (lowered.size() <= prefix.size() || !std::string_view(lowered).starts_with(prefix)) return false;
  return all_digits(std::string_view(lowered).substr(prefix.size()));
}

PathParts split_path_text(std::string_view text) {
  PathParts parts;
  std::string_view rest = text;
  if (rest.size() >= 2 && ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z')) &&
      rest[1] == ':') {
    parts.anchored = true;  // "C:" anchors, with or without a separator after it
    rest.remove_prefix(2);
  } else if (!rest.empty() && is_sep(rest[0])) {
    parts.anchored = true;
    if (rest.size() >= 2 && is_sep(rest[1])) {
      // UNC ("\\server\share"), verbatim ("\\?\") or device ("\\.\") prefix:
      // the prefix's own parts are not normal components.
      auto comps = raw_components(rest);
      std::size_t skip = 0;
      if (!comps.empty() && (comps[0] == "?" || comps[0] == ".")) {
        skip = 1;
        // "\\?\UNC\srv\share\Game" splits into "?", "UNC", "srv", "share" and "Game", so skipping
        // 4 leaves "Game"; "\\?\C:\Game" skips "?" and "C:". A skip beyond the last part just
        // leaves `normal` empty.
        if (comps.size() > 1 && comps[1] == "UNC")
          skip = 4;
        else if (comps.size() > 1 && comps[1].size() == 2 && comps[1][1] == ':')
          skip = 2;
      } else {
        skip = 2;  // server and share
      }
      for (std::size_t i = skip; i < comps.size(); ++i)
        if (comps[i] != "." && comps[i] != "..") parts.normal.emplace_back(comps[i]);
      return parts;
    }
  }
  // ".." is dropped, not resolved: "a/../b" gives "a" and "b".
  for (auto c : raw_components(rest))
    if (c != "." && c != "..") parts.normal.emplace_back(c);
  return parts;
}

}  // namespace pq::game_folders
