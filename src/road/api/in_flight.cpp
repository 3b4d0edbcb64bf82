/*
 * Keeps payments whose outcome is not known yet as holds, in memory and in one JSON file per
 * account, and asks about them until it is. owner() stamps the current user and account and loads
 * that account's file once; record() and hold() put a hold on disk and in memory. The settle
 * methods claim one hold at a time, run its ask outside the locks, then release it and mark the
 * file. What was found stays for an equal call, which take_settled() hands out once. mu_ guards
 * the maps and disk_mu_ each read and rewrite of a file; where both are held, mu_ is taken first.
 */
#include "api/in_flight.hpp"

#include <algorithm>
#include <deque>
#include <system_error>

#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/log.hpp"
#include "json/codec.hpp"
#include "runtime/runtime.hpp"

namespace pq::api {

namespace {

constexpr std::string_view kTarget = "in_flight";
// Outcomes found with no call waiting for them, kept for an equal call (in
// memory, and as many on disk).
constexpr std::size_t kSettledKept = 32;

// One account's file: {"held": [{"key", "call", "kind", "params"}]}, the
// key and call as digests. A file that does not read is kept aside.
std::vector<json::Value> read_held(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  auto text = read_file(file);
  std::optional<json::Value> root;
  if (text.ok()) {
    auto parsed = json::parse(*text);
    if (parsed.ok() && parsed->is_object()) root = std::move(parsed).value();
  }
  const json::Value* list = root ? root->find("held") : nullptr;
  if (!list || !list->is_array()) {
    auto aside = set_file_aside(file);
    log::error(kTarget, "the held payments file did not read; kept as {}",
               aside.ok() ? aside->filename().string() : aside.error());
    return {};
  }
  // An entry without one of the three texts is left out here. As the writers below start from this
  // list, it also leaves the file at their next write.
  std::vector<json::Value> out;
  for (const json::Value& entry : list->as_array())
    if (entry.is_object() && json::text_member(&entry, "key") && json::text_member(&entry, "call") &&
        json::text_member(&entry, "kind"))
      out.push_back(entry);
  return out;
}

Status write_held(const std::filesystem::path& file, std::vector<json::Value> entries) {
  // No holds means no file, which read_held() takes as an empty list. Removing a file that is
  // already gone is not an error.
  if (entries.empty()) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) return err("Could not remove " + path_text(file) + ": " + ec.message());
    return {};
  }
  json::Value root{json::Object{}};
  root["held"] =
      json::Value(json::Array(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end())));
  return write_file_atomic(file, json::to_text(root));
}

std::vector<std::string> items_of(const json::Value& entry) {
  std::vector<std::string> out;
  const json::Value* items = entry.find("items");
  if (!items || !items->is_array()) return out;
  for (const json::Value& item : items->as_array())
    if (item.is_string()) out.push_back(item.as_string());
  return out;
}

bool store_item_text(std::string_view item) { return item.starts_with("asset:"); }

}  // namespace

std::string store_item(std::string_view id) { return "asset:" + std::string(id); }

// Two payments concern each other when they name the same item. {"asset:7"} and {"asset:8"} share
// none, while {kAnyStoreItem} shares one with either, whichever side it stands on. An empty list
// shares with nothing.
bool share_an_item(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const std::string& x : a)
    for (const std::string& y : b) {
      if (x == y) return true;
      // Items not known share one with every store item.
      if ((x == kAnyStoreItem && store_item_text(y)) || (y == kAnyStoreItem && store_item_text(x))) return true;
    }
  return false;
}

std::string InFlightGuard::digest(std::string_view text) { return sha256_hex(text); }

// Ends a running call. The flight leaves the map first, so a later equal call no longer finds it
// there, and then its waiters are woken.
void InFlightGuard::finish(const std::string& key, const std::shared_ptr<Flight>& flight,
                           std::shared_ptr<const void> outcome) {
  {
    std::lock_guard lock(mu_);
    auto found = flights_.find(key);
    // After a user change the key may be gone or started afresh.
    if (found != flights_.end() && found->second == flight) flights_.erase(found);
  }
  std::deque<rt::detail::Waiter> waiters;
  {
    // Outcome and done are set under the same lock that empties the waiter list, so a woken task
    // finds both in place. Waking happens after the lock is released, as a resumed task may take
    // it again.
    std::lock_guard lock(flight->mu);
    flight->outcome = std::move(outcome);
    flight->done = true;
    flight->waiters.take_all(waiters);
  }
  for (auto& w : waiters) rt::detail::wake(std::move(w));
}

