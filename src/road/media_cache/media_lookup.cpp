// Many texts shown at once: a long list reads the whole media table and the
// folder once (on threads of their own meanwhile), a short one a row and a
// file at a time.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "media_cache/media_cache.hpp"
#include "media_cache/media_files.hpp"

namespace pq::media {

namespace fs = std::filesystem;

using detail::FolderAddresses;
using detail::kListedLookups;
using detail::kLookupMedia;
using detail::needs_lookup;
using detail::percent_encoded_size;
using detail::regular_file_at;

namespace {

// Eight bytes at a time, each word mixed in by a multiply and its high
// half folded down (the slots take the low bits): the addresses and names
// are long and differ anywhere.
std::size_t text_hash(std::string_view text) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
  const char* p = text.data();
  std::size_t n = text.size();
  auto mix = [&](std::uint64_t word) {
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  };
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    mix(word);
  }
  if (n > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, n);
    mix(word);
  }
  return static_cast<std::size_t>(h ^ (h >> 29));
}

// Open-addressing slots for ENTRIES: a power of two, at most half full.
std::size_t hash_slots_for(std::size_t entries) {
  std::size_t size = 16;
  while (size < entries * 2) size *= 2;
  return size;
}

// The hash a PositionIndex of these texts takes.
std::uint32_t index_hash(std::string_view text) { return static_cast<std::uint32_t>(text_hash(text)); }

}  // namespace

MediaLookup::Listing::Listing(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    names.add(e->d_name);
    kinds.push_back(e->d_type);
  }
  ::closedir(d);
  read = true;
}

std::future<std::unique_ptr<MediaLookup::Listing>> MediaLookup::Listing::start(const fs::path& dir) {
  try {
    return std::async(std::launch::async, [dir] { return std::make_unique<Listing>(dir); });
  } catch (const std::system_error&) {
    return {};  // no thread to spare: listed when it is needed
  }
}

// Indexes the names by themselves, for find, and tells which need no
// percent-encoding.
void MediaLookup::Listing::index() {
  by_name.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    by_name.insert(names[i], index_hash(names[i]), i, [this](std::size_t n) { return names[n]; });
  plain.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) plain[i] = percent_encoded_size(names[i]) == names[i].size();
}

std::optional<MediaLookup::Listing::Found> MediaLookup::Listing::find(std::string_view name) const {
  const auto found = by_name.find(name, index_hash(name), [this](std::size_t i) { return names[i]; });
  if (!found) return std::nullopt;
  return Found{kinds[*found], plain[*found] != 0};
}

namespace {

// Every registered address whose local copy is a regular file in the media
// folder (or, outside it, on disk), with the asset address to show for it:
// the whole table and the folder read once, and each address looked up
// once after. (An address is the table's key: each has one row.)
class ListedCopies {
 public:
  // About LOOKUPS addresses will be asked. LISTING, when started, lists the
  // media folder meanwhile; else the folder is listed on a thread of its own
  // while the table is read. The table's addresses are indexed while the
  // folder may still be listed; only which copies are there waits for it.
  bool read(sql::Connection& conn, const fs::path& media_dir, std::size_t lookups,
            std::future<std::unique_ptr<MediaLookup::Listing>> listing) {
    if (!listing.valid()) listing = MediaLookup::Listing::start(media_dir);
    const FolderAddresses folder(media_dir);
    const std::size_t expected = std::min<std::size_t>(lookups, kMostReservedEntries);
    paths_.reserve(expected, expected * kPathBytes);
    texts_.reserve(expected * kEntryBytes);
    bounds_.reserve(kTexts * expected + 1);
    bounds_.push_back(0);
    {
      auto stmt = conn.prepare("SELECT url_or_key, local_path FROM media_cache");
      if (!stmt) return false;
      for (;;) {
        auto row = stmt->step();
        if (!row) return false;
        if (!*row) break;
        const std::string_view local = stmt->text_view(1);
        texts_ += stmt->text_view(0);
        bounds_.push_back(texts_.size());
        // An asset address is percent-encoded: as a JSON string it needs
        // its quotes and no escape.
        texts_ += '"';
        folder.append_url(texts_, local);
        texts_ += '"';
        bounds_.push_back(texts_.size());
        paths_.add(local);
      }
    }
    const std::size_t entries = paths_.size();
    index_addresses(entries);
    // The entries whose copies lie in the folder, by their names there.
    NameIndex& in_folder = in_folder_.emplace(entries);
    for (std::size_t e = 0; e < entries; ++e)
      if (const auto name = folder.name_in_folder(paths_[e])) in_folder.insert(*name, e);
    listed_ = listing.valid() ? listing.get() : std::make_unique<MediaLookup::Listing>(media_dir);
    const std::unique_ptr<MediaLookup::Listing>& listed = listed_;
    there_.assign(entries, false);
    if (!listed || !listed->read) {
      for (std::size_t e = 0; e < entries; ++e) there_[e] = regular_file_at(fs::path(paths_[e]));
      return true;
    }
    // A copy in the folder is there when the folder lists it as a regular
    // file, or as a link or an entry of no told kind that the file system
    // finds to be one; one outside it when the file system finds it.
    for (std::size_t i = 0; i < listed->names.size(); ++i) {
      const unsigned char kind = listed->kinds[i];
      if (kind != DT_REG && kind != DT_LNK && kind != DT_UNKNOWN) continue;
      in_folder.for_each(listed->names[i],
                         [&](std::size_t e) { there_[e] = kind == DT_REG || regular_file_at(fs::path(paths_[e])); });
    }
    for (std::size_t e = 0; e < entries; ++e)
      if (!in_folder.holds(e)) there_[e] = regular_file_at(fs::path(paths_[e]));
    return true;
  }

