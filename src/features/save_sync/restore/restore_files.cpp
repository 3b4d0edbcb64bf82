#include "save_sync/restore/restore_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <random>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/log.hpp"
#include "core/outside_files.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "save_blocks/version_files.hpp"
#include "save_sync/log_target.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJournalEnding = ".restore-journal";
// The first field of a journal that names, for each destination, the
// incoming folder and what the restore adds besides the aside folder; a
// journal without it names destinations and aside folders alone.
constexpr std::string_view kJournalForm = "restore-journal-2";
// Appended to an aside folder's name to name the folder the version's files
// are written into beside the destination before any of them goes in.
constexpr std::string_view kIncomingEnding = "-incoming";

// The error the request's seam puts in the way of the step that writes `target`.
int write_fault(const StagedRestore& r, const fs::path& target) { return r.write_fault ? r.write_fault(target) : 0; }

// One destination of a restore as its journal names it: what a mend puts
// back (the aside folder's files), takes out again (the version's files
// that landed where nothing was, the folders made for them) and throws
// away (the incoming folder).
struct JournalEntry {
  fs::path destination;
  fs::path aside;
  fs::path incoming;            // empty: none
  std::vector<fs::path> added;  // relative to the destination
  std::vector<fs::path> made;   // relative, parents first
};

void add_field(std::string& out, std::string_view s) {
  out += std::to_string(s.size());
  out += '\n';
  out += s;
  out += '\n';
}

// A journal: its fields each as "<byte count>\n<bytes>\n", so that any path
// survives as it is.
std::string journal_text(const std::vector<JournalEntry>& entries) {
  std::string out;
  add_field(out, kJournalForm);
  for (const auto& e : entries) {
    add_field(out, e.destination.native());
    add_field(out, e.aside.native());
    add_field(out, e.incoming.native());
    for (const auto* list : {&e.added, &e.made}) {
      add_field(out, std::to_string(list->size()));
      for (const auto& p : *list) add_field(out, p.native());
    }
  }
  return out;
}

std::optional<std::vector<std::string>> read_fields(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    std::size_t n = 0;
    auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + end, n);
    if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
    at = end + 1;
    if (text.size() - at < n + 1 || text[at + n] != '\n') return std::nullopt;
    fields.push_back(text.substr(at, n));
    at += n + 1;
  }
  return fields;
}

// A relative path a journal names: no climbing out, not rooted.
bool is_plain_relative(const fs::path& p) {
  if (p.empty() || p.is_absolute()) return false;
  for (const auto& part : p)
    if (part == ".." || part == ".") return false;
  return true;
}

std::optional<std::vector<JournalEntry>> read_journal(const std::string& text) {
  auto fields = read_fields(text);
  if (!fields) return std::nullopt;
  std::vector<JournalEntry> out;
  if (fields->empty() || (*fields)[0] != kJournalForm) {
    // The earlier form: destination and aside folder, pair by pair.
    if (fields->size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < fields->size(); i += 2)
      out.push_back(JournalEntry{(*fields)[i], (*fields)[i + 1], {}, {}, {}});
    return out;
  }
  std::size_t at = 1;
  auto take_list = [&](std::vector<fs::path>& list) {
    if (at >= fields->size()) return false;
    std::size_t n = 0;
    const std::string& count = (*fields)[at++];
    auto [ptr, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    if (ec != std::errc() || ptr != count.data() + count.size() || fields->size() - at < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      fs::path p((*fields)[at++]);
      if (!is_plain_relative(p)) return false;
      list.push_back(std::move(p));
    }
    return true;
  };
  while (at < fields->size()) {
    if (fields->size() - at < 3) return std::nullopt;
    JournalEntry e{(*fields)[at], (*fields)[at + 1], (*fields)[at + 2], {}, {}};
    at += 3;
    if (!take_list(e.added) || !take_list(e.made)) return std::nullopt;
    out.push_back(std::move(e));
  }
  return out;
}

fs::path journal_path(const StagedRestore& r) {
  static std::atomic<unsigned> counter{0};
  const auto key = fnv1a64(r.save_folder.native());
  return r.journal_folder /
         fmt::format("{:016x}-{}-{}{}", key, ::getpid(), counter.fetch_add(1), std::string(kJournalEnding));
}

std::vector<fs::path> journal_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().string();
    if (name.size() > kJournalEnding.size() && name.ends_with(kJournalEnding)) out.push_back(it->path());
  }
  return out;
}

