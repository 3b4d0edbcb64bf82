// Identification of a picked folder, the roots, forgetting and restoring,
// and the support summary.
#include <algorithm>
#include <system_error>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "emulators/emulators.hpp"
#include "emulators/walk.hpp"

PQ_JSON_DEFINE_CODEC(pq::emulators::EmulatorMatch);
PQ_JSON_DEFINE_CODEC(pq::emulators::EmulatorFolderIdentification);
PQ_JSON_DEFINE_CODEC(pq::emulators::EmulatorSupport);
PQ_BINDINGS_DEFINE_SHAPE(pq::emulators::EmulatorMatch);
PQ_BINDINGS_DEFINE_SHAPE(pq::emulators::EmulatorFolderIdentification);
PQ_BINDINGS_DEFINE_SHAPE(pq::emulators::EmulatorSupport);

namespace pq::emulators {

namespace fs = std::filesystem;

namespace {

// One folder level together with the entry names read from it, so the folder is listed once and
// each emulator is tested against the same listing.
struct IdentifyCandidate {
  fs::path folder;
  std::vector<std::string> names;
};

}  // namespace

// Tests the picked folder and up to two folders above it, so picking a subfolder still finds the
// installation around it. Each emulator yields at most one match, taken from its best level. A
// program or configuration file is strong evidence and gives "high"; a known subfolder or a
// telling folder name alone gives "low".
std::vector<EmulatorMatch> identify_folder(const fs::path& folder, const std::vector<Emulator>& emulators) {
  std::vector<IdentifyCandidate> candidates;
  fs::path at = folder;
  for (int i = 0; i < 3; ++i) {
    IdentifyCandidate c{at, {}};
    std::error_code ec;
    // A folder that can't be listed ends the loop with no names, yet it stays a candidate, because
    // the configuration and subfolder checks below probe the disk directly.
    for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (is_valid_utf8(name)) c.names.push_back(name);
    }
    candidates.push_back(std::move(c));
    // The level is stored before this test, so a filesystem root is examined too before the climb
    // ends. A relative path such as "games" has an empty parent and stops just below.
    if (!at.has_relative_path() || at.parent_path() == at) break;
    fs::path parent = at.parent_path();
    if (parent.empty()) break;
    at = parent;
  }
  std::vector<EmulatorMatch> matches;
  for (const auto& e : emulators) {
    std::optional<EmulatorMatch> kept;
    for (const auto& c : candidates) {
      std::vector<std::string> strong, weak;
      for (const auto& pattern : e.executables)
        for (const auto& name : c.names) {
          if (!matches_program_pattern(pattern, name)) continue;
          const fs::path entry = c.folder / name;
          // A matching name must be a regular entry of the right kind: a folder counts only when
          // it ends in .app, since macOS bundles are folders.
          if (is_existing_file(entry) || (to_lower_ascii(name).ends_with(".app") && is_existing_folder(entry)))
            add_once(strong, "Found " + name);
        }
      for (const auto& config : e.config_files)
        for (const char* sub : {"", "Config", "config", "inis", "portable"}) {
          const fs::path place = *sub ? c.folder / sub / config : c.folder / config;
          if (is_existing_file(place)) {
            add_once(strong, "Found " + config);
            // One configuration file gives at most one piece of evidence, from the first place
            // that has it, so copies in several subfolders don't raise the count.
            break;
          }
        }
      for (const auto& rule : e.folders) {
        const std::string fixed = fixed_part(rule.relative);
        // A rule without a fixed part would test the candidate folder itself, which proves nothing
        // about the emulator.
        if (fixed.empty()) continue;
        if (is_existing_folder(c.folder / fixed)) add_once(weak, "Found a " + fixed + " folder");
      }
      const std::string own = c.folder.has_relative_path() ? c.folder.filename().string() : std::string();
      if (!own.empty() && is_valid_utf8(own)) {
        const std::string name = alnum_lower(own);
        const std::string slug = alnum_lower(e.slug);
        const std::string label = alnum_lower(e.label);
        // The empty checks matter because an empty string is found in any name. With the slug
        // "pcsx2", a folder called "PCSX2 1.7" is reduced to "pcsx217" and matches.
        if ((!slug.empty() && name.find(slug) != std::string::npos) ||
            (!label.empty() && name.find(label) != std::string::npos))
          weak.push_back("The folder is named " + own);
      }
      if (strong.empty() && weak.empty()) continue;
      EmulatorMatch m{e.slug, e.label, strong.empty() ? "low" : "high", strong, path_text(c.folder)};
      m.evidence.insert(m.evidence.end(), weak.begin(), weak.end());
      if (!kept) {
        // A later level, which is a folder higher up, must be strictly better to replace the kept
        // one: one "high" item beats three "low" ones, and on equal confidence more evidence wins.
        // A tie keeps the folder nearest to the picked one.
        kept = std::move(m);
      } else if ((m.confidence == "high" && kept->confidence == "low") ||
                 (m.confidence == kept->confidence && m.evidence.size() > kept->evidence.size())) {
        kept = std::move(m);
      }
    }
    if (kept) matches.push_back(std::move(*kept));
  }
  // The stable sort leaves emulators with equal confidence and evidence in catalogue order.
  std::stable_sort(matches.begin(), matches.end(), [](const EmulatorMatch& a, const EmulatorMatch& b) {
    if (a.confidence != b.confidence) return a.confidence == "high";
    return a.evidence.size() > b.evidence.size();
  });
  return matches;
}

