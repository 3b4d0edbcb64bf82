// The minor-plan stage:
//   minor-plan   kid's Go Plus: the checkout's choice of tier (Plus's
//                room, history, prices and annual saving), then a parent's
//                agreement through the link the service mailed, then the
//                checkout's card form (the payment step), nothing active
//                before it, and his own plan after it;
#include "dev_service_e2e/stage.hpp"

namespace pq::e2e {
namespace {

// What the steps saw, for the checks after the run.
std::string message;
std::string installed_title;
std::string profile_answer;

void fill(StageContext& c) {
  auto& main_poll = c.main_poll;
  auto& steps = c.steps;
  // kid (16) goes Plus from the Plan section: a parent agrees first (the
  // service's link, followed here), then the checkout asks for the card
  // like anyone's; nothing says Plus is active before it is paid, and the
  // plan the card pays is his own.
  steps->steps = {
      c.shell_step("minor-shell"),
      {"minor-go-plus",
       main_poll("(() => { if (document.querySelector('[data-testid=premium-checkout]')) return 'checkout';"
                 " const g = document.querySelector('[data-testid=plan-go-plus]');"
                 " if (g) { if (!g.disabled) g.click(); return 'waiting'; }"
                 " const t = document.querySelector('[data-testid=settings-tab-plan]');"
                 " if (t) { if (!t.dataset.pqClicked) { t.dataset.pqClicked = '1'; t.click(); }"
                 " return 'waiting'; }"
                 " const menu = document.querySelector('[data-testid=account-menu]');"
                 " const item = menu && [...menu.querySelectorAll('button')]"
                 " .find(b => b.textContent.trim() === 'Settings');"
                 " if (item) { item.click(); return 'waiting'; }"
                 " const b = document.querySelector('[data-testid=account-button]');"
                 " if (b) b.click(); return 'waiting'; })()",
                 [](const std::string& r) { return r == "checkout"; })},
      // The checkout opens on the choice of a tier: Plus's room and
      // history, its two prices and what a year saves; then "Continue".
      {"minor-choose",
       main_poll(
           "(() => { const d = document.querySelector('[data-testid=premium-choose]');"
           " const p = d && d.querySelector('[data-testid=premium-tier-plus]');"
           " const c = document.querySelector('[data-testid=premium-choose-continue]');"
           " if (!p || !c) return 'waiting: ' + (document.querySelector('[data-testid=premium-checkout]')"
           " ?.textContent ?? 'no checkout').slice(0, 300);"
           " const x = (s) => (p.querySelector('[data-testid=' + s + ']')?.textContent ?? '').trim();"
           " const r = [x('premium-tier-limits'), x('premium-pick-plus-month'), x('premium-pick-plus-year'),"
           " x('premium-tier-saving')].join(' | ');"
           " c.click(); return 'choose ' + r; })()",
           [](const std::string& r) {
             if (r.rfind("choose ", 0) != 0) return false;
             check(r == "choose 54 GB \u00b7 90 days of history | $4.99 per month | $49.90 per year | 2 months free",
                   "the premium checkout's choice names Plus's room, history, prices and saving (" + r + ")");
             return true;
           })},
      {"minor-ask-parent",
       main_poll("(() => { const q = window.__pq = window.__pq || {};"
                 " if (document.querySelector('[data-testid=premium-parent-waiting]')) return 'sent';"
                 " const e = document.querySelector('input[data-testid=premium-parent-email],"
                 " [data-testid=premium-parent-email] input');"
                 " const a = document.querySelector('input[data-testid=premium-parent-agree],"
                 " [data-testid=premium-parent-agree] input');"
                 " const s = document.querySelector('[data-testid=premium-parent-send]');"
                 " if (!e || !a || !s) return 'waiting';"
                 " if (e.value !== 'mum@example.test') { e.value = 'mum@example.test';"
                 " e.dispatchEvent(new Event('input')); }"
                 " if (!a.checked) a.click();"
                 " if (!s.disabled && !q.parentSent) { q.parentSent = true; s.click(); }"
                 " return 'waiting'; })()",
                 [&](const std::string& r) {
                   if (r != "sent") return false;
                   // The parent follows the link the service mailed.
                   const char* log_file = std::getenv("PQ_E2E_SERVICE_LOG");
                   auto log_text = log_file ? read_file(log_file) : Result<std::string>(err("no service log"));
                   const std::string marker = "to agree, open ";
                   const auto at = log_text.ok() ? log_text->rfind(marker) : std::string::npos;
                   if (at == std::string::npos) return false;
                   const auto end = log_text->find('\n', at);
                   const std::string link = log_text->substr(at + marker.size(), end - at - marker.size());
                   const auto path = link.find("/dev/");
                   if (path == std::string::npos) return false;
                   profile_answer = parent_consents(link.substr(path));
                   return true;
                 })},
      {"minor-card", main_poll("(() => { const q = window.__pq = window.__pq || {};"
                               " const d = document.querySelector('[data-testid=premium-checkout]');"
                               " if (!d) return 'waiting';"
                               " if (d.querySelector('[data-testid=card-frame]'))"
                               " return 'card ' + (d.querySelector('[data-testid=premium-done]') ? 'done' : 'unpaid');"
                               " const c = d.querySelector('[data-testid=premium-parent-check]');"
                               " if (c) { if (!c.disabled) c.click(); return 'waiting'; }"
                               " const s = d.querySelector('[data-testid=premium-submit]');"
                               " if (s && !s.disabled && !q.premiumSent) { q.premiumSent = true; s.click(); }"
                               " const done = d.querySelector('[data-testid=premium-done]');"
                               " return done ? 'done ' + done.textContent.trim() : 'waiting'; })()",
                               [&](const std::string& r) {
                                 if (r.rfind("card ", 0) != 0 && r.rfind("done ", 0) != 0) return false;
                                 message = r;
                                 return true;
                               })},
      // The card form pays in the page's frame; the service takes the
      // next read of the plan as the payment provider's word.
      {"minor-paid", main_poll(call_script("plan", "get_plan"),
                               [&](const std::string& r) {
                                 if (r != "done") return false;
                                 return true;
                               })},
      {"minor-plan-read", main_poll("window.__pq.plan",
                                    [&](const std::string& r) {
                                      installed_title = r;
                                      return true;
                                    })},
  };
}

void verify(StageContext&) {
  check(profile_answer.find("may now go ahead") != std::string::npos,
        "the parent followed the service's link and allowed it from its page (" + profile_answer.substr(0, 80) + ")");
  check(message == "card unpaid",
        "after the parent agreed, Go Plus asked for the card and said nothing was active yet (" + message + ")");
  auto plan = json::parse(installed_title);
  const json::Value* billing = plan.ok() && plan->is_object() ? plan->find("billing") : nullptr;
  const json::Value* tier = plan.ok() && plan->is_object() ? plan->find("plan") : nullptr;
  const json::Value* scheduled = billing ? billing->find("scheduled_change") : nullptr;
  check(tier && tier->is_string() && tier->as_string() == "plus" && scheduled && scheduled->is_null(),
        "paid, his plan is Plus with no other account's scheduled change (" + installed_title.substr(0, 200) + ")");
}

const Registered kRegistered{{.name = "minor-plan", .fill = fill, .verify = verify}};

}  // namespace
}  // namespace pq::e2e
