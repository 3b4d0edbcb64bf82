#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/folder_watcher.hpp"

namespace pq::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t watch_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR |
                                     IN_EXCL_UNLINK;

bool is_under(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return true;
}

// The batch being gathered: one event per path, in first-seen order.
class Batch {
 public:
  void add(FolderEvent::Kind kind, const fs::path& path) {
    using K = FolderEvent::Kind;
    auto [it, fresh] = index_.try_emplace(path.native(), events_.size());
    if (fresh) {
      events_.push_back({kind, path});
      return;
    }
    K& old = events_[it->second].kind;
    if (old == K::Created && kind == K::Modified) return;  // still new
    if (old == K::Removed && kind == K::Created)
      old = K::Modified;  // replaced
    else
      old = kind;
  }
  bool empty() const { return events_.empty(); }
  std::vector<FolderEvent> take() {
    index_.clear();
    return std::exchange(events_, {});
  }

 private:
  std::vector<FolderEvent> events_;
  std::unordered_map<std::string, std::size_t> index_;
};

struct Entry {
  bool is_dir = false;
  fs::file_time_type mtime;
  std::uintmax_t size = 0;
};
using Snapshot = std::map<fs::path, Entry>;

Snapshot take_snapshot(const fs::path& root) {
  Snapshot out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code e;
    const auto status = it->symlink_status(e);
    if (e) continue;
    Entry entry;
    entry.is_dir = fs::is_directory(status);
    entry.mtime = it->last_write_time(e);
    if (!entry.is_dir && fs::is_regular_file(status)) entry.size = it->file_size(e);
    out.emplace(it->path(), entry);
  }
  return out;
}

class InotifyWatcher : public FolderWatcher {
 public:
  InotifyWatcher(fs::path root, FolderEventSink sink, FolderWatchOptions options)
      : root_(std::move(root)), sink_(std::move(sink)), options_(std::move(options)) {
    if (!options_.seams.add_watch)
      options_.seams.add_watch = [](int fd, const char* path, std::uint32_t mask) {
        return ::inotify_add_watch(fd, path, mask);
      };
    if (!options_.seams.read) options_.seams.read = [](int fd, void* b, std::size_t n) { return ::read(fd, b, n); };
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Watches are in place before watch() returns, so no change after it is missed.
    if (fd_ < 0 || !add_tree(root_, nullptr)) start_polling();
    thread_ = std::thread([this] { run(); });
  }

  ~InotifyWatcher() override {
    stop();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
      else
        thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }

  void stop() override {
    if (stopping_.exchange(true)) return;
    const std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  // Watches `folder` and the folders below it. With `found`, also reports
  // what is already inside (made before the watch could see it). False when
  // the watch limit is reached.
  bool add_tree(const fs::path& folder, Batch* found) {
    const int wd = options_.seams.add_watch(fd_, folder.c_str(), watch_mask);
    if (wd < 0) return errno != ENOSPC;  // a folder that vanished or cannot be read is passed over
    folders_[wd] = folder;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (found) found->add(FolderEvent::Kind::Created, it->path());
      std::error_code e;
      if (it->is_directory(e) && !it->is_symlink(e) && !add_tree(it->path(), found)) return false;
    }
    return true;
  }

