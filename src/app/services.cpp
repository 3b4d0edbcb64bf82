/*
 * Builds the sign-in services as one heap object whose parts point at each other, and hands out a
 * shared pointer to each part the program uses. The backend, the session state and the features
 * all get the same event sink, which starts with no application: emit returns an error until
 * set_app has been called, and again once that application is gone, because the sink holds it
 * weakly.
 */
#include "app/services.hpp"

#include "account_crypto/key_store.hpp"
#include "account_crypto/secret_store.hpp"
#include "app/config.hpp"
#include "auth/account_commands.hpp"
#include "auth/session_cache.hpp"
#include "auth/sign_in.hpp"
#include "auth/sign_in_view.hpp"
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

void AuthEventSink::set_app(const fw::AppHandle& app) {
  std::lock_guard lock(mu_);
  app_ = app;
}

fw::AppHandle AuthEventSink::app() {
  std::lock_guard lock(mu_);
  return app_.lock();
}

Status AuthEventSink::emit(std::string_view event, std::string_view payload_json) {
  // The lock covers only the copy of the pointer. The event goes out with mu_ free, so code that
  // runs during the emit can call app() or set_app() without a deadlock, and the copy keeps the
  // application alive until the call returns.
  std::shared_ptr<fw::App> app;
  {
    std::lock_guard lock(mu_);
    app = app_.lock();
  }
  if (!app) return err("the application is not running");
  return app->emit(event, payload_json);
}

namespace {

// Member order matters: initialisers use members declared above them, and destruction runs in
// reverse, so the store outlives the cache and the keys built on it. The object must stay where it
// was built, since its parts and the hook's lambda hold addresses inside it.
struct AuthStack {
  std::unique_ptr<platform::CredentialStore> store;
  auth::SessionCache cache;
  AuthEventSink events;
  api::Backend backend;
  const Clock& clock;
  // The account-key store whose in-memory keys sign-out and forgetting drop.
  account_crypto::SecretStore secrets;
  account_crypto::AccountKeys keys;
  AuthState state;
  // The sign-in in progress, apart from the session it ends in.
  auth::SignInFlow sign_in;
  auth::AccountHooks account_hooks;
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
        account_hooks(auth::make_account_hooks(keys,
                                               [this] {
                                                 if (auto app = events.app()) auth::clear_sign_in_webview(*app);
                                               })),
        features{state, events, clock, std::move(app_data)} {
    state.attach_app_handle(&events);
  }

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
  // Each pointer aliases one member but shares ownership of the whole stack. A caller that keeps
  // just `backend`, for example, still keeps alive the event sink it reports to.
  return AuthServices{std::shared_ptr<AuthState>(stack, &stack->state),
                      std::shared_ptr<auth::SignInFlow>(stack, &stack->sign_in),
                      std::shared_ptr<auth::AccountHooks>(stack, &stack->account_hooks),
                      std::shared_ptr<AuthEventSink>(stack, &stack->events),
                      std::shared_ptr<api::FeatureContext>(stack, &stack->features),
                      std::shared_ptr<account_crypto::AccountKeys>(stack, &stack->keys),
                      std::shared_ptr<api::Backend>(stack, &stack->backend),
                      std::shared_ptr<account_crypto::SecretStore>(stack, &stack->secrets)};
}

}  // namespace pq::app