// The file (or link) at `rel` below the aside folder goes back over what
// the destination holds at its path; true when it went back or was not
// there to go back.
bool put_back_file(const fs::path& destination, const fs::path& aside, const fs::path& rel) {
  const fs::path from = aside / rel;
  std::error_code ec;
  const auto kind = fs::symlink_status(from, ec);
  if (!fs::is_regular_file(kind) && !fs::is_symlink(kind)) return true;
  const fs::path to = destination / rel;
  fs::remove(to, ec);
  auto moved = move_file(from, to);
  if (moved.ok()) return true;
  log::error(kTarget, "[save_sync] could not put {} back: {}", rel.string(), moved.error());
  return false;
}

// Every file below the aside folder goes back over what the destination
// holds at its path, under the name it had on disk. True when all went back
// (the aside folder is then gone).
bool put_back_tree(const fs::path& destination, const fs::path& aside) {
  std::error_code ec;
  if (aside.empty() || !fs::is_directory(fs::symlink_status(aside, ec))) return true;
  std::vector<fs::path> rel;
  fs::recursive_directory_iterator it(aside, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    const auto kind = it->symlink_status(kind_ec);
    if (!fs::is_regular_file(kind) && !fs::is_symlink(kind)) continue;
    rel.push_back(it->path().lexically_relative(aside));
  }
  if (ec) return false;
  bool all_back = true;
  for (const auto& r : rel) all_back &= put_back_file(destination, aside, r);
  if (all_back) fs::remove_all(aside, ec);
  return all_back;
}

bool is_random_ending(std::string_view s) {
  if (s.size() != 17 || s.front() != '-') return false;
  for (char c : s.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string system_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// The folder `rel` below the destination, made where missing, each step
// opened from its parent without following a link: a link in the way is
// reported, never written through.
Result<FolderHandle> open_destination_folder(const fs::path& shown, const fs::path& rel) {
  auto here = FolderHandle::open(shown);
  if (!here.ok()) return err(fmt::format("Failed to open {}: {}", shown.string(), here.error().message()));
  FolderHandle at = std::move(here).value();
  fs::path walked;
  for (const auto& part : rel) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    walked /= part;
    if (::mkdirat(at.fd(), name.c_str(), 0755) != 0 && errno != EEXIST)
      return err(fmt::format("Failed to create {}: {}", (shown / walked).string(), system_text(errno)));
    auto next = at.open_child(name);
    if (!next.ok()) {
      struct ::stat st {};
      if (::fstatat(at.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return err(fmt::format("Failed to restore into {}: it is a link, which is never written through",
                               (shown / walked).string()));
      return err(fmt::format("Failed to open {}: {}", (shown / walked).string(), next.error().message()));
    }
    at = std::move(next).value();
  }
  return at;
}

// Copies one file into the folder `dir` under `name`; a link at the name is
// replaced, never written through. With `move`, the file is renamed into
// place where it can be (a link at the name is then replaced too), and copied
// only where the rename is refused (another file system, say). `fault`: the
// error the test seam puts in the way, which fails the write as a full disk
// would, the file made but not written.
Status copy_file_into(const fs::path& source, int dir, const std::string& name, const std::string& shown,
                      bool move = false, int fault = 0) {
  if (move && fault == 0 && ::renameat(AT_FDCWD, source.c_str(), dir, name.c_str()) == 0) return {};
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return err(fmt::format("Failed to restore {}: {}", shown, system_text(errno)));
  struct ::stat from {};
  if (::fstat(in.get(), &from) != 0) return err(fmt::format("Failed to restore {}: {}", shown, system_text(errno)));
  struct ::stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    ::unlinkat(dir, name.c_str(), 0);
  UniqueFd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, from.st_mode & 0777));
  if (!out) return err(fmt::format("Failed to restore {}: {}", shown, system_text(errno)));
  if (fault != 0) return err(fmt::format("Failed to restore {}: {}", shown, system_text(fault)));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(fmt::format("Failed to restore {}: {}", shown, system_text(errno)));
    if (n == 0) break;
    std::size_t at = 0;
    while (at < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(out.get(), buffer + at, static_cast<std::size_t>(n) - at);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return err(fmt::format("Failed to restore {}: {}", shown, system_text(errno)));
      at += static_cast<std::size_t>(w);
    }
  }
  if (::close(out.release()) != 0) return err(fmt::format("Failed to restore {}: {}", shown, system_text(errno)));
  return {};
}

