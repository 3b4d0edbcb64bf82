#include "media_cache/media_cache.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "api/decode.hpp"
#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/log.hpp"
#include "core/position_index.hpp"
#include "core/text.hpp"
#include "core/text_pile.hpp"
#include "core/try.hpp"
#include "core/white_space.hpp"
#include "json/writer.hpp"

namespace pq::media {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLookupMedia = "SELECT local_path FROM media_cache WHERE url_or_key = ?1";

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void add_address(std::set<std::string>& out, std::string_view value) {
  auto trimmed = trim_white_space(value);
  if (is_remote_media_address(trimmed)) out.emplace(trimmed);
}

void add_game(std::set<std::string>& out, const records::Game& game, bool with_dlc) {
  add_address(out, game.main_image);
  if (game.icon) add_address(out, *game.icon);
  if (!with_dlc || !game.dlc) return;
  for (const auto& dlc : *game.dlc) {
    add_address(out, dlc.main_image);
    if (dlc.icon) add_address(out, *dlc.icon);
  }
}

std::vector<std::string> as_list(std::set<std::string> set) { return {set.begin(), set.end()}; }

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The target of a Location header, resolved against the address it came from.
std::optional<url::Url> resolve_location(const std::string& base, std::string_view location) {
  auto from = url::Url::parse(base);
  if (!from) return std::nullopt;
  return url::Url::parse(location, *from);
}

bool is_local_name(std::string_view host) {
  std::string lower = to_lower_ascii(host);
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  return lower == "localhost" || lower.ends_with(".localhost");
}

bool regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::status(p, ec).type() == fs::file_type::regular;
}

// One address: reuse a file already in place, else download and register it.
rt::Task<void> fetch_one(api::HttpClient& client, const LocalCache& cache, const std::string& url,
                         const FetchOptions& options) {
  auto known = lookup_media(cache, url);
  if (known && *known) co_return;

  const fs::path path = media_file_path(cache.media_dir, url);
  if (regular_file_at(path)) {
    // Files only ever appear whole (renamed into place), so one found here is
    // complete; its row was lost or never written.
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    (void)register_media(cache, url, path, ec ? 0 : static_cast<std::uint64_t>(size));
    co_return;
  }

  std::string target = url;
  std::optional<api::HttpResponse> response;
  for (int hop = 0;; ++hop) {
    api::HttpRequest request;
    request.method = "GET";
    request.url = target;
    // A host name that resolves to a local address is refused at connect.
    request.public_peers_only = hop > 0 && !options.loopback_redirects;
    auto sent = co_await client.send(std::move(request));
    if (!sent) {
      log::error(kLogTarget, "library media download failed for {}: {}", url, sent.error().text);
      co_return;
    }
    const unsigned status = sent->status();
    auto location = sent->header("location");
    if (is_redirect(status) && location && hop < options.max_redirects) {
      if (auto next = resolve_location(target, *location)) {
        if (auto refused = refuse_redirect(*next, options)) {
          log::error(kLogTarget, "library media download failed for {}: {}", url, *refused);
          co_return;
        }
        target = next->href();
        continue;
      }
    }
    if (status < 200 || status > 299) {
      log::error(kLogTarget, "library media download HTTP {} for {}",
                 api::status_text(static_cast<std::uint16_t>(status)), url);
      co_return;
    }
    response.emplace(std::move(*sent));
    break;
  }

  auto body = co_await response->read_body();
  if (!body) {
    log::error(kLogTarget, "library media download body failed for {}: {}", url, body.error().text);
    co_return;
  }
  (void)create_private_folders(path.parent_path());
  // A temporary file renamed into place: a reader (or a crash) never sees a
  // partial image under the final name.
  if (!write_file_atomic(path, *body)) co_return;
  (void)register_media(cache, url, path, body->size());
}

}  // namespace

std::optional<std::string> refuse_redirect(const url::Url& target, const FetchOptions& options) {
  if (options.loopback_redirects) return std::nullopt;  // the client's own rule still applies
  if (target.scheme() != "https") return fmt::format("redirect to {} refused: not https", target.href());
  std::string host = target.host().value_or("");
  // An IPv6 literal is kept in brackets.
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const bool literal =
      host.find_first_not_of("0123456789.") == std::string::npos || host.find(':') != std::string::npos;
  if (host.empty() || is_local_name(host) || (literal && !api::is_public_ip(host)))
    return fmt::format("redirect to {} refused: not a public address", target.href());
  return std::nullopt;
}

