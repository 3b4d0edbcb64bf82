// The interface-size stage: "Interface size" at 200 % in the smallest window
// (1280 x 720, a page of 640 x 360): in the library, Tab from the title bar
// past the side rail's controls at the window's bottom edge leaves the title
// bar and its search box in place, the side rail's account and downloads lie
// inside the window, and every banner keeps some of its text and its buttons
// inside it; then the size and the window go back to what they were, for the
// stages after it.
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string zoomed;  // the page's size once zoomed
std::string layout;  // what the library looked like
std::string restored;

constexpr const char* kPrefs =
    "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('preferences')";

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  static const std::string router = "document.querySelector('#app').__vue_app__.config.globalProperties.$router";
  steps->steps = {
      c.shell_step("size-shell"),
      c.account_step("size-account"),
      // As Settings → Display sets them: 200 % and the 1280 x 720 window.
      {"size-zoomed",
       main_poll(std::string("(() => { const q = window.__pq = window.__pq || {}; const p = ") + kPrefs +
                     ";"
                     " if (!q.sizeAsked) { q.sizeAsked = true; q.sizeBefore = {uiZoom: p.prefs.uiZoom,"
                     " windowSize: p.prefs.windowSize}; p.update({uiZoom: 200, windowSize: '1280x720'});"
                     " " +
                     router +
                     ".push('/'); return 'waiting'; }"
                     " if (innerWidth > 660 || innerHeight > 380) return 'waiting ' + innerWidth + 'x' + innerHeight;"
                     " return 'page ' + innerWidth + 'x' + innerHeight; })()",
                 [&](const std::string& r) {
                   if (r.rfind("page ", 0) != 0) return false;
                   zoomed = r.substr(5);
                   return true;
                 })},
      // From the title bar's search box, Tab as a person presses it, past
      // the side rail's last controls at the window's bottom edge.
      {"size-focused",
       main_poll("(() => { const b = document.querySelector('[data-testid=library-banners] > .pq-banner');"
                 " const s = document.querySelector('[data-testid=search-input]');"
                 " if (!b || !s) return 'waiting'; s.focus();"
                 " return document.activeElement === s ? 'focused' : 'waiting'; })()",
                 [](const std::string& r) { return r == "focused"; })},
      {"size-tabbed", main_poll("'tabbing'",
                                [](const std::string&) {
                                  const unsigned long w = window_named("Pylora Quenfel");
                                  if (!w) return false;
                                  press_keys(w,
                                             "key --delay 120 Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab");
                                  return true;
                                })},
      {"size-library",
       main_poll(
           "(() => { const b = document.querySelector('[data-testid=library-banners] > .pq-banner');"
           " const a = document.querySelector('[data-testid=account-button]');"
           " if (!b || !a) return 'waiting';"
           " const bar = document.querySelector('.pq-titlebar').getBoundingClientRect();"
           " const search = document.querySelector('[data-testid=search-input]').getBoundingClientRect();"
           " const inside = (id) => { const e = document.querySelector('[data-testid=' + id + ']');"
           " if (!e) return 'none'; const r = e.getBoundingClientRect();"
           " return r.top >= 0 && r.bottom <= innerHeight; };"
           " const banners = [...document.querySelectorAll('[data-testid=library-banners] > .pq-banner')]"
           " .map(b => { const edge = b.getBoundingClientRect(); const s = b.querySelector(':scope > span');"
           " return {id: b.dataset.testid, text: s ? Math.round(s.getBoundingClientRect().width) : null,"
           " outside: [...b.children].filter(c => { const r = c.getBoundingClientRect();"
           " return r.right > edge.right + 0.5 || r.left < edge.left - 0.5; }).map(c => c.textContent.trim())}; });"
           " const f = document.activeElement;"
           " return 'layout ' + JSON.stringify({focused: f && (f.dataset.testid || f.getAttribute('aria-label')"
           " || f.tagName), barTop: bar.top, searchTop: Math.round(search.top),"
           " scrolled: document.scrollingElement.scrollTop, account: inside('account-button'),"
           " downloads: inside('rail-downloads'), banners}); })()",
           [&](const std::string& r) {
             if (r.rfind("layout ", 0) != 0) return false;
             layout = r.substr(7);
             return true;
           })},
      {"size-restored",
       main_poll(std::string("(() => { const q = window.__pq; const p = ") + kPrefs +
                     ";"
                     " if (!q.sizeRestored) { q.sizeRestored = true; p.update(q.sizeBefore); return 'waiting'; }"
                     " return p.prefs.uiZoom === q.sizeBefore.uiZoom && innerWidth > 660"
                     " ? 'restored ' + p.prefs.uiZoom + ' ' + innerWidth + 'x' + innerHeight : 'waiting'; })()",
                 [&](const std::string& r) {
                   if (r.rfind("restored ", 0) != 0) return false;
                   restored = r.substr(9);
                   return true;
                 })},
  };
}

void verify(StageContext&) {
  check(zoomed == "640x360", "at 200 % the 1280 x 720 window holds a page of 640 x 360 (" + zoomed + ")");
  auto seen = json::parse(layout);
  auto number = [&](const char* key) {
    const json::Value* v = seen.ok() ? seen->find(key) : nullptr;
    return v && v->is_number() ? v->as_number().as_f64() : -1.0;
  };
  auto yes = [&](const char* key) {
    const json::Value* v = seen.ok() ? seen->find(key) : nullptr;
    return v && v->is_bool() && v->as_bool();
  };
  check(number("barTop") == 0 && number("scrolled") == 0 && number("searchTop") >= 0,
        "Tab past the side rail leaves the title bar and its search box in place (" + layout + ")");
  check(yes("account") && yes("downloads"),
        "the side rail's account and downloads lie inside the window (" + layout + ")");
  const json::Value* banners = seen.ok() ? seen->find("banners") : nullptr;
  bool fit = banners && banners->is_array() && !banners->as_array().empty();
  if (fit)
    for (const auto& b : banners->as_array()) {
      const json::Value* outside = b.find("outside");
      const json::Value* text = b.find("text");
      fit = fit && outside && outside->is_array() && outside->as_array().empty() &&
            (!text || text->is_null() || (text->is_number() && text->as_number().as_f64() >= 60));
    }
  check(fit, "each library banner keeps some of its text and its buttons inside it (" + layout + ")");
  check(restored.rfind("100 ", 0) == 0, "the interface size and the window are back as they were (" + restored + ")");
}

const Registered kRegistered{{.name = "interface-size", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
