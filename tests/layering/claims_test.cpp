// Claims of ARCHITECTURE.md that the code can be read for: each test walks
// the sources and names every place that breaks its claim.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/test_paths.hpp"

namespace pq::layering {
namespace {

namespace fs = std::filesystem;

// "file:line: text" of each line of the C++ sources below `folder` that
// matches `pattern`.
std::vector<std::string> lines_matching(const fs::path& folder, const std::regex& pattern) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".inl")) continue;
    std::ifstream in(entry.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
      if (std::regex_search(line, pattern))
        out.push_back(fs::relative(entry.path(), folder).string() + ":" + std::to_string(n) + ": " + line);
  }
  return out;
}

// An error's text on either side of == or !=.
const std::regex& text_comparison() {
  static const std::regex compares(R"(\.text\(\)\s*[!=]=|[!=]=\s*[A-Za-z_][\w.>()-]*\.text\(\))");
  return compares;
}

// "Features decide by the value, never the text": no feature compares an
// error's text (a log line or an answer may still show it).
TEST(Claims, NoFeatureComparesAnErrorsText) {
  for (const auto& found : lines_matching(fs::path(PQ_SOURCE_DIR) / "src/features", text_comparison()))
    ADD_FAILURE() << found << "\n  decides by the error's text: compare its kind, code or value";
}

// The matcher finds both sides of a comparison and leaves a read alone.
TEST(Claims, TheTextComparisonMatcherSeesBothSides) {
  const std::regex& compares = text_comparison();
  EXPECT_TRUE(std::regex_search("if (error.text() == kSaveChanged) {", compares));
  EXPECT_TRUE(std::regex_search("return message != e->error().text();", compares));
  EXPECT_FALSE(std::regex_search("log::error(kTarget, \"{}\", dropped.error().text());", compares));
}

}  // namespace
}  // namespace pq::layering
