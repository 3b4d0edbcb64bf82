/*
 * Turns one Steam Cloud save rule into save path templates for windows, macos and linux. For each
 * platform the rule covers, save_templates_from_ufs_rule applies the matching root overrides, maps
 * the resulting root name to a template token, joins the added path and the rule's path below it,
 * then rewrites Steam's id placeholders. A platform is dropped without an error as soon as a step
 * gives nothing usable, so the result may be empty. No state is kept between calls.
 */
#include "launchers/steam_templates.hpp"

#include <array>

#include "core/text.hpp"
#include "core/white_space.hpp"
#include "save_blocks/save_templates.hpp"

namespace pq::launchers {

namespace {

// The order here is the order of the resulting templates. The spellings must equal what
// normalize_steam_platform returns, because the two are compared directly and looked up in the
// same sets.
constexpr std::array<std::string_view, 3> kPlatforms{"windows", "macos", "linux"};

// Text folded here is compared with literals that must therefore be written in lower case and
// without outer white space.
std::string folded(std::string_view text) { return to_lower_ascii(trim_white_space(text)); }

// A missing child and a child without text both give an empty string, so callers can't tell them
// apart.
std::string child_text(const VdfValue& node, std::string_view name) {
  const VdfValue* c = node.child(name);
  if (!c) return {};
  return vdf_value_text(*c).value_or("");
}

bool blank(std::string_view s) { return trim_white_space(s).empty(); }

// Replaces in one pass from left to right and never searches the inserted text again, so "a" to
// "aa" turns "aba" into "aabaa" and ends. An empty `find` would match without moving `pos`
// forward, hence the early return.
void replace_all(std::string& text, std::string_view find, std::string_view replace) {
  if (find.empty()) return;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = text.find(find, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos);
    out += replace;
    pos = at + find.size();
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

// Accepts both slash kinds and drops empty and "." parts: "\My Games/./Sample/" adds "My Games"
// and "Sample". Calling it twice on one vector joins two paths without doubled separators.
void append_segments(std::vector<std::string>& segments, std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  for (auto part : split(p, '/')) {
    auto seg = trim_white_space(part);
    if (seg.empty() || seg == ".") continue;
    segments.emplace_back(seg);
  }
}

// A rule without a "platforms" node covers every platform, while a node that names no known
// platform covers none. The node may be one comma-separated text or an object whose text children
// are each such a list.
std::set<std::string> rule_platforms(const VdfValue& rule) {
  std::set<std::string> out;
  const VdfValue* platforms = rule.child("platforms");
  if (!platforms) {
    for (auto p : kPlatforms) out.emplace(p);
    return out;
  }
  auto add_list = [&](std::string_view text) {
    for (auto part : split(text, ',')) add_steam_platform(out, part);
  };
  if (platforms->kind == VdfValue::Kind::Text) {
    add_list(platforms->text);
  } else if (platforms->is_object()) {
    for (const auto& c : platforms->children)
      if (c.value.kind == VdfValue::Kind::Text) add_list(c.value.text);
  }
  return out;
}

}  // namespace

std::optional<std::string> normalize_steam_platform(std::string_view name) {
  const std::string f = folded(name);
  if (f == "win" || f == "win32" || f == "win64" || f == "windows") return "windows";
  if (f == "mac" || f == "osx" || f == "macos" || f == "macosx") return "macos";
  if (f == "linux") return "linux";
  return std::nullopt;
}

void add_steam_platform(std::set<std::string>& platforms, std::string_view text) {
  if (folded(text) == "all") {
    for (auto p : kPlatforms) platforms.emplace(p);
    return;
  }
  if (auto p = normalize_steam_platform(text)) platforms.insert(std::move(*p));
}

std::optional<std::string> steam_root_token(std::string_view root, std::uint32_t app_id) {
  const std::string f = folded(root);
  if (f == "gameinstall") return "<install>";
  if (f == "winmydocuments") return "<winDocuments>";
  if (f == "winappdatalocal") return "<winLocalAppData>";
  if (f == "winappdatalocallow") return "<winLocalLow>";
  if (f == "winappdataroaming") return "<winAppData>";
  if (f == "winsavedgames") return "<winSavedGames>";
  if (f == "machome" || f == "linuxhome") return "<home>";
  if (f == "macappsupport") return "<macAppSupport>";
  if (f == "linuxxdgdatahome") return "<xdgData>";
  if (f == "linuxxdgconfighome") return "<xdgConfig>";
  // For app 480 this gives "<steamUserdata>/480/remote".
  if (f == "steamclouddocuments") return "<steamUserdata>/" + std::to_string(app_id) + "/remote";
  return std::nullopt;
}

std::vector<save_sync::SaveTemplate> save_templates_from_ufs_rule(const VdfValue& rule,
                                                                  const std::vector<VdfChild>& overrides,
                                                                  std::uint32_t app_id) {
  std::vector<save_sync::SaveTemplate> out;
  if (!rule.is_object()) return out;
  const VdfValue* root_node = rule.child("root");
  if (!root_node || root_node->is_object()) return out;
  // Objects were ruled out above, which is what permits reading the text without a check; the "os"
  // and "oscompare" nodes below are handled alike.
  const std::string rule_root = *vdf_value_text(*root_node);
  if (blank(rule_root)) return out;
  const std::string rule_path = child_text(rule, "path");
  std::optional<std::string> pattern;
  if (std::string p = child_text(rule, "pattern"); !blank(p)) pattern = std::move(p);
  const auto platforms = rule_platforms(rule);

  for (auto platform : kPlatforms) {
    if (!platforms.contains(std::string(platform))) continue;
    // Each platform starts again from the rule's own root, so an override for one platform can't
    // leak into the next.
    std::string root = rule_root;
    std::string add_path;
    std::vector<std::pair<std::string, std::string>> transforms;
    for (const auto& item : overrides) {
      const VdfValue& o = item.value;
      if (!o.is_object() || o.children.empty()) continue;
      const VdfValue* o_root = o.child("root");
      if (!o_root) continue;
      auto o_root_text = vdf_value_text(*o_root);
      // Compared with the rule's root and not with `root`, so a replacement made by an earlier
      // override doesn't change which later ones match.
      if (!o_root_text || !equals_ignore_ascii_case(*o_root_text, rule_root)) continue;
      const VdfValue* os = o.child("os");
      const bool matches = os && !os->is_object() && normalize_steam_platform(*vdf_value_text(*os)) == platform;
      const VdfValue* compare_node = o.child("oscompare");
      std::string compare = "=";
      if (compare_node && !compare_node->is_object()) compare = *vdf_value_text(*compare_node);
      const std::string_view cmp = trim_white_space(compare);
      // With os "windows" and oscompare "<>", the override applies to macos and linux; with "=" or
      // no oscompare, to windows alone.
      const bool applies = (cmp == "<>" || cmp == "!=") ? !matches : matches;
      if (!applies) continue;
      // Among several applicable overrides the last non-blank root and added path win, whereas
      // path transforms add up in document order.
      if (std::string use = child_text(o, "useinstead"); !blank(use)) root = std::move(use);
      if (std::string add = child_text(o, "addpath"); !blank(add)) add_path = std::move(add);
      if (const VdfValue* pt = o.child("pathtransforms"); pt && pt->is_object())
        for (const auto& t : pt->children) {
          if (!t.value.is_object()) continue;
          std::string find = child_text(t.value, "find");
          if (find.empty()) continue;
          transforms.emplace_back(std::move(find), child_text(t.value, "replace"));
        }
    }
    const std::string current = folded(root);
    // Tested after the overrides, because they may move a rule to another system's root:
    // "WinMyDocuments" is dropped for macos unless an override replaced it with, say, "MacHome".
    if (current.starts_with("win") && platform != "windows") continue;
    if (current.starts_with("mac") && platform != "macos") continue;
    if (current.starts_with("linux") && platform != "linux") continue;
    auto token = steam_root_token(root, app_id);
    if (!token) continue;

    std::vector<std::string> segments;
    // The override's path comes first: addpath "Sample" and path "Saves" give "Sample/Saves".
    append_segments(segments, add_path);
    append_segments(segments, rule_path);
    std::string relative;
    for (const auto& s : segments) {
      if (!relative.empty()) relative += '/';
      relative += s;
    }
    // Transforms work on the joined path, so `find` may span several folders. They run before the
    // id placeholders are rewritten and can still match those as Steam spells them.
    for (const auto& [find, replace] : transforms) replace_all(relative, find, replace);
    replace_all(relative, "{64BitSteamID}", "<steamId64>");
    replace_all(relative, "{Steam3AccountID}", "<steamId3>");
    // A brace that is left belongs to a placeholder with no template counterpart, so the path
    // can't be resolved.
    if (relative.find_first_of("{}") != std::string::npos) continue;
    std::string path_template = relative.empty() ? *token : *token + "/" + relative;
    if (!save_blocks::is_valid_save_template(path_template)) continue;
    // Has to be worked out before `path_template` is moved into the record. Only wildcards in the
    // path count; the rule's separate pattern doesn't make it a glob.
    const bool glob = path_template.find_first_of("*?") != std::string::npos;
    out.push_back(save_sync::SaveTemplate{.os = std::string(platform),
                                          .path_template = std::move(path_template),
                                          .pattern = pattern,
                                          .is_glob = glob,
                                          .kind = "save"});
  }
  return out;
}

}  // namespace pq::launchers
