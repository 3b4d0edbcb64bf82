// The emulator save detection: the games an emulator's save and state
// folders show, by the emulator's way of naming its files.
#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "emulators/classify.hpp"
#include "emulators/emulators.hpp"
#include "emulators/walk.hpp"
#include "game_folders/save_evidence.hpp"

namespace pq::emulators {

namespace fs = std::filesystem;
using records::LibrarySource;

std::string emulator_external_id(std::string_view slug, std::string_view key) {
  // The text "slug/key" hashed in its three parts, not joined first.
  Sha256 hash;
  hash.update(slug);
  hash.update(std::string_view("/"));
  hash.update(key);
  return hex_encode(hash.finish());
}

namespace {

using SaveFolders = std::vector<fs::path>;
using FoldersByKey = std::map<std::string, SaveFolders>;

SaveFolders profile_folders(const ScanContext& c, std::string_view slug, std::string_view kind) {
  SaveFolders out;
  for (const auto& p : c.save_profiles) {
    if (p.os != "windows" || !p.emulator_slug || *p.emulator_slug != slug || p.kind != kind) continue;
    for (auto& f : resolve_save_folders(c.templates, p.path_template, p.is_glob)) add_once(out, f);
  }
  return out;
}

std::optional<std::string> only_system(const Emulator& e) {
  if (e.systems.size() == 1) return e.systems.front();
  return std::nullopt;
}

// One detected game: its key within the emulator's data, its title and
// system, the ROM name its files start with, and its save and state folders.
struct GameOfFolders {
  std::string data_key;
  std::string emulator_key;
  std::string title;
  std::optional<std::string> system;
  std::optional<std::string> game_key;
  SaveFolders saves;
  SaveFolders states;
};

DetectedGame detected_game(const Emulator& e, GameOfFolders game) {
  DetectedGame g;
  g.source = LibrarySource::Emulator;
  g.external_id = emulator_external_id(e.slug, game.data_key);
  g.title = std::move(game.title);
  g.emulator_kind = e.slug;
  g.emulator_key = std::move(game.emulator_key);
  g.system = std::move(game.system);
  g.rom_file = game.game_key;
  g.file_prefix = game.game_key;
  if (!game.saves.empty())
    g.install_path = game.saves.front();
  else if (!game.states.empty())
    g.install_path = game.states.front();
  for (const auto& f : game.saves)
    if (auto c = game_folders::inspect_save_folder(f, "emulator battery saves")) g.candidates.push_back(std::move(*c));
  for (const auto& f : game.states) {
    if (std::find(game.saves.begin(), game.saves.end(), f) != game.saves.end()) continue;
    if (auto c = game_folders::inspect_save_folder(f, "emulator save states")) g.candidates.push_back(std::move(*c));
  }
  return g;
}

// The first `n` characters (code points) of a UTF-8 text.
std::string first_characters(const std::string& text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < n && at < text.size(); ++taken) {
    char32_t c = 0;
    const std::size_t len = detail::utf8_sequence_at(text, at, c);
    at += len == 0 ? 1 : len;
  }
  return text.substr(0, at);
}

bool folder_has_extension(const fs::path& folder, std::string_view ext) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto e = file_extension(name);
    if (e && e->size() == 3 && equals_ignore_ascii_case(*e, ext)) return true;
  }
  return false;
}

// The folders of `kind` grouped by the key `key_of` reads from the name of a
// save or state file in them; a file it gives no key to counts for none.
template <class KeyOf>
FoldersByKey folders_by_file_key(const ScanContext& c, const Emulator& e, std::string_view kind, KeyOf key_of) {
  const auto& common = default_emulator_save_extensions();
  FoldersByKey keys;
  for (const auto& f : profile_folders(c, e.slug, kind))
    each_file_name(f, true, [&](const std::string& name) {
      if (!classify_save_file(common.saves, common.states, name)) return;
      if (std::string key = key_of(name); !key.empty()) add_once(keys[key], f);
    });
  return keys;
}

// One game for the save data and one for the save states, of an emulator
// whose files belong to no one game.
void detect_shared(const Emulator& e, const ScanContext& c, std::vector<DetectedGame>& out) {
  for (auto [kind, label] : {std::pair{"save", "save data"}, std::pair{"state", "save states"}}) {
    auto folders = profile_folders(c, e.slug, kind);
    if (folders.empty()) continue;
    const std::string key = std::string("shared/") + kind;
    const bool save = std::string_view(kind) == "save";
    out.push_back(detected_game(e, {key, e.slug + "/" + key, e.label + " · " + label, only_system(e), std::nullopt,
                                    save ? folders : SaveFolders{}, save ? SaveFolders{} : std::move(folders)}));
  }
}

// PCSX2: a state's name begins with the game's serial and checksum
// ("SLUS-20312_1A2B3C4D"); the memory cards are one game.
void detect_pcsx2(const Emulator& e, const ScanContext& c, std::vector<DetectedGame>& out) {
  const auto keys = folders_by_file_key(c, e, "state", [](std::string key) {
    if (auto first = key.find('_'); first != std::string::npos)
      if (auto second = key.find('_', first + 1); second != std::string::npos) key.resize(second);
    return key.substr(0, key.find('.'));
  });
  for (const auto& [key, folders] : keys)
    out.push_back(detected_game(e, {key, "ps2/" + key, label_from_slug(key), "PlayStation 2", key, {}, folders}));
  if (auto saves = profile_folders(c, e.slug, "save"); !saves.empty())
    out.push_back(detected_game(
        e, {"memcard", "ps2/memcard", "PCSX2 · memory cards", "PlayStation 2", std::nullopt, std::move(saves), {}}));
}

