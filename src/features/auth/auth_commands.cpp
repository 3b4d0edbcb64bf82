#include "auth/auth_commands.hpp"

#include "auth/profile.hpp"
#include "auth/session_queries.hpp"
#include "auth/sign_in.hpp"
#include "shell/shell_commands.hpp"

namespace pq::auth {

using namespace ipc;

void register_auth_commands(ipc::CommandTable& table) {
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
        auto link = shell::parse_web_link(auth::account_page_url(state->config()), true);
        if (!link) return err(link.error());
        return shell::shell_open(shell, link->href());
      },
      auth, State<platform::Shell>{"shell"});

  table.add_async(
      "get_auth_profile",
      [](std::shared_ptr<AuthState> state) -> rt::Task<api::ApiResult<auth::AuthProfile>> {
        co_return co_await auth::get_auth_profile(*state);
      },
      auth);
  table.add_async(
      "update_auth_profile",
      [](std::shared_ptr<AuthState> state,
         auth::UpdateAuthProfileBody body) -> rt::Task<api::ApiResult<auth::AuthProfile>> {
        co_return co_await auth::update_auth_profile(*state, std::move(body));
      },
      auth, Arg<auth::UpdateAuthProfileBody>{"body"});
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
