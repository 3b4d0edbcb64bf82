#pragma once
// The last friend list fetched per signed-in user, for GET /v1/friends.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk_server/answers.hpp"

namespace pq::sdk_server {

// Each list with the monotonic instant (nanoseconds) of its fetch. Fresh
// while at most 14 whole seconds old; older lists are still served as stale
// ones. The application keeps one as managed state and empties it when the
// signed-in user changes.
class FriendListCache {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::sdk_server::FriendListCache";
  static constexpr std::int64_t kFreshSecs = 14;

  std::optional<std::vector<SdkFriend>> fresh_friend_list(std::string_view user_id, std::int64_t now) const;
  std::optional<std::vector<SdkFriend>> cached_friend_list(std::string_view user_id) const;
  void store_friend_list(std::string_view user_id, std::vector<SdkFriend> friends, std::int64_t now);
  void clear();

 private:
  struct Entry {
    std::int64_t fetched_at = 0;
    std::vector<SdkFriend> friends;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace pq::sdk_server
