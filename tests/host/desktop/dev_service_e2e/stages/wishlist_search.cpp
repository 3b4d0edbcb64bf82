// The wishlist-search stage: a word typed key by key in the wishlist's
// "name or tag" box, in the window as a person types it, opens Browse once,
// with the whole word in Browse's own box and the games it finds.
#include <cctype>

#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// The word typed: a word of a seeded game the store sells.
constexpr const char* kWord = "ember";

// What the steps saw, for the checks after the run.
std::string rows;     // the wishlist's rows before typing
std::string browsed;  // what Browse showed: {routes, box, count, titles}

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  static const std::string router = "document.querySelector('#app').__vue_app__.config.globalProperties.$router";
  steps->steps = {
      c.shell_step("wish-shell"),
      c.account_step("wish-account"),
      // The wishlist with its rows, its box focused; every route taken from
      // then on is kept.
      {"wish-page", main_poll("(() => { const q = window.__pq = window.__pq || {};"
                              " if (!q.wishPushed) { q.wishPushed = true; q.wishRoutes = [];"
                              " " +
                                  router + ".afterEach((to) => q.wishRoutes.push(to.fullPath)); " + router +
                                  ".push('/wishlist'); return 'waiting'; }"
                                  " const p = document.querySelector('[data-testid=page-wishlist]');"
                                  " if (!p) return 'waiting for the page';"
                                  " const n = p.querySelectorAll('[data-testid=wishlist-row]').length;"
                                  " if (!n) return 'waiting for its rows';"
                                  " const f = p.querySelector('[data-testid=filter-search]');"
                                  " if (!f) return 'waiting for its box';"
                                  " f.focus(); if (document.activeElement !== f) return 'waiting for the focus';"
                                  " q.wishRoutes = []; return 'rows ' + n; })()",
                              [&](const std::string& r) {
                                if (r.rfind("rows ", 0) != 0) return false;
                                rows = r.substr(5);
                                return true;
                              })},
      // Typed in the window, a key every 150 ms (less than the pause after
      // which the wishlist searches), while the page goes on running.
      {"wish-typed", main_poll("'typing'",
                               [&](const std::string&) {
                                 const unsigned long w = window_named("Pylora Quenfel");
                                 if (!w) return false;
                                 press_keys(w, std::string("type --delay 150 ") + kWord + " &");
                                 return true;
                               })},
      {"wish-browse",
       main_poll("(() => { const q = window.__pq;"
                 " const p = document.querySelector('[data-testid=page-browse]');"
                 " const f = p && p.querySelector('[data-testid=filter-search]');"
                 " const n = p && p.querySelector('[data-testid=browse-count]');"
                 " if (!f || !n || !n.textContent.trim() || p.querySelector('[data-testid=browse-loading]'))"
                 "   return 'waiting ' + JSON.stringify(q.wishRoutes);"
                 " const titles = [...p.querySelectorAll('[data-testid=game-card] h3')]"
                 " .map(t => t.textContent.trim());"
                 " return 'browse ' + JSON.stringify({routes: q.wishRoutes, box: f.value,"
                 " count: n.textContent.trim(), titles}); })()",
                 [&](const std::string& r) {
                   if (r.rfind("browse ", 0) != 0) return false;
                   browsed = r.substr(7);
                   return true;
                 })},
  };
}

void verify(StageContext&) {
  check(!rows.empty(), "the wishlist shows its seeded rows (" + rows + ")");
  auto seen = json::parse(browsed);
  const json::Value* routes = seen.ok() ? seen->find("routes") : nullptr;
  const json::Value* box = seen.ok() ? seen->find("box") : nullptr;
  const json::Value* titles = seen.ok() ? seen->find("titles") : nullptr;
  const std::string whole = std::string("/browse?q=") + kWord;
  check(routes && routes->is_array() && routes->as_array().size() == 1 && routes->as_array()[0].is_string() &&
            routes->as_array()[0].as_string() == whole,
        "the typing opened Browse once, with the whole word (" + browsed + ")");
  check(box && box->is_string() && box->as_string() == kWord, "Browse's box holds the whole word (" + browsed + ")");
  bool found = false;
  if (titles && titles->is_array())
    for (const auto& t : titles->as_array()) {
      if (!t.is_string()) continue;
      std::string lower = t.as_string();
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
      found = found || lower.find(kWord) != std::string::npos;
    }
  check(found, "Browse lists a game named with the word (" + browsed + ")");
}

const Registered kRegistered{{.name = "wishlist-search", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
