#include "layering/layering.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>

namespace pq::layering {

namespace fs = std::filesystem;

namespace {

constexpr std::pair<std::string_view, std::string_view> kFloors[] = {
    {"base", "src/base"}, {"platform", "src/platform"}, {"host", "src/host"},   {"ipc", "src/ipc"},
    {"road", "src/road"}, {"features", "src/features"}, {"tools", "src/tools"}, {"app", "src/app"}};

bool inside(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

// "pq_core" -> "core": the name its headers are included under. A target
// named otherwise is a program and exports none.
std::optional<std::string> include_name(const std::string& target) {
  if (!target.starts_with("pq_")) return std::nullopt;
  return target.substr(3);
}

struct Include {
  bool angle = false;
  bool macro = false;   // `#include NAME`: a macro names the file
  std::string name;     // between the delimiters (the macro's name)
  std::string written;  // with them
};

std::string_view skip_blanks(std::string_view s) { return s.substr(std::min(s.find_first_not_of(" \t"), s.size())); }

std::optional<Include> included(std::string_view line) {
  auto rest = skip_blanks(line);
  if (!rest.starts_with('#')) return std::nullopt;
  rest = skip_blanks(rest.substr(1));
  if (!rest.starts_with("include")) return std::nullopt;
  rest = rest.substr(7);
  // "#include_next", "#includes": another word.
  if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t' && rest[0] != '"' && rest[0] != '<') return std::nullopt;
  rest = skip_blanks(rest);
  if (rest.empty()) return std::nullopt;
  if (rest[0] != '"' && rest[0] != '<') {
    auto end = rest.find_first_of(" \t/");
    std::string name(rest.substr(0, end));
    return Include{false, true, name, name};
  }
  const char close = rest[0] == '"' ? '"' : '>';
  auto end = rest.find(close, 1);
  if (end == std::string_view::npos || end == 1) return std::nullopt;
  return Include{rest[0] == '<', false, std::string(rest.substr(1, end - 1)), std::string(rest.substr(0, end + 1))};
}

// A file the compiler may read: the check reads every file of a library's
// folder, and these name the sources a library must own.
bool source_file(const fs::path& path) {
  static const std::set<std::string> kExtensions = {".cpp", ".hpp", ".h",   ".cc",  ".hh",  ".cxx", ".hxx",
                                                    ".c",   ".ipp", ".inc", ".inl", ".tpp", ".tcc", ".ixx"};
  return kExtensions.count(path.extension().string()) > 0;
}

// The build's own files, which no compiler reads (a CMakeLists.txt may write
// a source's text, includes and all, into the build folder).
bool build_file(const fs::path& path) { return path.filename() == "CMakeLists.txt" || path.extension() == ".cmake"; }

// `relative` (below the root) when it names a file of the tree.
std::optional<std::string> tree_file(const fs::path& root, const fs::path& relative) {
  auto normal = relative.lexically_normal();
  if (normal.empty() || *normal.begin() == "..") return std::nullopt;
  if (!fs::is_regular_file(root / normal)) return std::nullopt;
  return normal.generic_string();
}

struct Tree {
  const fs::path& root;
  std::map<std::string, const Library*> by_include_name;
  std::vector<const Library*> libraries;

  // The library a file belongs to: the one with the longest folder holding it.
  const Library* owner(const std::string& file) const {
    const Library* best = nullptr;
    for (const auto* lib : libraries)
      if (inside(file, lib->folder) && (!best || lib->folder.size() > best->folder.size())) best = lib;
    return best;
  }

  // The file of the tree an include of `file` reaches, as the compiler finds
  // it: a quoted name first beside the including file, then (like an angle
  // name) in the include folder of the library its first folder names.
  // `beside` tells a quoted name found beside the including file that its
  // library's include name would not reach ("bindings/x.hpp" beside
  // src/ipc/ names pq_bindings either way).
  std::optional<std::string> resolve(const std::string& file, const Include& include, bool& beside) const {
    auto named = by_name(include.name);
    beside = false;
    if (!include.angle)
      if (auto found = tree_file(root, fs::path(file).parent_path() / include.name)) {
        beside = found != named;
        return found;
      }
    return named;
  }

  // The file "lib/x.hpp" names in the include folder of library "lib".
  std::optional<std::string> by_name(const std::string& name) const {
    auto slash = name.find('/');
    if (slash == std::string::npos) return std::nullopt;
    auto it = by_include_name.find(name.substr(0, slash));
    if (it == by_include_name.end()) return std::nullopt;
    return tree_file(root, fs::path(it->second->folder) / name.substr(slash + 1));
  }
};

std::string on_floor(const Library& lib) {
  return lib.target + " (floor " + std::string(floor_name(floor_of(lib.folder))) + ")";
}

std::string declaration(const Library& lib) { return lib.folder + "/CMakeLists.txt"; }

// The sub-floor of a file of `lib` (its index in lib.sub_floors): the first
// folder below the library's folder, or "." for a file directly in it. None
// for a library without sub-floors or a folder it does not declare.
std::optional<std::size_t> sub_floor_of(const Library& lib, const std::string& file) {
  if (lib.sub_floors.empty()) return std::nullopt;
  std::string_view inner = std::string_view(file).substr(lib.folder.size() + 1);
  auto slash = inner.find('/');
  std::string folder = slash == std::string_view::npos ? "." : std::string(inner.substr(0, slash));
  auto it = std::find(lib.sub_floors.begin(), lib.sub_floors.end(), folder);
  if (it == lib.sub_floors.end()) return std::nullopt;
  return static_cast<std::size_t>(it - lib.sub_floors.begin());
}

std::string sub_floor_name(const Library& lib, std::size_t floor) {
  const auto& name = lib.sub_floors[floor];
  return name == "." ? lib.folder + "/" : lib.folder + "/" + name + "/";
}

// The rule an include of `me` reaching a file of `them` breaks, if any.
std::optional<std::string> broken(const Library& me, const Library* them, const std::string& reached) {
  if (!them) return me.target + " may not include " + reached + ": no library owns it";
  if (them == &me) return std::nullopt;
  if (floor_of(them->folder) > floor_of(me.folder)) return on_floor(me) + " may not include " + on_floor(*them);
  if (!me.deps.count(them->target))
    return me.target + " may not include " + them->target + ": " + them->target + " is not in its DEPS";
  return std::nullopt;
}

// Each cycle among libraries of one floor, once per strongly connected group,
// as the shortest way round from the group's first library.
void find_cycles(const std::vector<const Library*>& libraries,
                 const std::map<const Library*, std::set<const Library*>>& edges, std::vector<Violation>& out) {
  std::map<const Library*, int> index, low;
  std::vector<const Library*> stack;
  std::set<const Library*> on_stack;
  int next = 0;
  std::vector<std::vector<const Library*>> groups;
  std::function<void(const Library*)> visit = [&](const Library* v) {
    index[v] = low[v] = next++;
    stack.push_back(v);
    on_stack.insert(v);
    if (auto it = edges.find(v); it != edges.end())
      for (const auto* w : it->second) {
        if (!index.count(w)) {
          visit(w);
          low[v] = std::min(low[v], low[w]);
        } else if (on_stack.count(w)) {
          low[v] = std::min(low[v], index[w]);
        }
      }
    if (low[v] != index[v]) return;
    std::vector<const Library*> group;
    const Library* w = nullptr;
    do {
      w = stack.back();
      stack.pop_back();
      on_stack.erase(w);
      group.push_back(w);
    } while (w != v);
    if (group.size() > 1) groups.push_back(std::move(group));
  };
  for (const auto* lib : libraries)
    if (!index.count(lib)) visit(lib);

  for (auto& group : groups) {
    std::sort(group.begin(), group.end(), [](const Library* a, const Library* b) { return a->target < b->target; });
    const std::set<const Library*> members(group.begin(), group.end());
    const Library* start = group.front();
    // Breadth first from the start back to it, within the group.
    std::map<const Library*, const Library*> came_from;
    std::vector<const Library*> frontier{start};
    const Library* last = nullptr;
    while (!frontier.empty() && !last) {
      std::vector<const Library*> following;
      for (const auto* v : frontier) {
        std::vector<const Library*> targets(edges.at(v).begin(), edges.at(v).end());
        std::sort(targets.begin(), targets.end(),
                  [](const Library* a, const Library* b) { return a->target < b->target; });
        for (const auto* w : targets) {
          if (!members.count(w)) continue;
          if (w == start) {
            last = v;
            break;
          }
          if (came_from.emplace(w, v).second) following.push_back(w);
        }
        if (last) break;
      }
      frontier = std::move(following);
    }
    std::vector<const Library*> way{start};
    for (const Library* v = last; v != start; v = came_from.at(v)) way.insert(way.begin() + 1, v);
    std::string text = start->target;
    for (std::size_t i = 1; i < way.size(); ++i) text += " -> " + way[i]->target;
    text += " -> " + start->target;
    out.push_back({declaration(*start), 0, "",
                   "the libraries of floor " + std::string(floor_name(floor_of(start->folder))) +
                       " may not form a cycle: " + text});
  }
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
    bool floors = false;
    for (std::string word; words >> word;) {
      if (word == "|")
        floors = true;
      else if (floors)
        lib.sub_floors.push_back(word);
      else
        lib.deps.insert(word);
    }
    out.push_back(std::move(lib));
  }
  return out;
}

int floor_of(std::string_view folder) {
  for (int i = 0; i < static_cast<int>(std::size(kFloors)); ++i)
    if (folder == kFloors[i].second || inside(folder, kFloors[i].second)) return i;
  return -1;
}

std::string_view floor_name(int floor) {
  if (floor < 0 || floor >= static_cast<int>(std::size(kFloors))) return "none";
  return kFloors[floor].first;
}

std::vector<Violation> check(const fs::path& root, const std::vector<Library>& libraries) {
  Tree tree{root, {}, {}};
  std::map<std::string, const Library*> by_target;
  for (const auto& lib : libraries) {
    tree.libraries.push_back(&lib);
    by_target[lib.target] = &lib;
    if (auto name = include_name(lib.target)) tree.by_include_name[*name] = &lib;
  }

  std::vector<Violation> out;
  // Who stands on whom: the declared dependencies and what the files include.
  std::map<const Library*, std::set<const Library*>> edges;
  for (const auto& lib : libraries) {
    auto& mine = edges[&lib];
    for (const auto& dep : lib.deps) {
      auto it = by_target.find(dep);
      if (it == by_target.end() || it->second == &lib) continue;
      mine.insert(it->second);
      if (floor_of(it->second->folder) > floor_of(lib.folder))
        out.push_back({declaration(lib), 0, "", on_floor(lib) + " may not depend on " + on_floor(*it->second)});
    }
  }

  std::set<std::string> seen;
  for (const auto& lib : libraries) {
    fs::path folder = root / lib.folder;
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file() || build_file(entry.path())) continue;
      std::string file = fs::relative(entry.path(), root).generic_string();
      if (!seen.insert(file).second) continue;
      const Library* me = tree.owner(file);
      if (!me) continue;
      const auto my_floor = sub_floor_of(*me, file);
      if (!me->sub_floors.empty() && !my_floor)
        out.push_back({file, 0, "",
                       me->target + " declares no sub-floor for " + file +
                           ": add its folder to the library's sub-floors (pq_sub_floor)"});
      std::ifstream in(entry.path());
      std::string text;
      int number = 0;
      while (std::getline(in, text)) {
        ++number;
        const int first = number;
        // A directive continued on the next line is read whole.
        while (!text.empty() && text.back() == '\\') {
          std::string next;
          if (!std::getline(in, next)) break;
          ++number;
          text.pop_back();
          text += next;
        }
        auto include = included(text);
        if (!include) continue;
        if (include->macro) {
          out.push_back({file, first, include->written,
                         me->target + " may not include through a macro: " + include->name +
                             " names no file the check can read; include the file by its name"});
          continue;
        }
        bool beside = false;
        auto reached = tree.resolve(file, *include, beside);
        if (!reached) continue;  // the standard library, a system or third-party header
        const Library* them = tree.owner(*reached);
        if (them && them != me) edges[me].insert(them);
        if (auto why = broken(*me, them, *reached)) {
          out.push_back({file, first, include->written, *why});
        } else if (beside && them != me) {
          out.push_back({file, first, include->written,
                         me->target + " may not reach " + them->target + "'s " + *reached +
                             " by a path beside the file: include it as \"" +
                             include_name(them->target).value_or(them->target) + "/...\""});
        } else if (them == me && my_floor) {
          auto their_floor = sub_floor_of(*me, *reached);
          if (their_floor && *their_floor > *my_floor)
            out.push_back({file, first, include->written,
                           me->target + ": " + sub_floor_name(*me, *my_floor) + " may not include " +
                               sub_floor_name(*me, *their_floor) + ", a sub-floor above it"});
        }
      }
    }
  }

