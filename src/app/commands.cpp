/*
 * Fills the command table with names, the lambdas that answer them and descriptors (AppArg, Arg,
 * State) listed in the order of the lambda's parameters. build_command_table passes one local
 * table through the register functions, two of which are defined here, and returns it. Names must
 * be unique across all of them, because CommandTable::add panics on a name it already holds.
 */
#include "app/commands.hpp"

#include "api/backend.hpp"
#include "app/account_commands.hpp"
#include "app/account_key_commands.hpp"
#include "app/auth_commands.hpp"
#include "app/collection_commands.hpp"
#include "app/deep_links.hpp"
#include "app/shell_commands.hpp"
#include "app/sign_in_commands.hpp"

namespace pq::app {

void register_shell_commands(CommandTable& table) {
  table.add_sync(
      "set_ui_zoom", [](fw::AppHandle app, double factor) -> Result<double> { return apply_ui_zoom(*app, factor); },
      AppArg{}, Arg<double>{"factor"});
  table
      .add_sync(
          "write_frontend_log",
          [](const std::string& level, const std::string& message) -> Status {
            app::write_frontend_log(level, message);
            return {};
          },
          Arg<std::string>{"level"}, Arg<std::string>{"message"})
      .no_result();
  table.add_sync(
      "open_web_link", [](platform::Shell& shell, const std::string& url) { return open_web_link_target(shell, url); },
      State<platform::Shell>{"shell"}, Arg<std::string>{"url"});
  table.add_sync(
      "open_external_url",
      [](platform::Shell& shell, const std::string& url) { return open_external_url_target(shell, url); },
      State<platform::Shell>{"shell"}, Arg<std::string>{"url"});
  table
      .add_sync(
          "take_game_launch_request",
          [](PendingGameLaunch& pending) -> Result<RawJson> {
            // No waiting request answers the JSON text null. A request arrives as finished JSON,
            // so the lambda's return type is only RawJson and the real answer type has to be
            // declared with answers<> below.
            auto request = pending.take();
            return RawJson{request ? game_launch_request_json(*request) : "null"};
          },
          State<PendingGameLaunch>{"pending"})
      .answers<std::optional<GameLaunchRequest>>();
}

// The language and diagnostics session that backend requests carry.
void register_request_commands(CommandTable& table) {
  table.add_sync(
      "set_ui_locale",
      [](api::Backend& backend, const std::string& locale) -> Status {
        backend.set_ui_locale(locale);
        return {};
      },
      State<api::Backend>{"backend"}, Arg<std::string>{"locale"});
  table.add_sync(
      "set_diagnostics_session",
      [](api::Backend& backend, const std::optional<std::string>& session_id) -> Status {
        // A missing id reaches the backend as nullopt, distinct from an empty text. The view
        // refers to the command's own argument, not to a copy.
        backend.set_diagnostics_session(session_id ? std::optional<std::string_view>(*session_id) : std::nullopt);
        return {};
      },
      State<api::Backend>{"backend"}, Arg<std::optional<std::string>>{"session_id"});
}

// A feature's commands are in the table only if its register function is called here.
CommandTable build_command_table() {
  CommandTable table;
  register_shell_commands(table);
  register_request_commands(table);
  register_collection_commands(table);
  register_local_store_commands(table);
  register_account_commands(table);
  register_account_key_commands(table);
  register_auth_commands(table);
  register_sign_in_view_commands(table);
  register_library_commands(table);
  register_store_commands(table);
  register_downloads_commands(table);
  register_local_storage_commands(table);
  register_uninstall_commands(table);
  return table;
}

}  // namespace pq::app