// A Dolphin save folder that is a memory card: raw card files, or a "Card A"
// or "Card B" folder of GCI files.
bool is_dolphin_memory_card(const fs::path& folder) {
  if (folder_has_extension(folder, "raw")) return true;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string sub = it->path().filename().string();
    std::error_code e2;
    if ((equals_ignore_ascii_case(sub, "card a") || equals_ignore_ascii_case(sub, "card b")) && it->is_directory(e2) &&
        folder_has_extension(it->path(), "gci"))
      return true;
  }
  return false;
}

// Dolphin: a state's name is the game's id, a Wii id starting with H, R, S or
// W; the Wii's title folder is one game, and so is each memory card.
void detect_dolphin(const Emulator& e, const ScanContext& c, std::vector<DetectedGame>& out) {
  const auto ids =
      folders_by_file_key(c, e, "state", [](const std::string& name) { return name.substr(0, name.find('.')); });
  for (const auto& [id, folders] : ids) {
    const bool gc = std::string_view("HRSW").find(id.front()) == std::string_view::npos;
    out.push_back(detected_game(e, {id,
                                    std::string(gc ? "gamecube/" : "wii/") + id,
                                    label_from_slug(id),
                                    gc ? "GameCube" : "Wii",
                                    id,
                                    {},
                                    folders}));
  }
  for (const auto& f : profile_folders(c, e.slug, "save")) {
    const std::string own = f.filename().string();
    const std::string parent = f.parent_path().filename().string();
    if (!is_valid_utf8(own) || !is_valid_utf8(parent)) continue;
    if (equals_ignore_ascii_case(own, "title") && equals_ignore_ascii_case(parent, "wii")) {
      out.push_back(
          detected_game(e, {"wii/saves", "wii/saves", "Dolphin · Wii save data", "Wii", std::nullopt, {f}, {}}));
      continue;
    }
    if (!is_dolphin_memory_card(f)) continue;
    const bool gc = parent == "GC";
    out.push_back(detected_game(e, {"memcard/" + parent + "/" + own,
                                    std::string(gc ? "gamecube" : "wii") + "/memcard/" + own,
                                    "Dolphin · " + parent + " " + own + " memory card",
                                    gc ? "GameCube" : "Wii",
                                    std::nullopt,
                                    {f},
                                    {}}));
  }
}

// PPSSPP: the first nine characters of a save folder's or a state file's
// name are the game's id.
void detect_ppsspp(const Emulator& e, const ScanContext& c, std::vector<DetectedGame>& out) {
  auto group = [](const SaveFolders& folders, bool folders_only) {
    FoldersByKey into;
    for (const auto& f : folders) {
      std::error_code ec;
      for (fs::directory_iterator it(f, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_valid_utf8(name)) continue;
        std::error_code e2;
        if (folders_only && !it->is_directory(e2)) continue;
        add_once(into[first_characters(name, 9)], f);
      }
    }
    return into;
  };
  auto saves = group(profile_folders(c, e.slug, "save"), true);
  auto states = group(profile_folders(c, e.slug, "state"), false);
  std::set<std::string> ids;
  for (auto& [k, v] : saves) ids.insert(k);
  for (auto& [k, v] : states) ids.insert(k);
  for (const auto& id : ids)
    out.push_back(
        detected_game(e, {id, "psp/" + id, label_from_slug(id), "PSP", id, saves.count(id) ? saves[id] : SaveFolders{},
                          states.count(id) ? states[id] : SaveFolders{}}));
}

// An emulator whose save and state files are named after the ROM: one game a
// stem, with all the folders when a stem has none of a kind.
void detect_by_stem(const Emulator& e, const ScanContext& c, std::vector<DetectedGame>& out) {
  const auto all_saves = profile_folders(c, e.slug, "save");
  const auto all_states = profile_folders(c, e.slug, "state");
  auto by_stem = [&](const SaveFolders& folders) {
    FoldersByKey into;
    for (const auto& f : folders)
      each_file_name(f, true, [&](const std::string& name) {
        if (auto stem = save_file_stem(e, name)) add_once(into[*stem], f);
      });
    return into;
  };
  auto saves = by_stem(all_saves);
  auto states = by_stem(all_states);
  std::set<std::string> stems;
  for (auto& [k, v] : saves) stems.insert(k);
  for (auto& [k, v] : states) stems.insert(k);
  for (const auto& stem : stems)
    out.push_back(detected_game(
        e, {stem, e.slug + "/rom/" + stem, label_from_slug(stem), only_system(e), stem,
            saves.count(stem) ? saves[stem] : all_saves, states.count(stem) ? states[stem] : all_states}));
}

void detect_emulator(const Emulator& e, const ScanContext& c, std::vector<DetectedGame>& out) {
  if (e.segmentation == Segmentation::Shared) return detect_shared(e, c, out);
  if (e.slug == "pcsx2") return detect_pcsx2(e, c, out);
  if (e.slug == "dolphin") return detect_dolphin(e, c, out);
  if (e.slug == "ppsspp") return detect_ppsspp(e, c, out);
  if (e.segmentation == Segmentation::ByStem) detect_by_stem(e, c, out);
}

}  // namespace

std::vector<DetectedGame> detect_emulator_games(const ScanContext& context,
                                                std::vector<std::filesystem::path>* cut_short) {
  std::vector<DetectedGame> out;
  for (const auto& e : context.catalogue) detect_emulator(e, context, out);
  auto cut = scan_rom_folders(out, context);
  if (cut_short) *cut_short = std::move(cut);
  return out;
}

}  // namespace pq::emulators
