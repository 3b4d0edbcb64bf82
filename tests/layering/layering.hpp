#pragma once
// The layering rule of src/: a file includes files of its own library, or of a
// library its library names as a dependency on the same floor or below; the
// libraries of one floor form no cycle; within a library with sub-floors, a
// file includes nothing of a sub-floor above its own. Every file of a
// library's folder is read (whatever its name; the build's own files
// aside), and every include, whatever its form ("lib/x.hpp", <lib/x.hpp>,
// "../x.hpp", "x.hpp"), by the file it reaches in the tree; one that reaches
// no file of the tree (the standard library, system and third-party headers)
// is left alone. A name beside the including file reaches files of its own
// library only: another library's headers are reached by its name, through
// the include folder that linking it gives. An include through a macro names
// no file the check could follow and is refused.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pq::layering {

struct Library {
  std::string target;          // "pq_core"; a program ("pq-bindings") exports no headers
  std::string folder;          // "src/base/core", relative to the source root
  std::set<std::string> deps;  // direct dependencies among the project's libraries
  // The library's subfolders as sub-floors, bottom to top ("." its own
  // folder); empty: none. A file includes files of its own sub-floor or of
  // one below, never of one above.
  std::vector<std::string> sub_floors;
};

// One line per library or program: "target folder dep dep ...", then for a
// library with sub-floors "| floor floor ...".
std::vector<Library> parse_libraries(std::string_view text);

// The floors, bottom to top: base, platform, host, ipc, road, features,
// tools, app. The floor of a folder below the source root is its index in
// that list, -1 outside them.
int floor_of(std::string_view folder);
std::string_view floor_name(int floor);

struct Violation {
  std::string file;     // relative to the source root
  int line = 0;         // 0: the library's declaration (its CMakeLists.txt)
  std::string include;  // what the file includes, as written
  std::string why;      // the rule broken, first
};

// Reads every file in the libraries' folders below `root` and returns each
// include that breaks the rule, each dependency declared up a floor, each
// cycle within a floor and each file outside the sub-floors its library
// declares.
std::vector<Violation> check(const std::filesystem::path& root, const std::vector<Library>& libraries);

// The source files of src/ that no library or program holds, so the check
// would never read them.
std::vector<std::string> unowned_files(const std::filesystem::path& root, const std::vector<Library>& libraries);

// The folders the map of the tree (ARCHITECTURE.md) has to name, each as it
// is written there: every folder below src/ that holds a source file itself,
// a library's folder or a subfolder of one ("ipc/", "features/save_sync/transfer/",
// also accepted with "src/" before it), and every first-level folder of the
// web interface ("web/src/query/").
std::vector<std::string> folders_to_name(const std::filesystem::path& root);

// Those of `folders` that `map` does not name. A folder is named where it is
// written whole, as a folder: "features/auth/" names features/auth, while
// "features/auth/events.hpp", "features/auth_x/" and "web/src/ipc/" (for ipc/)
// do not.
std::vector<std::string> unnamed_folders(std::string_view map, const std::vector<std::string>& folders);

}  // namespace pq::layering
