/*
 * Keeps the offline save operations as one list under a single key of a JSON store file. Each
 * public change takes the lock, loads the whole list, edits it in memory and writes it back whole,
 * so two changes through one SaveQueue cannot overwrite each other's result. The two private
 * helpers do no locking of their own: their callers already hold the mutex, which is not
 * recursive. With no store open, loads give an empty list and writes do nothing.
 */
#include "save_sync/queue/queue.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "framework/app.hpp"
#include "framework/store.hpp"
#include "save_sync/log_target.hpp"

PQ_JSON_DEFINE_CODEC(pq::save_sync::QueueEntry);
PQ_JSON_DEFINE_CODEC(pq::save_sync::QueueState);
PQ_JSON_DEFINE_CODEC(pq::save_sync::PlaytimeReportBody);

namespace pq::save_sync {

namespace {

// True when `queued`, of the same user, is superseded by the new operation.
bool superseded_by(const QueuedOp& queued, const QueuedOp& added) {
  if (std::holds_alternative<SyncRequest>(added.value)) return std::holds_alternative<SyncRequest>(queued.value);
  if (const auto* backup = std::get_if<QueuedBackup>(&added.value)) {
    const auto* old = std::get_if<QueuedBackup>(&queued.value);
    // A backup of another subject stays: adding one for "external:7" drops a queued "external:7"
    // and keeps "external:8".
    return old && old->subject == backup->subject;
  }
  // Observations and play times replace nothing: two sessions of 600 and 900 seconds stay two
  // entries.
  return false;
}

std::shared_ptr<fw::Store> open_queue_store(fw::App& app) {
  std::shared_ptr<fw::Store> store;
  if (auto* plugin = fw::store_plugin(app)) {
    std::filesystem::path folder = roaming_app_data_dir();
    // Only an absolute folder is taken, since a relative one would put the queue file under the
    // working directory.
    if (!folder.empty() && folder.is_absolute()) store = plugin->open(folder / std::string(kQueueFile));
  }
  return store;
}

}  // namespace

std::shared_ptr<SaveQueue> SaveQueue::open(fw::App& app) { return std::make_shared<SaveQueue>(open_queue_store(app)); }

void SaveQueue::attach(fw::App& app) {
  // The file is opened before the lock is taken, so the lock covers only the swap of the pointer.
  auto store = open_queue_store(app);
  std::lock_guard lock(mutex_);
  store_ = std::move(store);
}

std::vector<QueueEntry> SaveQueue::load_save_queue() {
  if (!store_) return {};
  auto value = store_->get(kQueueKey);
  if (!value) return {};
  auto queue = json::from_value<QueueState>(*value);
  if (queue.ok()) return std::move(queue->operations);

  // Reading it as empty would let the next write drop every queued
  // operation: keep the file as it is beside itself first. The store still
  // holds the file, so it is copied; a store whose file is not there (never
  // saved, or removed meanwhile) writes it out first.
  auto aside = set_file_aside(store_->path(), AsideMode::Copy);
  if (!aside.ok()) {
    if (auto saved = store_->save(); saved.ok()) aside = set_file_aside(store_->path(), AsideMode::Copy);
  }
  const std::string kept = aside.ok() ? aside->string() : fmt::format("(could not keep it: {})", aside.error());
  log::error(kTarget, "[save_sync] the queue could not be read and starts empty; kept as {}: {}", kept, queue.error());
  // With the key gone, the next load returns early instead of copying the file aside and logging
  // once more.
  store_->remove(kQueueKey);
  return {};
}

void SaveQueue::store_save_queue(const std::vector<QueueEntry>& entries) {
  if (!store_) return;
  QueueState state{entries};
  store_->set(std::string(kQueueKey), json::build_value(state));
  if (auto saved = store_->save(); !saved.ok())
    log::error(kTarget, "[save_sync] failed to persist the queue: {}", saved.error());
}

void SaveQueue::enqueue_save_operation(const std::optional<std::string>& user_id, QueuedOp op) {
  if (!user_id) return;
  std::lock_guard lock(mutex_);
  auto entries = load_save_queue();
  std::erase_if(entries, [&](const QueueEntry& e) { return e.user_id == *user_id && superseded_by(e.op, op); });
  entries.push_back({*user_id, std::move(op)});
  store_save_queue(entries);
}

void SaveQueue::remove_queued_operation(const QueueEntry& entry) {
  const json::Value wanted = json::build_value(entry);
  std::lock_guard lock(mutex_);
  auto entries = load_save_queue();
  const auto before = entries.size();
  std::erase_if(entries, [&](const QueueEntry& e) { return json::build_value(e) == wanted; });
  // Nothing matched means nothing to write, so the file is left alone.
  if (entries.size() != before) store_save_queue(entries);
}

std::vector<QueueEntry> SaveQueue::queued_operations() {
  std::lock_guard lock(mutex_);
  return load_save_queue();
}

}  // namespace pq::save_sync