Status register_media(const LocalCache& cache, std::string_view key, const fs::path& file, std::uint64_t bytes) {
  PQ_TRY(auto conn, cache_db::open_cache_connection(cache));
  PQ_TRY_WITH(auto st,
              conn.prepare("INSERT INTO media_cache(url_or_key, local_path, bytes, fetched_at) VALUES(?1, ?2, ?3, ?4)\n"
                           "         ON CONFLICT(url_or_key) DO UPDATE SET local_path = excluded.local_path, bytes = "
                           "excluded.bytes, fetched_at = excluded.fetched_at"),
              with_prefix("Failed to register media: "));
  st.bind(1, key)
      .bind(2, path_text(file))
      .bind(3, static_cast<std::int64_t>(bytes))
      .bind(4, cache_db::cache_timestamp(SystemClock().now_utc()));
  if (auto ran = st.run(); !ran) return err("Failed to register media: " + ran.error());
  return {};
}

Result<std::optional<std::string>> lookup_media(const LocalCache& cache, std::string_view key) {
  PQ_TRY(auto conn, cache_db::open_cache_connection(cache));
  PQ_TRY_WITH(auto st, conn.prepare(kLookupMedia), with_prefix("Failed to lookup media: "));
  st.bind(1, key);
  PQ_TRY_WITH(auto row, st.step(), with_prefix("Failed to lookup media: "));
  if (!row) return std::optional<std::string>();
  std::string local = st.text(0);
  if (!regular_file_at(fs::path(local))) return std::optional<std::string>();
  return std::optional<std::string>(std::move(local));
}

std::string media_extension(std::string_view address) {
  auto cut = address.substr(0, address.find('?'));
  std::string lower = to_lower_ascii(cut);
  if (lower.size() < 4) return "img";
  static constexpr std::pair<std::string_view, std::string_view> kRules[] = {
      {".png", "png"}, {".webp", "webp"}, {".gif", "gif"}, {".jpg", "jpg"}, {".jpeg", "jpg"}};
  for (const auto& [suffix, ext] : kRules)
    if (ends_with(lower, suffix)) return std::string(ext);
  return "img";
}

fs::path media_file_path(const fs::path& media_dir, std::string_view address) {
  return media_dir / fmt::format("{}.{}", sha256_hex(address), media_extension(address));
}

bool is_asset_address(std::string_view text) {
  return text.starts_with("asset://") || text.starts_with(kAssetHttpOrigin);
}

bool is_file_address(std::string_view text) { return text.starts_with("file://"); }

bool is_remote_media_address(std::string_view trimmed) {
  return trimmed.size() >= 7 && !is_asset_address(trimmed) && !is_file_address(trimmed) &&
         (trimmed.starts_with("http://") || trimmed.starts_with("https://"));
}

namespace {

// Letters, digits and "-._~" are kept.
constexpr auto kKeep = [] {
  std::array<bool, 256> keep{};
  for (int c = 0; c < 256; ++c)
    keep[static_cast<std::size_t>(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                        c == '-' || c == '.' || c == '_' || c == '~';
  return keep;
}();

// The size of BYTES percent-encoded: every byte not kept takes three.
std::size_t percent_encoded_size(std::string_view bytes) {
  // Most texts (the media folder's names: hex digits and an extension) keep
  // every byte; sixteen are tested at a time until one is not kept.
  std::size_t kept = 0;
#ifdef __SSE2__
  for (; kept + 16 <= bytes.size(); kept += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + kept));
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    // Whether each byte lies in [FIRST, FIRST + COUNT), as signed bytes.
    auto in = [&](char first, int count) {
      return _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(v, _mm_set1_epi8(first)), flip),
                            _mm_set1_epi8(static_cast<char>(0x80 + count)));
    };
    const __m128i keep =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(in('A', 26), in('a', 26)), _mm_or_si128(in('0', 10), in('-', 2))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')), _mm_cmpeq_epi8(v, _mm_set1_epi8('~'))));
    if (_mm_movemask_epi8(keep) != 0xFFFF) break;
  }
#endif
  std::size_t size = kept;
  for (unsigned char c : bytes.substr(kept)) size += kKeep[c] ? 1 : 3;
  return size;
}

// Letters, digits and "-._~" are kept; every other byte is percent-encoded.
void append_percent_encoded(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::size_t size = percent_encoded_size(bytes);
  if (size == bytes.size()) {
    out += bytes;
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + size);
  char* p = out.data() + at;
  for (unsigned char c : bytes) {
    if (kKeep[c]) {
      *p++ = static_cast<char>(c);
    } else {
      *p++ = '%';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 0xF];
    }
  }
}

}  // namespace

void append_local_media_url(std::string& out, std::string_view local_path) {
  out += kAssetOrigin;
  append_percent_encoded(out, local_path);
}

