#pragma once
// Per-launch bearer tokens of running games. A token is 32 bytes of the
// system's secure random source written as 64 lower-case hexadecimal
// characters; the registry keeps only its SHA-256 digest, bound to the game
// id it was issued for, at most 8 per game. No token value is ever logged or
// stored.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pq::sdk_server {

inline constexpr std::size_t kMaxTokensPerGame = 8;
// The development override of the server's port, which a launched game
// inherits with the launcher's environment and calls the launcher on.
inline constexpr std::string_view kSdkPortVariable = "PQ_SDK_PORT";

// The tokens issued to the signed-in user's games. The application keeps one
// as managed state for the life of the process: a game keeps its token
// across sign-out and sign-in, but a token issued for one user acts only
// while that user is the one signed in (another user's game is refused like
// an unknown one, and is taken again once its user is back), so a game never
// acts for somebody else and its play time stays with its own user.
class SdkTokenRegistry {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::sdk_server::SdkTokenRegistry";

  // A fresh token for the game; a ninth issue for one game drops its oldest.
  // Fails with "launch token: {}" when the random source fails.
  // `user_id`: the signed-in user it is issued for; none when nobody is.
  Result<std::string> issue(std::string_view game_id, std::optional<std::string> user_id = std::nullopt);
  // The game the token was issued for, or none (unknown, revoked, pushed out,
  // cleared).
  std::optional<std::string> game_for(std::string_view token) const;
  // The same, while `signed_in_user` may use it: none also for a token issued
  // for another user (or for a user while nobody is signed in). A token
  // issued with no user serves whoever is signed in.
  std::optional<std::string> game_for(std::string_view token, const std::optional<std::string>& signed_in_user) const;
  // How many tokens of the game are registered.
  std::size_t count_for(std::string_view game_id) const;
  // Forgets the token; an unknown one changes nothing.
  void revoke(std::string_view token);
  // Forgets every token.
  void clear();

  // The port the server listens on, told by the server once it is bound
  // (kept across clear()); 0 before that.
  void set_listening_port(std::uint16_t port) { listening_port_.store(port); }
  std::uint16_t listening_port() const { return listening_port_.load(); }

 private:
  struct Entry {
    std::string game_id;
    std::optional<std::string> user_id;
    std::chrono::steady_clock::time_point issued_at;
    std::uint64_t order = 0;  // issue order, for entries issued at one instant
  };
  // Every request looks a token up, from every task thread at once: lookups
  // share the lock, so a looking thread that loses the processor while it
  // holds it never makes the others wait.
  mutable std::shared_mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;  // by the token's hex SHA-256
  std::uint64_t issued_ = 0;
  std::atomic<std::uint16_t> listening_port_{0};
};

}  // namespace pq::sdk_server