// Makes the aside folder at `wanted`, or, when something (a link, an earlier
// folder) already has that name, at a name of the same form with a random
// ending nobody can guess: files are only ever moved into a folder made here.
Result<fs::path> make_aside_folder(const fs::path& wanted) {
  if (::mkdir(wanted.c_str(), 0700) == 0) return wanted;
  if (errno != EEXIST) return err(fmt::format("Failed to create {}: {}", wanted.string(), system_text(errno)));
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path other(wanted.native() + fmt::format("-{:08x}{:08x}", random(), random()));
    if (::mkdir(other.c_str(), 0700) == 0) return other;
    if (errno != EEXIST) return err(fmt::format("Failed to create {}: {}", other.string(), system_text(errno)));
  }
  return err(fmt::format("Failed to create {}: {}", wanted.string(), system_text(EEXIST)));
}

// What lies at `rel` below the destination now: nothing (`false`) or a file
// or link the version's file would replace (`true`). The folders on the way
// are looked at from the destination without following a link (a link in
// the way is an error, never written through); those missing go into
// `made`. A folder where the version has a file is an error.
Result<bool> is_taken(const fs::path& destination, const fs::path& rel, std::set<fs::path>& made) {
  auto here = FolderHandle::open(destination);
  if (!here.ok()) return err(fmt::format("Failed to open {}: {}", destination.string(), here.error().message()));
  std::optional<FolderHandle> at(std::move(here).value());
  fs::path walked;
  for (const auto& part : rel.parent_path()) {
    walked /= part;
    if (!at) {
      made.insert(walked);
      continue;
    }
    struct ::stat st {};
    if (::fstatat(at->fd(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT)
        return err(fmt::format("Failed to open {}: {}", (destination / walked).string(), system_text(errno)));
      made.insert(walked);
      at.reset();
      continue;
    }
    if (S_ISLNK(st.st_mode))
      return err(fmt::format("Failed to restore into {}: it is a link, which is never written through",
                             (destination / walked).string()));
    auto next = at->open_child(part.native());
    if (!next.ok())
      return err(fmt::format("Failed to open {}: {}", (destination / walked).string(), next.error().message()));
    at = std::move(next).value();
  }
  if (!at) return false;
  struct ::stat st {};
  if (::fstatat(at->fd(), rel.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return err(fmt::format("Failed to restore {}: {}", rel.generic_string(), system_text(errno)));
  }
  if (S_ISDIR(st.st_mode))
    return err(fmt::format("Failed to restore {}: {}", rel.generic_string(), system_text(EISDIR)));
  return true;
}

// The folder `rel` below the destination as it is, each step opened from
// its parent without following a link; none when a step is not a folder.
std::optional<FolderHandle> existing_folder(const fs::path& destination, const fs::path& rel) {
  auto here = FolderHandle::open(destination);
  if (!here.ok()) return std::nullopt;
  FolderHandle at = std::move(here).value();
  for (const auto& part : rel) {
    auto next = at.open_child(part.native());
    if (!next.ok()) return std::nullopt;
    at = std::move(next).value();
  }
  return at;
}

// Puts the destination back as it was before the restore: the version's
// files that landed where nothing was are taken out, the folders made for
// them removed when empty, the aside files moved back and the incoming
// folder thrown away. True when every aside file went back.
bool roll_back(const JournalEntry& e) {
  for (const auto& rel : e.added) {
    auto folder = existing_folder(e.destination, rel.parent_path());
    struct ::stat st {};
    if (folder && ::fstatat(folder->fd(), rel.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(st.st_mode))
      ::unlinkat(folder->fd(), rel.filename().c_str(), 0);
  }
  for (auto it = e.made.rbegin(); it != e.made.rend(); ++it)
    if (auto folder = existing_folder(e.destination, it->parent_path()))
      ::unlinkat(folder->fd(), it->filename().c_str(), AT_REMOVEDIR);
  const bool all_back = put_back_tree(e.destination, e.aside);
  if (!e.incoming.empty()) {
    std::error_code ec;
    fs::remove_all(e.incoming, ec);
  }
  return all_back;
}

}  // namespace

namespace {

// The copy of a move the file system refused to rename (another file
// system: a save folder that is a mount point has its aside folder on the
// parent's disk): the file as it was, its bytes, mode, owner (where this
// user may give it) and access and modification times, on the disk before
// the source goes; a link is made again as a link. 0 or the errno.
int copy_keeping_metadata(const fs::path& source, const fs::path& destination) {
  struct ::stat from {};
  if (::lstat(source.c_str(), &from) != 0) return errno;
  const struct timespec times[2] = {from.st_atim, from.st_mtim};
  if (S_ISLNK(from.st_mode)) {
    std::string target(static_cast<std::size_t>(from.st_size > 0 ? from.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    target.resize(static_cast<std::size_t>(n));
    ::unlink(destination.c_str());
    if (::symlink(target.c_str(), destination.c_str()) != 0) return errno;
    (void)::lchown(destination.c_str(), from.st_uid, from.st_gid);
    (void)::utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return 0;
  }
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return errno;
  // A link at the destination is replaced, never written through.
  struct ::stat there {};
  if (::lstat(destination.c_str(), &there) == 0 && S_ISLNK(there.st_mode)) ::unlink(destination.c_str());
  UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return errno;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    std::size_t at = 0;
    while (at < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(out.get(), buffer + at, static_cast<std::size_t>(n) - at);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      at += static_cast<std::size_t>(w);
    }
  }
  // The owner first: a change of owner clears the set-id bits the mode
  // then sets again.
  (void)::fchown(out.get(), from.st_uid, from.st_gid);
  if (::fchmod(out.get(), from.st_mode & 07777) != 0) return errno;
  if (::futimens(out.get(), times) != 0) return errno;
  if (::fsync(out.get()) != 0) return errno;
  if (::close(out.release()) != 0) return errno;
  return 0;
}

}  // namespace

Status move_file(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  if (destination.has_parent_path()) {
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return err(fmt::format("Failed to create {}: {}", destination.parent_path().string(), ec.message()));
  }
  fs::rename(source, destination, ec);
  if (!ec) return {};
  if (const int e = copy_keeping_metadata(source, destination); e != 0) {
    // What the failed copy made is not left half written.
    struct ::stat made {};
    if (::lstat(destination.c_str(), &made) == 0 && !S_ISDIR(made.st_mode)) ::unlink(destination.c_str());
    return err(fmt::format("Failed to move {}: {}", source.string(), system_text(e)));
  }
  fs::remove(source, ec);
  return {};
}

namespace {

Status place_folder_tree(const fs::path& source, const fs::path& destination, const std::function<void()>& file_done,
                         bool move) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return err(fmt::format("Failed to create {}: {}", destination.string(), ec.message()));
  fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec);
  if (ec) return {};
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      ec.clear();
      break;
    }
    std::error_code kind_ec;
    const auto st = it->symlink_status(kind_ec);
    if (kind_ec || !fs::is_regular_file(st)) continue;
    const auto rel = it->path().lexically_relative(source);
    PQ_TRY(auto folder, open_destination_folder(destination, rel.parent_path()));
    PQ_TRY_STATUS(copy_file_into(it->path(), folder.fd(), rel.filename().string(), rel.generic_string(), move));
    if (file_done) file_done();
  }
  return {};
}

}  // namespace

