#pragma once
// Path keys and hashes that make paths comparable across discovery and the
// save code, the lower-cased file names the name tests use, and the name
// patterns of the emulator code.
//
// A path key is the path as lossy text with "\" turned into "/", trailing
// "/" removed and full Unicode lower-casing: "D:\Games\" and "d:/games" have
// the same key, and so the same `path_sha256`.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pq::game_folders {

// The comparison key of a path: lossy text, every "\" turned into "/",
// trailing "/" removed, then lower-cased with the full Unicode mapping.
// "C:\Games\X\" and "c:/games/x" have the same key.
std::string path_key_text(const std::filesystem::path& path);
// The path canonicalised by the file system (links and relative parts
// resolved), else as given; a verbatim prefix "\\?\" is dropped and
// "\\?\UNC\" becomes "\\".
std::filesystem::path canonical_path_text(const std::filesystem::path& path);

// SHA-256 of the path key, 64 lower-case hex digits: the stable key of a
// discovered game folder.
std::string path_sha256(const std::filesystem::path& path);
// 8 hex digits of SHA-256 over a per-process random salt and the text:
// comparable within one run, different between runs, so log lines can tell
// paths apart without showing them.
std::string short_sha256_hex(std::string_view text);
// "<last component as written>#<short hash of the path key>".
std::string path_identity_key(const std::filesystem::path& path);

// The last named component as lossy text, lower-cased (full Unicode); empty
// when there is none. Both "\" and "/" separate, trailing ones are ignored.
std::string file_name_string(const std::filesystem::path& path);
// The same for the file stem (the name without its last extension; a name
// whose only dot leads keeps it).
std::string file_stem_string(const std::filesystem::path& path);

// `pattern` is lower-case: "" matches only "", "#" any run of digits, "abc#"
// "abc" followed by one or more digits, anything else the equal name. The
// name's ASCII letters are lower-cased first.
bool matches_name_pattern(std::string_view pattern, std::string_view name);

// The parts of a path text, "\" and "/" both separating.
struct PathParts {
  bool anchored = false;            // a root separator, a drive ("C:"), UNC, verbatim or device prefix
  std::vector<std::string> normal;  // the named components ("." and ".." left out)
};
PathParts split_path_text(std::string_view text);

}  // namespace pq::game_folders
