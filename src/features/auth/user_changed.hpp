#pragma once
// The "signed-in user changed" signal: raised whenever the session passes to
// another account or goes away (sign-in, restore, switching to another
// account, sign-out, forgetting the signed-in account, a lost session), never
// for a token refresh of the same user. State that belongs to the signed-in
// user subscribes at composition and empties itself on it.
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace pq::auth {

class UserChanged {
 public:
  // Adds a subscriber; it runs on the thread that raises, after the session
  // has changed, and must not wait on the session.
  void subscribe(std::function<void()> subscriber) {
    std::lock_guard lock(mu_);
    subscribers_.push_back(std::move(subscriber));
  }
  void raise() const {
    std::vector<std::function<void()>> subscribers;
    {
      std::lock_guard lock(mu_);
      subscribers = subscribers_;
    }
    for (const auto& subscriber : subscribers) subscriber();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::function<void()>> subscribers_;
};

}  // namespace pq::auth
