#pragma once
// The paths two of the Linux places' own files name, read from their text
// alone (no folder is looked at here):
//
//   for (auto& prefix : lutris_prefix_lines(text, home)) ...   // a Lutris game file
//   for (auto& path : steam_library_paths(*parse_text_kv(vdf))) ...  // libraryfolders.vdf
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launchers/keyvalues.hpp"

namespace pq::launchers {

// The "prefix:" values of a Lutris game file's text: a line "  prefix: <path>",
// the path perhaps quoted, "~/" standing for `home`. Only absolute paths,
// lexically normal; none for text that is not UTF-8.
std::vector<std::filesystem::path> lutris_prefix_lines(std::string_view text, const std::filesystem::path& home);

// The library folders a "libraryfolders.vdf" document names, as written and
// in its order: each top-level text value, and each top-level object's
// "path".
std::vector<std::string> steam_library_paths(const KvDocument& doc);

}  // namespace pq::launchers