Status copy_folder_tree(const fs::path& source, const fs::path& destination, const std::function<void()>& file_done) {
  return place_folder_tree(source, destination, file_done, false);
}

Status move_folder_tree(const fs::path& source, const fs::path& destination, const std::function<void()>& file_done) {
  return place_folder_tree(source, destination, file_done, true);
}

bool put_back_moved_files(const fs::path& destination, const fs::path& aside,
                          const std::vector<std::string>& relative_paths) {
  bool all_back = true;
  for (const auto& rel : relative_paths) {
    auto from = save_blocks::join_save_path(aside, rel);
    if (!from.ok()) continue;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(*from, ec))) continue;
    auto to = save_blocks::join_save_path(destination, rel);
    if (!to.ok()) {
      all_back = false;
      continue;
    }
    fs::remove(*to, ec);
    auto moved = move_file(*from, *to);
    if (!moved.ok()) {
      log::error(kTarget, "[save_sync] could not put {} back: {}", rel, moved.error());
      all_back = false;
    }
  }
  // The aside folder goes only when nothing is left in it that belongs to
  // the user: a file that could not be put back stays there.
  if (all_back) {
    std::error_code ec;
    fs::remove_all(aside, ec);
  }
  return all_back;
}

namespace {

// 1. The state files: the version's "pylora-states" folder and (for an
// emulated game) its loose state files go to the state folder's staging, or
// back among the files when the save has no state folder.
Status sort_state_files(const StagedRestore& r) {
  std::error_code ec;
  const fs::path prefix_folder = r.files_staging / "pylora-states";
  if (!r.state_folder) {
    if (fs::is_directory(fs::symlink_status(prefix_folder, ec))) {
      PQ_TRY_STATUS(copy_folder_tree(prefix_folder, r.files_staging));
      fs::remove_all(prefix_folder, ec);
      if (ec) return err(fmt::format("Failed to restore the save files: {}", ec.message()));
    }
    return {};
  }
  fs::create_directories(r.states_staging, ec);
  if (ec) return err(fmt::format("Failed to create {}: {}", r.states_staging.string(), ec.message()));
  if (fs::is_directory(fs::symlink_status(prefix_folder, ec))) {
    PQ_TRY_STATUS(copy_folder_tree(prefix_folder, r.states_staging));
    fs::remove_all(prefix_folder, ec);
    if (ec) return err(fmt::format("Failed to restore the save files: {}", ec.message()));
  }
  if (r.is_state_file) {
    fs::directory_iterator it(r.files_staging, ec);
    std::vector<fs::path> to_move;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code kind_ec;
      if (!fs::is_regular_file(it->symlink_status(kind_ec))) continue;
      if (r.is_state_file(it->path().filename().string())) to_move.push_back(it->path());
    }
    for (const auto& p : to_move) PQ_TRY_STATUS(move_file(p, r.states_staging / p.filename()));
  }
  return {};
}