  // The address shown for ADDRESS, or nothing; QUOTED, written as a JSON
  // string.
  std::optional<std::string_view> find(std::string_view address, bool quoted = false) const {
    const auto entry = by_address_.find(address, index_hash(address), [this](std::size_t e) { return address_of(e); });
    if (!entry || !there_[*entry]) return std::nullopt;
    const std::string_view shown = text_of(*entry, 1);
    return quoted ? shown : shown.substr(1, shown.size() - 2);
  }

 private:
  // Room made ahead for up to this many entries, of about these lengths.
  static constexpr std::size_t kMostReservedEntries = std::size_t{1} << 16;
  static constexpr std::size_t kPathBytes = 128;
  static constexpr std::size_t kEntryBytes = 384;

  // The entries by the names of their copies in the folder; several entries
  // may name one copy.
  class NameIndex {
   public:
    explicit NameIndex(std::size_t entries) : slots_(hash_slots_for(entries)), next_(entries, kNone), held_(entries) {}
    void insert(std::string_view name, std::size_t entry) {
      held_[entry] = true;
      const std::size_t hash = text_hash(name);
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        Slot& slot = slots_[at];
        if (slot.first == kNone) {
          slot = Slot{name, static_cast<std::uint32_t>(entry), static_cast<std::uint32_t>(entry),
                      static_cast<std::uint32_t>(hash)};
          return;
        }
        if (slot.hash == static_cast<std::uint32_t>(hash) && slot.name == name) {
          next_[slot.last] = static_cast<std::uint32_t>(entry);
          slot.last = static_cast<std::uint32_t>(entry);
          return;
        }
      }
    }
    template <class F>
    void for_each(std::string_view name, F&& f) const {
      const std::size_t hash = text_hash(name);
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.first == kNone) return;
        if (slot.hash == static_cast<std::uint32_t>(hash) && slot.name == name) {
          for (std::uint32_t e = slot.first; e != kNone; e = next_[e]) f(e);
          return;
        }
      }
    }
    bool holds(std::size_t entry) const { return held_[entry]; }

   private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    struct Slot {
      std::string_view name;
      std::uint32_t first = kNone;
      std::uint32_t last = kNone;
      std::uint32_t hash = 0;
    };
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> next_;  // by entry: the next entry of the same name
    std::vector<bool> held_;           // by entry: whether its copy lies in the folder
  };

  void index_addresses(std::size_t entries) {
    by_address_.reserve(entries);
    const auto key_of = [this](std::size_t e) { return address_of(e); };
    for (std::size_t e = 0; e < entries; ++e) by_address_.insert(address_of(e), index_hash(address_of(e)), e, key_of);
  }
  // An entry's texts: its address, the address shown written as a JSON
  // string.
  static constexpr std::size_t kTexts = 2;
  std::string_view text_of(std::size_t entry, std::size_t text) const {
    const std::size_t at = kTexts * entry + text;
    return std::string_view(texts_).substr(bounds_[at], bounds_[at + 1] - bounds_[at]);
  }
  std::string_view address_of(std::size_t entry) const { return text_of(entry, 0); }

  std::string texts_;                // address, address shown quoted, address, ...
  std::vector<std::size_t> bounds_;  // where each text starts, and the end
  PositionIndex by_address_;         // the first entry of each address
  TextPile paths_;                   // by entry: its local path
  std::vector<bool> there_;          // by entry: whether its local copy is a regular file
  // Kept until the lookup closes, with the rest: not freed while the caller
  // waits for the lookup to be ready.
  std::optional<NameIndex> in_folder_;
  std::unique_ptr<MediaLookup::Listing> listed_;
};

}  // namespace

