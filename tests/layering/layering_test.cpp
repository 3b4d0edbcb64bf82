// The layering of src/: the real tree holds to it, and the check itself finds
// an include that goes up a floor or across to a library that is not named.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "layering/layering.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace pq::layering {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Layering, EveryIncludeOfTheProgramKeepsToItsFloorAndNamedDependencies) {
  auto libraries = parse_libraries(read_text(std::string(::pq::testing::build_folder()) + "/layering.txt"));
  ASSERT_GT(libraries.size(), 20u) << "the configure step wrote no list of libraries to "
                                   << ::pq::testing::build_folder() << "/layering.txt";
  for (const auto& lib : libraries) EXPECT_GE(floor_of(lib.folder), 0) << lib.target << " stands outside the floors";
  for (const auto& v : check(PQ_SOURCE_DIR, libraries))
    ADD_FAILURE() << v.file << ":" << v.line << ": #include " << v.include << ": " << v.why;
}

TEST(Layering, FloorsAreReadFromTheFolder) {
  const std::pair<std::string_view, int> cases[] = {
      {"src/base/core", 0},   {"src/platform", 1},       {"src/host/framework", 2},
      {"src/ipc", 3},         {"src/ipc/bindings", 3},   {"src/features/auth", 4},
      {"src/app", 5},         {"src/tools/bindings", 6}, {"src/basement/core", -1},
      {"tests/base/core", -1}};
  for (const auto& [folder, floor] : cases) EXPECT_EQ(floor_of(folder), floor) << folder;
}

void write(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(Layering, FindsIncludesUpAFloorAndAcrossToUndeclaredLibraries) {
  testing::TempDir dir;
  auto root = dir.path();
  write(root / "src/base/core/text.hpp", "#pragma once\n");
  write(root / "src/base/core/text.cpp",
        "#include \"core/text.hpp\"\n"        // its own header
        "#include \"store/records.hpp\"\n");  // up to the features, though named
  write(root / "src/features/store/records.hpp",
        "#include <vector>\n"
        "#include \"core/text.hpp\"\n"      // below and named
        "#include \"library/media.hpp\"\n"  // across, not named
        "#include \"gtest/gtest.h\"\n");    // no library of the program
  write(root / "src/features/library/media.hpp", "#pragma once\n");
  std::vector<Library> libraries = parse_libraries(
      "pq_core src/base/core pq_store\n"
      "pq_store src/features/store pq_core\n"
      "pq_library src/features/library\n");

  auto found = check(root, libraries);
  std::sort(found.begin(), found.end(), [](const Violation& a, const Violation& b) { return a.file < b.file; });
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].file, "src/base/core/text.cpp");
  EXPECT_EQ(found[0].line, 2);
  EXPECT_EQ(found[0].include, "\"store/records.hpp\"");
  EXPECT_EQ(found[0].why, "pq_store (src/features/store) is on a floor above pq_core (src/base/core)");
  EXPECT_EQ(found[1].file, "src/features/store/records.hpp");
  EXPECT_EQ(found[1].line, 3);
  EXPECT_EQ(found[1].why, "pq_store does not name pq_library as a dependency");
}

}  // namespace
}  // namespace pq::layering