// One destination of the restore and the staging folder it is filled from.
struct Target {
  fs::path destination;
  fs::path staging;
};

// What a restore does to one destination: the journal's entry, the
// version's files and what goes aside (the files listed and whatever lies
// where the version has a file).
struct Plan {
  JournalEntry entry;
  fs::path staging;
  std::vector<fs::path> version;
  std::vector<fs::path> replaced;
};

// 2. The plan of one destination, before anything moves, with its aside and
// incoming folders made; appended to `plans` once its aside folder is made,
// so a failure after that finds it to undo.
Status plan_target(const StagedRestore& r, const Target& t, std::vector<Plan>& plans) {
  std::error_code ec;
  Plan plan{{t.destination, {}, {}, {}, {}}, t.staging, {}, {}};
  fs::create_directories(t.destination, ec);
  if (ec) return err(fmt::format("Failed to create {}: {}", t.destination.string(), ec.message()));
  auto listing = save_blocks::list_folder_files(t.destination, r.listing);
  if (!listing.ok()) return err(std::move(listing).error());
  std::set<fs::path> replaced, made;
  for (const auto& file : listing->files) replaced.insert(file.local_path.lexically_relative(t.destination));
  fs::recursive_directory_iterator it(t.staging, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    if (!fs::is_regular_file(it->symlink_status(kind_ec))) continue;
    fs::path rel = it->path().lexically_relative(t.staging);
    PQ_TRY(const bool taken, is_taken(t.destination, rel, made));
    if (taken)
      replaced.insert(rel);
    else if (!replaced.count(rel))
      plan.entry.added.push_back(rel);
    plan.version.push_back(std::move(rel));
  }
  plan.replaced.assign(replaced.begin(), replaced.end());
  plan.entry.made.assign(made.begin(), made.end());
  // A folder found at the aside name is never moved into (it may be a
  // link someone planted there): the aside folder is always made here,
  // and so is the folder the version is written into first.
  const std::string aside = t.destination.native() + r.aside_suffix;
  if (!plan.replaced.empty()) {
    PQ_TRY(plan.entry.aside, make_aside_folder(aside));
  }
  plans.push_back(std::move(plan));
  if (!plans.back().version.empty()) {
    PQ_TRY(plans.back().entry.incoming, make_aside_folder(aside + std::string(kIncomingEnding)));
  }
  return {};
}

