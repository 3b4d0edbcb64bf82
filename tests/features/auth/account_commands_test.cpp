// The account commands as the web interface calls them: argument keys,
// answers and failures on the wire.
#include <gtest/gtest.h>

#include "support/app_fixture.hpp"

namespace {

using namespace pq;

struct AccountCommands : ::testing::Test {
  pq::testing::AssembledApp assembled;

  void SetUp() override {
    pq::testing::AssembledApp::Options options;
    // Nothing listens there: no command below may need the sign-in service.
    options.sign_in_origin = "http://127.0.0.1:" + std::to_string(pq::testing::unused_loopback_port());
    assembled.start(std::move(options));
    // The roster needs an entry for `forget_account` to remove. It gets an empty refresh token, so
    // the account has no grant.
    ASSERT_TRUE(cache().remember_account({"u1", "u1@x.test", {}, {}, {}, 1}, "").ok());
  }
  auth::SessionCache& cache() { return assembled.auth->cache(); }
};

TEST_F(AccountCommands, ArgumentsAndAnswersOnTheWire) {
  struct Case {
    std::string command, body, answer;
  };
  // The cases share one app and run in order, so the successful `forget_account` has to stay last.
  // Missing or badly typed arguments answer with a JSON string, whereas a refused switch is an
  // ordinary result with `success` false. For `logout`, an absent `full` and a null one are both
  // accepted.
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
    EXPECT_EQ(assembled.call(c.command, c.body).json, c.answer) << c.command << " " << c.body;
  }
  // The wrongly spelled `user_id` was answered with an error, so it is the last case that empties
  // the roster.
  EXPECT_TRUE(cache().load_remembered_accounts().accounts.empty());
}

}  // namespace
