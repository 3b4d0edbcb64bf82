#include "game_launch/launch.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <thread>

#include "core/fs.hpp"
#include "core/try.hpp"
#include "downloads/manager.hpp"
#include "game_folders/game_executables.hpp"
#include "game_launch/reports.hpp"
#include "game_launch/tasks.hpp"
#include "p2p_events/p2p_events.hpp"
#include "platform/spawn.hpp"
#include "runtime/runtime.hpp"
#include "sdk_server/errors.hpp"
#include "sdk_server/join_code.hpp"
#include "sdk_server/tokens.hpp"

namespace pq::game_launch {

namespace fs = std::filesystem;

namespace {

Result<platform::ChildProcess> start_game(const fs::path& exe, const std::vector<std::string>& args,
                                          platform::SpawnOptions options) {
  if (platform::is_windows_program(exe)) return platform::start_windows_program(exe, args, std::nullopt, options);
  std::vector<std::string> argv{exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::start_program(exe.string(), argv, options);
}

// Watches a just-started game for the start window: the exit status when it
// ended within it, nothing while it still runs.
rt::Task<std::optional<int>> early_exit(platform::ChildProcess& child) {
  const auto deadline = std::chrono::steady_clock::now() + kLaunchStartWindow;
  for (;;) {
    auto status = child.try_wait();
    if (!status.ok()) co_return std::nullopt;
    if (status->has_value()) co_return **status;
    if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
    co_await rt::sleep_for(kLaunchStartPoll);
  }
}

}  // namespace

rt::Task<Status> launch_owned_game(LaunchServices services, std::string game_id,
                                   std::optional<std::vector<std::string>> extra_args,
                                   std::optional<std::string> join_code) {
  api::FeatureContext& features = *services.features;
  GameLaunchState& sessions = *services.sessions;
  if (!features.session.account_id()) co_return err(std::string(kLaunchNoSession));
  // The id names the install folder: anything but a UUID could name another one.
  if (!sdk_server::is_canonical_uuid(game_id)) co_return err(std::string(kLaunchGameNotFound));

  if (join_code && !join_code->empty()) {
    const auto user = usable_session_user_id(features.session);
    const auto code = user ? sdk_server::normalize_join_code(*join_code) : std::nullopt;
    if (user && code) {
      if (sessions.tracker->has_open_session(*user, game_id)) {
        p2p_events::P2pEvent invite;
        invite.type = "invite";
        invite.join_code = *code;
        if (services.lobby_events) services.lobby_events->push(*user, game_id, std::move(invite));
        co_return Status{};
      }
      sessions.tracker->store_pending_join_code(*user, game_id, *code, features.clock.boot_nanos());
    }
  }

  auto folder_or = co_await services.downloads->game_install_path(services.features, game_id);
  if (!folder_or.ok()) co_return err(std::move(folder_or).error());
  const fs::path folder = std::move(folder_or).value();
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    co_return err(fmt::format("No install folder found for this game at {}.", path_text(folder)));

  const auto exe = game_folders::find_game_executable(folder);
  if (!exe) co_return err(fmt::format("No launchable executable was found under {}.", path_text(folder)));

  std::vector<std::string> args;
  if (extra_args && !extra_args->empty()) {
    args = std::move(*extra_args);
  } else if (services.launch_options) {
    args = services.launch_options(game_id);
  }

  const auto user = usable_session_user_id(features.session);
  PQ_CO_TRY(auto token, services.tokens->issue(game_id, user));

  platform::SpawnOptions options;
  options.working_dir = folder;
  options.environment = {{"PYLORA_GAME_ID", game_id}, {"PYLORA_SDK_TOKEN", token}};
  if (user) options.environment.emplace_back("PYLORA_USER_ID", *user);
  // The game inherits the launcher's environment: under the development
  // override of the server's port ("0": any free one) it is told the port
  // the server really listens on, not the override's value.
  if (const char* moved = std::getenv(std::string(sdk_server::kSdkPortVariable).c_str()); moved && *moved)
    if (const std::uint16_t port = services.tokens->listening_port(); port != 0)
      options.environment.emplace_back(std::string(sdk_server::kSdkPortVariable), std::to_string(port));
  // The launcher's session is open before the game runs: a game that opens
  // its own at once takes this one over instead of counting a second one.
  std::string session_id;
  if (user) session_id = sessions.tracker->open_session(game_id, *user, features.clock.boot_nanos(), true);
  auto started = start_game(*exe, args, std::move(options));
  if (!started.ok()) {
    // Nothing was played: the session goes without a report.
    if (user) (void)sessions.tracker->end_launcher_session(session_id, 0, features.clock.boot_nanos());
    services.tokens->revoke(token);
    co_return err(fmt::format("Failed to start {}: {}", path_text(*exe), started.error()));
  }
  // A program that fails at once (a runner that cannot load it, a missing
  // library) did not start either: no session, and the page says so.
  if (const auto status = co_await early_exit(started.value()); status && *status != 0) {
    if (user) (void)sessions.tracker->end_launcher_session(session_id, 0, features.clock.boot_nanos());
    services.tokens->revoke(token);
    co_return err(fmt::format("Failed to start {}: it ended at once with status {}.", path_text(*exe), *status));
  }

  if (user) {
    auto child = std::make_shared<platform::ChildProcess>(std::move(started).value());
    // The token ends with the process, not at the session task's next look
    // at it: the game's last seconds are not open to whatever runs after it.
    // The task's own revoke later finds nothing left.
    platform::when_child_ends(*child, [tokens = services.tokens, token] { tokens->revoke(token); });
    LaunchedGame launched{game_id, *user, token,
                          [child] {
                            auto status = child->try_wait();
                            return !status.ok() || status->has_value();
                          },
                          session_id};
    if (services.spawn)
      services.spawn(run_launch_session(services.features, services.sessions, services.tokens, std::move(launched)));
  } else {
    std::thread([child = std::move(started).value(), tokens = services.tokens, token]() mutable {
      (void)child.wait();
      tokens->revoke(token);
    }).detach();
  }
  co_return Status{};
}

}  // namespace pq::game_launch
