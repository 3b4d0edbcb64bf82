#pragma once
// The assembled application as the program builds it, for tests: headless
// windows, sign-in services in memory (credential store, roster and app data
// in the test's own folder), backend requests aimed at a fake backend on
// loopback, links opened into a recording shell.
// The requests' backend is `auth->backend()`. start() builds and runs it;
// sign_in() puts a live session in place. Compiled once, in
// app_fixture.cpp (the pq_app_fixture library), not in every test.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/endpoint.hpp"
#include "app/config.hpp"
#include "app/run.hpp"
#include "app/services.hpp"
#include "auth/auth_state.hpp"
#include "auth/roster.hpp"
#include "core/clock.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/headless_backend.hpp"
#include "fakes/memory_credential_store.hpp"
#include "fakes/recording_shell.hpp"
#include "platform/credential_store.hpp"
#include "platform/shell.hpp"
#include "program/commands.hpp"
#include "support/temp_dir.hpp"

namespace pq::testing {

// The sign-in service's settings the tests' sessions are checked against.
auth::AuthConfig test_auth_config(std::string sign_in_origin = "https://sign-in.example.test");

// Sign-in services over an in-memory credential store and a roster file in
// `dir`, which is also the features' app-data folder; backend requests go to
// `api_origin` + "/api" (the build's backend, never contacted, when empty).
app::AuthServices memory_auth_services(const std::filesystem::path& dir, auth::AuthConfig config = test_auth_config(),
                                       const std::string& api_origin = "", const Clock* clock = nullptr,
                                       platform::MemoryCredentialStore** store_out = nullptr);

// A shared_ptr to an object the caller keeps alive, for managed state.
template <class T>
std::shared_ptr<T> borrowed(T& object) {
  return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

class AssembledApp {
 public:
  struct Options {
    std::vector<std::string> args{"pylora-quenfel"};
    // Where the sign-in service is; the default is never contacted.
    std::string sign_in_origin = "https://sign-in.example.test";
    const Clock* clock = nullptr;  // nullptr: the system clock
    // Where backend requests go instead of the fake backend (a development
    // service's origin); empty: the fake backend.
    std::string api_origin;
    // A session already in place when the application starts, as a
    // remembered account's would be.
    std::optional<auth::CachedSession> signed_in;
    std::optional<std::string> cloud_user_id;  // that session's backend user
    // The program's data folder, when it must outlive this application (a
    // run after a killed one); none: the application's own temporary one.
    std::optional<std::filesystem::path> app_data;
  };

  // The games' server binds any free port: test programs run beside one
  // another and beside a launcher on the fixed one.
  AssembledApp();
  ~AssembledApp();
  AssembledApp(const AssembledApp&) = delete;
  AssembledApp& operator=(const AssembledApp&) = delete;

  void start(Options options);
  void start();

  // A session of `account` whose access token is good for another hour by
  // the clock `now` reads.
  static auth::CachedSession live_session(std::string account, std::int64_t now);
  void sign_in(const auth::CachedSession& session);

  // Calls a command as the main page does.
  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}",
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // First, so it goes last: the runtime's threads may still write into it
  // (the library cache, the account roster) until the runtime has stopped.
  TempDir dir;
  FakeBackend backend;
  platform::RecordingShell shell;
  rt::Runtime runtime;
  rt::HeadlessMainLoop loop;
  fw::HeadlessBackend windows{loop};
  std::shared_ptr<ipc::CommandTable> commands = std::make_shared<ipc::CommandTable>(program::build_command_table());
  platform::MemoryCredentialStore* store = nullptr;  // owned by the application's sign-in services
  std::shared_ptr<auth::AuthState> auth;
  fw::AppHandle app;
};

}  // namespace pq::testing
