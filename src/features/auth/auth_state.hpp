#pragma once
// Who is signed in: the session slot shared by every command and task that
// talks to the backend, its refresh gate, the offline flag and failure
// counter, and the token endpoint's refresh. Hold it in a shared_ptr; every
// holder sees the same state. The sign-in in progress is kept apart, in
// auth::SignInFlow (auth/sign_in.hpp).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/events.hpp"
#include "api/http_client.hpp"
#include "api/network_status.hpp"
#include "api/session_access.hpp"
#include "auth/config.hpp"
#include "auth/events.hpp"
#include "auth/records.hpp"
#include "auth/session_cache.hpp"
#include "auth/session_parts.hpp"
#include "auth/user_changed.hpp"
#include "core/clock.hpp"
#include "runtime/sync.hpp"

namespace pq::auth {

// A session is usable while less than this has passed since it was last
// confirmed online.
inline constexpr std::uint64_t kOfflineWindowSecs = 1'209'600;
inline constexpr std::uint64_t kClockToleranceSecs = 300;
inline constexpr std::uint64_t kOfflineClockWriteIntervalSecs = 3'600;
inline constexpr std::uint64_t kValidityMarginSecs = 60;
inline constexpr std::uint64_t kRefreshBackoffSecs = 30;

// The limits of a client of the sign-in service: `wait` to connect, between
// bytes and for the whole request; answers up to 1 MiB.
api::ClientLimits sign_in_client_limits(std::chrono::seconds wait);

// The error of checking refreshed tokens against the signed-in account.
struct TokenCheckError {
  bool keep_grant = true;  // false: the tokens name another account
  std::string message;
};

Result<User, TokenCheckError> verify_refreshed_tokens(const CachedTokenData& tokens, std::string_view account_id,
                                                      const AuthConfig& config);
// A failed refresh of a grant. `grant_invalid`: the token endpoint refused
// the grant itself (the text then starts "invalid_grant: "); otherwise the
// service could not be asked or answered something else.
struct TokenRefreshError {
  bool grant_invalid = false;
  std::string text;
};

class AuthState final : public api::SessionAccess {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::auth::AuthState";

  struct Options {
    AuthConfig config;
    SessionCache* cache = nullptr;    // required; outlives the state
    api::Backend* backend = nullptr;  // required; outlives the state
    const Clock* clock = nullptr;     // nullptr: the system clock
  };

  explicit AuthState(Options options);
  // Waits for offline-clock writes still on the blocking pool.
  ~AuthState() override;

  void attach_app_handle(api::EventSink* sink);

  // Raised whenever the session passes to another account or goes away.
  UserChanged& user_changed() { return user_changed_; }

  // api::SessionAccess
  rt::Task<std::optional<std::string>> valid_access_token(bool force) override;
  void mark_session_lost(std::string_view reason) override;
  std::optional<std::string> account_id() override { return session_account_id(); }
  std::optional<std::string> backend_user_id() override { return usable_session_user_id(); }
  api::NetworkStatus& network() override { return network_; }
  api::Backend& backend() override { return *backend_; }

  void set_offline_mode(bool offline) { network_.set_offline_mode(offline); }
  bool offline() const { return network_.offline(); }

  bool has_usable_session();
  bool check_offline_clock(const CachedSession& session);
  std::optional<std::string> session_account_id();
  std::optional<std::string> usable_session_user_id();
  void set_cloud_user_id(std::optional<std::string> id);

  // The token endpoint's refresh grant: the new tokens or why not.
  rt::Task<Result<CachedTokenData, TokenRefreshError>> request_token_refresh(std::string refresh_token);
  // Stores a rotated refresh token, retrying once; a second failure is told
  // to the user through "auth-storage-error".
  void store_rotated_refresh_token(std::string_view account_id, std::string_view refresh_token);

  SessionSlot& session_slot() { return session_; }
  std::optional<CachedSession> session_copy() const { return session_.copy(); }
  void replace_session(std::optional<CachedSession> session) { session_.replace(std::move(session)); }
  RefreshGate& refresh_gate() { return refresh_; }
  std::uint64_t offline_clock_high_water() const { return high_water_.load(); }
  void set_offline_clock_high_water(std::uint64_t t) { high_water_.store(t); }
  const AuthConfig& config() const { return config_; }
  SessionCache& cache() { return *cache_; }
  const Clock& clock() const { return *clock_; }
  // The sign-in service's token endpoint: refreshing and revoking grants
  // (30 s limits).
  api::HttpClient& token_client() { return client_; }

 private:
  std::int64_t now_raw() const { return clock_->now_utc().secs; }
  // Whole Unix seconds; 0 when the clock reads before 1970.
  std::uint64_t unix_time_secs() const { return static_cast<std::uint64_t>(clock_->unix_secs()); }
  void emit(const events::EventText& event);
  // Stores the offline clock in the session cache, off the UI thread.
  void record_offline_clock(std::string account_id, std::uint64_t secs);

  AuthConfig config_;
  SessionCache* cache_;
  api::Backend* backend_;
  const Clock* clock_;

  UserChanged user_changed_;
  SessionSlot session_;
  api::HttpClient client_;
  RefreshGate refresh_;
  api::NetworkStatus network_;
  std::mutex app_mu_;
  api::EventSink* app_handle_ = nullptr;
  std::mutex cloud_mu_;
  std::optional<std::string> cloud_user_id_;
  std::atomic<std::uint64_t> high_water_{0};
  std::mutex clock_writes_mu_;
  std::condition_variable clock_writes_done_;
  std::size_t clock_writes_ = 0;
};

}  // namespace pq::auth