void InFlightGuard::keep_on_disk(std::filesystem::path folder, std::function<std::optional<std::string>()> account) {
  std::lock_guard lock(mu_);
  folder_ = std::move(folder);
  account_ = std::move(account);
  // Makes the next owner() read from the new folder, even for an account loaded before.
  loaded_for_.reset();
}

// The name is the first 32 hex digits of the account's digest, so the account itself does not show
// in the folder.
std::filesystem::path InFlightGuard::file_of(const std::string& account) const {
  return folder_ / (digest(account).substr(0, 32) + ".json");
}

// Who a payment belongs to, taken before the work and handed to the later steps, which compare its
// user generation or use its account to pick the file. Takes mu_ itself, so it must not be called
// with mu_ held. Without a folder or an account nothing is loaded and the disk steps do nothing.
InFlightGuard::Owner InFlightGuard::owner() {
  std::function<std::optional<std::string>()> account_of;
  {
    std::lock_guard lock(mu_);
    if (folder_.empty() || !account_) return Owner{user_generation_, std::nullopt};
    account_of = account_;
  }
  // Asked outside the lock: the session has a lock of its own.
  std::optional<std::string> account = account_of();
  std::lock_guard lock(mu_);
  Owner out{user_generation_, account};
  if (!account || loaded_for_ == account) return out;
  std::vector<json::Value> entries;
  {
    // Read with mu_ still held, so two callers cannot both load the file. The other methods let go
    // of mu_ before taking disk_mu_; the opposite nesting could deadlock with this one.
    std::lock_guard disk(disk_mu_);
    entries = read_held(file_of(*account));
  }
  for (const json::Value& entry : entries) {
    std::string key = *json::text_member(&entry, "key");
    // What is in memory is newer than the file and may be in the middle of an ask, so it stays.
    if (held_.contains(key)) continue;
    // Found not made by an earlier run: an equal call answers that once.
    if (json::text_member(&entry, "found") == "not_made") {
      if (!settled_.contains(key) && settled_.size() < kSettledKept)
        settled_.emplace(std::move(key), Settled{*json::text_member(&entry, "call"), nullptr});
      continue;
    }
    Held held{*json::text_member(&entry, "call"), {}, {*json::text_member(&entry, "kind"), json::Value()}};
    if (const json::Value* params = entry.find("params")) held.note.params = *params;
    held.note.items = items_of(entry);
    // A function cannot be stored, so the ask is built again from the kind and its params. Without
    // a reviver for the kind the hold is kept with an empty ask, which the settle methods do not
    // run. The reviver runs under mu_ and must not call back into the guard.
    auto revive = revivers_.find(held.note.kind);
    if (revive != revivers_.end()) held.ask = revive->second(held.note.params);
    held_.emplace(std::move(key), std::move(held));
    ++changes_;
  }
  if (!entries.empty()) log::info(kTarget, "{} payment(s) held by an earlier run, to be found out", entries.size());
  loaded_for_ = account;
  return out;
}

// Writes the hold to the account's file; false only when the write failed. Without an account
// there is nothing to write, and that counts as success.
bool InFlightGuard::record(const std::string& key, const std::string& call, const HeldNote& note, const Owner& owner) {
  if (!owner.account) return true;
  std::filesystem::path file;
  {
    std::lock_guard lock(mu_);
    file = file_of(*owner.account);
  }
  std::lock_guard disk(disk_mu_);
  std::vector<json::Value> entries = read_held(file);
  // One entry per key: the new one replaces an older one together with its "found" mark, so the
  // next load takes it as a hold again.
  std::erase_if(entries, [&](const json::Value& e) { return json::text_member(&e, "key") == key; });
  json::Value entry{json::Object{}};
  entry["key"] = json::Value(key);
  entry["call"] = json::Value(call);
  entry["kind"] = json::Value(note.kind);
  entry["params"] = note.params;
  json::Array items;
  for (const std::string& item : note.items) items.emplace_back(item);
  entry["items"] = json::Value(std::move(items));
  entries.push_back(std::move(entry));
  if (auto written = write_held(file, std::move(entries)); !written.ok()) {
    log::error(kTarget, "a payment's hold could not be written: {}", written.error());
    return false;
  }
  return true;
}

void InFlightGuard::unrecord(const std::string& key, const Owner& owner) {
  if (!owner.account) return;
  std::filesystem::path file;
  {
    std::lock_guard lock(mu_);
    file = file_of(*owner.account);
  }
  std::lock_guard disk(disk_mu_);
  std::vector<json::Value> entries = read_held(file);
  const std::size_t before = entries.size();
  std::erase_if(entries, [&](const json::Value& e) { return json::text_member(&e, "key") == key; });
  // Nothing was removed, so the file need not be written again.
  if (entries.size() == before) return;
  // A hold left behind asks again needlessly, never pays twice: logged only.
  if (auto written = write_held(file, std::move(entries)); !written.ok())
    log::warn(kTarget, "a known payment's hold could not be removed: {}", written.error());
}

