// The ROM scan: the emulator roots and the user's ROM folders are walked for
// ROM files; the files of one game are grouped, and each group completes the
// detected game of its name or becomes a game of its own. In four steps:
// collect the folders, walk them, group the hits, emit the games.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/fs.hpp"
#include "core/position_index.hpp"
#include "core/saturating.hpp"
#include "core/text.hpp"
#include "core/text_pile.hpp"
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

std::optional<std::string_view> system_of_extension(std::string_view ext) {
  for (const auto& [e, s] : kRomSystems)
    if (e == ext) return s;
  return std::nullopt;
}

// A folder to walk, with the emulator it belongs to when it has one.
struct ScanFolder {
  std::optional<std::string> slug;
  fs::path path;
};

// One ROM file the walk accepted: the file is entry `entry` of the walk's
// listing `listing`.
struct RomHit {
  std::uint32_t listing = 0;
  std::uint32_t entry = 0;
  std::string stem;
  std::string extension;
  std::string emulator;
  std::optional<std::string_view> system;  // in the catalogue or the table above
  std::string group_key;                   // emulator_stem_key, set by the grouping
};

// The program found for each emulator asked about, "not found" included.
using ProgramMemo = std::vector<std::pair<std::string, std::optional<ExecutableLocation>>>;

const std::optional<ExecutableLocation>& resolve_program(ProgramMemo& memo, const ScanContext& c, const Emulator& e) {
  for (const auto& [slug, found] : memo)
    if (slug == e.slug) return found;
  std::vector<fs::path> roots;
  for (const auto& r : c.roots)
    if (r.slug == e.slug) roots.emplace_back(r.path);
  std::optional<ExecutableLocation> found;
  if (c.state) found = find_emulator_executable(c.state->executables(), c.places, e, roots, c.executables);
  memo.emplace_back(e.slug, std::move(found));
  return memo.back().second;
}

const Emulator* in_catalogue(const ScanContext& c, std::string_view slug) {
  for (const auto& e : c.catalogue)
    if (e.slug == slug) return &e;
  return nullptr;
}

// The text of a name or path, as utf8_lossy gives it, without the copy by
// sequence when the text is valid UTF-8 (names nearly always are).
std::string lossy_text(std::string_view text) { return is_valid_utf8(text) ? std::string(text) : utf8_lossy(text); }
// The same of a text made for it, kept as it is when valid.
std::string lossy_text(std::string&& text) { return is_valid_utf8(text) ? std::move(text) : utf8_lossy(text); }

std::string emulator_stem_key(std::string_view emulator, std::string_view text) {
  std::string key(emulator.size() + 1 + text.size(), '\n');
  std::copy(emulator.begin(), emulator.end(), key.begin());
  char* at = key.data() + emulator.size() + 1;
  for (char ch : text) *at++ = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  return key;
}

// The emulator and the normalised title of a stem as one key, made in `key`;
// empty when the title is.
void make_title_key(std::string& key, std::string_view emulator, std::string_view stem) {
  key.clear();
  const std::string title = normalize_title(stem);
  if (title.empty()) return;
  key.append(emulator).push_back('\n');
  key.append(title);
}

