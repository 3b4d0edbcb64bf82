#pragma once
// The services the program is built on: the session store over the
// credential store, the sign-in in progress, the account hooks, the event sink
// that carries native events to the page, the backend every request goes
// through, the account keys and the context every feature takes.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "api/backend.hpp"
#include "api/events.hpp"
#include "api/feature_context.hpp"
#include "auth/account_hooks.hpp"
#include "auth/auth_state.hpp"
#include "auth/roster.hpp"
#include "auth/sign_in.hpp"
#include "framework/app.hpp"
#include "platform/credential_store.hpp"

namespace pq::account_crypto {
class AccountKeys;
class SecretStore;
}  // namespace pq::account_crypto

namespace pq::app {

// The sign-in service's settings of this start (`auth_url`,
// `oauth_client_id`, `auth_api_resource`).
auth::AuthConfig build_auth_config();

// Sends the sign-in state's events through the application once it runs;
// until then (and after it ends) they are dropped.
class AuthEventSink final : public api::EventSink {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::auth::AuthEventSink";
  void set_app(const fw::AppHandle& app);
  Status emit(std::string_view event, std::string_view payload_json) override;
  // The running application, when there is one.
  fw::AppHandle app();

 private:
  std::mutex mu_;
  std::weak_ptr<fw::App> app_;
};

// The session store with what it stands on: the credential store, the
// session cache over it, the event sink and the backend its requests go
// through (on `api_base`, with "api-error" sent through the event sink); the
// sign-in in progress; the features' context over them (its app-data folder is
// `app_data`), the account keys kept in the same credential store and the
// account hooks over those keys and the sign-in view. Each shared_ptr keeps
// the whole alive.
struct AuthServices {
  std::shared_ptr<auth::AuthState> state;
  std::shared_ptr<auth::SignInFlow> sign_in;
  std::shared_ptr<auth::AccountHooks> account_hooks;
  std::shared_ptr<AuthEventSink> events;
  std::shared_ptr<api::FeatureContext> features;
  std::shared_ptr<account_crypto::AccountKeys> keys;
  std::shared_ptr<api::Backend> backend;
  // The account-key store, for this device's address towards the backend.
  std::shared_ptr<account_crypto::SecretStore> secrets;
};
// `clock` (the system clock when null) outlives the services.
AuthServices make_auth_services(std::unique_ptr<platform::CredentialStore> store, auth::RosterFile roster,
                                auth::AuthConfig config, std::string api_base, std::filesystem::path app_data,
                                const Clock* clock = nullptr);

}  // namespace pq::app
