// The emulator save detection and the ROM scan.
#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "core/white_space.hpp"
#include "emulators/classify.hpp"
#include "emulators/emulators.hpp"
#include "game_folders/path_keys.hpp"
#include "game_folders/save_evidence.hpp"

namespace pq::emulators {

namespace fs = std::filesystem;
using records::LibrarySource;

std::string emulator_external_id(std::string_view slug, std::string_view key) {
  return sha256_hex(std::string(slug) + "/" + std::string(key));
}

namespace {

using Folders_d = std::vector<fs::path>;
constexpr std::size_t kWalkLimit = 20'000;

bool contains_text_d(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}
bool any_of_patterns_d(const std::vector<std::string>& patterns, std::string_view ext) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return game_folders::matches_name_pattern(p, ext); });
}

void add_folder_d(Folders_d& list, const fs::path& f) {
  if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
}

Folders_d profile_folders_d(const ScanContext& c, std::string_view slug, std::string_view kind) {
  Folders_d out;
  for (const auto& p : c.save_profiles) {
    if (p.os != "windows" || !p.emulator_slug || *p.emulator_slug != slug || p.kind != kind) continue;
    for (auto& f : resolve_save_folders(c.templates, p.path_template, p.is_glob)) add_folder_d(out, f);
  }
  return out;
}

std::optional<std::string> only_system_d(const Emulator& e) {
  if (e.systems.size() == 1) return e.systems.front();
  return std::nullopt;
}

DetectedGame entry_d(const Emulator& e, std::string_view data_key, std::string emulator_key, std::string title,
                     std::optional<std::string> system, std::optional<std::string> game_key, const Folders_d& saves,
                     const Folders_d& states) {
  DetectedGame g;
  g.source = LibrarySource::Emulator;
  g.external_id = emulator_external_id(e.slug, data_key);
  g.title = std::move(title);
  g.emulator_kind = e.slug;
  g.emulator_key = std::move(emulator_key);
  g.system = std::move(system);
  g.rom_file = game_key;
  g.file_prefix = game_key;
  if (!saves.empty())
    g.install_path = saves.front();
  else if (!states.empty())
    g.install_path = states.front();
  for (const auto& f : saves)
    if (auto c = game_folders::inspect_save_folder(f, "emulator battery saves")) g.candidates.push_back(std::move(*c));
  for (const auto& f : states) {
    if (std::find(saves.begin(), saves.end(), f) != saves.end()) continue;
    if (auto c = game_folders::inspect_save_folder(f, "emulator save states")) g.candidates.push_back(std::move(*c));
  }
  return g;
}

template <class F>
void each_file_d(const fs::path& folder, F f) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    const std::string name = it->path().filename().string();
    if (is_valid_utf8(name)) f(name);
  }
}

// The first `n` characters (code points) of a UTF-8 text.
std::string first_characters_d(const std::string& text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < n && at < text.size(); ++taken) {
    char32_t c = 0;
    const std::size_t len = detail::utf8_sequence_at(text, at, c);
    at += len == 0 ? 1 : len;
  }
  return text.substr(0, at);
}

bool folder_has_extension_d(const fs::path& folder, std::string_view ext) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto e = file_extension(name);
    if (e && e->size() == 3 && equals_ignore_ascii_case(*e, ext)) return true;
  }
  return false;
}

