// The deep-link stage:
//   deep-link    with the launcher open, a game's launch link opened through
//                the desktop's opener (xdg-open and the desktop entry the
//                script registers) starts the program, which hands the link
//                to the running window; the window asks "Launch …?";
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;
std::string installed_title;

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  // A launch link opened through the desktop's opener, as a click on a
  // desktop shortcut does: xdg-open starts the program of the registered
  // entry, which hands the link to this window; the window asks
  // "Launch …?" (answered Cancel).
  static auto game = std::make_shared<std::pair<std::string, std::string>>();  // id, title
  steps->steps = {
      c.shell_step("link-shell"),
      {"link-owned",
       main_poll(call_script("owned", "get_user_library"), [](const std::string& r) { return r == "done"; })},
      {"link-opened",
       main_poll("JSON.stringify(JSON.parse(window.__pq.owned)[0].game)",
                 [](const std::string& r) {
                   auto g = json::parse(r);
                   if (!g.ok() || !g->is_object()) return false;
                   game->first = g->find("id")->as_string();
                   game->second = g->find("title")->as_string();
                   const std::string link = "pylora-quenfel://v1/games/" + game->first + "/launch";
                   gchar* opener[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(link.c_str()), nullptr};
                   GError* error = nullptr;
                   if (!g_spawn_async(nullptr, opener, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                      &error)) {
                     check(false, std::string("xdg-open started (") + error->message + ")");
                     g_error_free(error);
                   }
                   return true;
                 })},
      c.launch_question_step("link-asked", message),
      {"link-answered", main_poll("document.querySelector('[data-testid=confirm-accept]') ? 'open' : 'closed'",
                                  [](const std::string& r) {
                                    installed_title = game->second;
                                    return r == "closed";
                                  })},
  };
}

void verify(StageContext&) {
  check(!installed_title.empty() && message == "Launch " + installed_title + "?",
        "the link opened through xdg-open reached the running window, which asked to launch " + installed_title + " (" +
            message + ")");
}

const Registered kRegistered{{.name = "deep-link", .fill = fill, .verify = verify, .single_instance = true}};

}  // namespace
}  // namespace pq::e2e