// The hash the scan's position indexes take of a key.
std::uint32_t key_hash(std::string_view key) {
  const std::size_t h = std::hash<std::string_view>{}(key);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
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

// ---- walk: each folder five levels down, each ROM file taken once; every
// folder's listing is kept for the saves beside the ROMs and their evidence

class RomWalk {
 public:
  RomWalk(const ScanContext& c, std::vector<FolderListing>& listings) : c_(c), listings_(listings) {}

  void walk(const ScanFolder& folder) {
    if (!is_existing_folder(folder.path)) return;
    const bool cut =
        walk_listing(folder.path, 5, is_skipped_rom_folder, listings_, [&](std::size_t listing, std::size_t entry) {
          if (listings_[listing].entries[entry].kind == EntryKind::File) take(folder, listing, entry);
        });
    if (cut) cut_short_.push_back(folder.path);
  }

  // The paths of the hits so far, for the folders walked next: within one
  // walk no path comes twice, so only a later folder can find one again.
  void remember_hits() {
    for (; remembered_ < hits_.size(); ++remembered_) hit_paths_.insert(hit_path(hits_[remembered_]));
  }

  std::vector<RomHit> hits() && { return std::move(hits_); }
  const std::vector<fs::path>& cut_short() const { return cut_short_; }

 private:
  std::string hit_path(const RomHit& h) const {
    const FolderListing& l = listings_[h.listing];
    return lossy_text(l.path_of(l.entries[h.entry]));
  }

  // The emulator that runs a ROM of this extension found in this folder.
  const std::optional<std::string>& emulator_for(const ScanFolder& folder, const std::string& ext) {
    static const std::optional<std::string> kNone;
    if (folder.slug) {
      if (const Emulator* e = entry_of(*folder.slug))
        return contains_text(e->rom_extensions, ext) ? folder.slug : kNone;
      return contains_text(all_rom_extensions(), ext) ? folder.slug : kNone;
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
    return shared_choice_.emplace(ext, std::move(emulator)).first->second;
  }

  void take(const ScanFolder& folder, std::size_t listing, std::size_t entry) {
    const FolderListing& l = listings_[listing];
    const std::string_view name = l.name(l.entries[entry]);
    const auto ext_view = file_extension(name);
    if (!ext_view) return;
    std::string ext = to_lower_ascii(*ext_view);
    const auto& emulator = emulator_for(folder, ext);
    if (!emulator) return;
    std::string stem = lossy_text(name.substr(0, name.size() - ext_view->size() - 1));
    if (stem.empty()) return;
    RomHit hit{static_cast<std::uint32_t>(listing),
               static_cast<std::uint32_t>(entry),
               std::move(stem),
               std::move(ext),
               *emulator,
               std::nullopt};
    if (!hit_paths_.empty() && hit_paths_.contains(hit_path(hit))) return;
    if (const Emulator* e = entry_of(*emulator); e && e->systems.size() == 1)
      hit.system = e->systems.front();
    else
      hit.system = system_of_extension(hit.extension);
    hits_.push_back(std::move(hit));
  }

  // The catalogue entry of an emulator slug the walk holds (a folder's or a
  // choice's, which stay put), remembered for the next file.
  const Emulator* entry_of(const std::string& slug) {
    if (&slug != last_slug_) {
      last_slug_ = &slug;
      last_entry_ = in_catalogue(c_, slug);
    }
    return last_entry_;
  }

  const ScanContext& c_;
  std::vector<FolderListing>& listings_;
  const std::string* last_slug_ = nullptr;
  const Emulator* last_entry_ = nullptr;
  ProgramMemo memo_;
  std::unordered_map<std::string, std::optional<std::string>> shared_choice_;  // by extension; its entries stay put
  std::vector<RomHit> hits_;
  std::size_t remembered_ = 0;
  std::unordered_set<std::string> hit_paths_;
  std::vector<fs::path> cut_short_;
};

std::vector<RomHit> walk_rom_folders(const ScanContext& c, const std::vector<ScanFolder>& folders,
                                     std::vector<FolderListing>& listings, std::vector<fs::path>& cut_short) {
  RomWalk walk(c, listings);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    walk.walk(folders[i]);
    if (i + 1 < folders.size()) walk.remember_hits();
  }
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
  // The groups as the hit each keeps, in the order of their first hits; the
  // index holds each group's first hit, whose key is the group's.
  std::vector<std::size_t> kept;
  kept.reserve(hits.size());
  std::vector<std::size_t> group_of_first(hits.size());
  PositionIndex groups_by_key;
  groups_by_key.reserve(hits.size());
  const auto key_of = [&](std::size_t hit) -> std::string_view { return hits[hit].group_key; };
  for (std::size_t i = 0; i < hits.size(); ++i) {
    RomHit& h = hits[i];
    h.group_key = emulator_stem_key(h.emulator, h.stem);
    const auto [first, added] = groups_by_key.insert(h.group_key, key_hash(h.group_key), i, key_of);
    if (added) {
      group_of_first[i] = kept.size();
      kept.push_back(i);
    } else if (std::size_t& best = kept[group_of_first[first]]; rank(h) < rank(hits[best])) {
      best = i;
    }
  }
  std::vector<RomHit> groups;
  groups.reserve(kept.size());
  for (std::size_t i : kept) groups.push_back(std::move(hits[i]));
  return groups;
}

// ---- the save evidence of a ROM folder, from the walk's listings

// inspect_save_folder of a folder the walk listed: the same count of the
// plain files down to four levels below it (links not followed) and the
// newest of their times, each file looked at once, relative to its open
// folder. The walk's listings stand in for listing the folders again; a
// folder the walk did not list whole is listed here.
class ListedEvidence {
 public:
  explicit ListedEvidence(const std::vector<FolderListing>& listings) : listings_(listings) {}

  std::optional<records::SavePathCandidate> inspect(std::size_t listing, const fs::path& folder,
                                                    std::string_view reason) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Not a folder, or one that does not open: the inspection says what that gives.
    if (fd < 0) return game_folders::inspect_save_folder(folder, reason);
    records::SavePathCandidate c;
    c.path = folder;
    c.reason = std::string(reason);
    tally(fd, whole(static_cast<std::int32_t>(listing)), 1, c);
    ::close(fd);
    return c;
  }

 private:
  static constexpr int kLevels = 4;

  const FolderListing* whole(std::int32_t index) const {
    return index >= 0 && listings_[static_cast<std::size_t>(index)].complete
               ? &listings_[static_cast<std::size_t>(index)]
               : nullptr;
  }

  // The entries of the folder open as `fd`, which lie `depth` levels down:
  // from `listed` when the walk listed the folder whole, else listed now.
  void tally(int fd, const FolderListing* listed, int depth, records::SavePathCandidate& c) {
    if (listed) {
      for (const auto& e : listed->entries) one(fd, listed->c_name(e), e.kind, whole(e.child), depth, c);
      return;
    }
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
      ::close(own);
      return;
    }
    while (const dirent* d = ::readdir(dir)) {
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      const EntryKind kind = d->d_type == DT_DIR   ? EntryKind::Folder
                             : d->d_type == DT_LNK ? EntryKind::Link
                                                   : EntryKind::Other;  // looked at below
      one(fd, d->d_name, kind, nullptr, depth, c);
    }
    ::closedir(dir);
  }

  void one(int fd, const char* name, EntryKind kind, const FolderListing* listed, int depth,
           records::SavePathCandidate& c) {
    if (kind == EntryKind::Link) return;
    if (kind != EntryKind::Folder) {
      struct stat st {};
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) return;
      if (!S_ISDIR(st.st_mode)) {
        add_saturating(c.files, std::uint32_t{1});
        const UtcTime t = game_folders::file_time_utc(st.st_mtim);
        if (!c.newest_at || *c.newest_at < t) c.newest_at = t;
        return;
      }
      listed = nullptr;  // a folder now: listed below
    }
    if (depth >= kLevels) return;
    const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) return;
    tally(child, listed, depth + 1, c);
    ::close(child);
  }

  const std::vector<FolderListing>& listings_;
};

