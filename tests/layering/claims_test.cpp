// Claims of ARCHITECTURE.md that the code can be read for: each test walks
// the sources and names every place that breaks its claim.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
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

// An error's text on either side of == or !=: its text(), or a text error
// (a Result's error()) held against a named text or a literal.
const std::regex& text_comparison() {
  static const std::regex compares(
      R"(\.text\(\)\s*[!=]=|[!=]=\s*[A-Za-z_][\w.>()-]*\.text\(\))"
      R"(|\.error\(\)\s*[!=]=\s*(k[A-Z]\w*|")|(\bk[A-Z]\w*|")\s*[!=]=\s*[A-Za-z_][\w.>()-]*(\.|->)error\(\))");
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
  EXPECT_TRUE(std::regex_search("if (files.error() == kNothingToBackUp) {", compares));
  EXPECT_TRUE(std::regex_search("if (files.error() != \"nothing_to_back_up\")", compares));
  EXPECT_TRUE(std::regex_search("return kNothingToBackUp == read->error();", compares));
  EXPECT_FALSE(std::regex_search("return outer.error() == std::errc::no_such_file_or_directory;", compares));
  EXPECT_FALSE(std::regex_search("if (is_nothing_to_back_up(files.error())) {", compares));
}

std::string source_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The functions of a source that return a task, by name: their bodies (the
// text between the braces that follow the parameter list).
std::map<std::string, std::string> task_bodies(const std::string& text) {
  static const std::regex head(R"(\n(?:static\s+)?rt::Task<[^\n]*?>\s+(\w+)\([^;]*?\)\s*\{)");
  std::map<std::string, std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), head); it != std::sregex_iterator(); ++it) {
    std::size_t at = std::size_t(it->position(0) + it->length(0));
    const std::size_t start = at;
    for (int depth = 1; depth > 0 && at < text.size(); ++at) depth += text[at] == '{' ? 1 : text[at] == '}' ? -1 : 0;
    out[(*it)[1].str()] += text.substr(start, at - start - 1);
  }
  return out;
}

std::size_t count_of(const std::string& text, const std::regex& pattern) {
  return std::size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

// A coroutine whose one await is the request it answers with.
bool only_awaits_one_request(const std::string& body) {
  static const std::regex await(R"(\bco_await\b)");
  static const std::regex answer(R"(co_return\s+co_await\s+api::)");
  return count_of(body, await) == 1 && std::regex_search(body, answer);
}

// "A command body that only makes one request is a plain function that hands
// back the request's task, not a coroutine awaiting it."
TEST(Claims, NoCommandBodyAwaitsItsOneRequest) {
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(PQ_SOURCE_DIR) / "src/features")) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.find("commands") == std::string::npos || !name.ends_with(".cpp")) continue;
    for (const auto& [function, body] : task_bodies(source_text(entry.path())))
      if (only_awaits_one_request(body))
        ADD_FAILURE() << entry.path().string() << ": " << function
                      << " awaits its one request: return the request's task instead";
  }
}

TEST(Claims, TheOneRequestReaderTellsAPlainBodyFromACoroutine) {
  const auto bodies = task_bodies(
      "\nrt::Task<api::ApiResult<A>> plain(Features f) {\n  return api::authorized_get<A>(f->session, \"/a\");\n}\n"
      "\nrt::Task<api::ApiResult<B>> awaits(Features f) {\n  if (x) { y(); }\n"
      "  co_return co_await api::authorized_get<B>(f->session, \"/b\");\n}\n"
      "\nrt::Task<api::ApiResult<C>> two(Features f) {\n  PQ_CO_TRY(auto a, co_await first(f));\n"
      "  co_return co_await api::authorized_get<C>(f->session, a);\n}\n");
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_FALSE(only_awaits_one_request(bodies.at("plain")));
  EXPECT_TRUE(only_awaits_one_request(bodies.at("awaits")));
  EXPECT_FALSE(only_awaits_one_request(bodies.at("two")));
}

// The functions of `bodies` that hand a call to the guard (`guard->pay_once`,
// `guard->run`): themselves, or through another function of the same source.
std::set<std::string> reaching_the_guard(const std::map<std::string, std::string>& bodies) {
  static const std::regex hands(R"(guard->(pay_once|run)\b)");
  std::set<std::string> paying;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [name, body] : bodies) {
      if (paying.contains(name)) continue;
      bool pays = std::regex_search(body, hands);
      for (const auto& other : paying)
        if (std::regex_search(body, std::regex("\\b" + other + "\\s*[(<]"))) pays = true;
      if (pays) grew = paying.insert(name).second;
    }
  }
  return paying;
}

