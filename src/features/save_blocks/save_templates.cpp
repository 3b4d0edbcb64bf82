/*
 * Parses save path templates and answers questions about their root and depth. The validity,
 * subfolder and specificity checks all go through one parse, shape_of, so a text it rejects fails
 * each of them. What the parse accepts is a listed root token followed by non-empty segments. The
 * name tables are constants and nothing is kept between calls; returned views point into the
 * caller's text, which must outlive them.
 */
#include "save_blocks/save_templates.hpp"

#include <algorithm>
#include <array>

namespace pq::save_blocks {

namespace {

constexpr std::array<std::string_view, 13> kRootTokens = {
    "home",        "install",        "winSavedGames", "winAppData",    "winLocalAppData",
    "winLocalLow", "winProgramData", "winDocuments",  "macAppSupport", "xdgConfig",
    "xdgData",     "steamRoot",      "steamUserdata",
};
constexpr std::array<std::string_view, 3> kInnerTokens = {"steamId64", "steamId3", "username"};
constexpr std::array<std::string_view, 8> kBroadRoots = {
    "home", "winAppData", "winLocalAppData", "winLocalLow", "winDocuments", "macAppSupport", "xdgConfig", "xdgData",
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The root name and the number of segments after the root of a valid
// template; nullopt for an invalid one.
struct Shape {
  std::string_view root;
  std::size_t depth = 0;
};

// "<winAppData>/A/B" gives root "winAppData" and depth 2; a bare "<home>" gives depth 0 and is
// still valid.
std::optional<Shape> shape_of(std::string_view text) {
  if (text.empty() || text.size() > kMaxSaveTemplateBytes) return std::nullopt;
  if (text.find_first_of("\\:") != std::string_view::npos) return std::nullopt;
  // Matches anywhere, so a folder name such as "a..b" is refused along with a real parent step.
  if (text.find("..") != std::string_view::npos) return std::nullopt;

  // Tokens may stand inside a segment, as in "<home>/x<username>". Jumping to `close` skips the
  // token's own ">", so any ">" the loop meets is unpaired.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '>') return std::nullopt;  // outside a token
    if (text[i] != '<') continue;
    std::size_t close = text.find('>', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (!is_save_template_token(text.substr(i + 1, close - i - 1))) return std::nullopt;
    i = close;
  }

  std::size_t slash = text.find('/');
  // Without a slash the length is npos and the whole text is taken as the root segment.
  auto root = save_template_root(text.substr(0, slash));
  if (!root || !is_save_template_root_token(*root)) return std::nullopt;

  Shape shape{*root, 0};
  if (slash == std::string_view::npos) return shape;
  std::string_view rest = text.substr(slash + 1);
  for (;;) {
    std::size_t next = rest.find('/');
    std::string_view segment = rest.substr(0, next);
    // An empty segment comes from a doubled or a trailing slash: "<home>/" leaves an empty rest
    // and is invalid.
    if (segment.empty() || segment == ".") return std::nullopt;
    ++shape.depth;
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return shape;
}

}  // namespace

bool is_save_template_token(std::string_view name) {
  return contains(kRootTokens, name) || contains(kInnerTokens, name);
}
bool is_save_template_root_token(std::string_view name) { return contains(kRootTokens, name); }
bool is_broad_save_template_root(std::string_view name) { return contains(kBroadRoots, name); }

bool is_valid_save_template(std::string_view text) { return shape_of(text).has_value(); }

std::optional<std::string_view> save_template_root(std::string_view segment) {
  if (segment.size() < 3 || segment.front() != '<' || segment.back() != '>') return std::nullopt;
  std::string_view name = segment.substr(1, segment.size() - 2);
  if (name.find_first_of("<>") != std::string_view::npos) return std::nullopt;
  return name;
}

bool template_names_subfolder(std::string_view text) {
  auto shape = shape_of(text);
  return shape && shape->depth >= (shape->root == "home" ? 2u : 1u);
}

bool is_specific_save_template(std::string_view text) {
  auto shape = shape_of(text);
  // "<winAppData>/A" has depth 1 under a broad root and is not specific; "<install>/A" is.
  return shape && shape->depth >= (is_broad_save_template_root(shape->root) ? 2u : 1u);
}

}  // namespace pq::save_blocks
