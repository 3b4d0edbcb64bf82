// The layering of src/: the real tree holds to it, and the check itself finds
// each way an include can go up a floor or across to a library that is not
// named, whatever the include's form, and each cycle within a floor.
#include <gtest/gtest.h>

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

std::vector<std::string> shown(const std::vector<Violation>& found) {
  std::vector<std::string> out;
  for (const auto& v : found) out.push_back(v.file + ":" + std::to_string(v.line) + ": " + v.why);
  return out;
}

TEST(Layering, EveryIncludeOfTheProgramKeepsToItsFloorAndNamedDependencies) {
  auto libraries = parse_libraries(read_text(std::string(::pq::testing::build_folder()) + "/layering.txt"));
  ASSERT_GT(libraries.size(), 20u) << "the configure step wrote no list of libraries to "
                                   << ::pq::testing::build_folder() << "/layering.txt";
  for (const auto& lib : libraries) EXPECT_GE(floor_of(lib.folder), 0) << lib.target << " stands outside the floors";
  for (const auto& file : unowned_files(PQ_SOURCE_DIR, libraries))
    ADD_FAILURE() << file << " belongs to no library or program, so no include of it is checked";
  for (const auto& v : check(PQ_SOURCE_DIR, libraries))
    ADD_FAILURE() << v.file << ":" << v.line << ": " << (v.include.empty() ? "" : "#include " + v.include + ": ")
                  << v.why;
}

TEST(Layering, FloorsAreReadFromTheFolder) {
  const std::pair<std::string_view, int> cases[] = {
      {"src/base/core", 0},    {"src/platform", 1},  {"src/host/framework", 2}, {"src/ipc", 3},
      {"src/ipc/bindings", 3}, {"src/road/api", 4},  {"src/features/auth", 5},  {"src/tools/bindings", 6},
      {"src/app", 7},          {"src/basement", -1}, {"tests/base/core", -1}};
  for (const auto& [folder, floor] : cases) EXPECT_EQ(floor_of(folder), floor) << folder;
  EXPECT_EQ(floor_name(4), "road");
  EXPECT_EQ(floor_name(7), "app");
}

