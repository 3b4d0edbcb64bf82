// The ROM scan: the emulator roots and the user's ROM folders are walked for
// ROM files; the files of one game are grouped, and each group completes the
// detected game of its name or becomes a game of its own. In four steps:
// collect the folders, walk them, group the hits, emit the games.
#include <algorithm>
#include <map>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "core/white_space.hpp"
#include "emulators/classify.hpp"
#include "emulators/emulators.hpp"
#include "emulators/walk.hpp"
#include "game_folders/save_evidence.hpp"

namespace pq::emulators {

namespace fs = std::filesystem;
using records::LibrarySource;

namespace {

constexpr std::pair<std::string_view, std::string_view> kRomSystems[] = {{"nds", "Nintendo DS"},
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

std::optional<std::string> system_of_extension(std::string_view ext) {
  for (const auto& [e, s] : kRomSystems)
    if (e == ext) return std::string(s);
  return std::nullopt;
}

// A folder to walk, with the emulator it belongs to when it has one.
struct ScanFolder {
  std::optional<std::string> slug;
  fs::path path;
};

// One ROM file the walk accepted.
struct RomHit {
  fs::path path;
  std::string stem;
  std::string extension;
  std::string emulator;
  std::optional<std::string> system;
};

// The program found for each emulator asked about, "not found" included.
using ProgramMemo = std::vector<std::pair<std::string, std::optional<ExecutableLocation>>>;

std::optional<ExecutableLocation> resolve_program(ProgramMemo& memo, const ScanContext& c, const Emulator& e) {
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

const Emulator* in_catalogue(const ScanContext& c, std::string_view slug) {
  for (const auto& e : c.catalogue)
    if (e.slug == slug) return &e;
  return nullptr;
}

// The text of a name or path, as utf8_lossy gives it, without the copy by
// sequence when the text is valid UTF-8 (names nearly always are).
std::string lossy_text(std::string_view text) { return is_valid_utf8(text) ? std::string(text) : utf8_lossy(text); }

std::string emulator_stem_key(std::string_view emulator, std::string_view text) {
  return std::string(emulator) + '\n' + to_lower_ascii(text);
}

// ---- collect: the emulator roots, then the ROM folders, each once

std::vector<ScanFolder> collect_scan_folders(const ScanContext& c) {
  std::vector<ScanFolder> folders;
  auto add = [&](std::optional<std::string> slug, fs::path path) {
    for (const auto& f : folders)
      if (f.slug == slug && f.path.lexically_normal() == path.lexically_normal()) return;
    folders.push_back({std::move(slug), std::move(path)});
  };
  for (const auto& r : c.roots) add(r.slug, fs::path(r.path));
  for (const auto& f : c.rom_folders) add(f.slug, fs::path(f.path));
  return folders;
}

// ---- walk: each folder five levels down, each ROM file taken once

class RomWalk {
 public:
  explicit RomWalk(const ScanContext& c) : c_(c) {}

  void walk(const ScanFolder& folder) {
    if (!is_existing_folder(folder.path)) return;
    const bool cut = walk_below(folder.path, 5, is_skipped_rom_folder, [&](const fs::path& path, EntryKind kind) {
      if (kind == EntryKind::File) take(folder, path);
    });
    if (cut) cut_short_.push_back(folder.path);
  }

  std::vector<RomHit> hits() && { return std::move(hits_); }
  const std::vector<fs::path>& cut_short() const { return cut_short_; }

 private:
  // The emulator that runs a ROM of this extension found in this folder.
  std::optional<std::string> emulator_for(const ScanFolder& folder, const std::string& ext) {
    if (folder.slug) {
      if (const Emulator* e = in_catalogue(c_, *folder.slug))
        return contains_text(e->rom_extensions, ext) ? folder.slug : std::nullopt;
      return contains_text(all_rom_extensions(), ext) ? folder.slug : std::nullopt;
    }
    if (auto chosen = shared_choice_.find(ext); chosen != shared_choice_.end()) return chosen->second;
    const auto system = system_of_extension(ext);
    const Emulator* fallback = nullptr;
    for (const auto& e : c_.catalogue) {
      if (!contains_text(e.rom_extensions, ext)) continue;
      const bool rooted =
          std::any_of(c_.roots.begin(), c_.roots.end(), [&](const EmulatorRoot& r) { return r.slug == e.slug; });
      if (!rooted && !resolve_program(memo_, c_, e)) continue;
      if (system && contains_text(e.systems, *system)) {
        fallback = &e;
        break;
      }
      if (!fallback) fallback = &e;
    }
    std::optional<std::string> emulator;
    if (fallback) emulator = fallback->slug;
    // The choice depends on the extension alone (availability is remembered
    // for the walk), so it is made once per extension.
    shared_choice_.emplace(ext, emulator);
    return emulator;
  }

  void take(const ScanFolder& folder, const fs::path& path) {
    const std::string name = path.filename().string();
    const auto ext_view = file_extension(name);
    if (!ext_view) return;
    const std::string ext = to_lower_ascii(*ext_view);
    const std::string stem = lossy_text(std::string_view(name).substr(0, name.size() - ext_view->size() - 1));
    if (stem.empty()) return;
    const auto emulator = emulator_for(folder, ext);
    if (!emulator) return;
    if (!hit_paths_.insert(lossy_text(path.native())).second) return;
    std::optional<std::string> system;
    if (const Emulator* e = in_catalogue(c_, *emulator); e && e->systems.size() == 1)
      system = e->systems.front();
    else
      system = system_of_extension(ext);
    hits_.push_back({path, stem, ext, *emulator, system});
  }

  const ScanContext& c_;
  ProgramMemo memo_;
  std::map<std::string, std::optional<std::string>, std::less<>> shared_choice_;
  std::vector<RomHit> hits_;
  std::unordered_set<std::string> hit_paths_;
  std::vector<fs::path> cut_short_;
};

std::vector<RomHit> walk_rom_folders(const ScanContext& c, const std::vector<ScanFolder>& folders,
                                     std::vector<fs::path>& cut_short) {
  RomWalk walk(c);
  for (const auto& folder : folders) walk.walk(folder);
  cut_short = walk.cut_short();
  return std::move(walk).hits();
}

// ---- group: one hit per emulator and lower-cased stem, the best-ranked
// (the earliest extension of the emulator's list) kept

std::vector<RomHit> group_rom_hits(const ScanContext& c, std::vector<RomHit> hits) {
  auto rank = [&](const RomHit& h) {
    const Emulator* e = in_catalogue(c, h.emulator);
    if (!e) return std::size_t(-1);
    auto at = std::find(e->rom_extensions.begin(), e->rom_extensions.end(), h.extension);
    return at == e->rom_extensions.end() ? std::size_t(-1) : std::size_t(at - e->rom_extensions.begin());
  };
  std::vector<RomHit> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  for (auto& h : hits) {
    const std::string k = emulator_stem_key(h.emulator, h.stem);
    auto at = group_of.find(k);
    if (at == group_of.end()) {
      group_of.emplace(k, groups.size());
      groups.push_back(std::move(h));
    } else if (rank(h) < rank(groups[at->second])) {
      groups[at->second] = std::move(h);
    }
  }
  return groups;
}

// ---- emit: each group completes the detected game of its name, or is added

class RomGames {
 public:
  RomGames(std::vector<DetectedGame>& items, const ScanContext& c) : items_(items), c_(c) {
    for (std::size_t i = 0; i < items_.size(); ++i) index(items_[i], i);
  }

  void emit(const RomHit& h) {
    const Emulator& def = definition_of(h.emulator);
    const std::string rom_file = lossy_text(h.path.filename().native());
    const fs::path parent = h.path.parent_path();
    const auto launch = launch_of(def, h, parent);
    const auto save_folder = save_folder_beside(def, h, parent);
    // The stem's title, for the match and for the index of a new game.
    const std::string title = normalize_title(h.stem);
    if (auto matched = match(h, title)) {
      auto& g = items_[*matched];
      g.rom_file = rom_file;
      if (launch) g.launch = launch;
      if (!g.system) g.system = h.system;
      if (save_folder &&
          std::none_of(g.candidates.begin(), g.candidates.end(), [&](const auto& x) { return x.path == *save_folder; }))
        if (auto cand = beside_rom(*save_folder)) g.candidates.push_back(*cand);
      return;
    }
    DetectedGame g;
    g.external_id = emulator_external_id(h.emulator, h.stem);
    if (ids_.contains(g.external_id)) return;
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
    items_.push_back(std::move(g));
    index(items_.back(), items_.size() - 1, &title);
  }

 private:
  // `title` is the file prefix's title when the caller has it already.
  void index(const DetectedGame& g, std::size_t pos, const std::string* title = nullptr) {
    ids_.insert(g.external_id);
    if (!g.emulator_kind || !g.file_prefix) return;
    by_prefix_.emplace(emulator_stem_key(*g.emulator_kind, *g.file_prefix), pos);
    const std::string t = title ? *title : normalize_title(*g.file_prefix);
    if (!t.empty()) by_title_.emplace(*g.emulator_kind + '\n' + t, pos);
  }

  std::optional<std::size_t> match(const RomHit& h, const std::string& title) const {
    if (auto it = by_prefix_.find(emulator_stem_key(h.emulator, h.stem)); it != by_prefix_.end()) return it->second;
    if (!title.empty())
      if (auto it = by_title_.find(h.emulator + '\n' + title); it != by_title_.end()) return it->second;
    return std::nullopt;
  }

  // The catalogue's definition, or one made once per scan for a slug outside
  // it.
  const Emulator& definition_of(const std::string& slug) {
    if (const Emulator* known = in_catalogue(c_, slug)) return *known;
    auto at = customs_.find(slug);
    if (at == customs_.end()) at = customs_.emplace(slug, custom_emulator(slug, slug)).first;
    return at->second;
  }

  std::optional<records::LaunchSpec> launch_of(const Emulator& def, const RomHit& h, const fs::path& parent) {
    if (def.launch_args.empty()) return std::nullopt;
    auto program = resolve_program(launch_memo_, c_, def);
    if (!program) return std::nullopt;
    auto args = expand_launch_args(def.launch_args, lossy_text(h.path.native()), lossy_text(parent.native()), h.stem);
    if (const auto* file = std::get_if<fs::path>(&*program))
      return records::LaunchSpec{records::LaunchKind::Exe, lossy_text(file->native()), std::move(args)};
    std::vector<std::string> full{"run", std::get<FlatpakApp>(*program).id};
    full.insert(full.end(), args.begin(), args.end());
    return records::LaunchSpec{records::LaunchKind::Exe, "flatpak", std::move(full)};
  }

  // The ROM's folder when a file of the ROM's stem there is a save or a state
  // of its emulator; each folder is listed once.
  std::optional<fs::path> save_folder_beside(const Emulator& def, const RomHit& h, const fs::path& parent) {
    if (parent.empty()) return std::nullopt;
    auto at = listings_.find(parent.native());
    if (at == listings_.end()) {
      std::unordered_map<std::string, std::vector<std::string>> listed;
      each_file_name(parent, false, [&](const std::string& n) {
        if (auto e = file_extension(n))
          listed[to_lower_ascii(n.substr(0, n.size() - e->size() - 1))].push_back(to_lower_ascii(*e));
      });
      at = listings_.emplace(parent.native(), std::move(listed)).first;
    }
    const auto same = at->second.find(to_lower_ascii(h.stem));
    if (same == at->second.end()) return std::nullopt;
    const auto& saves = save_patterns_of(def);
    const auto& states = state_patterns_of(def);
    for (const auto& e : same->second) {
      if (contains_text(def.rom_extensions, e)) continue;
      if (matches_any_pattern(saves, e) || matches_any_pattern(states, e)) return parent;
    }
    return std::nullopt;
  }

  const std::optional<records::SavePathCandidate>& beside_rom(const fs::path& folder) {
    auto at = inspected_.find(folder.native());
    if (at == inspected_.end())
      at = inspected_.emplace(folder.native(), game_folders::inspect_save_folder(folder, "save next to the ROM")).first;
    return at->second;
  }

  std::vector<DetectedGame>& items_;
  const ScanContext& c_;
  std::unordered_set<std::string> ids_;
  std::unordered_map<std::string, std::size_t> by_prefix_, by_title_;
  ProgramMemo launch_memo_;
  std::map<std::string, Emulator, std::less<>> customs_;
  // By the folder's path as the system names it (the same path gives the same
  // text, as the paths of one folder's files share their parent's text).
  std::unordered_map<std::string, std::optional<records::SavePathCandidate>> inspected_;
  // Lower-cased stem to the lower-cased extensions of the files of that stem.
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::string>>> listings_;
};

}  // namespace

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

std::vector<fs::path> scan_rom_folders(std::vector<DetectedGame>& items, const ScanContext& c) {
  const auto folders = collect_scan_folders(c);
  std::vector<fs::path> cut_short;
  const auto groups = group_rom_hits(c, walk_rom_folders(c, folders, cut_short));
  RomGames games(items, c);
  for (const auto& h : groups) games.emit(h);
  return cut_short;
}

}  // namespace pq::emulators
