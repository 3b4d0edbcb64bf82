#pragma once
// The comparisons and sort keys of every ordered list the program returns,
// sends, stores or hashes.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace pq {

// Byte order of the UTF-8 texts.
std::strong_ordering compare_bytes(std::string_view a, std::string_view b);
// Byte order after the full Unicode lower-case mapping.
std::strong_ordering compare_lowercase(std::string_view a, std::string_view b);

// Path order: paths split into components ("\" and "/" both separate,
// repeated and trailing separators ignored, "." dropped except at the start
// of a relative path), compared component by component; prefix < root < "."
// < ".." < name; drive letters without regard to case; names in byte order.
std::strong_ordering compare_paths(std::string_view a, std::string_view b);
std::size_t path_component_count(std::string_view path);
// True when the folder's components are a leading part of the path's (a
// folder lies inside itself).
bool path_within(std::string_view path, std::string_view folder);

// Lower is better: 10 per path component of the executable below `folder`,
// its file name included (990 outside it), plus 50 when the lower-cased file
// name holds "uninstall" or "crash".
std::uint64_t executable_rank(std::string_view folder, std::string_view executable);

// The order in which a game folder's main executable is picked among the
// candidates in one folder: first one with a "<stem>_data" entry beside it,
// then the shorter file name, then the file name's bytes (names and stems
// lower-cased, paths compared as by compare_paths).
struct MainExecutableKey {
  bool no_data_folder;  // false first: a "<stem>_data" entry lies beside it
  std::uint64_t name_length;
  std::string name;  // lower-cased file name
  auto operator<=>(const MainExecutableKey&) const = default;
};
// `listing` holds the paths of the scan the executable was found in.
MainExecutableKey main_executable_key(std::string_view executable, const std::vector<std::string>& listing);
MainExecutableKey main_executable_key(std::string_view executable, const std::vector<std::filesystem::path>& listing);

}  // namespace pq