void write(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A small tree that keeps the rule: every form of include, each reaching its
// own library or one named below or across.
const std::pair<std::string_view, std::string_view> kSoundTree[] = {
    {"src/base/core/text.hpp", "#pragma once\n#include <string>\n"},
    {"src/base/core/text.cpp", "#include \"text.hpp\"\n#include \"core/text.hpp\"\n"},
    {"src/road/api/request.hpp", "#pragma once\n#include <core/text.hpp>\n#include <fmt/format.h>\n"},
    {"src/features/store/detail.hpp", "#pragma once\n"},
    {"src/features/store/records.hpp",
     "#pragma once\n"
     "#include <vector>\n"
     "#include \"gtest/gtest.h\"\n"             // no file of the tree
     "#include <json/json.h>\n"                 // no file of the tree
     "#include \"core/missing.hpp\"\n"          // no file of the tree
     "#include \"detail.hpp\"\n"                // beside it
     "#include \"../../base/core/text.hpp\"\n"  // relative, below and named
     "  #  include   <api/request.hpp> // the road\n"
     "#include \"library/media.hpp\"\n"},  // across and named
    {"src/features/library/media.hpp", "#pragma once\n#include \"core/text.hpp\"\n"},
    {"src/features/news/news.hpp", "#pragma once\n"},
    {"src/app/run.hpp", "#pragma once\n#include \"store/records.hpp\"\n"},
    {"src/tools/bindings/main.cpp", "#include \"store/records.hpp\"\n#include \"library/media.hpp\"\n"},
};

const std::string_view kSoundLibraries =
    "pq_core src/base/core\n"
    "pq_api src/road/api pq_core\n"
    "pq_store src/features/store pq_library pq_api pq_core\n"
    "pq_library src/features/library pq_core\n"
    "pq_news src/features/news\n"
    "pq_app src/app pq_store pq_core\n"
    "pq-bindings src/tools/bindings pq_store pq_library pq_core\n";

TEST(Layering, AcceptsEveryFormOfIncludeThatKeepsTheRule) {
  ::pq::testing::TempDir dir;
  for (const auto& [file, text] : kSoundTree) write(dir.path() / file, text);
  auto libraries = parse_libraries(kSoundLibraries);
  EXPECT_EQ(shown(check(dir.path(), libraries)), std::vector<std::string>{});
  EXPECT_EQ(unowned_files(dir.path(), libraries), std::vector<std::string>{});
}

TEST(Layering, RefusesEachBadFormWithTheRuleItBreaks) {
  struct Case {
    std::string_view name;
    std::string_view file;  // added to the sound tree
    std::string_view text;
    std::string_view declared;  // "pq_x pq_y": pq_x also names pq_y
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"plain upward include",
       "src/base/core/up.cpp",
       "#include \"core/text.hpp\"\n#include \"store/records.hpp\"\n",
       "",
       {"src/base/core/up.cpp:2: pq_core (floor base) may not include pq_store (floor features)"}},
      {"upward include with the dependency declared",
       "src/base/core/up.cpp",
       "#include \"store/records.hpp\"\n",
       "pq_core pq_store",
       {"src/base/core/CMakeLists.txt:0: pq_core (floor base) may not depend on pq_store (floor features)",
        "src/base/core/up.cpp:1: pq_core (floor base) may not include pq_store (floor features)"}},
      {"angle-bracket upward include",
       "src/base/core/up.hpp",
       "#pragma once\n#include <store/records.hpp>\n",
       "",
       {"src/base/core/up.hpp:2: pq_core (floor base) may not include pq_store (floor features)"}},
      {"relative upward include with no change to the libraries",
       "src/base/core/up.cpp",
       "#include \"../../features/store/detail.hpp\"\n",
       "",
       {"src/base/core/up.cpp:1: pq_core (floor base) may not include pq_store (floor features)"}},
      {"the request road including a feature, though named",
       "src/road/api/send.cpp",
       "#include \"api/request.hpp\"\n#include \"library/media.hpp\"\n",
       "pq_api pq_library",
       {"src/road/api/CMakeLists.txt:0: pq_api (floor road) may not depend on pq_library (floor features)",
        "src/road/api/send.cpp:2: pq_api (floor road) may not include pq_library (floor features)"}},
      {"across to a library not named",
       "src/features/library/shelf.cpp",
       "#include \"../news/news.hpp\"\n",
       "",
       {"src/features/library/shelf.cpp:1: pq_library may not include pq_news: pq_news is not in its DEPS"}},
      {"a cycle within a floor",
       "src/features/library/shelf.cpp",
       "#include \"store/records.hpp\"\n",
       "pq_library pq_store",
       {"src/features/library/CMakeLists.txt:0: the libraries of floor features may not form a cycle: "
        "pq_library -> pq_store -> pq_library"}},
      {"a cycle made by includes alone",
       "src/features/library/shelf.cpp",
       "#include <store/records.hpp>\n",
       "",
       {"src/features/library/CMakeLists.txt:0: the libraries of floor features may not form a cycle: "
        "pq_library -> pq_store -> pq_library",
        "src/features/library/shelf.cpp:1: pq_library may not include pq_store: pq_store is not in its DEPS"}},
      {"a tool reaching the composition root",
       "src/tools/bindings/root.cpp",
       "#include \"app/run.hpp\"\n",
       "pq-bindings pq_app",
       {"src/tools/bindings/CMakeLists.txt:0: pq-bindings (floor tools) may not depend on pq_app (floor app)",
        "src/tools/bindings/root.cpp:1: pq-bindings (floor tools) may not include pq_app (floor app)"}},
      {"an include of a file no library owns",
       "src/features/store/stray.cpp",
       "#include \"../../../tests/support/helper.hpp\"\n",
       "",
       {"src/features/store/stray.cpp:1: pq_store may not include tests/support/helper.hpp: no library owns it"}},
  };
  for (const auto& c : cases) {
    ::pq::testing::TempDir dir;
    for (const auto& [file, text] : kSoundTree) write(dir.path() / file, text);
    write(dir.path() / "tests/support/helper.hpp", "#pragma once\n");
    write(dir.path() / c.file, c.text);
    std::string text(kSoundLibraries);
    if (!c.declared.empty()) {
      auto space = c.declared.find(' ');
      std::string who = "\n" + std::string(c.declared.substr(0, space)) + " ";
      auto at = ("\n" + text).find(who);
      ASSERT_NE(at, std::string::npos) << c.name;
      text.insert(text.find('\n', at), " " + std::string(c.declared.substr(space + 1)));
    }
    auto libraries = parse_libraries(text);
    auto found = check(dir.path(), libraries);
    EXPECT_EQ(shown(found), c.expected) << c.name;
  }
}