// Marks the entry instead of removing it, so that a later run can still answer an equal call with
// "not_made". An entry marked "made" is loaded as a hold again and asked about anew.
void InFlightGuard::mark_found(const std::string& key, const Owner& owner, bool made) {
  if (!owner.account) return;
  std::filesystem::path file;
  {
    std::lock_guard lock(mu_);
    file = file_of(*owner.account);
  }
  std::lock_guard disk(disk_mu_);
  std::vector<json::Value> entries = read_held(file);
  bool changed = false;
  std::size_t found = 0;
  for (json::Value& e : entries) {
    if (json::text_member(&e, "key") == key) {
      e["found"] = json::Value(made ? "made" : "not_made");
      changed = true;
    }
  }
  // The oldest found outcomes go first beyond the kept number.
  for (const json::Value& e : entries) found += json::text_member(&e, "found") ? 1 : 0;
  // Both outcomes count. With 33 found entries the first of them in file order goes and the loop
  // ends at 32; entries not found out yet are passed over, however many there are.
  for (auto it = entries.begin(); found > kSettledKept && it != entries.end();) {
    if (json::text_member(&*it, "found")) {
      it = entries.erase(it);
      --found;
      changed = true;
    } else {
      ++it;
    }
  }
  if (!changed) return;
  if (auto written = write_held(file, std::move(entries)); !written.ok())
    log::warn(kTarget, "a found payment's outcome could not be kept: {}", written.error());
}

// A change of user: memory is emptied while the files stay for the account's next load. The raised
// generation makes a hold() or release_held() still under way for the old user do nothing.
void InFlightGuard::clear() {
  std::lock_guard lock(mu_);
  flights_.clear();
  held_.clear();
  settled_.clear();
  loaded_for_.reset();
  ++user_generation_;
  ++changes_;
}

// Marks the hold as being asked about and returns a copy, whose ask can then run without the lock.
// Nothing with `busy` false means there is no such hold; with `busy` true another task is asking.
std::optional<InFlightGuard::Held> InFlightGuard::claim_held(const std::string& key, bool& busy) {
  std::lock_guard lock(mu_);
  busy = false;
  auto found = held_.find(key);
  if (found == held_.end()) return std::nullopt;
  if (found->second.asking) {
    busy = true;
    return std::nullopt;
  }
  found->second.asking = true;
  return found->second;
}

// Waits for another task's ask by looking again every 20 ms. It ends with the hold, now claimed,
// or with nothing once that hold is gone. Each claim needs a release_held(), or later claims of
// the key wait on.
rt::Task<std::optional<InFlightGuard::Held>> InFlightGuard::claim(std::string key) {
  for (;;) {
    bool busy = false;
    std::optional<Held> held = claim_held(key, busy);
    if (held || !busy) co_return held;
    co_await rt::sleep_for(std::chrono::milliseconds(20));
  }
}

void InFlightGuard::release_held(const std::string& key, bool known, const Owner& owner,
                                 std::optional<Settled> settled) {
  std::lock_guard lock(mu_);
  // After a user change the hold went with the old user.
  if (owner.user != user_generation_) return;
  auto found = held_.find(key);
  if (found == held_.end()) return;
  if (known) {
    held_.erase(found);
    ++changes_;
    if (settled) {
      if (settled_.size() >= kSettledKept) settled_.erase(settled_.begin());
      settled_.insert_or_assign(key, std::move(*settled));
    }
  } else {
    // Still unknown: the hold stays and the next claim may ask again.
    found->second.asking = false;
  }
}

// Nothing means no outcome is kept; a null pointer inside the result means the payment was found
// not made.
std::optional<std::shared_ptr<const void>> InFlightGuard::take_settled(const std::string& key,
                                                                       const std::string& call) {
  std::lock_guard lock(mu_);
  auto found = settled_.find(key);
  if (found == settled_.end()) return std::nullopt;
  Settled settled = std::move(found->second);
  // Taken out before the calls are compared, so an outcome is used up by the first call under its
  // key, equal or not.
  settled_.erase(found);
  // Another call under that key is the backend's to refuse.
  if (settled.call != call) return std::nullopt;
  return settled.answer;
}

void InFlightGuard::hold(std::string key, Held held, const Owner& owner) {
  std::lock_guard lock(mu_);
  if (owner.user != user_generation_) return;
  // Replaces a hold already under that key, its asking mark included.
  held_.insert_or_assign(std::move(key), std::move(held));
  ++changes_;
}

