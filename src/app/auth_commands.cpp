/*
 * Builds the sign-in services and exposes them as commands to the web interface.
 * make_auth_services creates one AuthStack that owns the store, cache, backend, keys and state,
 * and hands out pointers that share its lifetime. The commands registered below find the AuthState
 * by its "auth" key and mostly forward to functions of the auth library. Events travel the other
 * way, through AuthEventSink to the running application.
 */
#include "app/auth_commands.hpp"

#include "account_crypto/key_store.hpp"
#include "account_crypto/secret_store.hpp"
#include "app/account_commands.hpp"
#include "app/config.hpp"
#include "app/shell_commands.hpp"
#include "app/sign_in_view.hpp"
#include "auth/profile.hpp"
#include "auth/session_cache.hpp"
#include "auth/session_queries.hpp"
#include "auth/sign_in.hpp"
#include "core/clock.hpp"

namespace pq::app {

using auth::AuthState;

auth::AuthConfig build_auth_config() {
  auth::AuthConfig config;
  const ServiceAddresses& addresses = service_addresses();
  config.sign_in_origin = addresses.auth_url;
  config.client_id = std::string(auth::kDefaultOAuthClientId);
  config.api_resource = addresses.api_url;
  return config;
}

// The sink can exist before the application does; until this call, emit answers with an error. The
// handle is locked anew at each use, so the sink does not keep the application alive.
void AuthEventSink::set_app(const fw::AppHandle& app) {
  std::lock_guard lock(mu_);
  app_ = app;
}

fw::AppHandle AuthEventSink::app() {
  std::lock_guard lock(mu_);
  return app_.lock();
}

// The mutex covers only the copy of the handle. The application's emit runs outside it, so a
// listener that calls back into this sink can't deadlock, and the local pointer keeps the
// application alive during the call.
Status AuthEventSink::emit(std::string_view event, std::string_view payload_json) {
  std::shared_ptr<fw::App> app;
  {
    std::lock_guard lock(mu_);
    app = app_.lock();
  }
  if (!app) return err("the application is not running");
  return app->emit(event, payload_json);
}

namespace {

// Members refer to one another by reference or pointer, so their declaration order is part of the
// design: it sets the construction order, and destruction runs in reverse. The store comes before
// the cache and secrets that use it, events before backend, and cache and backend before state.
// Moving or copying a stack would leave these links pointing at the old object.
struct AuthStack {
  std::unique_ptr<platform::CredentialStore> store;
  auth::SessionCache cache;
  AuthEventSink events;
  api::Backend backend;
  // Only a reference is kept, so a clock passed in must outlive the stack.
  const Clock& clock;
  // The account-key store whose in-memory keys sign-out and forgetting drop.
  account_crypto::SecretStore secrets;
  account_crypto::AccountKeys keys;
  AuthState state;
  api::FeatureContext features;

  AuthStack(std::unique_ptr<platform::CredentialStore> s, auth::RosterFile roster, auth::AuthConfig config,
            std::string api_base, std::filesystem::path app_data, const Clock& clock)
      : store(std::move(s)),
        cache(*store, std::move(roster)),
        backend(api::Backend::Options{.base = std::move(api_base), .api_errors = &events}),
        clock(clock),
        secrets(*store, account_crypto::OsRandom::instance(), clock),
        keys(secrets),
        state(options(std::move(config), cache, backend, clock)),
        features{state, events, clock, std::move(app_data)} {
    state.attach_app_handle(&events);
    // The hook captures this, which is sound because the state holding it is part of the same
    // stack. If the application is already gone, clearing the web view is skipped.
    state.set_account_hooks(make_account_hooks(keys, [this] {
      if (auto app = events.app()) clear_sign_in_webview(*app);
    }));
  }