// ---- emit: each group completes the detected game of its name, or is added

class RomGames {
 public:
  // `groups`: how many groups are emitted at most.
  RomGames(std::vector<DetectedGame>& items, std::size_t groups, const ScanContext& c,
           const std::vector<FolderListing>& listings)
      : items_(items), c_(c), listings_(listings), evidence_(listings), folders_(listings.size()) {
    items_.reserve(items_.size() + groups);
    ids_.reserve(items_.capacity());
    by_prefix_.reserve(items_.size());
    by_title_.reserve(items_.capacity());
    title_keys_.reserve(items_.capacity());
    for (std::size_t i = 0; i < items_.size(); ++i) index(items_[i], i);
  }

  void emit(const RomHit& h) {
    const Emulator& def = definition_of(h.emulator);
    const FolderListing& l = listings_[h.listing];
    const auto& entry = l.entries[h.entry];
    Folder& folder = folder_of(h.listing);
    auto launch = launch_of(def, h, lossy_text(l.path_of(entry)), folder);
    const bool save_beside = has_save_beside(def, h, folder);
    // The keys of the stem, for the match and for the index of a new game.
    make_title_key(title_key_, h.emulator, h.stem);
    if (auto matched = match(h.group_key, title_key_)) {
      auto& g = items_[*matched];
      g.rom_file = lossy_text(l.name(entry));
      if (launch) g.launch = std::move(launch);
      if (!g.system && h.system) g.system = std::string(*h.system);
      if (save_beside && std::none_of(g.candidates.begin(), g.candidates.end(),
                                      [&](const auto& x) { return x.path == *folder.parent; }))
        if (const auto& cand = beside_rom(h.listing)) g.candidates.push_back(*cand);
      return;
    }
    std::string id = emulator_external_id(h.emulator, h.stem);
    const std::uint32_t id_hash = key_hash(id);
    if (ids_.find(id, id_hash, id_of())) return;
    // Made in place: `items_` was reserved for every group, so it does not
    // move and the ids seen stay where they are.
    DetectedGame& g = items_.emplace_back();
    g.external_id = std::move(id);
    g.source = LibrarySource::Emulator;
    g.title = label_from_slug(h.stem);
    if (folder.parent) g.install_path = *folder.parent;
    g.launch = std::move(launch);
    g.emulator_kind = h.emulator;
    std::string key;
    key.reserve(h.emulator.size() + 5 + h.stem.size());
    g.emulator_key = std::move(key.append(h.emulator).append("/rom/").append(h.stem));
    if (h.system) g.system = std::string(*h.system);
    g.rom_file = lossy_text(l.name(entry));
    g.file_prefix = h.stem;
    if (save_beside)
      if (const auto& cand = beside_rom(h.listing)) g.candidates.push_back(*cand);
    ids_.insert(g.external_id, id_hash, items_.size() - 1, id_of());
    // Not in the prefix map: no later group has this one's key (the groups'
    // keys are the prefix keys), so only the items given can match by prefix.
    if (!title_key_.empty()) add_title(title_key_, items_.size() - 1);
  }