  // Only libraries of one floor can close a cycle: a way up is refused above.
  std::map<const Library*, std::set<const Library*>> level;
  for (const auto& [from, targets] : edges)
    for (const auto* to : targets)
      if (floor_of(to->folder) == floor_of(from->folder)) level[from].insert(to);
  for (const auto& lib : libraries) level[&lib];
  find_cycles(tree.libraries, level, out);

  std::stable_sort(out.begin(), out.end(), [](const Violation& a, const Violation& b) {
    return std::tie(a.file, a.line) < std::tie(b.file, b.line);
  });
  return out;
}

std::vector<std::string> unowned_files(const fs::path& root, const std::vector<Library>& libraries) {
  std::vector<std::string> out;
  if (!fs::is_directory(root / "src")) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
    if (!entry.is_regular_file() || !source_file(entry.path())) continue;
    std::string file = fs::relative(entry.path(), root).generic_string();
    bool owned =
        std::any_of(libraries.begin(), libraries.end(), [&](const Library& lib) { return inside(file, lib.folder); });
    if (!owned) out.push_back(file);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> folders_to_name(const fs::path& root) {
  std::set<std::string> out;
  if (fs::is_directory(root / "src"))
    for (const auto& entry : fs::recursive_directory_iterator(root / "src"))
      if (entry.is_regular_file() && source_file(entry.path()))
        if (auto folder = fs::relative(entry.path().parent_path(), root / "src").generic_string(); folder != ".")
          out.insert(folder + "/");
  if (fs::is_directory(root / "web/src"))
    for (const auto& entry : fs::directory_iterator(root / "web/src"))
      if (entry.is_directory()) out.insert("web/src/" + entry.path().filename().string() + "/");
  return {out.begin(), out.end()};
}

namespace {

bool path_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '/';
}

// `needle` (ending in '/') stands in `text` as a token of its own: no part of
// a path before it and no file or folder name after it.
bool written_whole(std::string_view text, std::string_view needle) {
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    const auto end = at + needle.size();
    if ((at == 0 || !path_char(text[at - 1])) && (end == text.size() || !path_char(text[end]) || text[end] == '.'))
      return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> unnamed_folders(std::string_view map, const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  for (const auto& folder : folders) {
    bool named = written_whole(map, folder) || (!folder.starts_with("web/") && written_whole(map, "src/" + folder));
    if (!named) out.push_back(folder);
  }
  return out;
}

}  // namespace pq::layering
