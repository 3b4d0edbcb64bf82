#include "dev_service_e2e/steps.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace pq::e2e {

testing::Checks check;

void screenshot(const std::string& stage) {
  const char* folder = std::getenv("PQ_E2E_SCREENSHOT");
  if (!folder || !*folder) return;
  std::string command = std::string("import -window root '") + folder + "/dev-service-" + stage + ".png'";
  if (std::system(command.c_str()) != 0) std::printf("note: no screenshot for %s\n", stage.c_str());
}

void Poll::start(std::shared_ptr<Poll> poll) {
  g_timeout_add(
      250,
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::shared_ptr<Poll>> self(static_cast<std::shared_ptr<Poll>*>(data));
        auto poll = *self;
        auto done = [poll](Result<std::string> r) {
          if (r && poll->answer(*r)) return;
          start(poll);
        };
        poll->backend->evaluate_in_webview(poll->webview, poll->script, done);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Poll>(std::move(poll)));
}

void Steps::run(std::shared_ptr<Steps> self) {
  if (self->at == self->steps.size()) {
    self->backend->quit(0);
    return;
  }
  auto& [name, poll] = self->steps[self->at];
  auto p = std::make_shared<Poll>(poll);
  auto answer = p->answer;
  p->answer = [self, answer, name = name](const std::string& r) {
    self->last_answer = r;
    if (!answer(r)) return false;
    self->reached = name;
    screenshot(std::to_string(self->at) + "-" + name);
    ++self->at;
    run(self);
    return true;
  };
  Poll::start(p);
}

}  // namespace pq::e2e