struct MediaLookup::Tables {
  std::optional<sql::Connection> conn;
  // A long list: every copy at once.
  std::optional<ListedCopies> copies;
  // A short one: a row and a file at a time.
  std::optional<sql::Statement> lookup;
};

std::unique_ptr<MediaLookup::Tables> MediaLookup::open_tables(const LocalCache& cache, std::size_t lookups,
                                                              std::future<std::unique_ptr<Listing>> listing) {
  const bool listed = lookups >= kListedLookups;
  // A cache that cannot be read leaves every text as it is, as each single
  // lookup would.
  auto conn = cache_db::open_cache_connection(cache);
  if (!conn) return nullptr;
  auto tables = std::make_unique<Tables>();
  tables->conn.emplace(std::move(*conn));
  if (listed) {
    // Built in place: its index looks into its own texts.
    tables->copies.emplace();
    if (!tables->copies->read(*tables->conn, cache.media_dir, lookups, std::move(listing))) tables->copies.reset();
  }
  if (!tables->copies) {
    auto lookup = tables->conn->prepare(kLookupMedia);
    if (lookup) tables->lookup.emplace(std::move(*lookup));
  }
  return tables;
}

MediaLookup::MediaLookup(const LocalCache& cache, std::size_t lookups) : cache_(cache), lookups_(lookups) {
  // A long list's table and folder are read on a thread of their own while
  // the caller reads its list, through a connection of their own: not while
  // the held connection is inside a transaction, whose rows only it sees.
  if (lookups_ < kListedLookups || (cache_.held && *cache_.held && cache_.held->in_transaction())) return;
  LocalCache own = cache_;
  own.held.reset();
  // The folder, the longer to read, is listed from the start on a thread
  // of its own.
  auto listing = Listing::start(cache_.media_dir);
  try {
    pending_ = std::async(std::launch::async,
                          [own = std::move(own), lookups = lookups_, listing = std::move(listing)]() mutable {
                            return open_tables(own, lookups, std::move(listing));
                          });
  } catch (const std::system_error&) {
    // No thread to spare: read at the first lookup instead.
  }
}

MediaLookup::~MediaLookup() = default;

void MediaLookup::open() {
  if (opened_) return;
  opened_ = true;
  tables_ = pending_.valid() ? pending_.get() : open_tables(cache_, lookups_, {});
}

bool MediaLookup::ready_for_threads() {
  open();
  return tables_ && tables_->copies;
}

std::optional<std::string_view> MediaLookup::quoted_shown(std::string_view text) {
  if (!needs_lookup(text)) return std::nullopt;
  open();
  if (!tables_ || !tables_->copies) return std::nullopt;
  return tables_->copies->find(text, true);
}

bool MediaLookup::append_shown(std::string_view text, std::string& out) {
  if (!needs_lookup(text)) return false;
  open();
  if (!tables_) return false;
  if (tables_->copies) {
    const auto shown = tables_->copies->find(text);
    if (!shown) return false;
    out += *shown;
    return true;
  }
  if (!tables_->lookup) return false;
  sql::Statement& lookup = *tables_->lookup;
  lookup.reset();
  lookup.bind(1, text);
  auto row = lookup.step();
  if (!row || !*row) return false;
  const std::string_view local = lookup.text_view(0);
  if (!regular_file_at(fs::path(local))) return false;
  append_local_media_url(out, local);
  return true;
}

void resolve_media_urls(const LocalCache& cache, std::span<std::string* const> texts) {
  std::size_t pending = 0;
  for (std::string* text : texts)
    if (needs_lookup(*text)) ++pending;
  if (pending == 0) return;
  MediaLookup lookup(cache, pending);
  std::string shown;
  for (std::string* text : texts) {
    shown.clear();
    if (lookup.append_shown(*text, shown)) *text = shown;
  }
}

}  // namespace pq::media
