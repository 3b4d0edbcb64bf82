// The layering of src/: the real tree holds to it, and the check itself finds
// each way an include can go up a floor or across to a library that is not
// named, whatever the include's form or the including file's name, each
// cycle within a floor, and each include up a library's sub-floors.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "layering/layering.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace pq::layering {
namespace {

// A file that cannot be opened reads as an empty string, since the iterators of a stream with
// nothing open are at their end at once. Callers therefore test for missing content themselves, by
// a count of libraries or by map.empty().
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Flattens findings to "file:line: why" so that one EXPECT_EQ compares a whole result and prints
// it readably on failure. The order of the findings is kept and so is compared too; the include
// text is left out, so no expectation here covers it.
std::vector<std::string> shown(const std::vector<Violation>& found) {
  std::vector<std::string> out;
  for (const auto& v : found) out.push_back(v.file + ":" + std::to_string(v.line) + ": " + v.why);
  return out;
}

// Runs the check over the real source tree, with the list of libraries the configure step wrote.
// Each finding becomes a failure of its own, so one run reports them all.
TEST(Layering, EveryIncludeOfTheProgramKeepsToItsFloorAndNamedDependencies) {
  auto libraries = parse_libraries(read_text(std::string(::pq::testing::build_folder()) + "/layering.txt"));
  // A missing list reads as empty text and parses to hardly any libraries; stopping here gives
  // that reason instead of a failure for every source file as unowned.
  ASSERT_GT(libraries.size(), 20u) << "the configure step wrote no list of libraries to "
                                   << ::pq::testing::build_folder() << "/layering.txt";
  // floor_of gives -1 for a folder outside the floors, and a library there could not be ranked
  // against the others.
  for (const auto& lib : libraries) EXPECT_GE(floor_of(lib.folder), 0) << lib.target << " stands outside the floors";
  // check() reads only the folders of the libraries it is given, so a source outside them all
  // would break the rule unnoticed; this loop closes that gap.
  for (const auto& file : unowned_files(PQ_SOURCE_DIR, libraries))
    ADD_FAILURE() << file << " belongs to no library or program, so no include of it is checked";
  // Findings that carry no include text print the reason alone, without an empty "#include" before
  // it.
  for (const auto& v : check(PQ_SOURCE_DIR, libraries))
    ADD_FAILURE() << v.file << ":" << v.line << ": " << (v.include.empty() ? "" : "#include " + v.include + ": ")
                  << v.why;
}

// Pins the index of each floor. The last two cases hold the edges: src/basement begins with the
// letters of src/base but is another folder, and tests/base/core has a floor's name in it but does
// not lie below src/.
TEST(Layering, FloorsAreReadFromTheFolder) {
  const std::pair<std::string_view, int> cases[] = {
      {"src/base/core", 0},    {"src/platform", 1},  {"src/host/framework", 2}, {"src/ipc", 3},
      {"src/ipc/bindings", 3}, {"src/road/api", 4},  {"src/features/auth", 5},  {"src/tools/bindings", 6},
      {"src/app", 7},          {"src/basement", -1}, {"tests/base/core", -1}};
  // The folder is streamed into the message because the two numbers alone would not tell which
  // case failed.
  for (const auto& [folder, floor] : cases) EXPECT_EQ(floor_of(folder), floor) << folder;
  EXPECT_EQ(floor_name(4), "road");
  EXPECT_EQ(floor_name(7), "app");
}

// Creates the missing parent folders, then replaces whatever the file held. The stream is a
// temporary that closes at the end of the statement, so the text is on disk before a later check()
// reads it.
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
     "#include \"gtest/gtest.h\"\n"        // no file of the tree
     "#include <json/json.h>\n"            // no file of the tree
     "#include \"core/missing.hpp\"\n"     // no file of the tree
     "#include \"detail.hpp\"\n"           // beside it
     "#include \"../store/detail.hpp\"\n"  // relative, its own library
     "#include \"core/text.hpp\"\n"        // below and named
     "  #  include   <api/request.hpp> // the road\n"
     "#include \"library/media.hpp\"\n"},  // across and named
    {"src/features/library/media.hpp", "#pragma once\n#include \"core/text.hpp\"\n"},
    {"src/features/news/news.hpp", "#pragma once\n#include \"news/records/item.hpp\"\n"},
    // Sub-floors records < . < feed: each includes its own and those below.
    {"src/features/news/records/item.hpp", "#pragma once\n#include \"item_kind.hpp\"\n"},
    {"src/features/news/records/item_kind.hpp", "#pragma once\n"},
    {"src/features/news/feed/feed.cpp",
     "#include \"news/feed/feed.hpp\"\n#include \"../news.hpp\"\n#include <news/records/item.hpp>\n"},
    {"src/features/news/feed/feed.hpp", "#pragma once\n#include \"news/news.hpp\"\n"},
    // Every file is read, whatever its name; a continued line is read whole.
    {"src/base/core/text.inl", "#include \"core/text.hpp\"\n"},
    {"src/base/core/table.def", "#include \\\n  \"core/text.hpp\"\n"},
    // The build's own files are not read: this one writes a source's text.
    {"src/base/core/CMakeLists.txt", "file(WRITE x.cpp \"#include \\\"store/records.hpp\\\"\")\n#include MACRO\n"},
    {"src/app/run.hpp", "#pragma once\n#include \"store/records.hpp\"\n"},
    {"src/tools/bindings/main.cpp", "#include \"store/records.hpp\"\n#include \"library/media.hpp\"\n"},
};