 private:
  // What a ROM's folder gives its ROMs, made on the first ROM of the folder.
  struct Folder {
    bool made = false;
    std::optional<fs::path> parent;  // the folder as its files' parent path: absent when they have none
    std::string parent_text;         // its lossy text, empty when absent
    // Lower-cased stem and extension of every existing file with both, in
    // `lowered`, in listing order; each file's stem indexed (the first file
    // of a stem), and the next file of the same stem after each.
    std::string lowered;
    std::vector<std::pair<std::string_view, std::string_view>> stems;
    std::vector<std::uint32_t> same_stem;
    PositionIndex by_stem;
    bool listed = false;
  };
  static constexpr std::uint32_t kNoFile = std::uint32_t(-1);

  Folder& folder_of(std::size_t listing) {
    Folder& f = folders_[listing];
    if (f.made) return f;
    f.made = true;
    const FolderListing& l = listings_[listing];
    // The parent path of a file in it, as `(folder / name).parent_path()` gives it.
    fs::path parent = (l.path / "x").parent_path();
    if (!parent.empty()) {
      f.parent_text = lossy_text(parent.native());
      f.parent = std::move(parent);
    }
    return f;
  }

  // Whether a file of the ROM's stem in its folder is a save or a state of
  // its emulator; each folder's files are read once, from the walk's
  // listing when it is whole.
  bool has_save_beside(const Emulator& def, const RomHit& h, Folder& folder) {
    if (!folder.parent) return false;
    if (!folder.listed) {
      folder.listed = true;
      // The names first (`lowered` settles before any view into it is made).
      std::vector<std::pair<std::size_t, std::size_t>> spans;  // of each name in `lowered`
      auto add = [&](std::string_view n) {
        spans.emplace_back(folder.lowered.size(), n.size());
        folder.lowered.append(n);
      };
      const FolderListing& l = listings_[h.listing];
      if (l.complete) {
        for (const auto& e : l.entries) {
          // A link counts when it leads to a regular file.
          struct stat st {};
          if (e.kind == EntryKind::File ||
              (e.kind == EntryKind::Link && ::stat(l.path_of(e).c_str(), &st) == 0 && S_ISREG(st.st_mode)))
            add(l.name(e));
        }
      } else {
        each_file_name(*folder.parent, false, [&](const std::string& n) { add(n); });
      }
      for (char& ch : folder.lowered)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      for (const auto& [start, size] : spans) {
        const std::string_view n = std::string_view(folder.lowered).substr(start, size);
        if (auto e = file_extension(n)) folder.stems.emplace_back(n.substr(0, n.size() - e->size() - 1), *e);
      }
      folder.same_stem.assign(folder.stems.size(), kNoFile);
      folder.by_stem.reserve(folder.stems.size());
      const auto stem_of = [&](std::size_t file) { return folder.stems[file].first; };
      for (std::size_t i = 0; i < folder.stems.size(); ++i) {
        const std::string_view stem = folder.stems[i].first;
        const auto [first, added] = folder.by_stem.insert(stem, key_hash(stem), i, stem_of);
        if (!added) {
          folder.same_stem[i] = folder.same_stem[first];
          folder.same_stem[first] = static_cast<std::uint32_t>(i);
        }
      }
    }
    // The group key ends with the lower-cased stem.
    const std::string_view stem = std::string_view(h.group_key).substr(h.emulator.size() + 1);
    const auto first =
        folder.by_stem.find(stem, key_hash(stem), [&](std::size_t file) { return folder.stems[file].first; });
    for (std::size_t at = first ? *first : kNoFile; at != kNoFile; at = folder.same_stem[at])
      if (is_save_extension(def, folder.stems[at].second)) return true;
    return false;
  }

