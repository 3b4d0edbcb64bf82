// The copies a serve shows, through the media folder's listing, kept while
// the folder's names stay as they were.
#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <system_error>

#include "media_cache/media_cache.hpp"
#include "media_cache/media_files.hpp"

namespace pq::media {

namespace fs = std::filesystem;

using detail::FolderAddresses;
using detail::kListedLookups;
using detail::needs_lookup;
using detail::percent_encoded_size;
using detail::regular_file_at;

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

}  // namespace pq::media
