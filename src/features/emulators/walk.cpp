#include "emulators/walk.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "game_folders/path_keys.hpp"

namespace pq::emulators {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRootWalkSkips[] = {
    "shaders",  "cache",  "logs",  "screenshots", "textures", "system",     "bios", "firmware",    "cheats",
    "database", "assets", "cores", "autoconfig",  "overlays", "thumbnails", ".git", "node_modules"};
constexpr std::string_view kRomWalkSkips[] = {"saves",    "states",  "savestates", "sstates",    "memcards",
                                              "battery",  "shaders", "cache",      "logs",       "screenshots",
                                              "textures", "system",  "bios",       "firmware",   "cheats",
                                              "database", "assets",  "cores",      "thumbnails", ".git"};

template <std::size_t N>
bool is_named_in(const std::string_view (&names)[N], std::string_view name) {
  for (auto n : names)
    if (equals_ignore_ascii_case(n, name)) return true;
  return false;
}

// The entry's type as the listing gave it, looked at (without following a
// link) only when the listing did not say: no file is looked at twice.
std::optional<EntryKind> kind_of(int folder_fd, unsigned char type, const char* name) {
  switch (type) {
    case DT_LNK:
      return EntryKind::Link;
    case DT_DIR:
      return EntryKind::Folder;
    case DT_REG:
      return EntryKind::File;
    case DT_UNKNOWN:
      break;
    default:
      return EntryKind::Other;
  }
  struct stat st {};
  if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  return EntryKind::Other;
}

// A folder's entries as the system lists them, read in blocks into a buffer
// the caller keeps (one allocation for many folders, none a folder).
class FolderEntries {
 public:
  FolderEntries(int fd, std::vector<char>& buffer) : fd_(fd), buffer_(buffer) {}

  // The next entry; none at the end of the listing or when reading fails.
  const dirent64* next() {
    if (at_ == size_) {
      const ssize_t got = ::getdents64(fd_, buffer_.data(), buffer_.size());
      if (got <= 0) return nullptr;
      at_ = 0;
      size_ = static_cast<std::size_t>(got);
    }
    const auto* d = reinterpret_cast<const dirent64*>(buffer_.data() + at_);
    at_ += d->d_reclen;
    return d;
  }

 private:
  int fd_;
  std::vector<char>& buffer_;
  std::size_t at_ = 0, size_ = 0;
};

// The walk below one root, one folder listed at a time by name, each
// folder's listing kept (`listings` grows meanwhile, so a listing is found by
// its index). Every entry that is not a folder is handed to `visit`.
class Walk {
 public:
  enum class End { Listed, Limit, Failed };

  Walk(int depth, bool (*skip)(std::string_view), std::vector<FolderListing>& listings,
       const std::function<void(std::size_t, std::size_t)>& visit)
      : depth_(depth),
        skip_(skip),
        listings_(listings),
        visit_(visit),
        buffers_(static_cast<std::size_t>(std::max(depth, 1))) {}

  std::size_t add(fs::path path) {
    FolderListing listing;
    listing.prefix = path.native();
    if (path.has_filename()) listing.prefix += '/';
    listing.path = std::move(path);
    listings_.push_back(std::move(listing));
    return listings_.size() - 1;
  }

  // The entries of the listing `index`, which lie `level` levels down; a
  // folder below the root is opened by its name from its parent's open
  // `parent` as `entry_name`. A folder that may not be read is passed over;
  // one that does not open for another reason ends the walk.
  End list(std::size_t index, int level, int parent = AT_FDCWD, const char* entry_name = nullptr) {
    const char* const open_as = entry_name ? entry_name : listings_[index].path.c_str();
    const int fd = ::openat(parent, open_as, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES ? End::Listed : End::Failed;
    // A buffer a level: the folders below are read while this one is.
    std::vector<char>& buffer = buffers_[static_cast<std::size_t>(level - 1)];
    if (buffer.empty()) buffer.resize(kBufferSize);
    FolderEntries entries(fd, buffer);
    End end = End::Listed;
    while (const dirent64* d = entries.next()) {
      const std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      if (++count_ > kWalkLimit) {
        end = End::Limit;
        break;
      }
      const auto kind = kind_of(fd, d->d_type, d->d_name);
      if (!kind) continue;
      FolderListing& here = listings_[index];
      const std::size_t entry = here.entries.size();
      here.entries.push_back(
          {static_cast<std::uint32_t>(here.names.size()), static_cast<std::uint32_t>(name.size()), *kind, -1});
      here.names.append(name);
      here.names.push_back('\0');
      if (*kind == EntryKind::Folder) {
        if (skip_(name) || level >= depth_) continue;
        const std::size_t child = add(here.path / name);
        listings_[index].entries[entry].child = static_cast<std::int32_t>(child);
        end = list(child, level + 1, fd, d->d_name);
        if (end != End::Listed) break;
        continue;
      }
      visit_(index, entry);
    }
    ::close(fd);
    if (end == End::Listed) listings_[index].complete = true;
    return end;
  }

 private:
  static constexpr std::size_t kBufferSize = 32 * 1024;

  int depth_;
  bool (*skip_)(std::string_view);
  std::vector<FolderListing>& listings_;
  const std::function<void(std::size_t, std::size_t)>& visit_;
  std::vector<std::vector<char>> buffers_;  // by level
  std::size_t count_ = 1;                   // the root
};

}  // namespace

bool walk_listing(const fs::path& root, int depth, bool (*skip)(std::string_view), std::vector<FolderListing>& listings,
                  const std::function<void(std::size_t, std::size_t)>& visit) {
  Walk walk(depth, skip, listings, visit);
  const std::size_t index = walk.add(root);
  return walk.list(index, 1) == Walk::End::Limit;
}

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool contains_text(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool matches_any_pattern(const std::vector<std::string>& patterns, std::string_view extension) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return game_folders::matches_name_pattern(p, extension); });
}

std::string fixed_part(std::string_view relative) {
  const auto star = relative.find('*');
  std::string_view fixed = relative.substr(0, star);
  if (star != std::string_view::npos)
    while (!fixed.empty() && fixed.back() == '/') fixed.remove_suffix(1);
  return std::string(fixed);
}

bool is_skipped_root_folder(std::string_view name) { return is_named_in(kRootWalkSkips, name); }

bool is_skipped_rom_folder(std::string_view name) { return is_named_in(kRomWalkSkips, name); }

bool walk_below(const fs::path& root, int depth, bool (*skip)(std::string_view),
                const std::function<void(const fs::path&, EntryKind)>& visit) {
  std::vector<FolderListing> listings;
  return walk_listing(root, depth, skip, listings, [&](std::size_t listing, std::size_t entry) {
    const FolderListing& l = listings[listing];
    const auto& e = l.entries[entry];
    visit(l.path / l.name(e), e.kind);
  });
}

void each_file_name(const fs::path& folder, bool valid_utf8_only,
                    const std::function<void(const std::string&)>& visit) {
  // Listed by name, without a path made for each entry: the listing's type
  // answers for most entries, a link or an untyped entry is looked at
  // (following the link), as a directory_entry would.
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return;
  const int fd = ::dirfd(listing);
  std::string name;
  while (const dirent* d = ::readdir(listing)) {
    const std::string_view n = d->d_name;
    if (n == "." || n == "..") continue;
    bool regular = d->d_type == DT_REG;
    if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(fd, d->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    name.assign(n);
    if (!valid_utf8_only || is_valid_utf8(name)) visit(name);
  }
  ::closedir(listing);
}

}  // namespace pq::emulators
