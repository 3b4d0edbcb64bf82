/*
 * Keeps one JSON object in memory and writes it back to its file after a short delay. The mutators
 * alter data_ under mutex_, release it and then call changed(), which takes the same non-recursive
 * mutex and queues a save_later task unless one is already waiting. That task sleeps on a weak
 * reference, so a store dropped meanwhile is written by its destructor instead. Code that needs
 * both locks takes write_mutex_ before mutex_.
 */
#include "framework/store.hpp"

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "runtime/runtime.hpp"

namespace pq::fw {

std::shared_ptr<Store> Store::open(std::filesystem::path path, rt::Runtime& runtime) {
  // Plain new, because the constructor is private and std::make_shared could not reach it.
  std::shared_ptr<Store> store(new Store(std::move(path), runtime));
  store->load();
  return store;
}

Store::~Store() {
  if (dirty_) {
    if (auto saved = save(); !saved)
      log::error(log::kLibTarget, "[store] could not save {}: {}", path_.string(), saved.error());
  }
}

void Store::load() {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return;
  auto text = read_file(path_);
  std::string reason;
  if (!text) {
    reason = text.error();
  } else {
    auto parsed = parse_json(*text);
    if (parsed && parsed->is_object()) {
      data_ = parsed->as_object();
      return;
    }
    reason = parsed ? "the file does not hold a JSON object" : parsed.error();
  }
  // Keep the unreadable file for inspection; the store starts empty.
  auto aside = set_file_aside(path_);
  log::warn(log::kLibTarget, "[store] {} could not be read ({}); kept as {}", path_.string(), reason,
            aside ? aside->string() : "(could not move it: " + aside.error() + ")");
}

std::optional<JsonValue> Store::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

void Store::set(std::string key, JsonValue value) {
  {
    std::lock_guard lock(mutex_);
    data_[std::move(key)] = std::move(value);
  }
  changed();
}

bool Store::remove(std::string_view key) {
  {
    std::lock_guard lock(mutex_);
    auto it = data_.find(key);
    // Removing an absent key leaves the store unmarked and queues no write.
    if (it == data_.end()) return false;
    data_.erase(it);
  }
  changed();
  return true;
}

void Store::clear() {
  {
    std::lock_guard lock(mutex_);
    data_.clear();
  }
  changed();
}

std::vector<std::pair<std::string, JsonValue>> Store::entries() const {
  std::lock_guard lock(mutex_);
  return {data_.begin(), data_.end()};
}

Status Store::save() { return write_out(false); }

Status Store::write_out(bool only_if_dirty) {
  std::lock_guard write(write_mutex_);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (only_if_dirty && !dirty_) return Status{};
    text = write_json(JsonValue(data_));
    // Cleared under the same lock that took the text, so a change made during the slow write sets
    // it again and is not lost.
    dirty_ = false;
  }
  auto written = write_file_atomic(path_, text);
  if (!written) {
    std::lock_guard lock(mutex_);
    // A failed write leaves the values marked as unsaved, so a later save or the destructor tries
    // again.
    dirty_ = true;
  }
  return written;
}

rt::Task<void> Store::save_later(std::weak_ptr<Store> weak) {
  co_await rt::sleep_for(kSaveDelay);
  auto store = weak.lock();
  if (!store) co_return;
  {
    // A change from here on schedules its own save.
    std::lock_guard lock(store->mutex_);
    store->save_scheduled_ = false;
  }
  // The task keeps the store alive until the write is done.
  Store* target = store.get();
  co_await rt::spawn_blocking([target] {
    // A save made meanwhile wrote everything; writing this store's values
    // again could put them over what another writer saved since.
    if (auto saved = target->write_out(true); !saved)
      log::error(log::kLibTarget, "[store] could not save {}: {}", target->path().string(), saved.error());
  });
}

void Store::changed() {
  {
    std::lock_guard lock(mutex_);
    dirty_ = true;
    // The first change starts the delay and later ones join it: changes at 0, 30 and 90 ms share
    // the save that wakes at about 100 ms.
    if (save_scheduled_) return;
    save_scheduled_ = true;
  }
  runtime_.spawn(save_later(weak_from_this()), "store-save");
}

std::shared_ptr<Store> StorePlugin::open(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  // The map holds weak references, so an entry whose store is gone fails to lock and is replaced
  // below by a fresh load.
  if (auto existing = stores_[path].lock()) return existing;
  auto store = Store::open(path, *runtime_);
  stores_[path] = store;
  return store;
}

}  // namespace pq::fw
