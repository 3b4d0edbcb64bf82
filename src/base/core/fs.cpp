/*
 * Replaces files whole, reads them whole, sets unreadable ones aside and creates owner-only
 * folders, reporting failures as a status that names the path. An atomic write makes the folder,
 * clears leftovers of dead writers, fills a locked temporary file, syncs it and renames it over
 * the target. Writers and cleaners coordinate through that lock and the temporary name's pattern
 * alone, so both sides must change together.
 */
#include "core/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"

namespace pq {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// A write may take only part of the data, so it loops until nothing is left. On false, errno still
// holds the reason, which write_file_atomic reports.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void (*g_before_rename)() = nullptr;

// ".<name>.<16 hex digits>.tmp": a temporary file of the target `name`.
bool is_temporary_of(std::string_view entry, std::string_view name) {
  constexpr std::size_t kHex = 16;
  constexpr std::string_view kSuffix = ".tmp";
  // The exact length comes first: it keeps the indexing below in bounds. For the name "a.json" an
  // entry must have 1 + 6 + 1 + 16 + 4 = 28 characters.
  if (entry.size() != 1 + name.size() + 1 + kHex + kSuffix.size()) return false;
  if (entry[0] != '.' || entry.substr(1, name.size()) != name || entry[1 + name.size()] != '.') return false;
  if (!entry.ends_with(kSuffix)) return false;
  for (char c : entry.substr(2 + name.size(), kHex))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A writer holds an exclusive lock on its temporary file from its creation
// until after the rename, so a temporary file nobody holds is a leftover of a
// writer that died. Those of `name` in `dir` are removed.
void remove_leftover_temporaries(const fs::path& dir, std::string_view name) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(d))
    if (is_temporary_of(e->d_name, name)) found.emplace_back(e->d_name);
  ::closedir(d);
  // Names were gathered first, so the folder is not changed while it is being read.
  for (const auto& entry : found) {
    const fs::path file = dir / entry;
    // O_NONBLOCK keeps the open from waiting should the name belong to a FIFO, and O_NOFOLLOW
    // refuses a link.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {
    }, named{};
    // Still the same file under that name (not renamed into place meanwhile).
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 &&
        S_ISREG(named.st_mode) && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      ::unlink(file.c_str());
    ::close(fd);
  }
}

}  // namespace

Status create_private_folders(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return {};
  // Parents are made first. The recursion ends at an existing folder, at the empty parent of a
  // relative path, or at a root, which is its own parent.
  if (auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
    if (auto made = create_private_folders(parent); !made) return made;
  }
  // EEXIST is fine when a folder is there: another process may have made it since the check above,
  // or the path was "a/", whose parent "a" was just created.
  if (::mkdir(dir.c_str(), 0700) != 0 && !(errno == EEXIST && fs::is_directory(dir, ec)))
    return err(fmt::format("cannot create folder {}: {}", dir.string(), errno_text(errno)));
  return {};
}

// Null removes the hook. It applies to write_file_atomic in the whole process, not to
// sync_and_rename.
void detail::set_before_rename_hook(void (*hook)()) { g_before_rename = hook; }

