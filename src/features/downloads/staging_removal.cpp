/*
 * Removes folders in two steps: remove_some_entries unlinks the bulk of plain files through an
 * open descriptor, and remove_all then takes subfolders and the folder itself. remove_folder_now
 * does both on the calling thread, while remove_set_aside does them as blocking jobs for a folder
 * that set_aside has renamed. Removal errors are not reported; only set_aside tells its caller
 * whether it worked.
 */
#include "downloads/staging_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/unique_fd.hpp"
#include "runtime/blocking_job.hpp"

namespace pq::downloads {

namespace fs = std::filesystem;

namespace {

// Entries removed per trip to the blocking pool.
constexpr std::size_t kRemovalSlice = 4096;

int open_folder_nofollow(const fs::path& folder) {
  // O_NOFOLLOW makes the open fail when the folder's own name is a link, so the slices never empty
  // the link's target.
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The removal root as a folder of its own, made when missing; false when a
// link or anything else stands at its name: nothing is moved or removed
// through it.
bool removal_root_is_folder(const fs::path& root, bool make) {
  std::error_code ec;
  // Creates only the last level, so a missing parent also ends in false. The error is ignored
  // because the status check below decides.
  if (make) fs::create_directory(root, ec);
  return fs::is_directory(fs::symlink_status(root, ec));
}

}  // namespace

fs::path removal_root(const fs::path& download_root) { return download_root / "downloads" / "removing"; }

std::size_t remove_some_entries(int fd, std::size_t most) {
  // closedir closes the descriptor it was given, so the stream gets a duplicate and the caller's
  // fd stays open.
  DIR* listing = ::fdopendir(::dup(fd));
  if (!listing) return 0;
  std::mutex mu;
  std::size_t taken = 0;
  std::atomic<std::size_t> removed{0};
  auto work = [&] {
    std::string name;
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (taken >= most) return;
        const dirent* e = ::readdir(listing);
        if (!e) return;
        // Copied under the lock, because another thread's readdir may overwrite the entry.
        name = e->d_name;
        if (name == "." || name == ".." || e->d_type == DT_DIR) continue;
        ++taken;
      }
      // Runs outside the lock so that the disk waits overlap. Failures count towards taken but not
      // removed.
      if (::unlinkat(fd, name.c_str(), 0) == 0) ++removed;
    }
  };
  {
    std::vector<std::jthread> helpers;
    // Starts at 1 because the calling thread is a worker too. The jthreads join at the end of this
    // block, before the listing is closed.
    for (std::size_t t = 1; t < kRemovalThreads; ++t) helpers.emplace_back(work);
    work();
  }
  ::closedir(listing);
  return removed.load();
}

void remove_folder_now(const fs::path& folder) {
  if (const UniqueFd held(open_folder_nofollow(folder)); held) {
    // Ends on 0, which also covers entries that cannot be unlinked, so the loop cannot spin on
    // them.
    while (remove_some_entries(held.get(), kRemovalSlice) > 0) {
    }
  }
  // What is left (a folder made by hand, say), and the folder itself.
  std::error_code ec;
  fs::remove_all(folder, ec);
}

std::optional<fs::path> set_aside(const fs::path& folder, const fs::path& download_root) {
  static std::atomic<unsigned> made{0};
  const fs::path root = removal_root(download_root);
  if (!removal_root_is_folder(root, true)) return std::nullopt;
  std::error_code ec;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Time, process id and counter together keep names apart, even for two calls in the same
  // nanosecond.
  const fs::path target = root / (folder.filename().string() + "-" +
                                  std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) +
                                  "-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
  // A rename stays within one file system; across two it fails and the folder remains in place.
  fs::rename(folder, target, ec);
  if (ec) return std::nullopt;
  return target;
}

rt::Task<void> remove_set_aside(fs::path folder) {
  // Closed when the task ends, also when it is dropped.
  const UniqueFd held(open_folder_nofollow(folder));
  if (held) {
    for (;;) {
      auto slice = [fd = held.get()]() { return remove_some_entries(fd, kRemovalSlice); };
      if (co_await rt::run_blocking(std::move(slice)) == 0) break;
    }
  }
  auto rest = [folder]() {
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
  };
  (void)co_await rt::run_blocking(std::move(rest));
}

void remove_leftovers(const fs::path& download_root) {
  rt::Runtime* runtime = rt::Runtime::current();
  const fs::path root = removal_root(download_root);
  if (!runtime || !removal_root_is_folder(root, false)) return;
  std::error_code ec;
  // A link or plain file found here does not open as a folder, so its task goes straight to
  // remove_all, which removes the name itself.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    runtime->spawn(remove_set_aside(it->path()), "staging removal");
}

}  // namespace pq::downloads
