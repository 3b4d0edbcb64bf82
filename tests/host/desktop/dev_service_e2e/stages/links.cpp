// A launcher started by a link while none runs (its argument, see
// `started_by_link`), which finds the service through dev-service.json:
//   link-closed        the sign-in page first; signed in as ada, the link's
//                      game is asked about ("Launch …?");
//   link-service-down  the same start with the service stopped: the sign-in
//                      page says the development service is not running.
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;

void fill_link_closed(StageContext& c) {
  auto& steps = c.steps;
  // The launcher a link started: the demo's service through
  // dev-service.json, the sign-in page first, and after signing in as ada
  // the link's game is asked about (answered Cancel).
  steps->steps = {
      c.sign_in_click_step("linked-sign-in-page"),
      c.form_user_step("linked-form", "ada"),
      c.form_sent_step("linked-sent"),
      c.launch_question_step("linked-asked", message),
  };
}

void verify_link_closed(StageContext& c) {
  const auto& addresses = c.addresses;
  const auto& linked_title = c.linked_title;
  check(addresses.development && addresses.api_url.rfind("http://127.0.0.1:", 0) == 0,
        "the launcher the link started took the demo's service from dev-service.json (" + addresses.api_url + ")");
  check(!linked_title.empty() && message == "Launch " + linked_title + "?",
        "the link was kept through the sign-in and asked to launch " + linked_title + " (" + message + ")");
}

void fill_link_service_down(StageContext& c) {
  auto& steps = c.steps;
  // The same start with the demo's service stopped: Sign In says that the
  // development service does not run, and where.
  steps->steps = {
      c.sign_in_click_step("down-sign-in-page"),
      c.sign_in_message_step("down-said", message),
  };
}

void verify_link_service_down(StageContext& c) {
  const auto& addresses = c.addresses;
  check(message == "The development service at " + addresses.auth_url +
                       " is not running. Start it with scripts/run --demo-service, then sign in: a link you "
                       "opened waits here until you are signed in.",
        "the sign-in page says the development service does not run (" + message + ")");
}

const Registered kRegistered_link_closed{
    {.name = "link-closed", .fill = fill_link_closed, .verify = verify_link_closed, .started_by_link = true}};
const Registered kRegistered_link_service_down{{.name = "link-service-down",
                                                .fill = fill_link_service_down,
                                                .verify = verify_link_service_down,
                                                .started_by_link = true}};

}  // namespace
}  // namespace pq::e2e