// The plans of every destination and their journal, which names each
// destination, its aside and incoming folders and what the version adds
// before the first file is written.
Status plan_and_journal(const StagedRestore& r, const std::vector<Target>& targets, std::vector<Plan>& plans,
                        const fs::path& journal) {
  for (const auto& t : targets) PQ_TRY_STATUS(plan_target(r, t, plans));
  PQ_TRY_STATUS(create_private_folders(r.journal_folder));
  std::vector<JournalEntry> entries;
  for (const auto& p : plans) entries.push_back(p.entry);
  return write_file_atomic(journal, journal_text(entries));
}

// The folders made for a restore that ends before its journal is written.
void drop_made(const std::vector<Plan>& plans) {
  for (const auto& p : plans) {
    if (!p.entry.aside.empty()) ::rmdir(p.entry.aside.c_str());
    std::error_code rm;
    if (!p.entry.incoming.empty()) fs::remove_all(p.entry.incoming, rm);
  }
}

// One file renamed (or copied) from `source` to `rel` below `root`.
Status place_file(const StagedRestore& r, const fs::path& source, const fs::path& root, const fs::path& rel) {
  PQ_TRY(auto folder, open_destination_folder(root, rel.parent_path()));
  PQ_TRY_STATUS(copy_file_into(source, folder.fd(), rel.filename().native(), rel.generic_string(), true,
                               write_fault(r, root / rel)));
  if (r.file_done) r.file_done();
  return {};
}

// 3. The version's files are written beside each destination first, on
// its own file system: a disk that fills up stops the restore here, with
// the folder still untouched. The staging folder is thrown away after, so
// they are moved where the file system allows it.
Status write_beside(const StagedRestore& r, const std::vector<Plan>& plans) {
  for (const auto& p : plans)
    for (const auto& rel : p.version) PQ_TRY_STATUS(place_file(r, p.staging / rel, p.entry.incoming, rel));
  return {};
}

// 4. The current files go aside, target by target.
Status move_aside(const StagedRestore& r, const std::vector<Plan>& plans) {
  for (const auto& p : plans) {
    for (const auto& rel : p.replaced) {
      const fs::path to = p.entry.aside / rel;
      if (const int fault = write_fault(r, to))
        return err(fmt::format("Failed to move {}: {}", (p.entry.destination / rel).string(), system_text(fault)));
      PQ_TRY_STATUS(move_file(p.entry.destination / rel, to));
      if (r.file_done) r.file_done();
    }
  }
  return {};
}

// 5. The version's files go in, each renamed from beside the folder.
Status move_in(const StagedRestore& r, const std::vector<Plan>& plans) {
  for (const auto& p : plans)
    for (const auto& rel : p.version) PQ_TRY_STATUS(place_file(r, p.entry.incoming / rel, p.entry.destination, rel));
  return {};
}

}  // namespace

