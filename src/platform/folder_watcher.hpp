#pragma once
// Change notification for a folder tree, as the cloud-save engine watches
// save folders.
//
//   InotifyWatchService watches;
//   auto watcher = watches.watch(save_folder, [](std::vector<FolderEvent> batch) { ... });
//   ...
//   watcher->stop();  // or let it go out of scope
//
// Events come in batches on the watcher's own thread, at most one event per
// path in a batch. A "rescan" event (path: the watched folder) means events
// were lost and the whole tree should be looked at again.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace pq::platform {

struct FolderEvent {
  enum class Kind { Created, Modified, Removed, Rescan };
  Kind kind = Kind::Modified;
  std::filesystem::path path;
  bool operator==(const FolderEvent&) const = default;
};

using FolderEventSink = std::function<void(std::vector<FolderEvent>)>;

// One watched tree. Stopping (or dropping it) ends its thread at once; no
// batch is delivered after stop() returns. Do not stop it from its own sink.
class FolderWatcher {
 public:
  virtual ~FolderWatcher() = default;
  virtual void stop() = 0;
};

class FolderWatchService {
 public:
  virtual ~FolderWatchService() = default;
  // Watches the folder and every folder below it, new ones included.
  virtual std::unique_ptr<FolderWatcher> watch(const std::filesystem::path& root, FolderEventSink sink) = 0;
};

// Where tests step in: the inotify calls the watcher makes.
struct InotifySeams {
  std::function<int(int fd, const char* path, std::uint32_t mask)> add_watch;  // default: inotify_add_watch
  std::function<ssize_t(int fd, void* buffer, std::size_t size)> read;         // default: read
};

struct FolderWatchOptions {
  // Events are gathered this long after the first one before a batch goes out.
  std::chrono::milliseconds settle{50};
  // The period of the polling that takes over when the system's watch limit
  // is reached.
  std::chrono::milliseconds poll_interval{2000};
  InotifySeams seams;
};

// One inotify watch per folder, new subfolders watched as they appear; a full
// queue or a lost watch gives a rescan; polling when the watch limit is hit.
class InotifyWatchService : public FolderWatchService {
 public:
  explicit InotifyWatchService(FolderWatchOptions options = {}) : options_(std::move(options)) {}
  std::unique_ptr<FolderWatcher> watch(const std::filesystem::path& root, FolderEventSink sink) override;

 private:
  FolderWatchOptions options_;
};

}  // namespace pq::platform