  // Static because it runs in the initializer list, before the stack is complete; it receives just
  // the members that are already built.
  static AuthState::Options options(auth::AuthConfig config, auth::SessionCache& cache, api::Backend& backend,
                                    const Clock& clock) {
    AuthState::Options o;
    o.config = std::move(config);
    o.cache = &cache;
    o.backend = &backend;
    o.clock = &clock;
    return o;
  }
};

}  // namespace

AuthServices make_auth_services(std::unique_ptr<platform::CredentialStore> store, auth::RosterFile roster,
                                auth::AuthConfig config, std::string api_base, std::filesystem::path app_data,
                                const Clock* clock) {
  auto stack = std::make_shared<AuthStack>(std::move(store), std::move(roster), std::move(config), std::move(api_base),
                                           std::move(app_data), clock ? *clock : SystemClock::instance());
  // Each pointer aliases one member but shares ownership of the whole stack. Holding any one of
  // them, say only the backend, keeps the store, the state and the rest alive too.
  return AuthServices{std::shared_ptr<AuthState>(stack, &stack->state),
                      std::shared_ptr<AuthEventSink>(stack, &stack->events),
                      std::shared_ptr<api::FeatureContext>(stack, &stack->features),
                      std::shared_ptr<account_crypto::AccountKeys>(stack, &stack->keys),
                      std::shared_ptr<api::Backend>(stack, &stack->backend)};
}

// Registers handlers without captures; what they need arrives as arguments. They take the state as
// a shared pointer and the texts by value, so a suspended coroutine still owns its inputs after
// the caller has returned.
void register_auth_commands(CommandTable& table) {
  const SharedState<AuthState> auth{"auth"};

  table.add_async(
      "handle_callback",
      [](std::shared_ptr<AuthState> state, std::string code,
         std::string received_state) -> rt::Task<Result<auth::AuthResult>> {
        co_return co_await auth::exchange_authorization_code(*state, std::move(code), std::move(received_state));
      },
      auth, Arg<std::string>{"code"}, Arg<std::string>{"received_state"});

  table.add_sync(
      "get_current_user",
      [](std::shared_ptr<AuthState> state) -> Result<std::optional<auth::User>> { return auth::current_user(*state); },
      auth);
  table.add_sync(
      "auth_snapshot",
      [](std::shared_ptr<AuthState> state) -> Result<auth::AuthSnapshot> { return auth::auth_snapshot(*state); }, auth);
  table.add_sync(
      "is_authenticated", [](std::shared_ptr<AuthState> state) -> Result<bool> { return state->has_usable_session(); },
      auth);
  table.add_sync(
      "is_offline_session", [](std::shared_ptr<AuthState> state) -> Result<bool> { return state->offline(); }, auth);
  table.add_sync(
      "two_factor_status",
      [](std::shared_ptr<AuthState> state) -> Result<std::optional<bool>> { return auth::two_factor_status(*state); },
      auth);
  table
      .add_sync(
          "list_remembered_accounts",
          [](std::shared_ptr<AuthState> state) -> Result<auth::RememberedAccountsList> {
            return state->cache().load_remembered_accounts();
          },
          auth)
      .answers<auth::RememberedAccountsList>();
  table.add_sync(
      "open_account_page",
      [](std::shared_ptr<AuthState> state, platform::Shell& shell) -> Status {
        auto link = parse_web_link(auth::account_page_url(state->config()), true);
        // A link that does not parse ends the command with the parser's error, before the shell is
        // asked to open anything.
        if (!link) return err(link.error());
        return shell_open(shell, link->href());
      },
      auth, State<platform::Shell>{"shell"});

  table.add_async(
      "get_auth_profile",
      [](std::shared_ptr<AuthState> state) -> rt::Task<Result<auth::AuthProfile>> {
        co_return co_await auth::get_auth_profile(*state);
      },
      auth);
  table.add_async(
      "update_auth_profile",
      [](std::shared_ptr<AuthState> state, auth::UpdateAuthProfileBody body) -> rt::Task<Result<auth::AuthProfile>> {
        co_return co_await auth::update_auth_profile(*state, std::move(body));
      },
      auth, Arg<auth::UpdateAuthProfileBody>{"body"});
  table.add_async(
      "set_account_avatar",
      [](std::shared_ptr<AuthState> state, std::string image) -> rt::Task<Result<auth::AccountAvatar>> {
        co_return co_await auth::set_account_avatar(*state, std::move(image));
      },
      auth, Arg<std::string>{"image"});
  table.add_async(
      "remove_account_avatar",
      [](std::shared_ptr<AuthState> state) -> rt::Task<Result<auth::AccountAvatar>> {
        co_return co_await auth::remove_account_avatar(*state);
      },
      auth);
}

}  // namespace pq::app
