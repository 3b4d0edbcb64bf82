#pragma once
// A folder watch service whose batches the test delivers by hand, to whatever
// watches a folder.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/folder_watcher.hpp"

namespace pq::platform {

class FakeFolderWatchService : public FolderWatchService {
 public:
  std::unique_ptr<FolderWatcher> watch(const std::filesystem::path& root, FolderEventSink sink) override;
  // Calls the sinks of the running watchers of `root`, on this thread.
  void emit(const std::filesystem::path& root, const std::vector<FolderEvent>& batch);
  // How many watchers of `root` run now.
  std::size_t watching(const std::filesystem::path& root) const;

 private:
  struct Entry {
    std::filesystem::path root;
    FolderEventSink sink;
  };
  mutable std::mutex mutex_;
  std::map<int, Entry> entries_;
  int next_ = 0;
  friend class FakeFolderWatcher;
};

}  // namespace pq::platform