void detect_one_d(const Emulator& e, const ScanContext& c, std::vector<DetectedGame>& out) {
  const auto& common_saves = default_emulator_save_extensions().saves;
  const auto& common_states = default_emulator_save_extensions().states;
  if (e.segmentation == Segmentation::Shared) {
    for (auto [kind, label] : {std::pair{"save", "save data"}, std::pair{"state", "save states"}}) {
      const auto folders = profile_folders_d(c, e.slug, kind);
      if (folders.empty()) continue;
      const std::string key = std::string("shared/") + kind;
      const bool save = std::string_view(kind) == "save";
      out.push_back(entry_d(e, key, e.slug + "/" + key, e.label + " · " + label, only_system_d(e), std::nullopt,
                            save ? folders : Folders_d{}, save ? Folders_d{} : folders));
    }
    return;
  }
  if (e.slug == "pcsx2") {
    std::map<std::string, Folders_d> keys;
    for (const auto& f : profile_folders_d(c, e.slug, "state"))
      each_file_d(f, [&](const std::string& name) {
        if (!classify_save_file(common_saves, common_states, name)) return;
        std::string key = name;
        if (auto first = key.find('_'); first != std::string::npos)
          if (auto second = key.find('_', first + 1); second != std::string::npos) key.resize(second);
        key = key.substr(0, key.find('.'));
        if (!key.empty()) add_folder_d(keys[key], f);
      });
    for (const auto& [key, folders] : keys)
      out.push_back(entry_d(e, key, "ps2/" + key, label_from_slug(key), "PlayStation 2", key, {}, folders));
    if (auto saves = profile_folders_d(c, e.slug, "save"); !saves.empty())
      out.push_back(
          entry_d(e, "memcard", "ps2/memcard", "PCSX2 · memory cards", "PlayStation 2", std::nullopt, saves, {}));
    return;
  }
  if (e.slug == "dolphin") {
    std::map<std::string, Folders_d> ids;
    for (const auto& f : profile_folders_d(c, e.slug, "state"))
      each_file_d(f, [&](const std::string& name) {
        if (!classify_save_file(common_saves, common_states, name)) return;
        const std::string id = name.substr(0, name.find('.'));
        if (!id.empty()) add_folder_d(ids[id], f);
      });
    for (const auto& [id, folders] : ids) {
      const bool gc = std::string_view("HRSW").find(id.front()) == std::string_view::npos;
      out.push_back(entry_d(e, id, std::string(gc ? "gamecube/" : "wii/") + id, label_from_slug(id),
                            gc ? "GameCube" : "Wii", id, {}, folders));
    }
    for (const auto& f : profile_folders_d(c, e.slug, "save")) {
      const std::string own = f.filename().string();
      const std::string parent = f.parent_path().filename().string();
      if (!is_valid_utf8(own) || !is_valid_utf8(parent)) continue;
      if (equals_ignore_ascii_case(own, "title") && equals_ignore_ascii_case(parent, "wii")) {
        out.push_back(entry_d(e, "wii/saves", "wii/saves", "Dolphin · Wii save data", "Wii", std::nullopt, {f}, {}));
        continue;
      }
      bool qualifies = folder_has_extension_d(f, "raw");
      if (!qualifies) {
        std::error_code ec;
        for (fs::directory_iterator it(f, ec), end; !qualifies && !ec && it != end; it.increment(ec)) {
          const std::string sub = it->path().filename().string();
          std::error_code e2;
          qualifies = (equals_ignore_ascii_case(sub, "card a") || equals_ignore_ascii_case(sub, "card b")) &&
                      it->is_directory(e2) && folder_has_extension_d(it->path(), "gci");
        }
      }
      if (!qualifies) continue;
      const bool gc = parent == "GC";
      out.push_back(
          entry_d(e, "memcard/" + parent + "/" + own, std::string(gc ? "gamecube" : "wii") + "/memcard/" + own,
                  "Dolphin · " + parent + " " + own + " memory card", gc ? "GameCube" : "Wii", std::nullopt, {f}, {}));
    }
    return;
  }
  if (e.slug == "ppsspp") {
    std::map<std::string, Folders_d> saves, states;
    auto group = [](const Folders_d& folders, bool folders_only, std::map<std::string, Folders_d>& into) {
      for (const auto& f : folders) {
        std::error_code ec;
        for (fs::directory_iterator it(f, ec), end; !ec && it != end; it.increment(ec)) {
          const std::string name = it->path().filename().string();
          if (!is_valid_utf8(name)) continue;
          std::error_code e2;
          if (folders_only && !it->is_directory(e2)) continue;
          add_folder_d(into[first_characters_d(name, 9)], f);
        }
      }
    };
    group(profile_folders_d(c, e.slug, "save"), true, saves);
    group(profile_folders_d(c, e.slug, "state"), false, states);
    std::set<std::string> ids;
    for (auto& [k, v] : saves) ids.insert(k);
    for (auto& [k, v] : states) ids.insert(k);
    for (const auto& id : ids)
      out.push_back(entry_d(e, id, "psp/" + id, label_from_slug(id), "PSP", id,
                            saves.count(id) ? saves[id] : Folders_d{}, states.count(id) ? states[id] : Folders_d{}));
    return;
  }
  if (e.segmentation != Segmentation::ByStem) return;
  const auto all_saves = profile_folders_d(c, e.slug, "save");
  const auto all_states = profile_folders_d(c, e.slug, "state");
  std::map<std::string, Folders_d> saves, states;
  for (const auto& f : all_saves)
    each_file_d(f, [&](const std::string& name) {
      if (auto stem = save_file_stem(e, name)) add_folder_d(saves[*stem], f);
    });
  for (const auto& f : all_states)
    each_file_d(f, [&](const std::string& name) {
      if (auto stem = save_file_stem(e, name)) add_folder_d(states[*stem], f);
    });
  std::set<std::string> stems;
  for (auto& [k, v] : saves) stems.insert(k);
  for (auto& [k, v] : states) stems.insert(k);
  for (const auto& stem : stems)
    out.push_back(entry_d(e, stem, e.slug + "/rom/" + stem, label_from_slug(stem), only_system_d(e), stem,
                          saves.count(stem) ? saves[stem] : all_saves, states.count(stem) ? states[stem] : all_states));
}

}  // namespace