// Registering the same slug and path again stores nothing new and still succeeds. The label plays
// no part in that comparison, so a repeat with another label leaves the stored entry as it is.
Result<EmulatorRoot> register_emulator_root(const EmulatorHost& host, std::string_view slug, const fs::path& folder,
                                            std::optional<std::string> label) {
  EmulatorRoot root{std::string(slug), path_text(folder), std::move(label)};
  bool stored = false;
  auto saved = update_emulator_roots(host.files, [&](std::vector<EmulatorRoot>& roots) {
    const bool there = std::any_of(roots.begin(), roots.end(),
                                   [&](const EmulatorRoot& r) { return r.slug == root.slug && r.path == root.path; });
    if (there) return false;
    roots.push_back(root);
    stored = true;
    return true;
  });
  if (!saved.ok()) return err(saved.error());
  // A cached location that is still valid would end the search before the new root is looked at.
  if (stored) invalidate_emulator_cache(host.files, slug);
  // Runs for a known root as well: a slug left in the forgotten list would stay hidden from the
  // support summary and the scan context.
  if (auto restored = restore_forgotten_emulator(host, slug); !restored.ok()) return err(restored.error());
  return root;
}

Status unregister_emulator_root(const EmulatorHost& host, std::string_view slug, std::string_view path) {
  bool removed = false;
  auto st = update_emulator_roots(host.files, [&](std::vector<EmulatorRoot>& roots) {
    removed = std::erase_if(roots, [&](const EmulatorRoot& r) { return r.slug == slug && r.path == path; }) > 0;
    // The cached program may lie under the removed root and still exist on disk, so the cache's
    // own validity check would not drop it.
    if (removed) invalidate_emulator_cache(host.files, slug);
    return removed;
  });
  return st;
}

// Accepts only slugs from the catalogue and may register a folder above the picked one. Picking
// /opt/emu/inis, where a known configuration file lies, registers /opt/emu if the program is
// there: that level has two strong items, the picked one has one. Without a match the picked
// folder is taken as it is.
Result<EmulatorRoot> add_catalogued_root(const EmulatorHost& host, std::string_view slug, const fs::path& folder) {
  const auto catalogue = emulator_catalog(host.files);
  const auto at = std::find_if(catalogue.begin(), catalogue.end(), [&](const Emulator& e) { return e.slug == slug; });
  if (at == catalogue.end()) return err("Pylora does not know an emulator called " + std::string(slug) + ".");
  const auto matches = identify_folder(folder, {*at});
  const fs::path root = matches.empty() ? folder : fs::path(matches.front().root);
  return register_emulator_root(host, slug, root, std::nullopt);
}

