/*
 * Keeps a mutex-guarded table of folder watches and hands the test's batches to the matching
 * sinks. Each watcher holds only its entry's id and a reference to the service, so the service
 * must outlive it.
 */
#include "fakes/fake_folder_watch.hpp"

namespace pq::platform {

namespace fs = std::filesystem;

class FakeFolderWatcher : public FolderWatcher {
 public:
  FakeFolderWatcher(FakeFolderWatchService& service, int id) : service_(service), id_(id) {}
  ~FakeFolderWatcher() override { stop(); }
  void stop() override {
    std::lock_guard lock(service_.mutex_);
    // Erasing an id that is already gone does nothing, so the destructor may call stop again.
    service_.entries_.erase(id_);
  }

 private:
  FakeFolderWatchService& service_;
  int id_;
};

std::unique_ptr<FolderWatcher> FakeFolderWatchService::watch(const fs::path& root, FolderEventSink sink) {
  std::lock_guard lock(mutex_);
  const int id = next_++;
  entries_[id] = Entry{root, std::move(sink)};
  return std::make_unique<FakeFolderWatcher>(*this, id);
}

void FakeFolderWatchService::emit(const fs::path& root, const std::vector<FolderEvent>& batch) {
  std::vector<FolderEventSink> sinks;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_)
      if (entry.root == root) sinks.push_back(entry.sink);
  }
  // Sinks run on copies after the lock is released, because one that calls watch or stop would
  // otherwise deadlock.
  for (const auto& sink : sinks) sink(batch);
}

std::size_t FakeFolderWatchService::watching(const fs::path& root) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [id, entry] : entries_) n += entry.root == root;
  return n;
}

}  // namespace pq::platform