std::vector<DetectedGame> detect_emulator_games(const ScanContext& context) {
  std::vector<DetectedGame> out;
  for (const auto& e : context.catalogue) detect_one_d(e, context, out);
  scan_rom_folders(out, context);
  return out;
}

// ---- the ROM scan

namespace {

constexpr std::pair<std::string_view, std::string_view> kRomSystems_d[] = {{"nds", "Nintendo DS"},
                                                                           {"dsi", "Nintendo DS"},
                                                                           {"srl", "Nintendo DS"},
                                                                           {"ids", "Nintendo DS"},
                                                                           {"gba", "Game Boy Advance"},
                                                                           {"agb", "Game Boy Advance"},
                                                                           {"gb", "Game Boy"},
                                                                           {"sgb", "Game Boy"},
                                                                           {"gbc", "Game Boy Color"},
                                                                           {"sfc", "SNES"},
                                                                           {"smc", "SNES"},
                                                                           {"fig", "SNES"},
                                                                           {"swc", "SNES"},
                                                                           {"bs", "SNES"},
                                                                           {"nes", "NES"},
                                                                           {"fds", "NES"},
                                                                           {"unf", "NES"},
                                                                           {"unif", "NES"},
                                                                           {"nsf", "NES"},
                                                                           {"n64", "Nintendo 64"},
                                                                           {"z64", "Nintendo 64"},
                                                                           {"v64", "Nintendo 64"},
                                                                           {"ndd", "Nintendo 64"},
                                                                           {"gcm", "GameCube"},
                                                                           {"gcz", "GameCube"},
                                                                           {"rvz", "GameCube"},
                                                                           {"wbfs", "Wii"},
                                                                           {"wia", "Wii"},
                                                                           {"wad", "Wii"},
                                                                           {"wud", "Wii U"},
                                                                           {"wux", "Wii U"},
                                                                           {"wua", "Wii U"},
                                                                           {"rpx", "Wii U"},
                                                                           {"nsp", "Nintendo Switch"},
                                                                           {"xci", "Nintendo Switch"},
                                                                           {"nca", "Nintendo Switch"},
                                                                           {"nro", "Nintendo Switch"},
                                                                           {"nso", "Nintendo Switch"},
                                                                           {"3ds", "Nintendo 3DS"},
                                                                           {"cci", "Nintendo 3DS"},
                                                                           {"cxi", "Nintendo 3DS"},
                                                                           {"cia", "Nintendo 3DS"},
                                                                           {"3dsx", "Nintendo 3DS"},
                                                                           {"vpk", "PS Vita"},
                                                                           {"gdi", "Dreamcast"},
                                                                           {"cdi", "Dreamcast"},
                                                                           {"xex", "Xbox 360"},
                                                                           {"xiso", "Xbox"},
                                                                           {"md", "Mega Drive"},
                                                                           {"gen", "Mega Drive"},
                                                                           {"smd", "Mega Drive"},
                                                                           {"32x", "Mega Drive"},
                                                                           {"sms", "Master System"},
                                                                           {"gg", "Game Gear"},
                                                                           {"ws", "WonderSwan"},
                                                                           {"wsc", "WonderSwan"},
                                                                           {"pce", "PC Engine"},
                                                                           {"a26", "Atari 2600"},
                                                                           {"a78", "Atari 7800"},
                                                                           {"lnx", "Atari Lynx"},
                                                                           {"ngp", "Neo Geo Pocket"},
                                                                           {"ngc", "Neo Geo Pocket"},
                                                                           {"vb", "Virtual Boy"}};

std::optional<std::string> system_of_extension_d(std::string_view ext) {
  for (const auto& [e, s] : kRomSystems_d)
    if (e == ext) return std::string(s);
  return std::nullopt;
}

struct RomHit_d {
  fs::path path;
  std::string stem;
  std::string extension;
  std::string emulator;
  std::optional<std::string> system;
};

using Memo_d = std::vector<std::pair<std::string, std::optional<ExecutableLocation>>>;

std::optional<ExecutableLocation> resolve_program_d(Memo_d& memo, const ScanContext& c, const Emulator& e) {
  for (const auto& [slug, found] : memo)
    if (slug == e.slug) return found;
  std::vector<fs::path> roots;
  for (const auto& r : c.roots)
    if (r.slug == e.slug) roots.emplace_back(r.path);
  std::optional<ExecutableLocation> found;
  if (c.state) found = find_emulator_executable(c.state->executables(), c.places, e, roots, c.executables);
  memo.emplace_back(e.slug, found);
  return found;
}

const Emulator* in_catalogue_d(const ScanContext& c, std::string_view slug) {
  for (const auto& e : c.catalogue)
    if (e.slug == slug) return &e;
  return nullptr;
}

std::string lower_key_d(std::string_view emulator, std::string_view text) {
  return std::string(emulator) + '\n' + to_lower_ascii(text);
}

}  // namespace

