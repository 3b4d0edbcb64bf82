/*
 * Reads and changes the discovery file, whose lists are decoded one by one so that damage to one
 * does not hide the others. A change follows a fixed path under the lock: `list_of` decodes the
 * old list, `open_for_change` sets unreadable content aside, and `write_key` replaces one key and
 * writes the whole object back. The mutex is not recursive, so the methods work through the
 * unlocked helpers and must not call each other.
 */
#include "discovery/store.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "discovery/log_target.hpp"
#include "game_folders/path_keys.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

// The single definitions behind the codec declarations in `records.hpp`.
PQ_JSON_DEFINE_CODEC(pq::discovery::DiscoveredGame);
PQ_JSON_DEFINE_CODEC(pq::discovery::StoredVerdict);
PQ_JSON_DEFINE_CODEC(pq::discovery::CandidatePayload);
PQ_JSON_DEFINE_CODEC(pq::discovery::RankBody);

namespace pq::discovery {

namespace fs = std::filesystem;

namespace {

struct StoreFile {
  json::Value root = json::Object{};
  bool object = true;  // false: something is there that is not a JSON object
};

// A missing file gives an empty object that may be written to; one that fails to read or parse
// gives `object` false, which makes the writers set it aside first.
StoreFile read_store(const fs::path& file) {
  StoreFile out;
  std::error_code ec;
  if (!fs::exists(file, ec)) return out;
  auto text = read_file(file);
  if (!text.ok()) {
    out.object = false;
    return out;
  }
  auto parsed = json::parse(*text);
  if (!parsed.ok() || !parsed->is_object()) {
    out.object = false;
    return out;
  }
  out.root = std::move(parsed).value();
  return out;
}

template <typename T>
struct KeyList {
  std::vector<T> items;
  bool readable = true;  // false: the key holds something that is not such a list
};

template <typename T>
KeyList<T> list_of(const StoreFile& store, std::string_view key) {
  KeyList<T> out;
  if (!store.object) {
    out.readable = false;
    return out;
  }
  const json::Value* value = store.root.find(key);
  // A missing key is an ordinary empty list and stays `readable`, so the first write of a key sets
  // nothing aside.
  if (!value) return out;
  auto list = json::from_value<std::vector<T>>(*value);
  if (!list.ok()) {
    out.readable = false;
    return out;
  }
  out.items = std::move(list).value();
  return out;
}

// The file to change: one that does not read as an object is moved aside
// (and the change starts from an empty object); one whose `key` does not
// decode is copied aside before that key is replaced.
Result<StoreFile> open_for_change(const fs::path& file, bool key_readable) {
  auto store = read_store(file);
  if (!store.object || !key_readable) {
    // If this fails the change ends here, before anything is overwritten. When only `last` does
    // not decode, the file is copied and the change goes on with the store as read, so `verdicts`
    // and `refused` survive.
    auto aside = set_file_aside(file, store.object ? AsideMode::Copy : AsideMode::Move);
    if (!aside.ok()) return err("Failed to open the game discovery store: " + aside.error());
    log::error(kTarget, "the game discovery store did not read; kept as {}", aside->filename().string());
    if (!store.object) store = StoreFile{};
  }
  return store;
}

template <typename T>
Status write_key(const fs::path& file, StoreFile store, std::string_view key, const std::vector<T>& list) {
  // The list goes through text to become a `json::Value` that can be placed in the root beside the
  // other keys.
  auto text = json::try_to_text(list);
  if (!text.ok()) return err("Failed to serialize the game discovery: " + text.error());
  auto value = json::parse(*text);
  if (!value.ok()) return err("Failed to serialize the game discovery: " + value.error());
  store.root[key] = std::move(value).value();
  if (auto written = write_file_atomic(file, json::to_text(store.root)); !written.ok())
    return err("Failed to save the game discovery: " + written.error());
  return {};
}

// The limit itself is already too old: 2'591'999 seconds is fresh, 2'592'000 is not.
bool fresh_at(const StoredVerdict& v, UtcTime now) { return now.secs - v.checked_at.secs < kVerdictLifetimeSeconds; }

}  // namespace

std::vector<StoredVerdict> DiscoveryStore::load_verdicts() const {
  std::lock_guard lock(mutex_);
  return list_of<StoredVerdict>(read_store(file_), "verdicts").items;
}

std::vector<DiscoveredGame> DiscoveryStore::load_last() const {
  std::lock_guard lock(mutex_);
  return list_of<DiscoveredGame>(read_store(file_), "last").items;
}

std::vector<std::string> DiscoveryStore::load_refused() const {
  std::lock_guard lock(mutex_);
  return list_of<std::string>(read_store(file_), "refused").items;
}

Status DiscoveryStore::save_verdicts(const std::vector<StoredVerdict>& fresh, UtcTime now) {
  std::lock_guard lock(mutex_);
  auto stored = list_of<StoredVerdict>(read_store(file_), "verdicts");
  PQ_TRY(auto store, open_for_change(file_, stored.readable));
  // The new verdicts replace old ones by executable alone, whatever their `mtime` or `size`. If
  // the stored list did not decode, only the new verdicts are written.
  std::set<std::string> renewed;
  for (const auto& v : fresh) renewed.insert(v.exe);
  std::vector<StoredVerdict> kept;
  for (auto& v : stored.items)
    if (fresh_at(v, now) && !renewed.contains(v.exe)) kept.push_back(std::move(v));
  kept.insert(kept.end(), fresh.begin(), fresh.end());
  return write_key(file_, std::move(store), "verdicts", kept);
}

Status DiscoveryStore::save_last(const std::vector<DiscoveredGame>& games) {
  std::lock_guard lock(mutex_);
  // Read only to learn whether the old list decodes; its items are replaced, not merged.
  auto last = list_of<DiscoveredGame>(read_store(file_), "last");
  PQ_TRY(auto store, open_for_change(file_, last.readable));
  return write_key(file_, std::move(store), "last", games);
}

// Makes up to two writes, "refused" first. If the second fails the key is already refused, and
// calling again skips the first write and retries the second.
Status DiscoveryStore::reject(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto refused = list_of<std::string>(read_store(file_), "refused");
  if (std::find(refused.items.begin(), refused.items.end(), key) == refused.items.end() || !refused.readable) {
    PQ_TRY(auto store, open_for_change(file_, refused.readable));
    refused.items.push_back(key);
    PQ_TRY_STATUS(write_key(file_, std::move(store), "refused", refused.items));
  }
  // Read again because the first write changed the file; writing an earlier copy back would lose
  // the key just refused.
  auto current = read_store(file_);
  auto last = list_of<DiscoveredGame>(current, "last");
  // A "last" that is missing or does not decode has no items, so nothing is erased and it is left
  // as it is.
  if (std::erase_if(last.items, [&](const DiscoveredGame& g) { return g.key == key; }) > 0)
    PQ_TRY_STATUS(write_key(file_, std::move(current), "last", last.items));
  log::info(kTarget, "rejected key=#{} refused={}", game_folders::short_sha256_hex(key), refused.items.size());
  return {};
}

Status DiscoveryStore::remove_from_last(const std::vector<std::string>& keys) {
  std::lock_guard lock(mutex_);
  auto current = read_store(file_);
  auto last = list_of<DiscoveredGame>(current, "last");
  const std::set<std::string> gone(keys.begin(), keys.end());
  // Nothing is set aside here: an unreadable file or list gives no items to erase, and the method
  // returns success without writing.
  if (std::erase_if(last.items, [&](const DiscoveredGame& g) { return gone.contains(g.key); }) == 0) return {};
  return write_key(file_, std::move(current), "last", last.items);
}

}  // namespace pq::discovery