std::optional<json::Value> InFlightGuard::held_params(const std::string& key) {
  // Called for its loading, so that holds of an earlier run are seen too; it has to come before
  // the lock it takes itself.
  owner();
  std::lock_guard lock(mu_);
  auto found = held_.find(digest(key));
  if (found == held_.end() || found->second.note.kind.empty()) return std::nullopt;
  return found->second.note.params;
}

std::size_t InFlightGuard::held() {
  owner();
  std::lock_guard lock(mu_);
  return held_.size();
}

// Asks about every hold except that of the plain key `except`. Holds without an ask are left out
// and do not turn the result false.
rt::Task<bool> InFlightGuard::settle_held(std::string except) {
  const Owner who = owner();
  const std::string skipped = except.empty() ? std::string() : digest(except);
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, held] : held_)
      if (key != skipped && held.ask) keys.push_back(key);
  }
  co_return co_await settle_keys(std::move(keys), who);
}

// Asks only about holds that share an item with `items`; true when none of them is left unknown.
// One match without an ask makes it false even if the others are all found out, but those are
// still asked.
rt::Task<bool> InFlightGuard::settle_blocking(std::vector<std::string> items) {
  const Owner who = owner();
  std::vector<std::string> keys;
  bool unaskable = false;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, held] : held_) {
      if (!share_an_item(held.note.items, items)) continue;
      // A hold only an equal call can ask about stays unknown here.
      if (!held.ask)
        unaskable = true;
      else
        keys.push_back(key);
    }
  }
  const bool known = co_await settle_keys(std::move(keys), who);
  co_return known && !unaskable;
}

std::vector<HeldNote> InFlightGuard::held_notes() {
  owner();
  std::lock_guard lock(mu_);
  std::vector<HeldNote> out;
  for (const auto& [key, held] : held_)
    if (!held.note.kind.empty()) out.push_back(held.note);
  return out;
}

// Asks one after another, and an unknown outcome does not stop the rest. The ask is called
// unchecked, so the callers pass only keys whose hold had one. Its answer has three forms: nothing
// is still unknown, a null pointer is not made, any other pointer is made.
rt::Task<bool> InFlightGuard::settle_keys(std::vector<std::string> keys, Owner who) {
  bool all_known = true;
  for (const auto& key : keys) {
    auto claimed = claim(key);
    std::optional<Held> held = co_await std::move(claimed);
    if (!held) continue;  // found out meanwhile by another ask
    auto asked = held->ask();
    std::optional<std::shared_ptr<const void>> known = co_await std::move(asked);
    // What it found stays for the equal call, kept as the hold ends.
    release_held(key, known.has_value(), who,
                 known ? std::optional<Settled>(Settled{held->call, *known}) : std::nullopt);
    if (!known) {
      all_known = false;
      continue;
    }
    // `who` names the account the ask was for, so the mark reaches that account's file even if the
    // user has changed since.
    mark_found(key, who, bool(*known));
  }
  co_return all_known;
}

// Runs until the guard is gone, holding it weakly while asleep so that this loop does not keep it
// alive. With `first` 5 s, `longest` 60 s and one hold that stays unknown, the waits are 2, 10,
// 20, 40, 60 and 60 s. Any change to the holds brings the wait back to `first`.
rt::Task<void> InFlightGuard::keep_asking(std::weak_ptr<InFlightGuard> guard, std::chrono::milliseconds first,
                                          std::chrono::milliseconds longest) {
  // The first look soon after the start: what an earlier run held.
  std::chrono::milliseconds wait = std::min(first, std::chrono::milliseconds(2000));
  std::uint64_t seen = 0;
  for (;;) {
    co_await rt::sleep_for(wait);
    auto g = guard.lock();
    if (!g) co_return;
    // Loads the account's file, also after a user change, before the holds are looked at.
    g->owner();
    bool any = false;
    {
      std::lock_guard lock(g->mu_);
      any = std::any_of(g->held_.begin(), g->held_.end(), [](const auto& h) { return bool(h.second.ask); });
      if (g->changes_ != seen) wait = first;
      seen = g->changes_;
    }
    if (!any) {
      wait = first;  // a new hold is looked at within `first`
      continue;
    }
    auto settled = g->settle_held();
    co_await std::move(settled);
    std::lock_guard lock(g->mu_);
    // A hold found out or added during the asking counts as progress, so the next look comes after
    // `first` instead of a doubled wait.
    if (g->changes_ != seen) {
      wait = first;
      seen = g->changes_;
    } else {
      wait = std::min(wait * 2, longest);
    }
  }
}

// Counts the calls running now, not the holds.
std::size_t InFlightGuard::size() {
  std::lock_guard lock(mu_);
  return flights_.size();
}

}  // namespace pq::api