Status write_file_atomic(const fs::path& path, std::string_view content, FileAccess access) {
  std::error_code ec;
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  if (auto made = create_private_folders(dir); !made) return made;
  const std::string name = path.filename().string();
  remove_leftover_temporaries(dir, name);

  // The name is random per attempt. The lock tells cleaners the file is in
  // use; one that a cleaner removed before the lock was taken is given up.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    // Must keep the form is_temporary_of recognises, or leftovers would stay. Being beside the
    // target keeps the rename within one folder.
    tmp = dir / fmt::format(".{}.{:016x}.tmp", name, rng() ^ ::getpid());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Only a name collision is worth another random name; other errors end the attempts.
      if (errno != EEXIST) break;
      continue;
    }
    struct stat own {};
    // This flock waits while a cleaner holds the file. If the cleaner unlinked it meanwhile, the
    // link count is 0 and a rename by name could no longer work.
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &own) != 0 || own.st_nlink == 0) {
      ::close(fd);
      fd = -1;
      // Gives the message below a definite reason if this was the last attempt.
      errno = EEXIST;
    }
  }
  if (fd < 0) return err(fmt::format("cannot create {}: {}", tmp.string(), errno_text(errno)));

  struct stat st {};
  const bool replacing = ::stat(path.c_str(), &st) == 0;
  mode_t mode = access == FileAccess::Private ? 0600 : 0644;
  // The mask also strips the file type bits. An existing 0644 file becomes 0600 when private (0644
  // & 0700) and stays 0644 when shared.
  if (replacing) mode = st.st_mode & (access == FileAccess::Private ? 0700 : 07777);
  ::fchmod(fd, mode);

  // Synced before the rename; otherwise a crash could leave the target's name on content that
  // never reached the disk.
  if (!write_all(fd, content) || ::fsync(fd) != 0) {
    // Saved at once, since the remove and close below may overwrite errno.
    int e = errno;
    fs::remove(tmp, ec);
    ::close(fd);
    return err(fmt::format("cannot write {}: {}", path.string(), errno_text(e)));
  }
  if (g_before_rename) g_before_rename();
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    fs::remove(tmp, ec);
    ::close(fd);
    return err(fmt::format("cannot replace {}: {}", path.string(), errno_text(e)));
  }
  // Closed (and unlocked) only now, after the content was synced and renamed.
  ::close(fd);
  // Syncing the folder makes the rename itself last through a crash. A failure here is not
  // reported, as the new content is already in place.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Status sync_and_rename(const fs::path& from, const fs::path& to) {
  auto failed = [&](int e) { return err(fmt::format("Could not write {}: {}", path_text(to), errno_text(e))); };
  const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  const int synced = ::fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  if (synced != 0) return failed(synced);
  // Both paths must be on one file system; rename fails across two, and that error is returned.
  if (::rename(from.c_str(), to.c_str()) != 0) return failed(errno);
  fs::path dir = to.parent_path();
  if (dir.empty()) dir = ".";
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return err(fmt::format("cannot open {}: {}", path.string(), errno_text(errno)));
  std::ostringstream ss;
  // An empty file sets the fail bit on ss, not on in, so it reads as an empty string.
  ss << in.rdbuf();
  if (in.bad()) return err(fmt::format("cannot read {}", path.string()));
  return ss.str();
}

namespace {

constexpr std::string_view kAsideInfix = ".unreadable-";

// The stamp of "<name>.unreadable-<digits>", when `entry` is such a copy of `name`.
std::optional<std::uint64_t> aside_stamp(std::string_view entry, std::string_view name) {
  // "<=" asks for at least one character after the infix.
  if (entry.size() <= name.size() + kAsideInfix.size() || !entry.starts_with(name)) return std::nullopt;
  entry.remove_prefix(name.size());
  if (!entry.starts_with(kAsideInfix)) return std::nullopt;
  entry.remove_prefix(kAsideInfix.size());
  // Nineteen digits stay below 10^19, which fits 64 bits, so neither the sum here nor the stamp +
  // 1 in set_file_aside overflows.
  if (entry.size() > 19) return std::nullopt;
  std::uint64_t stamp = 0;
  for (char c : entry) {
    if (c < '0' || c > '9') return std::nullopt;
    stamp = stamp * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return stamp;
}

}  // namespace

Result<fs::path> set_file_aside(const fs::path& file, AsideMode mode) {
  fs::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  const std::string name = file.filename().string();
  std::vector<std::pair<std::uint64_t, std::string>> kept;
  std::error_code ec;
  // A folder that cannot be listed ends the loop without an exception; the file is still set
  // aside, using the stamps seen so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (auto stamp = aside_stamp(entry, name)) kept.emplace_back(*stamp, entry);
  }
  // A later stamp than every copy there: the clock may have gone back, and
  // two copies within one millisecond must not share a name.
  auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  // With copies 1000 and 1005 and a clock at 1003, the new stamp is 1006.
  for (const auto& [stamp, entry] : kept) now = std::max(now, stamp + 1);
  fs::path aside = file;
  aside += fmt::format("{}{}", kAsideInfix, now);
  if (mode == AsideMode::Move) {
    if (::rename(file.c_str(), aside.c_str()) != 0)
      return err(fmt::format("cannot move {} aside: {}", file.string(), errno_text(errno)));
  } else {
    // With no options set, an existing target is an error and is not overwritten.
    fs::copy_file(file, aside, fs::copy_options::none, ec);
    if (ec) return err(fmt::format("cannot copy {} aside: {}", file.string(), ec.message()));
  }
  // Newest first by number. With three copies to keep, the new one takes a place and the loop
  // removes from index 2 on: four earlier copies lose two. This runs only after the new copy
  // exists, so a failed attempt removes none.
  std::sort(kept.begin(), kept.end(), std::greater<>());
  // The new copy is one of the kept ones.
  for (std::size_t i = kKeptAsideCopies > 0 ? kKeptAsideCopies - 1 : 0; i < kept.size(); ++i)
    fs::remove(dir / kept[i].second, ec);
  return aside;
}

bool is_existing_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// For display only: once a byte is replaced, the text no longer names the same file, so file calls
// need the path itself.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace pq
