/*
 * Binds command names to the functions that answer them and assembles the whole table. A
 * registration here gives a name, a handler and one source per handler parameter, in the same
 * order: AppArg and State supply objects the application holds, Arg takes a named argument of the
 * call. build_command_table passes one local table through the registrars in turn and returns it.
 */
#include "program/commands.hpp"

#include "account_keys/account_key_commands.hpp"
#include "api/backend.hpp"
#include "auth/account_commands.hpp"
#include "auth/auth_commands.hpp"
#include "auth/sign_in_commands.hpp"
#include "auth/sign_in_view.hpp"
#include "checkout/checkout_commands.hpp"
#include "collections/collection_commands.hpp"
#include "data_export/data_export_commands.hpp"
#include "discovery/discovery_commands.hpp"
#include "downloads/downloads_commands.hpp"
#include "emulators/emulator_commands.hpp"
#include "forum/forum_commands.hpp"
#include "game_launch/game_launch_commands.hpp"
#include "guides/guide_commands.hpp"
#include "in_game/in_game_commands.hpp"
#include "library/library_commands.hpp"
#include "library_sync/library_sync_commands.hpp"
#include "local_storage/local_storage_commands.hpp"
#include "marketplace/marketplace_commands.hpp"
#include "mods/mods_commands.hpp"
#include "news/news_commands.hpp"
#include "realtime/realtime_commands.hpp"
#include "save_sync/commands/cloud_save_commands.hpp"
#include "shell/deep_links.hpp"
#include "shell/shell_commands.hpp"
#include "social/chat_commands.hpp"
#include "social/friends_commands.hpp"
#include "social/lobby_commands.hpp"
#include "store/store_commands.hpp"
#include "support/bug_report.hpp"
#include "support/support_commands.hpp"
#include "updates/updates_commands.hpp"
#include "web_stores/web_store_commands.hpp"

namespace pq::program {

using namespace ipc;

Result<double> set_ui_zoom(fw::App& app, double factor) {
  auto applied = shell::apply_ui_zoom(app, factor);
  // The sign-in view follows only when the page's own zoom was applied. The caller gets the page's
  // result either way, so nothing about the second step reaches it.
  if (applied) auth::apply_zoom_to_sign_in_webview(app);
  return applied;
}

void register_shell_commands(ipc::CommandTable& table) {
  table.add_sync(
      "set_ui_zoom", [](fw::AppHandle app, double factor) { return set_ui_zoom(*app, factor); }, AppArg{},
      Arg<double>{"factor"});
  // The handler answers success as soon as the write call returns; nothing about the write itself
  // is passed back to the page.
  table
      .add_sync(
          "write_frontend_log",
          [](const std::string& level, const std::string& message) -> Status {
            shell::write_frontend_log(level, message);
            return {};
          },
          Arg<std::string>{"level"}, Arg<std::string>{"message"})
      .no_result();
  // Opening waits for the opener's verdict: off the UI thread.
  table.add_sync_offloaded(
      "open_web_link", &shell::run_off_ui_thread,
      [](platform::Shell& shell, const std::string& url) { return shell::open_web_link_target(shell, url); },
      State<platform::Shell>{"shell"}, Arg<std::string>{"url"});
  // Leaves the UI thread for the same reason as open_web_link; the two differ in the target
  // function they call.
  table.add_sync_offloaded(
      "open_external_url", &shell::run_off_ui_thread,
      [](platform::Shell& shell, const std::string& url) { return shell::open_external_url_target(shell, url); },
      State<platform::Shell>{"shell"}, Arg<std::string>{"url"});
  // The handler returns ready JSON text, which says nothing about its type, so answers names the
  // type for the catalogue. It is optional because the text is "null" when no launch is pending.
  table
      .add_sync(
          "take_game_launch_request",
          [](shell::PendingGameLaunch& pending) -> Result<RawJson> {
            auto request = pending.take();
            return RawJson{request ? shell::game_launch_request_json(*request) : "null"};
          },
          State<shell::PendingGameLaunch>{"pending"})
      .answers<std::optional<shell::GameLaunchRequest>>();
}

// The language and diagnostics session that backend requests carry.
void register_request_commands(ipc::CommandTable& table) {
  table.add_sync(
      "set_ui_locale",
      [](api::Backend& backend, const std::string& locale) -> Status {
        backend.set_ui_locale(locale);
        return {};
      },
      State<api::Backend>{"backend"}, Arg<std::string>{"locale"});
  // An absent session_id reaches the backend as nullopt, which is distinct from an empty string.
  // The view made for the call refers into the handler's argument, so it is valid for the length
  // of the handler.
  table.add_sync(
      "set_diagnostics_session",
      [](api::Backend& backend, const std::optional<std::string>& session_id) -> Status {
        backend.set_diagnostics_session(session_id ? std::optional<std::string_view>(*session_id) : std::nullopt);
        return {};
      },
      State<api::Backend>{"backend"}, Arg<std::optional<std::string>>{"session_id"});
}

ipc::CommandTable build_command_table() {
  // A registrar that is not called here adds nothing to the table, so a new feature needs its call
  // before the return. Some features split their commands over several registrars: auth and social
  // have three, local_storage and support two, and one call does not cover such a feature.
  ipc::CommandTable table;
  register_shell_commands(table);
  register_request_commands(table);
  collections::register_collection_commands(table);
  web_stores::register_local_store_commands(table);
  auth::register_account_commands(table);
  account_keys::register_account_key_commands(table);
  auth::register_auth_commands(table);
  auth::register_sign_in_view_commands(table);
  library::register_library_commands(table);
  library_sync::register_library_sync_commands(table);
  save_sync::register_cloud_save_commands(table);
  emulators::register_emulator_commands(table);
  discovery::register_discovery_commands(table);
  store::register_store_commands(table);
  checkout::register_checkout_commands(table);
  in_game::register_in_game_commands(table);
  marketplace::register_marketplace_commands(table);
  downloads::register_downloads_commands(table);
  local_storage::register_local_storage_commands(table);
  local_storage::register_uninstall_commands(table);
  news::register_news_commands(table);
  support::register_support_commands(table);
  support::register_bug_report_commands(table);
  data_export::register_data_export_commands(table);
  updates::register_updates_commands(table);
  mods::register_mods_commands(table);
  forum::register_forum_commands(table);
  guides::register_guide_commands(table);
  game_launch::register_game_launch_commands(table);
  social::register_lobby_commands(table);
  social::register_friends_commands(table);
  social::register_chat_commands(table);
  realtime::register_realtime_commands(table);
  return table;
}

}  // namespace pq::program
