#pragma once
// The layering rule of src/: a file includes headers of its own library, or of
// a library its library names as a dependency on the same floor or below.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pq::layering {

struct Library {
  std::string target;          // "pq_core"
  std::string folder;          // "src/base/core", relative to the source root
  std::set<std::string> deps;  // direct dependencies among the project's libraries
};

// One line per library: "target folder dep dep ...".
std::vector<Library> parse_libraries(std::string_view text);

// The floor of a folder below the source root: src/base 0, src/platform 1,
// src/host 2, src/ipc 3, src/features 4, src/app 5, src/tools 6; -1 elsewhere.
int floor_of(std::string_view folder);

struct Violation {
  std::string file;  // relative to the source root
  int line = 0;
  std::string include;  // what the file includes
  std::string why;
};

// Reads every .cpp and .hpp file in the libraries' folders below `root` and
// returns each include that breaks the rule.
std::vector<Violation> check(const std::filesystem::path& root, const std::vector<Library>& libraries);

}  // namespace pq::layering
