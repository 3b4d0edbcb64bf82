// The refund-purchase stage.
// The edition the purchase stage bought, among the purchases a refund
// request can name.
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string hint;

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  // The edition the purchase stage bought, named by a refund request of
  // the account's own scope at its price in dollars.
  static const std::string router = "document.querySelector('#app').__vue_app__.config.globalProperties.$router";
  steps->steps = {
      c.shell_step("refund-shell"),
      c.account_step("refund-account"),
      {"refund-options",
       main_poll("(() => { const q = window.__pq = window.__pq || {};"
                 " const p = document.querySelector('[data-testid=page-support]');"
                 " if (!q.refundPushed) { q.refundPushed = true; " +
                     router +
                     ".push('/support?new=refund'); }"
                     " if (!p) return 'waiting for the page';"
                     " if (p.querySelector('[data-testid=support-no-purchase]')) return 'options none';"
                     " const s = p.querySelector('select[data-testid=support-purchase]')"
                     " ?? p.querySelector('[data-testid=support-purchase] select');"
                     " if (!s) return 'waiting for the form ' + (p.querySelector('[data-testid=support-form-category]')"
                     " ?.textContent ?? '');"
                     " const o = [...s.options].map(o => o.text.trim()).filter(Boolean);"
                     " return o.length ? 'options ' + o.join(' || ') : 'waiting for the purchases'; })()",
                 [&](const std::string& r) {
                   if (r.rfind("options ", 0) != 0) return false;
                   hint = r.substr(8);
                   return true;
                 })},
  };
}

void verify(StageContext&) {
  check(hint.find("Deluxe Edition \u00b7 $") != std::string::npos,
        "a refund request names the edition bought today at its price in dollars (" + hint + ")");
  check(hint.find("\u20ac") == std::string::npos, "every purchase is listed in dollars (" + hint + ")");
}

const Registered kRegistered{{.name = "refund-purchase", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
