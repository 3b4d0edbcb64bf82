#include "auth/auth_commands.hpp"

#include "auth/profile.hpp"
#include "auth/session_queries.hpp"
#include "auth/sign_in.hpp"
#include "shell/shell_commands.hpp"

namespace pq::auth {

using namespace ipc;

void register_auth_commands(ipc::CommandTable& table) {
  const SharedState<AuthState> auth{"auth"};

  table
      .add_async(
          "handle_callback",
          [](std::shared_ptr<AuthState> state, std::shared_ptr<SignInFlow> flow, std::string code,
             std::string received_state) -> rt::Task<Result<auth::AuthResult>> {
            co_return co_await auth::exchange_authorization_code(*state, *flow, std::move(code),
                                                                 std::move(received_state));
          },
          auth, SharedState<SignInFlow>{"sign_in_flow"}, Arg<std::string>{"code"}, Arg<std::string>{"received_state"})
      .doc(
          " Handle the OAuth callback with authorization code.\n"
          "\n"
          " Nothing is persisted before `/auth/verify` succeeds: a failed sync must not\n"
          " leave a half-remembered account in the device roster.");

  table
      .add_sync(
          "get_current_user",
          [](std::shared_ptr<AuthState> state) -> Result<std::optional<auth::User>> {
            return auth::current_user(*state);
          },
          auth)
      .doc(" Get the current authenticated user");
  table
      .add_sync(
          "auth_snapshot",
          [](std::shared_ptr<AuthState> state) -> Result<auth::AuthSnapshot> { return auth::auth_snapshot(*state); },
          auth)
      .doc(" Everything the UI needs about the session, in one IPC round trip.");
  table
      .add_sync(
          "is_authenticated",
          [](std::shared_ptr<AuthState> state) -> Result<bool> { return state->has_usable_session(); }, auth)
      .doc(" Check if user is authenticated (session within the 14-day offline window).");
  table
      .add_sync(
          "is_offline_session", [](std::shared_ptr<AuthState> state) -> Result<bool> { return state->offline(); }, auth)
      .doc(" Whether the current in-memory session was kept without a successful refresh.");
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
      .answers<auth::RememberedAccountsList>()
      .doc(" Return every account remembered on this device for the account picker.");
  table
      .add_sync_offloaded(
          "open_account_page", &shell::run_off_ui_thread,
          [](std::shared_ptr<AuthState> state, platform::Shell& shell) -> Status {
            auto link = shell::parse_web_link(auth::account_page_url(state->config()), true);
            if (!link) return err(link.error());
            return shell::shell_open(shell, link->href());
          },
          auth, State<platform::Shell>{"shell"})
      .doc(
          " Open the hosted account pages (email, password, linked providers, sessions)\n"
          " in the system browser. The desktop never hosts these forms itself.");

  table
      .add_async(
          "get_auth_profile",
          [](std::shared_ptr<AuthState> state) -> rt::Task<api::ApiResult<auth::AuthProfile>> {
            co_return co_await auth::get_auth_profile(*state);
          },
          auth)
      .doc(" GET /auth/profile — detailed profile including avatar and email verification.");
  table
      .add_async(
          "update_auth_profile",
          [](std::shared_ptr<AuthState> state,
             auth::UpdateAuthProfileBody body) -> rt::Task<api::ApiResult<auth::AuthProfile>> {
            co_return co_await auth::update_auth_profile(*state, std::move(body));
          },
          auth, Arg<auth::UpdateAuthProfileBody>{"body"})
      .doc(" PATCH /auth/profile — update display name and/or pseudo; refreshes local session.");
  table.add_async(
      "set_account_avatar",
      [](std::shared_ptr<AuthState> state, std::string image) -> rt::Task<api::ApiResult<auth::AccountAvatar>> {
        co_return co_await auth::set_account_avatar(*state, std::move(image));
      },
      auth, Arg<std::string>{"image"});
  table.add_async(
      "remove_account_avatar",
      [](std::shared_ptr<AuthState> state) -> rt::Task<api::ApiResult<auth::AccountAvatar>> {
        co_return co_await auth::remove_account_avatar(*state);
      },
      auth);
}

}  // namespace pq::auth