// The libraries of kSoundTree, in the format parse_libraries reads. pq_store names pq_library but
// not the other way round, which the cycle cases below rely on: one edge back closes the loop.
// Every line, the last included, ends in a newline, because the test that adds a dependency
// inserts it before that newline.
const std::string_view kSoundLibraries =
    "pq_core src/base/core\n"
    "pq_api src/road/api pq_core\n"
    "pq_store src/features/store pq_library pq_api pq_core\n"
    "pq_library src/features/library pq_core\n"
    "pq_news src/features/news | records . feed\n"
    "pq_app src/app pq_store pq_core\n"
    "pq-bindings src/tools/bindings pq_store pq_library pq_core\n";

// The counterpart of the refusing cases: they all build on this tree, so a finding here would also
// turn up in their results.
TEST(Layering, AcceptsEveryFormOfIncludeThatKeepsTheRule) {
  ::pq::testing::TempDir dir;
  for (const auto& [file, text] : kSoundTree) write(dir.path() / file, text);
  auto libraries = parse_libraries(kSoundLibraries);
  // Comparing with an empty list, rather than asking whether the result is empty, makes a failure
  // print the findings themselves.
  EXPECT_EQ(shown(check(dir.path(), libraries)), std::vector<std::string>{});
  EXPECT_EQ(unowned_files(dir.path(), libraries), std::vector<std::string>{});
}

// Each case adds one file to the sound tree and at most one dependency to its libraries, then
// compares the complete list of findings. A finding too many fails the case just as a missing one
// does.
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
      {"a relative include of a library below, though named",
       "src/features/store/page.cpp",
       "#include \"../../base/core/text.hpp\"\n",
       "",
       {"src/features/store/page.cpp:1: pq_store may not reach pq_core's src/base/core/text.hpp by a path beside "
        "the file: include it as \"core/...\""}},
      {"an upward include in an .inl file",
       "src/base/core/text_impl.inl",
       "#include \"store/records.hpp\"\n",
       "",
       {"src/base/core/text_impl.inl:1: pq_core (floor base) may not include pq_store (floor features)"}},
      {"an upward include in a file of any name",
       "src/base/core/codes.def",
       "#include <store/records.hpp>\n",
       "",
       {"src/base/core/codes.def:1: pq_core (floor base) may not include pq_store (floor features)"}},
      {"an upward include continued on the next line",
       "src/base/core/up.cpp",
       "#include \\\n  \"store/records.hpp\"\n#include \"core/text.hpp\"\n",
       "",
       {"src/base/core/up.cpp:1: pq_core (floor base) may not include pq_store (floor features)"}},
      {"an include through a macro",
       "src/base/core/up.cpp",
       "#define PQ_HEADER \"store/records.hpp\"\n#  include PQ_HEADER\n",
       "",
       {"src/base/core/up.cpp:2: pq_core may not include through a macro: PQ_HEADER names no file the check can "
        "read; include the file by its name"}},
      {"a sub-floor including one above it",
       "src/features/news/records/up.hpp",
       "#pragma once\n#include \"news/feed/feed.hpp\"\n",
       "",
       {"src/features/news/records/up.hpp:2: pq_news: src/features/news/records/ may not include "
        "src/features/news/feed/, a sub-floor above it"}},
      {"the library's own folder including a sub-floor above it by a relative path",
       "src/features/news/digest.hpp",
       "#pragma once\n#include \"feed/feed.hpp\"\n",
       "",
       {"src/features/news/digest.hpp:2: pq_news: src/features/news/ may not include src/features/news/feed/, a "
        "sub-floor above it"}},
      {"a folder outside the sub-floors the library declares",
       "src/features/news/extra/digest.hpp",
       "#pragma once\n",
       "",
       {"src/features/news/extra/digest.hpp:0: pq_news declares no sub-floor for "
        "src/features/news/extra/digest.hpp: add its folder to the library's sub-floors (pq_sub_floor)"}},
      {"an include of a file no library owns",
       "src/features/store/stray.cpp",
       "#include \"../../../tests/support/helper.hpp\"\n",
       "",
       {"src/features/store/stray.cpp:1: pq_store may not include tests/support/helper.hpp: no library owns it"}},
  };
  // Each case gets a new folder and a new copy of the libraries, so the file and dependency of one
  // case cannot reach the next.
  for (const auto& c : cases) {
    ::pq::testing::TempDir dir;
    for (const auto& [file, text] : kSoundTree) write(dir.path() / file, text);
    // Lies outside src/ and belongs to no library. It has to exist for the last case, since an
    // include that reaches no file of the tree is left alone; the other cases do not include it.
    write(dir.path() / "tests/support/helper.hpp", "#pragma once\n");
    write(dir.path() / c.file, c.text);
    std::string text(kSoundLibraries);
    if (!c.declared.empty()) {
      auto space = c.declared.find(' ');
      // The newline in front ties the name to the start of a line: pq_library first appears as a
      // dependency on the line of pq_store, which must not match. The space behind it keeps a
      // longer name with the same beginning from matching.
      std::string who = "\n" + std::string(c.declared.substr(0, space)) + " ";
      // The added newline lets the first line match as well. It also shifts the text by one, so
      // the position of the newline found in the longer string is that of the name's first letter
      // in text: 0 for pq_core, 22 for pq_api.
      auto at = ("\n" + text).find(who);
      // A name misspelt in the case stops the test here, before the position is used.
      ASSERT_NE(at, std::string::npos) << c.name;
      // Appends the dependency at the end of the library's own line; for pq_api the search from 22
      // finds the newline at 49, and " pq_library" goes in before it. On the line of pq_news the
      // word would land after the "|" and be read as a sub-floor, so this way of adding does not
      // suit a library with sub-floors.
      text.insert(text.find('\n', at), " " + std::string(c.declared.substr(space + 1)));
    }
    auto libraries = parse_libraries(text);
    auto found = check(dir.path(), libraries);
    EXPECT_EQ(shown(found), c.expected) << c.name;
  }
}