  // Stops watching `folder` and what lies below it; `remove` when the
  // watches are still in place (a folder moved away).
  void forget_tree(const fs::path& folder, bool remove) {
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (is_under(it->second, folder)) {
        if (remove) ::inotify_rm_watch(fd_, it->first);
        expected_gone_.insert(it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void start_polling() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    folders_.clear();
    polling_ = true;
    snapshot_ = take_snapshot(root_);
  }

  void handle(const inotify_event& ev, Batch& batch) {
    using K = FolderEvent::Kind;
    if (ev.mask & IN_Q_OVERFLOW) {
      batch.add(K::Rescan, root_);
      // Folders made while the queue was full have no watch yet.
      if (!add_tree(root_, nullptr)) switch_to_polling(batch);
      return;
    }
    if (ev.mask & IN_IGNORED) {
      if (!expected_gone_.erase(ev.wd) && folders_.erase(ev.wd)) batch.add(K::Rescan, root_);
      return;
    }
    auto it = folders_.find(ev.wd);
    if (it == folders_.end()) return;
    const fs::path folder = it->second;
    if (ev.mask & IN_UNMOUNT) {
      batch.add(K::Rescan, root_);
      return;
    }
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      if (folder == root_)
        batch.add(K::Rescan, root_);
      else if (ev.mask & IN_DELETE_SELF)
        expected_gone_.insert(ev.wd);
      return;
    }
    if (ev.len == 0) return;
    const fs::path path = folder / ev.name;
    const bool dir = ev.mask & IN_ISDIR;
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
      batch.add(K::Created, path);
      if (dir && !add_tree(path, &batch)) switch_to_polling(batch);
    } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
      batch.add(K::Removed, path);
      if (dir) forget_tree(path, (ev.mask & IN_MOVED_FROM) != 0);
    } else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
      batch.add(K::Modified, path);
    }
  }

  void switch_to_polling(Batch& batch) {
    batch.add(FolderEvent::Kind::Rescan, root_);
    start_polling();
  }

  // False when the read failed for good.
  bool read_events(Batch& batch) {
    alignas(inotify_event) char buffer[16 * 1024];
    while (fd_ >= 0) {
      const ssize_t n = options_.seams.read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (n == 0) return false;
      // Records are aligned and their names NUL-padded by the kernel.
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
        if (at + static_cast<ssize_t>(sizeof *ev + ev->len) > n) break;
        at += sizeof *ev + ev->len;
        handle(*ev, batch);
        if (polling_) return true;
      }
    }
    return true;
  }

  void poll_once(Batch& batch) {
    Snapshot now = take_snapshot(root_);
    for (const auto& [path, entry] : now) {
      auto old = snapshot_.find(path);
      if (old == snapshot_.end())
        batch.add(FolderEvent::Kind::Created, path);
      else if (!entry.is_dir && (old->second.mtime != entry.mtime || old->second.size != entry.size))
        batch.add(FolderEvent::Kind::Modified, path);
    }
    for (const auto& [path, entry] : snapshot_)
      if (!now.count(path)) batch.add(FolderEvent::Kind::Removed, path);
    snapshot_ = std::move(now);
  }

  void run() {
    using clock = std::chrono::steady_clock;
    Batch batch;
    bool gathering = false;  // a batch waits for `deliver_at`
    clock::time_point deliver_at{};
    auto next_poll = clock::now() + options_.poll_interval;
    while (!stopping_) {
      int timeout = -1;
      const auto now = clock::now();
      if (gathering)
        timeout = static_cast<int>(
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deliver_at - now).count()));
      if (polling_) {
        const int until_poll = static_cast<int>(
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next_poll - now).count()));
        timeout = timeout < 0 ? until_poll : std::min(timeout, until_poll);
      }
      pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
      const int ready = ::poll(fds, fd_ >= 0 ? 2 : 1, timeout);
      if (ready < 0 && errno != EINTR) break;
      if (stopping_ || (fds[0].revents & POLLIN)) break;
      if (fd_ >= 0 && (fds[1].revents & POLLIN) && !read_events(batch)) {
        switch_to_polling(batch);
      }
      if (polling_ && clock::now() >= next_poll) {
        poll_once(batch);
        next_poll = clock::now() + options_.poll_interval;
      }
      if (!batch.empty() && !gathering) {
        gathering = true;
        deliver_at = clock::now() + options_.settle;
      }
      if (gathering && clock::now() >= deliver_at) {
        gathering = false;
        if (!stopping_) sink_(batch.take());
      }
    }
  }

  fs::path root_;
  FolderEventSink sink_;
  FolderWatchOptions options_;
  int fd_ = -1;
  int stop_fd_ = -1;
  bool polling_ = false;
  std::unordered_map<int, fs::path> folders_;
  std::set<int> expected_gone_;
  Snapshot snapshot_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<FolderWatcher> InotifyWatchService::watch(const fs::path& root, FolderEventSink sink) {
  return std::make_unique<InotifyWatcher>(root.lexically_normal(), std::move(sink), options_);
}

}  // namespace pq::platform
