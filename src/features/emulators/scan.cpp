// The scan context, save folders from profiles, the emulator save detection
// and the ROM scan.
#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "emulators/classify.hpp"
#include "emulators/emulators.hpp"
#include "game_folders/path_keys.hpp"
#include "game_folders/save_evidence.hpp"

namespace pq::emulators {

namespace fs = std::filesystem;
using records::LibrarySource;

namespace {

bool is_dir_s(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool contains_s(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

bool any_pattern_s(const std::vector<std::string>& patterns, std::string_view ext) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return game_folders::matches_name_pattern(p, ext); });
}

std::string fixed_part_s(std::string_view relative) {
  const auto star = relative.find('*');
  std::string_view fixed = relative.substr(0, star);
  if (star != std::string_view::npos)
    while (!fixed.empty() && fixed.back() == '/') fixed.remove_suffix(1);
  return std::string(fixed);
}

constexpr std::string_view kRootWalkSkips[] = {
    "shaders",  "cache",  "logs",  "screenshots", "textures", "system",     "bios", "firmware",    "cheats",
    "database", "assets", "cores", "autoconfig",  "overlays", "thumbnails", ".git", "node_modules"};
constexpr std::string_view kRomWalkSkips[] = {"saves",    "states",  "savestates", "sstates",    "memcards",
                                              "battery",  "shaders", "cache",      "logs",       "screenshots",
                                              "textures", "system",  "bios",       "firmware",   "cheats",
                                              "database", "assets",  "cores",      "thumbnails", ".git"};
constexpr std::size_t kWalkLimit_s = 20'000;

template <std::size_t N>
bool skipped_s(const std::string_view (&names)[N], std::string_view name) {
  for (auto n : names)
    if (equals_ignore_ascii_case(n, name)) return true;
  return false;
}

// Every entry below `root` up to `depth` levels, links not followed, at most
// kWalkLimit_s entries counted with the root; `skip` folders are not entered.
template <class Skip, class Visit>
void walk_s(const fs::path& root, int depth, Skip skip, Visit visit) {
  std::size_t count = 1;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (++count > kWalkLimit_s) break;
    std::error_code e2;
    const auto status = it->symlink_status(e2);
    if (e2) continue;
    if (fs::is_directory(status)) {
      if (skip(it->path().filename().string()) || it.depth() + 1 >= depth) it.disable_recursion_pending();
      if (skip(it->path().filename().string())) continue;
    }
    visit(it->path(), status);
  }
}

}  // namespace