// src/tools/other lies on a floor but in no library's folder, as pq-bindings holds only
// src/tools/bindings. Its .cpp and .inl files are reported, in that order, while notes.txt does
// not count as a source.
TEST(Layering, NamesTheSourcesNoLibraryHolds) {
  ::pq::testing::TempDir dir;
  for (const auto& [file, text] : kSoundTree) write(dir.path() / file, text);
  write(dir.path() / "src/tools/other/main.cpp", "#include \"app/run.hpp\"\n");
  write(dir.path() / "src/tools/other/table.inl", "#include \"app/run.hpp\"\n");
  write(dir.path() / "src/tools/other/notes.txt", "");
  EXPECT_EQ(unowned_files(dir.path(), parse_libraries(kSoundLibraries)),
            (std::vector<std::string>{"src/tools/other/main.cpp", "src/tools/other/table.inl"}));
}

// The cloud-save engine's sub-floors as its build declares them: each one
// refuses an include of the next above it, in every form, and takes those
// below it.
TEST(Layering, EachSubFloorOfTheSaveEngineRefusesTheOneAboveIt) {
  // The sub-floors come from the build's own list, so a sub-floor added there is covered without a
  // change here.
  auto libraries = parse_libraries(read_text(std::string(::pq::testing::build_folder()) + "/layering.txt"));
  auto engine =
      std::find_if(libraries.begin(), libraries.end(), [](const Library& lib) { return lib.target == "pq_save_sync"; });
  // The iterator is dereferenced next, which is valid only if the library was found. The reference
  // floors then points into libraries, which must stay unchanged for the rest of the test.
  ASSERT_NE(engine, libraries.end());
  const auto& floors = engine->sub_floors;
  // With fewer than two sub-floors the loop below would have no pair to try and the test would
  // pass without checking anything.
  ASSERT_GE(floors.size(), 8u) << "pq_save_sync declares no sub-floors";
  const std::string folder = "src/features/save_sync";
  // Path of a file in a sub-floor, relative to the library's folder. The sub-floor "." is that
  // folder itself, so it adds no prefix: "." gives "step.hpp", while "feed" gives "feed/step.hpp".
  auto place = [&](const std::string& floor, std::string_view name) {
    return floor == "." ? std::string(name) : floor + "/" + std::string(name);
  };
  // The library on its own, with no dependencies, so that the sub-floors are the only rule the
  // small trees below can break.
  const std::vector<Library> alone{{"pq_save_sync", folder, {}, floors}};
  // Takes each sub-floor with the next one above it; the topmost has none above and appears only
  // as the higher of a pair. Writing i + 1 < size() instead of subtracting from the unsigned size
  // also holds for an empty list.
  for (std::size_t i = 0; i + 1 < floors.size(); ++i) {
    const auto& low = floors[i];
    const auto& high = floors[i + 1];
    for (const std::string form : {"quoted", "angle", "relative"}) {
      ::pq::testing::TempDir dir;
      // Every sub-floor needs a real header, because an include that reaches no file is ignored
      // and the refusal would never appear.
      for (const auto& floor : floors) write(dir.path() / folder / place(floor, "step.hpp"), "#pragma once\n");
      std::string target = place(high, "step.hpp");
      // The three forms reach the same file. The relative one starts from the folder of the lower
      // sub-floor: from "." it needs no step up, from a subfolder one "../", which presumes
      // sub-floor names of a single folder.
      std::string written = form == "quoted"  ? "\"save_sync/" + target + "\""
                            : form == "angle" ? "<save_sync/" + target + ">"
                                              : "\"" + std::string(low == "." ? "" : "../") + target + "\"";
      // Every sub-floor below is taken; the one above is refused.
      std::string text = "#pragma once\n";
      // Includes of the i sub-floors below, one line each. They must pass, so they add nothing to
      // the expected findings but do move the refused include down by i lines.
      for (std::size_t j = 0; j < i; ++j) text += "#include \"save_sync/" + place(floors[j], "step.hpp") + "\"\n";
      text += "#include " + written + "\n";
      const auto file = folder + "/" + place(low, "uses_above.hpp");
      write(dir.path() / file, text);
      // Messages show "." as the library's folder with its closing slash, not as "./".
      const auto shown_low = low == "." ? folder + "/" : folder + "/" + low + "/";
      const auto shown_high = high == "." ? folder + "/" : folder + "/" + high + "/";
      EXPECT_EQ(shown(check(dir.path(), alone)),
                std::vector<std::string>{file + ":" + std::to_string(i + 2) + ": pq_save_sync: " + shown_low +
                                         " may not include " + shown_high + ", a sub-floor above it"})
          << low << " including " << high << " (" << form << ")";
    }
  }
}

