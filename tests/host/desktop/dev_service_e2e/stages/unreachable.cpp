// The unreachable stage: the service stopped, the sign-in page names the
// development service that does not answer, and "Sign in" works again.
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  steps->steps = {
      c.sign_in_click_step("sign-in-page"),
      c.sign_in_message_step("error-shown", message),
      c.sign_in_click_step("tried-again"),
      {"error-again", main_poll("document.querySelector('[data-testid=login-message]') &&"
                                " !document.querySelector('[data-testid=sign-in]').disabled ? 'again' : 'waiting'",
                                [](const std::string& r) { return r == "again"; })},
      {"login-page", main_poll(kLoginPage, [](const std::string& r) { return r == "login"; })},
  };
}

void verify(StageContext& c) {
  const auto& addresses = c.addresses;
  // The service is a development one on loopback: the page says which and
  // how to start it (the plain "Can't reach" text is for other addresses).
  check(message == "The development service at " + addresses.auth_url +
                       " is not running. Start it with scripts/run --demo-service, then sign in: a link you "
                       "opened waits here until you are signed in.",
        "the sign-in page shows the humanised error (" + message + ")");
}

const Registered kRegistered{{.name = "unreachable", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
