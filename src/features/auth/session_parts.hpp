#pragma once
// The parts of the signed-in state, each with its own lock kept inside: the
// session slot and the refresh gate. AuthState holds one of each; callers use
// their operations, never their locks.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "auth/records.hpp"
#include "runtime/sync.hpp"

namespace pq::auth {

// The one session of the program. Every change that puts another account's
// session in place or empties the slot is told to the account-change
// callback, after the slot's lock is released.
class SessionSlot {
 public:
  // Set once, before the slot is shared.
  void on_account_change(std::function<void()> callback) { on_account_change_ = std::move(callback); }

  // Runs f(std::optional<CachedSession>&) under the slot's lock. Never await,
  // do file or keyring work, or reach the slot again inside f.
  template <class F>
  decltype(auto) with(F&& f) {
    bool changed = false;
    // Tells the callback once the lock below is released, also when f throws.
    struct Notify {
      const bool& changed;
      const std::function<void()>& callback;
      ~Notify() {
        if (changed && callback) callback();
      }
    } notify{changed, on_account_change_};
    std::lock_guard lock(mu_);
    const std::optional<std::string> before = account_of(session_);
    struct Compare {
      const std::optional<std::string>& before;
      const std::optional<CachedSession>& session;
      bool& changed;
      ~Compare() { changed = account_of(session) != before; }
    } compare{before, session_, changed};
    return std::forward<F>(f)(session_);
  }

  std::optional<CachedSession> copy() const {
    std::lock_guard lock(mu_);
    return session_;
  }
  void replace(std::optional<CachedSession> session) {
    with([&](std::optional<CachedSession>& slot) { slot = std::move(session); });
  }
  // Empties the slot and hands back what it held; with an account id, only
  // when the session is that account's.
  std::optional<CachedSession> take(std::optional<std::string_view> only_account = std::nullopt) {
    return with([&](std::optional<CachedSession>& slot) -> std::optional<CachedSession> {
      if (!slot || (only_account && slot->user.id != *only_account)) return std::nullopt;
      return std::exchange(slot, std::nullopt);
    });
  }
  bool holds_account(std::string_view account_id) const {
    std::lock_guard lock(mu_);
    return session_ && session_->user.id == account_id;
  }

 private:
  static std::optional<std::string> account_of(const std::optional<CachedSession>& session) {
    if (!session) return std::nullopt;
    return session->user.id;
  }

  mutable std::mutex mu_;
  std::optional<CachedSession> session_;
  std::function<void()> on_account_change_;
};

// Serialises token refresh with sign-in, activation, forgetting and sign-out,
// and carries what a refresh must look at: the session generation (moved on
// whenever the session is replaced by another account's or dropped), the
// lost flag and the back-off after a failed refresh.
class RefreshGate {
 public:
  using Hold = rt::AsyncMutex::Guard;
  // Waits until no other holder is inside; the gate is free again when the
  // returned hold ends.
  rt::Task<Hold> hold() { return lock_.lock(); }

  std::uint64_t generation() const { return generation_.load(); }
  void advance_generation() { generation_.fetch_add(1); }

  bool session_lost() const { return session_lost_.load(); }
  void mark_session_lost() {
    session_lost_.store(true);
    generation_.fetch_add(1);
  }

  // Unix seconds before which no unforced refresh is tried; 0 = none.
  std::uint64_t backoff_until() const { return backoff_until_.load(); }
  void back_off_until(std::uint64_t secs) { backoff_until_.store(secs); }

  // A session the sign-in service vouched for: not lost, no back-off.
  void settle() {
    session_lost_.store(false);
    backoff_until_.store(0);
  }

 private:
  rt::AsyncMutex lock_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> backoff_until_{0};
  std::atomic<bool> session_lost_{false};
};

}  // namespace pq::auth