bool is_skipped_rom_folder(std::string_view name) {
  static constexpr std::string_view kSkips[] = {"saves",    "states",  "savestates", "sstates",    "memcards",
                                                "battery",  "shaders", "cache",      "logs",       "screenshots",
                                                "textures", "system",  "bios",       "firmware",   "cheats",
                                                "database", "assets",  "cores",      "thumbnails", ".git"};
  for (auto n : kSkips)
    if (equals_ignore_ascii_case(n, name)) return true;
  return false;
}

std::string normalize_title(std::string_view text) {
  std::string kept;
  int depth = 0;
  for (char32_t c : decode_utf8(text)) {
    if (c == U'(' || c == U'[') {
      ++depth;
      continue;
    }
    if (c == U')' || c == U']') {
      if (depth > 0) --depth;
      continue;
    }
    if (depth > 0) continue;
    if (c == U'-' || c == U'.' || c == U'_') c = U' ';
    append_utf8(kept, c);
  }
  const std::string lower = to_lower_unicode(kept);
  std::string joined;
  std::size_t at = 0;
  while (at < lower.size()) {
    char32_t c = 0;
    std::size_t len = detail::utf8_sequence_at(lower, at, c);
    if (len == 0) len = 1;
    if (is_white_space(c)) {
      if (!joined.empty() && joined.back() != ' ') joined += ' ';
    } else {
      joined.append(lower, at, len);
    }
    at += len;
  }
  if (!joined.empty() && joined.back() == ' ') joined.pop_back();
  return joined;
}

std::vector<std::string> expand_launch_args(const std::vector<std::string>& templates, std::string_view rom,
                                            std::string_view rom_dir, std::string_view rom_stem) {
  auto replace_all = [](std::string text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    for (auto hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
      out.append(text, at, hit - at);
      out += to;
      at = hit + from.size();
    }
    out.append(text, at, std::string::npos);
    return out;
  };
  std::vector<std::string> out;
  for (const auto& t : templates)
    out.push_back(replace_all(replace_all(replace_all(t, "{rom_dir}", rom_dir), "{rom_stem}", rom_stem), "{rom}", rom));
  return out;
}