  // An extension that is no ROM extension of the emulator and matches one of
  // its save or state patterns; decided once per emulator and extension.
  bool is_save_extension(const Emulator& def, std::string_view ext) {
    for (const auto& [d, e, verdict] : save_extensions_)
      if (d == &def && e == ext) return verdict;
    const bool verdict = !contains_text(def.rom_extensions, ext) && (matches_any_pattern(save_patterns_of(def), ext) ||
                                                                     matches_any_pattern(state_patterns_of(def), ext));
    save_extensions_.emplace_back(&def, std::string(ext), verdict);
    return verdict;
  }

  // An item the scan was given.
  void index(const DetectedGame& g, std::size_t pos) {
    ids_.insert(g.external_id, key_hash(g.external_id), pos, id_of());
    if (!g.emulator_kind || !g.file_prefix) return;
    by_prefix_.emplace(emulator_stem_key(*g.emulator_kind, *g.file_prefix), pos);
    make_title_key(title_key_, *g.emulator_kind, *g.file_prefix);
    if (!title_key_.empty()) add_title(title_key_, pos);
  }

  // The keys the two indexes hold, by position.
  struct IdOf {
    const std::vector<DetectedGame>& items;
    std::string_view operator()(std::size_t pos) const { return items[pos].external_id; }
  };
  struct TitleOf {
    const std::vector<std::uint32_t>& keys;
    const TextPile& titles;
    std::string_view operator()(std::size_t pos) const { return titles[keys[pos]]; }
  };
  IdOf id_of() const { return {items_}; }
  TitleOf title_of() const { return {title_keys_, titles_}; }

  // The first item of a title keeps it.
  void add_title(std::string_view key, std::size_t pos) {
    const std::uint32_t hash = key_hash(key);
    if (by_title_.find(key, hash, title_of())) return;
    if (title_keys_.size() <= pos) title_keys_.resize(pos + 1);
    title_keys_[pos] = static_cast<std::uint32_t>(titles_.size());
    titles_.add(key);
    by_title_.insert(key, hash, pos, title_of());
  }

  // `title_key` is empty when the stem's title is.
  std::optional<std::size_t> match(const std::string& prefix_key, const std::string& title_key) const {
    if (!by_prefix_.empty())
      if (auto it = by_prefix_.find(prefix_key); it != by_prefix_.end()) return it->second;
    if (!title_key.empty()) return by_title_.find(title_key, key_hash(title_key), title_of());
    return std::nullopt;
  }

  // The catalogue's definition, or one made once per scan for a slug outside
  // it.
  const Emulator& definition_of(const std::string& slug) {
    // The scan's few emulators, each looked up once.
    for (const auto& [known, def] : definitions_)
      if (known == slug) return *def;
    const Emulator* found = in_catalogue(c_, slug);
    if (!found) {
      auto at = customs_.find(slug);
      if (at == customs_.end()) at = customs_.emplace(slug, custom_emulator(slug, slug)).first;
      found = &at->second;
    }
    definitions_.emplace_back(slug, found);
    return *found;
  }

  std::optional<records::LaunchSpec> launch_of(const Emulator& def, const RomHit& h, const std::string& rom_path,
                                               const Folder& folder) {
    if (def.launch_args.empty()) return std::nullopt;
    const auto& program = resolve_program(launch_memo_, c_, def);
    if (!program) return std::nullopt;
    auto args = expand_launch_args(def.launch_args, rom_path, folder.parent_text, h.stem);
    if (const auto* file = std::get_if<fs::path>(&*program)) {
      auto known =
          std::find_if(program_texts_.begin(), program_texts_.end(), [&](const auto& p) { return p.first == &def; });
      if (known == program_texts_.end())
        known = program_texts_.emplace(program_texts_.end(), &def, lossy_text(file->native()));
      return records::LaunchSpec{records::LaunchKind::Exe, known->second, std::move(args)};
    }
    std::vector<std::string> full{"run", std::get<FlatpakApp>(*program).id};
    full.insert(full.end(), args.begin(), args.end());
    return records::LaunchSpec{records::LaunchKind::Exe, "flatpak", std::move(full)};
  }