std::string local_media_url(std::string_view local_path) {
  std::string out;
  append_local_media_url(out, local_path);
  return out;
}

namespace {

// Asset and file addresses and blank texts are shown as they are. A text
// that begins with a printable ASCII character is not blank.
bool needs_lookup(std::string_view text) {
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text.front());
  const bool blank = first > 0x20 && first < 0x7F ? false : trim_white_space(text).empty();
  return !blank && !is_asset_address(text) && !is_file_address(text);
}

}  // namespace

std::string resolve_media_url(const LocalCache& cache, std::string_view text) {
  if (!needs_lookup(text)) return std::string(text);
  auto found = lookup_media(cache, text);
  if (found && *found) return local_media_url(**found);
  return std::string(text);
}

namespace {

// From this many lookups on, the whole media table and the media folder are
// read once instead of one row and one file at a time.
constexpr std::size_t kListedLookups = 64;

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

// Where the media folder's files lie, and the asset address of a file in
// it: the folder's part encoded once for all its files.
class FolderAddresses {
 public:
  explicit FolderAddresses(const fs::path& dir) : prefix_(dir.native() + "/") {
    append_local_media_url(url_prefix_, prefix_);
  }

  // The name of PATH when it lies directly in the folder, else nothing.
  std::optional<std::string_view> name_in_folder(std::string_view path) const {
    if (!path.starts_with(prefix_)) return std::nullopt;
    const std::string_view name = path.substr(prefix_.size());
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
    return name;
  }

  // The folder's part of its files' asset addresses.
  std::string_view url_prefix() const { return url_prefix_; }
  std::size_t prefix_size() const { return prefix_.size(); }

  // The asset address of the local file PATH.
  void append_url(std::string& out, std::string_view path) const {
    if (!path.starts_with(prefix_)) {
      append_local_media_url(out, path);
      return;
    }
    out += url_prefix_;
    append_percent_encoded(out, path.substr(prefix_.size()));
  }

 private:
  std::string prefix_;
  std::string url_prefix_;
};

}  // namespace

// The names in the media folder and their kinds, read in one pass.
struct MediaLookup::Listing {
  explicit Listing(const fs::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
      names.add(e->d_name);
      kinds.push_back(e->d_type);
    }
    ::closedir(d);
    read = true;
  }
  static std::future<std::unique_ptr<Listing>> start(const fs::path& dir) {
    try {
      return std::async(std::launch::async, [dir] { return std::make_unique<Listing>(dir); });
    } catch (const std::system_error&) {
      return {};  // no thread to spare: listed when it is needed
    }
  }

  // Indexes the names by themselves, for find, and tells which need no
  // percent-encoding.
  void index() {
    by_name.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
      by_name.insert(names[i], index_hash(names[i]), i, [this](std::size_t n) { return names[n]; });
    plain.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) plain[i] = percent_encoded_size(names[i]) == names[i].size();
  }
  // What the folder told of NAME: its kind, and whether the name needs no
  // percent-encoding; none when it does not list it.
  struct Found {
    unsigned char kind = DT_UNKNOWN;
    bool plain = false;
  };
  std::optional<Found> find(std::string_view name) const {
    const auto found = by_name.find(name, index_hash(name), [this](std::size_t i) { return names[i]; });
    if (!found) return std::nullopt;
    return Found{kinds[*found], plain[*found] != 0};
  }

  bool read = false;
  TextPile names;
  std::vector<unsigned char> kinds;  // by name, as the folder told them
  PositionIndex by_name;             // once indexed; the first of each name
  std::vector<unsigned char> plain;  // by name, once indexed: needs no percent-encoding
};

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

namespace {

// What the media folder's own entry says of it: which folder it is and
// when its names last changed (a name added, removed or renamed sets both
// times), and when that was read.
struct FolderStamp {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  timespec read_at{};