// Compares the written map with the folders on disk, so a new folder with sources fails here until
// ARCHITECTURE.md names it.
TEST(Layering, TheMapNamesEveryFolderOfTheTree) {
  const auto map = read_text(std::string(PQ_SOURCE_DIR) + "/ARCHITECTURE.md");
  ASSERT_FALSE(map.empty()) << "no ARCHITECTURE.md in " << PQ_SOURCE_DIR;
  const auto folders = folders_to_name(PQ_SOURCE_DIR);
  // Guards against a search that finds next to nothing, for which no folder could be missing from
  // the map and the loop below would pass.
  ASSERT_GT(folders.size(), 40u);
  for (const auto& folder : unnamed_folders(map, folders)) {
    // Web folders are listed from the root of the tree and the others from src/, so only the
    // latter get "src/" put before them in the message.
    const bool web = folder.starts_with("web/");
    ADD_FAILURE() << "ARCHITECTURE.md does not name " << (web ? "" : "src/") << folder << ": add `" << folder
                  << "` and what it holds to " << (web ? "the web interface's folders" : "the map of the floors");
  }
}

// Covers both halves of the map check on a small tree: which folders need a name, then which
// spellings in the map's text count as naming them.
TEST(Layering, AFolderIsNamedOnlyWhenWrittenWholeAsAFolder) {
  ::pq::testing::TempDir dir;
  // The files are empty, as their place and name alone decide whether a folder counts. commands.ts
  // lies one level deeper, yet its first-level folder web/src/ipc/ is the one to be named.
  for (const auto& file : {"src/app/run.cpp", "src/ipc/guard.hpp", "src/features/auth/events.hpp",
                           "src/features/save_sync/transfer/blocks.cpp", "src/host/assets/placeholder/main.js",
                           "web/src/query/client.ts", "web/src/ipc/generated/commands.ts"})
    write(dir.path() / file, "");
  // Made directly, since write() would leave a file in it and the case needs a folder without any.
  std::filesystem::create_directories(dir.path() / "src/base/empty");
  const std::vector<std::string> folders = folders_to_name(dir.path());
  // Folders without a source of their own (src/base/empty, the placeholder
  // page) and web folders below the first level need no name.
  EXPECT_EQ(folders, (std::vector<std::string>{"app/", "features/auth/", "features/save_sync/transfer/", "ipc/",
                                               "web/src/ipc/", "web/src/query/"}));

  // Each map text with the folders it leaves unnamed. In the first, ipc/ is named only by
  // `src/ipc/`, since web/src/ipc/ stands for another folder, and web/src/query/ counts without
  // backticks. In the second, `save_sync/transfer/` lacks its leading features/ and so is not the
  // whole path.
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
  // The missing folders are expected in the order of folders, not in the order of the map's text.
  for (const auto& [map, missing] : cases) EXPECT_EQ(unnamed_folders(map, folders), missing) << map;
}

}  // namespace
}  // namespace pq::layering
