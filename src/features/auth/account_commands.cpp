#include "auth/account_commands.hpp"

#include <memory>
#include <optional>
#include <string>

#include "auth/accounts.hpp"

namespace pq::auth {

using namespace ipc;

namespace {

// Restoring and switching report their failures inside the answer record; the
// call itself fails only when the command cannot run.
rt::Task<Result<auth::RestoreSessionResult>> restore_session_command(std::shared_ptr<auth::AuthState> state) {
  co_return co_await auth::restore_session(*state);
}

rt::Task<Result<auth::AuthResult>> switch_account_command(std::shared_ptr<auth::AuthState> state, std::string user_id) {
  co_return co_await auth::switch_account(*state, std::move(user_id));
}

rt::Task<Status> forget_account_command(std::shared_ptr<auth::AuthState> state,
                                        std::shared_ptr<auth::AccountHooks> hooks, std::string user_id) {
  co_return co_await auth::forget_account(*state, *hooks, std::move(user_id));
}

rt::Task<Status> logout_command(std::shared_ptr<auth::AuthState> state, std::shared_ptr<auth::AccountHooks> hooks,
                                std::optional<bool> full) {
  co_return co_await auth::logout(*state, *hooks, full.value_or(false));
}

rt::Task<Result<bool>> force_refresh_session_command(std::shared_ptr<auth::AuthState> state) {
  co_return co_await auth::force_refresh_session(*state);
}

}  // namespace

void register_account_commands(ipc::CommandTable& table) {
  table.add_async("restore_session", &restore_session_command, SharedState<auth::AuthState>{"auth"})
      .doc(
          " On app startup: silently restore the last active account from the keyring.\n"
          " Hydrates from cache first so offline cold start stays authenticated.");
  table
      .add_async("switch_account", &switch_account_command, SharedState<auth::AuthState>{"auth"},
                 Arg<std::string>{"user_id"})
      .doc(" Switch to another remembered account without re-entering credentials.");
  table
      .add_async("forget_account", &forget_account_command, SharedState<auth::AuthState>{"auth"},
                 SharedState<auth::AccountHooks>{"account_hooks"}, Arg<std::string>{"user_id"})
      .doc(
          " Forget a remembered account: delete its refresh token and remove it from the\n"
          " device list. If it's the one currently signed in, also drop the session.");
  table
      .add_async("logout", &logout_command, SharedState<auth::AuthState>{"auth"},
                 SharedState<auth::AccountHooks>{"account_hooks"}, Arg<std::optional<bool>>{"full"})
      .doc(
          " Log out the current user. The account stays remembered (Steam-like): we only\n"
          " drop the in-memory session and clear the \"active\" marker, so the user can\n"
          " switch back instantly without re-entering credentials. Use `forget_account`\n"
          " to fully remove a remembered account.\n"
          "\n"
          " With `full`, the refresh token is revoked server-side and the IdP cookie is\n"
          " dropped from a throwaway child webview — the main webview never navigates,\n"
          " so the app is not reloaded.");
  table.add_async("force_refresh_session", &force_refresh_session_command, SharedState<auth::AuthState>{"auth"})
      .doc(
          " Force a token rotation from the UI (offline banner \"Retry\"). Returns whether\n"
          " a usable access token came back.");
}

auth::AccountHooks make_account_hooks(account_crypto::AccountKeys& keys, std::function<void()> clear_sign_in_webview) {
  auth::AccountHooks hooks;
  hooks.forget_unlocked_account_key = [&keys](std::string_view id) { keys.forget_unlocked_account_key(id); };
  hooks.forget_recovery_key = [&keys](std::string_view id) { keys.forget_recovery_key(id); };
  hooks.clear_sign_in_webview = std::move(clear_sign_in_webview);
  return hooks;
}

}  // namespace pq::auth
