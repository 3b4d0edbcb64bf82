#include "core/ordering.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "core/text_unicode.hpp"

namespace pq {

namespace {

enum class Kind { Prefix = 0, Root = 1, Current = 2, Parent = 3, Name = 4 };

struct Component {
  Kind kind;
  std::string text;  // prefix: upper-cased drive or share text; name: the bytes
};

bool is_sep(char c) { return c == '/' || c == '\\'; }

std::vector<Component> components(std::string_view p) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    out.push_back({Kind::Prefix, std::string(1, static_cast<char>(std::toupper(p[0]))) + ":"});
    i = 2;
  } else if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    // A network share: \\server\share
    std::size_t j = 2;
    while (j < p.size() && !is_sep(p[j])) ++j;
    std::size_t k = j < p.size() ? j + 1 : j;
    while (k < p.size() && !is_sep(p[k])) ++k;
    std::string share(p.substr(0, k));
    std::replace(share.begin(), share.end(), '/', '\\');
    out.push_back({Kind::Prefix, share});
    i = k;
  }
  if (i < p.size() && is_sep(p[i])) {
    out.push_back({Kind::Root, ""});
    while (i < p.size() && is_sep(p[i])) ++i;
  } else if (!out.empty() && out.front().text.starts_with("\\\\")) {
    out.push_back({Kind::Root, ""});
  }
  bool first = out.empty();
  while (i < p.size()) {
    std::size_t j = i;
    while (j < p.size() && !is_sep(p[j])) ++j;
    std::string_view name = p.substr(i, j - i);
    if (!name.empty()) {
      if (name == ".") {
        if (first) out.push_back({Kind::Current, ""});
      } else if (name == "..") {
        out.push_back({Kind::Parent, ""});
      } else {
        out.push_back({Kind::Name, std::string(name)});
      }
      first = false;
    }
    i = j;
    while (i < p.size() && is_sep(p[i])) ++i;
  }
  return out;
}

std::strong_ordering compare_component(const Component& a, const Component& b) {
  if (a.kind != b.kind) return static_cast<int>(a.kind) <=> static_cast<int>(b.kind);
  return compare_bytes(a.text, b.text);
}

std::string file_name(std::string_view p) {
  auto c = components(p);
  if (c.empty() || c.back().kind != Kind::Name) return "";
  return c.back().text;
}

}  // namespace

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::strong_ordering compare_lowercase(std::string_view a, std::string_view b) {
  return compare_bytes(to_lower_unicode(a), to_lower_unicode(b));
}

std::strong_ordering compare_paths(std::string_view a, std::string_view b) {
  auto ca = components(a), cb = components(b);
  for (std::size_t i = 0; i < ca.size() && i < cb.size(); ++i)
    if (auto c = compare_component(ca[i], cb[i]); c != 0) return c;
  return ca.size() <=> cb.size();
}

std::size_t path_component_count(std::string_view path) { return components(path).size(); }

bool path_within(std::string_view path, std::string_view folder) {
  auto cp = components(path), cf = components(folder);
  if (cf.size() > cp.size()) return false;
  for (std::size_t i = 0; i < cf.size(); ++i)
    if (compare_component(cp[i], cf[i]) != 0) return false;
  return true;
}

std::uint64_t executable_rank(std::string_view folder, std::string_view executable) {
  std::string name = file_name(executable);
  if (!is_valid_utf8(name)) name.clear();
  name = to_lower_unicode(name);
  std::uint64_t rank = 990;
  // The file name counts: an executable directly in the folder ranks 10.
  if (path_within(executable, folder)) rank = 10 * (components(executable).size() - components(folder).size());
  if (name.find("uninstall") != std::string::npos || name.find("crash") != std::string::npos) rank += 50;
  return rank;
}

namespace {

std::string_view text_of(const std::string& path) { return path; }
std::string_view text_of(const std::filesystem::path& path) { return path.native(); }

template <class Listing>
MainExecutableKey key_within(std::string_view executable, const Listing& listing) {
  std::string name = to_lower_unicode(file_name(executable));
  auto dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  auto parent = components(executable);
  if (!parent.empty()) parent.pop_back();
  bool has_data = false;
  for (const auto& entry : listing) {
    auto ce = components(text_of(entry));
    if (ce.empty() || ce.size() - 1 != parent.size()) continue;
    bool same_folder = true;
    for (std::size_t i = 0; i < parent.size() && same_folder; ++i)
      same_folder = compare_component(ce[i], parent[i]) == 0;
    if (same_folder && to_lower_unicode(ce.back().text) == stem + "_data") {
      has_data = true;
      break;
    }
  }
  return {!has_data, name.size(), name};
}

}  // namespace

MainExecutableKey main_executable_key(std::string_view executable, const std::vector<std::string>& listing) {
  return key_within(executable, listing);
}

MainExecutableKey main_executable_key(std::string_view executable, const std::vector<std::filesystem::path>& listing) {
  return key_within(executable, listing);
}

}  // namespace pq
