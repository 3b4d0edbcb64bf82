#include "layering/layering.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

namespace pq::layering {

namespace {

// "pq_core" -> "core": the name its headers are included under.
std::string include_name(const std::string& target) { return target.substr(3); }

bool inside(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

// The quoted name of an `#include "folder/..."` line, quotes kept.
std::optional<std::string> included(std::string_view line) {
  auto rest = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
  if (!rest.starts_with('#')) return std::nullopt;
  rest.remove_prefix(1);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  if (!rest.starts_with("include")) return std::nullopt;
  rest.remove_prefix(7);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  if (!rest.starts_with('"')) return std::nullopt;
  auto end = rest.find('"', 1);
  if (end == std::string_view::npos) return std::nullopt;
  auto name = rest.substr(0, end + 1);
  auto slash = name.find('/');
  if (slash == std::string_view::npos || slash == 1) return std::nullopt;
  return std::string(name);
}

}  // namespace

std::vector<Library> parse_libraries(std::string_view text) {
  std::vector<Library> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    Library lib;
    if (!(words >> lib.target >> lib.folder)) continue;
    for (std::string dep; words >> dep;) lib.deps.insert(dep);
    out.push_back(std::move(lib));
  }
  return out;
}

int floor_of(std::string_view folder) {
  static const std::pair<std::string_view, int> kFloors[] = {{"src/base", 0}, {"src/platform", 1}, {"src/host", 2},
                                                             {"src/ipc", 3},  {"src/features", 4}, {"src/app", 5},
                                                             {"src/tools", 6}};
  for (const auto& [prefix, floor] : kFloors)
    if (folder == prefix || inside(folder, prefix)) return floor;
  return -1;
}

std::vector<Violation> check(const std::filesystem::path& root, const std::vector<Library>& libraries) {
  std::map<std::string, const Library*> by_name;
  for (const auto& lib : libraries) by_name[include_name(lib.target)] = &lib;
  // The library a file belongs to: the one with the longest folder holding it.
  auto owner = [&](const std::string& file) -> const Library* {
    const Library* best = nullptr;
    for (const auto& lib : libraries)
      if (inside(file, lib.folder) && (!best || lib.folder.size() > best->folder.size())) best = &lib;
    return best;
  };
  std::vector<Violation> out;
  std::set<std::string> seen;
  for (const auto& lib : libraries) {
    std::filesystem::path folder = root / lib.folder;
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      std::string file = std::filesystem::relative(entry.path(), root).generic_string();
      if (!seen.insert(file).second) continue;
      const Library* me = owner(file);
      if (!me) continue;
      std::ifstream in(entry.path());
      std::string text;
      int number = 0;
      while (std::getline(in, text)) {
        ++number;
        auto quoted = included(text);
        if (!quoted) continue;
        auto it = by_name.find(quoted->substr(1, quoted->find('/') - 1));
        if (it == by_name.end()) continue;  // not a library of the program
        const Library* them = it->second;
        if (them == me) continue;
        const std::string& include = *quoted;
        if (!me->deps.count(them->target))
          out.push_back({file, number, include, me->target + " does not name " + them->target + " as a dependency"});
        else if (floor_of(them->folder) > floor_of(me->folder))
          out.push_back(
              {file, number, include,
               them->target + " (" + them->folder + ") is on a floor above " + me->target + " (" + me->folder + ")"});
      }
    }
  }
  return out;
}

}  // namespace pq::layering
