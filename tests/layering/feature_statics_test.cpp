// No feature keeps a user's state in a function-local or class static or a
// thread_local: state is managed (ARCHITECTURE.md). The process-wide values
// features do keep are listed here, each scratch or a name counter, so a new
// one is looked at before it stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include "support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;

// By feature folder and name.
const std::set<std::pair<std::string, std::string>> kProcessWide = {
    {"downloads", "spares"},         // spare zstd decoders, a thread's scratch
    {"downloads", "record"},         // a staged record's buffer, a thread's scratch
    {"downloads", "buffer"},         // a staged read's buffer, a thread's scratch
    {"downloads", "made"},           // keeps set-aside staging folders' names unique
    {"save_sync", "counter"},        // keeps a restore's journal names unique
    {"save_sync", "transcoder"},     // the cloud-save detail's decoder, a thread's scratch
    {"account_crypto", "once"},      // libsodium started once
    {"account_crypto", "source"},    // the system's random source
    {"save_blocks", "md"},           // SHA-256, fetched once
    {"save_blocks", "g_stat_view"},  // the fingerprint's test seam, set by tests alone
};

TEST(FeatureStatics, AreTheListedOnes) {
  // An indented definition of a static or thread_local variable that is not
  // a constant: `static std::atomic<int> n{0};`, `thread_local T t;`.
  const std::regex definition(
      R"(^\s+((static|thread_local)\s+)+(?!constexpr\b|const\b|inline\b)[\w:<>,\s\*&]+?\b(\w+)\s*(\{[^}]*\}|=[^;]*)?;\s*(//.*)?$)");
  // Or one at namespace scope (written from the line's start), not a
  // constant: `std::atomic<Hook> g_hook{nullptr};`, `std::mutex m;`.
  const std::regex at_namespace_scope(
      R"(^(?![^=;{]*\b(constexpr|const)\b)((static|inline|thread_local|constinit)\s+)*(?!(static|inline|thread_local|constinit|constexpr|const|using|return|typedef|namespace|class|struct|enum|friend|extern|template|static_assert|co_return|delete)\b)[A-Za-z_][\w:<>,\s\*&]*?[\w>\*&]\s+\**(\w+)\s*(\{[^}]*\}|=[^;]*)?;\s*(//.*)?$)");
  const fs::path features = fs::path(PQ_SOURCE_DIR) / "src" / "features";
  std::size_t found = 0;
  for (const auto& entry : fs::recursive_directory_iterator(features)) {
    const auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".hpp") continue;
    const std::string feature = *fs::relative(entry.path(), features).begin();
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      std::string name;
      if (std::regex_match(line, m, definition))
        name = m[3].str();
      else if (std::regex_match(line, m, at_namespace_scope))
        name = m[5].str();
      else
        continue;
      ++found;
      EXPECT_TRUE(kProcessWide.count({feature, name}))
          << fs::relative(entry.path(), PQ_SOURCE_DIR).string() << ":" << number << ": " << name
          << " is process-wide: a feature's state is managed state";
    }
  }
  EXPECT_GE(found, kProcessWide.size()) << "the scan found fewer than the listed values";
}

}  // namespace
