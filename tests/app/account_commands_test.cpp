// The account commands as the web interface calls them: argument keys,
// answers and failures on the wire.
#include "app/account_commands.hpp"

#include <gtest/gtest.h>

#include "auth/auth_state.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/memory_credential_store.hpp"
#include "framework/headless.hpp"
#include "support/auth_state.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pq;

// Members are destroyed in reverse order, so app goes first while the backend, loop and runtime it
// was built with still exist.
struct AccountCommands : ::testing::Test {
  rt::Runtime runtime;
  rt::HeadlessMainLoop loop;
  fw::HeadlessBackend backend{loop};
  pq::testing::TempDir dir;
  platform::MemoryCredentialStore store;
  auth::SessionCache cache{store, auth::RosterFile(dir.path(), [] { return std::string("com.example.test"); })};
  api::Backend road;
  fw::AppHandle app;

  void SetUp() override {
    app::CommandTable table;
    app::register_account_commands(table);
    // Shared, because the invoke handler keeps its own copy and needs the table after SetUp has
    // returned.
    auto commands = std::make_shared<app::CommandTable>(std::move(table));
    // Nothing listens there: no command below may need the sign-in service.
    auth::AuthConfig config;
    config.sign_in_origin = "http://127.0.0.1:" + std::to_string(pq::testing::unused_loopback_port());
    auto options = pq::testing::auth_state_options(std::move(config), cache, road);
    rt::set_main_thread(&loop);
    app = fw::Builder()
              .manage_shared(std::make_shared<auth::AuthState>(std::move(options)))
              .invoke_handler([commands](fw::Invoke& i) { return commands->dispatch(i); })
              .build(fw::AppContext{}, backend, runtime);
    backend.attach(app);
    ASSERT_TRUE(app->create_window(fw::WindowConfig{}));
    // Seeds the one remembered account, u1, which the last case of the test forgets.
    ASSERT_TRUE(cache.remember_account({"u1", "u1@x.test", {}, {}, {}, 1}, "").ok());
  }
  // Runs before the fixture's members are destroyed, so the global pointer never outlives the
  // loop.
  void TearDown() override { rt::set_main_thread(nullptr); }
};

TEST_F(AccountCommands, ArgumentsAndAnswersOnTheWire) {
  struct Case {
    std::string command, body, answer;
  };
  // The cases share one application and run in order. forget_account with the key user_id is
  // refused and leaves u1 in place, so the userId case after it still has an account to remove.
  // For logout, a null "full" answers like a missing one, while a string is refused.
  const std::vector<Case> cases{
      {"switch_account", "{}", R"("command switch_account missing required key userId")"},
      {"switch_account", R"({"userId":"nobody"})",
       R"({"success":false,"error":"No remembered session for this account","error_code":"GrantInvalid",)"
       R"("user":null,"offline":false})"},
      {"force_refresh_session", "{}", "false"},
      {"logout", R"({"full":"yes"})",
       R"("invalid args `full` for command `logout`: invalid type: string \"yes\", expected a boolean")"},
      {"logout", "{}", "null"},
      {"logout", R"({"full":null})", "null"},
      {"restore_session", "{}", R"({"restored":false,"offline":false})"},
      {"forget_account", R"({"user_id":"u1"})", R"("command forget_account missing required key userId")"},
      {"forget_account", R"({"userId":"u1"})", "null"},
  };
  for (const auto& c : cases) {
    // Compares the raw JSON text, so key order and quoting count too.
    EXPECT_EQ(backend.invoke("main", c.command, c.body).json, c.answer) << c.command << " " << c.body;
  }
  // A null answer alone would not show that the account is gone, so the cache is read as well.
  EXPECT_TRUE(cache.load_remembered_accounts().accounts.empty());
}

}  // namespace