// "The calls that pay go through api::InFlightGuard": every command of the
// checkout and the in-game store that is handed the payment guard hands its
// call to it: a payment to pay_once, which sends it once and asks what
// happened after a lost answer, the opening of a purchase to run.
TEST(Claims, EveryCommandHandedThePaymentGuardHandsItsCallToIt) {
  static const std::regex registered(R"re(add_async\(\s*"(\w+)",\s*&(\w+),([^;]*)\);)re");
  std::size_t guarded = 0;
  // The checkout registers its commands in one file and keeps their bodies,
  // and what they share, beside it: read together.
  const std::vector<std::vector<std::string>> groups = {
      {"src/features/checkout/checkout_commands.cpp", "src/features/checkout/paying.hpp",
       "src/features/checkout/purchase_commands.cpp", "src/features/checkout/wallet_commands.cpp",
       "src/features/checkout/code_commands.cpp", "src/features/checkout/plan_commands.cpp"},
      {"src/features/in_game/in_game_commands.cpp"}};
  for (const auto& group : groups) {
    std::string text;
    for (const auto& part : group) text += source_text(fs::path(PQ_SOURCE_DIR) / part);
    const std::string& file = group.front();
    const auto paying = reaching_the_guard(task_bodies(text));
    for (auto it = std::sregex_iterator(text.begin(), text.end(), registered); it != std::sregex_iterator(); ++it) {
      if (!std::regex_search((*it)[3].str(), std::regex(R"(\bguard\b)"))) continue;
      ++guarded;
      EXPECT_TRUE(paying.contains((*it)[2].str()))
          << file << ": " << (*it)[1] << " is handed the payment guard but never hands its call to it";
    }
  }
  EXPECT_GE(guarded, 8u) << "the paying commands were not found: the reader no longer matches their registrations";
}

// A folder with a C++ source or header of its own.
bool holds_code(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".cpp" || entry.path().extension() == ".hpp") return true;
  return false;
}

// "tests/ mirrors src/": a test named after a file or a folder of a deeper
// folder than its own mirror sits in that folder (the owned list's tests in
// tests/road/cache_db/owned_list/, not beside the cache's own).
TEST(Claims, TestsMirrorTheirFolders) {
  const fs::path root(PQ_SOURCE_DIR);
  std::size_t mirrored = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "tests")) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !name.ends_with("_test.cpp")) continue;
    const std::string stem = name.substr(0, name.size() - std::string_view("_test.cpp").size());
    const fs::path mirror = root / "src" / fs::relative(entry.path().parent_path(), root / "tests");
    if (!fs::is_directory(mirror)) continue;
    ++mirrored;
    if (fs::exists(mirror / (stem + ".hpp")) || fs::exists(mirror / (stem + ".cpp"))) continue;
    for (const auto& inner : fs::recursive_directory_iterator(mirror)) {
      if (inner.path().parent_path() == mirror && !inner.is_directory()) continue;
      const bool named = inner.is_directory() ? inner.path().filename() == stem && holds_code(inner.path())
                                              : inner.path().stem() == stem && inner.path().extension() != ".inl";
      if (named)
        ADD_FAILURE()
            << fs::relative(entry.path(), root).string() << " tests " << fs::relative(inner.path(), root).string()
            << ": it belongs in tests/"
            << fs::relative(inner.is_directory() ? inner.path() : inner.path().parent_path(), root / "src").string();
    }
  }
  EXPECT_GE(mirrored, 100u) << "the tests' folders were not found beside the sources'";
}

// "A command takes the state it uses, not by looking it up in a body": a
// feature reads the application's states() only in the listed places, none
// of them a command (start-up work, the sign-in view's navigation handlers,
// the native readers of the web interface's stores).
TEST(Claims, StateLookupsAreTheListedOnes) {
  const std::map<std::string, std::size_t> listed = {
      {"local_storage/local_storage_commands.cpp", 1},  // start_local_storage_worker, at start-up
      {"auth/sign_in_view.cpp", 2},                     // the sign-in webview's navigation handlers
      {"web_stores/web_stores.cpp", 1},                 // open_local_store for the in-game sharing preference
  };
  static const std::regex lookup(R"(\bstates\(\))");
  std::map<std::string, std::size_t> found;
  for (const auto& line : lines_matching(fs::path(PQ_SOURCE_DIR) / "src/features", lookup))
    ++found[line.substr(0, line.find(':'))];
  for (const auto& [file, count] : found) {
    auto it = listed.find(file);
    EXPECT_TRUE(it != listed.end() && count <= it->second)
        << "src/features/" << file << " looks a state up " << count
        << " times: a command names the state it uses (State<T>, SharedState<T>)";
  }
}

}  // namespace
}  // namespace pq::layering
