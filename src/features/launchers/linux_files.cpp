/*
 * Pulls folder paths out of text or a parsed document without touching the disk. The Lutris reader
 * goes line by line and is no YAML parser; the Steam reader walks the top-level entries.
 */
#include "launchers/linux_files.hpp"

#include "core/text.hpp"
#include "core/white_space.hpp"

namespace pq::launchers {

namespace fs = std::filesystem;

std::vector<fs::path> lutris_prefix_lines(std::string_view text, const fs::path& home) {
  std::vector<fs::path> out;
  if (!is_valid_utf8(text)) return out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack a newline; npos + 1 wraps to 0, which would repeat that line forever.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    line = trim_white_space(line);
    if (!line.starts_with("prefix:")) continue;
    std::string_view value = trim_white_space(line.substr(7));
    // Only a matching pair is stripped; the size test keeps a lone quote from counting as both
    // ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (value.empty()) continue;
    fs::path path = value.starts_with("~/") ? home / std::string(value.substr(2)) : fs::path(std::string(value));
    if (path.is_absolute()) out.push_back(path.lexically_normal());
  }
  return out;
}

std::vector<std::string> steam_library_paths(const KvDocument& doc) {
  std::vector<std::string> out;
  if (!doc.root.object()) return out;
  for (const auto& [key, values] : *doc.root.object())
    for (const auto& value : values) {
      if (const auto* text = value.text()) {
        out.push_back(*text);
      } else if (const auto* object = value.object()) {
        // An object without a "path" text adds nothing.
        if (auto path = kv_text(*object, "path")) out.push_back(std::move(*path));
      }
    }
  return out;
}

}  // namespace pq::launchers
