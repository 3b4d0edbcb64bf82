#pragma once
// The sort key by which launcher detection picks a game folder's main
// executable among the candidates in the folder of its engine marker file:
// first an executable with a "<stem>_data" folder beside it, then the shorter
// file name, then the file name's byte order (all lowercased).
#include <cstddef>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace pq::api {

struct MainExecutableSortKey {
  bool no_data_folder = true;
  std::size_t name_length = 0;
  std::string name;

  auto operator<=>(const MainExecutableSortKey& o) const {
    return std::tie(no_data_folder, name_length, name) <=> std::tie(o.no_data_folder, o.name_length, o.name);
  }
  bool operator==(const MainExecutableSortKey&) const = default;
};

MainExecutableSortKey main_executable_sort_key(const std::vector<std::filesystem::path>& folders,
                                               const std::filesystem::path& marker_folder,
                                               const std::filesystem::path& exe);

// The file name / file stem made valid UTF-8 and fully lowercased; empty when
// the path has no file name.
std::string file_name_string(const std::filesystem::path& path);
std::string file_stem_string(const std::filesystem::path& path);

// Full Unicode lowercasing of UTF-8 text (ill-formed bytes become U+FFFD).
std::string unicode_lowercase(std::string_view text);

}  // namespace pq::api
