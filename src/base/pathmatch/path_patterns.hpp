#pragma once
// Exclusion patterns in the style of ignore files, for the files and folders of
// a save folder:
//   *.log      a name: files of that name at any depth
//   cache/     a folder name: folders of that name at any depth
//   saves/**   a path below the examined folder ("/x" is anchored at the top)
// Letter case never matters. Patterns that are empty, only slashes, or not
// valid glob syntax are left out; the others still apply.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pathmatch/glob.hpp"

namespace pq::pathmatch {

struct PathPatternSet {
  std::optional<GlobSet> name_set;         // tested against the last component
  std::optional<GlobSet> path_set;         // the whole path and each leading folder prefix
  std::optional<GlobSet> folder_name_set;  // every folder component
};

PathPatternSet compile_path_glob(std::span<const std::string> patterns);

// True when the path, relative to the examined folder with "/" between its
// components, is excluded.
bool glob_matches_path(const PathPatternSet& set, std::string_view path);

}  // namespace pq::pathmatch