TEST(Layering, NamesTheSourcesNoLibraryHolds) {
  ::pq::testing::TempDir dir;
  for (const auto& [file, text] : kSoundTree) write(dir.path() / file, text);
  write(dir.path() / "src/tools/other/main.cpp", "#include \"app/run.hpp\"\n");
  EXPECT_EQ(unowned_files(dir.path(), parse_libraries(kSoundLibraries)),
            std::vector<std::string>{"src/tools/other/main.cpp"});
}

TEST(Layering, TheMapNamesEveryFolderOfTheTree) {
  const auto map = read_text(std::string(PQ_SOURCE_DIR) + "/ARCHITECTURE.md");
  ASSERT_FALSE(map.empty()) << "no ARCHITECTURE.md in " << PQ_SOURCE_DIR;
  const auto folders = folders_to_name(PQ_SOURCE_DIR);
  ASSERT_GT(folders.size(), 40u);
  for (const auto& folder : unnamed_folders(map, folders)) {
    const bool web = folder.starts_with("web/");
    ADD_FAILURE() << "ARCHITECTURE.md does not name " << (web ? "" : "src/") << folder << ": add `" << folder
                  << "` and what it holds to " << (web ? "the web interface's folders" : "the map of the floors");
  }
}

TEST(Layering, AFolderIsNamedOnlyWhenWrittenWholeAsAFolder) {
  ::pq::testing::TempDir dir;
  for (const auto& file : {"src/app/run.cpp", "src/ipc/guard.hpp", "src/features/auth/events.hpp",
                           "src/features/save_sync/transfer/blocks.cpp", "src/host/assets/placeholder/main.js",
                           "web/src/query/client.ts", "web/src/ipc/generated/commands.ts"})
    write(dir.path() / file, "");
  std::filesystem::create_directories(dir.path() / "src/base/empty");
  const std::vector<std::string> folders = folders_to_name(dir.path());
  // Folders without a source of their own (src/base/empty, the placeholder
  // page) and web folders below the first level need no name.
  EXPECT_EQ(folders, (std::vector<std::string>{"app/", "features/auth/", "features/save_sync/transfer/", "ipc/",
                                               "web/src/ipc/", "web/src/query/"}));

  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"| `app/` | `src/ipc/` | `features/auth/` | `features/save_sync/transfer/`. `web/src/ipc/`, web/src/query/\n",
       {}},
      // Prose, files inside a folder, a longer name and the web's ipc/ name none of the C++ folders.
      {"the app and ipc; features/auth/events.hpp, features/auth_x/, features/save_sync/ "
       "`save_sync/transfer/` web/src/ipc/ web/src/query/",
       {"app/", "features/auth/", "features/save_sync/transfer/", "ipc/"}},
      // The C++ ipc/ does not name the web's.
      {"`app/` `ipc/` `features/auth/` `features/save_sync/transfer/` `web/src/queries/`",
       {"web/src/ipc/", "web/src/query/"}},
  };
  for (const auto& [map, missing] : cases) EXPECT_EQ(unnamed_folders(map, folders), missing) << map;
}

}  // namespace
}  // namespace pq::layering