  static std::optional<FolderStamp> of(const fs::path& dir) {
    FolderStamp stamp;
    if (::clock_gettime(CLOCK_REALTIME, &stamp.read_at) != 0) return std::nullopt;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
  }
  // As a text: the form of the addresses shown for the copies in it (to be
  // counted up whenever they are shown otherwise), the folder's path, which
  // folder it is and its two times.
  std::string text(const fs::path& dir) const {
    constexpr int kShownForm = 1;
    return fmt::format("{}\n{}\n{} {} {}.{:09} {}.{:09}", kShownForm, dir.native(), static_cast<std::uint64_t>(device),
                       static_cast<std::uint64_t>(inode), static_cast<std::int64_t>(modified.tv_sec), modified.tv_nsec,
                       static_cast<std::int64_t>(changed.tv_sec), changed.tv_nsec);
  }
  bool same_folder_as(const FolderStamp& other) const {
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return device == other.device && inode == other.inode && same(modified, other.modified) &&
           same(changed, other.changed);
  }
  // Whether the names had not changed for a while when this was read: a
  // later change then sets a later time, whatever the file system's clock
  // granularity.
  bool quiet() const {
    constexpr time_t kQuietSeconds = 2;
    return modified.tv_sec + kQuietSeconds < read_at.tv_sec && changed.tv_sec + kQuietSeconds < read_at.tv_sec;
  }
};

// The last long listing of a media folder, kept while the folder's names
// stay as they were: a serve whose folder's entry still says what it said
// before that listing was read takes it again instead of listing the folder
// (the listing of thousands of names is most of a serve's work in the
// kernel). Only a listing read while the folder had been quiet is kept, so
// any change since shows in the folder's times.
class KeptListing {
 public:
  using Listing = std::shared_ptr<const MediaLookup::Listing>;
  // The kept listing of DIR, and the stamp it was read after (a quiet one).
  static std::optional<std::pair<Listing, FolderStamp>> find(const fs::path& dir) {
    const auto now = FolderStamp::of(dir);
    if (!now) return std::nullopt;
    std::lock_guard lock(mutex());
    Kept& kept = last();
    if (!kept.listing || kept.dir != dir || !kept.stamp.same_folder_as(*now)) return std::nullopt;
    return std::pair{kept.listing, kept.stamp};
  }
  // LISTING, read after STAMP was: kept in place of the last when STAMP
  // found the folder quiet.
  static void keep(const fs::path& dir, const FolderStamp& stamp, Listing listing) {
    std::lock_guard lock(mutex());
    Kept& kept = last();
    if (!stamp.quiet()) {
      if (kept.dir == dir) kept = Kept{};
      return;
    }
    kept = Kept{dir, stamp, std::move(listing)};
  }

 private:
  struct Kept {
    fs::path dir;
    FolderStamp stamp;
    Listing listing;
  };
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static Kept& last() {
    static Kept kept;
    return kept;
  }
};

}  // namespace

std::optional<std::string> media_folder_state(const fs::path& dir) {
  const auto stamp = FolderStamp::of(dir);
  if (!stamp) return std::nullopt;
  return stamp->text(dir);
}

struct RegisteredCopies::Folder {
  explicit Folder(const fs::path& dir)
      : dir(dir), addresses(dir), quoted_prefix("\"" + std::string(addresses.url_prefix())) {}
  fs::path dir;
  FolderAddresses addresses;
  // A JSON string's opening quote and the folder's part of the addresses.
  std::string quoted_prefix;
  // A listing and the stamp read before it, when the folder was quiet then.
  struct Listed {
    KeptListing::Listing listing;
    std::optional<FolderStamp> quiet_stamp;
  };
  // A long list's listing, indexed on its own thread from the start.
  std::future<Listed> pending;
  bool waited = false;
  KeptListing::Listing listed;
  std::optional<FolderStamp> listed_stamp;
  // Whether some copy was shown or not by a look at the file itself rather
  // than by the listing alone.
  std::atomic<bool> looked_at_file{false};
};

RegisteredCopies::RegisteredCopies(const LocalCache& cache, std::size_t lookups)
    : folder_(std::make_unique<Folder>(cache.media_dir)) {
  if (lookups < kListedLookups) return;
  if (auto kept = KeptListing::find(cache.media_dir)) {
    folder_->listed = std::move(kept->first);
    folder_->listed_stamp = kept->second;
    folder_->waited = true;
    return;
  }
  try {
    folder_->pending = std::async(std::launch::async, [dir = cache.media_dir]() -> Folder::Listed {
      // The folder's entry read before its names, so a change while they
      // are read shows as a change since.
      const auto stamp = FolderStamp::of(dir);
      auto listing = std::make_shared<MediaLookup::Listing>(dir);
      if (!listing->read) return {listing, std::nullopt};
      listing->index();
      if (stamp) KeptListing::keep(dir, *stamp, listing);
      return {listing, stamp && stamp->quiet() ? stamp : std::nullopt};
    });
  } catch (const std::system_error&) {
    // No thread to spare: each copy is looked at.
  }
}

RegisteredCopies::~RegisteredCopies() = default;

void RegisteredCopies::ready() {
  if (folder_->waited) return;
  folder_->waited = true;
  if (!folder_->pending.valid()) return;
  Folder::Listed listed = folder_->pending.get();
  folder_->listed = std::move(listed.listing);
  folder_->listed_stamp = listed.quiet_stamp;
}

