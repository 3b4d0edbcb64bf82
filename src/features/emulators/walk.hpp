#pragma once
// The emulator code's file helpers, shared by the identification, the scan
// context, the save detection, the ROM scan and the executable search: one
// bounded folder walk, a folder's files, and the list and pattern tests they
// use.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pq::emulators {

// A regular file (links followed); false when it cannot be examined.
bool is_existing_file(const std::filesystem::path& path);

bool contains_text(const std::vector<std::string>& list, std::string_view text);

// Whether an extension matches one of the save or state patterns ("#"
// standing for digits).
bool matches_any_pattern(const std::vector<std::string>& patterns, std::string_view extension);

template <class T>
void add_once(std::vector<T>& list, T value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// The part of a folder rule's relative path before its first "*", without
// the separators that end it then ("GC/*" gives "GC").
std::string fixed_part(std::string_view relative);

// Folders a walk does not enter, by name, ASCII case-insensitively: the walk
// of an emulator root for save files, and the ROM walk.
bool is_skipped_root_folder(std::string_view name);
bool is_skipped_rom_folder(std::string_view name);

// What the walk found an entry to be, from the listing: links are neither
// followed nor entered.
enum class EntryKind { Folder, File, Link, Other };

// At most this many entries are looked at in one walk, the root counted.
inline constexpr std::size_t kWalkLimit = 20'000;

// Every entry below `root` down to `depth` levels (the root's children are
// level 1), in listing order, at most kWalkLimit entries counted with the
// root; an entry that cannot be examined is left out. A folder is entered
// unless `skip` says so for its name or it lies `depth` levels down; it is
// not handed to `visit`, every other entry is. True when the limit left
// entries unseen.
bool walk_below(const std::filesystem::path& root, int depth, bool (*skip)(std::string_view),
                const std::function<void(const std::filesystem::path&, EntryKind)>& visit);

// One folder as the listing walk below read it: its entries by name, in
// listing order, with their kinds, kept so that later steps of a scan need
// not list the folder again. Not `complete` when the walk stopped inside it.
struct FolderListing {
  struct Entry {
    std::uint32_t at = 0;  // of the name in `names`, which ends each with '\0'
    std::uint32_t size = 0;
    EntryKind kind = EntryKind::Other;
    std::int32_t child = -1;  // the listing of a folder the walk entered
  };
  std::filesystem::path path;
  std::string prefix;  // the path's text ready for an entry's name (a separator added when needed)
  std::string names;
  std::vector<Entry> entries;
  bool complete = false;

  std::string_view name(const Entry& e) const { return {names.data() + e.at, e.size}; }
  const char* c_name(const Entry& e) const { return names.data() + e.at; }
  // The entry's path as `path / name` gives it.
  std::string path_of(const Entry& e) const { return prefix + std::string(name(e)); }
};

// walk_below's walk (the same entries, order, limit and skips), keeping the
// listing of every folder it lists in `listings` (appended, the root's
// first) and handing every entry that is not a folder to `visit`, as the
// listing's index and the entry's. True when the limit left entries unseen.
bool walk_listing(const std::filesystem::path& root, int depth, bool (*skip)(std::string_view),
                  std::vector<FolderListing>& listings, const std::function<void(std::size_t, std::size_t)>& visit);

// The names of the regular files of one folder (links followed), in listing
// order; with `valid_utf8_only` a name that is not valid UTF-8 is left out.
void each_file_name(const std::filesystem::path& folder, bool valid_utf8_only,
                    const std::function<void(const std::string&)>& visit);

}  // namespace pq::emulators