Result<std::optional<fs::path>> restore_staged_files(const StagedRestore& r) {
  PQ_TRY_STATUS(sort_state_files(r));
  std::vector<Target> targets{{r.save_folder, r.files_staging}};
  if (r.state_folder) targets.push_back({*r.state_folder, r.states_staging});

  std::vector<Plan> plans;
  const fs::path journal = journal_path(r);
  if (auto ready = plan_and_journal(r, targets, plans, journal); !ready.ok()) {
    drop_made(plans);
    return err(ready.error());
  }

  // Any failure from here puts every destination back as it was: the
  // version's files taken out, the current ones put back.
  auto placed = [&]() -> Status {
    PQ_TRY_STATUS(write_beside(r, plans));
    PQ_TRY_STATUS(move_aside(r, plans));
    return move_in(r, plans);
  }();
  if (!placed.ok()) {
    bool all_back = true;
    for (auto p = plans.rbegin(); p != plans.rend(); ++p) all_back &= roll_back(p->entry);
    // A journal stays while a moved file is still aside, so the next start
    // tries again and the aside folder is never pruned.
    std::error_code rm;
    if (all_back) fs::remove(journal, rm);
    return err(placed.error());
  }

  std::error_code ec;
  for (const auto& p : plans)
    if (!p.entry.incoming.empty()) fs::remove_all(p.entry.incoming, ec);
  fs::remove(journal, ec);
  for (const auto& p : plans)
    if (!p.replaced.empty()) return std::optional<fs::path>(p.entry.aside);
  return std::optional<fs::path>();
}

void prune_moved_aside_folders(const fs::path& destination, std::uint64_t now, const fs::path& journal_folder) {
  const fs::path parent = destination.parent_path();
  const fs::path name = destination.filename();
  if (parent.empty() || name.empty()) return;
  const std::string prefix = name.string() + std::string(kAsideMarker);

  std::set<fs::path> named;
  for (const auto& j : journal_files(journal_folder)) {
    auto text = read_file(j);
    if (!text.ok()) continue;
    if (auto entries = read_journal(*text))
      for (const auto& e : *entries) {
        named.insert(e.aside.lexically_normal());
        if (!e.incoming.empty()) named.insert(e.incoming.lexically_normal());
      }
  }

  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  if (ec) return;
  std::vector<fs::path> doomed;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.size() <= prefix.size() || !entry.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(entry).substr(prefix.size());
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) continue;
    std::uint64_t stamp = 0;
    auto [ptr, perr] = std::from_chars(rest.data(), rest.data() + rest.size(), stamp);
    if (perr != std::errc()) continue;
    // The seconds, or the seconds and the random ending of an aside folder
    // made beside a name that was taken; either of them with the ending of
    // a folder the version was written into first.
    std::string_view ending(ptr, static_cast<std::size_t>(rest.data() + rest.size() - ptr));
    if (ending.starts_with(kIncomingEnding)) ending.remove_prefix(kIncomingEnding.size());
    if (!ending.empty() && !is_random_ending(ending)) continue;
    const std::uint64_t age = now > stamp ? now - stamp : 0;
    if (age < kAsideKeptSeconds) continue;
    if (named.count(it->path().lexically_normal())) continue;
    doomed.push_back(it->path());
  }
  for (const auto& d : doomed) {
    std::error_code rm;
    fs::remove_all(d, rm);
    if (rm) log::error(kTarget, "[save_sync] could not clear {}: {}", d.string(), rm.message());
  }
}

std::size_t mend_interrupted_restores(const fs::path& journal_folder) {
  std::size_t mended = 0;
  for (const auto& j : journal_files(journal_folder)) {
    auto text = read_file(j);
    if (!text.ok()) continue;
    auto entries = read_journal(*text);
    if (!entries) {
      log::error(kTarget, "[save_sync] an unreadable restore journal is kept: {}", j.string());
      continue;
    }
    bool all_back = true;
    for (auto e = entries->rbegin(); e != entries->rend(); ++e) all_back &= roll_back(*e);
    if (all_back) {
      std::error_code ec;
      fs::remove(j, ec);
      ++mended;
    }
  }
  return mended;
}

}  // namespace pq::save_sync