  const std::optional<records::SavePathCandidate>& beside_rom(std::size_t listing) {
    auto at = inspected_.find(listing);
    if (at == inspected_.end())
      at = inspected_.emplace(listing, evidence_.inspect(listing, *folders_[listing].parent, "save next to the ROM"))
               .first;
    return at->second;
  }

  std::vector<DetectedGame>& items_;
  const ScanContext& c_;
  const std::vector<FolderListing>& listings_;
  ListedEvidence evidence_;
  std::vector<Folder> folders_;  // by listing
  PositionIndex ids_;            // of the items, by their own ids
  std::unordered_map<std::string, std::size_t> by_prefix_;
  PositionIndex by_title_;                 // of the items, by the keys in `title_keys_`
  std::vector<std::uint32_t> title_keys_;  // by item, the number of its key in `titles_` where it has one
  TextPile titles_;
  std::string title_key_;  // the key of the hit being emitted
  ProgramMemo launch_memo_;
  std::map<std::string, Emulator, std::less<>> customs_;
  std::vector<std::pair<std::string, const Emulator*>> definitions_;    // by slug
  std::vector<std::pair<const Emulator*, std::string>> program_texts_;  // of the programs found, by definition
  std::vector<std::tuple<const Emulator*, std::string, bool>> save_extensions_;
  std::unordered_map<std::size_t, std::optional<records::SavePathCandidate>> inspected_;  // by listing
};

}  // namespace

namespace {

// normalize_title of ASCII text, where lowering is A-Z to a-z and the white
// space is ASCII's (for text without "I" or NUL, which the Unicode lowering
// leaves to the library, see to_lower_unicode).
std::string normalize_ascii_title(std::string_view text) {
  std::string out(text.size(), ' ');
  char* joined = out.data();  // the end of the title so far
  const char* const start = joined;
  int depth = 0;
  for (char c : text) {
    if (c == '(' || c == '[') {
      ++depth;
      continue;
    }
    if (c == ')' || c == ']') {
      if (depth > 0) --depth;
      continue;
    }
    if (depth > 0) continue;
    if (c == '-' || c == '.' || c == '_') c = ' ';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (is_white_space(static_cast<unsigned char>(c))) {
      if (joined != start && joined[-1] != ' ') *joined++ = ' ';
    } else {
      *joined++ = c;
    }
  }
  if (joined != start && joined[-1] == ' ') --joined;
  out.resize(static_cast<std::size_t>(joined - start));
  return out;
}

}  // namespace

std::string normalize_title(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b > 0 && b < 0x80 && b != 'I';
      }))
    return normalize_ascii_title(text);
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
  // In place; a text without `from` is left as it is.
  auto replace_all = [](std::string& text, std::string_view from, std::string_view to) {
    auto hit = text.find(from);
    if (hit == std::string::npos) return;
    std::string out;
    std::size_t at = 0;
    for (; hit != std::string::npos; hit = text.find(from, at)) {
      out.append(text, at, hit - at);
      out += to;
      at = hit + from.size();
    }
    out.append(text, at, std::string::npos);
    text = std::move(out);
  };
  std::vector<std::string> out;
  out.reserve(templates.size());
  for (const auto& t : templates) {
    std::string& arg = out.emplace_back(t);
    replace_all(arg, "{rom_dir}", rom_dir);
    replace_all(arg, "{rom_stem}", rom_stem);
    replace_all(arg, "{rom}", rom);
  }
  return out;
}

std::vector<fs::path> scan_rom_folders(std::vector<DetectedGame>& items, const ScanContext& c) {
  const auto folders = collect_scan_folders(c);
  std::vector<fs::path> cut_short;
  std::vector<FolderListing> listings;
  const auto groups = group_rom_hits(c, walk_rom_folders(c, folders, listings, cut_short));
  RomGames games(items, groups.size(), c, listings);
  for (const auto& h : groups) games.emit(h);
  return cut_short;
}

}  // namespace pq::emulators