void scan_rom_folders(std::vector<DetectedGame>& items, const ScanContext& c) {
  struct ScanFolder {
    std::optional<std::string> slug;
    fs::path path;
  };
  std::vector<ScanFolder> folders;
  auto add = [&](std::optional<std::string> slug, fs::path path) {
    for (const auto& f : folders)
      if (f.slug == slug && f.path.lexically_normal() == path.lexically_normal()) return;
    folders.push_back({std::move(slug), std::move(path)});
  };
  for (const auto& r : c.roots) add(r.slug, fs::path(r.path));
  for (const auto& f : c.rom_folders) add(f.slug, fs::path(f.path));

  Memo_d walk_memo;
  std::map<std::string, std::optional<std::string>, std::less<>> shared_choice;
  std::vector<RomHit_d> hits;
  std::unordered_set<std::string> hit_paths;
  for (const auto& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder.path, ec)) continue;
    std::size_t count = 1;
    fs::recursive_directory_iterator it(folder.path, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (++count > kWalkLimit) break;
      // The entry's type as the listing gave it: no file is looked at twice.
      std::error_code e2;
      if (it->is_symlink(e2) || e2) continue;
      if (it->is_directory(e2)) {
        if (is_skipped_rom_folder(it->path().filename().string()) || it.depth() + 1 >= 5)
          it.disable_recursion_pending();
        continue;
      }
      if (e2 || !it->is_regular_file(e2)) continue;
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      const auto ext_view = file_extension(name);
      if (!ext_view) continue;
      const std::string ext = to_lower_ascii(*ext_view);
      const std::string stem = utf8_lossy(name.substr(0, name.size() - ext_view->size() - 1));
      if (stem.empty()) continue;
      std::optional<std::string> emulator;
      if (folder.slug) {
        if (const Emulator* e = in_catalogue_d(c, *folder.slug)) {
          if (contains_text_d(e->rom_extensions, ext)) emulator = *folder.slug;
        } else if (contains_text_d(all_rom_extensions(), ext)) {
          emulator = *folder.slug;
        }
      } else if (auto chosen = shared_choice.find(ext); chosen != shared_choice.end()) {
        emulator = chosen->second;
      } else {
        const auto system = system_of_extension_d(ext);
        const Emulator* fallback = nullptr;
        for (const auto& e : c.catalogue) {
          if (!contains_text_d(e.rom_extensions, ext)) continue;
          const bool rooted =
              std::any_of(c.roots.begin(), c.roots.end(), [&](const EmulatorRoot& r) { return r.slug == e.slug; });
          if (!rooted && !resolve_program_d(walk_memo, c, e)) continue;
          if (system && contains_text_d(e.systems, *system)) {
            fallback = &e;
            break;
          }
          if (!fallback) fallback = &e;
        }
        if (fallback) emulator = fallback->slug;
        // The choice depends on the extension alone (availability is
        // remembered for the walk), so it is made once per extension.
        shared_choice.emplace(ext, emulator);
      }
      if (!emulator) continue;
      const std::string key = path_text(path);
      if (!hit_paths.insert(key).second) continue;
      std::optional<std::string> system;
      if (const Emulator* e = in_catalogue_d(c, *emulator); e && e->systems.size() == 1)
        system = e->systems.front();
      else
        system = system_of_extension_d(ext);
      hits.push_back({path, stem, ext, *emulator, system});
    }
  }

  // Grouping: one hit per (emulator, lower-cased stem), the best-ranked kept.
  auto rank = [&](const RomHit_d& h) {
    const Emulator* e = in_catalogue_d(c, h.emulator);
    if (!e) return std::size_t(-1);
    auto at = std::find(e->rom_extensions.begin(), e->rom_extensions.end(), h.extension);
    return at == e->rom_extensions.end() ? std::size_t(-1) : std::size_t(at - e->rom_extensions.begin());
  };
  std::vector<RomHit_d> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  for (auto& h : hits) {
    const std::string k = lower_key_d(h.emulator, h.stem);
    auto at = group_of.find(k);
    if (at == group_of.end()) {
      group_of.emplace(k, groups.size());
      groups.push_back(std::move(h));
    } else if (rank(h) < rank(groups[at->second])) {
      groups[at->second] = std::move(h);
    }
  }

  std::unordered_set<std::string> ids;
  std::unordered_map<std::string, std::size_t> by_prefix, by_title;
  auto index = [&](const DetectedGame& g, std::size_t pos) {
    ids.insert(g.external_id);
    if (!g.emulator_kind || !g.file_prefix) return;
    by_prefix.emplace(lower_key_d(*g.emulator_kind, *g.file_prefix), pos);
    if (auto t = normalize_title(*g.file_prefix); !t.empty()) by_title.emplace(*g.emulator_kind + '\n' + t, pos);
  };
  for (std::size_t i = 0; i < items.size(); ++i) index(items[i], i);

  Memo_d launch_memo;
  // Built once per scan: the definitions of slugs outside the catalogue and
  // the candidate of each folder that holds saves beside its ROMs.
  std::map<std::string, Emulator, std::less<>> customs;
  std::map<fs::path, std::optional<records::SavePathCandidate>> inspected;
  auto beside_rom = [&](const fs::path& folder) -> const std::optional<records::SavePathCandidate>& {
    auto at = inspected.find(folder);
    if (at == inspected.end())
      at = inspected.emplace(folder, game_folders::inspect_save_folder(folder, "save next to the ROM")).first;
    return at->second;
  };
  // Each ROM folder listed once: lower-cased stem to the lower-cased
  // extensions of the files of that stem.
  std::map<fs::path, std::unordered_map<std::string, std::vector<std::string>>> listings;
  for (const auto& h : groups) {
    const std::string rom_file = path_text(h.path.filename());
    const Emulator* known = in_catalogue_d(c, h.emulator);
    auto context_at = customs.find(h.emulator);
    if (!known && context_at == customs.end())
      context_at = customs.emplace(h.emulator, custom_emulator(h.emulator, h.emulator)).first;
    const Emulator& def = known ? *known : context_at->second;
    std::optional<records::LaunchSpec> launch;
    const fs::path parent = h.path.parent_path();
    if (!def.launch_args.empty())
      if (auto program = resolve_program_d(launch_memo, c, def)) {
        auto args =
            expand_launch_args(def.launch_args, path_text(h.path), parent.empty() ? "" : path_text(parent), h.stem);
        if (const auto* file = std::get_if<fs::path>(&*program)) {
          launch = records::LaunchSpec{records::LaunchKind::Exe, path_text(*file), std::move(args)};
        } else {
          std::vector<std::string> full{"run", std::get<FlatpakApp>(*program).id};
          full.insert(full.end(), args.begin(), args.end());
          launch = records::LaunchSpec{records::LaunchKind::Exe, "flatpak", std::move(full)};
        }
      }
    std::optional<fs::path> save_folder;
    if (!parent.empty()) {
      auto at = listings.find(parent);
      if (at == listings.end()) {
        std::unordered_map<std::string, std::vector<std::string>> listed;
        std::error_code ec;
        for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
          std::error_code e2;
          if (!it->is_regular_file(e2)) continue;
          const std::string n = it->path().filename().string();
          auto e = file_extension(n);
          if (!e) continue;
          listed[to_lower_ascii(n.substr(0, n.size() - e->size() - 1))].push_back(to_lower_ascii(*e));
        }
        at = listings.emplace(parent, std::move(listed)).first;
      }
      const std::string lower_stem = to_lower_ascii(h.stem);
      const auto& saves = save_patterns_of(def);
      const auto& states = state_patterns_of(def);
      if (auto same = at->second.find(lower_stem); same != at->second.end())
        for (const auto& e : same->second) {
          if (contains_text_d(def.rom_extensions, e)) continue;
          if (any_of_patterns_d(saves, e) || any_of_patterns_d(states, e)) {
            save_folder = parent;
            break;
          }
        }
    }
    std::optional<std::size_t> matched;
    if (auto it = by_prefix.find(lower_key_d(h.emulator, h.stem)); it != by_prefix.end())
      matched = it->second;
    else if (auto t = normalize_title(h.stem); !t.empty())
      if (auto it2 = by_title.find(h.emulator + '\n' + t); it2 != by_title.end()) matched = it2->second;
    if (matched) {
      auto& g = items[*matched];
      g.rom_file = rom_file;
      if (launch) g.launch = launch;
      if (!g.system) g.system = h.system;
      if (save_folder &&
          std::none_of(g.candidates.begin(), g.candidates.end(), [&](const auto& x) { return x.path == *save_folder; }))
        if (auto cand = beside_rom(*save_folder)) g.candidates.push_back(*cand);
      continue;
    }
    DetectedGame g;
    g.external_id = emulator_external_id(h.emulator, h.stem);
    if (ids.contains(g.external_id)) continue;
    g.source = LibrarySource::Emulator;
    g.title = label_from_slug(h.stem);
    if (!parent.empty()) g.install_path = parent;
    g.launch = launch;
    g.emulator_kind = h.emulator;
    g.emulator_key = h.emulator + "/rom/" + h.stem;
    g.system = h.system;
    g.rom_file = rom_file;
    g.file_prefix = h.stem;
    if (save_folder)
      if (auto cand = beside_rom(*save_folder)) g.candidates.push_back(*cand);
    items.push_back(std::move(g));
    index(items.back(), items.size() - 1);
  }
}

}  // namespace pq::emulators
