// The scan context and the save folders of save profiles.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "emulators/classify.hpp"
#include "emulators/emulators.hpp"
#include "emulators/walk.hpp"
#include "game_folders/path_keys.hpp"
#include "game_folders/save_evidence.hpp"

namespace pq::emulators {

namespace fs = std::filesystem;
using records::LibrarySource;

std::vector<records::SavePathCandidate> save_file_extensions(std::vector<records::SavePathCandidate> candidates) {
  std::vector<records::SavePathCandidate> out;
  for (auto& c : candidates) {
    if (std::any_of(out.begin(), out.end(), [&](const auto& o) { return o.path == c.path; })) continue;
    std::map<std::string, std::uint32_t> counts;
    each_file_name(c.path, false, [&](const std::string& name) {
      if (auto ext = file_extension(name); ext && is_valid_utf8(*ext)) ++counts[to_lower_ascii(*ext)];
    });
    // Replaces whatever list the candidate arrived with, so counts are not added twice.
    c.extensions.clear();
    for (auto& [tag, n] : counts) c.extensions.push_back({tag, n});
    out.push_back(std::move(c));
  }
  return out;
}

// Gives template text with forward slashes and no trailing one, so a rule can be appended after a
// single "/". "C:\Saves\" becomes "C:/Saves", while a lone "/" is kept.
std::string template_path_text(const fs::path& path) {
  std::string text = path_text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Builds a profile for a folder found on this machine. Its "manual" origin makes
// save_candidates_from_profiles use the default reason instead of a player count.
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

// Collects what a scan needs. Save profiles come from the stored list first and then from the
// registered roots; the forgotten slugs are filtered out last, so that the filter covers both
// sources.
ScanContext build_emulator_scan_context(const EmulatorHost& host, save_sync::TemplateContext templates) {
  ScanContext context;
  context.templates = std::move(templates);
  context.places = host.places;
  context.state = host.files.state;
  context.catalogue = emulator_catalog(host.files);
  if (auto stored = load_stored_save_profiles(host.files)) {
    const auto too_new = too_new_slugs(*stored);
    for (const auto& p : stored->profiles)
      if (p.emulator_slug && !contains_text(too_new, *p.emulator_slug)) context.save_profiles.push_back(p);
  }
  for (const auto& root : load_emulator_roots(host.files)) {
    const auto at = std::find_if(context.catalogue.begin(), context.catalogue.end(),
                                 [&](const Emulator& e) { return e.slug == root.slug; });
    // A root of an unknown emulator yields no profiles, because the folder rules and file patterns
    // come from its catalogue entry.
    if (at == context.catalogue.end()) continue;
    std::string trimmed = root.path;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    const fs::path folder(trimmed);
    const std::string base = template_path_text(folder);
    bool any = false;
    for (const auto& rule : at->folders) {
      const std::string fixed = fixed_part(rule.relative);
      if (!is_existing_folder(fixed.empty() ? folder : folder / fixed)) continue;
      const bool glob = rule.relative.find_first_of("*?") != std::string::npos;
      context.save_profiles.push_back(local_save_profile(root.slug, rule.kind, base + "/" + rule.relative, glob));
      any = true;
    }
    // The walk below is a fallback for roots where none of the known folders exists.
    if (any) continue;
    // Per folder, first means that save files were seen and second means state files. The map
    // gives each folder one entry and a fixed order, however many files match.
    std::map<fs::path, std::pair<bool, bool>> marks;
    const auto& saves = save_patterns_of(*at);
    const auto& states = state_patterns_of(*at);
    walk_below(folder, 4, is_skipped_root_folder, [&](const fs::path& entry, EntryKind) {
      const std::string name = entry.filename().string();
      const auto ext = file_extension(name);
      if (!ext || !is_valid_utf8(*ext)) return;
      const std::string lower = to_lower_ascii(*ext);
      // An extension that fits both pattern lists counts as a save, since states are tested only
      // afterwards.
      if (matches_any_pattern(saves, lower))
        marks[entry.parent_path()].first = true;
      else if (matches_any_pattern(states, lower))
        marks[entry.parent_path()].second = true;
    });
    for (const auto& [dir, mark] : marks) {
      // A folder holding both kinds of files gets two profiles, one per kind.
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
  std::erase_if(context.catalogue, [&](const Emulator& e) { return contains_text(forgotten, e.slug); });
  std::erase_if(context.save_profiles, [&](const save_sync::SaveProfile& p) {
    return p.emulator_slug && contains_text(forgotten, *p.emulator_slug);
  });
  std::erase_if(context.roots, [&](const EmulatorRoot& r) { return contains_text(forgotten, r.slug); });
  // ROM folders that belong to no emulator stay, whatever has been forgotten.
  std::erase_if(context.rom_folders, [&](const RomFolder& f) { return f.slug && contains_text(forgotten, *f.slug); });
  return context;
}

// Wraps a context in two callbacks that share one state, kept alive for as long as either callback
// exists. cut_short reports the folders of the detect run that finished last, and nothing before
// the first run.
launchers::EmulatorScanContext launcher_scan_context(ScanContext context) {
  struct Shared {
    ScanContext context;
    std::mutex mu;
    std::vector<std::string> cut_short;
  };
  auto shared = std::make_shared<Shared>();
  shared->context = std::move(context);
  launchers::EmulatorScanContext out;
  out.detect = [shared] {
    std::vector<fs::path> cut;
    auto games = detect_emulator_games(shared->context, &cut);
    std::vector<std::string> texts;
    for (const auto& folder : cut) texts.push_back(path_text(folder));
    // The lock is taken only after detection, so a long scan doesn't block a caller of cut_short.
    std::lock_guard lock(shared->mu);
    shared->cut_short = std::move(texts);
    return games;
  };
  out.cut_short = [shared] {
    std::lock_guard lock(shared->mu);
    return shared->cut_short;
  };
  return out;
}

// ---- save folders from profiles

namespace {

// Lower case with the final sigma taken as the plain one, so that the case a
// name is written in never decides (Unicode's case folding does the same).
std::vector<char32_t> folded(std::string_view text) {
  auto out = decode_utf8(to_lower_unicode(text));
  std::replace(out.begin(), out.end(), U'\u03C2', U'\u03C3');
  return out;
}

}  // namespace

// Matches a whole name against * and ?, ignoring case. It compares code points rather than bytes,
// so ? takes one character even if that needs several bytes in UTF-8.
bool matches_wildcard(std::string_view pattern_in, std::string_view name_in) {
  const auto p = folded(pattern_in);
  const auto n = folded(name_in);
  std::size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == U'*') {
      // Remembers the star and lets it take nothing at first. Only the latest star is needed, as
      // an earlier one taking more can't help.
      star = pi++;
      mark = ni;
    } else if (star != std::string::npos) {
      // On a mismatch the last star takes one more character and matching resumes behind it. For
      // "a*b" and "acbb" the star first takes "c"; the pattern then ends one character early, so
      // the star takes "cb" and the last b fits.
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

// Turns a template or plain path into the folders that exist now. A text with "<" goes through the
// template expansion; any other must be absolute, as a relative one would depend on the working
// directory. Failure gives an empty list.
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
  // Wildcards in the path start the walk even when the caller didn't ask for expansion.
  if (!expand && as_text.find_first_of("*?") == std::string::npos) {
    if (is_existing_folder(concrete)) return {concrete};
    return {};
  }
  std::vector<fs::path> bases;
  bool first = true;
  for (const auto& part : concrete) {
    const std::string name = part.string();
    if (first) {
      // The first part is the root of the path and starts the list, so that later parts are joined
      // to it.
      bases = {part};
      first = false;
      continue;
    }
    if (name.find_first_of("*?") == std::string::npos) {
      // Fixed parts are appended unchecked; the final filter removes the paths that don't exist.
      for (auto& b : bases) b /= part;
      continue;
    }
    std::vector<fs::path> next;
    for (const auto& b : bases) {
      std::error_code ec;
      for (fs::directory_iterator it(b, ec), end; !ec && it != end; it.increment(ec))
        if (is_existing_folder(it->path()) && matches_wildcard(name, it->path().filename().string()))
          next.push_back(it->path());
    }
    // Directory listings come in no fixed order, so sorting keeps the result stable between runs.
    std::sort(next.begin(), next.end());
    bases = std::move(next);
    if (bases.empty()) return {};
  }
  std::erase_if(bases, [](const fs::path& b) { return !is_existing_folder(b); });
  return bases;
}

// Makes candidates out of the profiles whose folders exist and pass inspection. The reason depends
// on origin: "consensus" with 3 confirmations reads "confirmed by 3 players", and with none but
// one distinct user "seen by 1 player". Without usable counts the default reason stays.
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
  // Duplicates are dropped here, so the earliest profile that leads to a folder decides its reason
  // and its restore flag.
  return save_file_extensions(std::move(out));
}

}  // namespace pq::emulators
