// The sign-in stage:
//   sign-in      the sign-in page; "Sign in" opens the service's form, which
//                is filled in and sent; the shell shows; the seeded library
//                comes with its images, drawn in the window from the cache;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string library_answer;
std::string covers;

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  steps->steps = {
      c.sign_in_click_step("sign-in-page"),
      c.form_user_step("service-form", "ada"),
      c.form_sent_step("form-sent"),
      c.shell_step("shell"),
      {"library",
       main_poll(call_script("library", "get_user_library"), [](const std::string& r) { return r == "done"; })},
      {"library-answer", main_poll("window.__pq.library",
                                   [&](const std::string& r) {
                                     library_answer = r;
                                     return true;
                                   })},
      // The covers reach the media cache after the list came; the cached
      // list names them by their local addresses then.
      {"cached", main_poll(call_script("cached", "get_cached_user_library_list",
                                       "t.startsWith('[{') && !t.includes('\"main_image\":\"http')"),
                           [](const std::string& r) { return r == "done"; })},
      {"covers", main_poll(kDrawCovers,
                           [&](const std::string& r) {
                             if (r == "waiting") return false;
                             covers = r;
                             return true;
                           })},
  };
}

void verify(StageContext& c) {
  const auto& auth_state = c.auth_state;
  check(auth_state->usable_session_user_id().has_value(), "the session carries the service's user id");
  auto list = json::parse(library_answer);
  const std::size_t count = list.ok() && list->is_array() ? list->as_array().size() : 0;
  check(count == 60, "the seeded library of ada has 60 owned games (" + std::to_string(count) + ")");
  check(library_answer.find("/media/games/0/cover.png") != std::string::npos, "the library's images are the service's");
  check(covers == "60 60", "every cover loaded in the window from the cache (" + covers + ")");
}

const Registered kRegistered{{.name = "sign-in", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