// Keeps ASCII letters and digits in lower case and turns each run of other bytes between them into
// one dash: "My Emu  (v2)!" gives "my-emu-v2". A label without such characters gives an empty
// slug, which callers must reject.
std::string custom_slug_of(std::string_view label) {
  std::string slug;
  bool gap = false;
  for (char raw : label) {
    char c = raw;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // The dash is written only when another kept character follows, so none appears at the start
      // or the end.
      if (gap && !slug.empty()) slug += '-';
      slug += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  // The cut can fall right behind a dash, which is why trailing dashes are removed afterwards.
  if (slug.size() > 64) slug.resize(64);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

Result<EmulatorRoot> add_custom_root(const EmulatorHost& host, std::string_view label, const fs::path& folder) {
  const std::string slug = custom_slug_of(label);
  if (slug.empty()) return err("Give this emulator a name.");
  // A name that reduces to a built-in slug is registered as that emulator, without a label of its
  // own, so no custom entry shadows the built-in one.
  if (builtin_emulator(slug)) return add_catalogued_root(host, slug, folder);
  return register_emulator_root(host, slug, folder, std::string(trim_white_space(label)));
}

// Gathers the roots, ROM folders and chosen program of the slug into one entry, records it, and
// only then removes the originals. A removal that fails halfway thus leaves an entry for
// restore_forgotten_emulator, which adds back only what is absent.
Status forget_emulator_settings(const EmulatorHost& host, std::string_view slug) {
  ForgottenEmulator entry;
  entry.slug = std::string(slug);
  for (const auto& r : load_emulator_roots(host.files))
    if (r.slug == slug) entry.roots.push_back(r);
  for (const auto& f : load_rom_folders(host.files))
    if (f.slug && *f.slug == slug) entry.rom_folders.push_back(f.path);
  for (const auto& x : load_emulator_executables(host.files))
    if (x.slug == slug) {
      entry.executable = x.path;
      break;
    }
  // Fallback for a slug that the catalogue doesn't list; a catalogue label replaces it below.
  entry.label = label_from_slug(slug);
  for (const auto& e : emulator_catalog(host.files))
    if (e.slug == slug) {
      entry.label = e.label;
      break;
    }
  auto recorded = update_forgotten_emulators(host.files, [&](std::vector<ForgottenEmulator>& list) {
    if (std::any_of(list.begin(), list.end(), [&](const ForgottenEmulator& f) { return f.slug == slug; })) return false;
    list.push_back(entry);
    return true;
  });
  if (!recorded.ok()) return recorded;
  if (!entry.roots.empty()) {
    auto st = update_emulator_roots(host.files, [&](std::vector<EmulatorRoot>& roots) {
      return std::erase_if(roots, [&](const EmulatorRoot& r) { return r.slug == slug; }) > 0;
    });
    if (!st.ok()) return st;
  }
  const std::optional<std::string> own(std::string{slug});
  for (const auto& path : entry.rom_folders)
    if (auto st = remove_rom_folder_entry(host.files, own, path); !st.ok()) return st;
  return remove_emulator_executable(host.files, slug);
}

// The forgotten entry's settings go back first and the entry goes last, so a
// failed write leaves them in the forgotten list rather than nowhere.
Status restore_forgotten_emulator(const EmulatorHost& host, std::string_view slug) {
  const auto forgotten = load_forgotten_emulators(host.files);
  const auto at =
      std::find_if(forgotten.begin(), forgotten.end(), [&](const ForgottenEmulator& f) { return f.slug == slug; });
  // Nothing to restore counts as success, which lets register_emulator_root call this for any
  // slug.
  if (at == forgotten.end()) return Status{};
  const ForgottenEmulator entry = *at;
  if (!entry.roots.empty()) {
    auto st = update_emulator_roots(host.files, [&](std::vector<EmulatorRoot>& roots) {
      bool changed = false;
      for (const auto& r : entry.roots) {
        // Some roots may already be back, from an earlier attempt that failed later on or from the
        // registration that led here, so only absent pairs are added.
        const bool there = std::any_of(roots.begin(), roots.end(),
                                       [&](const EmulatorRoot& x) { return x.slug == r.slug && x.path == r.path; });
        if (!there) {
          roots.push_back(r);
          changed = true;
        }
      }
      return changed;
    });
    if (!st.ok()) return st;
    invalidate_emulator_cache(host.files, slug);
  }
  for (const auto& path : entry.rom_folders)
    if (auto added = add_rom_folder_entry(host.files, std::string(slug), path); !added.ok()) return err(added.error());
  if (entry.executable) {
    const auto chosen = load_emulator_executables(host.files);
    const bool has =
        std::any_of(chosen.begin(), chosen.end(), [&](const EmulatorExecutable& x) { return x.slug == slug; });
    // A program chosen since the emulator was forgotten wins over the remembered one.
    if (!has)
      if (auto set = set_emulator_executable(host.files, slug, *entry.executable); !set.ok()) return err(set.error());
  }
  return update_forgotten_emulators(host.files, [&](std::vector<ForgottenEmulator>& list) {
    return std::erase_if(list, [&](const ForgottenEmulator& f) { return f.slug == slug; }) > 0;
  });
}

// Reports the emulators in catalogue order without the forgotten ones. The stored lists are loaded
// once up front and filtered per emulator.
std::vector<EmulatorSupport> list_emulator_support(const EmulatorHost& host) {
  std::vector<std::string> forgotten;
  for (const auto& f : load_forgotten_emulators(host.files)) forgotten.push_back(f.slug);
  const auto roots = load_emulator_roots(host.files);
  const auto folders = load_rom_folders(host.files);
  const auto chosen = load_emulator_executables(host.files);
  std::vector<EmulatorSupport> out;
  for (const auto& e : emulator_catalog(host.files)) {
    if (std::find(forgotten.begin(), forgotten.end(), e.slug) != forgotten.end()) continue;
    EmulatorSupport s{e.slug, e.label, e.builtin, e.systems, {}, {}, std::nullopt, !e.launch_args.empty()};
    std::vector<fs::path> root_paths;
    for (const auto& r : roots)
      if (r.slug == e.slug) {
        s.roots.push_back(r.path);
        root_paths.emplace_back(r.path);
      }
    for (const auto& f : folders)
      if (f.slug && *f.slug == e.slug) s.rom_folders.push_back(f.path);
    // The search needs the shared state's cache; without it the executable field stays unset.
    if (host.files.state)
      if (auto found = find_emulator_executable(host.files.state->executables(), host.places, e, root_paths, chosen)) {
        // A Flatpak app has no file path to show, so its start command stands in for one.
        if (const auto* file = std::get_if<fs::path>(&*found))
          s.executable = path_text(*file);
        else
          s.executable = "flatpak run " + std::get<FlatpakApp>(*found).id;
      }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace pq::emulators