std::optional<std::string> RegisteredCopies::listed_state() {
  ready();
  if (!folder_->listed || !folder_->listed->read || !folder_->listed_stamp ||
      folder_->looked_at_file.load(std::memory_order_relaxed))
    return std::nullopt;
  return folder_->listed_stamp->text(folder_->dir);
}

RegisteredCopies::Shown RegisteredCopies::shown(std::string_view text, std::string_view path, std::string& out) {
  using Kind = Shown::Kind;
  if (!needs_lookup(text)) return {};
  ready();
  // As a whole table's lookup finds it: a copy in the folder is there when
  // the folder lists it as a regular file, or as a link or an entry of no
  // told kind that the file system finds to be one; one outside it (or any,
  // when the folder was not listed) when the file system finds it.
  const MediaLookup::Listing* listed = folder_->listed && folder_->listed->read ? folder_->listed.get() : nullptr;
  bool there = false;
  const auto name = folder_->addresses.name_in_folder(path);
  std::optional<bool> plain;
  if (name && listed) {
    const auto found = listed->find(*name);
    const bool look = found && (found->kind == DT_LNK || found->kind == DT_UNKNOWN);
    if (look) folder_->looked_at_file.store(true, std::memory_order_relaxed);
    there = found && (found->kind == DT_REG || (look && regular_file_at(fs::path(path))));
    if (found) plain = found->plain;
  } else {
    folder_->looked_at_file.store(true, std::memory_order_relaxed);
    there = regular_file_at(fs::path(path));
  }
  if (!there) return {};
  // An asset address is percent-encoded: as a JSON string it needs its
  // quotes and no escape.
  if (name && (plain ? *plain : percent_encoded_size(*name) == name->size()))
    return {Kind::Prefixed, folder_->quoted_prefix, folder_->addresses.prefix_size()};
  out += '"';
  folder_->addresses.append_url(out, path);
  out += '"';
  return {Kind::Written, {}, 0};
}

bool RegisteredCopies::append_shown(std::string_view text, std::string_view path, std::string& out) {
  const Shown how = shown(text, path, out);
  if (how.kind == Shown::Kind::Prefixed) {
    out += how.prefix;
    out += path.substr(how.skip);
    out += '"';
  }
  return how.kind != Shown::Kind::AsIs;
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

std::vector<std::string> collect_game_media(const records::Game& game) {
  std::set<std::string> out;
  add_game(out, game, true);
  return as_list(std::move(out));
}

std::vector<std::string> collect_owned_games_media(const std::vector<records::OwnedGameShort>& games) {
  std::set<std::string> out;
  for (const auto& g : games) add_game(out, g.game, false);
  return as_list(std::move(out));
}

std::vector<std::string> collect_listable_dlc_media(const std::vector<records::ListableDlcGame>& list) {
  std::set<std::string> out;
  for (const auto& g : list) {
    add_address(out, g.main_image);
    for (const auto& d : g.owned_dlcs) add_address(out, d.main_image);
  }
  return as_list(std::move(out));
}

rt::Task<void> media_prefetch_task(LocalCache cache, std::vector<std::string> urls, FetchOptions options) {
  // Its own client: no credentials, and its failures never count against the
  // backend's reachability.
  api::HttpClient client(options.limits);
  for (const auto& url : urls) co_await fetch_one(client, cache, url, options);
}

namespace {

// Long enough after the last file written for a listing of the folder to
// count as one of a quiet folder (FolderStamp::quiet, whole seconds).
constexpr auto kSettleAfter = std::chrono::milliseconds(3200);

rt::Task<void> prefetch_then(LocalCache cache, std::vector<std::string> urls, std::function<void()> settled) {
  // Bound first: g++ 12 destroys a temporary inside a co_await expression
  // twice.
  auto downloads = media_prefetch_task(cache, std::move(urls), FetchOptions{});
  co_await std::move(downloads);
  co_await rt::sleep_for(kSettleAfter);
  co_await rt::spawn_blocking(settled);
}

}  // namespace

bool prefetch_media(LocalCache cache, std::vector<std::string> urls, std::function<void()> settled) {
  if (urls.empty()) return false;
  rt::Runtime* runtime = rt::Runtime::current();
  if (!runtime) {
    log::warn(kLogTarget, "library media prefetch skipped: no runtime");
    return false;
  }
  if (settled)
    runtime->spawn(prefetch_then(std::move(cache), std::move(urls), std::move(settled)), "media-prefetch");
  else
    runtime->spawn(media_prefetch_task(std::move(cache), std::move(urls)), "media-prefetch");
  return true;
}

}  // namespace pq::media
