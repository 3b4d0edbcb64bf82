// The restore stage:
//   restore      a new start lands on the shell without signing in; then
//                "Sign out" from the account menu goes back to the sign-in page;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  steps->steps = {
      c.shell_step("restored-shell"),
      {"account-menu", main_poll("(() => { const b = document.querySelector('[data-testid=account-button]');"
                                 " if (!b) return 'waiting'; b.click(); return 'open'; })()",
                                 [](const std::string& r) { return r == "open"; })},
      {"signed-out", main_poll("(() => { const b = document.querySelector('[data-testid=sign-out]');"
                               " if (b && !b.disabled) b.click();"
                               " return document.querySelector('[data-testid=login-page]') ? 'login' : 'waiting'; })()",
                               [](const std::string& r) { return r == "login"; })},
  };
}

void verify(StageContext& c) {
  const auto& auth_state = c.auth_state;
  check(!auth_state->usable_session_user_id().has_value(), "signing out ended the session");
}

const Registered kRegistered{{.name = "restore", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