std::vector<records::SavePathCandidate> save_file_extensions(std::vector<records::SavePathCandidate> candidates) {
  std::vector<records::SavePathCandidate> out;
  for (auto& c : candidates) {
    if (std::any_of(out.begin(), out.end(), [&](const auto& o) { return o.path == c.path; })) continue;
    std::map<std::string, std::uint32_t> counts;
    std::error_code ec;
    for (fs::directory_iterator it(c.path, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (!it->is_regular_file(e2)) continue;
      const std::string name = it->path().filename().string();
      if (auto ext = file_extension(name); ext && is_valid_utf8(*ext)) ++counts[to_lower_ascii(*ext)];
    }
    c.extensions.clear();
    for (auto& [tag, n] : counts) c.extensions.push_back({tag, n});
    out.push_back(std::move(c));
  }
  return out;
}

std::string template_path_text(const fs::path& path) {
  std::string text = path_text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

save_sync::SaveProfile local_save_profile(std::string_view slug, std::string_view kind, std::string path_template,
                                          bool is_glob) {
  save_sync::SaveProfile p;
  p.os = "windows";
  p.emulator_slug = std::string(slug);
  p.kind = std::string(kind);
  p.path_template = std::move(path_template);
  p.is_glob = is_glob;
  p.origin = "manual";
  p.restore_safe = true;
  p.level = 0;
  return p;
}

ScanContext build_emulator_scan_context(const EmulatorHost& host, save_sync::TemplateContext templates) {
  ScanContext context;
  context.templates = std::move(templates);
  context.places = host.places;
  context.state = host.files.state;
  context.catalogue = emulator_catalog(host.files);
  if (auto stored = load_stored_save_profiles(host.files)) {
    const auto too_new = too_new_slugs(*stored);
    for (const auto& p : stored->profiles)
      if (p.emulator_slug && !contains_s(too_new, *p.emulator_slug)) context.save_profiles.push_back(p);
  }
  for (const auto& root : load_emulator_roots(host.files)) {
    const auto at = std::find_if(context.catalogue.begin(), context.catalogue.end(),
                                 [&](const Emulator& e) { return e.slug == root.slug; });
    if (at == context.catalogue.end()) continue;
    std::string trimmed = root.path;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    const fs::path folder(trimmed);
    const std::string base = template_path_text(folder);
    bool any = false;
    for (const auto& rule : at->folders) {
      const std::string fixed = fixed_part_s(rule.relative);
      if (!is_dir_s(fixed.empty() ? folder : folder / fixed)) continue;
      const bool glob = rule.relative.find_first_of("*?") != std::string::npos;
      context.save_profiles.push_back(local_save_profile(root.slug, rule.kind, base + "/" + rule.relative, glob));
      any = true;
    }
    if (any) continue;
    std::map<fs::path, std::pair<bool, bool>> marks;
    const auto& saves = save_patterns_of(*at);
    const auto& states = state_patterns_of(*at);
    walk_s(
        folder, 4, [](std::string_view name) { return skipped_s(kRootWalkSkips, name); },
        [&](const fs::path& entry, fs::file_status status) {
          if (fs::is_directory(status)) return;
          const std::string name = entry.filename().string();
          const auto ext = file_extension(name);
          if (!ext || !is_valid_utf8(*ext)) return;
          const std::string lower = to_lower_ascii(*ext);
          if (any_pattern_s(saves, lower))
            marks[entry.parent_path()].first = true;
          else if (any_pattern_s(states, lower))
            marks[entry.parent_path()].second = true;
        });
    for (const auto& [dir, mark] : marks) {
      if (mark.first)
        context.save_profiles.push_back(local_save_profile(root.slug, "save", template_path_text(dir), false));
      if (mark.second)
        context.save_profiles.push_back(local_save_profile(root.slug, "state", template_path_text(dir), false));
    }
  }
  context.roots = load_emulator_roots(host.files);
  context.rom_folders = load_rom_folders(host.files);
  context.executables = load_emulator_executables(host.files);
  std::vector<std::string> forgotten;
  for (const auto& f : load_forgotten_emulators(host.files)) forgotten.push_back(f.slug);
  std::erase_if(context.catalogue, [&](const Emulator& e) { return contains_s(forgotten, e.slug); });
  std::erase_if(context.save_profiles, [&](const save_sync::SaveProfile& p) {
    return p.emulator_slug && contains_s(forgotten, *p.emulator_slug);
  });
  std::erase_if(context.roots, [&](const EmulatorRoot& r) { return contains_s(forgotten, r.slug); });
  std::erase_if(context.rom_folders, [&](const RomFolder& f) { return f.slug && contains_s(forgotten, *f.slug); });
  return context;
}

launchers::EmulatorScanContext launcher_scan_context(ScanContext context) {
  launchers::EmulatorScanContext out;
  out.detect = [context = std::make_shared<const ScanContext>(std::move(context))] {
    return detect_emulator_games(*context);
  };
  return out;
}

// ---- save folders from profiles

bool matches_wildcard(std::string_view pattern_in, std::string_view name_in) {
  const auto p = decode_utf8(to_lower_unicode(pattern_in));
  const auto n = decode_utf8(to_lower_unicode(name_in));
  std::size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

std::vector<fs::path> resolve_save_folders(const save_sync::TemplateContext& context, std::string_view text,
                                           bool expand) {
  fs::path concrete;
  if (text.find('<') != std::string_view::npos) {
    auto expanded = save_sync::expand_save_template(context, text);
    if (!expanded) return {};
    concrete = *expanded;
  } else {
    concrete = fs::path(std::string(text));
    if (!concrete.is_absolute()) return {};
  }
  const std::string as_text = concrete.string();
  if (!expand && as_text.find_first_of("*?") == std::string::npos) {
    if (is_dir_s(concrete)) return {concrete};
    return {};
  }
  std::vector<fs::path> bases;
  bool first = true;
  for (const auto& part : concrete) {
    const std::string name = part.string();
    if (first) {
      bases = {part};
      first = false;
      continue;
    }
    if (name.find_first_of("*?") == std::string::npos) {
      for (auto& b : bases) b /= part;
      continue;
    }
    std::vector<fs::path> next;
    for (const auto& b : bases) {
      std::error_code ec;
      for (fs::directory_iterator it(b, ec), end; !ec && it != end; it.increment(ec))
        if (is_dir_s(it->path()) && matches_wildcard(name, it->path().filename().string())) next.push_back(it->path());
    }
    std::sort(next.begin(), next.end());
    bases = std::move(next);
    if (bases.empty()) return {};
  }
  std::erase_if(bases, [](const fs::path& b) { return !is_dir_s(b); });
  return bases;
}

std::vector<records::SavePathCandidate> save_candidates_from_profiles(
    const save_sync::TemplateContext& context, const std::vector<save_sync::SaveProfile>& profiles,
    std::string_view default_reason, std::uint8_t level) {
  auto counted = [](std::string_view label, std::uint32_t n) {
    return std::string(label) + (n == 1 ? " 1 player" : " " + std::to_string(n) + " players");
  };
  std::vector<records::SavePathCandidate> out;
  for (const auto& p : profiles) {
    std::string reason(default_reason);
    if (p.origin == "consensus") {
      if (p.confirmations && *p.confirmations > 0)
        reason = counted("confirmed by", *p.confirmations);
      else if (p.distinct_users && *p.distinct_users > 0)
        reason = counted("seen by", *p.distinct_users);
    } else if (p.origin == "observing") {
      if (p.distinct_users && *p.distinct_users > 0) reason = counted("seen by", *p.distinct_users);
    }
    for (const auto& folder : resolve_save_folders(context, p.path_template, p.is_glob))
      if (auto c = game_folders::inspect_save_folder(folder, reason)) {
        c->level = level;
        c->restore_safe = p.restore_safe;
        out.push_back(std::move(*c));
      }
  }
  return save_file_extensions(std::move(out));
}

}  // namespace pq::emulators
