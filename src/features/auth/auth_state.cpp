#include "auth/auth_state.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "api/decode.hpp"
#include "auth/tokens.hpp"
#include "core/encoding.hpp"
#include "core/log.hpp"
#include "core/saturating.hpp"
#include "core/text.hpp"
#include "runtime/runtime.hpp"

namespace pq::auth {

namespace {

// now − created_at, 0 when negative; `now` is a clock that reads after 1970.
std::uint64_t elapsed_since(std::int64_t now, std::uint64_t created_at) {
  const auto n = static_cast<std::uint64_t>(now);
  return n > created_at ? n - created_at : 0;
}

// True for "invalid_grant", "invalid_client", "invalid_target" and
// "unauthorized_client" answers of the token endpoint.
bool is_invalid_grant_answer(std::string_view body) {
  auto parsed = json::from_text<OAuthErrorBody>(body);
  if (!parsed || !parsed->error) return false;
  const std::string& e = *parsed->error;
  return e == "invalid_grant" || e == "invalid_client" || e == "invalid_target" || e == "unauthorized_client";
}

}  // namespace

api::ClientLimits sign_in_client_limits(std::chrono::seconds wait) {
  api::ClientLimits limits;
  limits.connect_timeout = wait;
  limits.low_speed_time = wait;
  limits.total_timeout = wait;
  limits.max_body_bytes = 1024 * 1024;
  return limits;
}

Result<User, TokenCheckError> verify_refreshed_tokens(const CachedTokenData& tokens, std::string_view account_id,
                                                      const AuthConfig& config) {
  auto claims = read_id_token_claims(tokens.id_token);
  if (!claims) return make_err(TokenCheckError{true, claims.error()});
  if (auto st = check_issuer_and_audience(*claims, config); !st) return make_err(TokenCheckError{true, st.error()});
  if (claims->sub != account_id) return make_err(TokenCheckError{false, "ID token belongs to another account"});
  auto subject = access_token_subject(tokens.access_token);
  if (!subject) return make_err(TokenCheckError{true, subject.error()});
  if (*subject != account_id) return make_err(TokenCheckError{false, "Access token belongs to another account"});
  return user_from_claims(std::move(claims).value());
}

AuthState::AuthState(Options options)
    : config_(std::move(options.config)),
      cache_(options.cache),
      backend_(options.backend),
      clock_(options.clock ? options.clock : &SystemClock::instance()),
      client_(sign_in_client_limits(std::chrono::seconds(30)), "TLS backend unavailable for the auth client") {
  session_.on_account_change([this] { user_changed_.raise(); });
}

void AuthState::attach_app_handle(api::EventSink* sink) {
  {
    std::lock_guard lock(app_mu_);
    app_handle_ = sink;
  }
  network_.attach(sink);
}

void AuthState::emit(const events::EventText& event) {
  std::lock_guard lock(app_mu_);
  if (app_handle_) (void)app_handle_->emit(event.name, event.payload);
}

void AuthState::mark_session_lost(std::string_view reason) {
  refresh_.mark_session_lost();
  session_.replace(std::nullopt);
  set_offline_mode(false);
  set_cloud_user_id(std::nullopt);
  emit(kAuthSessionLost.text(SessionLost{std::string(reason)}));
}

void AuthState::set_cloud_user_id(std::optional<std::string> id) {
  std::lock_guard lock(cloud_mu_);
  cloud_user_id_ = std::move(id);
}

bool AuthState::check_offline_clock(const CachedSession& session) {
  const std::uint64_t now = unix_time_secs();
  const std::uint64_t high = std::max(session.last_seen_at, high_water_.load());
  if (saturating_add(now, kClockToleranceSecs) < high) {
    log::warn(kLogTarget, "The system clock went backwards; refusing offline use of the session");
    return false;
  }
  if (session.created_at > saturating_add(now, kClockToleranceSecs)) {
    log::warn(kLogTarget, "The cached session starts in the future; refusing offline use");
    return false;
  }
  std::uint64_t seen = high_water_.load();
  while (now > seen && !high_water_.compare_exchange_weak(seen, now)) {
  }
  const std::int64_t again = now_raw();
  if (again < 0) return true;
  return elapsed_since(again, session.created_at) < kOfflineWindowSecs;
}

bool AuthState::has_usable_session() {
  if (refresh_.session_lost()) return false;
  // The offline clock to store, written once the slot's lock is released.
  std::optional<std::pair<std::string, std::uint64_t>> clock_write;
  const bool usable = session_.with([&](std::optional<CachedSession>& session) {
    if (!session) return false;
    const std::int64_t now = now_raw();
    if (now >= 0 && elapsed_since(now, session->created_at) > kOfflineWindowSecs - 1) return false;
    if (!network_.offline()) return true;
    if (!check_offline_clock(*session)) return false;
    const std::uint64_t secs = unix_time_secs();
    if (secs >= saturating_add(session->last_seen_at, kOfflineClockWriteIntervalSecs)) {
      session->last_seen_at = secs;
      clock_write.emplace(session->user.id, secs);
    }
    return true;
  });
  if (clock_write) record_offline_clock(std::move(clock_write->first), clock_write->second);
  return usable;
}

void AuthState::record_offline_clock(std::string account_id, std::uint64_t secs) {
  // Counts the write until it has run or been dropped with the pool.
  std::shared_ptr<void> pending(nullptr, [this](void*) {
    std::lock_guard lock(clock_writes_mu_);
    if (--clock_writes_ == 0) clock_writes_done_.notify_all();
  });
  {
    std::lock_guard lock(clock_writes_mu_);
    ++clock_writes_;
  }
  auto write = [cache = cache_, account_id = std::move(account_id), secs, pending] {
    if (auto st = cache->record_offline_clock(account_id, secs); !st) {
      log::warn(kLogTarget, "Failed to record the offline session clock: {}", st.error().display());
    }
  };
  // The credential store may wait on a keyring prompt: the UI thread hands
  // the write to the blocking pool and goes on.
  rt::MainThread* main = rt::main_thread();
  rt::Runtime* runtime = rt::Runtime::current();
  if (main && main->is_current() && runtime) {
    boost::asio::post(runtime->blocking_pool(), std::move(write));
    return;
  }
  write();
}

AuthState::~AuthState() {
  std::unique_lock lock(clock_writes_mu_);
  clock_writes_done_.wait(lock, [this] { return clock_writes_ == 0; });
}

std::optional<std::string> AuthState::session_account_id() {
  if (!has_usable_session()) return std::nullopt;
  auto session = session_.copy();
  if (!session) return std::nullopt;
  return std::move(session->user.id);
}

std::optional<std::string> AuthState::usable_session_user_id() {
  if (!has_usable_session()) return std::nullopt;
  std::lock_guard lock(cloud_mu_);
  return cloud_user_id_;
}

void AuthState::store_rotated_refresh_token(std::string_view account_id, std::string_view refresh_token) {
  auto st = cache_->store_refresh_token(account_id, refresh_token);
  if (st) return;
  log::warn(kLogTarget, "Storing the rotated refresh token failed, retrying: {}", st.error().display());
  st = cache_->store_refresh_token(account_id, refresh_token);
  if (st) return;
  log::error(kLogTarget, "The rotated refresh token could not be stored: {}", st.error().display());
  emit(kAuthStorageError.text(StorageError{"Your session could not be saved on this device (" + st.error().display() +
                                           "). You may have to sign in again next time."}));
}

rt::Task<Result<CachedTokenData, TokenRefreshError>> AuthState::request_token_refresh(std::string refresh_token) {
  api::HttpRequest request;
  request.method = "POST";
  request.url = config_.sign_in_origin + "/api/auth/oauth2/token";
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = "grant_type=refresh_token&client_id=" + form_urlencode(config_.client_id) +
                 "&refresh_token=" + form_urlencode(refresh_token) +
                 "&resource=" + form_urlencode(config_.api_resource);
  auto failed = [](std::string text) { return make_err(TokenRefreshError{false, std::move(text)}); };
  auto sent = co_await client_.send(std::move(request));
  if (!sent) co_return failed("Failed to refresh token: " + sent.error().text);
  api::HttpResponse response = std::move(sent).value();
  const unsigned status = response.status();
  auto body = co_await response.read_body();
  if (status < 200 || status > 299) {
    const std::string text = body ? *body : std::string();
    if (is_invalid_grant_answer(text)) co_return make_err(TokenRefreshError{true, "invalid_grant: " + text});
    co_return failed("Token refresh failed (" + api::status_text(static_cast<std::uint16_t>(status)) + "): " + text);
  }
  if (!body) co_return failed("Failed to refresh token: " + body.error().text);
  auto answer = json::from_text<TokenResponse>(*body);
  if (!answer) co_return failed("Failed to parse refresh response: " + answer.error());
  CachedTokenData tokens;
  tokens.refresh_token =
      answer->refresh_token && !answer->refresh_token->empty() ? *answer->refresh_token : std::move(refresh_token);
  if (!answer->id_token || answer->id_token->empty()) co_return failed("Refresh response missing id_token");
  tokens.access_token = std::move(answer->access_token);
  tokens.id_token = std::move(*answer->id_token);
  tokens.expires_at = saturating_add(unix_time_secs(), answer->expires_in);
  co_return tokens;
}

rt::Task<std::optional<std::string>> AuthState::valid_access_token(bool force) {
  if (refresh_.session_lost()) co_return std::nullopt;
  const std::uint64_t start = unix_time_secs();
  // More than the margin left on the clock as it reads now.
  auto still_valid = [this](const CachedSession& s) {
    const std::int64_t now = now_raw();
    const std::uint64_t limit =
        now < 0 ? kValidityMarginSecs : saturating_add(static_cast<std::uint64_t>(now), kValidityMarginSecs);
    return s.tokens.expires_at > limit;
  };
  if (!force) {
    std::optional<CachedSession> session = session_.copy();
    if (!session) co_return std::nullopt;
    if (still_valid(*session)) co_return std::move(session->tokens.access_token);
  }

  // The gate is held until the end: the store writes below stay ordered with
  // sign-in, switching, forgetting and sign-out, which hold it too.
  auto gate = co_await refresh_.hold();
  if (refresh_.session_lost()) co_return std::nullopt;
  const std::uint64_t gen0 = refresh_.generation();
  std::optional<CachedSession> session = session_.copy();
  if (!session) co_return std::nullopt;
  if ((!force || session->created_at >= start) && still_valid(*session))
    co_return std::move(session->tokens.access_token);
  if (const std::int64_t now = now_raw(); now >= 0 && elapsed_since(now, session->created_at) > kOfflineWindowSecs - 1)
    co_return std::nullopt;
  CachedUser user = std::move(session->user);
  std::string refresh_token = std::move(session->tokens.refresh_token);
  if (force) {
    refresh_.back_off_until(0);
  } else if (unix_time_secs() < refresh_.backoff_until()) {
    co_return std::nullopt;
  }

  auto refreshed = co_await request_token_refresh(refresh_token);
  if (!refreshed) {
    const TokenRefreshError& e = refreshed.error();
    log::error(kLogTarget, "Failed to refresh token: {}", without_secret(e.text, refresh_token));
    if (e.grant_invalid) {
      mark_session_lost("grant_invalid");
      co_return std::nullopt;
    }
    refresh_.back_off_until(saturating_add(unix_time_secs(), kRefreshBackoffSecs));
    network_.record_unreachable();
    co_return std::nullopt;
  }
  CachedTokenData tokens = std::move(refreshed).value();
  network_.record_answer();

  auto verified = verify_refreshed_tokens(tokens, user.id, config_);
  if (!verified) {
    const TokenCheckError& e = verified.error();
    if (e.keep_grant) {
      log::error(kLogTarget, "Refreshed tokens failed validation, keeping the grant: {}", e.message);
      auto keep = [this, &user, &tokens] { store_rotated_refresh_token(user.id, tokens.refresh_token); };
      co_await rt::spawn_blocking(keep);
      refresh_.back_off_until(saturating_add(unix_time_secs(), kRefreshBackoffSecs));
    } else {
      log::error(kLogTarget, "Refusing refreshed tokens: {}", e.message);
      auto drop = [this, &user] { (void)cache_->drop_account_grant(user.id); };
      co_await rt::spawn_blocking(drop);
      mark_session_lost("identity_mismatch");
    }
    co_return std::nullopt;
  }

  // The credential store may wait on a keyring prompt: its writes run on the
  // blocking pool, never under the slot's lock.
  auto rotate = [this, &user, &tokens] { store_rotated_refresh_token(user.id, tokens.refresh_token); };
  co_await rt::spawn_blocking(rotate);

  const std::uint64_t now = unix_time_secs();
  CachedSession fresh{std::move(user), std::move(tokens), now, now};
  const bool installed = session_.with([&](std::optional<CachedSession>& slot) {
    if (refresh_.generation() != gen0 || refresh_.session_lost() || !slot || slot->user.id != fresh.user.id)
      return false;
    slot = fresh;
    refresh_.settle();
    return true;
  });
  if (!installed) {
    log::info(kLogTarget, "Session changed during a token refresh; the result is not installed");
    co_return std::nullopt;
  }
  auto keep_for_offline = [this, &fresh] { cache_->cache_session_for_offline_restore(fresh); };
  co_await rt::spawn_blocking(keep_for_offline);
  high_water_.store(now);
  co_return std::move(fresh.tokens.access_token);
}

}  // namespace pq::auth
