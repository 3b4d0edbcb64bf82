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

struct AsideRecord {
  fs::path destination;
  fs::path aside;
  std::vector<std::string> moved;
};

// A journal: for each destination, its path and its aside folder, each as
// "<byte count>\n<bytes>\n" so that any path survives as it is.
std::string journal_text(const std::vector<std::pair<fs::path, fs::path>>& targets) {
  std::string out;
  for (const auto& [destination, aside] : targets) {
    for (const auto* p : {&destination, &aside}) {
      const std::string& s = p->native();
      out += std::to_string(s.size());
      out += '\n';
      out += s;
      out += '\n';
    }
  }
  return out;
}

std::optional<std::vector<std::pair<fs::path, fs::path>>> read_journal(const std::string& text) {
  std::vector<fs::path> paths;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    std::size_t n = 0;
    auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + end, n);
    if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
    at = end + 1;
    if (text.size() - at < n + 1 || text[at + n] != '\n') return std::nullopt;
    paths.emplace_back(text.substr(at, n));
    at += n + 1;
  }
  if (paths.size() % 2 != 0) return std::nullopt;
  std::vector<std::pair<fs::path, fs::path>> out;
  for (std::size_t i = 0; i < paths.size(); i += 2) out.emplace_back(paths[i], paths[i + 1]);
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

// Every file below the aside folder goes back over what the destination
// holds at its path. True when all went back (the aside folder is then gone).
bool put_back_tree(const fs::path& destination, const fs::path& aside) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(aside, ec))) return true;
  std::vector<std::string> rel;
  fs::recursive_directory_iterator it(aside, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec) || it->is_symlink(kind_ec)) continue;
    rel.push_back(it->path().lexically_relative(aside).generic_string());
  }
  if (ec) return false;
  return put_back_moved_files(destination, aside, rel);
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
// only where the rename is refused (another file system, say).
Status copy_file_into(const fs::path& source, int dir, const std::string& name, const std::string& shown,
                      bool move = false) {
  if (move && ::renameat(AT_FDCWD, source.c_str(), dir, name.c_str()) == 0) return {};
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return err(fmt::format("Failed to restore {}: {}", shown, system_text(errno)));
  struct ::stat from {};
  if (::fstat(in.get(), &from) != 0) return err(fmt::format("Failed to restore {}: {}", shown, system_text(errno)));
  struct ::stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    ::unlinkat(dir, name.c_str(), 0);
  UniqueFd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, from.st_mode & 0777));
  if (!out) return err(fmt::format("Failed to restore {}: {}", shown, system_text(errno)));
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

void put_back_all(const std::vector<AsideRecord>& records) {
  for (const auto& r : records) put_back_moved_files(r.destination, r.aside, r.moved);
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
  ec.clear();
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) return err(fmt::format("Failed to move {}: {}", source.string(), ec.message()));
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

Result<std::optional<fs::path>> restore_staged_files(const StagedRestore& r) {
  std::error_code ec;
  const fs::path prefix_folder = r.files_staging / "pylora-states";
  // 1. The state files.
  if (!r.state_folder) {
    if (fs::is_directory(fs::symlink_status(prefix_folder, ec))) {
      PQ_TRY_STATUS(copy_folder_tree(prefix_folder, r.files_staging));
      fs::remove_all(prefix_folder, ec);
      if (ec) return err(fmt::format("Failed to restore the save files: {}", ec.message()));
    }
  } else {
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
      ec.clear();
      for (const auto& p : to_move) PQ_TRY_STATUS(move_file(p, r.states_staging / p.filename()));
    }
  }

  struct Target {
    fs::path destination;
    fs::path staging;
  };
  std::vector<Target> targets{{r.save_folder, r.files_staging}};
  if (r.state_folder) targets.push_back({*r.state_folder, r.states_staging});

  // The journal names every destination and its aside folder before the
  // first file moves.
  std::vector<std::pair<fs::path, fs::path>> named;
  std::vector<save_blocks::FileListing> listings;
  for (const auto& t : targets) {
    fs::create_directories(t.destination, ec);
    if (ec) return err(fmt::format("Failed to create {}: {}", t.destination.string(), ec.message()));
    auto listing = save_blocks::list_folder_files(t.destination, r.listing);
    if (!listing.ok()) return err(std::move(listing).error());
    fs::path aside(t.destination.native() + r.aside_suffix);
    // A folder found at the aside name is never moved into (it may be a
    // link someone planted there): the aside folder is always made here.
    if (!listing->files.empty()) {
      auto made = make_aside_folder(aside);
      if (!made.ok()) {
        for (const auto& [d, a] : named) ::rmdir(a.c_str());
        return err(std::move(made).error());
      }
      aside = std::move(made).value();
    }
    named.emplace_back(t.destination, std::move(aside));
    listings.push_back(std::move(listing).value());
  }
  const fs::path journal = journal_path(r);
  if (auto made = create_private_folders(r.journal_folder); !made.ok()) return err(made.error());
  if (auto written = write_file_atomic(journal, journal_text(named)); !written.ok()) return err(written.error());

  std::vector<AsideRecord> records;
  auto fail = [&](std::string text) -> Result<std::optional<fs::path>> {
    put_back_all(records);
    std::error_code rm;
    bool all_back = true;
    for (const auto& rec : records) all_back &= !fs::exists(rec.aside, rm) || rec.moved.empty();
    // A journal stays while a moved file is still aside, so the next start
    // tries again and the aside folder is never pruned.
    if (all_back) fs::remove(journal, rm);
    return err(std::move(text));
  };

  // 2. The current files go aside, target by target.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto& t = targets[i];
    AsideRecord rec{t.destination, named[i].second, {}};
    for (const auto& file : listings[i].files) {
      auto to = save_blocks::join_save_path(rec.aside, file.path);
      if (!to.ok()) {
        records.push_back(std::move(rec));
        return fail(std::move(to).error());
      }
      auto moved = move_file(file.local_path, *to);
      if (!moved.ok()) {
        records.push_back(std::move(rec));
        return fail(std::move(moved).error());
      }
      rec.moved.push_back(file.path);
      if (r.file_done) r.file_done();
    }
    records.push_back(std::move(rec));
  }

  // 3. The staged files go in: the staging folder is thrown away after, so
  // they are moved where the file system allows it.
  for (const auto& t : targets) {
    auto copied = move_folder_tree(t.staging, t.destination, r.file_done);
    if (!copied.ok()) return fail(std::move(copied).error());
  }
  fs::remove(journal, ec);

  for (const auto& rec : records)
    if (!rec.moved.empty()) return std::optional<fs::path>(rec.aside);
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
    if (auto pairs = read_journal(*text))
      for (const auto& [d, a] : *pairs) named.insert(a.lexically_normal());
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
    // made beside a name that was taken.
    const std::string_view ending(ptr, static_cast<std::size_t>(rest.data() + rest.size() - ptr));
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
    auto pairs = read_journal(*text);
    if (!pairs) {
      log::error(kTarget, "[save_sync] an unreadable restore journal is kept: {}", j.string());
      continue;
    }
    bool all_back = true;
    for (const auto& [destination, aside] : *pairs) all_back &= put_back_tree(destination, aside);
    if (all_back) {
      std::error_code ec;
      fs::remove(j, ec);
      ++mended;
    }
  }
  return mended;
}

}  // namespace pq::save_sync
